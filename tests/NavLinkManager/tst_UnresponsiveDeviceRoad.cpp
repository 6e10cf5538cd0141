// A device that stops answering, end to end inside the device-link
// namespace: the core manager started as the program starts it (feed,
// internet test, status poller), the real protocol-3/4 device manager with
// its relay, and the device's web server and reverse server at
// 169.254.255.1. The device manager's connector runs with short pauses.
//
// A protocol-3 device whose job status is answered while its progress is
// refused is reported unresponsive again and again (each report with its
// internet test), yet the application declares it once and keeps it
// declared: one answered job status between refused progress requests is no
// sign that it answers. When its progress is answered again, the device
// answers again by its connector's rule, and the application goes back to
// where it was.
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "DeviceLinkSupport.h"
#include "DeviceNavEthernet.h"
#include "DevicePeer.h"
#include "DeviceStatusInlineServer.h"
#include "DeviceWebPeer.h"
#include "FakeKeychain.h"
#include "FeedTestSupport.h"
#include "HookedSingleton.h"
#include "IniFile.h"
#include "NavLinkManager.h"
#include "PlatformFactory.h"
#include "ProductTable.h"
#include "RelayTargetPolicy.h"
#include "RoadServices.h"
#include "SingletonHook.h"
#include "SystemConfig.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using namespace FirstRoad;

namespace
{
const QString kDeviceAddress = QStringLiteral("169.254.255.1");
const QString kProgress = QStringLiteral("/mpnd/progress");
} // namespace

class tst_UnresponsiveDeviceRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void declaredOnceUntilItAnswersAgain();

private:
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<RelayTargetPolicy::Scoped> iPolicy;
    Platform::FakeKeychain iKeychain;
    std::unique_ptr<Platform::ScopedFactory<Platform::IKeychain>> iKeychainInstalled;
};

void tst_UnresponsiveDeviceRoad::initTestCase()
{
    const QByteArray missing = DeviceNetnsMissing();
    if (!missing.isEmpty())
        QSKIP(missing.constData());
    iHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iHook.get());
    DeviceNav::RegisterMetaTypes();
    iPolicy.reset(new RelayTargetPolicy::Scoped([](const QHostAddress& aAddress) { return aAddress.isLoopback(); }));
    iKeychainInstalled = std::make_unique<Platform::ScopedFactory<Platform::IKeychain>>(iKeychain);
    FeedTest::UseOneUsableInterface();
}

void tst_UnresponsiveDeviceRoad::declaredOnceUntilItAnswersAgain()
{
    QElapsedTimer clock;
    clock.start();
    Services services;
    QVERIFY(services.Listen());
    DeviceWebPeer web;
    QVERIFY2(web.StartOnAllAddresses(80), qPrintable(web.ErrorText()));
    // Protocol 3: its job status and its progress are asked apart.
    QVERIFY(web.SetDefault(QStringLiteral("/ck/hello"),
                           {{QStringLiteral("body"), QStringLiteral("<hello xmlns=\"http://www.vorlix.com/ns/device/1.0\" "
                                                                    "deviceid=\"%1\" swversion=\"1.0\"/>")
                                                         .arg(kMUID)}}));
    QVERIFY(web.SetDefault(QStringLiteral("/mpnd/status"),
                           {{QStringLiteral("body"), QStringLiteral("<jobstatus deviceid=\"%1\"><job id=\"1\" "
                                                                    "status=\"success\" progress=\"10000\"/></jobstatus>")
                                                         .arg(kMUID)}}));
    DevicePeer reverse;
    QVERIFY2(reverse.start(kDeviceAddress), qPrintable(reverse.errorText()));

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
    CaretakerManager::Factory factory;
    factory.deviceManager = [](const DeviceNav& aDevice, QObject* aParent) -> NavUnitManager* {
        auto* m = new NavLinkManager(aDevice, aParent);
        NavLinkManager::Timings timings;
        timings.connector.watchdogMs = 1000;
        timings.connector.unresponsivePollMs = 1000;
        timings.connector.unresponsivePollMaxMs = 2000;
        m->SetTimings(timings);
        return m;
    };
    manager.SetFactory(factory);
    QVERIFY(manager.ReadPreferences());
    CaretakerManagerTestPeer peer(manager);
    struct Stopping
    {
        CaretakerManager& manager;
        ~Stopping() { manager.Stop(); }
    } stopping{manager};
    manager.Start();
    manager.CheckLastDizidovedDevice(ProductTable::kLink);
    QTRY_VERIFY_WITH_TIMEOUT(manager.Configuration(), 20000);

    DeviceNavEthernet device(DeviceNav(kMUID.toStdWString(), L"usb-1", 0x7E2D, 0x564C));
    device.SetState(Dizidoved);
    DeviceStatusInlineServer::GetInstance()->SetIPAddress(device, kDeviceAddress);
    manager.onDeviceArrival(device);
    NavUnitManager* m = peer.DeviceManager();
    QVERIFY(qobject_cast<NavLinkManager*>(m));
    QSignalSpy triggered(m, &NavUnitManager::trigger);
    QVERIFY(triggered.wait(20000));
    steps << QStringLiteral("%1 ms hello and trigger answered").arg(clock.elapsed());
    // The device's contents were looked for a moment ago, as in a session
    // of a known device: the daily look does not come up on this road.
    peer.LastCheckForUpdates() = QDateTime::currentDateTime();
    peer.LastCheckForAutoDownloads() = QDateTime::currentDateTime();
    // The device is polled (job status and progress) and answers.
    const int statusAsked = web.Requests(QStringLiteral("/mpnd/status")).size();
    QTRY_VERIFY_WITH_TIMEOUT(web.Requests(QStringLiteral("/mpnd/status")).size() > statusAsked, 10000);
    const ApplicationState before = manager.State();
    QVERIFY(before != DeviceNotResponsing);

    // Its progress is refused from now on, its job status still answered.
    QVERIFY(web.SetDefault(kProgress, {{QStringLiteral("status"), 403}, {QStringLiteral("body"), QStringLiteral("no")}}));
    steps << QStringLiteral("%1 ms progress refused").arg(clock.elapsed());
    QSignalSpy reports(m, &NavUnitManager::unresponsive);
    const int changesBefore = states.size();
    const int sitesBefore = services.Asked().count(QStringLiteral("GET /site"));
    QTRY_VERIFY_WITH_TIMEOUT(reports.count() >= 3, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(services.Asked().count(QStringLiteral("GET /site")) >= sitesBefore + 3, 20000);
    const int statusAtThirdReport = web.Requests(QStringLiteral("/mpnd/status")).size();
    QTRY_VERIFY_WITH_TIMEOUT(web.Requests(QStringLiteral("/mpnd/status")).size() > statusAtThirdReport, 20000);
    steps << QStringLiteral("%1 ms reported %2 times, job status still answered").arg(clock.elapsed()).arg(reports.count());
    QVERIFY2(states.mid(changesBefore) == QList<ApplicationState>{DeviceNotResponsing},
             qPrintable(steps.join(QLatin1String("; "))));
    QCOMPARE(m->State(), Unresponsive);

    // Its progress is answered again: back where it was.
    QVERIFY(web.SetDefault(kProgress, {{QStringLiteral("body"), QStringLiteral("<progress/>")}}));
    steps << QStringLiteral("%1 ms progress answered again").arg(clock.elapsed());
    QTRY_COMPARE_WITH_TIMEOUT(manager.State(), before, 30000);
    QCOMPARE(m->State(), Dizidoved);
    QVERIFY2(states.mid(changesBefore) == (QList<ApplicationState>{DeviceNotResponsing, before}),
             qPrintable(steps.join(QLatin1String("; "))));

    qInfo().noquote() << "\n  " + steps.join(QLatin1String("\n  "));
}

QTEST_MAIN(tst_UnresponsiveDeviceRoad)
#include "tst_UnresponsiveDeviceRoad.moc"
