// The controller with its web-view window on pages of a local HTTP server:
// opening by update kind, an existing window, the first load, closing, the
// page's requests and the host's reports, and the message screens over the
// window.
#include "BaseSplashScreen.h"
#include "BaseWebViewDialog.h"
#include "CKWebSocketServer.h"
#include "ControllerTestSupport.h"
#include "HttpLocalFileServer.h"
#include "LogCapture.h"
#include "NetworkAccessManager.h"
#include "NoInternetSplashScreen.h"
#include "OopsMessageSplashScreen.h"
#include "RecordingErrorReporter.h"
#include "PrivateHome.h"
#include "RovantaWebViewDialog.h"
#include "ScreenTestSupport.h"
#include "TestHttpServer.h"

#include <QApplication>
#include <QAuthenticator>
#include <QIcon>
#include <QImage>
#include <QNetworkProxy>
#include <QPixmap>
#include <QWebEngineSettings>
#include <QtTest>

Q_DECLARE_METATYPE(QAuthenticator*)

namespace {

const QByteArray kPage = "<html><head><title>start</title></head><body>Rovanta Dizidov</body></html>";

int Requests(const TestHttpServer& aServer, const QByteArray& aMethod, const QByteArray& aPath)
{
    int count = 0;
    for (const TestHttpServer::Request& request : aServer.requests())
        count += request.method == aMethod && request.path == aPath ? 1 : 0;
    return count;
}

// An icon's image at the size of the form's icon resource.
QImage IconImage(const QIcon& aIcon)
{
    return aIcon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Whether aWidget is aWindow or one of its windows (a screen over it).
bool OfWindow(const QWidget* aWidget, const QWidget* aWindow)
{
    for (const QWidget* widget = aWidget; widget; widget = widget->parentWidget()) {
        if (widget == aWindow)
            return true;
    }
    return false;
}

DeviceNav Device()
{
    DeviceNav device;
    device.SetMUID(L"ABCDEF0123");
    return device;
}

} // namespace

class tst_WebViewShellWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void engineSettingsAndRemoteDebugging();
    void openingByUpdateKind_data();
    void openingByUpdateKind();
    void anExistingWindow();
    void firstLoadProbesThePage();
    void closingTheView();
    void pageRequestsBecomeFacadeSignals();
    void reportsOnceAWindowWasMade();
    void messageScreensOverTheWindow();
    void oopsWhileTheWindowShowsItsScreen();

private:
    // Opens the web view on the page and waits until it shows.
    RovantaWebViewDialog* Open(UiFacadeDefs::ApplicationUpdate aKind = UiFacadeDefs::NoUpdate,
                               const QString& aPath = QStringLiteral("/"));
    QString Url(const QString& aPath = QStringLiteral("/")) const { return iServer->url(aPath).toString(); }

    PrivateHome iHome; // the named profile writes below the user's data folder
    std::unique_ptr<PrefsFolder> iPrefs;
    std::unique_ptr<TestHttpServer> iServer;
    std::unique_ptr<NetworkAccessManager> iNetwork;
    std::unique_ptr<QWidget> iHostWindow;
    std::unique_ptr<WebViewShell> iShell;
};

void tst_WebViewShellWindow::initTestCase()
{
    QVERIFY(iHome.IsValid());
    qRegisterMetaType<QAuthenticator*>();
    qRegisterMetaType<QNetworkProxy>();
    // The program sets its icon for every window.
    QPixmap icon(32, 32);
    icon.fill(Qt::darkGreen);
    QApplication::setWindowIcon(QIcon(icon));
}

void tst_WebViewShellWindow::init()
{
    iPrefs = std::make_unique<PrefsFolder>();
    QDir(iPrefs->Path()).mkpath(QStringLiteral("Resources"));
    iServer = std::make_unique<TestHttpServer>();
    QVERIFY(iServer->listen());
    iServer->setDefaultResponse(TestHttpServer::Response::ok(kPage, "text/html"));
    iNetwork = std::make_unique<NetworkAccessManager>(nullptr);
    iHostWindow = std::make_unique<QWidget>();
    iShell = std::make_unique<WebViewShell>(nullptr);
}

void tst_WebViewShellWindow::cleanup()
{
    if (iShell)
        iShell->CloseWebView(false);
    iShell.reset();
    QTest::qWait(50);
    iHostWindow.reset();
    iNetwork.reset();
    iServer.reset();
    iPrefs.reset();
}

RovantaWebViewDialog* tst_WebViewShellWindow::Open(UiFacadeDefs::ApplicationUpdate aKind, const QString& aPath)
{
    iShell->ShowWebView(Url(aPath), iNetwork.get(), aKind, QStringLiteral("Vorlix Rovanta Dizidov"), false, 0,
                        iHostWindow.get());
    return iShell->WebViewDialog();
}

// The page that holds the bridge runs no insecure content; remote debugging
// listens only on the loopback address.
void tst_WebViewShellWindow::engineSettingsAndRemoteDebugging()
{
    const QByteArray before = qgetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    LogCapture log;
    iPrefs->Set(QStringLiteral("Ports/RemoteDebugging"), QStringLiteral("0.0.0.0:9222"));
    Open();
    QCOMPARE(qgetenv("QTWEBENGINE_REMOTE_DEBUGGING"), before);
    QVERIFY(log.Text().contains(QLatin1String("|Warning|WebViewShell::ConfigureWebEngine|Ignoring a remote debugging setting")));
    QWebEngineSettings* settings = QWebEngineSettings::defaultSettings();
    QVERIFY(!settings->testAttribute(QWebEngineSettings::AllowRunningInsecureContent));
    QVERIFY(settings->testAttribute(QWebEngineSettings::JavascriptEnabled));
    QVERIFY(settings->testAttribute(QWebEngineSettings::JavascriptCanOpenWindows));
    QVERIFY(settings->testAttribute(QWebEngineSettings::XSSAuditingEnabled));
    QVERIFY(!settings->testAttribute(QWebEngineSettings::PluginsEnabled));
    QVERIFY(settings->testAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled));
    QVERIFY(!settings->testAttribute(QWebEngineSettings::WebGLEnabled));
    iShell->CloseWebView(false);

    // The engine reads the variable once; a second window only sets it.
    iShell = std::make_unique<WebViewShell>(nullptr);
    iPrefs->Set(QStringLiteral("Ports/RemoteDebugging"), QStringLiteral("9222"));
    Open();
    QCOMPARE(qgetenv("QTWEBENGINE_REMOTE_DEBUGGING"), QByteArray("127.0.0.1:9222"));
    QVERIFY(log.Text().contains(QLatin1String("|Warning|WebViewShell::ConfigureWebEngine|Remote debugging of the web view is on at 127.0.0.1:9222")));
    if (before.isNull())
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    else
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING", before);
}

// Kinds 0, 1 and 3 only remember the address behind their update screen;
// every other kind loads the page and starts the local servers when the
// preference says so. The web view's window carries the icon its form
// names, ":/images/icons/default.png" (the program's tray image; here the
// test's own image of that name), and so do its screens; any other window
// carries the application's icon.
void tst_WebViewShellWindow::openingByUpdateKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("loads");
    QTest::newRow("normal update") << 0 << false;
    QTest::newRow("critical update") << 1 << false;
    QTest::newRow("beta update") << 3 << false;
    QTest::newRow("update ignored") << 2 << true;
    QTest::newRow("content installing") << 4 << true;
    QTest::newRow("none") << 6 << true;
    QTest::newRow("other value") << 42 << true;
}

void tst_WebViewShellWindow::openingByUpdateKind()
{
    QFETCH(int, kind);
    QFETCH(bool, loads);
    iPrefs->Set(QStringLiteral("Notifications/StartWebsocketServer"), true);
    PageLog page(iShell->Channel());
    FacadeSignals facade(iShell.get());
    RovantaWebViewDialog* window = Open(UiFacadeDefs::ApplicationUpdate(kind));
    QVERIFY(window);
    QCOMPARE(window->parentWidget(), iHostWindow.get());
    QVERIFY(window->IsSplashScreenActive());
    QCOMPARE(facade.Count(QStringLiteral("splashScreenOpened")), 1);
    const QImage formIcon = IconImage(QIcon(QStringLiteral(":/images/icons/default.png")));
    QVERIFY(!formIcon.isNull());
    QVERIFY(formIcon != IconImage(QApplication::windowIcon()));
    QCOMPARE(IconImage(window->windowIcon()), formIcon);
    for (const QWidget* shown : QApplication::topLevelWidgets()) {
        if (OfWindow(shown, window))
            QVERIFY2(IconImage(shown->windowIcon()) == formIcon, shown->metaObject()->className());
        else
            QVERIFY2(shown->windowIcon().cacheKey() == QApplication::windowIcon().cacheKey(),
                     shown->metaObject()->className());
    }
    if (loads) {
        QVERIFY(iServer->waitForRequests(1, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(page.Count(QStringLiteral("WSUS")), 1, 10000);
        QVERIFY(iShell->WebSocketServer() && iShell->LocalFileServer());
        QTRY_COMPARE_WITH_TIMEOUT(facade.Count(QStringLiteral("daLaunched")), 1, 20000);
        QTRY_VERIFY(window->isVisible());
    } else {
        QVERIFY(!iServer->waitForRequests(1, 1000));
        QVERIFY(!iShell->WebSocketServer());
        QCOMPARE(page.Count(QStringLiteral("WSUS")), 0);
        QVERIFY(!window->isVisible());
    }
}

void tst_WebViewShellWindow::anExistingWindow()
{
    FacadeSignals facade(iShell.get());
    RovantaWebViewDialog* window = Open();
    QTRY_COMPARE_WITH_TIMEOUT(facade.Count(QStringLiteral("daLaunched")), 1, 20000);
    QTRY_VERIFY(window->isVisible());
    const int pages = Requests(*iServer, "GET", "/");

    // Another address is not loaded: the window is brought to the front.
    iShell->ShowWebView(Url(QStringLiteral("/other")), iNetwork.get(), UiFacadeDefs::NoUpdate, QString(), false, 0,
                        nullptr);
    QCOMPARE(iShell->WebViewDialog(), window);
    QTest::qWait(300);
    QCOMPARE(Requests(*iServer, "GET", "/other"), 0);

    // The internet came back: the last page is loaded again.
    iShell->ShowWebView(Url(QStringLiteral("/other")), iNetwork.get(), UiFacadeDefs::NoUpdate, QString(), true, 0,
                        nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(Requests(*iServer, "GET", "/"), pages + 1, 20000);
    QCOMPARE(Requests(*iServer, "GET", "/other"), 0);

    // Hidden or minimized: shown again.
    window->hide();
    iShell->ShowWebView();
    QVERIFY(window->isVisible());
    window->showMinimized();
    iShell->ShowWebView();
    QVERIFY(!(window->windowState() & Qt::WindowMinimized));
    QVERIFY(window->isVisible());

    // The host's address change loads in the window.
    iShell->SetUrl(iServer->url(QStringLiteral("/third")));
    QVERIFY(iServer->waitForRequests(Requests(*iServer, "GET", "/") + Requests(*iServer, "GET", "/other") + 1, 20000));
    QTRY_COMPARE_WITH_TIMEOUT(Requests(*iServer, "GET", "/third"), 1, 20000);
}

// After the first successful load the page's server is probed with HEAD
// while the page has not shaken hands on the channel.
void tst_WebViewShellWindow::firstLoadProbesThePage()
{
    FacadeSignals facade(iShell.get());
    Open();
    QTRY_COMPARE_WITH_TIMEOUT(facade.Count(QStringLiteral("daLaunched")), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(Requests(*iServer, "HEAD", "/"), 1, 20000);
    QTest::qWait(200);
    QCOMPARE(facade.Count(QStringLiteral("daLaunched")), 1);
    QCOMPARE(facade.Count(QStringLiteral("checkInternetDizidovion")), 0);

    // Once the page has shaken hands there is nothing to probe.
    RovantaWebViewDialog* shown = iShell->WebViewDialog();
    FromPage(iShell->Channel(), "HAND");
    emit shown->daLaunched();
    QCOMPARE(facade.Count(QStringLiteral("daLaunched")), 2);
    QTest::qWait(200);
    QCOMPARE(Requests(*iServer, "HEAD", "/"), 1);

    // A message screen open: the window is hidden, daLaunched still comes,
    // no probe.
    RovantaWebViewDialog* window = iShell->WebViewDialog();
    iShell->ShowDeviceNotSupportedSplashScreen(UiFacadeDefs::OlderDesktopProduct, nullptr);
    window->show();
    emit window->daLaunched();
    QVERIFY(!window->isVisible());
    QCOMPARE(facade.Count(QStringLiteral("daLaunched")), 3);
    QTest::qWait(200);
    QCOMPARE(Requests(*iServer, "HEAD", "/"), 1);
}

// Closing: servers stopped, the window's signals cut, a user recorded as
// logged in without cookie consent is logged out (devices emptied,
// loginStatus(false)) before unloadPlugin.
void tst_WebViewShellWindow::closingTheView()
{
    for (const bool loggedIn : {true, false}) {
        iShell = std::make_unique<WebViewShell>(nullptr);
        iPrefs->Set(QStringLiteral("Notifications/StartWebsocketServer"), true);
        iPrefs->Set(QStringLiteral("User/LoggedIn"), loggedIn);
        iPrefs->Set(QStringLiteral("AssociatedDevices/MUIDs"), QStringLiteral("A1:B2"));
        PageLog page(iShell->Channel());
        FacadeSignals facade(iShell.get());
        QPointer<RovantaWebViewDialog> window = Open();
        QTRY_COMPARE_WITH_TIMEOUT(page.Count(QStringLiteral("WSUS")), 1, 20000);
        QPointer<CKWebSocketServer> hub = iShell->WebSocketServer();
        QPointer<HttpLocalFileServer> files = iShell->LocalFileServer();
        facade.Clear();

        iShell->CloseWebView(true);
        QVERIFY(!iShell->WebViewDialog());
        const QStringList expected = loggedIn ? QStringList{"loginStatus(false)", "unloadPlugin"} : QStringList{"unloadPlugin"};
        QCOMPARE(facade.order, expected);
        QCOMPARE(iPrefs->Get(QStringLiteral("AssociatedDevices/MUIDs")).toString(),
                 loggedIn ? QString() : QStringLiteral("A1:B2"));
        QCOMPARE(iPrefs->Get(QStringLiteral("User/LoggedIn")).toBool(), false);
        QCOMPARE(iPrefs->Get(QStringLiteral("Notifications/StartDesktopApp")).toBool(), true);
        QTRY_VERIFY(window.isNull());
        QTRY_VERIFY(hub.isNull());
        QTRY_VERIFY(files.isNull());
        // Nothing of the closed window reaches the controller any more.
        facade.Clear();
        iShell->CloseView(true);
        QVERIFY(facade.order.isEmpty());
    }
}

// Each page request gives exactly one facade signal, also after the web
// view was closed and opened again on the same controller.
void tst_WebViewShellWindow::pageRequestsBecomeFacadeSignals()
{
    struct Row
    {
        const char* type;
        QString content;
        QString signal;   // empty: no facade signal
    };
    const QVector<Row> rows{
        {"MUID", QStringLiteral("<device muid=\"AB12\"/>"), QStringLiteral("accountSelected")},
        {"JOBS", QStringLiteral("<job-status muid=\"\" interval=\"1000\"/>"), QStringLiteral("statusStart")},
        {"JOBP", QStringLiteral("<job-progress muid=\"\" interval=\"500\"/>"), QStringLiteral("progressStart")},
        {"ASSO", QStringLiteral("<association-check muid=\"AB12\" userid=\"42\"/>"), QStringLiteral("deviceAssociate")},
        {"TOKN", QStringLiteral("<login-token muid=\"AB12\" level=\"1\" lifetime=\"60\"/>"),
         QStringLiteral("authenticationSubstitutionTokenRequest")},
        {"PAUS", QString(), QStringLiteral("downloadsPause")},
        {"RESM", QString(), QStringLiteral("downloadsResume")},
        {"LIST", QString(), QStringLiteral("trigger")},
        {"REFU", QString(), QStringLiteral("refreshNewItems")},
        {"USRA", QStringLiteral("<user-authorization token=\"abc\"/>"), QStringLiteral("authorizationTokenRecieved")},
        {"LOCH", QString(), QStringLiteral("localeChange")},
        {"DEVI", QString(), QStringLiteral("loginStatus")},
        {"CADO", QStringLiteral("<downloads cancel=\"true\"/>"), QStringLiteral("requestCancelDownloads")},
        {"CHIC", QString(), QStringLiteral("checkInternetDizidovion")},
        {"BWTF", QString(), QString()},
        {"STWS", QStringLiteral("<websocket-server action=\"stop\"/>"), QString()},
    };
    FacadeSignals facade(iShell.get());
    for (int round = 0; round < 2; ++round) {
        Open();
        QTRY_COMPARE_WITH_TIMEOUT(facade.Count(QStringLiteral("daLaunched")), 1, 20000);
        for (const Row& row : rows) {
            facade.Clear();
            FromPage(iShell->Channel(), row.type, row.content);
            QCOMPARE(facade.Fired(), row.signal.isEmpty() ? QStringList() : QStringList{row.signal + QStringLiteral("x1")});
        }
        // With associated devices, every page message is one
        // lastCommunication.
        FromPage(iShell->Channel(), "DEVI", QStringLiteral("<devices><device muid=\"A1\"/></devices>"));
        facade.Clear();
        FromPage(iShell->Channel(), "PING");
        QCOMPARE(facade.Fired(), QStringList{QStringLiteral("lastCommunicationx1")});
        FromPage(iShell->Channel(), "DEVI", QString());
        iShell->CloseWebView(false);
        facade.Clear();
        QTest::qWait(50);
    }
}

// Once a window was made the reports reach the page, also after it closed.
void tst_WebViewShellWindow::reportsOnceAWindowWasMade()
{
    PageLog page(iShell->Channel());
    FacadeSignals facade(iShell.get());
    iShell->onDeviceStateChanged(Device(), QString(), QString(), QString(), false);
    iShell->onValidating(true);
    QCOMPARE(page.Count(QStringLiteral("DEST")), 0);
    QCOMPARE(page.Count(QStringLiteral("CAVA")), 0);
    Open();
    QTRY_COMPARE_WITH_TIMEOUT(facade.Count(QStringLiteral("daLaunched")), 1, 20000);
    for (int phase = 0; phase < 2; ++phase) {
        page.Clear();
        iShell->onDeviceStateChanged(Device(), QString(), QString(), QString(), false);
        iShell->onValidating(true);
        iShell->onDeviceAssociation(true);
        iShell->SendInternetStatus(false);
        QCOMPARE(page.messages, (QStringList{"DEST 20", "CAVA 70", "ASSA 50", "ICST 80"}));
        iShell->CloseWebView(false);
    }
}

void tst_WebViewShellWindow::messageScreensOverTheWindow()
{
    FacadeSignals facade(iShell.get());
    RovantaWebViewDialog* window = Open();
    QTRY_COMPARE_WITH_TIMEOUT(facade.Count(QStringLiteral("daLaunched")), 1, 20000);
    QTRY_VERIFY(window->isVisible());
    window->setGeometry(40, 60, 1000, 700);

    // Service unavailable: the window is hidden, the screen centred over it
    // with the window's parent as its parent, reported once.
    RecordingErrorReporter reports;
    emit window->showOopsMessage();
    auto* oops = qobject_cast<OopsMessageSplashScreen*>(iShell->MessageScreen());
    QVERIFY(oops);
    QCOMPARE(oops->parentWidget(), iHostWindow.get());
    QCOMPARE(oops->geometry().topLeft(), QPoint(40 + (1000 - 730) / 2, 60 + (700 - 410) / 2));
    QVERIFY(!window->isVisible());
    QCOMPARE(reports.Ids(), QStringList{QStringLiteral("%1_503").arg(0xa00003e)});

    // No internet while it is open: it is brought to the front, no second
    // screen; device not supported leaves it as it is.
    iShell->ShowNoInternetSplashScreen(nullptr);
    iShell->ShowDeviceNotSupportedSplashScreen(UiFacadeDefs::OlderDesktopProduct, nullptr);
    QCOMPARE(iShell->MessageScreen(), oops);
    iShell->SetUrl(iServer->url(QStringLiteral("/later")));
    QVERIFY(!window->isVisible());
    QVERIFY(iShell->IsSplashScreenActive());
    QVERIFY(iShell->IsDesktopAppActive());

    // A beta notice leaves the screen, a normal one closes it.
    iShell->NotifyApplicationUpdate(UiFacadeDefs::BetaUpdate);
    QCOMPARE(iShell->MessageScreen(), oops);
    iShell->NotifyApplicationUpdate(UiFacadeDefs::NormalUpdate);
    QVERIFY(!iShell->MessageScreen());

    // The user installs the update from the window: hidden, passed on.
    window->show();
    emit window->updateApplication(QStringLiteral("http://installupdate/"));
    QVERIFY(!window->isVisible());
    QCOMPARE(facade.Count(QStringLiteral("updateApplication")), 1);
    QCOMPARE(facade.Spy(QStringLiteral("updateApplication"))->at(0).at(0).toString(), QStringLiteral("http://installupdate/"));
}

// While the window shows its own start-up or update screen, a 503 makes no
// screen and no report.
void tst_WebViewShellWindow::oopsWhileTheWindowShowsItsScreen()
{
    iServer->setResponse(QStringLiteral("/stall"), TestHttpServer::Response::withFault(TestHttpServer::Fault::Stall));
    RecordingErrorReporter reports;
    RovantaWebViewDialog* window = Open(UiFacadeDefs::NoUpdate, QStringLiteral("/stall"));
    QVERIFY(window->IsSplashScreenActive());
    emit window->showOopsMessage();
    QVERIFY(!iShell->MessageScreen());
    QVERIFY(reports.Ids().isEmpty());
    QVERIFY(window->IsSplashScreenActive());
    // A second open only brings the window's screen to the front.
    iShell->ShowWebView(Url(QStringLiteral("/elsewhere")), iNetwork.get(), UiFacadeDefs::NoUpdate, QString(), true, 0,
                        nullptr);
    QCOMPARE(iShell->WebViewDialog(), window);
    QVERIFY(window->IsSplashScreenActive());
    iServer->closeConnections();
}

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_WebViewShellWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WebViewShellWindow.moc"
