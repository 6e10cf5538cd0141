/*
 * Builds the update dialog from a form, fills in its texts and icon for one update kind, and fits
 * and places the window. The constructor runs the whole chain once: form, button wiring,
 * RetranslateUi(), then UpdateUI(), which measures the texts just set. ShowAndFixGeometry() comes
 * later and positions the window from the size it has by then.
 */
#include "CKUpdateSplashScreen.h"

#include "Log.h"
#include "SplashLayout.h"
#include "ui_UpdateSplashScreen.h"

const char CKUpdateSplashScreen::kInstallUpdateLink[] = "http://installupdate/";

namespace {

// The %1 takes a Qt resource path, such as the beta picture's in RetranslateUi().
const char kIconTemplate[] = "QFrame {border-width: 0px;background-image: url(%1);"
                             "background-position: center;background-repeat: no-repeat;}";

} // namespace

CKUpdateSplashScreen::CKUpdateSplashScreen(UiFacadeDefs::ApplicationUpdate aKind, QWidget* aParent)
    : BaseSplashScreen(aParent)
    , iUi(new Ui_UpdateSplashScreen)
    , iApplicationUpdate(aKind)
{
    RD_DEBUG(QStringLiteral("update kind %1").arg(aKind));
    iUi->setupUi(this);
    SetTopLevelWindow(true);
    connect(iUi->pushButtonUpdate, &QPushButton::clicked, this, &CKUpdateSplashScreen::onInstallUpdate);
    // The slot is bound once, which is enough because the kind is const; a later RetranslateUi()
    // changes only the button's caption.
    if (iApplicationUpdate == UiFacadeDefs::CriticalUpdate)
        connect(iUi->pushButtonClose, &QPushButton::clicked, this, &BaseSplashScreen::closeDesktopApp);
    else
        connect(iUi->pushButtonClose, &QPushButton::clicked, this, &BaseSplashScreen::closeSplashScreen);
    // The texts go in first, because UpdateUI() fits the message label to its content.
    RetranslateUi();
    UpdateUI();
}

CKUpdateSplashScreen::~CKUpdateSplashScreen()
{
    // The form object is a plain holder of pointers without a QObject parent, so it is deleted by
    // hand. The widgets it points to are children of this window and go with it.
    delete iUi;
}

void CKUpdateSplashScreen::onInstallUpdate()
{
    emit startInstallUpdate(QString::fromLatin1(kInstallUpdateLink));
}

UiFacadeDefs::ApplicationUpdate CKUpdateSplashScreen::ApplicationUpdateType() const
{
    return iApplicationUpdate;
}

void CKUpdateSplashScreen::ShowAndFixGeometry(const QRect& aRect)
{
    // The position is set before showing, so the window does not first appear elsewhere and then
    // jump.
    setGeometry(GetCenteredGeometry(aRect));
    Show();
}

QRect CKUpdateSplashScreen::GetCenteredGeometry(const QRect& aRect) const
{
    // Both branches start from the present geometry(), so a size changed afterwards needs a new
    // call. The critical kind ignores aRect.
    const QRect placed = iApplicationUpdate == UiFacadeDefs::CriticalUpdate
                             ? SplashLayout::CenteredInSize(geometry(), SplashLayout::AvailableArea())
                             : SplashLayout::CenteredOver(geometry(), aRect);
    RD_TRACE(QStringLiteral("from (%1,%2 %3x%4) to (%5,%6)")
                 .arg(geometry().x()).arg(geometry().y()).arg(geometry().width()).arg(geometry().height())
                 .arg(placed.x()).arg(placed.y()));
    return placed;
}

void CKUpdateSplashScreen::RetranslateUi()
{
    // The critical case leaves the icon frame as the form set it up; the other two replace its
    // style sheet.
    switch (iApplicationUpdate) {
    case UiFacadeDefs::CriticalUpdate:
        iUi->updateText->setText(tr("Required Update!"));
        iUi->updateAvailableLabel->setText(
            tr("There is a required update for Rovanta Dizidov. You'll need to install this before you can continue."));
        iUi->pushButtonClose->setText(tr("Close"));
        break;
    case UiFacadeDefs::BetaUpdate:
        iUi->frameIconImage->setStyleSheet(
            QString::fromLatin1(kIconTemplate).arg(QLatin1String(":/images/vlrovantadizidov_splashscreen_beta.png")));
        iUi->updateText->setText(tr("Beta update released!"));
        iUi->updateAvailableLabel->setText(
            tr("Good news! There is beta version available for you. You have signed up to receive beta versions."));
        iUi->pushButtonClose->setText(tr("Ignore"));
        break;
    default:
        iUi->frameIconImage->setStyleSheet(QString::fromLatin1(kIconTemplate).arg(QString()));
        iUi->updateText->setText(tr("New update released!"));
        iUi->updateAvailableLabel->setText(tr("There is an update for Rovanta Dizidov."));
        iUi->pushButtonClose->setText(tr("Ignore"));
        break;
    }
    iUi->pushButtonUpdate->setText(tr("Update Rovanta Dizidov"));
}

int CKUpdateSplashScreen::CalculateCriticalUpdateLabelHeight()
{
    // Despite its name this runs for every kind, since UpdateUI() calls it without a check.
    return SplashLayout::FitLabel(iUi->updateAvailableLabel, iUi->frameMessage->width(), this, true);
}

void CKUpdateSplashScreen::UpdateUI()
{
    if (Log::IsOn(LoggerDefs::Trace)) {
        const QSize dialog = sizeHint();
        const int upper = iUi->frameUpper->sizeHint().height();
        Log::Trace("CKUpdateSplashScreen::UpdateUI",
                         QStringLiteral("dialog %1x%2 upper %3 rest %4 title %5")
                             .arg(dialog.width()).arg(dialog.height()).arg(upper)
                             .arg(dialog.height() - upper).arg(iUi->frameUpdate->sizeHint().height()));
    }
    const int height = CalculateCriticalUpdateLabelHeight();
    // The bottom margin takes what the frame's height hint leaves after the label and the top
    // margin: a hint of 120 with a label of 60 and a top margin of 20 gives 40.
    if (QLayout* messageLayout = iUi->frameMessage->layout()) {
        const QMargins margins = messageLayout->contentsMargins();
        RD_TRACE(QStringLiteral("message margins %1 %2 %3 %4")
                     .arg(margins.left()).arg(margins.top()).arg(margins.right()).arg(margins.bottom()));
        const int bottom = iUi->frameMessage->sizeHint().height() - height - margins.top();
        messageLayout->setContentsMargins(margins.left(), margins.top(), margins.right(), bottom);
    }
    // Laying out comes last, so that it works with the new margins.
    SplashLayout::ReLayOut(iUi->frameVertical, iUi->frameVertical->contentsRect());
}
