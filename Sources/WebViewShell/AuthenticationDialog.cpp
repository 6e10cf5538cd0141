/*
 * Shows the credentials form, naming the host that asks, and turns its two buttons into the
 * dialog's result. The class keeps no copy of what is typed: the accessors read and write the
 * form's widgets directly, so values have to be read while the dialog still exists.
 */
#include "AuthenticationDialog.h"

#include "ui_AuthenticationDialog.h"

AuthenticationDialog::AuthenticationDialog(const QString& aHost, QWidget* aParent)
    : QDialog(aParent)
    , iUi(new Ui_AuthenticationDialog)
{
    iUi->setupUi(this);
    // Keeps the dialog at the size its layout asks for, so the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    setWindowFlags(Qt::Dialog);
    connect(iUi->pushButtonCancel, &QPushButton::clicked, this, &AuthenticationDialog::onCancelDialog);
    connect(iUi->pushButtonOK, &QPushButton::clicked, this, &AuthenticationDialog::onCloseDialog);

    iUi->labelMessage->setText(tr("A username and password is being requested by %1").arg(aHost));
    iUi->lineEditPassword->setEchoMode(QLineEdit::Password);
}

AuthenticationDialog::~AuthenticationDialog()
{
    delete iUi;
}

bool AuthenticationDialog::ShouldSaveUsername() const
{
    return iUi->checkBoxRememberUsername->checkState() == Qt::Checked;
}

void AuthenticationDialog::SaveUsername()
{
    // Can only tick the box. ShouldSaveUsername then reports true until the box is unticked.
    iUi->checkBoxRememberUsername->setCheckState(Qt::Checked);
}

QString AuthenticationDialog::Username() const
{
    return iUi->lineEditUsername->text();
}

QString AuthenticationDialog::Password() const
{
    return iUi->lineEditPassword->text();
}

void AuthenticationDialog::SetUsername(const QString& aUsername)
{
    iUi->lineEditUsername->setText(aUsername);
}

void AuthenticationDialog::SetPassword(const QString& aPassword)
{
    iUi->lineEditPassword->setText(aPassword);
}

void AuthenticationDialog::onCancelDialog()
{
    done(QDialog::Rejected);
}

void AuthenticationDialog::onCloseDialog()
{
    done(QDialog::Accepted);
}
