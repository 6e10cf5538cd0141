/*
 * Connects the host's UiFacade calls to a web-view window, at most one message screen, and a
 * channel to the page. ShowWebView first looks for a screen or window already there and builds a
 * new window only when it finds neither. The channel's and window's signals are relayed to the
 * host, and host events go to the page once messages are accepted. A message screen takes the
 * window's place while it is open. The hub starts first, is tested by one client, and only then
 * does the file server start and the page learn both addresses.
 */
#include "WebViewShell.h"

#include "BaseSplashScreen.h"
#include "CKWebSocketServer.h"
#include "DeviceNotSupportedSplashScreen.h"
#include "HttpLocalFileServer.h"
#include "IniFormat.h"
#include "Log.h"
#include "NoInternetSplashScreen.h"
#include "OopsMessageSplashScreen.h"
#include "RovantaWebViewDialog.h"
#include "SplashLayout.h"
#include "SystemConfig.h"
#include "TestWebSocketClient.h"
#include "WebKitChannel.h"

#include <QAuthenticator>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QWebEngineSettings>

namespace {

// Compared as the start of a query part, in TestPortFromUrl.
const char kSquishPort[] = "squishPort";

// These kinds make ShowWebView stop at the update screen without loading the page.
bool IsUpdateScreenKind(UiFacadeDefs::ApplicationUpdate aKind)
{
    return aKind == UiFacadeDefs::NormalUpdate || aKind == UiFacadeDefs::CriticalUpdate
           || aKind == UiFacadeDefs::BetaUpdate;
}

// A port number written in decimal digits only, 1 to 65535.
int PortNumber(const QString& aText)
{
    // Five digits are enough for 65535, and the limit keeps toInt() below from overflowing.
    if (aText.isEmpty() || aText.size() > 5)
        return 0;
    // toInt() alone would also take a sign or surrounding blanks; "+80" and "-1" end here with 0.
    for (const QChar c : aText) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    const int port = aText.toInt();
    // "9222" gives 9222, while "0" and "70000" give 0, which callers read as no port.
    return port >= 1 && port <= 65535 ? port : 0;
}

QString OsVersion()
{
    QString os;
    QString version;
    QString architecture;
    SystemConfig::GetSystemInfo(os, version, architecture);
    return version;
}

} // namespace

// The channel exists from the start, but its signals are wired and the window is made only in
// ShowWebView.
WebViewShell::WebViewShell(QObject* aParent)
    : UiFacade(aParent)
    , iWebKitChannel(new WebKitChannel(this))
    , iAcceptDizidovions(false)
    , iHasAssociatedDevices(false)
    , iChannelWired(false)
    , iUrlsKnown(false)
{
}

WebViewShell::~WebViewShell()
{
    iAcceptDizidovions = false;
    if (iMessageScreen) {
        // The member is cleared before the screen is hidden and closed, so a slot that runs
        // meanwhile finds no message screen.
        BaseSplashScreen* screen = iMessageScreen;
        iMessageScreen = nullptr;
        screen->hide();
        screen->close();
        screen->deleteLater();
    }
    if (iWebKitChannel) {
        WebKitChannel* channel = iWebKitChannel;
        iWebKitChannel = nullptr;
        // Drops the channel's connections first, since the channel itself lives on until the event
        // loop deletes it and must not signal into a destroyed shell.
        QObject::disconnect(channel, nullptr, nullptr, nullptr);
        channel->deleteLater();
    }
}

RovantaWebViewDialog* WebViewShell::WebViewDialog() const
{
    return iWebViewDialog;
}

BaseSplashScreen* WebViewShell::MessageScreen() const
{
    return iMessageScreen;
}

CKWebSocketServer* WebViewShell::WebSocketServer() const
{
    return iWebSocketServer;
}

HttpLocalFileServer* WebViewShell::LocalFileServer() const
{
    return iLocalFileServer;
}

int WebViewShell::TestPortFromUrl(const QString& aUrl)
{
    const QUrl url(aUrl, QUrl::TolerantMode);
    int port = 0;
    const QStringList parts = url.query().split(QLatin1Char('&'));
    for (const QString& part : parts) {
        if (!part.startsWith(QLatin1String(kSquishPort)) || !part.contains(QLatin1Char('=')))
            continue;
        // A value that is no number leaves the port found in an earlier part unchanged.
        bool ok = false;
        const int value = part.mid(part.indexOf(QLatin1Char('=')) + 1).toInt(&ok, 10);
        if (ok)
            port = value;
    }
    return port >= 1 && port <= 65535 ? port : 0;
}

QByteArray WebViewShell::RemoteDebuggingAddress(const QString& aSetting)
{
    const int port = PortNumber(aSetting.trimmed());
    return port > 0 ? QByteArrayLiteral("127.0.0.1:") + QByteArray::number(port) : QByteArray();
}

// --- Channel wiring and relays -------------------------------------------------

void WebViewShell::DizidovChannelSignals()
{
    // Wiring happens once for the channel's lifetime. ShowWebView comes here for each new window,
    // and connecting again would relay each signal twice.
    if (!iWebKitChannel || iChannelWired)
        return;
    iChannelWired = true;
    // Signals that need no work here go straight to the signals of UiFacade; the others pass
    // through a slot that checks or records something, or acts on the window or the hub.
    WebKitChannel* channel = iWebKitChannel;
    connect(channel, &WebKitChannel::accountSelected, this, &UiFacade::accountSelected);
    connect(channel, &WebKitChannel::statusStart, this, &UiFacade::statusStart);
    connect(channel, &WebKitChannel::progressStart, this, &UiFacade::progressStart);
    connect(channel, &WebKitChannel::deviceAssociate, this, &UiFacade::deviceAssociate);
    connect(channel, &WebKitChannel::authenticationSubstitutionTokenRequest, this,
            &UiFacade::authenticationSubstitutionTokenRequest);
    connect(channel, &WebKitChannel::downloadsPause, this, &WebViewShell::onDownloadsPause);
    connect(channel, &WebKitChannel::downloadsResume, this, &UiFacade::downloadsResume);
    connect(channel, &WebKitChannel::trigger, this, &UiFacade::trigger);
    connect(channel, &WebKitChannel::refreshNewItems, this, &UiFacade::refreshNewItems);
    connect(channel, &WebKitChannel::authorizationTokenRecieved, this, &UiFacade::authorizationTokenRecieved);
    connect(channel, &WebKitChannel::localeChange, this, &UiFacade::localeChange);
    connect(channel, &WebKitChannel::associatedDevices, this, &WebViewShell::onAssociatedDevices);
    connect(channel, &WebKitChannel::requestCancelDownloads, this, &UiFacade::requestCancelDownloads);
    connect(channel, &WebKitChannel::lastCommunication, this, &WebViewShell::onLastCommunication);
    connect(channel, &WebKitChannel::checkInternetDizidovion, this, &UiFacade::checkInternetDizidovion);
    connect(channel, &WebKitChannel::startWebsocketServer, this, &WebViewShell::onStartWebsocketServer);
    connect(channel, &WebKitChannel::stopWebsocketServer, this, &WebViewShell::onStopWebsocketServer);
    connect(channel, &WebKitChannel::bringWindowToFront, this, &WebViewShell::onBringWindowToFront);
}

void WebViewShell::SetReportingState(bool aOn)
{
    if (iWebKitChannel)
        iWebKitChannel->SetReportingState(aOn);
}

void WebViewShell::SendInternetStatus(bool aUp)
{
    // The window's load timer hears of the status even while messages to the page are still held
    // back.
    if (iWebViewDialog)
        iWebViewDialog->StopPageLoadTimer(aUp);
    if (iAcceptDizidovions && iWebKitChannel)
        iWebKitChannel->SendInternetStatus(aUp);
}

void WebViewShell::onStatus(const QByteArray& aStatus)
{
    // Until iAcceptDizidovions is set, by ShowWebView or onAcceptDizidovions, the status is
    // dropped, not queued. The relays below follow the same rule.
    if (iAcceptDizidovions && iWebKitChannel)
        iWebKitChannel->Status(aStatus);
}

void WebViewShell::onValidating(bool aValidating)
{
    if (iAcceptDizidovions && iWebKitChannel)
        iWebKitChannel->CacheValidation(aValidating);
}

void WebViewShell::onCancelDownloadsRequestSuccessful(bool aCancelled)
{
    if (iAcceptDizidovions && iWebKitChannel)
        iWebKitChannel->CancelDownloads(aCancelled);
}

void WebViewShell::onDeviceAssociation(bool aSuccess)
{
    if (iAcceptDizidovions && iWebKitChannel)
        iWebKitChannel->DeviceAssociation(aSuccess);
}

void WebViewShell::onAuthenticationSubstitutionTokenResponse(int aStatusCode, const QByteArray& aResponse)
{
    if (iAcceptDizidovions && iWebKitChannel)
        iWebKitChannel->AuthenticationSubstitutionTokenResponse(aStatusCode, aResponse);
}

void WebViewShell::onDeviceStateChanged(const DeviceNav& aDevice, const QString& aChangedDate, const QString& aRSID,
                                        const QString& aVehicleInfo, bool aCancelDownloadsSupported)
{
    // Unlike the relays above, this one is called in either state and passes the flag along as an
    // argument.
    if (iWebKitChannel)
        iWebKitChannel->DeviceStateChanged(aDevice, iAcceptDizidovions, aChangedDate, aRSID, aVehicleInfo,
                                           aCancelDownloadsSupported);
}

void WebViewShell::onRequestUserLogin()
{
    if (iWebKitChannel)
        iWebKitChannel->RequestUserLogin();
}

void WebViewShell::onDownloadsPause()
{
    emit downloadsPause();
}

// An empty list means no device is associated: the stored list is emptied as well and the host is
// told that nobody is signed in. The flag kept here decides whether onLastCommunication relays
// anything.
void WebViewShell::onAssociatedDevices(const QString& aMUIDs)
{
    iHasAssociatedDevices = !aMUIDs.isEmpty();
    UpdateAssociatedDevice(aMUIDs);
    if (aMUIDs.isEmpty())
        emit loginStatus(false);
}

void WebViewShell::UpdateAssociatedDevice(const QString& aMUIDs)
{
    QSettings settings(SystemConfig::GetPrefsIniPath(), IniFormat::Format());
    // The slash makes a group: the value is written as MUIDs under [AssociatedDevices].
    settings.setValue(QStringLiteral("AssociatedDevices/MUIDs"), aMUIDs);
}

void WebViewShell::onLastCommunication()
{
    // Without an associated device the host does not hear of the communication.
    if (iHasAssociatedDevices)
        emit lastCommunication();
}

void WebViewShell::onProxyAuthenticationRequired(const QNetworkProxy& aProxy, QAuthenticator* aAuthenticator)
{
    emit proxyAuthenticationRequired(aProxy, aAuthenticator);
}

void WebViewShell::SetProxyUsernameAndPassword(const QString&, const QString&)
{
}

// --- Opening, closing and reset of the web view --------------------------------

void WebViewShell::BringToFront(QDialog* aWidget)
{
    BaseWebViewDialog::ActiveDialog(aWidget);
}

// Sets up the engine before a window is made. The order matters for the debugging address, which
// the engine reads from the environment when it starts; set later, it would have no effect.
void WebViewShell::ConfigureWebEngine()
{
    QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (location.isEmpty())
        location = QDir::homePath() + QStringLiteral("/.") + QStringLiteral("LODGE3");
    RD_DEBUG(QStringLiteral("data location %1").arg(location));

    QSettings settings(SystemConfig::GetPrefsIniPath(), IniFormat::Format());
    // An absent or blank entry leaves debugging alone, without a log line.
    const QString debugging = settings.value(QStringLiteral("Ports/RemoteDebugging"), QString()).toString().trimmed();
    if (!debugging.isEmpty()) {
        // Only a port, and only on the loopback address: the debugger reaches
        // everything the page holds.
        const QByteArray address = RemoteDebuggingAddress(debugging);
        if (!address.isEmpty()) {
            qputenv("QTWEBENGINE_REMOTE_DEBUGGING", address);
            RD_WARNING(QStringLiteral("Remote debugging of the web view is on at %1").arg(QString::fromLatin1(address)));
        } else {
            // At most 32 characters of the rejected text are logged, so a long entry cannot flood
            // the log.
            RD_WARNING(QStringLiteral("Ignoring a remote debugging setting that is no port number: %1")
                           .arg(debugging.left(32)));
        }
    }

    // The default settings apply to pages and profiles that do not set an attribute themselves.
    QWebEngineSettings* engine = QWebEngineSettings::defaultSettings();
    engine->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    engine->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    engine->setAttribute(QWebEngineSettings::XSSAuditingEnabled, true);
    engine->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    engine->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, true);
    // The page holds the bridge to the application: no script of a plain
    // http origin runs inside it.
    engine->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    engine->setAttribute(QWebEngineSettings::WebGLEnabled, false);
}

// Shows what is there before making anything new. An open message screen is only raised, and an
// existing window is reused, with its own splash screen or authentication dialog taking
// precedence. Only without both is a window built, and only that path uses the network access,
// cookie service, update kind and relaunch count.
void WebViewShell::ShowWebView(const QString& aUrl, NetworkAccessManager* aNetworkAccess,
                               UiFacadeDefs::ApplicationUpdate aUpdate, const QString& aCookieService,
                               bool aInternetReconnected, int aRelaunchCount, QWidget* aParent)
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iMessageScreen) {
        BringToFront(iMessageScreen);
        return;
    }
    if (iWebViewDialog) {
        if (iWebViewDialog->IsSplashScreenActive() || iWebViewDialog->IsAuthenticaionDialogActive()) {
            iWebViewDialog->BringSplashScreenToFront();
            return;
        }
        // After the window's own error page the start page is loaded again;
        // when the internet came back the last page is.
        if (iWebViewDialog->ErrorPageLoaded())
            iWebViewDialog->SetUrl(QUrl(aUrl, QUrl::TolerantMode));
        else if (aInternetReconnected)
            iWebViewDialog->SetLastUrl();
        ShowWebView();
        return;
    }

    // The engine is configured and the channel wired before the window exists, so that its page
    // finds both ready.
    ConfigureWebEngine();
    DizidovChannelSignals();
    const int testPort = TestPortFromUrl(aUrl);
    RD_DEBUG(QStringLiteral("update kind %1 test port %2").arg(aUpdate).arg(testPort));
    iStartUrl = QUrl(aUrl, QUrl::TolerantMode);
    iWebViewDialog = new RovantaWebViewDialog(iWebKitChannel ? iWebKitChannel->WebDizidovion() : nullptr,
                                              aNetworkAccess, aUpdate, aCookieService, testPort, aRelaunchCount,
                                              aParent);
    // From here on the relays pass host events on to the page.
    iAcceptDizidovions = true;
    // Connected before the splash screen is shown, so that its splashScreenOpened already reaches
    // the host.
    ConnectWindow();
    iWebViewDialog->ShowSplashScreen(aUpdate);
    // For an update screen the start URL is only handed over as the original one; no page is
    // loaded and no hub is started in this call.
    if (IsUpdateScreenKind(aUpdate)) {
        iWebViewDialog->SetOriginalURL(iStartUrl);
        return;
    }
    iWebViewDialog->SetUrl(iStartUrl);
    if (CanStartWebsocketServer())
        StartWebsocketServer();
}

// Relays the window's signals to the host, some directly and some through slots here. CloseView
// cuts these connections again, so each new window needs its own call.
void WebViewShell::ConnectWindow()
{
    RovantaWebViewDialog* window = iWebViewDialog;
    connect(window, &RovantaWebViewDialog::proxyAuthenticationRequired, this,
            &UiFacade::proxyAuthenticationRequiredWebEngine);
    connect(window, &BaseWebViewDialog::relaunchWebView, this, &UiFacade::relaunchWebView);
    connect(window, &BaseWebViewDialog::applicationUpdateIgnored, this, &UiFacade::applicationUpdateIgnored);
    connect(window, &BaseWebViewDialog::showOopsMessage, this, &WebViewShell::onShowOopsMessage);
    connect(window, &BaseWebViewDialog::closeDialog, this, &WebViewShell::onCloseDialog);
    connect(window, &BaseWebViewDialog::resetDialog, this, &WebViewShell::onResetDialog);
    connect(window, &BaseWebViewDialog::updateApplication, this, &WebViewShell::onInstallUpdate);
    connect(window, &BaseWebViewDialog::loginStatus, this, &UiFacade::loginStatus);
    connect(window, &BaseWebViewDialog::daLaunched, this, &WebViewShell::onDALaunched);
    connect(window, &BaseWebViewDialog::checkInternetDizidovion, this, &UiFacade::checkInternetDizidovion);
    connect(window, &BaseWebViewDialog::splashScreenOpened, this, &UiFacade::splashScreenOpened);
}

void WebViewShell::ShowWebView()
{
    RovantaWebViewDialog* window = iWebViewDialog;
    if (!window)
        return;
    // A splash screen or authentication dialog stands in for the window, so it is raised and the
    // window itself is not shown.
    if (window->IsSplashScreenActive() || window->IsAuthenticaionDialogActive()) {
        window->BringSplashScreenToFront();
        return;
    }
    BringToFront(window);
    if (window->isHidden()) {
        window->show();
    } else if (window->isMinimized()) {
        // Clears the minimized bit and adds the active one but keeps the rest, so a window that
        // was maximized before it was minimized comes back maximized.
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window->show();
    }
}

void WebViewShell::SetUrl(const QUrl& aUrl)
{
    // While a message screen is open the URL is not loaded. The screen is shown again, and the
    // window is hidden before that and once more if it is visible afterwards.
    if (iMessageScreen) {
        if (iWebViewDialog)
            iWebViewDialog->hide();
        iMessageScreen->Show();
        if (iWebViewDialog && iWebViewDialog->isVisible())
            iWebViewDialog->hide();
        return;
    }
    if (iWebViewDialog)
        iWebViewDialog->SetUrl(aUrl);
}

void WebViewShell::CloseWebView(bool aUnload)
{
    if (iWebViewDialog) {
        // Has to come before CloseView, which gives up the pointer to the window. The message
        // screen is closed below even when there is no window.
        iWebViewDialog->SetStartDesktopApp(true);
        CloseView(aUnload);
    }
    CloseSplashScreen();
}

// Takes the window down in a fixed order: servers first, then the pointer, then its signals, and
// only then the window itself. Without a window it does nothing, so a repeated call is harmless
// and sends no second unloadPlugin.
void WebViewShell::CloseView(bool aUnload)
{
    if (!iWebViewDialog)
        return;
    CloseWebChannel();
    RovantaWebViewDialog* window = iWebViewDialog;
    // Cleared before Close(), so anything that calls back into the shell meanwhile finds no
    // window.
    iWebViewDialog = nullptr;
    // Keeps the closing window from emitting closeDialog or other signals, which would otherwise
    // lead back into this shell.
    window->blockSignals(true);
    QObject::disconnect(window, nullptr, nullptr, nullptr);
    // Without cookie consent the association does not outlive the window: the stored device list
    // is emptied and the host is told that the user is signed out.
    if (!window->CookiesAccepted()) {
        UpdateAssociatedDevice(QString());
        emit loginStatus(false);
    }
    window->Close();
    window->deleteLater();
    // Emitted last, when the window has been closed and handed over for deletion.
    if (aUnload)
        emit unloadPlugin();
}

void WebViewShell::onCloseDialog()
{
    CloseView(true);
}

void WebViewShell::onResetDialog()
{
    CloseView(true);
}

void WebViewShell::onDALaunched()
{
    // With a message screen open the window is kept out of sight. Otherwise, if the page has not
    // yet completed the handshake on the channel, the window is asked to look for error pages. The
    // host gets daLaunched in either case.
    if (iMessageScreen && iWebViewDialog)
        iWebViewDialog->hide();
    else if (iWebKitChannel && !iWebKitChannel->HandshakeRecieved() && iWebViewDialog)
        iWebViewDialog->CheckForErrorPages(false);
    emit daLaunched();
}

void WebViewShell::onAcceptDizidovions()
{
    iAcceptDizidovions = true;
}

void WebViewShell::onBringWindowToFront()
{
    if (iWebViewDialog)
        BaseWebViewDialog::ActiveDialog(iWebViewDialog);
}

bool WebViewShell::IsDesktopAppActive() const
{
    // An open message screen counts as active without a look at the focus; for the window, either
    // its splash screen or its focus decides.
    if (iMessageScreen)
        return true;
    if (iWebViewDialog)
        return iWebViewDialog->IsSplashScreenActive() || iWebViewDialog->HasActiveWindowOrFocus();
    return false;
}

QRect WebViewShell::DefaultGeometry() const
{
    // Without a window the available screen area stands in.
    return iWebViewDialog ? iWebViewDialog->geometry() : SplashLayout::AvailableArea();
}

// --- Message screens and update notices ----------------------------------------

void WebViewShell::OpenMessageScreen(BaseSplashScreen* aScreen)
{
    // Set before the screen is shown, because onSplashScreenOpened and other slots look at the
    // member to learn that a screen is open.
    iMessageScreen = aScreen;
    connect(aScreen, &BaseSplashScreen::closeDesktopApp, this, &WebViewShell::onCloseSplashScreen);
    // The download signal is connected only for the device-not-supported screen; the other kinds
    // get just the close and opened signals.
    if (qobject_cast<DeviceNotSupportedSplashScreen*>(aScreen))
        connect(aScreen, &BaseSplashScreen::downloadAndInstall, this, &WebViewShell::onDownloadAndInstall);
    connect(aScreen, &BaseSplashScreen::opened, this, &WebViewShell::onSplashScreenOpened);
    // Taken from the window before it is hidden, so the screen appears where the window was.
    const QRect area = iWebViewDialog ? iWebViewDialog->geometry() : SplashLayout::AvailableArea();
    aScreen->ShowSplashScreen(area);
    if (iWebViewDialog && iWebViewDialog->isVisible())
        iWebViewDialog->hide();
}

// Needs a window: it uses the pointer without a test, and its callers check first. The window's
// splash screen is closed and loading stopped before the window disappears.
void WebViewShell::HideWindowForScreen()
{
    iWebViewDialog->CloseSplashScreen();
    iWebViewDialog->StopPageLoad();
    iWebViewDialog->hide();
}

void WebViewShell::ShowNoInternetSplashScreen(QWidget* aParent)
{
    if (iWebViewDialog)
        HideWindowForScreen();
    // One message screen at a time: whichever is open already is raised, and no new one is made.
    if (iMessageScreen) {
        BaseWebViewDialog::ActiveDialog(iMessageScreen);
        return;
    }
    OpenMessageScreen(new NoInternetSplashScreen(aParent));
}

void WebViewShell::ShowDeviceNotSupportedSplashScreen(UiFacadeDefs::DeviceNotSupported aWhich, QWidget* aParent)
{
    if (iWebViewDialog)
        HideWindowForScreen();
    // A screen that is open already stays as it is; unlike the no-internet case, it is not raised.
    if (!iMessageScreen)
        OpenMessageScreen(new DeviceNotSupportedSplashScreen(aWhich, aParent));
}

void WebViewShell::onShowOopsMessage()
{
    if (iMessageScreen) {
        RD_DEBUG(QStringLiteral("a message screen is open already"));
        return;
    }
    if (iWebViewDialog) {
        // An application update shown by the window has precedence: the window then refuses to
        // close its screen, and no message screen is opened.
        if (!iWebViewDialog->CloseSplashScreenIfNotApplicationUpdate()) {
            RD_DEBUG(QStringLiteral("the window shows its own screen"));
            return;
        }
        iWebViewDialog->StopPageLoad();
        iWebViewDialog->hide();
    }
    QWidget* parent = nullptr;
    // The screen's parent is the parent of the object whose signal led here. A direct call has no
    // sender, and a parent that is no widget casts to null, so the screen then has no parent.
    if (QObject* origin = sender())
        parent = qobject_cast<QWidget*>(origin->parent());
    auto* screen = new OopsMessageSplashScreen(parent);
    RD_ERROR(0xa00003e, ErrorExtras::First(503), QStringLiteral("Rovanta Dizidov main page giving a 503 status code"));
    OpenMessageScreen(screen);
}

// Returns whether a screen was open. A second call in a row finds the member empty and returns
// false.
bool WebViewShell::CloseSplashScreen()
{
    if (!iMessageScreen)
        return false;
    BaseSplashScreen* screen = iMessageScreen;
    iMessageScreen = nullptr;
    screen->hide();
    screen->close();
    screen->deleteLater();
    return true;
}

void WebViewShell::CloseNoInternetSplashScreen()
{
    CloseSplashScreen();
}

void WebViewShell::CloseDeviceNotSupportedSplashScreen()
{
    // Does nothing when no screen is open or the open one is of another kind, so it cannot close,
    // say, the no-internet screen.
    if (!qobject_cast<DeviceNotSupportedSplashScreen*>(iMessageScreen))
        return;
    CloseWebView(false);
    if (CloseSplashScreen())
        emit unloadPlugin();
}

void WebViewShell::onCloseSplashScreen()
{
    CloseWebView(false);
    if (CloseSplashScreen())
        emit unloadPlugin();
}

void WebViewShell::onDownloadAndInstall()
{
    // The host hears of the request before the window and the screen are taken down.
    emit downloadAndInstall();
    CloseWebView(false);
    if (CloseSplashScreen())
        emit unloadPlugin();
}

void WebViewShell::onSplashScreenOpened()
{
    // A message screen over an existing window ends that window's authentication dialog; the host
    // is told in either case.
    if (iMessageScreen && iWebViewDialog)
        iWebViewDialog->CloseAuthenticationDialog();
    emit splashScreenOpened();
}

void WebViewShell::ActiveSplashSreen()
{
    if (iMessageScreen)
        BaseWebViewDialog::ActiveDialog(iMessageScreen);
    else if (iWebViewDialog)
        iWebViewDialog->BringSplashScreenToFront();
}

bool WebViewShell::IsSplashScreenActive() const
{
    // Counts both the shell's own message screen and a splash screen inside the window.
    return iMessageScreen || (iWebViewDialog && iWebViewDialog->IsSplashScreenActive());
}

void WebViewShell::onRemoveModalState()
{
    if (iMessageScreen)
        iMessageScreen->RemoveModalState();
    else if (iWebViewDialog)
        iWebViewDialog->RemoveModalState();
}

void WebViewShell::NotifyApplicationUpdate(UiFacadeDefs::ApplicationUpdate aUpdate)
{
    if (!iWebViewDialog)
        return;
    // A normal or critical update replaces an open message screen; other kinds, such as a beta
    // update, leave it open. Without a window this point is not reached, and the notice is
    // dropped.
    if ((aUpdate == UiFacadeDefs::NormalUpdate || aUpdate == UiFacadeDefs::CriticalUpdate) && iMessageScreen)
        CloseSplashScreen();
    iWebViewDialog->NotifyApplicationUpdate(aUpdate);
}

void WebViewShell::SendApplicationUpdateAvailable(const QString& aVersion, bool aCritical)
{
    if (iWebKitChannel)
        iWebKitChannel->SendApplicationUpdateAvailableMessage(aVersion, aCritical);
}

void WebViewShell::SetRescueProgress(bool aShow, const QString& aMessage)
{
    if (iWebViewDialog)
        iWebViewDialog->SetRescueProgress(aShow, aMessage);
}

void WebViewShell::SetMessageText(UiFacadeDefs::ApplicationMessage aKind, const QString& aText)
{
    if (iWebViewDialog)
        iWebViewDialog->SetMessageText(aKind, aText);
}

void WebViewShell::onInstallUpdate(const QString& aUrl)
{
    // The window goes out of sight before the host starts the update.
    if (iWebViewDialog)
        iWebViewDialog->hide();
    emit updateApplication(aUrl);
}

// --- Local servers --------------------------------------------------------------

bool WebViewShell::CanStartWebsocketServer() const
{
    // The file is read at each call, so a changed entry counts from the next window on. A missing
    // entry means the hub is not started with the window.
    QSettings settings(SystemConfig::GetPrefsIniPath(), IniFormat::Format());
    return settings.value(QStringLiteral("Notifications/StartWebsocketServer"), false).toBool();
}

void WebViewShell::StartWebsocketServer()
{
    if (iWebSocketServer && iWebSocketServer->IsListening()) {
        // One hub at a time: a running one is kept, and the page hears the
        // addresses again once they are known.
        RD_DEBUG(QStringLiteral("the hub listens already on port %1").arg(iWebSocketServer->Port()));
        // False while the self-test is still under way; onTestFinished then sends the addresses
        // itself.
        if (iUrlsKnown)
            SendWebServerUrls();
        return;
    }
    if (iWebSocketServer) {
        // A hub that failed to listen holds nothing; one that is closing goes
        // once its last client has left (onServerClosed).
        if (iWebSocketServer->CanDeleteServer())
            iWebSocketServer->deleteLater();
        iWebSocketServer = nullptr;
    }
    // Addresses of an earlier hub no longer hold, so they count as unknown until the new hub's
    // self-test has ended.
    iUrlsKnown = false;
    auto* hub = new CKWebSocketServer(this);
    iWebSocketServer = hub;
    connect(hub, &CKWebSocketServer::closed, this, &WebViewShell::onServerClosed);
    // The start page's origin is allowed before the hub listens, so a page that connects at once
    // is already known to it.
    hub->AllowOrigin(iStartUrl);
    if (hub->Listen(false)) {
        auto* test = new TestWebSocketClient(hub->ServerUrl(), this);
        // Marks this test as the current one; onTestFinished compares its sender with it.
        iSelfTest = test;
        connect(test, &TestWebSocketClient::closed, this, &WebViewShell::onTestFinished);
        return;
    }
    // The hub that failed stays in the member; the next start replaces it.
    RD_ERROR(0xa00003c, ErrorExtras::Text(OsVersion()),
             QStringLiteral("failed to open web socket %1").arg(hub->ServerUrl().toString()));
}

void WebViewShell::onTestFinished()
{
    auto* test = qobject_cast<TestWebSocketClient*>(sender());
    // Each test is deleted when it ends, even one that no longer matters. After a stop and a new
    // start, the old test's closed() gets this far and leaves the new test alone.
    if (test)
        test->deleteLater();
    // Only the self-test of the hub now running goes on.
    if (!test || test != iSelfTest)
        return;
    iSelfTest = nullptr;
    // The hub may have stopped while its test was running; the page is then told nothing.
    if (!iWebSocketServer || !iWebSocketServer->IsListening())
        return;
    // A file server that is still listening is kept together with its address; one that is not is
    // replaced.
    if (!iLocalFileServer || !iLocalFileServer->isListening()) {
        if (iLocalFileServer)
            iLocalFileServer->deleteLater();
        iLocalFileServer = new HttpLocalFileServer(SystemConfig::GetResourcesPath(), this);
        iLocalFileServerUrl.clear();
        if (iLocalFileServer->Listen()) {
            iLocalFileServerUrl = QStringLiteral("http://%1:%2")
                                      .arg(iLocalFileServer->serverAddress().toString())
                                      .arg(iLocalFileServer->serverPort());
            // Adds the file server's origin to the one of the start page, so documents it serves
            // may use the hub as well.
            iWebSocketServer->AllowOrigin(QUrl(iLocalFileServerUrl));
        }
    }
    iWebSocketServerUrl = iWebSocketServer->ServerUrl().toString();
    RD_TRACE(QStringLiteral("hub %1 error %2, file server %3")
                 .arg(iWebSocketServerUrl)
                 .arg(iWebSocketServer->Error())
                 .arg(iLocalFileServerUrl));
    // From now on a further start request only repeats the addresses.
    iUrlsKnown = true;
    SendWebServerUrls();
}

void WebViewShell::SendWebServerUrls()
{
    if (iWebKitChannel)
        iWebKitChannel->SendWebServerUrls(iWebSocketServerUrl, iLocalFileServerUrl);
}

// Also ends the interest in a running self-test: with iSelfTest cleared, its closed() no longer
// starts the file server or sends addresses.
void WebViewShell::StopWebsocketServer()
{
    iUrlsKnown = false;
    iSelfTest = nullptr;
    // The hub is only asked to close here. Its pointer stays until onServerClosed finds that it
    // can be deleted, whereas the file server below is given up at once.
    if (iWebSocketServer && iWebSocketServer->IsListening())
        iWebSocketServer->Close();
    if (iLocalFileServer) {
        HttpLocalFileServer* server = iLocalFileServer;
        iLocalFileServer = nullptr;
        server->close();
        server->deleteLater();
    }
}

void WebViewShell::CloseWebChannel()
{
    StopWebsocketServer();
}

void WebViewShell::onServerClosed()
{
    // The sender need not be the current hub: an older one may finish closing after a new one has
    // started. A hub that cannot be deleted yet is left for a later closed().
    auto* hub = qobject_cast<CKWebSocketServer*>(sender());
    if (!hub || !hub->CanDeleteServer())
        return;
    hub->deleteLater();
    // Cleared only for the current hub, so the late end of an old hub does not lose the new one.
    if (iWebSocketServer == hub)
        iWebSocketServer = nullptr;
}

void WebViewShell::onStartWebsocketServer()
{
    StartWebsocketServer();
}

void WebViewShell::onStopWebsocketServer()
{
    StopWebsocketServer();
}
