// The core manager's internet tests against a local test site (up, refusing,
// failing, stalled) and without any usable network interface, and the
// comparison of a device's server environment with the application's.
#include "CheckInternetRequest.h"
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "FeedTestSupport.h"
#include "LogCapture.h"
#include "RecordingNavUnitManager.h"
#include "ServerRequest.h"
#include "RegisteredTimer.h"
#include "TestHttpServer.h"
#include "TestProcess.h"

#include <QtTest>

#include <memory>

using namespace FeedTest;

namespace
{
const QString kName = QStringLiteral("Rovanta Dizidov");
} // namespace

class tst_CaretakerManagerInternet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void errorClasses_data();
    void errorClasses();
    void restoredStopsAReadyDevice();
    void adapterEventRetestsThenRestarts();
    void secondAdapterEventDuringATest();
    void adapterEventIgnored();
    void noUsableInterface();

    void environment_data();
    void environment();
    void deviceAddressesThatAreNoAddress_data();
    void deviceAddressesThatAreNoAddress();
    void oneComparisonPerConnection();
    void feedUrlUpdate_data();
    void feedUrlUpdate();
    void jobListPeekAsksAgain();

private:
    int SiteRequests() const;
    RecordingNavUnitManager* AddDevice(unsigned long aGroup);

    TestHttpServer iServer;
    TestHttpServer::Response iSite;
    int iInternetTests = 0;
    int iInternetTestsDone = 0;
    int iServerRequests = 0;
    int iServerRequestsDone = 0;
    std::unique_ptr<Folder> iFolder;
    std::unique_ptr<CaretakerManager> iManager;
    std::unique_ptr<DeviceNav> iRecord;
};

void tst_CaretakerManagerInternet::initTestCase()
{
    QVERIFY(iServer.listen());
    iServer.setHandler([this](const TestHttpServer::Request& aRequest) {
        if (aRequest.path == "/site")
            return iSite;
        return TestHttpServer::Response::withStatus(304);
    });
}

void tst_CaretakerManagerInternet::init()
{
    UseOneUsableInterface();
    iServer.clearRequests();
    iSite = TestHttpServer::Response::ok("up");
    iFolder.reset(new Folder(iServer.url(QStringLiteral("/ck/configuration")), iServer.url(QStringLiteral("/site"))));
    iManager.reset(new CaretakerManager(kName));
    iFolder->Prepare(*iManager);
    CaretakerManager::Timings timings;
    timings.internetRetestMs = 10;
    timings.environmentDelayMs = 20;
    timings.environmentOtherDelayMs = 40;
    iManager->SetTimings(timings);
    // What the manager starts is counted when it starts and when it ends.
    iInternetTests = iInternetTestsDone = iServerRequests = iServerRequestsDone = 0;
    CaretakerManager::Factory factory;
    factory.internetTest = [this](QObject* aParent) {
        // The site's production time-out: a loaded machine must not turn a
        // slow answer into "no internet".
        auto* test = new CheckInternetRequest(false, aParent);
        ++iInternetTests;
        connect(test, &CheckInternetRequest::internetDizidovion, this, [this] { ++iInternetTestsDone; });
        return test;
    };
    factory.serverRequest = [this](bool aUseResponseCache, QObject* aParent) {
        auto* request = new ServerRequest(aUseResponseCache, aParent);
        ++iServerRequests;
        connect(request, &ServerRequest::done, this, [this] { ++iServerRequestsDone; });
        return request;
    };
    iManager->SetFactory(factory);
}

void tst_CaretakerManagerInternet::cleanup()
{
    iServer.closeConnections();
    iManager->Stop();
    iManager.reset();
    iFolder.reset();
}

int tst_CaretakerManagerInternet::SiteRequests() const
{
    int count = 0;
    for (const TestHttpServer::Request& request : iServer.requests())
        count += request.path == "/site" ? 1 : 0;
    return count;
}

RecordingNavUnitManager* tst_CaretakerManagerInternet::AddDevice(unsigned long aGroup)
{
    iRecord.reset(DeviceNavFactory::CreateDevice(QStringLiteral("AB12"), QStringLiteral("en7"), aGroup));
    auto* device = new RecordingNavUnitManager(*iRecord, aGroup, iManager.get());
    CaretakerManagerTestPeer(*iManager).DeviceManager() = device;
    return device;
}

void tst_CaretakerManagerInternet::errorClasses_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("critical");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("tested");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<bool>("feedRequested");
    const int internet = CheckInternetDizidovion;
    const int contacting = ContactingVorlix;
    QTest::newRow("0 while the internet is down") << 0 << false << internet << true << false << int(InternetReconnected)
                                                  << true;
    QTest::newRow("0 otherwise") << 0 << true << contacting << true << false << contacting << false;
    QTest::newRow("3, not critical") << 3 << false << contacting << false << false << contacting << false;
    QTest::newRow("3, critical") << 3 << true << contacting << false << true << contacting << false;
    QTest::newRow("1, critical") << 1 << true << contacting << false << true << contacting << false;
    QTest::newRow("99, not critical") << 99 << false << contacting << false << false << contacting << false;
    QTest::newRow("101, not critical") << 101 << false << contacting << false << false << contacting << false;
    QTest::newRow("301, not critical") << 301 << false << contacting << false << false << contacting << false;
    QTest::newRow("4, time-out, critical") << 4 << true << contacting << true << false << contacting << false;
    QTest::newRow("5, critical") << 5 << true << internet << true << false << internet << false;
}

void tst_CaretakerManagerInternet::errorClasses()
{
    QFETCH(int, error);
    QFETCH(bool, critical);
    QFETCH(int, state);
    QFETCH(bool, result);
    QFETCH(bool, tested);
    QFETCH(int, stateAfter);
    QFETCH(bool, feedRequested);
    CaretakerManagerTestPeer(*iManager).State() = ApplicationState(state);
    QCOMPARE(iManager->HaveInternetDizidovion(error, critical, true), result);
    // The manager starts its internet test and its feed request right away;
    // each is over once it has answered, its request received by then.
    QCOMPARE(iInternetTests, tested ? 1 : 0);
    QCOMPARE(iServerRequests, feedRequested ? 1 : 0);
    QTRY_COMPARE(iInternetTestsDone, iInternetTests);
    QTRY_COMPARE(iServerRequestsDone, iServerRequests);
    QCOMPARE(SiteRequests(), tested ? 1 : 0);
    QCOMPARE(int(iManager->State()), stateAfter);
    QCOMPARE(iServer.requests().size() - SiteRequests(), feedRequested ? 1 : 0);
}

void tst_CaretakerManagerInternet::restoredStopsAReadyDevice()
{
    LogCapture log;
    log.Text();
    CaretakerManagerTestPeer peer(*iManager);
    RecordingNavUnitManager* device = AddDevice(0x564C);
    peer.State() = CheckInternetDizidovion;
    peer.Preferences().SetKeyValue(QStringLiteral("Environment"), QStringLiteral("UseProxyForPND"), QStringLiteral("false"));
    QSignalSpy notModified(iManager.get(), &CaretakerManager::configurationFeedNotModified);
    iManager->InternetDizidovionRestored(true);
    QCOMPARE(iManager->State(), InternetReconnected);
    QCOMPARE(iManager->LastInternetDizidovionError(), 0);
    // The device is stopped (and told the new state), not started yet.
    QVERIFY(!device->calls.isEmpty());
    QCOMPARE(device->calls.first(), QStringLiteral("StopDevice(1)"));
    QVERIFY(device->calls.filter(QStringLiteral("StartDevice")).isEmpty());
    // (Checked before anything runs the event loop, reading the log too: the
    // feed's answer may come in then.)
    QVERIFY(peer.StartDeviceAfterFeed());
    // The feed's answer (304 here) starts the device again.
    QTRY_COMPARE(notModified.count(), 1);
    QCOMPARE(device->calls.last(), QStringLiteral("StartDevice(proxy=0, cache=0)"));
    QVERIFY(!peer.StartDeviceAfterFeed());
    QVERIFY(log.Text().contains(QStringLiteral("ensure that the device is in the connected state")));

    // A device that is not ready is left alone.
    device->calls.clear();
    device->ready = false;
    peer.State() = CheckInternetDizidovion;
    iManager->InternetDizidovionRestored(true);
    QVERIFY(device->calls.isEmpty());
    QVERIFY(!peer.StartDeviceAfterFeed());
}

void tst_CaretakerManagerInternet::adapterEventRetestsThenRestarts()
{
    // The site answers 502: not connected, with addresses present.
    iSite = TestHttpServer::Response::withStatus(502);
    CaretakerManagerTestPeer peer(*iManager);
    peer.State() = CheckInternetDizidovion;
    QSignalSpy restart(iManager.get(), &CaretakerManager::restartApplication);
    iManager->onInternetAdapterAdded();
    QTRY_COMPARE(restart.count(), 1);
    QCOMPARE(SiteRequests(), 6); // one test and five retests
    QCOMPARE(peer.RetryCount(), 0);
    QTest::qWait(100);
    QCOMPARE(SiteRequests(), 6);
    QCOMPARE(iManager->State(), CheckInternetDizidovion);

    // Up again at a later event: reconnected, the feed asked for.
    iSite = TestHttpServer::Response::ok("up");
    iManager->onInternetAdapterAdded();
    QTRY_COMPARE(iManager->State(), InternetReconnected);
    QCOMPARE(peer.RetryCount(), 0);
}

void tst_CaretakerManagerInternet::secondAdapterEventDuringATest()
{
    iSite = TestHttpServer::Response::withFault(TestHttpServer::Fault::Stall);
    CaretakerManagerTestPeer(*iManager).State() = CheckInternetDizidovion;
    iManager->onInternetAdapterAdded();
    QVERIFY(iServer.waitForRequests(1));
    QVERIFY(iManager->InternetTestInProgress());
    iManager->onInternetAdapterAdded();
    QTest::qWait(100);
    QCOMPARE(SiteRequests(), 1);
}

void tst_CaretakerManagerInternet::adapterEventIgnored()
{
    LogCapture log;
    log.Text();
    CaretakerManagerTestPeer peer(*iManager);
    peer.State() = ContactingVorlix;
    iManager->onInternetAdapterAdded();
    peer.State() = CheckInternetDizidovion;
    peer.Stopped() = true;
    iManager->onInternetAdapterAdded();
    // No test started (the site's request count could still see an earlier
    // test's request come in).
    const QString text = log.Text();
    QVERIFY(!text.contains(QStringLiteral("|CaretakerManager::CheckInternetAndRequestCF|Enter.")));
    QCOMPARE(text.count(QStringLiteral("|CaretakerManager::onInternetAdapterAdded|No need to check for internet availability")),
             2);
}

void tst_CaretakerManagerInternet::noUsableInterface()
{
    NetworkAccessManager::SetInterfaceSource([] { return QList<NetworkAccessManager::InterfaceEntry>(); });
    CaretakerManagerTestPeer peer(*iManager);
    peer.State() = ContactingVorlix;
    peer.RetryCount() = 0;
    // The answer comes inside the test's start.
    iManager->TestInternetDizidovion();
    QCOMPARE(iManager->State(), CheckInternetDizidovion);
    QCOMPARE(iManager->LastInternetDizidovionError(), 0);
    // An adapter event without addresses: no retest, no restart.
    QSignalSpy restart(iManager.get(), &CaretakerManager::restartApplication);
    iManager->onInternetAdapterAdded();
    QTest::qWait(100);
    QCOMPARE(restart.count(), 0);
    QCOMPARE(peer.RetryCount(), 0);
    QCOMPARE(SiteRequests(), 0);
}

void tst_CaretakerManagerInternet::environment_data()
{
    QTest::addColumn<QString>("feedUrl");
    QTest::addColumn<QString>("device");
    QTest::addColumn<unsigned>("group");
    QTest::addColumn<QString>("simulates"); // null: no key
    QTest::addColumn<QString>("proposed");  // empty: same environment
    QTest::addColumn<bool>("notProduction");
    const QString feed = QStringLiteral("https://cdn.ck.vorlix.com/ck/configuration");
    QTest::newRow("cdn. and https on the same host") << feed << "http://ck.vorlix.com" << 0x564Cu << QString()
                                                     << QString() << false;
    QTest::newRow("CDN. in capitals") << "https://CDN.ck.vorlix.com/ck/configuration" << "http://ck.vorlix.com"
                                      << 0x564Cu << QString() << QString() << false;
    QTest::newRow("another host") << feed << "http://staging.example.test" << 0x564Cu << QString()
                                  << "http://staging.example.test/ck/configuration" << false;
    QTest::newRow("a port makes it another") << "http://staging.example.test/ck/configuration"
                                             << "staging.example.test:8080" << 0x5A01u << QString()
                                             << "http://staging.example.test:8080/ck/configuration" << true;
    QTest::newRow("simulated environment") << feed << "test.example.test" << 0x5A01u << "test" << QString() << false;
    QTest::newRow("simulated, empty value") << feed << "test.example.test" << 0x5A01u << "" << QString() << false;
    QTest::newRow("simulated, service elsewhere") << feed << "other.example.test" << 0x5A01u << "test"
                                                  << "http://other.example.test/ck/configuration" << false;
}

void tst_CaretakerManagerInternet::environment()
{
    QFETCH(QString, feedUrl);
    QFETCH(QString, device);
    QFETCH(unsigned, group);
    QFETCH(QString, simulates);
    QFETCH(QString, proposed);
    QFETCH(bool, notProduction);
    CaretakerManagerTestPeer peer(*iManager);
    IniFile& prefs = peer.Preferences();
    prefs.SetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"), feedUrl);
    prefs.SetKeyValue(QStringLiteral("App"), QStringLiteral("devicestatus"), QStringLiteral("http://test.example.test/ods"));
    if (!simulates.isNull())
        prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("CFSimulatesEnv"), simulates);
    AddDevice(group);
    QSignalSpy differs(iManager.get(), &CaretakerManager::deviceAndCKEnvDiffers);
    iManager->onDeviceEnv(device);
    QCOMPARE(DeviceStatusInlineServer::GetInstance()->IsNotProductionEnvironment(QStringLiteral("AB12")), notProduction);
    const QList<RegisteredTimer*> timers = iManager->findChildren<RegisteredTimer*>(QString(), Qt::FindDirectChildrenOnly);
    if (proposed.isEmpty()) {
        QVERIFY(timers.isEmpty());
        QTest::qWait(100);
        QCOMPARE(differs.count(), 0);
        return;
    }
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.at(0)->interval(), group == 0x564C ? 20 : 40);
    QCOMPARE(iManager->property("DeviceEnvironmentUrl").toString(), proposed);
    QVERIFY(differs.wait(2000));
    QCOMPARE(differs.at(0).at(0).toString(), proposed);
    QVERIFY(!iManager->property("DeviceEnvironmentUrl").isValid());
}

void tst_CaretakerManagerInternet::deviceAddressesThatAreNoAddress_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("::") << "::";
    QTest::newRow("user information") << "http://user:pass@staging.example.test";
    QTest::newRow("user information, no scheme") << "user:pass@staging.example.test:80";
    QTest::newRow("a path") << "http://staging.example.test/evil";
    QTest::newRow("other scheme") << "file://staging.example.test";
    QTest::newRow("10 KB") << QString(10240, QLatin1Char('a'));
    QTest::newRow("port beyond 16 bits") << "staging.example.test:99999";
}

void tst_CaretakerManagerInternet::deviceAddressesThatAreNoAddress()
{
    QFETCH(QString, device);
    LogCapture log;
    log.Text();
    CaretakerManagerTestPeer(*iManager).Preferences().SetKeyValue(
        QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"), QStringLiteral("https://ck.vorlix.com/ck/configuration"));
    AddDevice(0x564C);
    QSignalSpy differs(iManager.get(), &CaretakerManager::deviceAndCKEnvDiffers);
    iManager->onDeviceEnv(device);
    QTest::qWait(100);
    QCOMPARE(differs.count(), 0);
    QVERIFY(!iManager->property("DeviceEnvironmentUrl").isValid());
    const QString text = log.Text();
    QVERIFY(text.contains(QStringLiteral("|Warning|CaretakerManager::onDeviceEnv|")));
    QVERIFY(!text.contains(QLatin1String("pass@")));
}

void tst_CaretakerManagerInternet::oneComparisonPerConnection()
{
    CaretakerManagerTestPeer peer(*iManager);
    // Without a device manager nothing is compared and nothing is noted.
    iManager->onDeviceEnv(QStringLiteral("http://staging.example.test"));
    QVERIFY(!peer.DeviceEnvCompared());
    AddDevice(0x564C);
    QSignalSpy differs(iManager.get(), &CaretakerManager::deviceAndCKEnvDiffers);
    iManager->onDeviceEnv(QStringLiteral("http://staging.example.test"));
    iManager->onDeviceEnv(QStringLiteral("http://other.example.test"));
    QVERIFY(differs.wait(2000));
    QTest::qWait(100);
    QCOMPARE(differs.count(), 1);
    // A removed proposal is warned about, nothing emitted.
    LogCapture log;
    log.Text();
    iManager->onDelayedDeviceAndCKEnvDiffers();
    QCOMPARE(differs.count(), 1);
    QVERIFY(log.Text().contains(QStringLiteral("|Warning|CaretakerManager::onDelayedDeviceAndCKEnvDiffers|Environment URL is empty")));
}

void tst_CaretakerManagerInternet::feedUrlUpdate_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("stored");
    QTest::newRow("http") << "http://staging.example.test/ck/configuration" << true;
    QTest::newRow("https with port") << "https://staging.example.test:8443/ck/configuration" << true;
    QTest::newRow("other scheme") << "ftp://staging.example.test/ck" << false;
    QTest::newRow("relative") << "/ck/configuration" << false;
    QTest::newRow("no host") << "http:///ck/configuration" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_CaretakerManagerInternet::feedUrlUpdate()
{
    QFETCH(QString, url);
    QFETCH(bool, stored);
    CaretakerManagerTestPeer peer(*iManager);
    const QString before = Value(iManager->Preferences(), "Config", "ConfigurationFeedURL");
    peer.Preferences().SetKeyValue(QStringLiteral("Environment"), QStringLiteral("LastModified"), QStringLiteral("x"));
    iManager->UpdateConfigurationFeedURL(url);
    QCOMPARE(Value(iManager->Preferences(), "Config", "ConfigurationFeedURL"), stored ? url : before);
    QCOMPARE(Value(iManager->Preferences(), "Environment", "LastModified"), stored ? QStringLiteral("<absent>") : QStringLiteral("x"));
}

void tst_CaretakerManagerInternet::jobListPeekAsksAgain()
{
    LogCapture log;
    CaretakerManagerTestPeer(*iManager).Preferences().SetKeyValue(
        QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"), QStringLiteral("https://ck.vorlix.com/ck/configuration"));
    // While caching, each status check only notes that one is owed.
    CaretakerManagerTestPeer(*iManager).State() = BusyCaching;
    log.Text();
    iManager->onCheckApplicationStatus(QStringLiteral("ck.vorlix.com"));
    iManager->onCheckApplicationStatus(QStringLiteral("ck.vorlix.com"));
    iManager->onCheckApplicationStatus(QStringLiteral("staging.example.test"));
    QCOMPARE(log.Text().count(
                 QStringLiteral("|CaretakerManager::CheckApplicationStatus|Cannot send application state requests now")),
             2);
}

QTEST_GUILESS_MAIN(tst_CaretakerManagerInternet)
#include "tst_CaretakerManagerInternet.moc"
