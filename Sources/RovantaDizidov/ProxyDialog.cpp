#include "ProxyDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

ProxyDialog::ProxyDialog(QWidget* aParent)
    : RoundDialog(false, false, true, aParent)
{
    setObjectName(QStringLiteral("ProxyDialog"));
    setWindowTitle(tr("Proxy Authentication"));

    auto* layout = new QVBoxLayout(this);
    iMessage = new QLabel(tr("The proxy server requires a user name and password."), this);
    iMessage->setObjectName(QStringLiteral("labelMessage"));
    iMessage->setTextFormat(Qt::PlainText);
    iMessage->setWordWrap(true);
    layout->addWidget(iMessage);

    auto* form = new QFormLayout;
    iUsername = new QLineEdit(this);
    iUsername->setObjectName(QStringLiteral("lineEditUsername"));
    iPassword = new QLineEdit(this);
    iPassword->setObjectName(QStringLiteral("lineEditPassword"));
    iPassword->setEchoMode(QLineEdit::Password);
    form->addRow(tr("User name:"), iUsername);
    form->addRow(tr("Password:"), iPassword);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("pushButtonOk"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("pushButtonCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    iUsername->setFocus();
}

void ProxyDialog::SetAsker(const QString& aHost)
{
    iMessage->setText(aHost.isEmpty() ? tr("A server requires a user name and password.")
                                      : tr("The server %1 requires a user name and password.").arg(aHost));
}

QString ProxyDialog::Username() const
{
    return iUsername->text();
}

QString ProxyDialog::Password() const
{
    return iPassword->text();
}

int ProxyDialog::ShowDialogAndFixGeometry()
{
    adjustSize();
    const QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        QRect frame(QPoint(0, 0), size().boundedTo(area.size()));
        frame.moveCenter(area.center());
        setGeometry(frame);
    }
    return exec();
}
