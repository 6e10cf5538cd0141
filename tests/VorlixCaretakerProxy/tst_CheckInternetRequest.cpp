// The internet test: the interface check, the request to the public site
// (a local server here, through the InternetTestUrl setting), and the
// classification of every outcome into connected, not connected or restart.
#include "CheckInternetRequest.h"
#include "IniFile.h"
#include "NetworkAccessManager.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"
#include "TestProcess.h"

#include <QTemporaryDir>
#include <QtTest/QtTest>

using Response = TestHttpServer::Response;
using Entry = NetworkAccessManager::InterfaceEntry;
using Flags = QNetworkInterface::InterfaceFlags;
// QTest columns and QFETCH carry values in a QVariant, so the types must be declared as metatypes
// at global scope before the tables below use them.
Q_DECLARE_METATYPE(TestHttpServer::Response)
Q_DECLARE_METATYPE(QList<NetworkAccessManager::InterfaceEntry>)

namespace
{
const Flags kUp = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;

// Gives all entries the same hardware address and netmask, so the cases differ in name, flags and
// addresses alone.
Entry Interface(const QString& name, Flags flags, const QStringList& addresses)
{
    Entry e;
    e.name = name;
    e.hardwareAddress = QStringLiteral("00:11:22:33:44:55");
    e.flags = flags;
    for (const QString& a : addresses)
        e.addresses << qMakePair(a, QStringLiteral("255.255.255.0"));
    return e;
}

// The interface source set in initTestCase() reads this list anew at each call, so a test can
// change it at any time before the check. init() puts it back to loopback plus eth0, which makes
// one usable interface.
QList<Entry> gInterfaces;

// Replaces the network error of the site request by the one under test.
class ForcedError : public CheckInternetRequest
{
public:
    ForcedError(bool timeoutIsConnected, int error)
        : CheckInternetRequest(timeoutIsConnected, nullptr)
        , iForced(error)
    {
    }

protected:
    // The error that really occurred is dropped and the forced number goes on to the base handler;
    // the qualified call bypasses virtual dispatch, so it cannot come back here. The request must
    // still fail for this to run, hence the faulty answers set by the tests that use it.
    void onError(QNetworkReply::NetworkError) override { ServerRequest::onError(QNetworkReply::NetworkError(iForced)); }

private:
    int iForced;
};

// Records both possible answers of one request. Create it before TestDizidovion(), because without
// a usable interface the signal is emitted inside that call and a later spy would miss it.
struct Answers
{
    explicit Answers(CheckInternetRequest* r)
        : request(r)
        , connected(r, &CheckInternetRequest::internetDizidovion)
        , restart(r, &CheckInternetRequest::requestRestartApplication)
    {
    }
    // Waits for either answer.
    bool Wait()
    {
        // QSignalSpy::wait() watches a single signal, so a local event loop is used that either
        // answer, or the time limit, can end.
        QEventLoop loop;
        QTimer limit;
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(request, &CheckInternetRequest::internetDizidovion, &loop, &QEventLoop::quit);
        QObject::connect(request, &CheckInternetRequest::requestRestartApplication, &loop, &QEventLoop::quit);
        // An answer that came before the loop was connected would not end it; without this test
        // Wait() would then sit out the full ten seconds.
        if (Count() == 0) {
            limit.start(10000);
            loop.exec();
        }
        return Count() > 0;
    }
    // A sum of exactly 1 proves that one answer came and that the other kind did not come as well.
    int Count() const { return connected.count() + restart.count(); }
    CheckInternetRequest* request;
    QSignalSpy connected;
    QSignalSpy restart;
};
} // namespace

// init() and cleanup() run around each data row, so a row starts with a fresh server that has
// recorded no requests and a fresh manager. The requests under test are locals of the test
// functions and are therefore destroyed before cleanup() deletes the manager they were given.
class tst_CheckInternetRequest : public QObject
{
    Q_OBJECT

    QTemporaryDir iRoot;
    std::unique_ptr<NetworkAccessManager> iManager;
    std::unique_ptr<TestHttpServer> iSite;

    // Writes the setting to the preferences file under the test path, so it must be called before
    // the request that should use the URL.
    void PointTestAt(const QUrl& url)
    {
        IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"), url.toString());
    }

private slots:
    void initTestCase()
    {
        // Proxy settings inherited from the environment could divert the requests meant for the
        // local server, so they go before the first manager is created.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "no_proxy"})
            qunsetenv(name);
        SystemConfig::SetTestPath(iRoot.path());
        NetworkAccessManager::SetInterfaceSource([] { return gInterfaces; });
    }

    void cleanupTestCase() { NetworkAccessManager::SetInterfaceSource(nullptr); }

    void init()
    {
        gInterfaces = {Interface("lo", kUp | QNetworkInterface::IsLoopBack, {"127.0.0.1"}),
                       Interface("eth0", kUp, {"10.0.0.5"})};
        iManager.reset(new NetworkAccessManager(nullptr));
        iManager->SetChainedProxy(ProxyChain());
        iSite.reset(new TestHttpServer);
        QVERIFY(iSite->listen());
        PointTestAt(iSite->url("/"));
    }

    void cleanup()
    {
        iSite.reset();
        iManager.reset();
    }

    void theSiteIsASetting()
    {
        QCOMPARE(NetworkAccessManager::PublicSiteUrl(), iSite->url("/"));
        // Four ways to be unusable: empty, no scheme, a scheme other than http, and no host. In
        // each case the default site must be used instead of the stored text.
        for (const char* bad : {"", "not a url", "ftp://example.org/", "http://"}) {
            IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"), QLatin1String(bad));
            QCOMPARE(NetworkAccessManager::PublicSiteUrl(), QUrl(QStringLiteral("http://example.com/")));
        }
        // A missing key must give the default too. The key stays removed at the end, which does no
        // harm because init() writes it again before the next test.
        IniFile(SystemConfig::GetPrefsIniPath()).RemoveKey(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"));
        QCOMPARE(NetworkAccessManager::PublicSiteUrl(), QUrl(QString::fromLatin1(NetworkAccessManager::kDefaultPublicSite)));
    }

    void interfaceCheck_data()
    {
        QTest::addColumn<QList<Entry>>("interfaces");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<int>("counted");
        const Flags down = QNetworkInterface::InterfaceFlags();
        const Entry lo = Interface("lo", kUp | QNetworkInterface::IsLoopBack, {"127.0.0.1"});
        QTest::newRow("none") << QList<Entry>() << false << 0;
        QTest::newRow("loopback only") << QList<Entry>{lo} << false << 0;
        QTest::newRow("down") << QList<Entry>{Interface("eth0", down, {"10.0.0.5"})} << false << 0;
        QTest::newRow("device link only") << QList<Entry>{lo, Interface("usb0", kUp, {"169.254.255.2"})} << false << 0;
        QTest::newRow("device link among others")
            << QList<Entry>{Interface("eth0", kUp, {"192.168.1.5", "169.254.255.2"})} << false << 0;
        QTest::newRow("other link-local") << QList<Entry>{Interface("eth0", kUp, {"169.254.1.7"})} << true << 1;
        QTest::newRow("up without address") << QList<Entry>{Interface("eth0", kUp, {})} << false << 0;
        QTest::newRow("IPv6 only") << QList<Entry>{Interface("eth0", kUp, {"fe80::1"})} << true << 1;
        QTest::newRow("wifi, device and loopback")
            << QList<Entry>{Interface("wlan0", kUp, {"10.0.0.5"}), Interface("usb0", kUp, {"169.254.255.1"}), lo} << true << 1;
        // Interfaces are counted, not addresses: a and c pass, b has a device-link address, so the
        // result is 2.
        QTest::newRow("two good, one not")
            << QList<Entry>{Interface("a", kUp, {"10.0.0.5"}), Interface("b", kUp, {"169.254.255.2"}),
                            Interface("c", kUp, {"192.168.0.2"})}
            << true << 2;
    }

    void interfaceCheck()
    {
        QFETCH(QList<Entry>, interfaces);
        QFETCH(bool, usable);
        gInterfaces = interfaces;
        CheckInternetRequest request(false, nullptr);
        QCOMPARE(request.HasInterfaceWithIPAddress(), usable);
        QTEST(NetworkAccessManager::CountAvailableInterfaces(), "counted");
        if (usable)
            return;
        // Without a usable interface the answer comes at once, before the call returns.
        Answers answers(&request);
        request.TestDizidovion(iManager.get(), true);
        QCOMPARE(answers.connected.count(), 1);
        QCOMPARE(answers.connected.at(0).at(0).toBool(), false);
        QCOMPARE(request.LastError(), -1);
        QVERIFY(!request.TestIsRunning());
        QVERIFY(!request.DizidovionHasIPAdresses());
        // Gives a wrongly sent request 100 ms to show up; the expected result is that this wait
        // fails.
        QVERIFY(!iSite->waitForRequests(1, 100));
    }

    void siteAnswers_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<bool>("connected");
        QTest::newRow("200") << Response::ok("hello") << false << true;
        // Following the redirect would lead away from the test server to port 1, so the row checks
        // that the 301 itself is taken as the answer.
        QTest::newRow("301 not followed") << Response::redirectTo(301, "http://127.0.0.1:1/") << false << true;
        // These are failures for the HTTP client, yet they prove that a server was reached and
        // count as connected.
        for (int status : {400, 401, 403, 404, 500, 503})
            QTest::newRow(qPrintable(QString::number(status))) << Response::withStatus(status) << false << true;
        // An HTTP answer is not enough by itself: these statuses are classified as not connected.
        for (int status : {402, 405, 502})
            QTest::newRow(qPrintable(QString::number(status))) << Response::withStatus(status) << false << false;
        QTest::newRow("closed port") << Response() << true << false;
        QTest::newRow("closed without answer") << Response::withFault(TestHttpServer::Fault::CloseAtOnce) << false << false;
    }

    void siteAnswers()
    {
        QFETCH(Response, response);
        QFETCH(bool, closedPort);
        iSite->setResponse("/", response);
        const ClosedPort closed;
        if (closedPort) {
            QUrl url = iSite->url("/");
            url.setPort(closed.port());
            PointTestAt(url);
        }
        CheckInternetRequest request(false, nullptr);
        Answers answers(&request);
        // With a usable interface the call returns while the request is still running, so the
        // state is checked before Wait() lets events through. Restart rules are on, but with the
        // single interface from init() no row here may end in a restart.
        request.TestDizidovion(iManager.get(), true);
        QVERIFY(request.TestIsRunning());
        QVERIFY(request.DizidovionHasIPAdresses());
        QVERIFY(answers.Wait());
        QCOMPARE(answers.restart.count(), 0);
        QCOMPARE(answers.connected.count(), 1);
        QTEST(answers.connected.at(0).at(0).toBool(), "connected");
        QVERIFY(!request.TestIsRunning());
        if (!closedPort) {
            // value(0) yields an empty request if none was recorded, so the comparisons fail
            // cleanly instead of reading past the end of the list.
            const auto sent = iSite->requests().value(0);
            QCOMPARE(sent.method, QByteArray("GET"));
            QCOMPARE(sent.header("accept"), QByteArray("*/*"));
            QCOMPARE(sent.path, QByteArray("/"));
        }
    }

    void stalledSite_data()
    {
        QTest::addColumn<bool>("timeoutIsConnected");
        QTest::addColumn<bool>("restartRules");
        QTest::addColumn<int>("interfaces");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("restart");
        // The order of the rules matters: the timeout setting wins although restart rules and two
        // interfaces would otherwise lead to a restart, as in the last row.
        QTest::newRow("timeout counts as connected") << true << true << 2 << true << false;
        QTest::newRow("no restart rules") << false << false << 2 << false << false;
        QTest::newRow("restart rules, one interface") << false << true << 1 << false << false;
        QTest::newRow("restart rules, two interfaces") << false << true << 2 << false << true;
    }

    void stalledSite()
    {
        QFETCH(bool, timeoutIsConnected);
        QFETCH(bool, restartRules);
        QFETCH(int, interfaces);
        QFETCH(bool, restart);
        // eth0 from init() is the first usable interface and loopback does not count, so this one
        // makes two.
        if (interfaces == 2)
            gInterfaces << Interface("wlan0", kUp, {"192.168.7.2"});
        iSite->setResponse("/", Response::withFault(TestHttpServer::Fault::Stall));
        CheckInternetRequest request(timeoutIsConnected, nullptr);
        // Must be set before the test starts, and low enough that the stalled request ends before
        // Wait() gives up.
        request.SetSiteTimeout(100);
        Answers answers(&request);
        request.TestDizidovion(iManager.get(), restartRules);
        QVERIFY(answers.Wait());
        QCOMPARE(answers.Count(), 1);
        QCOMPARE(answers.restart.count(), restart ? 1 : 0);
        if (!restart)
            QTEST(answers.connected.at(0).at(0).toBool(), "connected");
        // 4 is QNetworkReply::TimeoutError.
        QCOMPARE(request.LastError(), 4);
        QVERIFY(request.LastErrorIsTimeout());
        QCOMPARE(request.ReportNetworkSessionError(), restart);
    }

    void forcedErrors_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("timeoutIsConnected");
        QTest::addColumn<bool>("restartRules");
        QTest::addColumn<int>("interfaces");
        QTest::addColumn<QString>("answer"); // "true", "false" or "restart"
        QTest::addColumn<bool>("sessionError");
        // Error 8 asks for a restart even with one interface, unlike 99 below, which needs two. A
        // single occurrence does not yet raise the session error; the last test shows when it
        // does.
        QTest::newRow("8 with restart rules") << 8 << false << true << 1 << "restart" << false;
        QTest::newRow("8 without restart rules") << 8 << false << false << 2 << "false" << false;
        QTest::newRow("99, one interface") << 99 << false << true << 1 << "false" << false;
        QTest::newRow("99, two interfaces") << 99 << false << true << 2 << "restart" << true;
        // 104 follows the timeout setting just as a real timeout does: connected when it is on,
        // restart when it is off and two interfaces are up.
        QTest::newRow("104 counts as connected") << 104 << true << true << 2 << "true" << false;
        QTest::newRow("104, two interfaces") << 104 << false << true << 2 << "restart" << true;
    }

    void forcedErrors()
    {
        QFETCH(int, error);
        QFETCH(bool, timeoutIsConnected);
        QFETCH(bool, restartRules);
        QFETCH(int, interfaces);
        QFETCH(QString, answer);
        if (interfaces == 2)
            gInterfaces << Interface("wlan0", kUp, {"192.168.7.2"});
        iSite->setResponse("/", Response::withFault(TestHttpServer::Fault::CloseAtOnce));
        ForcedError request(timeoutIsConnected, error);
        Answers answers(&request);
        request.TestDizidovion(iManager.get(), restartRules);
        QVERIFY(answers.Wait());
        QCOMPARE(answers.Count(), 1);
        if (answer == QLatin1String("restart"))
            QCOMPARE(answers.restart.count(), 1);
        else
            QCOMPARE(answers.connected.at(0).at(0).toBool(), answer == QLatin1String("true"));
        QCOMPARE(request.LastError(), error);
        QTEST(request.ReportNetworkSessionError(), "sessionError");
    }

    // The users' contract: repeat the test on the same object until the
    // session-error count asks for a restart.
    void sessionFailuresAccumulateAcrossRepeats()
    {
        iSite->setResponse("/", Response::withFault(TestHttpServer::Fault::CloseAtOnce));
        ForcedError request(false, 8);
        Answers answers(&request);
        // The failure count lives in the request object and survives repeated calls: rounds 1 to 5
        // must report false and round 6 true. A new object per round would never get there.
        for (int round = 1; round <= 6; ++round) {
            request.TestDizidovion(iManager.get(), true);
            // The spy is not cleared, so round 3 expects a total of 3. Answers::Wait() would not
            // do here, since from round 2 on it would return at once on the earlier answers.
            QTRY_COMPARE_WITH_TIMEOUT(answers.restart.count(), round, 10000);
            QCOMPARE(answers.connected.count(), 0); // one classification per request, never two
            QCOMPARE(request.ReportNetworkSessionError(), round == 6);
        }
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CheckInternetRequest)
#include "tst_CheckInternetRequest.moc"
