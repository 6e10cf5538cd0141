#pragma once
// The controller of the test UI plug-in (TestUiFacadeProducer, built as
// libWebViewShell.so in the tests' own plug-in folder, RD_TEST_UI_PLUGIN):
// a UiFacade that records every operation called on it and owns a real
// WebKitChannel, for tests of the programs that drive the UI facade.
//
// Reaching it from a test that loaded the plug-in (no link needed):
//   QStringList calls;
//   QMetaObject::invokeMethod(facade, "Calls", Q_RETURN_ARG(QStringList, calls));
//   QObject* channel = nullptr;   // the WebKitChannel
//   QMetaObject::invokeMethod(facade, "Channel", Q_RETURN_ARG(QObject*, channel));
//   emit facade->trigger();       // any facade signal: signals are public
//
// Each call is recorded as "Operation(arg, arg)", booleans as 0 or 1, enum
// values as numbers, pointers as "null" or "set".
//
// Like the web-UI controller, it passes the channel on: the channel's page
// requests come out as the facade's signals of the same names
// (lastCommunication only while the page's last DEVI list was not empty);
// onStatus, onValidating, onDeviceAssociation,
// onAuthenticationSubstitutionTokenResponse, onCancelDownloadsRequestSuccessful
// and SendInternetStatus reach the channel only once ShowWebView (with
// arguments) has "created the web view"; onDeviceStateChanged always reaches
// it, sending only from then on; onRequestUserLogin and SetReportingState
// always. CloseWebView(true) emits unloadPlugin when a web view was created.
// The first ShowWebView logs "Enter." at Trace level under
// "RecordingUiFacade::ShowWebView".
#include "UiFacade.h"

#include <QStringList>

class WebKitChannel;

class RecordingUiFacade : public UiFacade
{
    Q_OBJECT

public:
    explicit RecordingUiFacade(QObject* aParent);
    ~RecordingUiFacade() override;

    Q_INVOKABLE QStringList Calls() const { return iCalls; }
    Q_INVOKABLE void ClearCalls() { iCalls.clear(); }
    Q_INVOKABLE QObject* Channel() const;
    Q_INVOKABLE bool WebViewCreated() const { return iWebViewCreated; }

    void ShowWebView(const QString& aUrl, NetworkAccessManager* aNetworkAccess, UiFacadeDefs::ApplicationUpdate aUpdate,
                     const QString& aApplicationName, bool aInternetReconnected, int aRelaunchCount,
                     QWidget* aParent) override;
    void ShowWebView() override;
    void SendApplicationUpdateAvailable(const QString& aVersion, bool aCritical) override;
    void NotifyApplicationUpdate(UiFacadeDefs::ApplicationUpdate aUpdate) override;
    void CloseWebView(bool aUnload) override;
    bool IsDesktopAppActive() const override;
    bool IsSplashScreenActive() const override;
    void ShowNoInternetSplashScreen(QWidget* aParent) override;
    void ShowDeviceNotSupportedSplashScreen(UiFacadeDefs::DeviceNotSupported aWhich, QWidget* aParent) override;
    void CloseDeviceNotSupportedSplashScreen() override;
    void ActiveSplashSreen() override;
    void CloseNoInternetSplashScreen() override;
    void SetReportingState(bool aOn) override;
    void SendInternetStatus(bool aUp) override;
    void SetRescueProgress(bool aShow, const QString& aMessage) override;
    void SetMessageText(UiFacadeDefs::ApplicationMessage aKind, const QString& aText) override;
    void SetProxyUsernameAndPassword(const QString& aUserName, const QString& aPassword) override;
    void SetUrl(const QUrl& aUrl) override;

private:
    void onStatus(const QByteArray& aStatus) override;
    void onValidating(bool aValidating) override;
    void onDeviceStateChanged(const DeviceNav& aDevice, const QString& aChangedDate, const QString& aRSID,
                              const QString& aVehicleInfo, bool aCancelDownloadsSupported) override;
    void onDeviceAssociation(bool aSuccess) override;
    void onAuthenticationSubstitutionTokenResponse(int aStatusCode, const QByteArray& aResponse) override;
    void onRemoveModalState() override;
    void onRequestUserLogin() override;
    void onCancelDownloadsRequestSuccessful(bool aCancelled) override;

    void Record(const QString& aCall) { iCalls << aCall; }

    WebKitChannel* iChannel;
    QStringList iCalls;
    bool iWebViewCreated = false;
    bool iDevicesListed = false;
};
