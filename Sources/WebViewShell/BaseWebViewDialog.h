#pragma once

#include "UiFacadeDefs.h"

#include <QDialog>
#include <QPointer>
#include <QUrl>

class BaseSplashScreen;
class NetworkAccessManager;
class QAuthenticator;
class QTimer;
class WebKitDizidovion;

// Interim: the least form of the web-view window's base that the controller
// drives, until the full window (page-load supervision, authentication,
// update bar, window metrics) replaces it under the same names.
//
// A top-level dialog that holds at most one splash screen of its own (the
// start-up screen, or the update screen for the update kinds 0, 1 and 3),
// remembers the address it was asked to show, announces the first
// successful page load (daLaunched) and can probe the page's server with a
// HEAD request (503: showOopsMessage; another status after a failed load:
// checkInternetDizidovion). GUI thread only.
class BaseWebViewDialog : public QDialog
{
    Q_OBJECT

public:
    BaseWebViewDialog(WebKitDizidovion* aConnection, UiFacadeDefs::ApplicationUpdate aKind, int aRelaunchCount,
                      QWidget* aParent);
    ~BaseWebViewDialog() override;

    // Brings a widget to the front: strong focus, activate, raise.
    static void ActiveDialog(QWidget* aWidget);

    void ShowSplashScreen(UiFacadeDefs::ApplicationUpdate aKind);
    bool CloseSplashScreen();
    bool CloseSplashScreenIfNotApplicationUpdate();
    void CloseSplashScreenAndShowDA();
    bool IsSplashScreenActive() const;
    bool SplashScreenInRescueMode() const;
    void BringSplashScreenToFront();
    void RemoveModalState();
    void SetRescueProgress(bool aShow, const QString& aMessage);
    void NotifyApplicationUpdate(UiFacadeDefs::ApplicationUpdate aKind);
    void SetMessageText(UiFacadeDefs::ApplicationMessage aKind, const QString& aText);
    UiFacadeDefs::ApplicationUpdate ApplicationUpdate() const { return iApplicationUpdate; }

    // The window's own error page is in the view.
    bool ErrorPageLoaded() const { return iErrorPageLoaded; }
    bool IsAuthenticaionDialogActive() const;
    void CloseAuthenticationDialog();

    void SetOriginalURL(const QUrl& aUrl);
    void SetStartDesktopApp(bool aStart);
    bool HasActiveWindowOrFocus() const;
    void CheckForErrorPages(bool aAfterFailedLoad);
    void StopPageLoadTimer(bool aInternetUp);
    void StopPageLoad();
    void StopTimer();
    void StopAllTimers();
    void EmitShowOopsMessage();

    virtual bool CookiesAccepted() const;

signals:
    void daLaunched();
    void resetDialog();
    void updateApplication(const QString& aLink);
    void closeDialog();
    void loginStatus(bool aUserLoggedin);
    void checkInternetDizidovion();
    void relaunchWebView();
    void applicationUpdateIgnored();
    void showOopsMessage();
    void splashScreenOpened();
    void acceptDizidovions();
    void proxyAuthenticationRequired(const QUrl& aURL, QAuthenticator* aAuthenticator, const QString& aProxyString);

protected slots:
    virtual void onLoadFinished(bool aOk);

public slots:
    virtual void onLoadStarted();
    virtual void onInstallUpdate(const QString& aUrl);
    virtual void onCloseDesktopApp();
    virtual void onUrlChanged(const QUrl& aUrl);
    virtual void onErrorCallUnresponsive();
    virtual QString UserAgent() const;
    virtual NetworkAccessManager* AccessManager() const;
    virtual QUrl Url() const;
    virtual void ReloadPage() = 0;
    virtual void StopLoadingWebPage() = 0;

private slots:
    void onErrorCallDone();
    void onCloseSplashScreen();
    void onCloseApplicationUpdateScreen();
    void onSplashScreenOpened();

protected:
    void closeEvent(QCloseEvent* aEvent) override;

    UiFacadeDefs::ApplicationUpdate iApplicationUpdate;
    QUrl iUrl;
    QUrl iLastUrl;
    bool iPageLoadingStopped;
    bool iDALaunched;
    WebKitDizidovion* iWebDizidovion;
    QPointer<BaseSplashScreen> iSplashScreen;
    int iRelaunchCount;
    bool iErrorPageLoaded;

private:
    bool iCheckAfterFailedLoad;
    bool iClosing;
};
