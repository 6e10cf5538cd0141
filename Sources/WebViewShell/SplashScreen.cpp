/*
 * Shows the version and, in rescue mode, a message, sharing out the height that the logo leaves
 * through margins and fixed heights. SetRescueProgress() switches the mode, and iRescueMode
 * selects the branch that UpdateUI() lays out. Leaving the mode does not lay out again but emits
 * closeSplashScreen.
 */
#include "SplashScreen.h"

#include "Log.h"
#include "SplashLayout.h"
#include "ui_SplashScreen.h"

SplashScreen::SplashScreen(QWidget* aParent)
    : BaseSplashScreen(aParent)
    , iUi(new Ui_SplashScreen)
    , iRescueMode(false)
{
    iUi->setupUi(this);
    iUi->versionValue->setText(Version());
    SetTopLevelWindow(false);
    RetranslateUi();
    // Runs after the texts are set, because it measures size hints that depend on them.
    UpdateUI();
}

SplashScreen::~SplashScreen()
{
    delete iUi;
}

void SplashScreen::ShowAndFixGeometry(const QRect& aRect)
{
    // Placed before it is shown, so the window does not appear elsewhere first; the size stays the
    // same.
    setGeometry(GetCenteredGeometry(aRect));
    Show();
}

QRect SplashScreen::GetCenteredGeometry(const QRect& aRect) const
{
    const QRect placed = SplashLayout::CenteredOver(geometry(), aRect);
    RD_TRACE(QStringLiteral("from (%1,%2 %3x%4) over (%5,%6 %7x%8) to (%9,%10)")
                 .arg(geometry().x()).arg(geometry().y()).arg(geometry().width()).arg(geometry().height())
                 .arg(aRect.x()).arg(aRect.y()).arg(aRect.width()).arg(aRect.height())
                 .arg(placed.x()).arg(placed.y()));
    return placed;
}

bool SplashScreen::SplashScreenInRescueMode() const
{
    return iRescueMode;
}

void SplashScreen::SetRescueProgress(bool aShow, const QString& aMessage)
{
    RD_TRACE(QStringLiteral("show %1").arg(aShow));
    // Set before the signal, so a receiver that asks SplashScreenInRescueMode() already gets the
    // new state.
    iRescueMode = aShow;
    if (!aShow) {
        emit closeSplashScreen();
        return;
    }
    iUi->criticalUpdateAvailableLabel->setText(aMessage);
    // UpdateUI() in the constructor hid this frame, so the first message triggers the rescue
    // layout; while the frame is shown, later messages only replace the text. isHidden() reads the
    // frame's own state and does not depend on whether the dialog is visible yet.
    if (iUi->frameUpdateMessage->isHidden())
        UpdateUI();
}

void SplashScreen::RetranslateUi()
{
    iUi->versionText->setText(tr("Version:"));
}

int SplashScreen::CalculateCriticalUpdateLabelHeight()
{
    return SplashLayout::FitLabel(iUi->criticalUpdateAvailableLabel, iUi->frameMessage->width(), this, false);
}

void SplashScreen::UpdateUI()
{
    const QSize dialog = sizeHint();
    const int logo = iUi->frameLogo->sizeHint().height();
    const int vertical = dialog.height() - logo;
    const int version = iUi->frameVersion->sizeHint().height();
    RD_TRACE(QStringLiteral("dialog %1x%2 logo %3 vertical %4 version %5 rescue %6")
                 .arg(dialog.width()).arg(dialog.height()).arg(logo).arg(vertical).arg(version).arg(iRescueMode));

    QLayout* verticalLayout = iUi->frameVertical->layout();
    if (!iRescueMode) {
        iUi->frameUpdateMessage->hide();
        const QMargins margins = verticalLayout->contentsMargins();
        // Four fifths of the spare height go above and one fifth below. With vertical 300 and
        // version 50 that is 200 and 50. Both divisions truncate, so a pixel can be left over: a
        // spare height of 253 gives 202 and 50.
        const int top = ((vertical - version) * 4) / 5;
        const int bottom = (vertical - version) / 5;
        RD_TRACE(QStringLiteral("normal margins top %1 bottom %2").arg(top).arg(bottom));
        verticalLayout->setContentsMargins(margins.left(), top, margins.right(), bottom);
        iUi->frameVertical->setFixedHeight(vertical);
    } else {
        // The spare height is split evenly above and below the message. With vertical 300, version
        // 50 and a label height of 100, free is 150 and half is 75.
        const int free = vertical - version - CalculateCriticalUpdateLabelHeight();
        iUi->frameButtons->hide();
        const int half = free / 2;
        if (QLayout* messageLayout = iUi->frameMessage->layout()) {
            const QMargins margins = messageLayout->contentsMargins();
            messageLayout->setContentsMargins(margins.left(), 0, margins.right(), half);
            // Taken after the margins are set, because the size hint includes them.
            iUi->frameMessage->setFixedHeight(iUi->frameMessage->sizeHint().height());
        }
        // The bottom margin is still the one the normal layout set in the constructor. Continuing
        // the numbers above, it is 50, and the message frame gets 300 - 75 - 50 = 175.
        const QMargins margins = verticalLayout->contentsMargins();
        verticalLayout->setContentsMargins(margins.left(), half, margins.right(), margins.bottom());
        iUi->frameVertical->setFixedHeight(vertical);
        iUi->frameUpdateMessage->setFixedHeight(vertical - half - margins.bottom());
        RD_TRACE(QStringLiteral("rescue free %1 half %2 message frame %3")
                     .arg(free).arg(half).arg(vertical - half - margins.bottom()));
        SplashLayout::ReLayOut(iUi->frameUpdateMessage, iUi->frameVertical->contentsRect());
        // Shown last, once its height and margins are settled.
        if (iUi->frameUpdateMessage->isHidden())
            iUi->frameUpdateMessage->show();
    }
    SplashLayout::ReLayOut(iUi->frameVertical, iUi->frameVertical->contentsRect());
}

void SplashScreen::UpdateVersionInformationUI()
{
    // The labels are resized before the frame around them, whose size depends on theirs.
    for (QLabel* label : {iUi->versionText, iUi->versionValue}) {
        label->adjustSize();
        label->ensurePolished();
        label->updateGeometry();
        label->update(label->contentsRect());
    }
    SplashLayout::ReLayOut(iUi->frameVersionInformation, iUi->frameVertical->contentsRect());
}
