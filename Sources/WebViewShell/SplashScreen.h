#pragma once

#include "BaseSplashScreen.h"

class Ui_SplashScreen;

// The start-up screen the web-view window shows in place of its page: the
// logo and the line "Version:" with the application version; in rescue mode
// also a progress message. SetRescueProgress(true, text) enters rescue mode
// (the first call lays the screen out again, later ones only replace the
// text); SetRescueProgress(false, ...) asks the owner to close the screen
// (closeSplashScreen). Its Close and Update buttons are never shown.
class SplashScreen : public BaseSplashScreen
{
    Q_OBJECT

public:
    explicit SplashScreen(QWidget* aParent);
    ~SplashScreen() override;

    // The dialog's rectangle centred over aRect (see SplashLayout).
    QRect GetCenteredGeometry(const QRect& aRect) const;
    int CalculateCriticalUpdateLabelHeight();
    void UpdateVersionInformationUI();

public slots:
    void ShowAndFixGeometry(const QRect& aRect) override;
    bool SplashScreenInRescueMode() const override;
    void SetRescueProgress(bool aShow, const QString& aMessage) override;
    void RetranslateUi() override;
    void UpdateUI() override;

private:
    Ui_SplashScreen* iUi;
    bool iRescueMode;
};
