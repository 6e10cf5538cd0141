// The end of the core manager's life and its reactions to changed settings:
// Stop after a start against local peers (what is saved, what is released,
// that nothing answers afterwards), Stop before Start and twice, a Start
// after it, the restart of the application, the cache clean-up, the device
// name after a language change, and the small accessors.
#include "AvailableLocales.h"
#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "DeviceNavFactory.h"
#include "DownloadFileCache.h"
#include "ErrorReporter.h"
#include "FakeKeychain.h"
#include "FakePowerEvents.h"
#include "FeedTestSupport.h"
#include "IProxyPasswordStorage.h"
#include "LogCapture.h"
#include "PlatformFactory.h"
#include "ProxyChain.h"
#include "RecordingNavUnitManager.h"
#include "RegisteredTimer.h"
#include "SecureStorageFactory.h"
#include "StatusThread.h"
#include "TestHttpServer.h"

#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace FeedTest;

namespace
{
const QString kName = QStringLiteral("Rovanta Dizidov");
} // namespace

class tst_CaretakerManagerStop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void stopReleasesEverything();
    void stopSavesWhatMustSurvive_data();
    void stopSavesWhatMustSurvive();
    void noAnswerAfterStop();
    void stopBeforeStartTwiceAndStartAgain();
    void restart_data();
    void restart();
    void restartWaitsForTranslations();
    void cacheCleanUp_data();
    void cacheCleanUp();
    void deviceNameAfterLanguageChange_data();
    void deviceNameAfterLanguageChange();
    void proxyCredentials();
    void cacheAccessor();

private:
    Feed MakeFeed() const;
    RecordingNavUnitManager* AddDevice(unsigned long aGroup, bool aConnected);

    TestHttpServer iServer;
    TestHttpServer::Response iFeedAnswer;
    TestHttpServer::Response iQmAnswer;
    Platform::FakeKeychain iKeychain;
    std::unique_ptr<Platform::ScopedFactory<Platform::IKeychain>> iKeychainInstalled;
    std::shared_ptr<Platform::FakePowerEvents> iEvents;
    std::unique_ptr<Platform::ScopedFactory<Platform::PowerEvents>> iInstalled;
    std::unique_ptr<Folder> iFolder;
    std::unique_ptr<CaretakerManager> iManager;
    std::unique_ptr<DeviceNav> iRecord;
};

void tst_CaretakerManagerStop::initTestCase()
{
    QVERIFY(iServer.listen());
    iServer.setHandler([this](const TestHttpServer::Request& aRequest) {
        if (aRequest.path.startsWith("/ck/configuration"))
            return iFeedAnswer;
        if (aRequest.path.startsWith("/qm/"))
            return iQmAnswer;
        return TestHttpServer::Response::withStatus(404);
    });
    UseOneUsableInterface();
    iKeychainInstalled = std::make_unique<Platform::ScopedFactory<Platform::IKeychain>>(iKeychain);
}

void tst_CaretakerManagerStop::cleanupTestCase()
{
    iKeychainInstalled.reset();
}

void tst_CaretakerManagerStop::init()
{
    iServer.clearRequests();
    iFeedAnswer = TestHttpServer::Response::withStatus(304);
    iQmAnswer = TestHttpServer::Response::ok("qm");
    iEvents = std::make_shared<Platform::FakePowerEvents>();
    iInstalled.reset(new Platform::ScopedFactory<Platform::PowerEvents>(iEvents));
    iFolder.reset(new Folder(iServer.url(QStringLiteral("/ck/configuration")), iServer.url(QStringLiteral("/site"))));
    iManager.reset(new CaretakerManager(kName));
    QVERIFY(iManager->ReadPreferences());
}

void tst_CaretakerManagerStop::cleanup()
{
    iServer.closeConnections();
    iManager->Stop();
    iManager.reset();
    iFolder.reset();
    iInstalled.reset();
    iEvents.reset();
}

Feed tst_CaretakerManagerStop::MakeFeed() const
{
    Feed feed;
    feed.url = iServer.url(QStringLiteral("/ck/configuration")).toString();
    feed.serviceBase = iServer.url(QString()).toString(QUrl::StripTrailingSlash);
    feed.countries = QStringList{QStringLiteral("de_DE"), QStringLiteral("en_GB")};
    feed.translations = QStringList{QStringLiteral("de_DE")};
    return feed;
}

RecordingNavUnitManager* tst_CaretakerManagerStop::AddDevice(unsigned long aGroup, bool aConnected)
{
    iRecord.reset(DeviceNavFactory::CreateDevice(QStringLiteral("AB12"), aConnected ? QStringLiteral("en7") : QString(), aGroup));
    auto* device = new RecordingNavUnitManager(*iRecord, aGroup, iManager.get());
    device->SetState(aConnected ? Dizidoved : Disconnected);
    device->calls.clear();
    CaretakerManagerTestPeer(*iManager).DeviceManager() = device;
    return device;
}

void tst_CaretakerManagerStop::stopReleasesEverything()
{
    Write(SystemConfig::GetConfigurationFileName(), MakeFeed().Make());
    iManager->Start();
    CaretakerManagerTestPeer peer(*iManager);
    QVERIFY(iManager->Configuration() && iManager->Locales() && peer.Reporter() && peer.Updater());
    RecordingNavUnitManager* device = AddDevice(0x564C, true);
    QPointer<QObject> objects[] = {iManager->NetworkAccess(), peer.DownloadCache(), peer.Thread(), peer.UpdateTimer(),
                                   iManager->Locales(),       peer.Reporter(),      peer.Updater(), device,
                                   iManager->Configuration()};
    iManager->Stop();
    QVERIFY(peer.Stopped());
    QVERIFY(!iManager->NetworkAccess() && !peer.DownloadCache() && !peer.Thread() && !peer.UpdateTimer()
            && !iManager->Locales() && !peer.Reporter() && !peer.Updater() && !peer.DeviceManager()
            && !iManager->Configuration() && !iManager->ProxyPasswordStorage() && !peer.PowerChange());
    QCOMPARE(device->calls, QStringList{QStringLiteral("StopDevice(1)")});
    // Deleted later, never at once.
    for (const QPointer<QObject>& object : objects)
        QVERIFY(object);
    QTRY_VERIFY(std::all_of(std::begin(objects), std::end(objects), [](const QPointer<QObject>& o) { return !o; }));
    QCOMPARE(iEvents->calls, (QStringList{QStringLiteral("Register"), QStringLiteral("PreventIdleSleep(0)"),
                                          QStringLiteral("Deregister")}));
    QCOMPARE(iManager->findChildren<RegisteredTimer*>().size(), 0);
}

void tst_CaretakerManagerStop::stopSavesWhatMustSurvive_data()
{
    QTest::addColumn<bool>("loggingTimer");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("activity");
    QTest::newRow("limited logging, logged in, active") << true << true << true;
    QTest::newRow("nothing running, not logged in, never active") << false << false << false;
}

void tst_CaretakerManagerStop::stopSavesWhatMustSurvive()
{
    QFETCH(bool, loggingTimer);
    QFETCH(bool, loggedIn);
    QFETCH(bool, activity);
    CaretakerManagerTestPeer peer(*iManager);
    peer.Preferences().SetKeyValue(QStringLiteral("User"), QStringLiteral("LoggedIn"), IniFile::ToString(loggedIn));
    iManager->Start();
    int before = 0;
    if (loggingTimer) {
        iManager->StartLoggingTimer(600000);
        QTest::qWait(20);
        before = peer.LoggingLimitTimer()->remainingTime();
    }
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1714557600, Qt::UTC);
    if (activity)
        peer.LastCommunication() = when;
    QFile::remove(SecureStorageFactory::ApplicationIdentityPath());
    iManager->Stop();
    const IniFile& prefs = iManager->Preferences();
    const QString remaining = Value(prefs, "Environment", "LoggingLimitRemaining");
    if (loggingTimer)
        QVERIFY2(remaining.toInt() > 0 && remaining.toInt() <= before, qPrintable(remaining));
    else
        QCOMPARE(remaining, QStringLiteral("<absent>"));
    QVERIFY(!peer.LoggingLimitTimer());
    QCOMPARE(QFile::exists(SecureStorageFactory::ApplicationIdentityPath()), loggedIn);
    QCOMPARE(Value(prefs, "Environment", "LastActivityTimeStamp"),
             activity ? QStringLiteral("1714557600") : QStringLiteral("4294967295"));
}

void tst_CaretakerManagerStop::noAnswerAfterStop()
{
    // A feed request still waiting at the stop is aborted and answers nothing.
    iFeedAnswer = TestHttpServer::Response::withFault(TestHttpServer::Fault::Stall);
    iManager->Start();
    QVERIFY(iServer.waitForRequests(1));
    QSignalSpy updated(iManager.get(), &CaretakerManager::configurationFeedUpdated);
    QSignalSpy notModified(iManager.get(), &CaretakerManager::configurationFeedNotModified);
    QSignalSpy failed(iManager.get(), &CaretakerManager::configurationFeedDownloadError);
    iManager->Stop();
    QTest::qWait(200);
    QCOMPARE(updated.count() + notModified.count() + failed.count(), 0);
    // (A request of an earlier test's start may still come in meanwhile.)
    const int sent = iServer.requests().size();
    // Retries and the update timer send nothing either.
    CaretakerManagerTestPeer(*iManager).State() = ContactingVorlix;
    iManager->StartTimerDiscovery(true);
    iManager->SendConfigurationFeedRequest();
    QTest::qWait(100);
    QCOMPARE(iServer.requests().size(), sent);
}

void tst_CaretakerManagerStop::stopBeforeStartTwiceAndStartAgain()
{
    iManager->Stop();
    iManager->Stop();
    QVERIFY(CaretakerManagerTestPeer(*iManager).Stopped());
    iManager->Start();
    QVERIFY(!CaretakerManagerTestPeer(*iManager).Stopped());
    QVERIFY(iManager->NetworkAccess());
    QVERIFY(iServer.waitForRequests(1));
    iManager->Stop();
    iManager->Start();
    QVERIFY(iServer.waitForRequests(2));
    QCOMPARE(iManager->findChildren<DownloadFileCache*>().size() >= 1, true);
    QTRY_COMPARE(iManager->findChildren<DownloadFileCache*>().size(), 1);
}

void tst_CaretakerManagerStop::restart_data()
{
    QTest::addColumn<bool>("locales");
    QTest::addColumn<unsigned>("group");      // 0: no device
    QTest::addColumn<bool>("retry");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("restartsAtOnce");
    QTest::addColumn<int>("restartsLater");
    QTest::newRow("before the first feed") << false << 0u << true << false << 0 << 0;
    QTest::newRow("no device") << true << 0u << true << false << 1 << 1;
    QTest::newRow("in-dash unit") << true << 0x1000u << true << false << 1 << 1;
    QTest::newRow("protocol 5 device") << true << 0x5A01u << true << false << 1 << 1;
    QTest::newRow("protocol 3/4 device, retry") << true << 0x564Cu << true << true << 0 << 1;
    QTest::newRow("protocol 3/4 device, no retry") << true << 0x564Cu << false << false << 0 << 1;
}

void tst_CaretakerManagerStop::restart()
{
    QFETCH(bool, locales);
    QFETCH(unsigned, group);
    QFETCH(bool, retry);
    QFETCH(bool, result);
    QFETCH(int, restartsAtOnce);
    QFETCH(int, restartsLater);
    CaretakerManager::Timings timings;
    timings.restartDelayMs = 20;
    iManager->SetTimings(timings);
    CaretakerManagerTestPeer peer(*iManager);
    peer.NetworkAccess() = new NetworkAccessManager(iManager.get());
    if (locales) {
        Feed feed = MakeFeed();
        feed.translations.clear();
        QCOMPARE(iManager->ReadConfiguration(feed.Make(), QString()), 0);
    }
    if (group)
        AddDevice(group, true);
    LogCapture log;
    log.Text();
    QSignalSpy restarts(iManager.get(), &CaretakerManager::restartApplication);
    QCOMPARE(iManager->RestartApplication(retry), result);
    QCOMPARE(restarts.count(), restartsAtOnce);
    QTest::qWait(100);
    QCOMPARE(restarts.count(), restartsLater);
    QCOMPARE(log.Text().contains(QStringLiteral("|CaretakerManager::SayGoodbyeToPND|Enter.")), group == 0x564C);
}

void tst_CaretakerManagerStop::restartWaitsForTranslations()
{
    CaretakerManager::Timings timings;
    timings.restartDelayMs = 20;
    iManager->SetTimings(timings);
    CaretakerManagerTestPeer peer(*iManager);
    peer.NetworkAccess() = new NetworkAccessManager(iManager.get());
    iQmAnswer = TestHttpServer::Response::withFault(TestHttpServer::Fault::Stall);
    peer.Locale() = QStringLiteral("de_DE");
    QCOMPARE(iManager->ReadConfiguration(MakeFeed().Make(), QString()), 0);
    QVERIFY(iServer.waitForRequests(1));
    QVERIFY(!iManager->Locales()->CanRestart());
    QSignalSpy restarts(iManager.get(), &CaretakerManager::restartApplication);
    // Without retries: a restart is still to come, but nothing waits for it.
    QVERIFY(iManager->RestartApplication(false));
    QVERIFY(iManager->findChildren<RegisteredTimer*>().isEmpty());
    // With retries: checked every delay until the download ends.
    QVERIFY(iManager->RestartApplication(true));
    QTest::qWait(100);
    QCOMPARE(restarts.count(), 0);
    iManager->Locales()->DisconnectDownload(); // the download ends
    QTRY_COMPARE(restarts.count(), 1);
    QTest::qWait(100);
    QCOMPARE(restarts.count(), 1);
}

void tst_CaretakerManagerStop::cacheCleanUp_data()
{
    QTest::addColumn<QString>("enabled"); // null: no key
    QTest::addColumn<QString>("folder");  // null: no key; "<other>": another folder
    QTest::addColumn<bool>("cleaned");
    QTest::addColumn<bool>("moved");
    QTest::newRow("no keys: nothing") << QString() << QString() << false << false;
    QTest::newRow("enabled, same folder") << "true" << "<same>" << false << false;
    QTest::newRow("disabled") << "false" << "<same>" << true << false;
    QTest::newRow("empty folder: the folder in use") << "true" << "" << false << false;
    QTest::newRow("another folder") << "true" << "<other>" << true << true;
}

void tst_CaretakerManagerStop::cacheCleanUp()
{
    QFETCH(QString, enabled);
    QFETCH(QString, folder);
    QFETCH(bool, cleaned);
    QFETCH(bool, moved);
    LogCapture log;
    CaretakerManagerTestPeer peer(*iManager);
    const QString current = iFolder->Path(QStringLiteral("cache"));
    const QString other = iFolder->Path(QStringLiteral("other cache"));
    QDir().mkpath(current);
    QDir().mkpath(other);
    auto* cache = new DownloadFileCache(nullptr, current, iManager.get());
    peer.DownloadCache() = cache;
    // A file of the cache's own, which a clean-up removes.
    Write(QDir(current).filePath(QStringLiteral("cache-status.xml")), "<status/>");
    IniFile& prefs = peer.Preferences();
    prefs.RemoveKey(QStringLiteral("Cache"), QStringLiteral("CacheEnabled"));
    prefs.RemoveKey(QStringLiteral("Cache"), QStringLiteral("CacheFolder"));
    if (!enabled.isNull())
        prefs.SetKeyValue(QStringLiteral("Cache"), QStringLiteral("CacheEnabled"), enabled);
    if (folder == QLatin1String("<same>"))
        folder = current;
    else if (folder == QLatin1String("<other>"))
        folder = other;
    if (!folder.isNull())
        prefs.SetKeyValue(QStringLiteral("Cache"), QStringLiteral("CacheFolder"), folder);
    log.Text();
    iManager->ClearCacheIfSettingsChanged();
    const QString text = log.Text();
    QCOMPARE(text.contains(QStringLiteral("|CaretakerManager::ClearCacheIfSettingsChanged|Cache should be cleaned: %1")
                               .arg(enabled == QLatin1String("false") ? 1 : 0)),
             true);
    QCOMPARE(text.contains(QStringLiteral("Old Cache has been deleted")), cleaned);
    QCOMPARE(cache->CacheFolder(), moved ? other : current);
    QCOMPARE(QFile::exists(QDir(current).filePath(QStringLiteral("cache-status.xml"))), !cleaned);
}

void tst_CaretakerManagerStop::deviceNameAfterLanguageChange_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("removed");
    QTest::newRow("letter case only") << "en_gb" << false;
    QTest::newRow("another language") << "de_DE" << true;
    QTest::newRow("empty: no switch") << "" << false;
}

void tst_CaretakerManagerStop::deviceNameAfterLanguageChange()
{
    QFETCH(QString, stored);
    QFETCH(bool, removed);
    CaretakerManagerTestPeer peer(*iManager);
    peer.Locale() = QStringLiteral("en_GB");
    IniFile& prefs = peer.Preferences();
    prefs.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("Locale"), stored);
    prefs.SetKeyValue(QStringLiteral("LastDizidovedDevice"), QStringLiteral("AB12.name"), QStringLiteral("My device"));
    AddDevice(0x564C, true);
    iManager->RemoveLastDizidovedDeviceName();
    QCOMPARE(Value(prefs, "LastDizidovedDevice", "AB12.name"), removed ? QStringLiteral("<absent>") : QStringLiteral("My device"));
    QCOMPARE(iManager->Locale(), removed ? stored : QStringLiteral("en_GB"));
}

void tst_CaretakerManagerStop::proxyCredentials()
{
    QString user = QStringLiteral("untouched");
    QString password = QStringLiteral("untouched");
    QVERIFY(!iManager->GetProxyCredentials(user, password)); // not started
    iManager->SetProxyUserAndPassword(QStringLiteral("alice"), QStringLiteral("secret"), true); // does nothing
    iManager->Start();
    QVERIFY(!iManager->GetProxyCredentials(user, password)); // no password needed
    QCOMPARE(user, QStringLiteral("untouched"));
    ProxyChain chain(QStringLiteral("127.0.0.1"), 3128);
    chain.SetMethod(ProxyChain::kManual);
    iManager->NetworkAccess()->SetChainedProxy(chain);
    iManager->SetProxyUserAndPassword(QStringLiteral("alice"), QStringLiteral("pässwörd"), true);
    QVERIFY(iManager->GetProxyCredentials(user, password));
    QCOMPARE(user, QStringLiteral("alice"));
    QCOMPARE(password, QStringLiteral("pässwörd"));
    QCOMPARE(iKeychain.Data(kName, QStringLiteral("alice")), QStringLiteral("pässwörd").toUtf8());
    QCOMPARE(Value(iManager->Preferences(), "Proxy", "Username"), QStringLiteral("alice"));
    // Cleared after an authentication failure: in memory only.
    iManager->SetProxyUserAndPassword(QString(), QString(), false);
    QVERIFY(!iManager->GetProxyCredentials(user, password));
    QCOMPARE(iManager->NetworkAccess()->ChainedProxy().Password(), QString());
    QCOMPARE(iKeychain.Data(kName, QStringLiteral("alice")), QStringLiteral("pässwörd").toUtf8());
    QCOMPARE(Value(iManager->Preferences(), "Proxy", "Username"), QStringLiteral("alice"));
    QVERIFY(!Read(SystemConfig::GetPrefsIniPath()).contains(QStringLiteral("pässwörd").toUtf8()));
    iManager->NetworkAccess()->SetChainedProxy(ProxyChain());
}

void tst_CaretakerManagerStop::cacheAccessor()
{
    CaretakerManagerTestPeer peer(*iManager);
    auto* cache = new DownloadFileCache(nullptr, iFolder->Path(QStringLiteral("cache")), iManager.get());
    peer.DownloadCache() = cache;
    peer.CacheEnabled() = true;
    QCOMPARE(iManager->Cache(), cache);
    peer.CacheEnabled() = false;
    QVERIFY(!iManager->Cache());
    AddDevice(0x1000, true);
    QCOMPARE(iManager->Cache(), cache);
}

QTEST_GUILESS_MAIN(tst_CaretakerManagerStop)
#include "tst_CaretakerManagerStop.moc"
