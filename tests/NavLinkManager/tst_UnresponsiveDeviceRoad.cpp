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
#include "NavLinkManager.h"
#include "ProductTable.h"
#include "ProgramRoad.h"
#include "RoadTestCase.h"

#include <QtTest>

using namespace FirstRoad;

namespace
{
const QString kProgress = QStringLiteral("/mpnd/progress");
} // namespace

class tst_UnresponsiveDeviceRoad : public RoadTestCase
{
    Q_OBJECT

private slots:
    void declaredOnceUntilItAnswersAgain();
};

void tst_UnresponsiveDeviceRoad::declaredOnceUntilItAnswersAgain()
{
    ProgramRoad road;
    const QString down = road.Listen();
    QVERIFY2(down.isEmpty(), qPrintable(down));
    DeviceWebPeer& web = road.web;
    // Protocol 3: its job status and its progress are asked apart.
    QVERIFY(web.SetDefault(QStringLiteral("/ck/hello"),
                           {{QStringLiteral("body"), QStringLiteral("<hello xmlns=\"http://www.vorlix.com/ns/device/1.0\" "
                                                                    "deviceid=\"%1\" swversion=\"1.0\"/>")
                                                         .arg(kMUID)}}));
    QVERIFY(web.SetDefault(QStringLiteral("/mpnd/status"),
                           {{QStringLiteral("body"), QStringLiteral("<jobstatus deviceid=\"%1\"><job id=\"1\" "
                                                                    "status=\"success\" progress=\"10000\"/></jobstatus>")
                                                         .arg(kMUID)}}));

    NavLinkManager::Timings timings;
    timings.connector.watchdogMs = 1000;
    timings.connector.unresponsivePollMs = 1000;
    timings.connector.unresponsivePollMaxMs = 2000;
    QVERIFY(road.Start(timings));
    CaretakerManager& manager = *road.manager;
    manager.CheckLastDizidovedDevice(ProductTable::kLink);
    QTRY_VERIFY_WITH_TIMEOUT(manager.Configuration(), 20000);

    NavUnitManager* m = road.Arrive();
    QVERIFY(qobject_cast<NavLinkManager*>(m));
    QSignalSpy triggered(m, &NavUnitManager::trigger);
    QVERIFY(triggered.wait(20000));
    road.Step(QStringLiteral("hello and trigger answered"));
    // The device's contents were looked for a moment ago, as in a session
    // of a known device: the daily look does not come up on this road.
    road.peer->LastCheckForUpdates() = QDateTime::currentDateTime();
    road.peer->LastCheckForAutoDownloads() = QDateTime::currentDateTime();
    // The device is polled (job status and progress) and answers.
    const int statusAsked = web.Requests(QStringLiteral("/mpnd/status")).size();
    QTRY_VERIFY_WITH_TIMEOUT(web.Requests(QStringLiteral("/mpnd/status")).size() > statusAsked, 10000);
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
    const int statusAtThirdReport = web.Requests(QStringLiteral("/mpnd/status")).size();
    QTRY_VERIFY_WITH_TIMEOUT(web.Requests(QStringLiteral("/mpnd/status")).size() > statusAtThirdReport, 20000);
    road.Step(QStringLiteral("reported %1 times, job status still answered").arg(reports.count()));
    QVERIFY2(road.states.mid(changesBefore) == QList<ApplicationState>{DeviceNotResponsing},
             qPrintable(road.steps.join(QLatin1String("; "))));
    QCOMPARE(m->State(), Unresponsive);

    // Its progress is answered again: back where it was.
    QVERIFY(web.SetDefault(kProgress, {{QStringLiteral("body"), QStringLiteral("<progress/>")}}));
    road.Step(QStringLiteral("progress answered again"));
    QTRY_COMPARE_WITH_TIMEOUT(manager.State(), before, 30000);
    QCOMPARE(m->State(), Dizidoved);
    QVERIFY2(road.states.mid(changesBefore) == (QList<ApplicationState>{DeviceNotResponsing, before}),
             qPrintable(road.steps.join(QLatin1String("; "))));

    qInfo().noquote() << "\n  " + road.steps.join(QLatin1String("\n  "));
}

QTEST_MAIN(tst_UnresponsiveDeviceRoad)
#include "tst_UnresponsiveDeviceRoad.moc"
