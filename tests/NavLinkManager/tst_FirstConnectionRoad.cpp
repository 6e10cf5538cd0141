// A new device's first connection, end to end inside the device-link
// namespace: the core manager started as the program starts it (feed,
// internet test, download cache, status poller, and the last connected device
// looked for, of which a new user has none), the real protocol-3/4 device
// manager with its relay, the device's web server and reverse server at
// 169.254.255.1, and the maker's services on this namespace's loopback,
// which keep the device's jobs until the device says they are installed.
//
// A device seen for the first time is not served before the user has signed
// in: the device asks for its job list, the relay answers it 204 (nothing
// stored to compare with) and tells the application, which has no device to
// ask for yet. The user signs in on the page, which associates the device
// and asks for the update: the application peeks, fetches the package list,
// caches the package and triggers the device; the device then gets its job
// list and its package through the relay, installs, and the services have
// nothing left. (tests/RovantaDizidov/tst_ProgramFirstDevice runs the same
// road with the real program, its page and the USB detection.)
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "DeviceLinkSupport.h"
#include "DeviceNavEthernet.h"
#include "DevicePeer.h"
#include "DeviceStatusInlineServer.h"
#include "DeviceWebPeer.h"
#include "DownloadFileCache.h"
#include "EtagInfo.h"
#include "FakeKeychain.h"
#include "FeedTestSupport.h"
#include "LogCapture.h"
#include "HookedSingleton.h"
#include "IniFile.h"
#include "NavLinkManager.h"
#include "PlatformFactory.h"
#include "ProductTable.h"
#include "RelayTargetPolicy.h"
#include "RoadServices.h"
#include "SingletonHook.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using namespace FirstRoad;

namespace
{
const QString kDeviceAddress = QStringLiteral("169.254.255.1");
} // namespace

class tst_FirstConnectionRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newDeviceGetsItsPackagesOnceTheUserSignedIn();

private:
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<RelayTargetPolicy::Scoped> iPolicy;
    Platform::FakeKeychain iKeychain;
    std::unique_ptr<Platform::ScopedFactory<Platform::IKeychain>> iKeychainInstalled;
};

void tst_FirstConnectionRoad::initTestCase()
{
    const QByteArray missing = DeviceNetnsMissing();
    if (!missing.isEmpty())
        QSKIP(missing.constData());
    iHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iHook.get());
    DeviceNav::RegisterMetaTypes();
    // The services are on this namespace's loopback.
    iPolicy.reset(new RelayTargetPolicy::Scoped([](const QHostAddress& aAddress) { return aAddress.isLoopback(); }));
    iKeychainInstalled = std::make_unique<Platform::ScopedFactory<Platform::IKeychain>>(iKeychain);
    FeedTest::UseOneUsableInterface();
}

void tst_FirstConnectionRoad::newDeviceGetsItsPackagesOnceTheUserSignedIn()
{
    QElapsedTimer clock;
    clock.start();
    Services services;
    QVERIFY(services.Listen());
    DeviceWebPeer web;
    QVERIFY2(web.StartOnAllAddresses(80), qPrintable(web.ErrorText()));
    // The device confirms an association (201).
    QVERIFY(web.SetDefault(QStringLiteral("/mpnd/assocpreconf"), {{QStringLiteral("status"), 201}}));
    DevicePeer reverse;
    QVERIFY2(reverse.start(kDeviceAddress), qPrintable(reverse.errorText()));

    // The program's start for a new user: the feed address, nothing else in
    // prefs.ini but the local internet-test site and the device's reverse
    // port. Production timings.
    FeedTest::Folder folder(services.Url(services.FeedPath()), services.Url(QStringLiteral("/site")));
    IniFile(SystemConfig::GetPrefsIniPath())
        .SetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"), QString::number(reverse.reversePort()));
    CaretakerManager manager(QStringLiteral("Rovanta Dizidov"));
    QList<ApplicationState> states;
    QStringList steps; // what the user sees, with the time it shows up
    connect(&manager, &CaretakerManager::applicationStateChanged, this, [&](ApplicationState aState) {
        if (!states.isEmpty() && states.last() == aState)
            return;
        states << aState;
        steps << QStringLiteral("%1 ms %2").arg(clock.elapsed()).arg(CaretakerManager::ApplicationStateToString(aState));
    });
    auto seen = [&](ApplicationState aState) { return states.contains(aState); };
    CaretakerManager::Factory factory;
    factory.deviceManager = [](const DeviceNav& aDevice, QObject* aParent) -> NavUnitManager* {
        return new NavLinkManager(aDevice, aParent);
    };
    manager.SetFactory(factory);
    QVERIFY(manager.ReadPreferences());
    CaretakerManagerTestPeer peer(manager);
    // Stopped as the program stops it, also when a check fails.
    struct Stopping
    {
        CaretakerManager& manager;
        ~Stopping() { manager.Stop(); }
    } stopping{manager};
    manager.Start();
    // Every level from here on (the preferences set the program's own).
    LogCapture log;
    // The main window then looks for the last connected device.
    manager.CheckLastDizidovedDevice(ProductTable::kLink);
    QCOMPARE(manager.State(), NoLastDizidovedDevice);
    QTRY_VERIFY_WITH_TIMEOUT(manager.Configuration(), 20000);
    steps << QStringLiteral("%1 ms configuration feed read").arg(clock.elapsed());

    // The device is plugged in for the first time: the hello, and a
    // trigger, though nothing is known of its jobs yet.
    DeviceNavEthernet device(DeviceNav(kMUID.toStdWString(), L"usb-1", 0x7E2D, 0x564C));
    device.SetState(Dizidoved);
    DeviceStatusInlineServer::GetInstance()->SetIPAddress(device, kDeviceAddress);
    manager.onDeviceArrival(device);
    NavUnitManager* m = peer.DeviceManager();
    QVERIFY(qobject_cast<NavLinkManager*>(m));
    QSignalSpy triggered(m, &NavUnitManager::trigger);
    QVERIFY(triggered.wait(20000));
    steps << QStringLiteral("%1 ms hello and first trigger answered").arg(clock.elapsed());
    QVERIFY(reverse.wait(QStringLiteral("control"), QJsonObject(), 20000).value(QStringLiteral("ok")).toBool());

    // The triggered device asks for its job list through the relay. The
    // application has not asked: the device gets 204 and the application is
    // told, but has no device to ask for until the user signs in.
    steps << QStringLiteral("%1 ms device asks for its job list").arg(clock.elapsed());
    log.Text();
    const QByteArray first = ThroughRelay(reverse, 0, Get(services.Url(services.PeekPath())));
    QVERIFY2(first.startsWith("HTTP/1.1 204 No Content\r\n"), first.left(300));
    QString told;
    QTRY_VERIFY2_WITH_TIMEOUT((told += log.Text()).contains(QStringLiteral("|CaretakerManager::CheckApplicationStatus|No last connected device")),
                              qPrintable(told.right(4000)), 20000);
    const QString peek = QStringLiteral("GET ") + services.PeekPath();
    QCOMPARE(services.Asked().count(peek), 1); // the device's own
    QCOMPARE(manager.State(), NoLastDizidovedDevice);

    // The user signs in on the page, which associates the device with the
    // account and asks for the update (what its web channel messages ASSO
    // and LIST lead to).
    steps << QStringLiteral("%1 ms user signs in").arg(clock.elapsed());
    QSignalSpy association(&manager, &CaretakerManager::association);
    emit manager.deviceAssociate(kUserId);
    QVERIFY(association.wait(20000));
    QCOMPARE(association.at(0).at(0).toBool(), true);
    QVERIFY(web.Requests(QStringLiteral("/mpnd/assocpreconf")).value(0).body.contains("4711"));
    manager.onExternalRequestTrigger();

    // The application peeks, fetches the package list, caches the package
    // and triggers the device again.
    QTRY_COMPARE_WITH_TIMEOUT(triggered.count(), 2, 60000);
    steps << QStringLiteral("%1 ms second trigger answered").arg(clock.elapsed());
    const QString package = QStringLiteral("GET ") + services.PackagePath();
    QCOMPARE(services.Asked().count(peek), 2); // the device's, then the application's
    QVERIFY(services.Asked().contains(QStringLiteral("GET ") + services.ListPath()));
    QCOMPARE(services.Asked().count(package), 1);
    QVERIFY(seen(ContactingVorlix) && seen(BusyCaching));
    QCOMPARE(manager.State(), WaitOnStartInstall);
    QCOMPARE(EtagInfo::GetInstance()->GetETag(), QByteArray("\"TB0000K00001-1-jobs\""));

    // The device asks again: the application's answer agrees, and passes.
    // Its job list comes from the services, its package from the cache.
    steps << QStringLiteral("%1 ms device asks again").arg(clock.elapsed());
    const QString fetching = DeviceFetchesItsJobs(reverse, 1, services);
    QVERIFY2(fetching.isEmpty(), qPrintable(fetching));
    QCOMPARE(services.Asked().count(package), 1);
    steps << QStringLiteral("%1 ms device has its job list and package").arg(clock.elapsed());

    // The device installs (its progress as the status poller reads it),
    // tells the services, and is done.
    QVERIFY(SetProgress(web, "busy", "", "started", 0));
    QTRY_COMPARE_WITH_TIMEOUT(manager.State(), BusyInstalling, 20000);
    steps << QStringLiteral("%1 ms device installing").arg(clock.elapsed());
    QCOMPARE(ReportInstalled(reverse, 4, services), QByteArray("HTTP/1.1 204 No Content"));
    QVERIFY(!services.JobsPending());
    QVERIFY(SetProgress(web, "idle", "success", "finished", 10000));
    QTRY_COMPARE_WITH_TIMEOUT(manager.State(), InstallCompleted, 20000);
    steps << QStringLiteral("%1 ms install completed").arg(clock.elapsed());
    QVERIFY(!peer.JobsWaitingOnODS());

    // The device's next look finds nothing, and the relay passes that on.
    const QByteArray after = ThroughRelay(reverse, 5, Get(services.Url(services.PeekPath())));
    QVERIFY2(after.startsWith("HTTP/1.1 204"), after.left(300));
    QCOMPARE(services.Asked().count(peek), 4);

    qInfo().noquote() << "\n  " + steps.join(QLatin1String("\n  "));
}

QTEST_MAIN(tst_FirstConnectionRoad)
#include "tst_FirstConnectionRoad.moc"
