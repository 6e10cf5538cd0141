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
#include "EtagInfo.h"
#include "LogCapture.h"
#include "NavLinkManager.h"
#include "ProductTable.h"
#include "ProgramRoad.h"
#include "RoadTestCase.h"

#include <QtTest>

using namespace FirstRoad;

class tst_FirstConnectionRoad : public RoadTestCase
{
    Q_OBJECT

private slots:
    void newDeviceGetsItsPackagesOnceTheUserSignedIn();
};

void tst_FirstConnectionRoad::newDeviceGetsItsPackagesOnceTheUserSignedIn()
{
    ProgramRoad road;
    const QString down = road.Listen();
    QVERIFY2(down.isEmpty(), qPrintable(down));
    Services& services = road.services;
    DeviceWebPeer& web = road.web;
    DevicePeer& reverse = road.reverse;
    // The device confirms an association (201).
    QVERIFY(web.SetDefault(QStringLiteral("/mpnd/assocpreconf"), {{QStringLiteral("status"), 201}}));

    // The program's start for a new user, with production timings.
    QVERIFY(road.Start());
    CaretakerManager& manager = *road.manager;
    auto seen = [&road](ApplicationState aState) { return road.states.contains(aState); };
    // Every level from here on (the preferences set the program's own).
    LogCapture log;
    // The main window then looks for the last connected device.
    manager.CheckLastDizidovedDevice(ProductTable::kLink);
    QCOMPARE(manager.State(), NoLastDizidovedDevice);
    QTRY_VERIFY_WITH_TIMEOUT(manager.Configuration(), 20000);
    road.Step(QStringLiteral("configuration feed read"));

    // The device is plugged in for the first time: the hello, and a
    // trigger, though nothing is known of its jobs yet.
    NavUnitManager* m = road.Arrive();
    QVERIFY(qobject_cast<NavLinkManager*>(m));
    QSignalSpy triggered(m, &NavUnitManager::trigger);
    QVERIFY(triggered.wait(20000));
    road.Step(QStringLiteral("hello and first trigger answered"));
    QVERIFY(reverse.wait(QStringLiteral("control"), QJsonObject(), 20000).value(QStringLiteral("ok")).toBool());

    // The triggered device asks for its job list through the relay. The
    // application has not asked: the device gets 204 and the application is
    // told, but has no device to ask for until the user signs in.
    road.Step(QStringLiteral("device asks for its job list"));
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
    road.Step(QStringLiteral("user signs in"));
    QSignalSpy association(&manager, &CaretakerManager::association);
    emit manager.deviceAssociate(kUserId);
    QVERIFY(association.wait(20000));
    QCOMPARE(association.at(0).at(0).toBool(), true);
    QVERIFY(web.Requests(QStringLiteral("/mpnd/assocpreconf")).value(0).body.contains("4711"));
    manager.onExternalRequestTrigger();

    // The application peeks, fetches the package list, caches the package
    // and triggers the device again.
    QTRY_COMPARE_WITH_TIMEOUT(triggered.count(), 2, 60000);
    road.Step(QStringLiteral("second trigger answered"));
    const QString package = QStringLiteral("GET ") + services.PackagePath();
    QCOMPARE(services.Asked().count(peek), 2); // the device's, then the application's
    QVERIFY(services.Asked().contains(QStringLiteral("GET ") + services.ListPath()));
    QCOMPARE(services.Asked().count(package), 1);
    QVERIFY(seen(ContactingVorlix) && seen(BusyCaching));
    QCOMPARE(manager.State(), WaitOnStartInstall);
    QCOMPARE(EtagInfo::GetInstance()->GetETag(), QByteArray("\"TB0000K00001-1-jobs\""));

    // The device asks again: the application's answer agrees, and passes.
    // Its job list comes from the services, its package from the cache.
    road.Step(QStringLiteral("device asks again"));
    const QString fetching = DeviceFetchesItsJobs(reverse, 1, services);
    QVERIFY2(fetching.isEmpty(), qPrintable(fetching));
    QCOMPARE(services.Asked().count(package), 1);
    road.Step(QStringLiteral("device has its job list and package"));

    // The device installs (its progress as the status poller reads it),
    // tells the services, and is done.
    QVERIFY(SetProgress(web, "busy", "", "started", 0));
    QTRY_COMPARE_WITH_TIMEOUT(manager.State(), BusyInstalling, 20000);
    road.Step(QStringLiteral("device installing"));
    QCOMPARE(ReportInstalled(reverse, 4, services), QByteArray("HTTP/1.1 204 No Content"));
    QVERIFY(!services.JobsPending());
    QVERIFY(SetProgress(web, "idle", "success", "finished", 10000));
    QTRY_COMPARE_WITH_TIMEOUT(manager.State(), InstallCompleted, 20000);
    road.Step(QStringLiteral("install completed"));
    QVERIFY(!road.peer->JobsWaitingOnODS());

    // The device's next look finds nothing, and the relay passes that on.
    const QByteArray after = ThroughRelay(reverse, 5, Get(services.Url(services.PeekPath())));
    QVERIFY2(after.startsWith("HTTP/1.1 204"), after.left(300));
    QCOMPARE(services.Asked().count(peek), 4);

    qInfo().noquote() << "\n  " + road.steps.join(QLatin1String("\n  "));
}

QTEST_MAIN(tst_FirstConnectionRoad)
#include "tst_FirstConnectionRoad.moc"
