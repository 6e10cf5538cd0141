// The road of one device through the core manager with real neighbours: a
// plug on the fake USB bus reported by the device controller, the device
// manager from the scripted plug-in, the hello, the trigger, the device's job
// documents through the status poller, the install outcome and the unplug;
// and an application update offered only once the device has installed, its
// installer downloaded by the real download cache from a local server.
#include "CachedItem.h"
#include "CaretakerUpdater.h"
#include "DetectionFixture.h"
#include "DeviceNavInDashV2Detector.h"
#include "DeviceNavInDashV3Detector.h"
#include "DeviceNavMassStorageDetector.h"
#include "DeviceStatusInlineServer.h"
#include "DownloadFileCache.h"
#include "SessionHarness.h"
#include "TestHttpServer.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

namespace
{
void Mac1012(QString& aOs, QString& aVersion, QString& aDetails)
{
    aOs = QStringLiteral("MacOSX");
    aVersion = QStringLiteral("10.12");
    aDetails = QStringLiteral("intel_x86_64");
}
} // namespace

class tst_CaretakerManagerSessionRoad : public QObject
{
    Q_OBJECT

    DetectionFixture iWorld;

    // The device controller wired to the core manager as the main window
    // wires it, with its three detectors, and a protocol-3/4 device "nav1"
    // plugged in with its interface up: detection starts.
    void PlugNetworkDevice(UnitController& aController, CaretakerManager* aManager)
    {
        connect(&aController, &UnitController::deviceAdded, aManager, &CaretakerManager::onDeviceArrival);
        connect(&aController, &UnitController::deviceUpdated, aManager, &CaretakerManager::onDeviceArrival);
        connect(&aController, &UnitController::deviceRemoved, aManager, &CaretakerManager::onDeviceRemoval);
        aController.Add(new DeviceNavInDashV3Detector);
        aController.Add(new DeviceNavMassStorageDetector);
        aController.Add(new DeviceNavInDashV2Detector);
        iWorld.network->AddInterface(QStringLiteral("usb0"), QStringLiteral("S0"));
        iWorld.network->SetAddresses(QStringLiteral("S0"), {QStringLiteral("169.254.255.2")});
        iWorld.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/2-1"), 0x564C,
                                                                QStringLiteral("nav1"), QStringLiteral("usb0")));
        aController.StartUnitDetection(nullptr, 42);
    }

private slots:
    void initTestCase()
    {
        SessionHarness::InitProcess();
        iWorld.Install();
    }
    void init()
    {
        iWorld.Reset();
        ScriptedDevice::ClearDefaults();
    }

    void pluggedDeviceInstallsAndIsUnplugged();
    void updateOfferWaitsForTheInstall();
    void busyCacheHoldsTheCachingState();
    void peekListCacheAndUserCancel();
    void cardWaitsWhileANetworkDeviceIsConnected_data();
    void cardWaitsWhileANetworkDeviceIsConnected();
};

void tst_CaretakerManagerSessionRoad::pluggedDeviceInstallsAndIsUnplugged()
{
    SessionHarness h;
    CaretakerManager* c = h.manager.get();
    StatusThread* poller = h.peer->Thread();
    // As Start wires the poller.
    connect(poller, &StatusThread::jobstatus, c, &CaretakerManager::onStatus);
    connect(poller, &StatusThread::progress, c, &CaretakerManager::onStatus);
    connect(poller, &StatusThread::deviceRequestedTrigger, c, &CaretakerManager::onDeviceRequestedTrigger);


    UnitController controller(true, nullptr);
    PlugNetworkDevice(controller, c);

    NavUnitManager* m = h.peer->DeviceManager();
    QVERIFY(m);
    ScriptedDevice device(m);
    QCOMPARE(m->MUID(), QStringLiteral("NAV1"));
    QCOMPARE(device.Calls().filter("StartDevice").size(), 1);
    QCOMPARE(h.Pref("LastDizidovedDevice", "MUID"), QStringLiteral("nav1"));

    // The peek said that jobs wait; the device answers its hello.
    h.peer->JobsWaitingOnODS() = true;
    h.peer->State() = ContactingVorlix;
    device.Set("talking", true);
    emit m->hello();
    QCOMPARE(m->State(), WaitOnInstall);
    QCOMPARE(c->State(), WaitOnStartInstall);
    QCOMPARE(device.Calls().filter("SendTrigger"), QStringList{QStringLiteral("SendTrigger(1, 0)")});
    QVERIFY(poller->IsBlocked());
    emit m->trigger();
    QVERIFY(!poller->IsBlocked());

    QSignalSpy progress(c, &CaretakerManager::progress);
    QSignalSpy status(c, &CaretakerManager::status);
    emit m->status(QByteArray("<jobstatus><job id=\"1\" status=\"in-progress\"/></jobstatus>"));
    QCOMPARE(c->State(), BusyInstalling);
    QCOMPARE(m->State(), Installing);
    emit m->progress(QByteArray("<jobprogress state=\"processing\" progress=\"40\"/>"));
    emit m->progress(QByteArray("<jobprogress state=\"success\" progress=\"100\"/>"));
    QCOMPARE(c->State(), InstallCompleted);
    QCOMPARE(m->State(), Dizidoved);
    QVERIFY(!c->JobsWaitingOnODS());
    QCOMPARE(progress.count(), 1); // the last one ended the install
    QCOMPARE(status.count(), 3);

    // Unplugged: the manager stays for the disconnected device.
    device.Set("detected", false);
    iWorld.usb->Unplug(QStringLiteral("/sys/devices/2-1"));
    QCOMPARE(h.peer->DeviceManager(), m);
    QCOMPARE(m->State(), Disconnected);
    QVERIFY(device.Calls().contains(QStringLiteral("StopDevice(0)")));
    QVERIFY(!poller->IsDeviceDizidoved());
    QCOMPARE(c->State(), InstallCompleted);
    controller.Stop();
}

// An application update whose installer is cached while the device installs
// is offered only afterwards, with one retry timer however often the state
// is derived meanwhile.
void tst_CaretakerManagerSessionRoad::updateOfferWaitsForTheInstall()
{
    SessionHarness h;
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setDefaultResponse(TestHttpServer::Response::withStatus(404));
    server.setResponse(QStringLiteral("/i.pkg"), TestHttpServer::Response::ok(QByteArray(4096, 'p'),
                                                                              "application/octet-stream"));
    const QString installer = server.url(QStringLiteral("/i.pkg")).toString();

    auto* updater = new CaretakerUpdater(QStringLiteral("en_GB"), QStringLiteral("4.0.0.0"), false, h.manager.get());
    updater->SetSystemInfoSource(Mac1012);
    updater->Parse(QStringLiteral("<c><update os=\"MacOSX\" detail=\"intel\" deployment=\"10.12\" version=\"5.0.0.0\" "
                                  "url=\"%1\"/></c>")
                       .arg(installer));
    QVERIFY(updater->IsUpdateAvailable());
    QCOMPARE(updater->GetInstallerURL(), installer);
    h.peer->Updater() = updater;

    auto* cache =
        new DownloadFileCache(h.peer->NetworkAccess(), h.dir.filePath(QStringLiteral("cache")), h.manager.get());
    h.peer->DownloadCache() = cache;
    QSignalSpy complete(cache, &DownloadFileCache::complete);
    cache->StartCache(QStringList{installer}, QStringLiteral("CK"), false);
    QVERIFY(complete.wait(10000));
    QVERIFY(cache->GetCachedItem(installer));
    QCOMPARE(cache->GetCachedItem(installer)->StatusCode(), 200);

    h.peer->ShortIntervalUpdate() = 100000;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Installing);
    h.peer->State() = DeviceIsUpToDate;
    for (int i = 0; i < 3; ++i)
        h.manager->UpdateState(false);
    QCOMPARE(h.manager->State(), DeviceIsUpToDate);
    QList<QTimer*> retries;
    for (QTimer* timer : h.manager->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        if (timer->isActive() && !timer->isSingleShot())
            retries << timer;
    QCOMPARE(retries.size(), 1);
    QCOMPARE(retries.first()->interval(), 100000);

    m->SetState(Dizidoved);
    h.manager->UpdateState(false);
    QCOMPARE(h.manager->State(), UpdateAvailable);
    h.manager->UpdateState(true); // the user dismissed the offer
    QCOMPARE(h.manager->State(), DeviceIsUpToDate);
}

// A package of the device's jobs still downloading (the local server stalls
// in its body): the state becomes and stays BusyCaching, the poller pings the
// cache, no trigger goes out, and an unresponsive device does not displace
// the caching state.
void tst_CaretakerManagerSessionRoad::busyCacheHoldsTheCachingState()
{
    SessionHarness h;
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setDefaultResponse(TestHttpServer::Response::withStatus(404));
    server.setResponse(QStringLiteral("/p1.bin"),
                       TestHttpServer::Response::withFault(TestHttpServer::Fault::StallInBody, QByteArray(65536, 'b'),
                                                           1024));
    const QString package = server.url(QStringLiteral("/p1.bin")).toString();
    auto* cache =
        new DownloadFileCache(h.peer->NetworkAccess(), h.dir.filePath(QStringLiteral("cache")), h.manager.get());
    h.peer->DownloadCache() = cache;
    cache->StartCache(QStringList{package}, QStringLiteral("AB12"), false);
    QVERIFY(server.waitForRequests(1));
    QTRY_VERIFY(cache->IsBusy(QStringLiteral("AB12")));

    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    m->talking = true;
    h.peer->State() = DeviceIsUpToDate;
    h.peer->JobsWaitingOnODS() = true;
    // A job document while the application shows another state.
    h.manager->onStatus(QByteArray("<jobstatus><job id=\"1\" status=\"success\"/></jobstatus>"));
    QCOMPARE(h.manager->State(), BusyCaching);
    QVERIFY(h.peer->Thread()->IsCaching());

    h.peer->Thread()->SetIsCaching(false);
    h.peer->State() = ContactingVorlix;
    h.manager->UpdateState(false);
    QCOMPARE(h.manager->State(), BusyCaching);
    QVERIFY(h.peer->Thread()->IsCaching());
    h.manager->UpdateState(false);
    QCOMPARE(h.manager->State(), BusyCaching);

    h.manager->SendTriggerToPND(false);
    QVERIFY(m->calls.filter("SendTrigger").isEmpty());
    h.manager->SetState(DeviceNotResponsing);
    QCOMPARE(h.manager->State(), BusyCaching);

    // A job status in progress while caching for this device: nothing.
    h.manager->onStatus(QByteArray("<jobstatus><job id=\"1\" status=\"in-progress\"/></jobstatus>"));
    QCOMPARE(h.manager->State(), BusyCaching);
    cache->Stop(false);
}

// The content road of one device up to the user's cancel: the hello leads
// to the peek and the package list at a local service, the real download
// cache starts on the list (the package stalls in its body) and the state
// becomes BusyCaching; the user's cancel then moves through its four steps:
// the cache suspended as cancelled (1), the trigger with the cancel flag (2),
// the unit's trigger acknowledgement (3), its answer (6, CachingCancelled).
void tst_CaretakerManagerSessionRoad::peekListCacheAndUserCancel()
{
    SessionHarness h;
    CaretakerManager* c = h.manager.get();
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setDefaultResponse(TestHttpServer::Response::withStatus(404));
    const QString package = server.url(QStringLiteral("/p1.bin")).toString();
    server.setResponse(QStringLiteral("/ods/AB12CD34/peek?api=1.0"), TestHttpServer::Response::withStatus(200));
    server.setResponse(
        QStringLiteral("/ods/AB12CD34/downloads.xml?api=1.0"),
        TestHttpServer::Response::ok("<downloads><url>" + package.toUtf8() + "</url></downloads>", "application/xml"));
    server.setResponse(
        QStringLiteral("/p1.bin"),
        TestHttpServer::Response::withFault(TestHttpServer::Fault::StallInBody, QByteArray(65536, 'b'), 1024));
    h.SetPref(QStringLiteral("App"), QStringLiteral("devicestatus"), server.url(QStringLiteral("/ods/")).toString());
    h.peer->CacheEnabled() = true;

    auto* cache = new DownloadFileCache(h.peer->NetworkAccess(), h.dir.filePath(QStringLiteral("cache")), c);
    h.peer->DownloadCache() = cache;
    // As Start wires the cache.
    connect(cache, &DownloadFileCache::complete, c, &CaretakerManager::onCacheReady);
    connect(cache, &DownloadFileCache::interrupted, c, &CaretakerManager::onDownloadsInterrupted);
    connect(cache, &DownloadFileCache::cancelled, c, &CaretakerManager::onDownloadsCancelled);
    connect(cache, &DownloadFileCache::started, c, &CaretakerManager::onCacheStarted);

    // The cancel status at every state the manager announces.
    QList<QPair<ApplicationState, int>> seen;
    QObject watching; // goes before the list it writes to
    connect(c, &CaretakerManager::applicationStateChanged, &watching,
            [&](ApplicationState aState) { seen << qMakePair(aState, c->CancelDownloadsStatus()); });

    auto record = h.Record(QStringLiteral("AB12CD34"), QStringLiteral("usb1"), 0x564C, Dizidoved);
    QVERIFY(record);
    c->SetDevice(*record);
    NavUnitManager* m = h.peer->DeviceManager();
    QVERIFY(m);
    ScriptedDevice device(m);
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    store->SetIPAddress(m->Device(), QStringLiteral("169.254.255.1"));
    store->SetCancelDownloadsSupported(m->Device(), true);
    device.Set("talking", true);
    device.ClearCalls();

    emit m->hello();
    QTRY_COMPARE_WITH_TIMEOUT(c->State(), BusyCaching, 10000);
    QVERIFY(cache->IsBusy(QStringLiteral("AB12CD34")));
    QVERIFY(c->JobsWaitingOnODS());
    QStringList paths;
    for (const TestHttpServer::Request& request : server.requests())
        paths << QString::fromLatin1(request.path);
    QCOMPARE(paths.mid(0, 2),
             (QStringList{QStringLiteral("/ods/AB12CD34/peek?api=1.0"),
                          QStringLiteral("/ods/AB12CD34/downloads.xml?api=1.0")}));
    // The package's download (after its checksum file) is under way.
    QTRY_VERIFY(std::any_of(server.requests().cbegin(), server.requests().cend(),
                            [](const TestHttpServer::Request& aRequest) { return aRequest.path == "/p1.bin"; }));
    QCOMPARE(c->CancelDownloadsStatus(), int(RVL_GLOBALS::CDNone));
    QVERIFY(device.Calls().filter("SendTrigger").isEmpty()); // no trigger while caching for the device

    QSignalSpy answers(c, &CaretakerManager::cancelDownloadsRequestSuccessful);
    seen.clear();
    c->onRequestCancelDownload();
    QVERIFY(cache->HasUserCancelledDownloading());
    QVERIFY(!cache->IsBusy(QStringLiteral("AB12CD34")));
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.first().first, PausedDownloads);
    QCOMPARE(seen.first().second, int(RVL_GLOBALS::CDCancelFromUser));
    QCOMPARE(device.Calls().filter("SendTrigger"), QStringList{QStringLiteral("SendTrigger(0, 1)")});
    QCOMPARE(c->CancelDownloadsStatus(), int(RVL_GLOBALS::CDDeviceRequest));
    QCOMPARE(answers.size(), 0);

    emit m->trigger();
    QCOMPARE(c->CancelDownloadsStatus(), int(RVL_GLOBALS::CDDeviceRequestSent));
    QCOMPARE(answers.size(), 0);

    emit m->deviceCancelDownloadsResult(true);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.at(0).at(0).toBool(), true);
    QCOMPARE(c->State(), CachingCancelled);
    QCOMPARE(c->CancelDownloadsStatus(), int(RVL_GLOBALS::CDDone));
    // A late second answer changes nothing.
    emit m->deviceCancelDownloadsResult(false);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(c->State(), CachingCancelled);

    store->SetCancelDownloadsSupported(m->Device(), false);
    cache->Stop(false);
    server.closeConnections();
}

void tst_CaretakerManagerSessionRoad::cardWaitsWhileANetworkDeviceIsConnected_data()
{
    QTest::addColumn<bool>("cardTakenOut");
    QTest::newRow("card still inserted") << false;
    QTest::newRow("card taken out first") << true;
}

// A card inserted while a network device is connected waits: the network
// device is kept. When the network device is unplugged, a card that is still
// inserted is taken up as if it had just been inserted; one taken out
// meanwhile is not.
void tst_CaretakerManagerSessionRoad::cardWaitsWhileANetworkDeviceIsConnected()
{
    QFETCH(bool, cardTakenOut);
    SessionHarness h;
    CaretakerManager* c = h.manager.get();
    UnitController controller(true, nullptr);
    PlugNetworkDevice(controller, c);
    NavUnitManager* network = h.peer->DeviceManager();
    QVERIFY(network);
    QCOMPARE(network->DeviceManagerId(), 0x564CUL);
    // A network device's manager does not take a card's record for its
    // device (it has no MUID, USB id or address).
    ScriptedDevice(network).Set("detected", false);

    const QString card = iWorld.folders.filePath(QStringLiteral("card"));
    QVERIFY(QDir().mkpath(card));
    QFile part(card + QStringLiteral("/VORLIX.000"));
    QVERIFY(part.open(QIODevice::WriteOnly));
    part.close();
    iWorld.Mount(QStringLiteral("card"), QStringLiteral("/dev/sdd1"));
    QCOMPARE(controller.Devices().size(), 2);
    QCOMPARE(h.peer->DeviceManager(), network);
    QCOMPARE(network->DeviceManagerId(), 0x564CUL);
    if (cardTakenOut) {
        iWorld.Unmount(card);
        QCOMPARE(controller.Devices().size(), 1);
    }

    iWorld.usb->Unplug(QStringLiteral("/sys/devices/2-1"));
    NavUnitManager* now = h.peer->DeviceManager();
    QVERIFY(now);
    if (cardTakenOut) {
        QCOMPARE(now, network);
        QVERIFY(!c->Device().IsDizidoved());
    } else {
        QVERIFY(now != network);
        QCOMPARE(now->DeviceManagerId(), 0x1000UL);
        QCOMPARE(QString::fromStdWString(now->Device().Path()), card);
        QVERIFY2(!ScriptedDevice(now).Calls().filter(QStringLiteral("IdentifyDevice")).isEmpty(),
                 qPrintable(ScriptedDevice(now).Calls().join(QLatin1String(", "))));
    }
    controller.Stop();
}

QTEST_GUILESS_MAIN(tst_CaretakerManagerSessionRoad)
#include "tst_CaretakerManagerSessionRoad.moc"
