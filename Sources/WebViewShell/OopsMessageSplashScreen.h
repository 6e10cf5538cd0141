#pragma once

#include "BaseSplashScreen.h"

class Ui_OopsMessageSplashScreen;

// The screen shown in place of the web view when the service's main page
// answers 503: "Oops", a message, and one button "Close" (closeDesktopApp).
// Created hidden and top-most; ShowSplashScreen centres it over the given
// rectangle. It never closes itself.
class OopsMessageSplashScreen : public BaseSplashScreen
{
    Q_OBJECT

public:
    explicit OopsMessageSplashScreen(QWidget* aParent);
    ~OopsMessageSplashScreen() override;

    QRect GetCenteredGeometry(const QRect& aParentRect) const;
    int CalculateCriticalUpdateLabelHeight();

public slots:
    void ShowAndFixGeometry(const QRect& aRect) override;
    void ShowSplashScreen(const QRect& aRect) override;
    void RetranslateUi() override;
    void UpdateUI() override;

private:
    Ui_OopsMessageSplashScreen* iUi;
};
