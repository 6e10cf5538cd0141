#pragma once

#include "BaseWebViewDialog.h"

#include <QPointer>
#include <QWebEnginePage>

class CKWebChannelTransport;
class CKWebSocketClient;
class CommonWebEnginePage;
class QAuthenticator;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class QWebSocketServer;
class RovantaWebEnginePage;
class SiteCookieFile;
class Ui_RovantaWebView;
class WebEngineCookieStore;

// The window in which the user sees and uses the maker's web user interface:
// the concrete web-view window on BaseWebViewDialog.
//
// - Its own named web profile "CKLocalStorage" with the application's user
//   agent (CommonWebEnginePage::UserAgent of the test port). The profile
//   keeps cookies in memory only: the engine's own cookie database would
//   hold the login cookies in the clear, so it is not used, and one that an
//   earlier version left in the profile's folder is removed. A signed-in
//   user's login cookies come back from the keychain (WebEngineCookieStore),
//   the site's other lasting cookies (its consent among them) from their
//   own file in the profile's folder (SiteCookieFile), both before the page
//   loads. Close() writes that file.
// - The main page (RovantaWebEnginePage) in a RovantaWebEngineView below
//   the update bar (form Ui_RovantaWebView).
// - A web channel publishing the page-facing object under the name
//   "WebKitDizidovion": inside the page (main world) without a test port, and
//   then only while the page shows a document of the start URL's origin
//   (scheme, host and port of the stored URL); with a test port above 0 over
//   a web socket on 127.0.0.1 at that port ("CK WebChannel Server", clients
//   admitted by CKWebSocketClient's same-user and origin gate), with the
//   cookie "VL_WEBSOCKET_PORT" telling the page the port.
// - The login-cookie store (WebEngineCookieStore), whose loginStatus it
//   relays.
// - New windows of the page: a pop-up browser window when prefs.ini
//   [Environment] PaymentPrototype is true, else the system browser (http
//   and https only).
// - The built-in error page and the update bar.
//
// Close() shuts it down in order; the creator deletes it later. GUI thread
// only.
class RovantaWebViewDialog : public BaseWebViewDialog
{
    Q_OBJECT

public:
    RovantaWebViewDialog(WebKitDizidovion* aConnection, NetworkAccessManager* aManager,
                         UiFacadeDefs::ApplicationUpdate aApplicationUpdate, const QString& aCookieService,
                         int aTestPort, int aRelaunchCount, QWidget* aParent);
    ~RovantaWebViewDialog() override;

    void SetUrl(const QUrl& aUrl);
    void SetLastUrl();
    CommonWebEnginePage* CreateNewPage();
    QWebEngineView* CreateWindow(QWebEnginePage::WebWindowType aType);
    bool LoadingPageStopped() const;
    void Close();
    // Records that the user refused a certificate (the failed load then
    // shows no error page). A screen the certificate question hid (an
    // update screen, "Required Update!" among them) is shown again, as an
    // accepted certificate shows it.
    void UserHasDeniedSSLErrors();
    int TestPort() const { return iTestPort; }
    void CheckFor503Page();

    // The base's operations.
    bool CookiesAccepted() const override;
    QString UserAgent() const override;
    NetworkAccessManager* AccessManager() const override;
    QUrl Url() const override;
    void ReloadPage() override;
    void ShowApplicationUpdateFrame(bool aShowLink) override;
    void HideApplicationUpdateFrame() override;
    void SetUpdateText() override;
    void StopLoadingWebPage() override;
    bool LoadErrorPage() override;
    void SetUpdateText(const QString& aText) override;
    bool FrameIsActive(QObject* aObject) const override;

    // The built-in error page for a page URL (see LoadErrorPage).
    static QString ErrorPageHtml(const QUrl& aUrl);
    // The rich text of the update link.
    static QString UpdateLinkText();

    // Test view.
    RovantaWebEnginePage* Page() const { return iPage; }
    QWebEngineView* View() const;
    QWebEngineProfile* Profile() const { return iProfile; }
    QWebChannel* WebChannel() const { return iWebChannel; }
    WebEngineCookieStore* LoginCookieStore() const { return iLoginCookieStore; }
    SiteCookieFile* SiteCookies() const { return iSiteCookies; }
    bool UpdateFrameVisible() const { return iUpdateFrameVisible; }
    bool PageLoadFailed() const { return iPageLoadFailed; }
    // The page has the web channel installed now.
    bool ChannelOfferedToPage() const;
    QWidget* UpdateFrame() const;

private slots:
    void onLoadFinished(bool aOk) override;
    void onAuthenticationRequired(const QUrl& aURL, QAuthenticator* aAuthenticator);
    void onClearCookies();
    void onBlockUpdatesChanged(bool aBlocked);
    void onReloadUrl(const QUrl& aUrl);
    void onErrorCallUnresponsive() override;
    void onPageUrl(const QUrl& aUrl);

protected:
    void resizeEvent(QResizeEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;

private:
    void ResizeWebview();
    // Offers the channel to the page for documents of the start URL's
    // origin only (without a test port).
    void FollowChannelOrigin(const QUrl& aUrl);
    void SetTestPortCookie(const QUrl& aOrigin);

    Ui_RovantaWebView* iUi;
    RovantaWebEnginePage* iPage;
    CKWebSocketClient* iWebSocketClient;
    QWebEngineProfile* iProfile;
    WebEngineCookieStore* iLoginCookieStore;
    SiteCookieFile* iSiteCookies;
    NetworkAccessManager* iAccessManager;
    bool iUpdateFrameVisible;
    bool iPageLoadFailed;
    QWebChannel* iWebChannel;
    bool iScrolledToTop;
    bool iUserDeniedSSLErrors;
    QWebSocketServer* iWebSocketServer;
    int iTestPort;
};
