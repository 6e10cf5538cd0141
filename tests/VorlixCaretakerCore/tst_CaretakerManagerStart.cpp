// The core manager's start against local peers: what it builds in which
// order, the connections it makes, the preferences it loads, the cache
// folder it chooses, a second start in the same process, and the report of
// an update whose updater ended before it told the user, once per manager.
#include "CaretakerConfiguration.h"
#include "DeviceNavFactory.h"
#include "DownloadFileCache.h"
#include "FakeKeychain.h"
#include "FeedTestSupport.h"
#include "IProxyPasswordStorage.h"
#include "LogCapture.h"
#include "PlatformFactory.h"
#include "RecordingNavUnitManager.h"
#include "SecureStorageFactory.h"
#include "StatusThread.h"
#include "StoppedUpdateReport.h"
#include "TestHttpServer.h"

#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace FeedTest;

namespace
{
// The sentence expected at the end of reportsAStoppedUpdateOnce spells this name out, so the two
// have to change together.
const QString kName = QStringLiteral("Rovanta Dizidov");
} // namespace

// QtTest runs the private slots in their order of declaration, with init before and cleanup after
// each test row. The server and the keychain last for the whole run, while the folder and the
// manager are new each time. Most tests follow one pattern: change the preferences that init has
// read, call Start, then look at the manager's inner state through the test peer.
class tst_CaretakerManagerStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void firstStart();
    void connections();
    void storedValues_data();
    void storedValues();
    void cacheFolder_data();
    void cacheFolder();
    void updateCheckOnlyInTheSameEnvironment();
    void cacheSlots();
    void startTwice();
    void reportsAStoppedUpdateOnce();

private:
    Feed MakeFeed() const;

    // Answers 404 to whatever has no response of its own. No test here sets one, so a
    // configuration feed never arrives over the network; a test that needs a feed writes it to
    // disk before Start.
    TestHttpServer iServer;
    Platform::FakeKeychain iKeychain;
    // Declared after the keychain it refers to. Members are destroyed in reverse order, so the
    // installation ends before the keychain does, even if cleanupTestCase did not reset it.
    std::unique_ptr<Platform::ScopedFactory<Platform::IKeychain>> iKeychainInstalled;
    std::unique_ptr<Folder> iFolder;
    // Declared after the folder so that, here too, the manager is destroyed first; cleanup keeps
    // the same order.
    std::unique_ptr<CaretakerManager> iManager;
};

void tst_CaretakerManagerStart::initTestCase()
{
    // The server has to listen before init asks it for addresses, because the folder and the feed
    // are built from them.
    QVERIFY(iServer.listen());
    iServer.setDefaultResponse(TestHttpServer::Response::withStatus(404));
    UseOneUsableInterface();
    iKeychainInstalled = std::make_unique<Platform::ScopedFactory<Platform::IKeychain>>(iKeychain);
}

void tst_CaretakerManagerStart::cleanupTestCase()
{
    iKeychainInstalled.reset();
}

void tst_CaretakerManagerStart::init()
{
    // The server outlives the single test, so requests left by an earlier one would satisfy
    // waitForRequests(1) and stand at index 0 in firstStart.
    iServer.clearRequests();
    iFolder.reset(new Folder(iServer.url(QStringLiteral("/ck/configuration")), iServer.url(QStringLiteral("/site"))));
    iManager.reset(new CaretakerManager(kName));
    // The preferences are read here and not in the tests, so that a test can still put its own
    // values into them before Start evaluates them.
    QVERIFY(iManager->ReadPreferences());
}

void tst_CaretakerManagerStart::cleanup()
{
    // QtTest calls cleanup after a failed check as well, so a poller that a test left running is
    // stopped here before its manager is destroyed.
    iManager->Stop();
    iManager.reset();
    iFolder.reset();
}

// A feed whose own address and service base both lie on the local server and so share the scheme
// http. The environment test replaces the service base to make the two differ.
Feed tst_CaretakerManagerStart::MakeFeed() const
{
    Feed feed;
    feed.url = iServer.url(QStringLiteral("/ck/configuration")).toString();
    feed.serviceBase = iServer.url(QString()).toString(QUrl::StripTrailingSlash);
    return feed;
}

// Pins the state after a start with nothing stored: the objects built, their owner, the default
// values and the order of the steps as the log shows it.
void tst_CaretakerManagerStart::firstStart()
{
    LogCapture log;
    log.Text();
    CaretakerManagerTestPeer peer(*iManager);
    iManager->Start();

    QVERIFY(iManager->ProxyPasswordStorage());
    QVERIFY(iManager->NetworkAccess());
    // The manager as parent means that Qt deletes the object along with it; the same is checked
    // for the cache below.
    QCOMPARE(iManager->NetworkAccess()->parent(), iManager.get());
    QVERIFY(peer.DownloadCache());
    QCOMPARE(peer.DownloadCache()->parent(), iManager.get());
    QCOMPARE(peer.DownloadCache()->CacheFolder(), SystemConfig::GetUserCachePath());
    QVERIFY(peer.UpdateTimer() && peer.UpdateTimer()->isActive() && !peer.UpdateTimer()->isSingleShot());
    // A repeating timer of 100 ms. This and the poller's interval below are the values that apply
    // when the preferences hold none.
    QCOMPARE(peer.UpdateTimer()->interval(), 100);
    QVERIFY(peer.Thread() && peer.Thread()->IsRunning());
    QCOMPARE(peer.Thread()->StatusInterval(), 1000);
    QVERIFY(peer.PowerChange());
    QVERIFY(peer.StartTime().isValid());
    QVERIFY(!peer.Stopped());

    // An empty prefs.ini: defaults, the cache folder written, nothing loaded.
    QVERIFY(peer.CacheEnabled());
    // Caching defaults to on and automatic downloads to off; storedValues stores the opposite of
    // both.
    QVERIFY(!peer.AutoDownloadsEnabled());
    QCOMPARE(Value(iManager->Preferences(), "Cache", "CacheFolder"), SystemConfig::GetUserCachePath());
    QVERIFY(!peer.LastCheckForAutoDownloads().isValid());
    QVERIFY(!peer.LastCommunication().isValid());
    QVERIFY(peer.UrlQuery().isEmpty());

    // No stored feed to read; the fresh one is asked for.
    QVERIFY(!iManager->Configuration());
    // The wait has to succeed before the request is read: QVERIFY leaves the test on failure, so
    // at(0) is never reached with an empty list.
    QVERIFY(iServer.waitForRequests(1));
    // Only the beginning is compared, which leaves open what follows the version in the query.
    QVERIFY(iServer.requests().at(0).path.startsWith("/ck/configuration?version=4.0.0.1"));

    // In this order: system details, stored feed, request, power.
    const QString text = log.Text();
    const QStringList steps = {QStringLiteral("CaretakerManager::ReportSystemDetails|Enter."),
                               QStringLiteral("CaretakerManager::ReadConfiguration|The base url is"),
                               QStringLiteral("CaretakerManager::SendConfigurationFeedRequest|Enter."),
                               QStringLiteral("MacPowerChange::ListenForSleep|Enter.")};
    // Each search begins where the previous step was found, which is what checks the order. If the
    // first step stands at position 100 and the second was logged only at 40, indexOf from 100
    // gives -1 and the check fails with that step's text.
    int at = 0;
    for (const QString& step : steps) {
        const int next = text.indexOf(step, at);
        QVERIFY2(next >= 0, qPrintable(step));
        at = next;
    }
}

// The test takes the wiring apart as it checks it, so nothing after a line may rely on the
// connection it removed. One disconnect breaks all duplicates of a connection, so the result shows
// that it existed, not how often. In the last check the null receiver and method are wildcards:
// nothing at all may be connected to that signal.
void tst_CaretakerManagerStart::connections()
{
    CaretakerManagerTestPeer peer(*iManager);
    iManager->Start();
    CaretakerManager* m = iManager.get();
    NetworkAccessManager* nam = m->NetworkAccess();
    DownloadFileCache* cache = peer.DownloadCache();
    StatusThread* poller = peer.Thread();
    QTimer* timer = peer.UpdateTimer();
    // Each disconnect succeeds only where Start made exactly that connection.
    QVERIFY(QObject::disconnect(nam, &QNetworkAccessManager::proxyAuthenticationRequired, m,
                                &CaretakerManager::proxyAuthenticationRequired));
    QVERIFY(QObject::disconnect(nam, &QNetworkAccessManager::authenticationRequired, m,
                                &CaretakerManager::authenticationRequired));
    QVERIFY(QObject::disconnect(cache, &DownloadFileCache::complete, m, &CaretakerManager::onCacheReady));
    QVERIFY(QObject::disconnect(cache, &DownloadFileCache::interrupted, m, &CaretakerManager::onDownloadsInterrupted));
    QVERIFY(QObject::disconnect(cache, &DownloadFileCache::cancelled, m, &CaretakerManager::onDownloadsCancelled));
    QVERIFY(QObject::disconnect(cache, &DownloadFileCache::paused, m, &CaretakerManager::onDownloadsPaused));
    QVERIFY(QObject::disconnect(cache, &DownloadFileCache::started, m, &CaretakerManager::onCacheStarted));
    // Qt keeps connections made by name and by member pointer apart, and a disconnect in one form
    // does not find a connection made in the other. Each line here must therefore use the form
    // that Start uses.
    QVERIFY(QObject::disconnect(m, SIGNAL(downloadsPause()), cache, SLOT(onDownloadsStop())));
    QVERIFY(QObject::disconnect(m, SIGNAL(downloadsResume(QString)), cache, SLOT(onDownloadsStart(QString))));
    // onStatus has three sources: the cache here, and the poller's jobstatus and progress below.
    QVERIFY(QObject::disconnect(cache, &DownloadFileCache::downloadStatus, m, &CaretakerManager::onStatus));
    QVERIFY(QObject::disconnect(cache, &DownloadFileCache::freeUpDiskSpace, m, &CaretakerManager::onFreeUpDiskSpace));
    // A failed write ends in the same slot as the request for disk space above.
    QVERIFY(QObject::disconnect(cache, &DownloadFileCache::cacheWriteError, m, &CaretakerManager::onFreeUpDiskSpace));
    QVERIFY(QObject::disconnect(cache, &DownloadFileCache::downloadError, m, &CaretakerManager::downloadError));
    QVERIFY(QObject::disconnect(cache, &DownloadFileCache::validating, m, &CaretakerManager::validating));
    QVERIFY(QObject::disconnect(cache, &DownloadFileCache::autoDownloadsCanceled, m,
                                &CaretakerManager::onAutoDownloadsCanceled));
    QVERIFY(QObject::disconnect(cache, &DownloadFileCache::updateCacheFolder, m, &CaretakerManager::onUpdateCacheFolder));
    QVERIFY(QObject::disconnect(cache, &DownloadFileCache::showRVLDownloadPage, m,
                                &CaretakerManager::showRVLDownloadPage));
    QVERIFY(QObject::disconnect(cache, &DownloadFileCache::requestRestartApplication, m,
                                &CaretakerManager::requestRestartApplication));
    QVERIFY(QObject::disconnect(timer, &QTimer::timeout, m, &CaretakerManager::onTimerUpdate));
    QVERIFY(QObject::disconnect(poller, &StatusThread::jobstatus, m, &CaretakerManager::onStatus));
    QVERIFY(QObject::disconnect(poller, &StatusThread::progress, m, &CaretakerManager::onStatus));
    QVERIFY(QObject::disconnect(poller, &StatusThread::deviceStatusChanged, m, &CaretakerManager::onDeviceStatusChanged));
    QVERIFY(QObject::disconnect(poller, &StatusThread::initializeDeviceStatusChanged, m,
                                &CaretakerManager::onInitializeDeviceStatusChanged));
    QVERIFY(QObject::disconnect(poller, &StatusThread::deviceRequestedTrigger, m,
                                &CaretakerManager::onDeviceRequestedTrigger));
    // This ping goes from the poller straight to the cache, without a slot of the manager in
    // between.
    QVERIFY(QObject::disconnect(poller, SIGNAL(cacheStatusPing()), cache, SLOT(onCacheStatusPing())));
    // The poller's device ping is left to the device's hello.
    QVERIFY(!QObject::disconnect(poller, &StatusThread::deviceStatusPing, nullptr, nullptr));
}

// Each row gives the two stored texts and the times expected from them; a default QDateTime stands
// for "no time". 1714557600 is 1 May 2024, 10:00 UTC. 4294967295 is 2^32 - 1, the largest unsigned
// 32-bit value, and must be read as no activity rather than as a date in 2106.
void tst_CaretakerManagerStart::storedValues_data()
{
    QTest::addColumn<QString>("autoDownloads");
    QTest::addColumn<QString>("activity");
    QTest::addColumn<QDateTime>("expectedAutoDownloads");
    QTest::addColumn<QDateTime>("expectedActivity");
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const QDateTime may = QDateTime::fromSecsSinceEpoch(1714557600, Qt::UTC);
    QTest::newRow("0 is 1970, not absent") << "0" << "1714557600" << epoch << may;
    QTest::newRow("no activity as Stop writes it") << "1714557600" << "4294967295" << may << QDateTime();
    QTest::newRow("letters") << "abc" << "abc" << QDateTime() << QDateTime();
    QTest::newRow("negative") << "-1" << "-1" << QDateTime() << QDateTime();
}

// Writes the values into the manager's own preferences between ReadPreferences and Start, then
// checks what Start made of them.
void tst_CaretakerManagerStart::storedValues()
{
    QFETCH(QString, autoDownloads);
    QFETCH(QString, activity);
    QFETCH(QDateTime, expectedAutoDownloads);
    QFETCH(QDateTime, expectedActivity);
    CaretakerManagerTestPeer peer(*iManager);
    IniFile& prefs = peer.Preferences();
    prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("LastCheckAutoDownloads"), autoDownloads);
    prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("LastActivityTimeStamp"), activity);
    // The leading "?" here and "&" below belong to the value and must come back unchanged.
    prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("UrlQuery"), QStringLiteral("?logLevel=FINER"));
    prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("WebChannelPortQuery"), QStringLiteral("&p=1"));
    prefs.SetKeyValue(QStringLiteral("Cache"), QStringLiteral("CacheEnabled"), QStringLiteral("false"));
    // Both switches are stored against their defaults, so a value that Start ignored would show.
    // The capitals also check that the case of the word does not matter.
    prefs.SetKeyValue(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsEnabled"), QStringLiteral("TRUE"));
    iManager->Start();
    QCOMPARE(peer.LastCheckForAutoDownloads(), expectedAutoDownloads);
    QCOMPARE(peer.LastCommunication(), expectedActivity);
    QCOMPARE(peer.UrlQuery(), QStringLiteral("?logLevel=FINER"));
    QCOMPARE(peer.WebChannelPortQuery(), QStringLiteral("&p=1"));
    QVERIFY(!peer.CacheEnabled());
    QVERIFY(peer.AutoDownloadsEnabled());
    QVERIFY(!iManager->Cache()); // caching disabled, no in-dash unit
}

// A null text and an empty one are different rows: QString() leaves the key out, while "" writes
// the key with an empty value. Both lead to the default folder, but only the second counts as a
// stored value that was replaced.
void tst_CaretakerManagerStart::cacheFolder_data()
{
    QTest::addColumn<QString>("stored"); // "<existing>": a folder that exists; null: no key
    QTest::addColumn<bool>("takesStored");
    QTest::newRow("no key") << QString() << false;
    QTest::newRow("existing folder") << "<existing>" << true;
    QTest::newRow("deleted folder") << "/nonexistent/caretaker-cache" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_CaretakerManagerStart::cacheFolder()
{
    QFETCH(QString, stored);
    QFETCH(bool, takesStored);
    LogCapture log;
    log.Text();
    CaretakerManagerTestPeer peer(*iManager);
    // QtTest calls the data function before init, when this test's folder does not exist yet, so
    // the row holds a placeholder and the real path is filled in here. The blank in the name is
    // part of the case.
    if (stored == QLatin1String("<existing>")) {
        stored = iFolder->Path(QStringLiteral("my cache"));
        QDir().mkpath(stored);
    }
    // isNull, not isEmpty: the "empty" row must still write its key.
    if (!stored.isNull())
        peer.Preferences().SetKeyValue(QStringLiteral("Cache"), QStringLiteral("CacheFolder"), stored);
    iManager->Start();
    const QString expected = takesStored ? stored : SystemConfig::GetUserCachePath();
    QCOMPARE(peer.DownloadCache()->CacheFolder(), expected);
    // The folder in use is also written back, so a deleted folder's path does not stay in the
    // preferences.
    QCOMPARE(Value(iManager->Preferences(), "Cache", "CacheFolder"), expected);
    // The message is due only when a stored value was given up. For "deleted folder" both
    // conditions hold and it must appear; for "no key" the first fails and for "existing folder"
    // the second, so it must be absent although the default is written in the "no key" case too.
    QCOMPARE(log.Text().contains(QStringLiteral("|CaretakerManager::Start|New Cache folder is %1").arg(expected)),
             !stored.isNull() && !takesStored);
}

// Uses managers of its own, one per round; the one from init is never started here.
void tst_CaretakerManagerStart::updateCheckOnlyInTheSameEnvironment()
{
    // The local feed has no production host in its address, so its scheme
    // is what the device-type service is compared with: http (the feed's
    // own) is the same environment, https another one.
    const QString check = QStringLiteral("|CaretakerManager::CheckForUpdates|checking for application update");
    // The log capture is made anew in each round. The second round expects the message to be
    // absent and must not meet the one from the first.
    for (bool sameEnvironment : {true, false}) {
        LogCapture log;
        log.Text();
        CaretakerManager manager(kName);
        manager.ReadPreferences();
        CaretakerManagerTestPeer peer(manager);
        Feed feed = MakeFeed();
        feed.errorLog = false;
        if (!sameEnvironment)
            feed.serviceBase = QStringLiteral("https://test.example.test");
        // The feed has to be on disk before Start, which reads it during the call: the
        // configuration is checked directly afterwards, with no wait. The second round overwrites
        // the first one's feed.
        Write(SystemConfig::GetConfigurationFileName(), feed.Make());
        manager.Start();
        QVERIFY(manager.Configuration());
        QCOMPARE(peer.EnvironmentChanged(), !sameEnvironment);
        QCOMPARE(log.Text().contains(check), sameEnvironment);
        manager.Stop();
    }
}

// Emits the cache's signals by hand, so that they pass through the connections Start made. The
// cache is a child of the manager and lives in the same thread, so the slots have run when emit
// returns.
void tst_CaretakerManagerStart::cacheSlots()
{
    LogCapture log;
    CaretakerManagerTestPeer peer(*iManager);
    iManager->Start();
    log.Text();
    // The folder does not exist and is not created by the test; what counts is that its path
    // reaches the preferences unchanged, blank included.
    emit peer.DownloadCache()->updateCacheFolder(QStringLiteral("/new/cache folder"));
    QCOMPARE(Value(iManager->Preferences(), "Cache", "CacheFolder"), QStringLiteral("/new/cache folder"));
    // The case without a trigger comes first, so that the line logged for false cannot be in the
    // text this check searches.
    emit peer.DownloadCache()->cancelled(true);
    QVERIFY(!log.Text().contains(QStringLiteral("sending trigger to pnd")));
    emit peer.DownloadCache()->cancelled(false);
    QVERIFY(log.Text().contains(QStringLiteral("|CaretakerManager::onDownloadsCancelled|sending trigger to pnd")));
}

// A second Start has to replace what the first one built and stop the attached device manager,
// leaving no old object behind among the manager's children.
void tst_CaretakerManagerStart::startTwice()
{
    CaretakerManagerTestPeer peer(*iManager);
    iManager->Start();
    std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(QStringLiteral("AB12"), QStringLiteral("en7"), 0x564C));
    QPointer<RecordingNavUnitManager> device = new RecordingNavUnitManager(*record, 0x564C, iManager.get());
    peer.DeviceManager() = device;
    // A QPointer turns null when its object is destroyed, so these tell later whether the first
    // start's objects are really gone.
    QPointer<NetworkAccessManager> access = iManager->NetworkAccess();
    QPointer<DownloadFileCache> cache = peer.DownloadCache();
    QPointer<StatusThread> poller = peer.Thread();
    QPointer<QTimer> timer = peer.UpdateTimer();

    // Without a Stop in between.
    iManager->Start();
    QVERIFY(!peer.DeviceManager());
    // The old device manager is still used here, directly after Start, so it may only be deleted
    // later, once the event loop runs.
    QCOMPARE(device->calls, QStringList{QStringLiteral("StopDevice(1)")});
    QVERIFY(iManager->NetworkAccess() && iManager->NetworkAccess() != access.data());
    QVERIFY(peer.DownloadCache() && peer.DownloadCache() != cache.data());
    QVERIFY(peer.Thread() && peer.Thread() != poller.data());
    QVERIFY(peer.UpdateTimer() && peer.UpdateTimer() != timer.data());
    // QTRY_VERIFY keeps processing events until the condition holds, which gives pending deletions
    // the chance to happen.
    QTRY_VERIFY(!access && !cache && !poller && !timer && !device);
    QCOMPARE(iManager->findChildren<DownloadFileCache*>().size(), 1);
    QCOMPARE(iManager->findChildren<StatusThread*>().size(), 1);
}

// Plays through one stopped update with a note on disk, a script in place of dpkg-query and a
// factory that points the report at both, then starts again to show that the same manager stays
// silent.
void tst_CaretakerManagerStart::reportsAStoppedUpdateOnce()
{
    // The note an updater left in the user's "Updates" folder, and dpkg's
    // answer.
    const QString note = QDir(SystemConfig::GetUserDataPath()).filePath(QStringLiteral("Updates/UpdaterRun.note"));
    QVERIFY(QDir().mkpath(QFileInfo(note).path()));
    // Gives true only if the note could be opened and something was written. The test needs it
    // twice, because the first report removes the file.
    const auto leave = [&note] {
        QFile written(note);
        return written.open(QIODevice::WriteOnly)
            && written.write("version=4.0.0.2\nstarted=2024-05-01T10:20:30Z\nupdater=4242:98765\n") > 0;
    };
    QVERIFY(leave());
    const QString query = iFolder->Path(QStringLiteral("dpkg-query"));
    QFile script(query);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The shell's printf turns each \n into a line break, so the answer is three lines:
    // half-configured, ok and 4.0.0.2. The first and the last return in the expected sentence.
    script.write("#!/bin/sh\nprintf 'half-configured\\nok\\n4.0.0.2'\n");
    // Closed before it is run, since Linux refuses to execute a file that is still open for
    // writing.
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    CaretakerManager::Factory factory;
    // The path is captured by reference, so the factory may be called only while this function
    // runs; both starts happen within it.
    factory.stoppedUpdateReport = [&query](QObject* aParent) {
        StoppedUpdateReport::Settings settings;
        settings.dpkgQuery = query;
        settings.systemLog = QStringLiteral("/nonexistent/log");
        // Stands for an updater that has ended, so the process named in the note is not looked up
        // on the machine running the test.
        settings.updaterRuns = [](const QString&) { return false; };
        return new StoppedUpdateReport(settings, aParent);
    };
    // Must come before Start, which is where the report is created.
    iManager->SetFactory(factory);
    QSignalSpy reported(iManager.get(), &CaretakerManager::stoppedUpdateReported);
    iManager->Start();
    // The report arrives through the event loop some time after Start has returned, hence the
    // wait.
    QTRY_COMPARE(reported.size(), 1);
    QCOMPARE(reported.at(0).at(0).toString(),
             QStringLiteral("The updater was stopped while it installed version 4.0.0.2 of Rovanta Dizidov. The "
                            "installation went on without it: the package manager has version 4.0.0.2 as "
                            "\"half-configured\". Updating again finishes the installation."));
    QVERIFY(!QFileInfo::exists(note));
    QTRY_VERIFY(iManager->findChildren<StoppedUpdateReport*>().isEmpty());
    // Once per manager: a second start does not look again.
    QVERIFY(leave());
    iManager->Start();
    // No report object right after the second start means that none can deliver a signal later, so
    // the count below needs no wait. Without the fresh note this silence would prove nothing.
    QVERIFY(iManager->findChildren<StoppedUpdateReport*>().isEmpty());
    QCOMPARE(reported.size(), 1);
}

// Runs the tests with a QCoreApplication, which supplies the event loop they wait in without
// needing a display.
QTEST_GUILESS_MAIN(tst_CaretakerManagerStart)
#include "tst_CaretakerManagerStart.moc"
