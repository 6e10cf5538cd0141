// The controller without a web-view window: the test-port rule, the host's
// reports on their way to the page, the associated devices, the message
// screens and the local servers.
#include "BaseSplashScreen.h"
#include "CKWebSocketServer.h"
#include "ControllerTestSupport.h"
#include "DeviceNotSupportedSplashScreen.h"
#include "HttpLocalFileServer.h"
#include "LogCapture.h"
#include "NoInternetSplashScreen.h"
#include "OopsMessageSplashScreen.h"
#include "RecordingErrorReporter.h"
#include "ScreenTestSupport.h"
#include "SplashLayout.h"
#include "StalledClient.h"
#include "TestWebSocketClient.h"
#include "FakeTcpPeerOwner.h"
#include "PlatformFactory.h"
#include "TestProcess.h"

#include <QAuthenticator>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTcpSocket>
#include <QWebSocket>
#include <QXmlStreamReader>
#include <QtTest>

// Lets the pointer travel in a QVariant, which proxyQuestionsAndCredentials() needs to read the
// signal's argument back with value().
Q_DECLARE_METATYPE(QAuthenticator*)

namespace {

QString OsVersion()
{
    QString os;
    QString version;
    QString architecture;
    SystemConfig::GetSystemInfo(os, version, architecture);
    return version;
}

// The two addresses of a WSUS message.
QStringList WebServerUrls(const QString& aContent)
{
    // Gives the socket server's address first and the file server's second. The loop goes down
    // from the root through the first child elements until it meets webserver-urls. An attribute
    // that is absent gives an empty string, and a document without the element gives an empty
    // list, so callers read the entries with value().
    QXmlStreamReader reader(aContent);
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("webserver-urls"))
            return {reader.attributes().value(QLatin1String("websocket-server")).toString(),
                    reader.attributes().value(QLatin1String("local-server")).toString()};
    }
    return {};
}

// Listening servers (hubs' socket servers and file servers) under an object.
int ListeningServers(QObject* aRoot)
{
    int listening = 0;
    // The search goes through all levels below the root. One running hub and one running file
    // server therefore count as 2, and servers that are closed but not yet deleted are left out.
    for (QTcpServer* server : aRoot->findChildren<QTcpServer*>())
        listening += server->isListening() ? 1 : 0;
    return listening;
}

DeviceNav Device()
{
    DeviceNav device;
    // The same id as in the job-status request that reportsToThePage() sends in the page's name.
    device.SetMUID(L"ABCDEF0123");
    return device;
}

} // namespace

class tst_WebViewShellController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void testPort_data();
    void testPort();
    void remoteDebuggingAddress_data();
    void remoteDebuggingAddress();
    void launchedWithoutWindow();
    void reportsToThePage_data();
    void reportsToThePage();
    void associatedDevices();
    void proxyQuestionsAndCredentials();
    void oneMessageScreenAtATime();
    void screenClosesAndTheirSignals();
    void oopsScreenReportsOnce();
    void updateNoticesWithoutWindow();
    void closeWithoutWindowUnloadsNothing();
    void serversStartSelfTestAndTellThePage();
    void aSecondStartReusesTheRunningHub();
    void stopWaitsForTheLastClient();
    void anOldHubClosingLeavesTheNewOne();
    void burstOfStartsAndStops();
    void aHubThatCannotListen();
    void aFileServerThatCannotListen();
    void startPreference();

private:
    // Declared before the shell and so destroyed after it, the same order that cleanup() follows:
    // the shell reads its preferences from this folder.
    std::unique_ptr<PrefsFolder> iPrefs;
    std::unique_ptr<WebViewShell> iShell;
};

void tst_WebViewShellController::initTestCase()
{
    // A QSignalSpy can record arguments only of types known to the meta-object system, and the
    // proxy signal carries both of these.
    qRegisterMetaType<QAuthenticator*>();
    qRegisterMetaType<QNetworkProxy>();
}

void tst_WebViewShellController::init()
{
    // The folder and its page must exist before the shell is made and before a file server starts,
    // as serversStartSelfTestAndTellThePage() fetches index.html through it.
    iPrefs = std::make_unique<PrefsFolder>();
    QDir(iPrefs->Path()).mkpath(QStringLiteral("Resources"));
    QFile index(QDir(iPrefs->Path()).filePath(QStringLiteral("Resources/index.html")));
    QVERIFY(index.open(QIODevice::WriteOnly));
    // The text may stay in the file's buffer until index is destroyed at the end of this method,
    // which is before the test function runs.
    index.write("<html>page</html>");
    iShell = std::make_unique<WebViewShell>(nullptr);
}

void tst_WebViewShellController::cleanup()
{
    iShell.reset();
    // Objects given to deleteLater() would otherwise wait for an event loop and could live on into
    // the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The endpoint and the timings below are static. The tests with a taken port change them, and
    // later tests need the defaults back.
    CKWebSocketServer::SetEndpoint(CKWebSocketServer::Endpoint());
    HttpLocalFileServer::SetDefaultTimings(HttpLocalFileServer::Timings());
    iPrefs.reset();
}

void tst_WebViewShellController::testPort_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("port");
    QTest::newRow("port and another item") << "https://ck.vorlix.com/start?squishPort=9000&x=1" << 9000;
    QTest::newRow("no query") << "https://ck.vorlix.com/start" << 0;
    // An item without an equals sign has no value, so no port is found and the result is 0.
    QTest::newRow("no equals sign") << "https://ck.vorlix.com/start?squishPort&x=1" << 0;
    QTest::newRow("not a number") << "https://ck.vorlix.com/start?squishPort=abc" << 0;
    // The last item with a readable number decides: 9000 is replaced by 9100.
    QTest::newRow("the later readable one") << "https://ck.vorlix.com/?squishPort=9000&squishPort=9100" << 9100;
    // An item whose value is not a number is passed over and does not clear the 9000 found before
    // it.
    QTest::newRow("a later unreadable one") << "https://ck.vorlix.com/?squishPort=9000&squishPort=x" << 9000;
    // The item's name only has to begin with squishPort, so squishPortal is taken as well.
    QTest::newRow("longer name") << "https://ck.vorlix.com/?squishPortal=9200" << 9200;
    // The name is compared with regard to case.
    QTest::newRow("other case") << "https://ck.vorlix.com/?SquishPort=9000" << 0;
    QTest::newRow("empty parts") << "https://ck.vorlix.com/?&&squishPort=9300&" << 9300;
    QTest::newRow("zero") << "https://ck.vorlix.com/?squishPort=0" << 0;
    QTest::newRow("above 65535") << "https://ck.vorlix.com/?squishPort=70000" << 0;
    QTest::newRow("negative") << "https://ck.vorlix.com/?squishPort=-80" << 0;
    // The range is applied to the last readable number, not to each one: 99999 replaces 9000, is
    // then found too large, and the result is 0 rather than 9000.
    QTest::newRow("above 65535 after a good one") << "https://ck.vorlix.com/?squishPort=9000&squishPort=99999" << 0;
}

void tst_WebViewShellController::testPort()
{
    QFETCH(QString, url);
    QFETCH(int, port);
    QCOMPARE(WebViewShell::TestPortFromUrl(url), port);
}

void tst_WebViewShellController::remoteDebuggingAddress_data()
{
    QTest::addColumn<QString>("setting");
    // An empty address means that the setting is refused as a whole.
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("a port") << "9222" << QByteArray("127.0.0.1:9222");
    // Blanks around the number are removed before it is read.
    QTest::newRow("blanks around") << " 9222 " << QByteArray("127.0.0.1:9222");
    QTest::newRow("highest port") << "65535" << QByteArray("127.0.0.1:65535");
    QTest::newRow("zero") << "0" << QByteArray();
    QTest::newRow("above 65535") << "65536" << QByteArray();
    QTest::newRow("all addresses") << "0.0.0.0:9222" << QByteArray();
    QTest::newRow("a host") << "example.test:9222" << QByteArray();
    // Only digits are accepted, so a sign is refused even though +9222 could be read as a number.
    QTest::newRow("signed") << "+9222" << QByteArray();
    QTest::newRow("empty") << "" << QByteArray();
    // Text after a valid port spoils the whole setting; the leading 9222 is not picked out.
    QTest::newRow("words") << "9222 --no-sandbox" << QByteArray();
}

void tst_WebViewShellController::remoteDebuggingAddress()
{
    QFETCH(QString, setting);
    QFETCH(QByteArray, address);
    QCOMPARE(WebViewShell::RemoteDebuggingAddress(setting), address);
}

void tst_WebViewShellController::launchedWithoutWindow()
{
    FacadeSignals facade(iShell.get());
    iShell->onDALaunched();
    // Fired() lists each signal with its count after an x. Comparing the whole list also shows
    // that no other signal was sent.
    QCOMPARE(facade.Fired(), QStringList{QStringLiteral("daLaunchedx1")});
    // With no address given before, this must not make a window, and the next two calls have to
    // cope without one.
    iShell->ShowWebView();
    iShell->onBringWindowToFront();
    iShell->SetUrl(QUrl(QStringLiteral("http://127.0.0.1:1/")));
    QVERIFY(!iShell->WebViewDialog());
    // Without a window there is no geometry to go by, and the available screen area is the answer.
    QCOMPARE(iShell->DefaultGeometry(), SplashLayout::AvailableArea());
}

// Which of the host's reports reach the page, before the controller accepts
// and once it does; the device is handed over in both cases and sent only
// while accepting.
void tst_WebViewShellController::reportsToThePage_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("message");
    // True for the two messages that go out even before the controller accepts, LOGN and APUP. The
    // other reports are held back until then and are not sent later on their own.
    QTest::addColumn<bool>("whileNotAccepting");
    QTest::newRow("status") << "status" << "JOBS" << false;
    QTest::newRow("validating") << "validating" << "CAVA" << false;
    QTest::newRow("cancel downloads") << "cancel" << "CADO" << false;
    QTest::newRow("association") << "association" << "ASSA" << false;
    QTest::newRow("login token") << "token" << "TOKR" << false;
    QTest::newRow("internet status") << "internet" << "ICST" << false;
    QTest::newRow("device state") << "device" << "DEST" << false;
    QTest::newRow("user login") << "login" << "LOGN" << true;
    QTest::newRow("application update") << "update" << "APUP" << true;
}

void tst_WebViewShellController::reportsToThePage()
{
    QFETCH(QString, report);
    QFETCH(QString, message);
    QFETCH(bool, whileNotAccepting);
    PageLog page(iShell->Channel());
    // The page asked for job status, so that a status document is answered.
    FromPage(iShell->Channel(), "JOBS", QStringLiteral("<job-status muid=\"ABCDEF0123\" interval=\"1000\"/>"));
    // Drops whatever the page's own request brought about, so that only the reports made below are
    // counted.
    page.Clear();
    // The same report is made twice, once on either side of onAcceptDizidovions(), so any
    // difference comes from the accepting state alone.
    const auto send = [&] {
        if (report == QLatin1String("status"))
            iShell->onStatus("<?xml version=\"1.0\"?><job-status/>");
        else if (report == QLatin1String("validating"))
            iShell->onValidating(true);
        else if (report == QLatin1String("cancel"))
            iShell->onCancelDownloadsRequestSuccessful(true);
        else if (report == QLatin1String("association"))
            iShell->onDeviceAssociation(true);
        else if (report == QLatin1String("token"))
            iShell->onAuthenticationSubstitutionTokenResponse(500, QByteArray());
        else if (report == QLatin1String("internet"))
            iShell->SendInternetStatus(true);
        else if (report == QLatin1String("device"))
            iShell->onDeviceStateChanged(Device(), QStringLiteral("2024-01-01"), QString(), QString(), false);
        else if (report == QLatin1String("login"))
            iShell->onRequestUserLogin();
        else if (report == QLatin1String("update"))
            iShell->SendApplicationUpdateAvailable(QStringLiteral("5.0.0.1"), false);
    };
    send();
    QCOMPARE(page.Count(message), whileNotAccepting ? 1 : 0);
    iShell->onAcceptDizidovions();
    // Cleared after the switch, so that a message sent by accepting itself is not taken for the
    // report.
    page.Clear();
    send();
    QCOMPARE(page.Count(message), 1);
    // The total is compared as well: one report makes one message and no other kind beside it.
    QCOMPARE(page.messages.count(), 1);
}

void tst_WebViewShellController::associatedDevices()
{
    FacadeSignals facade(iShell.get());
    iShell->onAssociatedDevices(QStringLiteral("A1:B2"));
    QCOMPARE(iPrefs->Get(QStringLiteral("AssociatedDevices/MUIDs")).toString(), QStringLiteral("A1:B2"));
    // A list with devices in it is stored without any word about the login.
    QCOMPARE(facade.Count(QStringLiteral("loginStatus")), 0);
    iShell->onLastCommunication();
    QCOMPARE(facade.Count(QStringLiteral("lastCommunication")), 1);

    // An empty list means that no device is associated any more: it is stored as well, and the
    // host is told through loginStatus with false.
    iShell->onAssociatedDevices(QString());
    // Tells a stored empty value from a missing key, as toString() gives an empty string for both.
    QVERIFY(iPrefs->Get(QStringLiteral("AssociatedDevices/MUIDs")).isValid());
    QCOMPARE(iPrefs->Get(QStringLiteral("AssociatedDevices/MUIDs")).toString(), QString());
    QCOMPARE(facade.Count(QStringLiteral("loginStatus")), 1);
    QCOMPARE(facade.Spy(QStringLiteral("loginStatus"))->at(0).at(0).toBool(), false);
    iShell->onLastCommunication();
    // Still 1: without an associated device the last communication is not passed on.
    QCOMPARE(facade.Count(QStringLiteral("lastCommunication")), 1);

    iShell->onAssociatedDevices(QStringLiteral("C3"));
    iShell->onLastCommunication();
    // Goes from 1 to 2 because a device is associated again.
    QCOMPARE(facade.Count(QStringLiteral("lastCommunication")), 2);
}

void tst_WebViewShellController::proxyQuestionsAndCredentials()
{
    FacadeSignals facade(iShell.get());
    QAuthenticator authenticator;
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 3128);
    iShell->onProxyAuthenticationRequired(proxy, &authenticator);
    QCOMPARE(facade.Fired(), QStringList{QStringLiteral("proxyAuthenticationRequiredx1")});
    QSignalSpy* spy = facade.Spy(QStringLiteral("proxyAuthenticationRequired"));
    QCOMPARE(spy->at(0).at(0).value<QNetworkProxy>(), proxy);
    // The address itself is compared: the receiver has to fill in the very authenticator that the
    // caller handed over, so a copy would be of no use.
    QCOMPARE(spy->at(0).at(1).value<QAuthenticator*>(), &authenticator);
    facade.Clear();
    LogCapture log;
    iShell->SetProxyUsernameAndPassword(QStringLiteral("proxy-user"), QStringLiteral("s3cret-pass"));
    QVERIFY(facade.Fired().isEmpty());
    // The log is captured before the credentials are set, so a password written during that call
    // would be found here.
    QVERIFY(!log.Text().contains(QLatin1String("s3cret-pass")));
}

void tst_WebViewShellController::oneMessageScreenAtATime()
{
    RecordedLevels levels;
    FacadeSignals facade(iShell.get());
    QVERIFY(!iShell->IsSplashScreenActive());
    QVERIFY(!iShell->IsDesktopAppActive());
    iShell->ShowNoInternetSplashScreen(nullptr);
    // The pointer turns null when the screen is deleted, which the test later waits for.
    QPointer<BaseSplashScreen> first = iShell->MessageScreen();
    QVERIFY(qobject_cast<NoInternetSplashScreen*>(first));
    QVERIFY(first->isVisible());
    // The 730 by 410 rectangle is centred in the available area. Only the top left corner is
    // compared, not the size.
    QCOMPARE(first->geometry().topLeft(),
             SplashLayout::CenteredInSize(QRect(0, 0, 730, 410), SplashLayout::AvailableArea()).topLeft());
    QCOMPARE(facade.Count(QStringLiteral("splashScreenOpened")), 1);
    QVERIFY(iShell->IsSplashScreenActive());
    QVERIFY(iShell->IsDesktopAppActive());

    // A second request of any kind makes no second screen.
    iShell->ShowNoInternetSplashScreen(nullptr);
    iShell->ShowDeviceNotSupportedSplashScreen(UiFacadeDefs::InDashMediaProgram, nullptr);
    iShell->onShowOopsMessage();
    // The screen that came first stays, whichever kind is asked for afterwards, and
    // splashScreenOpened is not sent again.
    QCOMPARE(iShell->MessageScreen(), first.data());
    QCOMPARE(facade.Count(QStringLiteral("splashScreenOpened")), 1);
    // Opening the web view while the screen is open only brings the screen
    // to the front: no window is made.
    iShell->ShowWebView(QStringLiteral("http://127.0.0.1:1/"), nullptr, UiFacadeDefs::NoUpdate, QString(), false, 0,
                        nullptr);
    QVERIFY(!iShell->WebViewDialog());
    QCOMPARE(iShell->MessageScreen(), first.data());
    iShell->SetUrl(QUrl(QStringLiteral("http://127.0.0.1:1/other")));
    QVERIFY(first->isVisible());

    // Only a device-not-supported screen is closed by its own close.
    iShell->CloseDeviceNotSupportedSplashScreen();
    QCOMPARE(iShell->MessageScreen(), first.data());
    iShell->CloseNoInternetSplashScreen();
    // The controller lets go of the screen at once, while the object itself is deleted later. That
    // is why this is a plain check and the one on first is a wait.
    QVERIFY(!iShell->MessageScreen());
    QVERIFY(!iShell->IsSplashScreenActive());
    QTRY_VERIFY(first.isNull());
    QCOMPARE(facade.Count(QStringLiteral("unloadPlugin")), 0);

    iShell->ShowDeviceNotSupportedSplashScreen(UiFacadeDefs::OlderDesktopProduct, nullptr);
    QPointer<BaseSplashScreen> dns = iShell->MessageScreen();
    QVERIFY(qobject_cast<DeviceNotSupportedSplashScreen*>(dns));
    // The two closes differ: this one also takes down a device-not-supported screen, whereas the
    // device-not-supported close above left the no-internet screen open.
    iShell->CloseNoInternetSplashScreen();
    QTRY_VERIFY(dns.isNull());
}

// Closing the application from a screen, or choosing to download the other
// program, closes the screen; none of them unloads the plug-in.
void tst_WebViewShellController::screenClosesAndTheirSignals()
{
    FacadeSignals facade(iShell.get());
    iShell->ShowDeviceNotSupportedSplashScreen(UiFacadeDefs::OlderDesktopProduct, nullptr);
    QPointer<BaseSplashScreen> dns = iShell->MessageScreen();
    // Clicking the real button covers the whole way from the screen through the controller to the
    // host's signal.
    QTest::mouseClick(dns->findChild<QPushButton*>(QStringLiteral("pushButtonUpdate")), Qt::LeftButton);
    QCOMPARE(facade.Count(QStringLiteral("downloadAndInstall")), 1);
    QVERIFY(!iShell->MessageScreen());
    QTRY_VERIFY(dns.isNull());

    iShell->ShowNoInternetSplashScreen(nullptr);
    QPointer<BaseSplashScreen> noInternet = iShell->MessageScreen();
    // Escape stands for the user closing the screen; it has the same effect on the controller as a
    // close by the host.
    QTest::keyClick(noInternet, Qt::Key_Escape);
    QVERIFY(!iShell->MessageScreen());
    QTRY_VERIFY(noInternet.isNull());

    iShell->ShowDeviceNotSupportedSplashScreen(UiFacadeDefs::OlderDesktopProduct, nullptr);
    QPointer<BaseSplashScreen> again = iShell->MessageScreen();
    // Neither this call nor the next closes the screen or leaves it in a state in which the
    // regular close fails.
    iShell->onRemoveModalState();
    iShell->ActiveSplashSreen();
    iShell->CloseDeviceNotSupportedSplashScreen();
    QVERIFY(!iShell->MessageScreen());
    QTRY_VERIFY(again.isNull());
    QCOMPARE(facade.Count(QStringLiteral("unloadPlugin")), 0);
    // Still 1 from the click on the first screen: neither Escape nor the host's close asks for a
    // download.
    QCOMPARE(facade.Count(QStringLiteral("downloadAndInstall")), 1);
}

void tst_WebViewShellController::oopsScreenReportsOnce()
{
    LogCapture log;
    RecordingErrorReporter reports;
    iShell->onShowOopsMessage();
    QVERIFY(qobject_cast<OopsMessageSplashScreen*>(iShell->MessageScreen()));
    // The screen is already open, so this request must neither make another one nor send a second
    // report.
    iShell->onShowOopsMessage();
    // The number is written in decimal, so the id reads 167772222_503, with the status code where
    // other reports carry the system version.
    QCOMPARE(reports.Ids(), QStringList{QStringLiteral("%1_503").arg(0xa00003e)});
    const QString text = log.Text();
    QCOMPARE(text.count(QStringLiteral("|%1|Error|WebViewShell::onShowOopsMessage|Rovanta Dizidov main page giving a 503 status code").arg(0xa00003e)), 1);
}

void tst_WebViewShellController::updateNoticesWithoutWindow()
{
    iShell->ShowNoInternetSplashScreen(nullptr);
    QPointer<BaseSplashScreen> screen = iShell->MessageScreen();
    // These notices are meant for the web-view window. Without one, neither they nor the two calls
    // after the loop may replace or hide the open message screen.
    for (const auto kind : {UiFacadeDefs::NormalUpdate, UiFacadeDefs::CriticalUpdate, UiFacadeDefs::BetaUpdate})
        iShell->NotifyApplicationUpdate(kind);
    iShell->SetRescueProgress(true, QStringLiteral("restoring"));
    iShell->SetMessageText(UiFacadeDefs::Message1, QStringLiteral("text"));
    QCOMPARE(iShell->MessageScreen(), screen.data());
    QVERIFY(screen->isVisible());
}

void tst_WebViewShellController::closeWithoutWindowUnloadsNothing()
{
    FacadeSignals facade(iShell.get());
    iShell->CloseWebView(true);
    // unloadPlugin follows the closing of a window. There was none, so the host must not be asked
    // to unload the plug-in.
    QCOMPARE(facade.Count(QStringLiteral("unloadPlugin")), 0);
    iShell->ShowNoInternetSplashScreen(nullptr);
    QPointer<BaseSplashScreen> screen = iShell->MessageScreen();
    // With no window but a message screen open, the same call closes that screen, again without
    // unloadPlugin.
    iShell->CloseWebView(true);
    QVERIFY(!iShell->MessageScreen());
    QTRY_VERIFY(screen.isNull());
    QCOMPARE(facade.Count(QStringLiteral("unloadPlugin")), 0);
    iShell->CloseView(true);
    QCOMPARE(facade.Count(QStringLiteral("unloadPlugin")), 0);
}

// The hub is proved by its self-test before the file server starts; then
// the page gets both addresses in one message.
void tst_WebViewShellController::serversStartSelfTestAndTellThePage()
{
    RecordingErrorReporter reports;
    PageLog page(iShell->Channel());
    iShell->StartWebsocketServer();
    QPointer<CKWebSocketServer> hub = iShell->WebSocketServer();
    // The hub listens as soon as the call returns, whereas the page hears of it only after the
    // self-test, hence the wait on the next check.
    QVERIFY(hub && hub->IsListening());
    QTRY_COMPARE(page.Count(QStringLiteral("WSUS")), 1);
    const QStringList urls = WebServerUrls(page.LastContent(QStringLiteral("WSUS")));
    QCOMPARE(urls.value(0), QStringLiteral("ws://127.0.0.1:%1").arg(hub->Port()));
    HttpLocalFileServer* files = iShell->LocalFileServer();
    QVERIFY(files && files->isListening());
    QCOMPARE(urls.value(1), QStringLiteral("http://127.0.0.1:%1").arg(files->serverPort()));
    QVERIFY(reports.Ids().isEmpty());
    // The self-test client may still be waiting for its deletion at this point, so none or one is
    // accepted.
    QCOMPARE(iShell->findChildren<TestWebSocketClient*>().count() <= 1, true);

    // The page's address is an allowed origin of the hub; the file server
    // serves the resources folder.
    QWebSocket fromPage(urls.value(1));
    // The hub sends a message to its sender too, so the ping coming back shows that this origin
    // was admitted.
    QSignalSpy texts(&fromPage, &QWebSocket::textMessageReceived);
    fromPage.open(QUrl(urls.value(0)));
    QTRY_COMPARE(fromPage.state(), QAbstractSocket::ConnectedState);
    fromPage.sendTextMessage(QStringLiteral("ping"));
    QTRY_COMPARE(texts.count(), 1);
    QTcpSocket http;
    http.connectToHost(QHostAddress::LocalHost, files->serverPort());
    QVERIFY(http.waitForConnected(5000));
    http.write("GET / HTTP/1.1\r\n\r\n");
    QByteArray answer;
    // The answer may arrive in pieces. Each try adds what has come so far, until the text ends
    // with the page that init() wrote.
    QTRY_VERIFY((answer += http.readAll()).endsWith("<html>page</html>"));
}

void tst_WebViewShellController::aSecondStartReusesTheRunningHub()
{
    PageLog page(iShell->Channel());
    iShell->StartWebsocketServer();
    // The self-test begun by the first start is not repeated, and one message reaches the page,
    // not two.
    iShell->StartWebsocketServer();   // while the self-test runs
    QTRY_COMPARE(page.Count(QStringLiteral("WSUS")), 1);
    QPointer<CKWebSocketServer> hub = iShell->WebSocketServer();
    QPointer<HttpLocalFileServer> files = iShell->LocalFileServer();
    const QString first = page.LastContent(QStringLiteral("WSUS"));
    iShell->StartWebsocketServer();   // both addresses known: sent again
    // Compared without waiting: with both addresses known, the message goes out during the call
    // itself.
    QCOMPARE(page.Count(QStringLiteral("WSUS")), 2);
    QCOMPARE(page.LastContent(QStringLiteral("WSUS")), first);
    // Gives a further message, or one sent twice, the time to appear.
    QTest::qWait(100);
    QCOMPARE(page.Count(QStringLiteral("WSUS")), 2);
    QCOMPARE(iShell->WebSocketServer(), hub.data());
    QCOMPARE(iShell->LocalFileServer(), files.data());
    QCOMPARE(iShell->findChildren<CKWebSocketServer*>().count(), 1);
    QCOMPARE(iShell->findChildren<HttpLocalFileServer*>().count(), 1);
    // One hub and one file server, so the three starts left no extra listener behind.
    QCOMPARE(ListeningServers(iShell.get()), 2);
}

// A stop closes the hub's clients with 1000; the hub goes once the last
// client has left; the file server goes at once.
void tst_WebViewShellController::stopWaitsForTheLastClient()
{
    PageLog page(iShell->Channel());
    iShell->StartWebsocketServer();
    QTRY_COMPARE(page.Count(QStringLiteral("WSUS")), 1);
    QPointer<CKWebSocketServer> hub = iShell->WebSocketServer();
    QPointer<HttpLocalFileServer> files = iShell->LocalFileServer();
    QWebSocket client;
    QSignalSpy gone(&client, &QWebSocket::disconnected);
    client.open(hub->ServerUrl());
    QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
    // Waits until the hub itself counts the client. Stopping earlier could find no client, and
    // there would be nothing to wait for.
    QTRY_VERIFY(!hub->CanDeleteServer());

    iShell->StopWebsocketServer();
    // The controller drops the file server within the call; the object is gone a little later.
    QVERIFY(!iShell->LocalFileServer());
    QTRY_VERIFY(files.isNull());
    QTRY_COMPARE(gone.count(), 1);
    QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    // The hub deletes nothing itself here: the controller removes it once closed() comes with no
    // client left.
    QTRY_VERIFY(hub.isNull());
    QVERIFY(!iShell->WebSocketServer());
    QCOMPARE(ListeningServers(iShell.get()), 0);

    // A stop with nothing running changes nothing.
    iShell->StopWebsocketServer();
    // Still the one message from the start: stopping, with or without servers running, sends the
    // page nothing.
    QCOMPARE(page.Count(QStringLiteral("WSUS")), 1);
}

// The closing of a hub that was stopped acts on that hub only, also when a
// newer hub has been started meanwhile.
void tst_WebViewShellController::anOldHubClosingLeavesTheNewOne()
{
    const auto owner = std::make_shared<Platform::FakeTcpPeerOwner>();
    Platform::ScopedFactory<Platform::TcpPeerOwner> guard(owner);   // every client is this user's
    PageLog page(iShell->Channel());
    iShell->StartWebsocketServer();
    QTRY_COMPARE(page.Count(QStringLiteral("WSUS")), 1);
    QPointer<CKWebSocketServer> old = iShell->WebSocketServer();
    // A client that takes its time to leave: it stopped reading.
    StalledClient lingering(old->Port());
    QVERIFY(lingering.IsConnected());
    QVERIFY(lingering.Feed(old->ServerUrl()));

    iShell->StopWebsocketServer();
    // The stalled client keeps the stopped hub alive beyond the stop, so the next start happens
    // while the old hub still exists.
    QVERIFY(old);   // waits for its client
    iShell->StartWebsocketServer();
    QPointer<CKWebSocketServer> fresh = iShell->WebSocketServer();
    // A hub that is closing is not reused. The new start makes a second hub that listens while the
    // old one waits.
    QVERIFY(fresh && fresh != old && fresh->IsListening());
    QTRY_COMPARE(page.Count(QStringLiteral("WSUS")), 2);

    lingering.Abort();
    // Losing its last client makes the old hub report closed() once more. The controller must then
    // delete that hub and not the one it currently uses.
    QTRY_VERIFY(old.isNull());
    QCOMPARE(iShell->WebSocketServer(), fresh.data());
    QVERIFY(fresh->IsListening());
}

void tst_WebViewShellController::burstOfStartsAndStops()
{
    PageLog page(iShell->Channel());
    for (int i = 0; i < 15; ++i) {
        iShell->StartWebsocketServer();
        // Events run in rounds 0, 3, 6, 9 and 12 only. Some stops thus meet a self-test that has
        // made progress, and others one that has hardly begun.
        if (i % 3 == 0)
            QCoreApplication::processEvents();
        iShell->StopWebsocketServer();
        // Every round ends with a start, so one hub must be left running, and the next round's
        // first start meets it.
        iShell->StartWebsocketServer();
    }
    // How many self-tests get far enough to tell the page depends on timing, so only a lower bound
    // is given.
    QTRY_VERIFY(page.Count(QStringLiteral("WSUS")) >= 1);
    // Stopped hubs, file servers and self-test clients are deleted later, hence the waits until
    // only the last set is left.
    QTRY_COMPARE(iShell->findChildren<CKWebSocketServer*>().count(), 1);
    QTRY_COMPARE(iShell->findChildren<HttpLocalFileServer*>().count(), 1);
    QTRY_COMPARE(iShell->findChildren<TestWebSocketClient*>().count(), 0);
    QCOMPARE(ListeningServers(iShell.get()), 2);
    const QStringList urls = WebServerUrls(page.LastContent(QStringLiteral("WSUS")));
    // The last message must name the servers that survived, not ones from an earlier round.
    QCOMPARE(urls.value(0), QStringLiteral("ws://127.0.0.1:%1").arg(iShell->WebSocketServer()->Port()));
    QCOMPARE(urls.value(1), QStringLiteral("http://127.0.0.1:%1").arg(iShell->LocalFileServer()->serverPort()));
}

void tst_WebViewShellController::aHubThatCannotListen()
{
    LogCapture log;
    RecordingErrorReporter reports;
    PageLog page(iShell->Channel());
    ClosedPort taken;
    CKWebSocketServer::SetEndpoint(CKWebSocketServer::Endpoint{taken.port()});
    iShell->StartWebsocketServer();
    // Checked without waiting, as the failure is reported during the start itself. In decimal the
    // number is 167772220, followed by the system version.
    QCOMPARE(reports.Ids(), QStringList{QStringLiteral("%1_%2").arg(0xa00003c).arg(OsVersion())});
    QVERIFY(log.Text().contains(QStringLiteral("|%1|Error|WebViewShell::StartWebsocketServer|failed to open web socket ").arg(0xa00003c)));
    QTest::qWait(100);
    // Without a listening hub there is no self-test, and therefore neither a file server nor a
    // message to the page.
    QCOMPARE(page.Count(QStringLiteral("WSUS")), 0);
    QVERIFY(!iShell->LocalFileServer());

    // A later start replaces the hub that failed.
    CKWebSocketServer::SetEndpoint(CKWebSocketServer::Endpoint());
    iShell->StartWebsocketServer();
    QTRY_COMPARE(page.Count(QStringLiteral("WSUS")), 1);
    QTRY_COMPARE(iShell->findChildren<CKWebSocketServer*>().count(), 1);
}

void tst_WebViewShellController::aFileServerThatCannotListen()
{
    PageLog page(iShell->Channel());
    ClosedPort taken;
    HttpLocalFileServer::Timings timings;
    // The port is part of the default timings, which the controller's file server takes over. With
    // a port that is already taken it cannot listen.
    timings.port = taken.port();
    HttpLocalFileServer::SetDefaultTimings(timings);
    iShell->StartWebsocketServer();
    // The hub works without the file server, so the page is told all the same, with an empty
    // second address.
    QTRY_COMPARE(page.Count(QStringLiteral("WSUS")), 1);
    const QStringList urls = WebServerUrls(page.LastContent(QStringLiteral("WSUS")));
    QCOMPARE(urls.value(0), QStringLiteral("ws://127.0.0.1:%1").arg(iShell->WebSocketServer()->Port()));
    QCOMPARE(urls.value(1), QString());
}

void tst_WebViewShellController::startPreference()
{
    // A preference that was never set counts as no.
    QVERIFY(!iShell->CanStartWebsocketServer());
    iPrefs->Set(QStringLiteral("Notifications/StartWebsocketServer"), true);
    // The shell was made before the value was written, so the preference is read at each call and
    // not kept from the start.
    QVERIFY(iShell->CanStartWebsocketServer());
    iPrefs->Set(QStringLiteral("Notifications/StartWebsocketServer"), false);
    QVERIFY(!iShell->CanStartWebsocketServer());
}

// The message screens are widgets, so these tests need a full application object.
QTEST_MAIN(tst_WebViewShellController)
#include "tst_WebViewShellController.moc"
