#pragma once

#include "DeviceNav.h"
#include "UiFacadeDefs.h"
#include "UiFacadeExport.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QUrl>

class NetworkAccessManager;
class QAuthenticator;
class QWidget;

// The abstract user-interface controller. The main program drives the whole
// visible user interface through these operations (web view, splash screens,
// update notices, update bar) and hears it through the signals (the page's
// requests, the web view's events). The one implementation is the web-UI
// plug-in's controller, created by its producer (IUiFacadeProducer) through
// UiFacadeFactory; the web channel sits behind it.
//
// The meta-object holds the signals in the order below, then the slots 19 to
// 26 (onStatus ... onCancelDownloadsRequestSuccessful) as private slots, so
// that the main program can connect its notices by signature text; the main
// window may also connect them by member pointer. Authenticator pointers stay
// owned by the object that asked; a receiver fills them in before it returns.
// Main thread only.
class UIFACADE_EXPORT UiFacade : public QObject
{
    Q_OBJECT

    friend class MainWindow;

public:
    explicit UiFacade(QObject* aParent);
    ~UiFacade() override;

    // 1: create, show and load the web view (see the implementation's
    // contract in the plug-in); an existing view or splash screen is brought
    // to the front instead.
    virtual void ShowWebView(const QString& aUrl, NetworkAccessManager* aNetworkAccess,
                             UiFacadeDefs::ApplicationUpdate aUpdate, const QString& aApplicationName,
                             bool aInternetReconnected, int aRelaunchCount, QWidget* aParent) = 0;
    // 2: bring an existing view or its splash screen to the front.
    virtual void ShowWebView() = 0;
    // 3: tell the page that an application update exists (APUP).
    virtual void SendApplicationUpdateAvailable(const QString& aVersion, bool aCritical) = 0;
    // 4
    virtual void NotifyApplicationUpdate(UiFacadeDefs::ApplicationUpdate aUpdate) = 0;
    // 5: close the view and any splash screen; with true, unloadPlugin once
    // the window is closed.
    virtual void CloseWebView(bool aUnload) = 0;
    // 6
    virtual bool IsDesktopAppActive() const = 0;
    // 7
    virtual bool IsSplashScreenActive() const = 0;
    // 8
    virtual void ShowNoInternetSplashScreen(QWidget* aParent) = 0;
    // 9
    virtual void ShowDeviceNotSupportedSplashScreen(UiFacadeDefs::DeviceNotSupported aWhich, QWidget* aParent) = 0;
    // 10
    virtual void CloseDeviceNotSupportedSplashScreen() = 0;
    // 11
    virtual void ActiveSplashSreen() = 0;
    // 12
    virtual void CloseNoInternetSplashScreen() = 0;
    // 13: the web channel's reporting state.
    virtual void SetReportingState(bool aOn) = 0;
    // 14
    virtual void SendInternetStatus(bool aUp) = 0;
    // 15
    virtual void SetRescueProgress(bool aShow, const QString& aMessage) = 0;
    // 16
    virtual void SetMessageText(UiFacadeDefs::ApplicationMessage aKind, const QString& aText) = 0;
    // 17: the web-UI plug-in ignores them.
    virtual void SetProxyUsernameAndPassword(const QString& aUserName, const QString& aPassword) = 0;
    // 18
    virtual void SetUrl(const QUrl& aUrl) = 0;

signals:
    void daLaunched();
    void close();
    void unloadPlugin();
    void trigger();
    void refreshNewItems();
    void statusStart(int aInterval);
    void statusStop();
    void progressStart(int aInterval);
    void progressStop();
    void downloadsPause();
    void downloadsResume();
    void downloadAndInstall();
    void testDone(quint16 aPort);
    void deviceAssociate(const QString& aUserid);
    void authenticationSubstitutionTokenRequest(const QByteArray& aRequest);
    void accountSelected(const QString& aMUID);
    void authorizationTokenRecieved(const QByteArray& aAuthorizationToken);
    void updateApplication(const QString& aLink);
    void localeChange();
    void loginStatus(bool aUserLoggedin);
    void lastCommunication();
    void checkInternetDizidovion();
    void proxyAuthenticationRequired(const QNetworkProxy& aProxy, QAuthenticator* aAuthenticator);
    void proxyAuthenticationRequiredWebEngine(const QUrl& aURL, QAuthenticator* aAuthenticator,
                                              const QString& aProxyString);
    void requestCancelDownloads();
    void relaunchWebView();
    void applicationUpdateIgnored();
    void splashScreenOpened();

private slots:
    // 19 to 26: the core manager's notices, passed on to the page through
    // the web channel once the web view has been created.
    virtual void onStatus(const QByteArray& aStatus) = 0;
    virtual void onValidating(bool aValidating) = 0;
    virtual void onDeviceStateChanged(const DeviceNav& aDevice, const QString& aChangedDate, const QString& aRSID,
                                      const QString& aVehicleInfo, bool aCancelDownloadsSupported) = 0;
    virtual void onDeviceAssociation(bool aSuccess) = 0;
    virtual void onAuthenticationSubstitutionTokenResponse(int aStatusCode, const QByteArray& aResponse) = 0;
    virtual void onRemoveModalState() = 0;
    virtual void onRequestUserLogin() = 0;
    virtual void onCancelDownloadsRequestSuccessful(bool aCancelled) = 0;
};
