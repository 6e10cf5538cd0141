/*
 * Runs the main web window: it sets up profile, page, script channel and cookie stores, loads
 * addresses, judges how each load ended and keeps the update bar and the view in step. SetUrl
 * records the expected address in iUrl, and FollowChannelOrigin compares every later page address
 * with it to decide whether the page may have the channel. onLoadFinished sorts stopped, refused
 * and failed loads by flags that other methods set beforehand. Close cuts the connections and
 * releases the helpers while the dialog still exists; the destructor then deletes pages, view and
 * profile in that order.
 */
#include "RovantaWebViewDialog.h"

#include "CKWebChannelTransport.h"
#include "CKWebSocketClient.h"
#include "CommonWebEnginePage.h"
#include "IniFormat.h"
#include "Log.h"
#include "LogRedaction.h"
#include "RegisteredTimer.h"
#include "RovantaWebEnginePage.h"
#include "RovantaWebEngineView.h"
#include "SecureStorageFactory.h"
#include "SiteCookieFile.h"
#include "SystemConfig.h"
#include "WebEngineCookieStore.h"
#include "WebKitDizidovion.h"
#include "WebPagePopupWindow.h"
#include "ui_RovantaWebView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QResizeEvent>
#include <QSettings>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebSocketServer>

#include <memory>

namespace {

// The cookie's value is the test port in decimal digits; SetTestPortCookie adds it only for a port
// above zero.
const char kTestPortCookie[] = "VL_WEBSOCKET_PORT";

// Removes the cookie database (and its journals) that the engine kept in the
// profile's folder before cookies were kept in memory only.
void RemoveCookieDatabase(const QString& aStorage)
{
    // An empty path would make QDir mean the current directory, and files with these names would
    // be deleted there.
    if (aStorage.isEmpty())
        return;
    const QDir storage(aStorage);
    for (const char* name : {"Cookies", "Cookies-journal", "Cookies-wal", "Cookies-shm"}) {
        const QString path = storage.filePath(QLatin1String(name));
        if (!QFileInfo::exists(path))
            continue;
        if (QFile::remove(path))
            RD_DEBUG(QStringLiteral("removed the engine's cookie file %1").arg(QLatin1String(name)));
        else
            RD_WARNING(QStringLiteral("cannot remove the engine's cookie file %1").arg(path));
    }
}

// Scheme and host are compared without regard to case, and the path plays no part. A port that is
// not written counts as -1, so a host without a port and the same host with ":443" are different
// origins. Addresses without a host, such as about:blank or data, never match anything, not even
// themselves.
bool SameOrigin(const QUrl& aFirst, const QUrl& aSecond)
{
    return aFirst.isValid() && aSecond.isValid() && !aFirst.host().isEmpty()
        && aFirst.scheme().compare(aSecond.scheme(), Qt::CaseInsensitive) == 0
        && aFirst.host().compare(aSecond.host(), Qt::CaseInsensitive) == 0
        && aFirst.port(-1) == aSecond.port(-1);
}

} // namespace

// The plug-in's images of the web views live in a static library: their
// registration has to be referenced to be linked in.
static void InitWebViewResources()
{
    // The static local makes the registration run once, however many dialogs are built. The
    // function stands outside the unnamed namespace because Q_INIT_RESOURCE cannot be used inside
    // a namespace.
    static const bool done = [] {
        Q_INIT_RESOURCE(WebViews);
        return true;
    }();
    Q_UNUSED(done);
}

// --- construction and shutdown (main dialog) ------------------------------------

RovantaWebViewDialog::RovantaWebViewDialog(WebKitDizidovion* aConnection, NetworkAccessManager* aManager,
                                           UiFacadeDefs::ApplicationUpdate aApplicationUpdate,
                                           const QString& aCookieService, int aTestPort, int aRelaunchCount,
                                           QWidget* aParent)
    : BaseWebViewDialog(aConnection, aApplicationUpdate, aRelaunchCount, aParent)
    , iUi(new Ui_RovantaWebView())
    , iPage(nullptr)
    , iWebSocketClient(nullptr)
    , iProfile(nullptr)
    , iLoginCookieStore(nullptr)
    , iSiteCookies(nullptr)
    , iAccessManager(aManager)
    , iUpdateFrameVisible(false)
    , iPageLoadFailed(false)
    , iWebChannel(nullptr)
    , iScrolledToTop(false)
    , iUserDeniedSSLErrors(false)
    , iWebSocketServer(nullptr)
    , iTestPort(aTestPort)
{
    InitWebViewResources();
    SetCredentialService(aCookieService);

    iProfile = new QWebEngineProfile(QStringLiteral("CKLocalStorage"), this);
    // Cookies stay in the engine's memory: its database would keep the login
    // cookies in the clear. The keychain keeps them (WebEngineCookieStore).
    iProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // Comes after the policy is switched to memory only and before the first page is made on this
    // profile. A file that cannot be removed is logged and does not stop the construction.
    RemoveCookieDatabase(iProfile->persistentStoragePath());
    RD_DEBUG(QStringLiteral("profile storage %1, persistent cookies %2, off the record %3")
                 .arg(iProfile->persistentStoragePath())
                 .arg(int(iProfile->persistentCookiesPolicy()))
                 .arg(iProfile->isOffTheRecord()));
    iProfile->setHttpUserAgent(CommonWebEnginePage::UserAgent(aTestPort));

    // The parent has to be this dialog: the page casts its parent to reach CreateNewPage, and the
    // destructor finds the pages to delete among the dialog's direct children.
    iPage = new RovantaWebEnginePage(iProfile, false, this);
    // Wired by their signature text, as the dialog's contract spells them.
    connect(iPage, SIGNAL(authenticationRequired(const QUrl&, QAuthenticator*)), this,
            SLOT(onAuthenticationRequired(const QUrl&, QAuthenticator*)));
    connect(iPage, SIGNAL(proxyAuthenticationRequired(const QUrl&, QAuthenticator*, const QString&)), this,
            SIGNAL(proxyAuthenticationRequired(const QUrl&, QAuthenticator*, const QString&)));

    // Without a test port the channel runs inside the engine. With one, a channel the page already
    // has is reused, and clients are connected to it through the web socket below.
    if (aTestPort <= 0)
        iWebChannel = new QWebChannel(this);
    else
        iWebChannel = iPage->webChannel() ? iPage->webChannel() : new QWebChannel(this);
    connect(iWebChannel, &QWebChannel::blockUpdatesChanged, this, &RovantaWebViewDialog::onBlockUpdatesChanged);
    if (aConnection)
        iWebChannel->registerObject(QStringLiteral("WebKitDizidovion"), aConnection);

    if (aTestPort <= 0) {
        // World 0 is the main world, where the page's own scripts run, so they can see the
        // channel.
        iPage->setWebChannel(iWebChannel, 0);
    } else {
        // Server and client are created without a parent, so the destructor has to delete them.
        // The server listens on the local host only, and a failed listen is logged while the
        // construction goes on.
        iWebSocketServer = new QWebSocketServer(QStringLiteral("CK WebChannel Server"), QWebSocketServer::NonSecureMode);
        if (iWebSocketServer->listen(QHostAddress::LocalHost, quint16(aTestPort)))
            RD_TRACE(QStringLiteral("Websocket server listening on port %1").arg(iWebSocketServer->serverPort()));
        else
            RD_WARNING(QStringLiteral("Websocket server failed on port %1").arg(iWebSocketServer->serverPort()));
        iWebSocketClient = new CKWebSocketClient(iWebSocketServer, nullptr);
        QWebChannel* channel = iWebChannel;
        // The channel is also the context of the connection, so the connection ends with the
        // channel and the captured pointer is not used after that.
        connect(iWebSocketClient, &CKWebSocketClient::clientDizidoved, channel,
                [channel](CKWebChannelTransport* aClient) { channel->connectTo(aClient); });
    }

    // The form names the window icon ":/images/icons/default.png", in this
    // program the tray's image; the window's screens carry it too.
    iUi->setupUi(this);
    const bool showContextMenu = ShowContextMenu();
    iUi->webEngineView->ShowContextMenu(showContextMenu);
    iUi->webEngineView->setZoomFactor(0.5);
    iUi->webEngineView->setPage(iPage);

    // Wired by their signature text, as the dialog's contract spells them.
    connect(iUi->webEngineView, SIGNAL(loadFinished(bool)), this, SLOT(onLoadFinished(bool)));
    connect(iUi->webEngineView, SIGNAL(loadStarted()), this, SLOT(onLoadStarted()));
    connect(iUi->webEngineView, SIGNAL(loadProgress(int)), this, SLOT(onLoadProgress(int)));
    connect(iPage, SIGNAL(urlChanged(const QUrl&)), this, SLOT(onUrlChanged(const QUrl&)));
    connect(iPage, SIGNAL(reloadUrl(const QUrl&)), this, SLOT(onReloadUrl(const QUrl&)));
    connect(iPage, &RovantaWebEnginePage::renderingFailed, this, &RovantaWebViewDialog::onRenderingPageFailed);
    // The channel follows the document's origin.
    connect(iPage, &CommonWebEnginePage::loadingUrl, this, &RovantaWebViewDialog::onPageUrl);
    connect(iPage, &QWebEnginePage::urlChanged, this, &RovantaWebViewDialog::onPageUrl);


    iLoginCookieStore = new WebEngineCookieStore(iProfile->cookieStore(), aCookieService,
                                                 SecureStorageFactory::ReadApplicationIdentity(), this);
    // Wired by its signature text, as the dialog's contract spells it.
    connect(iLoginCookieStore, SIGNAL(loginStatus(bool)), this, SIGNAL(loginStatus(bool)));
    // The site's lasting cookies, its consent among them, are back in the
    // engine before the page loads; the login cookies never go to that file.
    iSiteCookies = new SiteCookieFile(iProfile->cookieStore(), iProfile->persistentStoragePath(),
                                      SiteCookieFile::Timings(), this);
    iSiteCookies->Restore();
    SetTestPortCookie(QUrl());

    iUi->labelUpdateLink->setText(UpdateLinkText());
    // Wired by their signature text, as the dialog's contract spells them.
    connect(iUi->labelUpdateLink, SIGNAL(linkActivated(const QString&)), this, SIGNAL(updateApplication(const QString&)));
    connect(iUi->pushButtonClose, SIGNAL(clicked()), this, SLOT(onCloseUpdateMessage()));

    int barHeight = 0;
    // iUpdateFrameVisible has to match the frame from the start, since ResizeWebview relies on it.
    // The frame has not been laid out yet, so its size hint stands in for its height: a window of
    // 800x600 with a hint of 40 gives a view of 800x560.
    if (HideMessageBar()) {
        iUi->frameApplicationUpdate->hide();
    } else {
        iUpdateFrameVisible = true;
        barHeight = iUi->frameApplicationUpdate->sizeHint().height();
    }
    const QRect rect = SetWindowSize();
    iUi->webEngineView->resize(rect.width(), rect.height() - barHeight);
    UpdatePageGeomety();

    // With this policy Qt leaves the event to the parent widget, so the view's own
    // contextMenuEvent is not even asked.
    if (!showContextMenu)
        iUi->webEngineView->setContextMenuPolicy(Qt::NoContextMenu);
}

RovantaWebViewDialog::~RovantaWebViewDialog()
{
    StopAllTimers();
    // The client was given the server's pointer, so it goes first.
    delete iWebSocketClient;
    delete iWebSocketServer;
    // Pages go before the view that shows them and before their profile.
    const QList<CommonWebEnginePage*> pages = findChildren<CommonWebEnginePage*>(QString(), Qt::FindDirectChildrenOnly);
    for (CommonWebEnginePage* page : pages)
        delete page;
    iPage = nullptr;
    // Deleting the view here takes it out of its parent's list of children, so it is not deleted a
    // second time with the remaining widgets.
    delete iUi->webEngineView;
    delete iUi;
    if (iProfile) {
        // As a child, the profile would be destroyed together with its siblings in the base
        // destructor. Detached and deleted later, it outlives the children that still hold its
        // cookie store, which matters when Close has not released them.
        iProfile->setParent(nullptr);
        iProfile->deleteLater();
    }
}

QWebEngineView* RovantaWebViewDialog::View() const
{
    return iUi->webEngineView;
}

QWidget* RovantaWebViewDialog::UpdateFrame() const
{
    return iUi->frameApplicationUpdate;
}

bool RovantaWebViewDialog::ChannelOfferedToPage() const
{
    return iPage && iPage->webChannel();
}

void RovantaWebViewDialog::SetTestPortCookie(const QUrl& aOrigin)
{
    if (iTestPort <= 0 || !iLoginCookieStore)
        return;
    iLoginCookieStore->AddCookie(QByteArray(kTestPortCookie), QByteArray::number(iTestPort), aOrigin);
}

void RovantaWebViewDialog::SetUrl(const QUrl& aUrl)
{
    RD_DEBUG(QStringLiteral("url %1").arg(LogRedaction::Url(aUrl)));
    if (iPage)
        iPage->SetQuertyAndAuthority(aUrl.query(), aUrl.authority());
    // Has to be set before FollowChannelOrigin, which compares against iUrl; this way the address
    // being loaded is its own reference and gets the channel if it has a host.
    iUrl = aUrl;
    iPageLoadingStopped = false;
    // The cookies are handed over before setUrl starts the navigation, so that they are on their
    // way to the engine ahead of the first request.
    SetTestPortCookie(aUrl);
    if (iLoginCookieStore)
        iLoginCookieStore->LoadAllCookies();
    FollowChannelOrigin(aUrl);
    iUi->webEngineView->setUrl(aUrl);
}

void RovantaWebViewDialog::SetLastUrl()
{
    // Unlike SetUrl, this leaves iUrl as it is. If the last address lies on another origin than
    // iUrl, the channel is therefore withdrawn before the load.
    const QUrl url = iLastUrl.isEmpty() ? iUrl : iLastUrl;
    RD_DEBUG(QStringLiteral("url %1, last load failed %2").arg(LogRedaction::Url(url)).arg(iPageLoadFailed));
    iPageLoadingStopped = false;
    iDALaunched = false;
    FollowChannelOrigin(url);
    // After a failed load the address is simply requested again. Otherwise the stored cookies are
    // put back into the engine first, as in SetUrl.
    if (iPageLoadFailed) {
        iUi->webEngineView->load(url);
    } else {
        if (iLoginCookieStore)
            iLoginCookieStore->LoadAllCookies();
        iUi->webEngineView->setUrl(url);
    }
}

void RovantaWebViewDialog::ReloadPage()
{
    if (!iUi->webEngineView)
        return;
    // Only a page that was stopped is loaded again. In the other case the page stays as it is, and
    // its text is searched for a sign that the service is unavailable.
    if (iPageLoadingStopped) {
        QUrl url = iUi->webEngineView->url();
        // A load stopped before it got anywhere can leave the view without an address; the one
        // given to SetUrl is used then.
        if (url.isEmpty())
            url = iUrl;
        RD_DEBUG(QStringLiteral("reloading %1").arg(LogRedaction::Url(url)));
        iPageLoadingStopped = false;
        iDALaunched = false;
        FollowChannelOrigin(url);
        iUi->webEngineView->setUrl(url);
    } else {
        CheckFor503Page();
    }
}

void RovantaWebViewDialog::StopLoadingWebPage()
{
    RD_TRACE(QStringLiteral("Enter."));
    // The flag has to be set before the Stop action: the stopped load still ends in
    // onLoadFinished, which must see the flag to leave without treating it as a failure.
    iPageLoadingStopped = true;
    if (QWebEnginePage* page = iUi->webEngineView ? iUi->webEngineView->page() : nullptr)
        page->triggerAction(QWebEnginePage::Stop);
}

bool RovantaWebViewDialog::LoadingPageStopped() const
{
    return iPageLoadingStopped;
}

CommonWebEnginePage* RovantaWebViewDialog::CreateNewPage()
{
    bool popup = false;
    {
        // The settings are read on every call, so a change in the file counts from the next window
        // on. Without the entry the value is false and the address goes to the system browser.
        QSettings settings(SystemConfig::GetPrefsIniPath(), IniFormat::Format());
        settings.beginGroup(QStringLiteral("Environment"));
        popup = settings.value(QStringLiteral("PaymentPrototype"), false).toBool();
        settings.endGroup();
    }
    RD_DEBUG(QStringLiteral("pop-up window %1").arg(popup));
    // The engine opens a new window in the profile of the page that asked for
    // it, whatever the profile of the page returned here: a pop-up window
    // given to the engine would share the main view's cookies. So a hidden
    // page of this profile takes the first URL and hands it over, to the
    // pop-up window (which loads it in its own profile) or to the system
    // browser, and is released once it has.
    auto* page = new RovantaWebEnginePage(iProfile, true, this);
    page->SetOpenInPopupWindow(popup);
    // The window features of the script's request (position and size) reach
    // the hidden page; the pop-up window applies them as its own page's.
    auto requested = std::make_shared<QRect>();
    // The rectangle is shared by two lambdas that outlive this method: this one fills it and the
    // next one reads it. The pointer is held by the connections, so the rectangle is freed when
    // they are gone.
    connect(page, &QWebEnginePage::geometryChangeRequested, page,
            [requested](const QRect& aGeometry) { *requested = aGeometry; });
    connect(page, &CommonWebEnginePage::openInPopupWindow, this, [this, requested](const QUrl& aUrl) {
        QWebEngineView* view = CreateWindow(QWebEnginePage::WebBrowserTab);
        if (!view)
            return;
        // A default QRect is invalid, so a script that asked for no position or size leaves the
        // pop-up window as it is. The signal is emitted before setUrl, so the window has its place
        // before it loads.
        if (requested->isValid())
            emit view->page()->geometryChangeRequested(*requested);
        view->setUrl(aUrl);
    });
    // The page is still inside its own signal at this point, so its deletion has to wait for the
    // event loop.
    connect(page, &CommonWebEnginePage::handedToSystemBrowser, page, &QObject::deleteLater);
    StopTimer();
    return page;
}

QWebEngineView* RovantaWebViewDialog::CreateWindow(QWebEnginePage::WebWindowType aType)
{
    switch (aType) {
    case QWebEnginePage::WebBrowserWindow:
    case QWebEnginePage::WebBrowserTab:
    case QWebEnginePage::WebDialog:
    case QWebEnginePage::WebBrowserBackgroundTab: {
        // The window gets no parent and no field keeps it, so the dialog's destructor does not
        // close or delete it. The caller receives only its view.
        auto* window = new WebPagePopupWindow;
        window->show();
        return window->View();
    }
    }
    return nullptr;
}

void RovantaWebViewDialog::onBlockUpdatesChanged(bool aBlocked)
{
    // Unblocking emits blockUpdatesChanged again, this time with false; the test of aBlocked ends
    // the exchange there.
    if (aBlocked && iPage && iPage->webChannel()) {
        RD_DEBUG(QStringLiteral("web channel updates unblocked again"));
        iPage->webChannel()->setBlockUpdates(false);
    }
}

void RovantaWebViewDialog::onReloadUrl(const QUrl& aUrl)
{
    // Going through SetUrl makes the corrected address the new iUrl and its query the new set of
    // remembered items, so the same items are not reported missing again.
    SetUrl(aUrl);
}

void RovantaWebViewDialog::onClearCookies()
{
}

void RovantaWebViewDialog::onAuthenticationRequired(const QUrl& aURL, QAuthenticator* aAuthenticator)
{
    AuthenticationRequired(aURL, aAuthenticator, false);
}

void RovantaWebViewDialog::onPageUrl(const QUrl& aUrl)
{
    FollowChannelOrigin(aUrl);
}

void RovantaWebViewDialog::FollowChannelOrigin(const QUrl& aUrl)
{
    // In test mode the channel is reached through the web socket and does not follow the origin.
    // After Close the channel is null and nothing is offered any more.
    if (iTestPort > 0 || !iWebChannel || !iPage)
        return;
    const bool allowed = SameOrigin(aUrl, iUrl);
    // Both branches act only on a change. The same address can arrive more than once, from the
    // load methods, from loadingUrl and from urlChanged, and repeated calls must not set the
    // channel anew.
    if (allowed && iPage->webChannel() != iWebChannel) {
        RD_DEBUG(QStringLiteral("web channel offered to %1").arg(LogRedaction::Url(aUrl)));
        iPage->setWebChannel(iWebChannel, 0);
    } else if (!allowed && iPage->webChannel()) {
        RD_DEBUG(QStringLiteral("web channel withdrawn from %1").arg(LogRedaction::Url(aUrl)));
        iPage->setWebChannel(nullptr);
    }
}

bool RovantaWebViewDialog::CookiesAccepted() const
{
    // Without a cookie store, as after Close, the answer is true. Otherwise LoginStatusChanged is
    // consulted only if the store does not already report acceptance.
    if (!iLoginCookieStore || iLoginCookieStore->CookiesAccepted())
        return true;
    return !iLoginCookieStore->LoginStatusChanged(false);
}

QString RovantaWebViewDialog::UserAgent() const
{
    return iProfile ? iProfile->httpUserAgent() : QString();
}

NetworkAccessManager* RovantaWebViewDialog::AccessManager() const
{
    return iAccessManager;
}

QUrl RovantaWebViewDialog::Url() const
{
    return iUi->webEngineView ? iUi->webEngineView->url() : QUrl();
}

void RovantaWebViewDialog::UserHasDeniedSSLErrors()
{
    RD_DEBUG(QStringLiteral("the user refused a certificate"));
    // onLoadFinished reads this flag: a load that fails because of the refusal is not marked as
    // failed and brings up no error page.
    iUserDeniedSSLErrors = true;
    // Only the screen comes back, as before the question: the page timer
    // stays off (the refused load ends on its own, and an update screen
    // loads nothing).
    if (IsSplashScreenSuspended()) {
        RD_DEBUG(QStringLiteral("showing the screen the question hid"));
        SetVisibleSplashScreen();
    }
}

void RovantaWebViewDialog::Close()
{
    RD_TRACE(QStringLiteral("Enter."));
    // Screen and timers go first, so that no timer starts work on the helpers released below.
    CloseSplashScreen();
    StopAllTimers();
    // Also the timers no field holds (an internet-check delay that replaced
    // a running page timer, the render question): nothing fires after Close.
    RegisteredTimer::Cleanup(this, false);

    if (iSiteCookies) {
        // Flush comes before the disconnect and the deferred deletion. After the disconnect the
        // store no longer hears of cookie changes while it waits to be deleted.
        iSiteCookies->Flush();
        if (iProfile)
            disconnect(iProfile->cookieStore(), nullptr, iSiteCookies, nullptr);
        iSiteCookies->deleteLater();
        iSiteCookies = nullptr;
    }
    if (iLoginCookieStore) {
        // Connections are cut in both directions, since deleteLater leaves the object alive for a
        // while. The null pointer makes a later SetUrl or SetLastUrl skip the cookies.
        iLoginCookieStore->disconnect();
        disconnect(this, nullptr, iLoginCookieStore, nullptr);
        iLoginCookieStore->deleteLater();
        iLoginCookieStore = nullptr;
    }

    CKWebChannelTransport* transport = nullptr;
    if (iWebSocketClient) {
        // Fetched before the client is closed, because the channel still has to be disconnected
        // from it further down.
        transport = iWebSocketClient->Transport();
        iWebSocketClient->Close();
    }

    if (iWebChannel) {
        // The loop runs over a copy of the table, so removing objects from the channel does not
        // disturb it. The objects themselves are not deleted here.
        const QHash<QString, QObject*> objects = iWebChannel->registeredObjects();
        for (QObject* object : objects) {
            RD_TRACE(QStringLiteral("removing registered web object"));
            iWebChannel->deregisterObject(object);
        }
        if (transport)
            iWebChannel->disconnectFrom(transport);
        // The page must let go of the channel before the channel is deleted.
        if (iPage && iPage->webChannel() == iWebChannel)
            iPage->setWebChannel(nullptr);
        iWebChannel->disconnect();
        disconnect(this, nullptr, iWebChannel, nullptr);
        iWebChannel->deleteLater();
        iWebChannel = nullptr;
    }

    if (iPage) {
        // The page itself stays until the destructor; it only stops reporting, its own handler for
        // a lost renderer included, so nothing reaches the dialog during close().
        iPage->disconnect();
        disconnect(this, nullptr, iPage, nullptr);
    }
    if (iUi->webEngineView)
        disconnect(iUi->webEngineView, nullptr, this, nullptr);
    close();
}

// --- page-load outcome and error pages --------------------------------------------

void RovantaWebViewDialog::onLoadFinished(bool aOk)
{
    RD_DEBUG(QStringLiteral("page load has finished, result %1").arg(aOk));
    // SetLastUrl reads this flag to choose its way of loading. It is cleared first, so that only a
    // failure the user did not cause by refusing a certificate leaves it set.
    iPageLoadFailed = false;
    // A load ended by StopLoadingWebPage is not an outcome to judge: the error check, the base
    // class handling and the scrolling are all skipped.
    if (iPageLoadingStopped) {
        StopTimer();
        return;
    }
    if (Log::IsOn(LoggerDefs::Trace) && iPage) {
        const QList<QWebEngineScript> scripts = iPage->scripts().toList();
        for (const QWebEngineScript& script : scripts)
            RD_TRACE(QStringLiteral("script source is %1").arg(script.sourceCode()));
    }
    if (!aOk) {
        const QUrl url = Url();
        if (!iUserDeniedSSLErrors) {
            iPageLoadFailed = true;
            // The timer is started again only when the view has no address at all and a user is
            // logged in; the check for error pages follows in either case.
            if (url.isEmpty() && SystemConfig::IsUserLoggedIn())
                StartTimer();
            CheckForErrorPages(true);
        } else {
            RD_DEBUG(QStringLiteral("user has rejected SSL errors"));
        }
        RD_WARNING(QStringLiteral("Failed to load page %1").arg(LogRedaction::Url(url)));
    }

    // Runs for good and bad results alike, after the flags of this load have been settled.
    BaseWebViewDialog::onLoadFinished(aOk);

    if (Log::IsOn(LoggerDefs::Trace) && iPage) {
        const QSizeF content = iPage->contentsSize();
        const QRect view = iUi->webEngineView->geometry();
        RD_TRACE(QStringLiteral("zoom factor is %1").arg(iUi->webEngineView->zoomFactor()));
        RD_TRACE(QStringLiteral("content size is width %1 height %2").arg(content.width()).arg(content.height()));
        RD_TRACE(QStringLiteral("view is %1:%2:%3:%4").arg(view.x()).arg(view.y()).arg(view.width()).arg(view.height()));
        // Loading the engine's crash page ends the renderer on purpose, which comes back through
        // renderingFailed. It is reached only with trace logging on.
        if (CrashRender())
            iUi->webEngineView->setUrl(QUrl(QStringLiteral("chrome://crash")));
    }

    // The flag is not reset after a load, so later loads keep their scroll position. A failed load
    // counts as the first one too.
    if (!iScrolledToTop && iPage) {
        iScrolledToTop = true;
        const QPointF position = iPage->scrollPosition();
        RD_DEBUG(QStringLiteral("current scroll position %1 %2 scrolling to 0 0").arg(position.x()).arg(position.y()));
        iPage->runJavaScript(QStringLiteral("window.scrollTo(0, 0);"));
    }
    // A refusal counts for one load only; the next failure is judged afresh.
    iUserDeniedSSLErrors = false;
}

void RovantaWebViewDialog::onErrorCallUnresponsive()
{
    CheckFor503Page();
}

void RovantaWebViewDialog::CheckFor503Page()
{
    if (!iPage)
        return;
    // toPlainText answers later through the callback, by which time the dialog may be gone. The
    // guarded pointer is null then and the answer is dropped.
    const QPointer<RovantaWebViewDialog> self(this);
    iPage->toPlainText([self](const QString& aText) {
        if (!self)
            return;
        // The HTTP status is not available here, so the decision rests on the page's visible text,
        // in whatever case it is written.
        const bool unavailable = aText.contains(QLatin1String("503 Service Unavailable"), Qt::CaseInsensitive)
            || aText.contains(QLatin1String("Service Unavailable"), Qt::CaseInsensitive);
        RD_DEBUG_AS("RovantaWebViewDialog::CheckFor503Page",
                    QStringLiteral("text on page, %1 characters, service unavailable %2")
                        .arg(aText.size())
                        .arg(unavailable));
        if (unavailable)
            self->EmitShowOopsMessage();
    });
}

QString RovantaWebViewDialog::ErrorPageHtml(const QUrl& aUrl)
{
    const QString paragraphStyle =
        QStringLiteral("font-family:'Arial'; font-size:14px; font-weight:400; font-style:normal;");
    QString html = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head></head><body style=\" font-family:'Arial'; font-size:12px; font-weight:400; "
        "font-style:normal;\">\n");
    html += QStringLiteral(
        "<div style=\"margin-top:200px; margin-bottom:100px; margin-left:200px; margin-right:100px\">"
        "<div align=\"left\"><h1 style=\" font-family:'Arial'; font-size:20px; font-weight:600; "
        "font-style:normal;\">");
    html += tr("Server not found") + QStringLiteral("</h1></div>");
    // The authority comes from the address, so it is escaped before it enters the markup;
    // otherwise characters in it could be read as tags.
    html += QStringLiteral("<div align=\"left\">\n<div id=\"errorShortDesc\"><p style=\"") + paragraphStyle
        + QStringLiteral("\">") + tr("Rovanta Dizidov can't find the server at %1").arg(aUrl.authority().toHtmlEscaped())
        + QStringLiteral("</p></div>");
    html += QStringLiteral(
        "<div align=\"left\"><ul><li>If you are unable to load this page, check your computer's network "
        "connection.</li><li>If your computer or network is protected by a firewall or proxy, make sure that "
        "Rovanta Dizidov is permitted to access the Web</li></ul></div>");
    html += QStringLiteral("<div align=\"left\"><p style=\"") + paragraphStyle + QStringLiteral("\">");
    // Only a web address is offered as a link; its text is percent-encoded,
    // so nothing of it can end the attribute.
    if (CommonWebEnginePage::MayOpenInSystemBrowser(aUrl)) {
        // The encoded address is escaped once more for HTML: an "&" between query items becomes an
        // entity, which the engine turns back when it reads the attribute. Any other kind of
        // address leaves the paragraph empty.
        html += QStringLiteral("<a href=\"") + QString::fromLatin1(aUrl.toEncoded()).toHtmlEscaped()
            + QStringLiteral("\">") + tr("Retry") + QStringLiteral("</a>");
    }
    html += QStringLiteral("</p></div>\n</div>");
    html += QStringLiteral("</body></html>");
    return html;
}

bool RovantaWebViewDialog::LoadErrorPage()
{
    QWebEnginePage* page = iUi->webEngineView ? iUi->webEngineView->page() : nullptr;
    if (!page)
        return true;
    // Has to be read before setHtml, which replaces the document whose address the error text
    // names.
    const QUrl url = page->url();
    RD_DEBUG(QStringLiteral("error page for %1").arg(LogRedaction::Url(url)));
    page->setHtml(ErrorPageHtml(url), QUrl());
    return true;
}

// --- update bar and window geometry ------------------------------------------------

QString RovantaWebViewDialog::UpdateLinkText()
{
    const QString header = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n"
        "</style></head><body style=\" font-family:'Arial'; font-size:12px; font-weight:400; font-style:normal;\">\n"
        "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
        "text-indent:0px;\">");
    const QString linkStart = QStringLiteral(
        "<a href=\"http://installupdate/\"><span style=\"font-family:'Arial'; font-size:12px; font-weight:600; "
        "text-decoration: underline; color:white;\">");
    const QString linkEnd = QStringLiteral("</span></a><span style=\" font-family:'Arial'; font-size:12px;\">");
    // The two markers let a translation put the link around any part of its sentence. Both are
    // filled in by a single arg call, so a "%" inside the first piece cannot be taken for the
    // second marker. A click passes the href on through updateApplication.
    return header + tr("%1Update Rovanta Dizidov%2").arg(linkStart, linkEnd)
        + QStringLiteral("</span></p></body></html>");
}

void RovantaWebViewDialog::ShowApplicationUpdateFrame(bool aShowLink)
{
    // Set even if the bar is already visible, so a second call can add or remove the link alone.
    iUi->labelUpdateLink->setVisible(aShowLink);
    if (!iUpdateFrameVisible) {
        RD_TRACE(QStringLiteral("Showing application update notification"));
        iUi->frameApplicationUpdate->show();
        iUpdateFrameVisible = true;
    }
    ResizeWebview();
}

void RovantaWebViewDialog::HideApplicationUpdateFrame()
{
    if (iUpdateFrameVisible) {
        RD_DEBUG(QStringLiteral("Removing application update notification"));
        iUi->frameApplicationUpdate->hide();
        iUpdateFrameVisible = false;
    }
    // Runs even if the bar was already hidden; the view then just gets the window's full size
    // again.
    ResizeWebview();
}

void RovantaWebViewDialog::SetUpdateText(const QString& aText)
{
    iUi->labelUpdateMessage->setText(aText);
    // Wrapping is switched on only for a text with a line break; a text without one stays on a
    // single line.
    iUi->labelUpdateMessage->setWordWrap(aText.contains(QLatin1Char('\n')));
    iUi->labelUpdateMessage->updateGeometry();
    ResizeWebview();
}

void RovantaWebViewDialog::SetUpdateText()
{
    iUi->labelUpdateMessage->setText(tr("There is an update for Rovanta Dizidov."));
    iUi->labelUpdateMessage->setWordWrap(false);
    iUi->labelUpdateMessage->updateGeometry();
    // The link is built anew together with the message, so both appear in the language in use now.
    iUi->labelUpdateLink->setText(UpdateLinkText());
    iUi->labelUpdateLink->updateGeometry();
    ResizeWebview();
}

bool RovantaWebViewDialog::FrameIsActive(QObject*) const
{
    // No object counts as an active frame, whatever is passed in.
    return false;
}

void RovantaWebViewDialog::ResizeWebview()
{
    if (!iUi->webEngineView)
        return;
    // The view gets what the bar leaves: a window 700 high with a visible bar of 30 gives 670, and
    // with the bar hidden the full 700. The frame's real height is used here, not the size hint
    // the constructor had to work with.
    int height = this->height();
    if (iUpdateFrameVisible)
        height -= iUi->frameApplicationUpdate->height();
    RD_TRACE(QStringLiteral("window size %1x%2").arg(width()).arg(this->height()));
    RD_DEBUG(QStringLiteral("the Resize Height %1").arg(this->height()));
    iUi->webEngineView->resize(width(), height);
}

void RovantaWebViewDialog::resizeEvent(QResizeEvent* aEvent)
{
    RD_DEBUG(QStringLiteral("new size %1:%2 old size %3:%4")
                 .arg(aEvent->size().width()).arg(aEvent->size().height())
                 .arg(aEvent->oldSize().width()).arg(aEvent->oldSize().height()));
    // Qt sends this event after the widget has taken its new size, so width() and height() already
    // hold the new values here.
    ResizeWebview();
    QDialog::resizeEvent(aEvent);
}

void RovantaWebViewDialog::changeEvent(QEvent* aEvent)
{
    if (aEvent && aEvent->type() == QEvent::WindowStateChange)
        RD_TRACE(QStringLiteral("Window state changed %1").arg(WindowStateToString()));
    if (aEvent && aEvent->type() == QEvent::LanguageChange) {
        RD_TRACE(QStringLiteral("Language changed"));
        // The bar's texts were made in the previous language, so it is taken down; SetUpdateText
        // without an argument builds them again in the new one.
        HideApplicationUpdateFrame();
    }
    // The base class gets every event, including the two kinds handled above.
    BaseWebViewDialog::changeEvent(aEvent);
}
