#pragma once

#include "BaseSplashScreen.h"

class Ui_DeviceNotSupportedSplashScreen;

// The screen shown in place of the web view when the connected device is to
// be managed with another desktop program of the maker: "Device not
// supported", a message naming that program, and the buttons "Close"
// (closeDesktopApp) and "Download and Install <program>" (downloadAndInstall,
// the default button). The program name follows the kind: 0 "Vorlix LODGE",
// 1 "Brisk Media Dizidov", any other "Unknown App". Created hidden and
// top-most; ShowSplashScreen centres it on the primary screen's available
// area, whatever rectangle it is given. It never closes itself.
class DeviceNotSupportedSplashScreen : public BaseSplashScreen
{
    Q_OBJECT

public:
    DeviceNotSupportedSplashScreen(UiFacadeDefs::DeviceNotSupported aKind, QWidget* aParent);
    ~DeviceNotSupportedSplashScreen() override;

    QRect GetCenteredGeometry() const;
    int CalculateMessageLabelHeight();
    // The program name shown for a kind.
    static QString ApplicationName(UiFacadeDefs::DeviceNotSupported aKind);

public slots:
    void ShowAndFixGeometry(const QRect& aRect) override;
    void ShowSplashScreen(const QRect& aRect) override;
    void RetranslateUi() override;
    void UpdateUI() override;

private:
    Ui_DeviceNotSupportedSplashScreen* iUi;
    const UiFacadeDefs::DeviceNotSupported iKind;
};
