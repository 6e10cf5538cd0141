/*
 * Builds a message screen from a form and shows it centred over a rectangle chosen by the caller.
 * ShowSplashScreen refits the widgets and passes the rectangle through ShowAndFixGeometry to
 * GetCenteredGeometry, which combines it with the window's own geometry. Changing a text calls for
 * a new fit of the message label, which RetranslateUi does itself.
 */
#include "OopsMessageSplashScreen.h"

#include "Log.h"
#include "SplashLayout.h"
#include "ui_OopsMessageSplashScreen.h"

OopsMessageSplashScreen::OopsMessageSplashScreen(QWidget* aParent)
    : BaseSplashScreen(aParent)
    , iUi(new Ui_OopsMessageSplashScreen)
{
    // The connect, RetranslateUi and UpdateUI below all reach through iUi to widgets that exist
    // only after this call.
    iUi->setupUi(this);
    SetTopLevelWindow(true);
    connect(iUi->pushButtonClose, &QPushButton::clicked, this, &BaseSplashScreen::closeDesktopApp);
    RetranslateUi();
    UpdateUI();
}

OopsMessageSplashScreen::~OopsMessageSplashScreen()
{
    delete iUi;
}

void OopsMessageSplashScreen::ShowSplashScreen(const QRect& aRect)
{
    RD_TRACE(QStringLiteral("Enter."));
    SetTopLevelWindow(true);
    iUi->OopsLabel->show();
    iUi->OopsMessageLabel->show();
    iUi->frameUpdateMessage->show();
    // Has to run before ShowAndFixGeometry: the centring reads geometry(), and a later refit could
    // leave the window off centre.
    UpdateUI();
    ShowAndFixGeometry(aRect);
}

void OopsMessageSplashScreen::ShowAndFixGeometry(const QRect& aRect)
{
    setGeometry(GetCenteredGeometry(aRect));
    Show();
}

QRect OopsMessageSplashScreen::GetCenteredGeometry(const QRect& aParentRect) const
{
    const QRect placed = SplashLayout::CenteredOver(geometry(), aParentRect);
    RD_TRACE(QStringLiteral("from (%1,%2 %3x%4) over (%5,%6 %7x%8) to (%9,%10)")
                 .arg(geometry().x()).arg(geometry().y()).arg(geometry().width()).arg(geometry().height())
                 .arg(aParentRect.x()).arg(aParentRect.y()).arg(aParentRect.width()).arg(aParentRect.height())
                 .arg(placed.x()).arg(placed.y()));
    return placed;
}

void OopsMessageSplashScreen::RetranslateUi()
{
    RD_TRACE(QStringLiteral("Enter."));
    iUi->OopsLabel->setText(tr("Oops"));
    iUi->OopsMessageLabel->setText(tr("Rovanta Dizidov is temporarily unavailable. Please try again later."));
    // Runs after the new message text is set, because the fit is made for the text the label
    // holds.
    CalculateCriticalUpdateLabelHeight();
    iUi->pushButtonClose->setText(tr("Close"));
}

int OopsMessageSplashScreen::CalculateCriticalUpdateLabelHeight()
{
    return SplashLayout::FitLabel(iUi->OopsMessageLabel, iUi->frameMessage->width(), this, false);
}

void OopsMessageSplashScreen::UpdateUI()
{
    CalculateCriticalUpdateLabelHeight();
    SplashLayout::ReLayOut(iUi->frameUpdateMessage, iUi->frameUpdateMessage->contentsRect());
    SplashLayout::ReLayOut(iUi->frameVertical, iUi->frameVertical->contentsRect());
}
