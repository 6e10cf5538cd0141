#include "RovantaWebViewDialog.h"

#include "CKWebChannelTransport.h"
#include "CKWebSocketClient.h"
#include "Logger.h"
#include "SystemConfig.h"
#include "WebKitDizidovion.h"

#include <QSettings>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWebSocketServer>

RovantaWebViewDialog::RovantaWebViewDialog(WebKitDizidovion* aConnection, NetworkAccessManager* aManager,
                                           UiFacadeDefs::ApplicationUpdate aKind, const QString& aCookieService,
                                           int aTestPort, int aRelaunchCount, QWidget* aParent)
    : BaseWebViewDialog(aConnection, aKind, aRelaunchCount, aParent)
    , iView(new QWebEngineView(this))
    , iChannel(new QWebChannel(this))
    , iManager(aManager)
    , iCookieService(aCookieService)
    , iTestPort(aTestPort)
    , iTestServer(nullptr)
    , iTestClient(nullptr)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(iView);
    resize(1024, 768);
    if (aConnection)
        iChannel->registerObject(QStringLiteral("WebKitDizidovion"), aConnection);
    iView->page()->setWebChannel(iChannel);
    connect(iView, &QWebEngineView::loadFinished, this, &RovantaWebViewDialog::onLoadFinished);
    connect(iView, &QWebEngineView::loadStarted, this, &RovantaWebViewDialog::onLoadStarted);
    connect(iView, &QWebEngineView::urlChanged, this, &RovantaWebViewDialog::onUrlChanged);
    if (iTestPort > 0) {
        iTestServer = new QWebSocketServer(QStringLiteral("CK WebChannel Server"), QWebSocketServer::NonSecureMode);
        if (iTestServer->listen(QHostAddress::LocalHost, quint16(iTestPort))) {
            iTestClient = new CKWebSocketClient(iTestServer, nullptr);
            connect(iTestClient, &CKWebSocketClient::clientDizidoved, iChannel, &QWebChannel::connectTo);
        } else {
            RD_WARNING(QStringLiteral("the test channel cannot listen on port %1").arg(iTestPort));
        }
    }
}

RovantaWebViewDialog::~RovantaWebViewDialog()
{
    delete iTestClient;
    delete iTestServer;
}

void RovantaWebViewDialog::SetUrl(const QUrl& aUrl)
{
    iUrl = aUrl;
    iPageLoadingStopped = false;
    iView->load(aUrl);
}

void RovantaWebViewDialog::SetLastUrl()
{
    iPageLoadingStopped = false;
    iDALaunched = false;
    iView->load(iLastUrl.isEmpty() ? iUrl : iLastUrl);
}

void RovantaWebViewDialog::ReloadPage()
{
    if (!iPageLoadingStopped)
        return;
    iPageLoadingStopped = false;
    iDALaunched = false;
    iView->load(iView->url().isEmpty() ? iUrl : iView->url());
}

void RovantaWebViewDialog::StopLoadingWebPage()
{
    iPageLoadingStopped = true;
    iView->stop();
}

void RovantaWebViewDialog::onLoadFinished(bool aOk)
{
    if (iPageLoadingStopped) {
        StopTimer();
        return;
    }
    BaseWebViewDialog::onLoadFinished(aOk);
}

void RovantaWebViewDialog::Close()
{
    CloseSplashScreen();
    StopAllTimers();
    if (iTestClient) {
        CKWebChannelTransport* transport = iTestClient->Transport();
        iTestClient->Close();
        if (transport)
            iChannel->disconnectFrom(transport);
    }
    const QStringList names = iChannel->registeredObjects().keys();
    for (const QString& name : names)
        iChannel->deregisterObject(iChannel->registeredObjects().value(name));
    iView->page()->setWebChannel(nullptr);
    close();
}

bool RovantaWebViewDialog::CookiesAccepted() const
{
    if (iCookieService.isEmpty())
        return true;
    QSettings settings(SystemConfig::GetPrefsIniPath(), QSettings::IniFormat);
    const bool loggedIn = settings.value(QStringLiteral("User/LoggedIn"), false).toBool();
    settings.setValue(QStringLiteral("User/LoggedIn"), false);
    return !loggedIn;
}

QString RovantaWebViewDialog::UserAgent() const
{
    return iView->page()->profile()->httpUserAgent();
}

NetworkAccessManager* RovantaWebViewDialog::AccessManager() const
{
    return iManager;
}

QUrl RovantaWebViewDialog::Url() const
{
    return iView->url();
}
