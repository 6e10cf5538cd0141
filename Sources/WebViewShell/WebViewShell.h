#pragma once

#include "UiFacade.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>

class BaseSplashScreen;
class CKWebSocketServer;
class HttpLocalFileServer;
class QAuthenticator;
class QDialog;
class RovantaWebViewDialog;
class TestWebSocketClient;
class WebKitChannel;

// The web-UI plug-in's controller: the main program drives the whole user
// interface through the UiFacade operations and hears it through the
// facade's signals.
//
// It owns
// - the page-facing dispatcher WebKitChannel, for its whole life; the
//   channel's 18 page requests are wired to the controller once, when the
//   first web-view window is made, and come out as facade signals;
// - the web-view window while the web view is open (made with the host's
//   parent widget, released with deferred deletion);
// - at most one message screen (no internet, service unavailable, device
//   not supported) shown in place of the window;
// - the local web-socket hub and HTTP file server while they run.
//
// The host's reports (device state, job status, cache validation,
// association, login token, internet status) reach the page only once a
// window has been made ("accepting"); that stays so after the window is
// closed. The device record is always handed to the channel, sent only
// while accepting.
//
// Local servers: a start (the page's request, or opening the page while
// [Notifications] StartWebsocketServer is true) starts the hub, proves it
// with one self-test client, then starts the file server and sends the page
// both addresses (WSUS). A start while a hub listens reuses it and, once
// both addresses are known, sends them again; only a hub that does not
// listen is replaced. A stop closes the hub's clients and the file server;
// each hub is released once it has no client left, whichever hub it is.
//
// unloadPlugin() is emitted from inside the controller's own handlers: the
// host must unload the plug-in's code only once control is back in the
// event loop and the controller's deferred deletion has run.
// GUI thread only.
class WebViewShell : public UiFacade
{
    Q_OBJECT

public:
    explicit WebViewShell(QObject* aParent);
    ~WebViewShell() override;

    // The test port of a start URL: the last "squishPort=<decimal>" part of
    // its query; 0 when there is none, or when it is not a port number.
    static int TestPortFromUrl(const QString& aUrl);
    // The web engine's remote-debugging address for the [Ports]
    // RemoteDebugging setting: "127.0.0.1:<port>" for a port number of
    // decimal digits, 1 to 65535; empty for anything else.
    static QByteArray RemoteDebuggingAddress(const QString& aSetting);

    // --- UiFacade ----------------------------------------------------------
    void ShowWebView(const QString& aUrl, NetworkAccessManager* aNetworkAccess,
                     UiFacadeDefs::ApplicationUpdate aUpdate, const QString& aCookieService,
                     bool aInternetReconnected, int aRelaunchCount, QWidget* aParent) override;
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

    void onStatus(const QByteArray& aStatus) override;
    void onValidating(bool aValidating) override;
    void onDeviceStateChanged(const DeviceNav& aDevice, const QString& aChangedDate, const QString& aRSID,
                              const QString& aVehicleInfo, bool aCancelDownloadsSupported) override;
    void onDeviceAssociation(bool aSuccess) override;
    void onAuthenticationSubstitutionTokenResponse(int aStatusCode, const QByteArray& aResponse) override;
    void onRemoveModalState() override;
    void onRequestUserLogin() override;
    void onCancelDownloadsRequestSuccessful(bool aCancelled) override;

    // --- the controller's own ----------------------------------------------
    void CloseView(bool aUnload);
    bool CloseSplashScreen();
    QRect DefaultGeometry() const;
    bool CanStartWebsocketServer() const;
    void StartWebsocketServer();
    void StopWebsocketServer();
    void CloseWebChannel();
    void UpdateAssociatedDevice(const QString& aMUIDs);

    // For tests and the host's log lines.
    WebKitChannel* Channel() const { return iWebKitChannel; }
    RovantaWebViewDialog* WebViewDialog() const;
    BaseSplashScreen* MessageScreen() const;
    CKWebSocketServer* WebSocketServer() const;
    HttpLocalFileServer* LocalFileServer() const;

public slots:
    void onCloseDialog();
    void onResetDialog();
    void onCloseSplashScreen();
    void onAcceptDizidovions();
    void onInstallUpdate(const QString& aUrl);
    void onLastCommunication();
    void onDALaunched();
    void onProxyAuthenticationRequired(const QNetworkProxy& aProxy, QAuthenticator* aAuthenticator);
    void onStartWebsocketServer();
    void onStopWebsocketServer();
    void onTestFinished();
    void onServerClosed();
    void onDownloadAndInstall();
    void onDownloadsPause();
    void onShowOopsMessage();
    void onSplashScreenOpened();
    void onAssociatedDevices(const QString& aMUIDs);
    void onBringWindowToFront();

private:
    void DizidovChannelSignals();
    void ConnectWindow();
    void OpenMessageScreen(BaseSplashScreen* aScreen);
    void HideWindowForScreen();
    void BringToFront(QDialog* aWidget);
    void ConfigureWebEngine();
    void SendWebServerUrls();

    QPointer<RovantaWebViewDialog> iWebViewDialog;
    WebKitChannel* iWebKitChannel;
    QPointer<BaseSplashScreen> iMessageScreen;
    bool iAcceptDizidovions;
    bool iHasAssociatedDevices;
    QPointer<CKWebSocketServer> iWebSocketServer;
    QPointer<HttpLocalFileServer> iLocalFileServer;

    bool iChannelWired;
    QUrl iStartUrl;
    QPointer<TestWebSocketClient> iSelfTest;
    bool iUrlsKnown;
    QString iWebSocketServerUrl;
    QString iLocalFileServerUrl;
};
