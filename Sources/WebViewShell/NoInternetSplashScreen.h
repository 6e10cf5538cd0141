#pragma once

#include "BaseSplashScreen.h"

class Ui_NoInternetSplashScreen;

// The screen shown in place of the web view while there is no internet
// connection: "No Internet connection", a message, and one button "Close"
// (closeDesktopApp). Created hidden and top-most; ShowSplashScreen centres it
// on the primary screen's available area, whatever rectangle it is given. It
// never closes itself.
class NoInternetSplashScreen : public BaseSplashScreen
{
    Q_OBJECT

public:
    explicit NoInternetSplashScreen(QWidget* aParent);
    ~NoInternetSplashScreen() override;

    QRect GetCenteredGeometry() const;
    int CalculateCriticalUpdateLabelHeight();

public slots:
    void ShowAndFixGeometry(const QRect& aRect) override;
    void ShowSplashScreen(const QRect& aRect) override;
    void RetranslateUi() override;
    void UpdateUI() override;

private:
    Ui_NoInternetSplashScreen* iUi;
};
