#pragma once

#include "BaseWebViewDialog.h"

class CKWebSocketClient;
class QWebChannel;
class QWebEngineView;
class QWebSocketServer;

// Interim: the least form of the main web-view window the controller
// creates, until the full window (cookie store, update bar, error pages,
// pop-ups) replaces it under the same name. It shows the page in a web view,
// publishes the page-facing connection object on the page's web channel as
// "WebKitDizidovion" and, with a test port above 0, also serves that channel
// on 127.0.0.1 at the port. CookiesAccepted() answers as a window whose
// cookie consent was never given: with a cookie service it records a
// logged-in user as logged out and answers false. GUI thread only.
class RovantaWebViewDialog : public BaseWebViewDialog
{
    Q_OBJECT

public:
    RovantaWebViewDialog(WebKitDizidovion* aConnection, NetworkAccessManager* aManager,
                         UiFacadeDefs::ApplicationUpdate aKind, const QString& aCookieService, int aTestPort,
                         int aRelaunchCount, QWidget* aParent);
    ~RovantaWebViewDialog() override;

    void SetUrl(const QUrl& aUrl);
    void SetLastUrl();
    void Close();
    bool LoadingPageStopped() const { return iPageLoadingStopped; }
    int TestPort() const { return iTestPort; }

    bool CookiesAccepted() const override;
    QString UserAgent() const override;
    NetworkAccessManager* AccessManager() const override;
    QUrl Url() const override;

public slots:
    void ReloadPage() override;
    void StopLoadingWebPage() override;

protected slots:
    void onLoadFinished(bool aOk) override;

private:
    QWebEngineView* iView;
    QWebChannel* iChannel;
    NetworkAccessManager* iManager;
    const QString iCookieService;
    const int iTestPort;
    QWebSocketServer* iTestServer;
    CKWebSocketClient* iTestClient;
};
