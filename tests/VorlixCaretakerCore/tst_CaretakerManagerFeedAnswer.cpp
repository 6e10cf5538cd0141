// The answer to the configuration-feed request: for every kind of answer
// from a scripted feed service (and the no-internet errors made for real),
// exactly one of the three signals, what becomes of Environment/LastModified,
// the state, the retry with its delay, and the retry counter; then the
// retries over time and the device start that waits for the answer.
#include "CaretakerConfiguration.h"
#include "CheckInternetRequest.h"
#include "DeviceNavFactory.h"
#include "DownloadFileCache.h"
#include "FeedTestSupport.h"
#include "IErrorReporter.h"
#include "LogCapture.h"
#include "Logger.h"
#include "ProxyChain.h"
#include "RecordingNavUnitManager.h"
#include "RegisteredTimer.h"
#include "ServerRequest.h"
#include "TestHttpServer.h"
#include "TestProcess.h"

#include <QNetworkProxy>
#include <QtTest>

#include <memory>

using namespace FeedTest;

namespace
{
// Handed to every CaretakerManager that init() builds.
const QString kName = QStringLiteral("Rovanta Dizidov");
// Stored by init() as the stamp before each test. It is a day older than the Last-Modified that
// answers() sends, so a stamp taken over from the answer can be told from the old one.
const QString kStored = QStringLiteral("Tue, 30 Apr 2024 10:00:00 GMT");

// Collects error reports as pairs of id and text while it exists. The constructor makes it the
// Logger's reporter and the destructor sets the reporter to null, so the Logger never keeps a
// pointer to a dead object. A reporter set earlier is not put back.
class RecordingReporter : public IErrorReporter
{
public:
    RecordingReporter() { Logger::SetErrorReporter(this); }
    ~RecordingReporter() { Logger::SetErrorReporter(nullptr); }
    void ReportError(const QString& aId, const QString& aText) override { reports << qMakePair(aId, aText); }
    QList<QPair<QString, QString>> reports;
};

// The retry timers the manager armed: their intervals.
QList<int> ArmedRetries(CaretakerManager& aManager)
{
    // Intervals in milliseconds. Only direct children of the manager are searched, so a timer
    // owned by one of its helper objects is not counted.
    QList<int> delays;
    const auto timers = aManager.findChildren<RegisteredTimer*>(QString(), Qt::FindDirectChildrenOnly);
    for (RegisteredTimer* timer : timers) {
        // A timer object can outlive its run. Only an active one means that a retry is still to
        // come.
        if (timer->isActive())
            delays << timer->interval();
    }
    return delays;
}
} // namespace

// Each test, and each row of a data-driven test, runs between init() and cleanup() with a manager
// and folder of its own. Only the server lives through the whole run. A test sets iAnswer, calls
// Exchange() and then checks what the manager did.
class tst_CaretakerManagerFeedAnswer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answers_data();
    void answers();
    void noInternetErrors_data();
    void noInternetErrors();
    void unknownErrorNineTimes();
    void timeOutThenInternetTest_data();
    void timeOutThenInternetTest();
    void deviceStartsAfterTheAnswer_data();
    void deviceStartsAfterTheAnswer();
    void invalidIdReachesTheErrorService();
    void retryTimerRespectsStateAndStop();

private:
    // Sends the feed request and waits for its end; the answer comes from
    // the server's handler.
    void Exchange(CaretakerManager& aManager);
    // The feed that the manager accepts: its url equals the address requested. Tests that need a
    // foreign id change only that url.
    Feed MakeFeed() const;

    TestHttpServer iServer;
    // Read by the server's handler when a request arrives, so it must be set before the request
    // goes out.
    TestHttpServer::Response iAnswer;
    // Declared before iManager and so destroyed after it, the same order that cleanup() follows.
    std::unique_ptr<Folder> iFolder;
    std::unique_ptr<CaretakerManager> iManager;
};

void tst_CaretakerManagerFeedAnswer::initTestCase()
{
    QVERIFY(iServer.listen());
    // Any path outside the feed address gets 404. That includes /moved, the target of the
    // redirects in answers().
    iServer.setHandler([this](const TestHttpServer::Request& aRequest) {
        if (aRequest.path.startsWith("/ck/configuration"))
            return iAnswer;
        return TestHttpServer::Response::withStatus(404);
    });
    UseOneUsableInterface();
}

void tst_CaretakerManagerFeedAnswer::init()
{
    // The retry test expects exactly zero requests, so those of earlier tests must not be counted.
    iServer.clearRequests();
    // A test that sets no answer of its own gets 404 for the feed as well.
    iAnswer = TestHttpServer::Response::withStatus(404);
    iFolder.reset(new Folder(iServer.url(QStringLiteral("/ck/configuration")), iServer.url(QStringLiteral("/site"))));
    iManager.reset(new CaretakerManager(kName));
    iFolder->Prepare(*iManager);
    CaretakerManagerTestPeer peer(*iManager);
    // Written after Prepare(). With a stamp present beforehand, a test can see whether the answer
    // removes it.
    peer.Preferences().SetKeyValue(QStringLiteral("Environment"), QStringLiteral("LastModified"), kStored);
    // The state a feed request starts from. A row that expects ContactingVorlix afterwards
    // therefore says that the answer left the state alone.
    peer.State() = ContactingVorlix;
}

void tst_CaretakerManagerFeedAnswer::cleanup()
{
    // The manager is stopped and destroyed first, while the folder it was prepared with still
    // exists.
    iManager->Stop();
    iManager.reset();
    iFolder.reset();
}

Feed tst_CaretakerManagerFeedAnswer::MakeFeed() const
{
    Feed feed;
    feed.url = iServer.url(QStringLiteral("/ck/configuration")).toString();
    feed.serviceBase = iServer.url(QString()).toString(QUrl::StripTrailingSlash);
    feed.errorLog = false;
    return feed;
}

// Returns at the first of the three signals, with no check of which one it was or whether more
// follow. A test that counts signals needs spies of its own, created before this call, because the
// ones here end with it.
void tst_CaretakerManagerFeedAnswer::Exchange(CaretakerManager& aManager)
{
    // The spies must exist before the request is sent, or a signal emitted during the send would
    // be missed and the wait would run into its time limit.
    QSignalSpy updated(&aManager, &CaretakerManager::configurationFeedUpdated);
    QSignalSpy notModified(&aManager, &CaretakerManager::configurationFeedNotModified);
    QSignalSpy failed(&aManager, &CaretakerManager::configurationFeedDownloadError);
    aManager.SendConfigurationFeedRequest();
    QTRY_VERIFY(updated.count() + notModified.count() + failed.count() > 0);
}

void tst_CaretakerManagerFeedAnswer::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType"); // null: none sent
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<unsigned>("device");        // device manager group, 0: none
    QTest::addColumn<QString>("signal");         // updated, notModified, error
    // True when some stamp is present afterwards, whether the old one or the one from the answer.
    // False means that the key is gone.
    QTest::addColumn<bool>("lastModifiedKept");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("retry");              // armed delay, 0: none

    const Feed good = MakeFeed();
    // Differs from the good feed only in its url, so a rejection can only come from the id.
    Feed otherId = good;
    otherId.url = QStringLiteral("http://127.0.0.1:1/elsewhere");
    const QByteArray atom("application/atom+xml");
    const int contacting = ContactingVorlix;
    const int internet = CheckInternetDizidovion;
    QTest::newRow("200 feed") << 200 << atom << good.Make() << 0u << "updated" << true << contacting << 0;
    // An answer that does not declare itself as XML moves the state to the internet test and arms
    // no retry. The next row has a good feed as its body and still fails, so the header decides
    // and not the content.
    QTest::newRow("200 not XML") << 200 << QByteArray("text/html") << QByteArray("<html/>") << 0u << "error" << false
                                 << internet << 0;
    QTest::newRow("200 no content type") << 200 << QByteArray() << good.Make() << 0u << "error" << false << internet << 0;
    QTest::newRow("200 two content types, one XML") << 200 << QByteArray("text/plain, text/xml") << good.Make() << 0u
                                                    << "updated" << true << contacting << 0;
    // Three XML answers that fail in different ways. A foreign id and an empty body end without a
    // retry, while XML that breaks off is tried again after 300000 ms, which is five minutes.
    QTest::newRow("200 other id") << 200 << atom << otherId.Make() << 0u << "error" << false << contacting << 0;
    QTest::newRow("200 broken XML") << 200 << atom << QByteArray("<feed><entry>") << 0u << "error" << false
                                    << contacting << 300000;
    QTest::newRow("200 nothing to read") << 200 << atom << QByteArray() << 0u << "error" << false << contacting << 0;
    // The stored stamp has to stay, since 304 says that the copy it belongs to is still current.
    QTest::newRow("304") << 304 << QByteArray() << QByteArray() << 0u << "notModified" << true << contacting << 0;
    // 401 and 407 keep the stamp although they are errors, and lead to the internet test. The
    // exception is 407 with device group 0x1000, which stays in the contacting state and arms a
    // retry; group 0x564C behaves like no device.
    QTest::newRow("401") << 401 << QByteArray() << QByteArray() << 0u << "error" << true << internet << 0;
    QTest::newRow("407") << 407 << QByteArray() << QByteArray() << 0u << "error" << true << internet << 0;
    QTest::newRow("407, in-dash unit") << 407 << QByteArray() << QByteArray() << 0x1000u << "error" << true
                                       << contacting << 300000;
    QTest::newRow("401, protocol 3/4 device") << 401 << QByteArray() << QByteArray() << 0x564Cu << "error" << true
                                              << internet << 0;
    // The permanent redirect keeps the stamp and is not retried. The temporary ones, 302 and 307,
    // drop the stamp and arm a retry after five minutes.
    QTest::newRow("301") << 301 << QByteArray() << QByteArray() << 0u << "error" << true << contacting << 0;
    QTest::newRow("302") << 302 << QByteArray() << QByteArray() << 0u << "error" << false << contacting << 300000;
    QTest::newRow("307") << 307 << QByteArray() << QByteArray() << 0u << "error" << false << contacting << 300000;
    QTest::newRow("500") << 500 << QByteArray() << QByteArray() << 0u << "error" << false << contacting << 0;
}

void tst_CaretakerManagerFeedAnswer::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(unsigned, device);
    QFETCH(QString, signal);
    QFETCH(bool, lastModifiedKept);
    QFETCH(int, state);
    QFETCH(int, retry);
    CaretakerManagerTestPeer peer(*iManager);
    // A row without a device still builds a record, with group 0x564C, but no device manager is
    // made from it.
    std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(QStringLiteral("AB12"), QStringLiteral("en7"),
                                                                    device ? device : 0x564C));
    // The device manager is a child of iManager and is deleted along with it in cleanup().
    if (device)
        peer.DeviceManager() = new RecordingNavUnitManager(*record, device, iManager.get());
    peer.RetryCount() = 3; // a reached server starts the count afresh
    iAnswer = TestHttpServer::Response::withStatus(status, body);
    // Null and empty differ here: a null value sends no Content-Type header at all.
    if (!contentType.isNull())
        iAnswer.headers << qMakePair(QByteArray("Content-Type"), contentType);
    // Sent with every status, so a missing stamp afterwards shows that the manager dropped it, not
    // that the server sent none.
    iAnswer.headers << qMakePair(QByteArray("Last-Modified"), QByteArray("Wed, 01 May 2024 10:00:00 GMT"));
    // 304 lies in the 3xx range but is no redirect, so it gets no Location.
    if (status >= 300 && status < 400 && status != 304)
        iAnswer.headers << qMakePair(QByteArray("Location"), iServer.url(QStringLiteral("/moved")).toEncoded());

    // Created before Exchange() and kept through the extra wait, so a second signal that arrives
    // late also breaks the count of exactly one.
    QSignalSpy updated(iManager.get(), &CaretakerManager::configurationFeedUpdated);
    QSignalSpy notModified(iManager.get(), &CaretakerManager::configurationFeedNotModified);
    QSignalSpy failed(iManager.get(), &CaretakerManager::configurationFeedDownloadError);
    Exchange(*iManager);
    QTest::qWait(50); // an internet test of the answer may follow; it changes nothing here
    QCOMPARE(updated.count(), signal == QLatin1String("updated") ? 1 : 0);
    QCOMPARE(notModified.count(), signal == QLatin1String("notModified") ? 1 : 0);
    QCOMPARE(failed.count(), signal == QLatin1String("error") ? 1 : 0);
    const QString stamp = Value(iManager->Preferences(), "Environment", "LastModified");
    QCOMPARE(stamp != QLatin1String("<absent>"), lastModifiedKept);
    // For an update, a present stamp is not enough: it must be the one from the answer.
    if (signal == QLatin1String("updated"))
        QCOMPARE(stamp, QStringLiteral("Wed, 01 May 2024 10:00:00 GMT"));
    QCOMPARE(int(iManager->State()), state);
    QCOMPARE(ArmedRetries(*iManager), retry ? QList<int>{retry} : QList<int>());
    // Shows the reset together with the new retry. The count starts at 3, drops to 0 because the
    // server was reached, and an armed retry makes it 1. Without the reset it would be 4.
    QCOMPARE(peer.RetryCount(), retry ? 1 : 0);
    // The rows with a device are all errors at present, so the comparison checks that the device
    // preferences are left alone.
    if (device)
        QCOMPARE(static_cast<RecordingNavUnitManager*>(peer.DeviceManager())->calls.contains(
                     QStringLiteral("UpdateDevicePreferences")),
                 signal == QLatin1String("updated"));
}

void tst_CaretakerManagerFeedAnswer::noInternetErrors_data()
{
    QTest::addColumn<QString>("kind");
    // A QNetworkReply error code, not an HTTP status: 1 is a refused connection, and 301 in the
    // last row is an unknown protocol, not a redirect.
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("retry");
    QTest::newRow("connection refused") << "refused" << 1 << 0;
    // Qt reports a refused proxy tunnel as an unknown network error (99),
    // not as 101; both count as no internet.
    QTest::newRow("upstream proxy refused") << "proxy" << 99 << 300000;
    QTest::newRow("unknown scheme") << "scheme" << 301 << 300000;
}

void tst_CaretakerManagerFeedAnswer::noInternetErrors()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    QFETCH(int, retry);
    LogCapture log;
    log.Text();
    CaretakerManagerTestPeer peer(*iManager);
    // Serves as the feed's address in one row and as the proxy's port in another. Nothing may
    // listen there while the request runs.
    ClosedPort closed;
    const QString closedUrl = QStringLiteral("http://127.0.0.1:%1/ck/configuration").arg(closed.port());
    if (kind == QLatin1String("refused")) {
        peer.Preferences().SetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"), closedUrl);
    } else if (kind == QLatin1String("proxy")) {
        // A made-up name: only the proxy is asked for it (the proxy is
        // skipped for loopback addresses), and the proxy refuses. An https
        // address goes through a tunnel, whose refusal is the proxy's.
        ProxyChain chain(QStringLiteral("127.0.0.1"), closed.port());
        chain.SetMethod(ProxyChain::kManual);
        iManager->NetworkAccess()->SetChainedProxy(chain);
        peer.Preferences().SetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"),
                                       QStringLiteral("https://feed.example.test/ck/configuration"));
    } else {
        peer.Preferences().SetKeyValue(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"),
                                       QStringLiteral("rdunknown://127.0.0.1/ck/configuration"));
    }
    QSignalSpy failed(iManager.get(), &CaretakerManager::configurationFeedDownloadError);
    Exchange(*iManager);
    // Put back before the comparisons, because a failed QCOMPARE leaves the test at once.
    if (kind == QLatin1String("proxy"))
        iManager->NetworkAccess()->SetChainedProxy(ProxyChain());
    QCOMPARE(failed.count(), 1);
    const QString text = log.Text();
    QVERIFY2(text.contains(QStringLiteral("Error Code is %1").arg(error)), qPrintable(text));
    QCOMPARE(Value(iManager->Preferences(), "Environment", "LastModified"), QStringLiteral("<absent>"));
    QCOMPARE(ArmedRetries(*iManager), retry ? QList<int>{retry} : QList<int>());
    // No internet: the test started by the answer decides the state.
    QVERIFY(peer.RetryCount() == (retry ? 1 : 0));
}

void tst_CaretakerManagerFeedAnswer::unknownErrorNineTimes()
{
    // Error 99 (an answer without a network access manager), nine times in
    // a row: five waits of 300000 ms, three of 3600000 ms, then none.
    CaretakerManagerTestPeer peer(*iManager);
    // One entry for each round, with 0 where no retry was armed.
    QList<int> delays;
    for (int i = 0; i < 9; ++i) {
        auto* request = new ServerRequest(iManager.get());
        // Connected before the send: without a network access manager the request ends inside
        // SendRequest(), and the lines below already read its result.
        QObject::connect(request, &ServerRequest::done, iManager.get(), &CaretakerManager::onDiscoveryDone);
        request->SendRequest(nullptr, iServer.url(QStringLiteral("/ck/configuration")), nullptr, nullptr, QByteArray(), false);
        QCOMPARE(request->ErrorCode(), 99);
        const QList<int> armed = ArmedRetries(*iManager);
        QVERIFY(armed.size() <= 1);
        delays << (armed.isEmpty() ? 0 : armed.first());
        // Removes the timer just armed, so the next round finds only its own and no real request
        // goes out. The manager's retry count has to survive this, as the growing delays depend on
        // it.
        RegisteredTimer::Cleanup(iManager.get(), false);
    }
    // Rounds 1 to 5 give the short wait, 6 to 8 the long one, and round 9 gives up. The count is
    // then back at 0, so a later failure begins again with the short wait.
    QCOMPARE(delays, (QList<int>{300000, 300000, 300000, 300000, 300000, 3600000, 3600000, 3600000, 0}));
    QCOMPARE(peer.RetryCount(), 0);
}

void tst_CaretakerManagerFeedAnswer::timeOutThenInternetTest_data()
{
    QTest::addColumn<bool>("siteUp");
    QTest::newRow("internet up") << true;
    QTest::newRow("internet down") << false;
}

void tst_CaretakerManagerFeedAnswer::timeOutThenInternetTest()
{
    QFETCH(bool, siteUp);
    CaretakerManagerTestPeer peer(*iManager);
    ClosedPort closed;
    // Points the internet test at a port where nobody listens. In the other row the address stays
    // as init() left it.
    if (!siteUp)
        peer.Preferences().SetKeyValue(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"),
                                       QStringLiteral("http://127.0.0.1:%1/").arg(closed.port()));
    CaretakerManager::Factory factory;
    // Requests made through this factory give up after 200 ms, which keeps the test short. It must
    // be set before Exchange(), as the manager creates the feed request there.
    factory.serverRequest = [](bool aCache, QObject* aParent) {
        auto* request = new ServerRequest(aCache, aParent);
        request->SetTimeout(200);
        return request;
    };
    iManager->SetFactory(factory);
    iAnswer = TestHttpServer::Response::withFault(TestHttpServer::Fault::Stall);
    QSignalSpy failed(iManager.get(), &CaretakerManager::configurationFeedDownloadError);
    QSignalSpy notModified(iManager.get(), &CaretakerManager::configurationFeedNotModified);
    Exchange(*iManager);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(Value(iManager->Preferences(), "Environment", "LastModified"), QStringLiteral("<absent>"));
    // Exchange() returns at the feed error, while the internet test is still running. Its outcome
    // therefore has to be waited for, and only the armed retry or the second signal shows that it
    // has ended.
    if (siteUp) {
        QTRY_COMPARE(ArmedRetries(*iManager), QList<int>{300000});
        QCOMPARE(notModified.count(), 0);
        QCOMPARE(iManager->State(), ContactingVorlix);
    } else {
        // The test's slot reports the failure after the answer's own signal.
        QTRY_COMPARE(notModified.count(), 1);
        QCOMPARE(iManager->State(), CheckInternetDizidovion);
        // 1 is Qt's code for a refused connection, here from the closed port.
        QCOMPARE(iManager->LastInternetDizidovionError(), 1);
        QVERIFY(ArmedRetries(*iManager).isEmpty());
    }
    // The server still holds the connection it never answered; closing it keeps it out of the next
    // row.
    iServer.closeConnections();
}

void tst_CaretakerManagerFeedAnswer::deviceStartsAfterTheAnswer_data()
{
    QTest::addColumn<unsigned>("group");
    QTest::addColumn<QString>("useProxy");
    QTest::addColumn<bool>("cacheEnabled");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("start");
    // The three rows show that only the exact text "true" turns the proxy on, that group 0x1000
    // gets the cache even when it is disabled, and that the device starts after an error as well
    // as after 304.
    QTest::newRow("proxy exactly true, cache on") << 0x564Cu << "true" << true << 500
                                                  << "StartDevice(proxy=1, cache=1)";
    QTest::newRow("proxy True, cache off") << 0x564Cu << "True" << false << 304 << "StartDevice(proxy=0, cache=0)";
    QTest::newRow("in-dash unit gets the cache") << 0x1000u << "" << false << 500 << "StartDevice(proxy=0, cache=1)";
}

void tst_CaretakerManagerFeedAnswer::deviceStartsAfterTheAnswer()
{
    QFETCH(unsigned, group);
    QFETCH(QString, useProxy);
    QFETCH(bool, cacheEnabled);
    QFETCH(int, status);
    QFETCH(QString, start);
    CaretakerManagerTestPeer peer(*iManager);
    peer.DownloadCache() = new DownloadFileCache(nullptr, iFolder->Path(QStringLiteral("cache")), iManager.get());
    peer.CacheEnabled() = cacheEnabled;
    peer.Preferences().SetKeyValue(QStringLiteral("Environment"), QStringLiteral("UseProxyForPND"), useProxy);
    std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(QStringLiteral("AB12"), QStringLiteral("en7"), group));
    auto* device = new RecordingNavUnitManager(*record, group, iManager.get());
    peer.DeviceManager() = device;
    // Set before the request, as the manager looks at it when the answer has come. It must be
    // cleared by then, or a later answer would start the device again.
    peer.StartDeviceAfterFeed() = true;
    iAnswer = TestHttpServer::Response::withStatus(status);
    Exchange(*iManager);
    // Comparing the whole filtered list also proves that there was just one start, which makes the
    // at(0) below valid.
    QCOMPARE(device->calls.filter(QStringLiteral("StartDevice")), QStringList{start});
    QCOMPARE(device->starts.at(0).networkAccess, iManager->NetworkAccess());
    QVERIFY(!peer.StartDeviceAfterFeed());

    // Without a device manager the flag does not outlive the answer.
    peer.DeviceManager() = nullptr;
    delete device;
    peer.StartDeviceAfterFeed() = true;
    Exchange(*iManager);
    QVERIFY(!peer.StartDeviceAfterFeed());
}

void tst_CaretakerManagerFeedAnswer::invalidIdReachesTheErrorService()
{
    // In place before the exchange, so that the report made while the answer is handled is caught.
    RecordingReporter reporter;
    Feed otherId = MakeFeed();
    otherId.url = QStringLiteral("http://127.0.0.1:1/elsewhere");
    iAnswer = TestHttpServer::Response::ok(otherId.Make(), "application/atom+xml");
    // Both headers carry the same marker word. The report lists the answer's headers, and the last
    // check makes sure that these two values do not get into it.
    iAnswer.headers << qMakePair(QByteArray("Set-Cookie"), QByteArray("session=feedsecret"))
                    << qMakePair(QByteArray("Proxy-Authenticate"), QByteArray("Basic realm=\"feedsecret\""));
    Exchange(*iManager);
    // Other reports may arrive during the exchange, so only those with this id are counted.
    QList<QPair<QString, QString>> invalid;
    for (const auto& report : qAsConst(reporter.reports)) {
        if (report.first.startsWith(QLatin1String("33554553")))
            invalid << report;
    }
    QCOMPARE(invalid.size(), 1);
    // The id is followed by an underscore and the HTTP status, so the same error with another
    // status gets another id.
    QCOMPARE(invalid.at(0).first, QStringLiteral("33554553_200"));
    QVERIFY(invalid.at(0).second.startsWith(QStringLiteral("Invalid id, Http status code is 200, Error Code is 0, headers ")));
    QVERIFY(!invalid.at(0).second.contains(QLatin1String("feedsecret")));
}

void tst_CaretakerManagerFeedAnswer::retryTimerRespectsStateAndStop()
{
    CaretakerManagerTestPeer peer(*iManager);
    CaretakerManager::Timings timings;
    // With 10 ms, a real timer can fire within the test, and each 100 ms wait below leaves ample
    // time for it.
    timings.discoveryShortRetryMs = 10;
    iManager->SetTimings(timings);
    // In these states no timer is armed and the attempt is not counted either, so a busy phase
    // uses up none of the retries.
    for (ApplicationState state : {WaitOnStartInstall, BusyInstalling, BusyCaching}) {
        peer.State() = state;
        iManager->StartTimerDiscovery(true);
        QVERIFY(ArmedRetries(*iManager).isEmpty());
        QCOMPARE(peer.RetryCount(), 0);
    }
    // Armed in a quiet state; the state has changed when it fires.
    peer.State() = ContactingVorlix;
    iManager->StartTimerDiscovery(true);
    QCOMPARE(ArmedRetries(*iManager), QList<int>{10});
    // The state is checked a second time when the timer fires: arming was allowed, but no request
    // may go out now.
    peer.State() = BusyCaching;
    QTest::qWait(100);
    QCOMPARE(iServer.requests().size(), 0);
    // Stopped while armed.
    peer.State() = ContactingVorlix;
    iManager->StartTimerDiscovery(true);
    // Only the flag is set, without calling Stop(), so the armed timer is left to fire and has to
    // notice the flag itself.
    peer.Stopped() = true;
    QTest::qWait(100);
    QCOMPARE(iServer.requests().size(), 0);
    // Fires in a quiet state: the request goes out.
    peer.Stopped() = false;
    iManager->StartTimerDiscovery(true);
    QVERIFY(iServer.waitForRequests(1));
}

// Runs with a QCoreApplication, which supplies the event loop for timers and network without a
// display. The moc file has to be included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(tst_CaretakerManagerFeedAnswer)
#include "tst_CaretakerManagerFeedAnswer.moc"
