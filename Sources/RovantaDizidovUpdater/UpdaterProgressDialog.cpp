#include "UpdaterProgressDialog.h"

#include "Log.h"
#include "UpdaterIconWidget.h"
#include "ui_UpdaterProgressDialog.h"

#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>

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
    QLabel* label = iUi->labelMessageText;
    // A longer text wraps instead of widening the dialog past the screen.
    label->setWordWrap(true);
    label->setMinimumWidth(qMax(label->minimumWidth(), 360));
    // The lines are centred by the label, which fills its cell: a wrapping
    // label centred in its cell is given its preferred width there, while
    // the layout reserves the height its lines take at the cell's whole
    // width, so that in a window wider than that the last lines of a long
    // text were cut off.
    iUi->gridLayout->setAlignment(label, Qt::Alignment());
    label->setAlignment(Qt::AlignCenter);
    label->setText(aMessage);
    // The window grows with the text. The label's new sizes reach the
    // dialog's layout only when its frame's layout is done again, which
    // would wait for the event loop: adjustSize() would read the old ones.
    iUi->gridLayout->activate();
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
