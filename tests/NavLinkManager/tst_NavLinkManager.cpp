// The protocol-3/4 device manager: start and stop with the connector and the
// relay worker, the worker's own stop roads, the groups, the manager's state
// rules and reports. The device's web server and its reverse server are the
// peers on 127.0.0.1; the device is placed there with "AnyIPAddress" set, so
// that it counts as ready without the device link's address.
#include "IErrorReporter.h"
#include "Logger.h"
#include "ManagerDriver.h"
#include "ManagerTestBase.h"
#include "Nav34WebServerDizidovor.h"
#include "PerfInfo.h"

#include <QPointer>
#include <QThread>

namespace
{
// Paths as the peer logs them, without the query. The query is compared on its own, as with
// "api=2.0" on the goodbye, so these constants must stay bare paths.
const QString kSettings = QStringLiteral("/mpnd/settings");
const QString kHello = QStringLiteral("/ck/hello");
const QString kGoodbye = QStringLiteral("/ck/goodbye");
const QString kProgress = QStringLiteral("/mpnd/progress");
const QString kUpdate = QStringLiteral("/mpnd/progressupdate");
const QString kStatus = QStringLiteral("/mpnd/status");

// Builds one scripted answer for the web peer. The status defaults to 200, so a refusal that a
// device puts in its body, such as "Request throttled!", needs only the body.
QVariantMap Reply(const QByteArray& aBody, int aStatus = 200)
{
    return {{QStringLiteral("body"), QString::fromUtf8(aBody)}, {QStringLiteral("status"), aStatus}};
}

// The API version goes into the namespace (%1) and the MUID into deviceid (%2). These are the two
// things the cases vary: "1.0" makes the device nav3, while another MUID makes the manager take
// over a new identity.
QVariantMap HelloReply(const QString& aApi, const QString& aMuid = QStringLiteral("ABC123"))
{
    return Reply(QStringLiteral("<hello xmlns=\"http://www.vorlix.com/ns/device/%1\" deviceid=\"%2\" swversion=\"1.0\"/>")
                     .arg(aApi, aMuid)
                     .toUtf8());
}

// Gives the peer a fault name and a time, with no body or status. Cases use it to hold an answer
// back long enough to look at the manager while the request is still pending.
QVariantMap Delayed(int aMs)
{
    return {{QStringLiteral("fault"), QStringLiteral("delay")}, {QStringLiteral("delayMs"), aMs}};
}

// Keeps the report ids of the error lines.
class RecordingReporter : public IErrorReporter
{
public:
    // Takes the same lock as Ids(), so lines logged on the relay's thread may be reported while
    // the test thread reads. Ids are kept in order of arrival with repeats, so a double report
    // shows up in the comparison.
    void ReportError(const QString& aReportId, const QString&) override
    {
        QMutexLocker lock(&iMutex);
        iIds << aReportId;
    }
    QStringList Ids()
    {
        // The list is returned by value while the lock is held, so the caller compares a snapshot
        // that later reports cannot change.
        QMutexLocker lock(&iMutex);
        return iIds;
    }

private:
    QMutex iMutex;
    QStringList iIds;
};

// "H:<hello requests>" and "T:<trigger requests>" of the relay counters.
int Counter(const QString& aName)
{
    const QString text = PerfInfo::GetInstance()->toString();
    const int at = text.indexOf(QLatin1Char(';') + aName + QLatin1Char(':'));
    return text.mid(at + aName.size() + 2).section(QLatin1Char(';'), 0, 0).toInt();
}
} // namespace

// The cases drive a NavLinkManager through a ManagerDriver, which records the manager's signals as
// text in driver.events, and compare that with the requests seen by iPeer (the web server) and
// iDevicePeer (the reverse server). Device properties and addresses go through Store(), and log
// lines are read from iLog.
class tst_NavLinkManager : public ManagerTestBase
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order declared. A slot ending in _data is not a test of its
    // own: it fills the table for the slot of the same name, which then runs once for each row.
    void startAndStop();
    void secondStartOnlyMovesDizidoving();
    void helloOnceAcrossTwoArrivals_data();
    void helloOnceAcrossTwoArrivals();
    void emulatorHasNoWorker_data();
    void emulatorHasNoWorker();
    void startWithoutNetworkAccess();
    void startWithoutAddress();
    void lateGoodbyeDoesNotEndNextStart();
    void goodbyeBeforeHelloChangesNothing();
    void destroyedWhileRelayRuns();
    void workerSchedulesStop();
    void workerAgentStopped();
    void groupsAndHello_data();
    void groupsAndHello();
    void nav4PollThroughManager();
    void helloWithNewMuid();
    void stateRule_data();
    void stateRule();
    void readiness_data();
    void readiness();
    void unresponsiveReport_data();
    void unresponsiveReport();
    void answersAgainOnlyByTheConnectorsRule_data();
    void answersAgainOnlyByTheConnectorsRule();
    void reportOutlivesItsConnector_data();
    void reportOutlivesItsConnector();
    void deviceEnvironment_data();
    void deviceEnvironment();
    void renewLease();
    void counters();
    void statusErrorCode();

private:
    // A manager of a placed, connected 0x564C device with fast timings.
    std::unique_ptr<NavLinkManager> Manager(const QString& aUsbId = QStringLiteral("usb-1"), DeviceState aState = Dizidoved,
                                            const NavLinkManager::Timings& aTimings = FastManagerTimings())
    {
        // The timings are set before the manager is handed out, hence before any start. The
        // manager is held by pointer so that a case can delete it at a chosen moment, as
        // destroyedWhileRelayRuns does.
        std::unique_ptr<NavLinkManager> manager(new NavLinkManager(ReadyDevice(0x564C, aUsbId, aState)));
        manager->SetTimings(aTimings);
        return manager;
    }

    // Static because it serves as a default argument of Manager(), where no object is available to
    // call a member on.
    static NavLinkManager::Timings FastManagerTimings()
    {
        NavLinkManager::Timings timings;
        // The cast to the base reference copies the link timings shared with the base class and
        // leaves the fields that NavLinkManager::Timings adds at their defaults. Those must be
        // shortened one by one, as deviceEnvDelayMs is below.
        static_cast<NavLinkManagerBase::Timings&>(timings) = FastLinkTimings();
        timings.deviceEnvDelayMs = 100;
        return timings;
    }
};

// StartDevice: relay thread, reverse link, settings and hello, hello();
// StopDevice: goodbye with the API version, worker stopped through the
// blocking signal, no thread left, connector until the goodbye answer.
void tst_NavLinkManager::startAndStop()
{
    auto manager = Manager();
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QCOMPARE(manager->ReverseProxyPort(), int(iDevicePeer.reversePort()));
    // A QPointer turns null when the QThread object is deleted, so the case can later tell a
    // thread that is really gone from one the manager has merely let go of.
    QPointer<QThread> thread = manager->RelayThread();
    QVERIFY(thread);
    QVERIFY(manager->WebServerDizidovor());
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    QVERIFY(iDevicePeer.wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool());
    // The order matters here: the HEAD for the settings comes first and the hello follows it.
    const QList<PeerRequest> log = iPeer.Log();
    QCOMPARE(log.at(0).method, QStringLiteral("HEAD"));
    QCOMPARE(log.at(0).path, kSettings);
    QCOMPARE(log.at(1).path, kHello);
    QVERIFY(manager->IsDizidovedToCK());
    QVERIFY(!manager->IsDeviceStopped());

    // Holding the goodbye answer back for 300 ms keeps the connector alive through the checks
    // right after StopDevice. With an immediate answer it might be gone before it is looked at.
    QVERIFY(iPeer.Script(kGoodbye, Delayed(300)));
    QVERIFY(manager->StopDevice(false));
    QVERIFY(!manager->RelayThread());
    QVERIFY(manager->IsDeviceStopped());
    QVERIFY(manager->WebServerDizidovor()); // waits for the goodbye answer
    // RelayThread() is already null at this point, but the thread object may be deleted only once
    // events are processed, so this check keeps the event loop turning until the pointer clears.
    QTRY_VERIFY(!thread);
    QVERIFY(iDevicePeer.wait(QStringLiteral("control_closed")).value(QStringLiteral("ok")).toBool());
    QVERIFY(driver.WaitFor(QStringLiteral("goodbye")));
    QVERIFY(!manager->WebServerDizidovor());
    // The version in the query matches the API 2.0 that the device gave in its hello, so the
    // goodbye depends on the hello having been answered first.
    QCOMPARE(iPeer.Requests(kGoodbye).at(0).query, QStringLiteral("api=2.0"));
    const QString lines = iLog->Text();
    QVERIFY(lines.contains(QLatin1String("|Debug|NavLinkManager::StopRelayAgent|blocking slot has returned.")));
}

void tst_NavLinkManager::secondStartOnlyMovesDizidoving()
{
    // Starting in Dizidoving rather than Dizidoved leaves the second start a state to move on.
    auto manager = Manager(QStringLiteral("usb-1"), Dizidoving);
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QThread* thread = manager->RelayThread();
    Nav34WebServerDizidovor* connector = manager->WebServerDizidovor();
    driver.Start();
    // The same two pointers after the second start show that it made neither a new thread nor a
    // new connector. The 4 in the event below is the number of the state Dizidoved.
    QCOMPARE(manager->RelayThread(), thread);
    QCOMPARE(manager->WebServerDizidovor(), connector);
    QCOMPARE(manager->State(), Dizidoved);
    QVERIFY(driver.events.contains(QStringLiteral("deviceStateChanged(4)")));
    QVERIFY(manager->StopDevice(false));
    // The goodbye is at the peer before the next case counts its requests.
    QVERIFY(iPeer.WaitForRequests(kGoodbye, 1));
}

// Two arrivals of the same device (network changes a few ms apart), each
// made of the core manager's calls (the record, the state Dizidoving, the
// start), the relay's control link coming up before the second arrival or
// between its record, which still says Disconnected, and its state. Either
// way the device is asked for its settings and its hello once, and the
// second start only moves the state on.
void tst_NavLinkManager::helloOnceAcrossTwoArrivals_data()
{
    // The second column is the line the worker logs when it looks at the record after its link
    // comes up. In the first row it finds the device connected. In the second it finds the
    // Disconnected record, so it sends no hello and leaves that to the second start.
    QTest::addColumn<bool>("upWithinSecondArrival");
    QTest::addColumn<QString>("linkLine");
    QTest::newRow("relay up before the second arrival")
        << false << "|Information|RelayAgentWorker::onDizidovedToPND|connected";
    QTest::newRow("relay up while the second arrival's record says disconnected")
        << true << "|Information|RelayAgentWorker::onDizidovedToPND|not connected";
}

void tst_NavLinkManager::helloOnceAcrossTwoArrivals()
{
    QFETCH(bool, upWithinSecondArrival);
    QFETCH(QString, linkLine);
    auto manager = Manager();
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    // It has the same USB id as the first record, so the manager sees the same device again, but
    // its state Disconnected overwrites whatever the first arrival had reached.
    const DeviceNavEthernet secondRecord = ReadyDevice(0x564C, QStringLiteral("usb-1"), Disconnected);
    // The state is set before the start, as StartDevice acts on the state it finds: on a running
    // manager, Dizidoving is what makes it move on to Dizidoved.
    auto arrive = [&] {
        manager->SetState(Dizidoving);
        driver.Start();
    };
    // Each look at the log is appended to one string, so the later checks, which compare positions
    // of lines, cover everything gathered so far and not just the last piece.
    QString log;
    auto logged = [&](const QString& aLine) {
        return WaitUntil([&] { return (log += iLog->Text()).contains(aLine); }, 10000);
    };

    if (upWithinSecondArrival) {
        // The worker's look at the record, once its link is up, waits for
        // the state lock, which is held until the second record is in.
        RecursiveLocker hold(manager->StateMutex());
        // The first start runs on the thread that holds the state lock. The lock is recursive, so
        // calls made from here can take it again, while the worker on its own thread has to wait.
        arrive();
        QVERIFY(iDevicePeer.wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool());
        // Must happen before the block ends and the lock is released. The worker then reads this
        // record and logs "not connected"; released earlier, it could see the first arrival's
        // state and the row would test the other road.
        manager->UpdateDevice(secondRecord);
    } else {
        // Here the hello is waited for before the second record comes in, so the startup is
        // complete and a hello after the second arrival would be a repeat.
        arrive();
        QVERIFY(iDevicePeer.wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool());
        QVERIFY(driver.WaitFor(QStringLiteral("hello")));
        manager->UpdateDevice(secondRecord);
    }
    // Waiting for the worker's line makes sure that it has looked at the record before the second
    // arrival changes the state. Otherwise the outcome would hang on which thread came first.
    QVERIFY2(logged(linkLine), qPrintable(log));
    arrive();
    QCOMPARE(manager->State(), Dizidoved);
    const QString moved =
        QStringLiteral("|Debug|NavLinkManager::StartDevice|device state connecting, reseting state to connected.");
    QVERIFY2(logged(moved), qPrintable(log));
    // lastIndexOf gives -1 for a line that is not there, which would count as "before" any
    // position, hence the separate check for started >= 0. The line "already started." has to
    // precede the one that moves the state.
    const int started = log.lastIndexOf(QLatin1String("|Debug|NavLinkManager::StartDevice|already started."));
    QVERIFY2(started >= 0 && started < log.lastIndexOf(moved), qPrintable(log));

    // In the first row this passes at once, as the earlier hello is still in driver.events. In the
    // second row it waits for the hello that the second start brings about.
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    QVERIFY(iPeer.WaitForRequests(kHello, 1));
    // A repeated hello would arrive a little after the first, so the requests are counted only
    // after a quiet spell. Counting at once could pass although a second one was on its way.
    QTest::qWait(300);
    QCOMPARE(iPeer.Requests(kHello).size(), 1);
    QCOMPARE(iPeer.Requests(kSettings).size(), 1);
    QCOMPARE(iPeer.Log().at(0).path, kSettings);
    QCOMPARE(iPeer.Log().at(1).path, kHello);
    QCOMPARE(driver.events.count(QStringLiteral("hello")), 1);
    QVERIFY(manager->StopDevice(false));
    QVERIFY(iPeer.WaitForRequests(kGoodbye, 1));
}

// The emulator, its id in any case: a connector, no worker; settings and
// hello at once when connected. A second start makes no second connector.
void tst_NavLinkManager::emulatorHasNoWorker_data()
{
    // The state travels through the table as an int and is cast back to DeviceState in the test.
    QTest::addColumn<QString>("usbId");
    QTest::addColumn<int>("state");
    QTest::newRow("upper case, connected") << "USBEMULATOR" << int(Dizidoved);
    QTest::newRow("mixed case, connected") << "UsbEmulator" << int(Dizidoved);
    QTest::newRow("not connected") << "usbemulator" << int(Disconnected);
}

void tst_NavLinkManager::emulatorHasNoWorker()
{
    QFETCH(QString, usbId);
    QFETCH(int, state);
    auto manager = Manager(usbId, DeviceState(state));
    ManagerDriver driver(*manager);
    driver.Start();
    QVERIFY(!manager->RelayThread());
    Nav34WebServerDizidovor* connector = manager->WebServerDizidovor();
    QVERIFY(connector);
    const QString log = iLog->Text();
    QVERIFY(log.contains(QLatin1String("|Information|NavLinkManager::StartDevice|Disabling relay agent for emulatored device.")));
    // A device that is not connected gets its connector but no requests. The wait gives an
    // unwanted request time to show, and the row ends here because the rest needs a hello that
    // would not come.
    if (state == int(Disconnected)) {
        QVERIFY(log.contains(QLatin1String("|Information|NavLinkManager::DizidovedToPND|not connected")));
        QTest::qWait(100);
        QCOMPARE(iPeer.Log().size(), 0);
        return;
    }
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    QCOMPARE(iPeer.Log().at(0).path, kSettings);
    // This start finds the device connected with its connector in place. The hello count must
    // still be 1 after the wait, so a new start does not greet the device again.
    driver.Start();
    QCOMPARE(manager->WebServerDizidovor(), connector);
    QTest::qWait(100);
    QCOMPARE(iPeer.Requests(kHello).size(), 1);
    QVERIFY(manager->StopDevice(false));
    QVERIFY(driver.WaitFor(QStringLiteral("goodbye")));
}

// Without the application's network access the relay goes direct and the
// connector sends nothing.
void tst_NavLinkManager::startWithoutNetworkAccess()
{
    auto manager = Manager();
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    // The false leaves out the network access. The control link below still comes up, which shows
    // that the relay does not depend on it, while the empty request log shows that the connector
    // does.
    driver.Start(false);
    QVERIFY(manager->RelayThread());
    QVERIFY(iDevicePeer.wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool());
    QTest::qWait(200);
    QCOMPARE(iPeer.Log().size(), 0);
    QVERIFY(manager->StopDevice(false));
}

void tst_NavLinkManager::startWithoutAddress()
{
    auto manager = Manager();
    // Manager() has placed the device with an address, so it is cleared in the store before the
    // start. StartDevice then makes no thread and sets the state to Disconnected, whose number is
    // the 0 in the event.
    Store()->SetIPAddress(manager->Device(), QString());
    ManagerDriver driver(*manager);
    driver.Start();
    QVERIFY(!manager->RelayThread());
    QCOMPARE(manager->State(), Disconnected);
    QVERIFY(driver.events.contains(QStringLiteral("deviceStateChanged(0)")));
}

// The connector kept for its goodbye answer goes at the next start; its late
// answer neither ends the new start's connector nor reports a goodbye.
void tst_NavLinkManager::lateGoodbyeDoesNotEndNextStart()
{
    auto manager = Manager();
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    // The answer must come after the next start and before the end of the wait below: 400 ms is
    // long enough for the second start to be under way and shorter than the 600 ms waited.
    QVERIFY(iPeer.Script(kGoodbye, Delayed(400)));
    // With a plain pointer, a new connector placed at the old one's address would look like the
    // same object. The QPointer is null once the old one is deleted, so the comparison with the
    // fresh one holds in both cases.
    QPointer<Nav34WebServerDizidovor> old = manager->WebServerDizidovor();
    QVERIFY(manager->StopDevice(false));
    // The goodbye must have reached the peer before the next start, or there would be no late
    // answer to test.
    QVERIFY(iPeer.WaitForRequests(kGoodbye, 1));
    QVERIFY(iDevicePeer.reset());
    driver.Start();
    Nav34WebServerDizidovor* fresh = manager->WebServerDizidovor();
    QVERIFY(fresh && fresh != old);
    // The count is 2 because driver.events still holds the hello of the first start.
    QVERIFY(driver.WaitFor(QStringLiteral("hello"), 2));
    // Outlasts the delayed goodbye answer, so the checks that follow see what happened after it
    // came, or should have come, in.
    QTest::qWait(600);
    QCOMPARE(manager->WebServerDizidovor(), fresh);
    QVERIFY(!driver.events.contains(QStringLiteral("goodbye")));
    QTRY_VERIFY(!old);
    QVERIFY(manager->StopDevice(false));
    QVERIFY(driver.WaitFor(QStringLiteral("goodbye")));
}

void tst_NavLinkManager::goodbyeBeforeHelloChangesNothing()
{
    // An emulator that is not connected gives a connector whose startup stays in progress, with no
    // relay and no requests that could interfere.
    auto manager = Manager(QStringLiteral("USBEMULATOR"), Disconnected);
    ManagerDriver driver(*manager);
    driver.Start();
    Nav34WebServerDizidovor* connector = manager->WebServerDizidovor();
    QVERIFY(connector && connector->IsStartupInProgress());
    // The signal is emitted by hand on the test's own thread, so its effect is there when the call
    // returns. The connector must stay, and the empty event list shows that neither the start nor
    // this signal reported anything.
    emit connector->goodbye();
    QCOMPARE(manager->WebServerDizidovor(), connector);
    QVERIFY(driver.events.isEmpty());
}

// Deleting the manager while its relay thread runs stops the worker first.
void tst_NavLinkManager::destroyedWhileRelayRuns()
{
    auto manager = Manager();
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    // The control link being up shows that the worker is really running when the manager is
    // deleted.
    QVERIFY(iDevicePeer.wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool());
    QPointer<QThread> thread = manager->RelayThread();
    manager.reset();
    // After the destructor the thread object may already be deleted or still await deletion, but
    // in the second case it must have finished. The closed control link then shows that the worker
    // ended its connection as well.
    QVERIFY(!thread || thread->isFinished());
    QVERIFY(iDevicePeer.wait(QStringLiteral("control_closed")).value(QStringLiteral("ok")).toBool());
    QTRY_VERIFY(!thread);
}

// The worker, unable to restart a device that is no longer ready, asks for a
// stop; the manager stops the device 100 ms (here 50) later.
void tst_NavLinkManager::workerSchedulesStop()
{
    auto manager = Manager();
    // The setting lives in the store and not in the manager, so it is put back at the end of the
    // case.
    Store()->SetDisableDevicePing(true);
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    Store()->SetProperty(manager->Device(), QString(), DeviceProperty(QStringLiteral("AnyIPAddress"), QStringLiteral("false")));
    QVERIFY(iDevicePeer.closeControl());
    // The test does not call StopDevice here, so this goodbye can come only from the stop that the
    // worker asked for.
    QVERIFY(driver.WaitFor(QStringLiteral("goodbye")));
    QVERIFY(!manager->RelayThread());
    QVERIFY(iLog->Text().contains(
        QLatin1String("|Debug|NavLinkManager::onScheduleStopDevice|Device is not yet stopped, schedule Stop Device")));
    Store()->SetDisableDevicePing(false);
}

// The worker's agent ended (no restart for a device that is gone): the
// thread goes 100 ms (here 50) later, the connector stays.
void tst_NavLinkManager::workerAgentStopped()
{
    auto manager = Manager();
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    NavLinkManager* m = manager.get();
    // Plays the device vanishing as soon as it is reported unresponsive, so no restart follows.
    // The lambda captures the plain pointer because the unique_ptr cannot be copied, and with m as
    // its context the connection ends with the manager.
    connect(m, &NavUnitManager::unresponsive, m, [m] { m->SetState(Disconnected); });
    QVERIFY(iDevicePeer.closeControl());
    QTRY_VERIFY_WITH_TIMEOUT(!manager->RelayThread(), 5000);
    // Unlike workerSchedulesStop, only the relay has ended: the connector is still there and no
    // goodbye was sent, so the device still has to be stopped by StopDevice below.
    QVERIFY(manager->WebServerDizidovor());
    QVERIFY(driver.events.contains(QStringLiteral("stopDeviceResponsiveTimer")));
    QVERIFY(!driver.events.contains(QStringLiteral("goodbye")));
    QVERIFY(manager->StopDevice(false));
}

// API 1.x nav3, 2.x nav4, 3.x decided by the HEAD test; hello() after it.
void tst_NavLinkManager::groupsAndHello_data()
{
    // A headStatus of 0 means that no HEAD test is expected. Group 0 is nav3 and 1 is nav4, so for
    // API 3.0 a test answered with 200 gives nav4 and one answered with 404 gives nav3.
    QTest::addColumn<QString>("api");
    QTest::addColumn<int>("headStatus");
    QTest::addColumn<int>("group");
    QTest::newRow("1.0") << "1.0" << 0 << 0;
    QTest::newRow("2.0") << "2.0" << 0 << 1;
    QTest::newRow("3.0, test 200") << "3.0" << 200 << 1;
    QTest::newRow("3.0, test 404") << "3.0" << 404 << 0;
}

void tst_NavLinkManager::groupsAndHello()
{
    QFETCH(QString, api);
    QFETCH(int, headStatus);
    QFETCH(int, group);
    auto manager = Manager();
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    // Both answers must be in place before the start, since the hello and the HEAD test that may
    // follow it are sent without any further call from here.
    QVERIFY(iPeer.SetDefault(kHello, HelloReply(api)));
    if (headStatus)
        QVERIFY(iPeer.Script(kUpdate, Reply(QByteArray(), headStatus)));
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    QCOMPARE(iPeer.Requests(kUpdate).size(), headStatus ? 1 : 0);
    QCOMPARE(Store()->GetDeviceProductGroup(manager->Device()), group);
    driver.StartPolling();
    QVERIFY(iPeer.WaitForRequests(kProgress, 1));
    driver.StopPolling();
    // The group shows in the polling. For "2.0" the progress request carries "api=2.0" and no job
    // status is asked for; for "1.0" it has no query and the job status is requested separately.
    QCOMPARE(iPeer.Requests(kProgress).at(0).query, group ? QStringLiteral("api=") + api : QString());
    QCOMPARE(iPeer.Requests(kStatus).isEmpty(), group == 1);
    QVERIFY(manager->StopDevice(false));
}

// One nav4 poll through the manager: the documents and the trigger on the
// resend road.
void tst_NavLinkManager::nav4PollThroughManager()
{
    auto manager = Manager();
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    QVERIFY(iPeer.Script(kProgress,
                         Reply("<progress xmlns=\"http://www.vorlix.com/ns/device/2.0\" deviceid=\"ABC123\" "
                               "devicestatuschanged=\"1\" sessionid=\"3\" progress=\"10\" progressstate=\"busy\" "
                               "result=\"\"><jobs><job id=\"1\" jobstatus=\"started\"><context>delete</context>"
                               "</job></jobs></progress>")));
    // Calls the polling slot directly instead of starting the timer, so that one poll meets the
    // one scripted answer.
    QMetaObject::invokeMethod(manager.get(), "onDeviceStatusPing");
    QVERIFY(driver.WaitFor(QStringLiteral("status")));
    // The device's words are translated on the way: progressstate "busy" becomes the state
    // Installing and "processing" in the progress document, and jobstatus "started" becomes
    // "in-progress" in the status document.
    QCOMPARE(manager->State(), Installing);
    QVERIFY(driver.progresses.last().contains("state=\"processing\""));
    QVERIFY(driver.statuses.last().contains("<job id=\"1\" status=\"in-progress\""));
    // A refused trigger is sent again on resendTrigger.
    QVERIFY(iPeer.Script(QStringLiteral("/mpnd/trigger"), Reply("Request throttled!")));
    manager->SendTrigger(false, false);
    QVERIFY(driver.WaitFor(QStringLiteral("trigger")));
    QVERIFY(driver.events.contains(QStringLiteral("resendTrigger")));
    QVERIFY(manager->StopDevice(false));
}

void tst_NavLinkManager::helloWithNewMuid()
{
    auto manager = Manager();
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    // The device was placed as ABC123 and now calls itself NEW999 in its hello. The stored address
    // must move with it, so the lookup under the new MUID finds it and the one under the old MUID
    // comes back empty, with the USB id unchanged.
    QVERIFY(iPeer.SetDefault(kHello, HelloReply(QStringLiteral("2.0"), QStringLiteral("NEW999"))));
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    QCOMPARE(manager->MUID(), QStringLiteral("NEW999"));
    QCOMPARE(Store()->GetIPAddress(DeviceNav(L"NEW999", L"usb-1", 0x7E2D, 0x564C)), QStringLiteral("127.0.0.1"));
    QCOMPARE(Store()->GetIPAddress(DeviceNav(L"ABC123", L"usb-1", 0x7E2D, 0x564C)), QString());
    QVERIFY(manager->StopDevice(false));
}

void tst_NavLinkManager::stateRule_data()
{
    // "allowed" is the verdict of the rule that is logged, not whether the state changes. A forced
    // change from Disconnected is logged as 0 and still happens, while the same state again is
    // logged as 1 and changes nothing.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("allowed");
    QTest::newRow("to unresponsive, not forced") << int(Dizidoved) << int(Unresponsive) << false << int(Dizidoved) << 0;
    QTest::newRow("to unresponsive, forced") << int(Dizidoved) << int(Unresponsive) << true << int(Unresponsive) << 0;
    QTest::newRow("unresponsive again, forced") << int(Unresponsive) << int(Unresponsive) << true << int(Unresponsive) << 0;
    QTest::newRow("from disconnected") << int(Disconnected) << int(Dizidoved) << false << int(Disconnected) << 0;
    QTest::newRow("from disconnected, forced") << int(Disconnected) << int(Dizidoved) << true << int(Dizidoved) << 0;
    QTest::newRow("same state, forced") << int(Dizidoved) << int(Dizidoved) << true << int(Dizidoved) << 1;
    QTest::newRow("to installing") << int(Dizidoved) << int(Installing) << false << int(Installing) << 1;
}

void tst_NavLinkManager::stateRule()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, force);
    QFETCH(int, result);
    QFETCH(int, allowed);
    // The manager is never started, so the state changes come from SetDeviceState alone and the
    // counts below are exact.
    auto manager = Manager(QStringLiteral("usb-1"), DeviceState(from));
    ManagerDriver driver(*manager);
    QSignalSpy states(manager.get(), &NavLinkManager::state);
    manager->SetDeviceState(DeviceState(to), force);
    QCOMPARE(int(manager->State()), result);
    // The signal and the driver's event come only when the state really changes, so a forced
    // repeat of the same state stays silent.
    QCOMPARE(states.count(), result == from ? 0 : 1);
    QCOMPARE(driver.events.count(), result == from ? 0 : 1);
    // For the first row this gives "device state change allowed 0 old state 4 new state 11".
    QVERIFY(iLog->Text().contains(QStringLiteral("device state change allowed %1 old state %2 new state %3")
                                      .arg(allowed)
                                      .arg(from)
                                      .arg(to)));
}

void tst_NavLinkManager::readiness_data()
{
    QTest::addColumn<QString>("muid");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("anyAddress");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("linkTest");
    QTest::newRow("169.254.255.10") << "ABC123" << "169.254.255.10" << false << true << true;
    QTest::newRow("169.254.255.2") << "ABC123" << "169.254.255.2" << false << true << false;
    QTest::newRow("169.254.25.1") << "ABC123" << "169.254.25.1" << false << false << false;
    QTest::newRow("any address, none") << "ABC123" << "" << true << true << false;
    QTest::newRow("any address, no MUID") << "" << "169.254.255.1" << true << false << false; // nothing stored without a MUID
}

void tst_NavLinkManager::readiness()
{
    QFETCH(QString, muid);
    QFETCH(QString, address);
    QFETCH(bool, anyAddress);
    QFETCH(bool, ready);
    QFETCH(bool, linkTest);
    // The address and the property are stored under this device before the manager is made, and
    // the manager looks them up by the same identity.
    DeviceNavEthernet device(DeviceNav(muid.toStdWString(), L"usb-1", 0x7E2D, 0x564C));
    Store()->SetIPAddress(device, address);
    Store()->SetProperty(device, QString(),
                         DeviceProperty(QStringLiteral("AnyIPAddress"), anyAddress ? QStringLiteral("TRUE") : QString()));
    NavLinkManager manager(device);
    QCOMPARE(manager.IsDeviceReady(), ready);
    // The warning is expected only where the property can be found again, which takes a MUID as
    // well as the value TRUE.
    QCOMPARE(iLog->Text().contains(QLatin1String("|Warning|NavLinkManager::IsDeviceReady|AnyIPAddress property enabled.")),
             anyAddress && !muid.isEmpty());
    QCOMPARE(manager.IPAddress().startsWith(QLatin1String("169.254.255.1")), linkTest);
}

// The connector's unresponsive report: an error whose report id carries the
// product id, or a warning; then unresponsive() or the state Unresponsive.
void tst_NavLinkManager::unresponsiveReport_data()
{
    // The report id joins the error's number and the product id in lower-case hex, so 117440555
    // and 0x564C give "117440555_564c". In the events, 4 is Dizidoved, the state at the time of
    // the report, and 11 is Unresponsive.
    QTest::addColumn<bool>("afterHello");
    QTest::addColumn<bool>("toStats");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reportId");
    QTest::addColumn<QString>("event");
    QTest::newRow("after hello, reported") << true << true
        << "|117440555|Error|NavLinkManager::onReportDeviceNotResponding|Unresponsive: Device is connected but not responding"
        << "117440555_564c" << "unresponsive(4)";
    QTest::newRow("before hello, reported") << false << true
        << "|117440554|Error|NavLinkManager::onReportDeviceNotResponding|Unresponsive: We are unresponsive for the ck/hello"
        << "117440554_564c" << "deviceStateChanged(11)";
    QTest::newRow("after hello, not reported") << true << false
        << "|Warning|NavLinkManager::onReportDeviceNotResponding|Unresponsive: Device is connected but not responding"
        << QString() << "unresponsive(4)";
}

void tst_NavLinkManager::unresponsiveReport()
{
    QFETCH(bool, afterHello);
    QFETCH(bool, toStats);
    QFETCH(QString, line);
    QFETCH(QString, reportId);
    QFETCH(QString, event);
    auto manager = Manager();
    // This flag for the device decides between an error, which reaches the reporter, and a plain
    // warning, which does not.
    Store()->SetReportPNDUnresponsiveToStats(manager->Device(), toStats);
    ManagerDriver driver(*manager);
    RecordingReporter reporter;
    Logger::SetErrorReporter(&reporter);
    QMetaObject::invokeMethod(manager.get(), "onReportDeviceNotResponding", Q_ARG(bool, afterHello));
    // The log is read and the reporter taken out before any check. A failing check returns from
    // the function at once, and the logger would otherwise keep a pointer to a local object that
    // is gone.
    const QString log = iLog->Text();
    Logger::SetErrorReporter(nullptr);
    QCOMPARE(driver.events, QStringList{event});
    QVERIFY2(log.contains(line), qPrintable(log));
    QCOMPARE(reporter.Ids(), reportId.isEmpty() ? QStringList() : QStringList{reportId});
}

// A protocol-3 device reported unresponsive for its refused progress, whose
// job status is answered between its progress requests, is never said to
// answer again, however often it is polled and reported again: one reply
// between unanswered ones is no sign. One whose progress is answered again
// is, once, when its replies come in a row.
void tst_NavLinkManager::answersAgainOnlyByTheConnectorsRule_data()
{
    QTest::addColumn<bool>("progressBack");
    QTest::newRow("job status answered, progress refused") << false;
    QTest::newRow("progress answered again") << true;
}

void tst_NavLinkManager::answersAgainOnlyByTheConnectorsRule()
{
    QFETCH(bool, progressBack);
    // API 1.0 makes the device nav3, which asks for progress and job status separately. That lets
    // the test refuse one with 403 while the other is still answered.
    QVERIFY(iPeer.SetDefault(kHello, HelloReply(QStringLiteral("1.0"))));
    QVERIFY(iPeer.SetDefault(kProgress, Reply("no", 403)));
    NavLinkManager::Timings timings = FastManagerTimings();
    // Short times bring about several reports within the limits below. They are filled in before
    // Manager() is called, as it passes them on while building the manager.
    timings.connector.watchdogMs = 300;
    timings.connector.unresponsivePollMs = 200;
    timings.connector.unresponsivePollMaxMs = 800;
    auto manager = Manager(QStringLiteral("usb-1"), Dizidoved, timings);
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    driver.StartPolling();
    QVERIFY2(driver.WaitFor(QStringLiteral("unresponsive(4)"), 1, 20000), qPrintable(driver.events.join(QLatin1Char(' '))));
    // Noted so that the refused row can show later that job status requests went on after the
    // report, which is what makes its missing answersAgain mean something.
    const int statusesAtReport = iPeer.Requests(kStatus).size();
    if (progressBack) {
        QVERIFY(iPeer.SetDefault(kProgress, Reply("<progress/>")));
        QVERIFY2(driver.WaitFor(QStringLiteral("answersAgain"), 1, 20000),
                 qPrintable(driver.events.join(QLatin1Char(' '))));
        // Once: the polls that follow, all answered, say nothing more.
        const int progressAtAnswer = iPeer.Requests(kProgress).size();
        const int reportsAtAnswer = driver.events.count(QStringLiteral("unresponsive(4)"));
        // Eight more progress requests give a wrong second answersAgain, or a new report, ample
        // chance to appear before the counts are compared.
        QVERIFY(WaitUntil([&] { return iPeer.Requests(kProgress).size() >= progressAtAnswer + 8; }, 20000));
        QCOMPARE(driver.events.count(QStringLiteral("answersAgain")), 1);
        QCOMPARE(driver.events.count(QStringLiteral("unresponsive(4)")), reportsAtAnswer);
    } else {
        // The count includes the first report, so this waits for two further ones.
        QVERIFY2(driver.WaitFor(QStringLiteral("unresponsive(4)"), 3, 30000),
                 qPrintable(driver.events.join(QLatin1Char(' '))));
        QVERIFY(iPeer.Requests(kStatus).size() > statusesAtReport);
        QCOMPARE(driver.events.count(QStringLiteral("answersAgain")), 0);
    }
    driver.StopPolling();
    QVERIFY(manager->StopDevice(false));
}

// A device reported unresponsive stays reported with its manager, which
// outlives the connector: a connector made for a restart of the device's
// service, or after a renewed address lease, takes the report over, so that
// the device's next accepted hello ends it (answersAgain, before hello). The
// relay's report goes to the current connector, whose replies in a row end
// it. A report that has ended is not handed on.
void tst_NavLinkManager::reportOutlivesItsConnector_data()
{
    // "answers" is the number of answersAgain events expected after the events are cleared. In the
    // last row the report has ended before the restart, so the new connector must not bring
    // another.
    QTest::addColumn<QString>("road");
    QTest::addColumn<int>("answers");
    QTest::newRow("service restarted") << QStringLiteral("restart") << 1;
    QTest::newRow("lease renewed") << QStringLiteral("lease") << 1;
    QTest::newRow("relay's report") << QStringLiteral("relay") << 1;
    QTest::newRow("answered before the restart") << QStringLiteral("answered") << 0;
}

void tst_NavLinkManager::reportOutlivesItsConnector()
{
    QFETCH(QString, road);
    QFETCH(int, answers);
    QVERIFY(iPeer.SetDefault(kHello, HelloReply(QStringLiteral("1.0"))));
    auto manager = Manager();
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    if (road == QLatin1String("relay")) {
        // The call takes effect before it returns, so both the manager and its current connector
        // must already hold the report in the checks below.
        QMetaObject::invokeMethod(manager.get(), "onRelayReportsUnresponsive", Q_ARG(DeviceState, Dizidoved));
        QCOMPARE(driver.events.last(), QStringLiteral("unresponsive(4)"));
        QVERIFY(manager->IsReportedUnresponsive());
        QVERIFY(manager->WebServerDizidovor()->IsUnresponsiveReported());
        driver.events.clear();
        driver.StartPolling();
        QVERIFY2(driver.WaitFor(QStringLiteral("answersAgain"), 1, 20000),
                 qPrintable(driver.events.join(QLatin1Char(' '))));
        driver.StopPolling();
    } else {
        // Here the report starts at the connector and the manager keeps its own copy, which is
        // what survives when the connector is replaced.
        manager->WebServerDizidovor()->onReportDeviceNotResponding();
        QCOMPARE(driver.events.last(), QStringLiteral("unresponsive(4)"));
        QVERIFY(manager->IsReportedUnresponsive());
        if (road == QLatin1String("answered")) {
            driver.StartPolling();
            QVERIFY(driver.WaitFor(QStringLiteral("answersAgain"), 1, 20000));
            driver.StopPolling();
            QVERIFY(!manager->IsReportedUnresponsive());
        }
        if (road == QLatin1String("lease")) {
            // Renewing the lease drops the connector at once without a goodbye. The other roads
            // stop the device and wait for the goodbye answer, after which the old connector is
            // gone too.
            QMetaObject::invokeMethod(manager.get(), "onRenewDHCPLease");
            QVERIFY(!manager->WebServerDizidovor());
            manager->SetState(Dizidoving); // the device is taken up again
        } else {
            QVERIFY(manager->StopDevice(false));
            QVERIFY(driver.WaitFor(QStringLiteral("goodbye")));
        }
        QVERIFY(iDevicePeer.reset());
        // Cleared before the start so that the hello waited for and the answersAgain counted below
        // belong to the new connector.
        driver.events.clear();
        driver.Start();
        // Looked at before the hello is waited for, as an accepted hello ends the report and would
        // hide whether it had been handed over.
        QVERIFY(manager->WebServerDizidovor()->IsUnresponsiveReported() == (answers > 0));
        QVERIFY2(driver.WaitFor(QStringLiteral("hello")), qPrintable(driver.events.join(QLatin1Char(' '))));
        QCOMPARE(driver.events.count(QStringLiteral("answersAgain")), answers);
        if (answers > 0)
            QVERIFY(driver.events.indexOf(QStringLiteral("answersAgain")) < driver.events.indexOf(QStringLiteral("hello")));
    }
    // Checked again for all roads, as the relay's road skips the restart part. Then both copies of
    // the report, the manager's and the connector's, must be cleared.
    QCOMPARE(driver.events.count(QStringLiteral("answersAgain")), answers);
    QVERIFY(!manager->IsReportedUnresponsive());
    QVERIFY(!manager->WebServerDizidovor()->IsUnresponsiveReported());
    QVERIFY(manager->StopDevice(false));
}

void tst_NavLinkManager::deviceEnvironment_data()
{
    // Both nav3 events carry the second name: the first timer does not keep the name it was
    // started for but reports the latest one when it fires.
    QTest::addColumn<int>("group");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("nav3") << 0 << QStringList{"deviceEnv(http://pnd.example.test:8080)", "deviceEnv(http://pnd.example.test:8080)"};
    QTest::newRow("nav4") << 1 << QStringList{};
}

// nav3 only, 500 ms (here 100) later; each report starts its own timer.
void tst_NavLinkManager::deviceEnvironment()
{
    QFETCH(int, group);
    QFETCH(QStringList, events);
    auto manager = Manager();
    // The group is set straight in the store, so the case needs no start and no hello.
    Store()->SetDeviceProductGroup(manager->Device(), group);
    ManagerDriver driver(*manager);
    QMetaObject::invokeMethod(manager.get(), "onDeviceEnv", Q_ARG(QString, QStringLiteral("pnd.other.test")));
    QMetaObject::invokeMethod(manager.get(), "onDeviceEnv", Q_ARG(QString, QStringLiteral("pnd.example.test:8080")));
    // Nothing may be reported before the delay is over. The wait of 300 ms then leaves room for
    // both timers of 100 ms.
    QCOMPARE(driver.events, QStringList());
    QTest::qWait(300);
    QCOMPARE(driver.events, events);
}

void tst_NavLinkManager::renewLease()
{
    auto manager = Manager();
    ManagerDriver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    // Cleared so that the checks below see only what the renewal itself reports.
    driver.events.clear();
    QMetaObject::invokeMethod(manager.get(), "onRenewDHCPLease");
    QCOMPARE(manager->State(), Unresponsive);
    QVERIFY(!manager->RelayThread());
    QVERIFY(!manager->WebServerDizidovor()); // unresponsive: no goodbye
    QCOMPARE(driver.events.last(), QStringLiteral("renewDHCPLease"));
    // The state is Unresponsive, yet no change to it was announced: the renewal sets it quietly
    // and renewDHCPLease is what listeners get.
    QVERIFY(!driver.events.contains(QStringLiteral("deviceStateChanged(11)")));
}

void tst_NavLinkManager::counters()
{
    auto manager = Manager(QStringLiteral("USBEMULATOR"));
    ManagerDriver driver(*manager);
    // PerfInfo is a singleton whose counts carry over from earlier cases, so the case compares
    // differences from these starting values and not totals.
    const int hellos = Counter(QStringLiteral("H"));
    const int triggers = Counter(QStringLiteral("T"));
    driver.Start();
    // Read straight after the start, before the hello answer is waited for: requests are counted
    // when they are made, not when they are answered.
    QCOMPARE(Counter(QStringLiteral("H")), hellos + 2); // settings and hello
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    manager->SendTrigger(false, false);
    QCOMPARE(Counter(QStringLiteral("T")), triggers + 1);
    manager->UpdatePerfInfo();
    QVERIFY(PerfInfo::GetInstance()->toString().startsWith(QLatin1String("MUID:ABC123;IP:127.0.0.1;")));
    QVERIFY(manager->StopDevice(false));
    manager->SendTrigger(false, false); // no connector: counted all the same
    QCOMPARE(Counter(QStringLiteral("T")), triggers + 2);
}

void tst_NavLinkManager::statusErrorCode()
{
    auto manager = Manager(QStringLiteral("USBEMULATOR"));
    QCOMPARE(manager->StatusErrorCode(), 0);
    ManagerDriver driver(*manager);
    QVERIFY(iPeer.SetDefault(kHello, HelloReply(QStringLiteral("1.0"))));
    // As a nav3 device (API 1.0) it reports its jobs in a separate status answer, here with two
    // codes, 10007 and 9, of which the manager must give 10007.
    QVERIFY(iPeer.Script(kStatus, Reply("<status><job statuscode=\"10007\"/><job statuscode=\"9\"/></status>")));
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    // Between the start and the first status answer the code is 10000, no longer the 0 of a
    // manager that has not been started.
    QCOMPARE(manager->StatusErrorCode(), 10000);
    manager->SendJobStatusRequest();
    QVERIFY(driver.WaitFor(QStringLiteral("status")));
    QCOMPARE(manager->StatusErrorCode(), 10007);
    QVERIFY(manager->StopDevice(false));
}

// Makes a main() with a core application, so the tests need no display. The .moc file is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_NavLinkManager)
#include "tst_NavLinkManager.moc"
