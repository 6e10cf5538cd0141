/*
 * Builds a message screen from a form and shows it in the middle of the available screen area.
 * ShowSplashScreen makes the window top-level, shows the widgets, has UpdateUI refit them and
 * hands over to ShowAndFixGeometry, which asks GetCenteredGeometry for the place. Both drop the
 * rectangle they are given, since the place depends only on the window's own geometry and the
 * available area.
 */
#include "NoInternetSplashScreen.h"

#include "Log.h"
#include "SplashLayout.h"
#include "ui_NoInternetSplashScreen.h"

NoInternetSplashScreen::NoInternetSplashScreen(QWidget* aParent)
    : BaseSplashScreen(aParent)
    , iUi(new Ui_NoInternetSplashScreen)
{
    // Creates the widgets behind iUi, so it has to come before the connect and the calls that use
    // them.
    iUi->setupUi(this);
    SetTopLevelWindow(true);
    connect(iUi->pushButtonUpdate, &QPushButton::clicked, this, &BaseSplashScreen::closeDesktopApp);
    RetranslateUi();
    UpdateUI();
}

NoInternetSplashScreen::~NoInternetSplashScreen()
{
    // The form object is not a QObject, so no parent frees it; the widgets it points to belong to
    // this window.
    delete iUi;
}

void NoInternetSplashScreen::ShowSplashScreen(const QRect&)
{
    RD_TRACE(QStringLiteral("Enter."));
    SetTopLevelWindow(true);
    iUi->noInternetDizidovionLabel->show();
    iUi->NoInternetMessageLabel->show();
    iUi->frameUpdateMessage->show();
    UpdateUI();
    ShowAndFixGeometry(geometry());
}

void NoInternetSplashScreen::ShowAndFixGeometry(const QRect&)
{
    setGeometry(GetCenteredGeometry());
    Show();
}

QRect NoInternetSplashScreen::GetCenteredGeometry() const
{
    const QRect placed = SplashLayout::CenteredInSize(geometry(), SplashLayout::AvailableArea());
    RD_TRACE(QStringLiteral("from (%1,%2 %3x%4) to (%5,%6)")
                 .arg(geometry().x()).arg(geometry().y()).arg(geometry().width()).arg(geometry().height())
                 .arg(placed.x()).arg(placed.y()));
    return placed;
}

void NoInternetSplashScreen::RetranslateUi()
{
    RD_TRACE(QStringLiteral("Enter."));
    iUi->noInternetDizidovionLabel->setText(tr("No Internet connection"));
    iUi->NoInternetMessageLabel->setText(tr("Rovanta Dizidov will automatically reconnect when internet is available."));
    CalculateCriticalUpdateLabelHeight();
    iUi->pushButtonUpdate->setText(tr("Close"));
}

int NoInternetSplashScreen::CalculateCriticalUpdateLabelHeight()
{
    return SplashLayout::FitLabel(iUi->NoInternetMessageLabel, iUi->frameMessage->width(), this, false);
}

void NoInternetSplashScreen::UpdateUI()
{
    // The label is fitted before the frames are laid out, so that the layouts work with its new
    // height.
    CalculateCriticalUpdateLabelHeight();
    SplashLayout::ReLayOut(iUi->frameUpdateMessage, iUi->frameUpdateMessage->contentsRect());
    SplashLayout::ReLayOut(iUi->frameVertical, iUi->frameVertical->contentsRect());
}
