#include "UpdaterProgressDialog.h"

#include "Log.h"
#include "UpdaterIconWidget.h"
#include "ui_UpdaterProgressDialog.h"

#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>

UpdaterProgressDialog::UpdaterProgressDialog(const QString& aTitle, const QString& aMessage, QWidget* aParent)
    : QDialog(aParent)
    , iUi(new Ui::UpdaterProgressDialog)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "UpdaterProgressDialog"), QStringLiteral("Enter."));
    iUi->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);
    setWindowTitle(aTitle);
    setWindowIcon(ApplicationIcon());
    iUi->frameSpinner->Initialise();
    iUi->labelMessageText->setText(aMessage);
}

UpdaterProgressDialog::~UpdaterProgressDialog() = default;

QIcon UpdaterProgressDialog::ApplicationIcon()
{
    return QIcon(QStringLiteral(":/images/RovantaDizidov.png"));
}

UpdaterIconWidget* UpdaterProgressDialog::Spinner() const
{
    return iUi->frameSpinner;
}

QString UpdaterProgressDialog::Message() const
{
    return iUi->labelMessageText->text();
}

void UpdaterProgressDialog::SetMessage(const QString& aMessage)
{
    // A longer text wraps instead of widening the dialog past the screen.
    iUi->labelMessageText->setWordWrap(true);
    iUi->labelMessageText->setMinimumWidth(qMax(iUi->labelMessageText->minimumWidth(), 360));
    iUi->labelMessageText->setText(aMessage);
    adjustSize();
}

void UpdaterProgressDialog::Run()
{
    iUi->frameSpinner->StartAnimation();
    exec();
}

void UpdaterProgressDialog::Dismiss()
{
    iUi->frameSpinner->StopAnimation();
    // Hiding ends the modal run; the close request that follows is ignored
    // like every other.
    hide();
    close();
    disconnect();
}

void UpdaterProgressDialog::closeEvent(QCloseEvent* aEvent)
{
    // The window stays: only Dismiss() takes it away.
    aEvent->ignore();
}

void UpdaterProgressDialog::keyPressEvent(QKeyEvent* aEvent)
{
    // Escape would reject the dialog; no key has an effect.
    aEvent->accept();
}
