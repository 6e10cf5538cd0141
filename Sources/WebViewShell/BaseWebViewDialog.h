#pragma once

#include "UiFacadeDefs.h"

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>

class BaseSplashScreen;
class NetworkAccessManager;
class QAuthenticator;
class QTimer;
class WebKitDizidovion;

// The top-level window that hosts the embedded web user interface, without
// the web engine itself: window geometry and its persistence, activation
// tests, the page timer (page-load timeout and internet-check delay), the
// HEAD probe of a failed page, render-process failures, the start-up and
// update screens laid over the window, the update-bar message state, and the
// HTTP authentication prompt with its remembered credentials.
//
// The concrete window (RovantaWebViewDialog) builds the view and page,
// connects the view's load signals to the slots here and implements the pure
// operations on the view.
//
// Settings live in prefs.ini (SystemConfig::GetPrefsIniPath), opened for each
// access: [WindowMetrics] WebviewRestoreGeometry (and the older Webview_size,
// Webview_x, Webview_y, read once and removed), [Environment] CrashRender,
// CrashRenderXTimes, ShowDesktopAppContextMenu, LoggedSystemDetails,
// [Notifications] StartDesktopApp, [Authentication] Username, SaveUsername.
// The password of the authentication prompt is kept in the secure storage
// (SetCredentialService), never in prefs.ini; a plain Password key left by an
// older version is moved there and removed.
//
// Timers are single-shot RegisteredTimers, children of the window; their
// durations come from Timings (production values by default). GUI thread
// only; the prompt and the render-crash question run nested event loops.
class BaseWebViewDialog : public QDialog
{
    Q_OBJECT

public:
    // The credentials of the last accepted authentication prompt, kept in
    // memory only. iRealm and the origin of iUrl decide which later requests
    // they may answer.
    struct AuthData
    {
        QString iPassword;
        QString iUsername;
        QString iUrl;
        QString iRealm;
    };

    // The durations of the window's timers.
    struct Timings
    {
        int pageLoadTimeoutMs = 120000;     // a page load that never finishes
        int internetCheckDelayMs = 60000;   // wait before asking for an internet check
        int forgetCredentialsMs = 120000;   // remembered credentials are dropped
        int renderQuestionDelayMs = 2000;   // render-crash question after a relaunch
    };
    // The timings every window constructed from now on takes.
    static void SetDefaultTimings(const Timings& aTimings);
    static Timings DefaultTimings();
    void SetTimings(const Timings& aTimings) { iTimings = aTimings; }
    const Timings& GetTimings() const { return iTimings; }

    BaseWebViewDialog(WebKitDizidovion* aConnection, UiFacadeDefs::ApplicationUpdate aApplicationUpdate,
                      int aRelaunchCount, QWidget* aParent);
    ~BaseWebViewDialog() override;

    // --- virtual operations, in their table order ------------------------
    // Whether the user accepted cookies; the concrete window answers.
    virtual bool CookiesAccepted() const;

protected slots:
    virtual void onLoadFinished(bool aOk);

private slots:
    virtual void onLoadProgress(int aProgress);
    virtual void onLoadStarted();
    virtual void onInstallUpdate(const QString& aUrl);
    virtual void onCloseDesktopApp();
    virtual void onUrlChanged(const QUrl& aUrl);
    virtual void onErrorCallUnresponsive();

public:
    virtual QString UserAgent() const;
    virtual NetworkAccessManager* AccessManager() const;
    virtual QUrl Url() const;
    virtual void ReloadPage() = 0;
    virtual void ShowApplicationUpdateFrame(bool aShowLink) = 0;
    virtual void HideApplicationUpdateFrame() = 0;
    virtual void SetUpdateText() = 0;
    virtual void StopLoadingWebPage() = 0;
    virtual bool LoadErrorPage() = 0;
    virtual void SetUpdateText(const QString& aText) = 0;
    virtual bool FrameIsActive(QObject* aObject) const = 0;

    // --- geometry, activation, settings flags ------------------------------
    QRect SetWindowSize();
    // The centred default for an available screen area: 1366 x 768, or 100
    // less than the area in a direction where it is smaller.
    static QRect CentredDefaultGeometry(const QRect& aAvailable);
    void SaveWindowGeometry();
    QString WindowStateToString() const;
    void UpdatePageGeomety();
    void SetWindowsGeometry();
    void ShowAndActiveWindow();
    // Brings a window (the web view, a screen) to the front: strong focus,
    // activated, raised.
    static void ActiveDialog(QWidget* aDialog);
    bool HasActiveWindowOrFocus() const;
    bool IsChildActiveOrHasFocus(QObject* aObject) const;
    bool ShowContextMenu();
    void SetStartDesktopApp(bool aStart);
    bool HideMessageBar() const;
    bool CrashRender();
    void SetOriginalURL(const QUrl& aUrl);
    WebKitDizidovion* WebDizidovion() const;

    // --- timers ------------------------------------------------------------
    void StopAllTimers();
    void StopTimer();
    void StopAndCleanupTimer(QTimer* aTimer);
    void StartTimer();

    // --- page loading and error pages --------------------------------------
    bool ShowErrorWebPage(bool aStopLoading);
    void StopPageLoad();
    void StopPageLoadTimer(bool aKeepTimer);
    void CheckForErrorPages(bool aCheckInternet);
    bool ShowOopsMessage(int aStatus);
    void EmitShowOopsMessage();

    // --- splash screens and application updates ----------------------------
    void ShowSplashScreen(UiFacadeDefs::ApplicationUpdate aApplicationUpdate);
    bool CloseSplashScreen();
    bool CloseSplashScreenIfNotApplicationUpdate();
    void CloseSplashScreenAndShowDA();
    bool CanCloseSplashScreen();
    bool IsSplashScreenActive() const;
    bool SplashScreenInRescueMode() const;
    void SetRescueProgress(bool aShow, const QString& aText);
    void RemoveModalState();
    void BringSplashScreenToFront();
    // SuspendSplashAndTimer hides the open screen (a certificate question
    // comes over the window) and marks it suspended; RestartSplashAndTimer
    // or SetVisibleSplashScreen shows it again.
    bool SuspendSplashAndTimer();
    void RestartSplashAndTimer();
    void HideSplashScreen() const;
    void SetVisibleSplashScreen();
    bool IsSplashScreenSuspended() const;
    void NotifyApplicationUpdate(UiFacadeDefs::ApplicationUpdate aApplicationUpdate);
    void SetMessageText(UiFacadeDefs::ApplicationMessage aMessage, const QString& aText);
    static QString ApplicationUpdateToString(UiFacadeDefs::ApplicationUpdate aApplicationUpdate);

    // --- HTTP authentication -----------------------------------------------
    void AuthenticationRequired(const QUrl& aUrl, QAuthenticator* aAuthenticator, bool aForgetCredentials);
    void StartUsernameTimer();
    void CloseAuthenticationDialog();
    bool IsAuthenticaionDialogActive() const;
    // The secure-storage service that keeps the prompt's remembered password
    // (the login cookies' service). Until it is set the password is kept
    // nowhere. A plain [Authentication] Password of prefs.ini is moved into
    // it and removed.
    void SetCredentialService(const QString& aService);
    // The secure-storage item of the prompt's password.
    static QString CredentialItemName();

    // --- state read by the controller and by tests --------------------------
    UiFacadeDefs::ApplicationUpdate CurrentApplicationUpdate() const { return iApplicationUpdate; }
    UiFacadeDefs::ApplicationMessage CurrentApplicationMessage() const { return iApplicationMessage; }
    BaseSplashScreen* SplashScreenWidget() const { return iSplashScreen; }
    const AuthData& AuthenticationData() const { return iAuthData; }
    int AuthenticationCount() const { return iAuthenticationCount; }
    bool ErrorPageLoaded() const { return iErrorPageLoaded; }
    bool CheckInternetPending() const { return iCheckInternet; }
    bool DALaunched() const { return iDALaunched; }
    QTimer* PageTimer() const { return iPageTimer; }
    QTimer* UsernameTimer() const { return iUsernameTimer; }
    int RelaunchCount() const { return iRelaunchCount; }
    QUrl OriginalUrl() const { return iUrl; }
    QUrl LastUrl() const { return iLastUrl; }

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
    // The page's proxy asks for credentials; the controller answers.
    void proxyAuthenticationRequired(const QUrl& aURL, QAuthenticator* aAuthenticator, const QString& aProxyString);

protected slots:
    void onCheckInternetDizidovion();
    // The concrete window connects its page's render failures here. The
    // relaunch (or the question's timer) comes at once; the error report
    // (0xa000046, with the diagnostics of the Logs folder) is logged once
    // those files are read off this thread (SystemConfig::
    // ReadReportDiagnostics), within its bound, also after this window has
    // gone.
    void onRenderingPageFailed(const QString& aMessage);

private slots:
    void onWebPageTimeout();
    void onClearUsernameTimeout();
    void onCloseUpdateMessage();
    void onCloseSplashScreen();
    void onCloseApplicationUpdateScreen();
    void onWebPageTimeoutCheckInternet();
    void onShowRenderMessage();
    void onErrorCallDone();
    void onSplashScreenOpened();

protected:
    void closeEvent(QCloseEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;
    void keyReleaseEvent(QKeyEvent* aEvent) override;

    // Kind 2 or above 3: no update screen is due.
    bool IsNoUpdateKind() const;
    // Ends the page timer (stopped, discarded, field cleared).
    void EndPageTimer();
    // The remembered password of the prompt; empty without a storage.
    QString StoredPassword() const;
    void StorePassword(const QString& aPassword);

    UiFacadeDefs::ApplicationUpdate iApplicationUpdate;
    QUrl iUrl;
    QUrl iLastUrl;
    bool iPageLoadingStopped;
    bool iDALaunched;
    WebKitDizidovion* iWebDizidovion;
    UiFacadeDefs::ApplicationMessage iApplicationMessage;
    BaseSplashScreen* iSplashScreen;
    QTimer* iPageTimer;
    QTimer* iUsernameTimer;
    bool iErrorPageLoaded;
    int iAuthenticationCount;
    AuthData iAuthData;
    bool iCheckInternet;
    int iRelaunchCount;

private:
    void MovePlainPassword();

    Timings iTimings;
    QString iCredentialService;
};
