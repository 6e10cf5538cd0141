// A device that stops answering, end to end inside the device-link
// namespace: the core manager started as the program starts it (feed,
// internet test, download cache, status poller), the real protocol-3/4
// device manager with its relay, and the device's web server and reverse
// server at 169.254.255.1. The device manager's connector runs with short
// pauses.
//
// A protocol-3 device whose job status is answered while its progress is
// refused is reported unresponsive again and again (each report with its
// internet test), yet the application declares it once and keeps it
// declared: one answered job status between refused progress requests is no
// sign that it answers. When its progress is answered again, the device
// answers again by its connector's rule, and the application goes back to
// where it was. A declared device whose address lease is renewed (its
// connection made anew) comes back on its next accepted hello. A device
// that falls silent while the program caches its package, then answers
// again, is shown as answering and installs with no step from the user,
// also when it closes its relay's control link while it is declared and
// refuses a new one for a while: the relay is connected again, with no
// replug.
#include "NavLinkManager.h"
#include "ProductTable.h"
#include "ProgramRoad.h"
#include "RoadTestCase.h"

#include <QPointer>
#include <QThread>
#include <QtTest>

using namespace FirstRoad;

namespace
{
const QString kProgress = QStringLiteral("/mpnd/progress");
const QString kStatus = QStringLiteral("/mpnd/status");
const QString kTrigger = QStringLiteral("/mpnd/trigger");
const QString kApi1 = QStringLiteral("1.0");
const QString kApi2 = QStringLiteral("2.0");

// The device's paths that the program asks.
const QStringList kDevicePaths{QStringLiteral("/ck/hello"), QStringLiteral("/mpnd/settings"), kStatus, kProgress,
                               QStringLiteral("/mpnd/progressupdate"), kTrigger};

QVariantMap Body(const QString& aBody)
{
    return {{QStringLiteral("body"), aBody}};
}

// The device's answers: its hello with the API version (1.0: a protocol-3
// device, whose job status and progress are asked apart), a job status with
// nothing running, and everything else as the peer's defaults.
bool Answering(DeviceWebPeer& aWeb, const QString& aApi)
{
    return aWeb.SetDefault(QStringLiteral("/ck/hello"),
                           Body(QStringLiteral("<hello xmlns=\"http://www.vorlix.com/ns/device/%1\" "
                                               "deviceid=\"%2\" swversion=\"1.0\"/>")
                                    .arg(aApi, kMUID)))
           && aWeb.SetDefault(kStatus, Body(QStringLiteral("<jobstatus deviceid=\"%1\"><job id=\"1\" "
                                                           "status=\"success\" progress=\"10000\"/></jobstatus>")
                                                .arg(kMUID)))
           && aWeb.SetDefault(kProgress, Body(QStringLiteral("<progress/>")))
           && aWeb.SetDefault(QStringLiteral("/mpnd/progressupdate"), Body(QStringLiteral("<progressupdate/>")))
           && aWeb.SetDefault(QStringLiteral("/mpnd/settings"), QVariantMap())
           && aWeb.SetDefault(kTrigger, Body(QStringLiteral("<trigger/>")));
}

// The device answers nothing any more.
bool Silent(DeviceWebPeer& aWeb)
{
    for (const QString& path : kDevicePaths)
        if (!aWeb.SetDefault(path, {{QStringLiteral("fault"), QStringLiteral("hang")}}))
            return false;
    return true;
}
} // namespace

class tst_UnresponsiveDeviceRoad : public RoadTestCase
{
    Q_OBJECT

private slots:
    void declaredOnceUntilItAnswersAgain();
    void declaredDeviceBackOnTheHelloAfterItsLeaseIsRenewed();
    void quietWhileCachingThenInstallsUnaided_data();
    void quietWhileCachingThenInstallsUnaided();

private:
    // The device's servers and the services listening, the device
    // answering with the API version aApi, the program started with the
    // device's connector on aTimings, the device plugged in, its hello and
    // first trigger answered; its manager (null when that failed, with the
    // reason in the road's steps).
    static NavUnitManager* Connected(ProgramRoad& aRoad, const NavLinkManager::Timings& aTimings,
                                     const QString& aApi = kApi1)
    {
        const QString down = aRoad.Listen();
        if (!down.isEmpty())
        {
            aRoad.Step(down);
            return nullptr;
        }
        if (!Answering(aRoad.web, aApi) || !aRoad.Start(aTimings))
            return nullptr;
        aRoad.manager->CheckLastDizidovedDevice(ProductTable::kLink);
        if (!QTest::qWaitFor([&aRoad] { return aRoad.manager->Configuration() != nullptr; }, 20000))
            return nullptr;
        NavUnitManager* m = aRoad.Arrive();
        if (!qobject_cast<NavLinkManager*>(m))
            return nullptr;
        QSignalSpy triggered(m, &NavUnitManager::trigger);
        if (!triggered.wait(20000))
            return nullptr;
        aRoad.Step(QStringLiteral("hello and trigger answered"));
        // The device's contents were looked for a moment ago, as in a
        // session of a known device: the daily look does not come up here.
        aRoad.peer->LastCheckForUpdates() = QDateTime::currentDateTime();
        aRoad.peer->LastCheckForAutoDownloads() = QDateTime::currentDateTime();
        return m;
    }

    static NavLinkManager::Timings ShortPauses(int aWatchdogMs = 1000)
    {
        NavLinkManager::Timings timings;
        timings.connector.watchdogMs = aWatchdogMs;
        timings.connector.unresponsivePollMs = 1000;
        timings.connector.unresponsivePollMaxMs = 2000;
        return timings;
    }

    // Refuses the device's progress until it is reported and declared: the
    // application state before (valid when declared).
    static bool DeclaredForRefusedProgress(ProgramRoad& aRoad, NavUnitManager* aManager, ApplicationState& aBefore)
    {
        DeviceWebPeer& web = aRoad.web;
        const int statusAsked = web.Requests(kStatus).size();
        if (!QTest::qWaitFor([&] { return web.Requests(kStatus).size() > statusAsked; }, 10000))
            return false;
        aBefore = aRoad.manager->State();
        if (aBefore == DeviceNotResponsing
            || !web.SetDefault(kProgress, {{QStringLiteral("status"), 403}, {QStringLiteral("body"), QStringLiteral("no")}}))
            return false;
        aRoad.Step(QStringLiteral("progress refused"));
        return QTest::qWaitFor([&] { return aManager->State() == Unresponsive; }, 30000)
               && aRoad.manager->State() == DeviceNotResponsing;
    }
};

void tst_UnresponsiveDeviceRoad::declaredOnceUntilItAnswersAgain()
{
    ProgramRoad road;
    DeviceWebPeer& web = road.web;
    NavUnitManager* m = Connected(road, ShortPauses());
    QVERIFY2(m, qPrintable(road.steps.join(QLatin1String("; "))));
    CaretakerManager& manager = *road.manager;
    // The device is polled (job status and progress) and answers.
    const int statusAsked = web.Requests(kStatus).size();
    QTRY_VERIFY_WITH_TIMEOUT(web.Requests(kStatus).size() > statusAsked, 10000);
    const ApplicationState before = manager.State();
    QVERIFY(before != DeviceNotResponsing);

    // Its progress is refused from now on, its job status still answered.
    QVERIFY(web.SetDefault(kProgress, {{QStringLiteral("status"), 403}, {QStringLiteral("body"), QStringLiteral("no")}}));
    road.Step(QStringLiteral("progress refused"));
    QSignalSpy reports(m, &NavUnitManager::unresponsive);
    const int changesBefore = road.states.size();
    const int sitesBefore = road.services.Asked().count(QStringLiteral("GET /site"));
    QTRY_VERIFY_WITH_TIMEOUT(reports.count() >= 3, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(road.services.Asked().count(QStringLiteral("GET /site")) >= sitesBefore + 3, 20000);
    const int statusAtThirdReport = web.Requests(kStatus).size();
    QTRY_VERIFY_WITH_TIMEOUT(web.Requests(kStatus).size() > statusAtThirdReport, 20000);
    road.Step(QStringLiteral("reported %1 times, job status still answered").arg(reports.count()));
    QVERIFY2(road.states.mid(changesBefore) == QList<ApplicationState>{DeviceNotResponsing},
             qPrintable(road.steps.join(QLatin1String("; "))));
    QCOMPARE(m->State(), Unresponsive);

    // Its progress is answered again: back where it was.
    QVERIFY(web.SetDefault(kProgress, Body(QStringLiteral("<progress/>"))));
    road.Step(QStringLiteral("progress answered again"));
    QTRY_COMPARE_WITH_TIMEOUT(manager.State(), before, 30000);
    QCOMPARE(m->State(), Dizidoved);
    QVERIFY2(road.states.mid(changesBefore) == (QList<ApplicationState>{DeviceNotResponsing, before}),
             qPrintable(road.steps.join(QLatin1String("; "))));

    qInfo().noquote() << "\n  " + road.steps.join(QLatin1String("\n  "));
}

// A declared device whose address lease is renewed: its manager stops the
// device's service and the device is taken up again, with a new connection
// to its web server, which asks for the hello first. That accepted hello
// brings the device back, before any poll of the new connection; the
// device answers as ever from then on.
void tst_UnresponsiveDeviceRoad::declaredDeviceBackOnTheHelloAfterItsLeaseIsRenewed()
{
    ProgramRoad road;
    DeviceWebPeer& web = road.web;
    NavUnitManager* m = Connected(road, ShortPauses());
    QVERIFY2(m, qPrintable(road.steps.join(QLatin1String("; "))));
    CaretakerManager& manager = *road.manager;
    ApplicationState before = UnknownState;
    QVERIFY2(DeclaredForRefusedProgress(road, m, before), qPrintable(road.steps.join(QLatin1String("; "))));
    road.Step(QStringLiteral("declared"));

    // The lease is renewed (the manager stops the device's service and asks
    // the program to renew it); the device works again and is taken up.
    QSignalSpy renew(&manager, &CaretakerManager::renewDHCPLease);
    QVERIFY(QMetaObject::invokeMethod(m, "onRenewDHCPLease"));
    QCOMPARE(renew.count(), 1);
    QCOMPARE(manager.State(), DeviceNotResponsing);
    QVERIFY(Answering(web, kApi1));
    const int hellos = web.Requests(QStringLiteral("/ck/hello")).size();
    const int polls = web.Requests(kProgress).size();
    int pollsWhenBack = -1;
    QObject watching;
    QObject::connect(&manager, &CaretakerManager::applicationStateChanged, &watching, [&](ApplicationState aState) {
        if (aState == before && pollsWhenBack < 0)
            pollsWhenBack = web.Requests(kProgress).size();
    });
    road.Step(QStringLiteral("lease renewed, device taken up again"));
    QCOMPARE(road.Arrive(), m);

    QTRY_COMPARE_WITH_TIMEOUT(manager.State(), before, 20000);
    road.Step(QStringLiteral("back"));
    QCOMPARE(web.Requests(QStringLiteral("/ck/hello")).size(), hellos + 1);
    QCOMPARE(pollsWhenBack, polls);
    QCOMPARE(m->State(), Dizidoved);
    // It stays back: polled and answering.
    QTRY_VERIFY_WITH_TIMEOUT(web.Requests(kProgress).size() >= polls + 3, 20000);
    QCOMPARE(manager.State(), before);
    QCOMPARE(m->State(), Dizidoved);

    qInfo().noquote() << "\n  " + road.steps.join(QLatin1String("\n  "));
}

// The device falls silent while the program caches its package from a slow
// peer, and answers again later; meanwhile either the cache gets ready
// after the device was declared (the device is not taken back and gets no
// trigger), or the cache gets ready first and the trigger it sends gets no
// answer (the status poller is released when the device is reported). Once
// the device answers again it is shown as answering, the trigger goes, and
// the device installs its package with no step from the user. A declared
// device may also close its relay's control link and refuse new ones until
// it answers again: its service is stopped without a goodbye, and the relay
// is connected again once the device takes it, with no replug.
void tst_UnresponsiveDeviceRoad::quietWhileCachingThenInstallsUnaided_data()
{
    QTest::addColumn<int>("packageDelayMs");
    QTest::addColumn<int>("watchdogMs");
    QTest::addColumn<bool>("triggerUnanswered");
    QTest::addColumn<bool>("relayClosed");
    QTest::newRow("declared before the cache is ready") << 8000 << 1000 << false << false;
    QTest::newRow("silent when the trigger goes") << 1000 << 5000 << true << false;
    QTest::newRow("declared, then its relay closed") << 8000 << 1000 << false << true;
}

void tst_UnresponsiveDeviceRoad::quietWhileCachingThenInstallsUnaided()
{
    QFETCH(int, packageDelayMs);
    QFETCH(int, watchdogMs);
    QFETCH(bool, triggerUnanswered);
    QFETCH(bool, relayClosed);
    ProgramRoad road;
    DeviceWebPeer& web = road.web;
    road.services.packageDelayMs = packageDelayMs;
    NavLinkManager::Timings timings = ShortPauses(watchdogMs);
    timings.connector.requestTimeoutMs = 500;
    NavUnitManager* m = Connected(road, timings, kApi2);
    QVERIFY2(m, qPrintable(road.steps.join(QLatin1String("; "))));
    CaretakerManager& manager = *road.manager;
    QSet<DeviceState> deviceStates;
    QObject watching;
    QObject::connect(&manager, &CaretakerManager::deviceStateChanged, &watching,
                     [&deviceStates](const DeviceNav& aDevice) { deviceStates << aDevice.State(); });

    // The page asks for the update: the program peeks, fetches the package
    // list and caches the package from its slow peer; the device falls
    // silent meanwhile.
    manager.onExternalRequestTrigger();
    QTRY_VERIFY2_WITH_TIMEOUT(manager.State() == BusyCaching, qPrintable(road.steps.join(QLatin1String("; "))), 20000);
    QVERIFY(Silent(web));
    road.Step(QStringLiteral("caching, device silent"));
    const int triggersBefore = web.Requests(kTrigger).size();
    const QString package = QStringLiteral("GET ") + road.services.PackagePath();

    if (triggerUnanswered)
    {
        // The cache is ready before the device is reported: the trigger goes
        // and holds the poller; the report releases it, then the device is
        // declared.
        QTRY_VERIFY2_WITH_TIMEOUT(road.states.contains(WaitOnStartInstall), qPrintable(road.steps.join(QLatin1String("; "))), 20000);
        QVERIFY(m->State() != Unresponsive);
        road.Step(QStringLiteral("trigger sent"));
        QTRY_VERIFY2_WITH_TIMEOUT(m->State() == Unresponsive, qPrintable(road.steps.join(QLatin1String("; "))), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(manager.State() == DeviceNotResponsing, qPrintable(road.steps.join(QLatin1String("; "))), 20000);
    }
    else
    {
        // Declared while the cache is busy (BusyCaching holds); the cache
        // gets ready: the device is not taken back and gets no trigger.
        QTRY_VERIFY2_WITH_TIMEOUT(m->State() == Unresponsive, qPrintable(road.steps.join(QLatin1String("; "))), 30000);
        QVERIFY(road.services.Asked().contains(package));
        road.Step(QStringLiteral("declared while caching"));
        QTRY_VERIFY2_WITH_TIMEOUT(manager.State() == DeviceNotResponsing, qPrintable(road.steps.join(QLatin1String("; "))), 30000);
        QCOMPARE(m->State(), Unresponsive);
        QCOMPARE(web.Requests(kTrigger).size(), triggersBefore);
    }
    road.Step(QStringLiteral("declared, cache ready"));

    if (relayClosed)
    {
        // The device closes its relay's control link and refuses new ones:
        // the relay worker finds the device's link up and gives the relay
        // up, which stops the device's service without a goodbye; the relay
        // is tried again while the device refuses it, and the device stays
        // declared.
        auto* link = qobject_cast<NavLinkManager*>(m);
        QPointer<QThread> firstRelay = link->RelayThread();
        QVERIFY(firstRelay);
        QVERIFY(road.reverse.stopListening());
        QVERIFY(road.reverse.reset());
        QTRY_VERIFY2_WITH_TIMEOUT(!firstRelay, qPrintable(road.steps.join(QLatin1String("; "))), 20000);
        road.Step(QStringLiteral("relay closed, device's service stopped"));
        QTRY_VERIFY2_WITH_TIMEOUT(link->RelayThread(), qPrintable(road.steps.join(QLatin1String("; "))), 20000);
        QVERIFY(road.reverse.listen());
        road.Step(QStringLiteral("relay being connected again; the device takes it again"));
        QCOMPARE(manager.State(), DeviceNotResponsing);
        QCOMPARE(m->State(), Unresponsive);
        QCOMPARE(web.Requests(QStringLiteral("/ck/goodbye")).size(), 0);
    }

    // The device answers again: it is polled again (at the paused pace),
    // answers by the rule, is shown as answering, and gets its trigger.
    QVERIFY(Answering(web, kApi2));
    QVERIFY(web.Release());
    const int triggersAnswering = web.Requests(kTrigger).size();
    road.Step(QStringLiteral("device answers again"));
    QTRY_VERIFY2_WITH_TIMEOUT(m->State() != Unresponsive, qPrintable(road.steps.join(QLatin1String("; "))), 30000);
    road.Step(QStringLiteral("shown as answering"));
    QTRY_VERIFY2_WITH_TIMEOUT(manager.State() == WaitOnStartInstall, qPrintable(road.steps.join(QLatin1String("; "))), 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(web.Requests(kTrigger).size() > triggersAnswering, qPrintable(road.steps.join(QLatin1String("; "))), 20000);
    road.Step(QStringLiteral("trigger answered"));

    // The device fetches its job list and package through the relay and
    // installs them; nothing was asked of the user.
    QVERIFY(road.reverse.waitForControl());
    const QString fetching = DeviceFetchesItsJobs(road.reverse, 0, road.services);
    QVERIFY2(fetching.isEmpty(), qPrintable(fetching));
    QCOMPARE(road.services.Asked().count(package), 1);
    QVERIFY(SetProgress(web, "busy", "", "started", 0));
    QTRY_VERIFY2_WITH_TIMEOUT(manager.State() == BusyInstalling, qPrintable(road.steps.join(QLatin1String("; "))), 20000);
    road.Step(QStringLiteral("device installing"));
    QCOMPARE(ReportInstalled(road.reverse, 3, road.services), QByteArray("HTTP/1.1 204 No Content"));
    QVERIFY(SetProgress(web, "idle", "success", "finished", 10000));
    QTRY_VERIFY2_WITH_TIMEOUT(manager.State() == InstallCompleted, qPrintable(road.steps.join(QLatin1String("; "))), 20000);
    road.Step(QStringLiteral("install completed"));
    QVERIFY(deviceStates.contains(Unresponsive));
    QCOMPARE(m->State(), Dizidoved);

    qInfo().noquote() << "\n  " + road.steps.join(QLatin1String("\n  "));
}

QTEST_MAIN(tst_UnresponsiveDeviceRoad)
#include "tst_UnresponsiveDeviceRoad.moc"
