// The device's hello, the install trigger and the job-status documents: how
// a device is taken over, when it is told to install, and how its reports
// move the application and device states to the install's outcome.
#include "DownloadFileCache.h"
#include "LogCapture.h"
#include "RegisteredTimer.h"
#include "SessionHarness.h"

#include <QSignalSpy>
#include <QtTest>

namespace
{
// The same document serves two ends: in ItemsToInstall with an attached device it starts the
// install, and in documentsThatGoNoFurther() it shows which states and setups keep it from doing
// so.
const QByteArray kInProgress = "<jobstatus><job id=\"1\" status=\"in-progress\"/></jobstatus>";
// Builds the progress report of a single job. aState is pasted in unescaped, so it has to be a
// plain word that needs no XML escaping; the changed-status attribute stays empty.
QByteArray Progress(const char* aState)
{
    return QByteArray("<jobprogress state=\"") + aState + "\" devicestatuschanged=\"\"/>";
}
} // namespace

// Drives a real CaretakerManager through the slots a device session would call and reads the
// result from its state, its signals and the calls noted by RecordingNavUnitManager. Each test
// builds its own SessionHarness, while DeviceStatusInlineServer and SessionHarness::Reports() are
// reached statically; tests that compare the exact list of reports count on it being empty when
// they begin.
class tst_CaretakerManagerInstall : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, ahead of the first test, so process-wide set-up belongs here and
    // set-up for a single test belongs in its harness.
    void initTestCase() { SessionHarness::InitProcess(); }

    void hello_data();
    void hello();
    void helloInInternetCheckOnlyMarksTheDevice();

    void installingDeviceIsRetriedEverySecond();
    void forcedTriggerGoesOnWhileInstalling();
    void jobsGateDropsOneTrigger();
    void jobsWaitingWithCompleteCacheWaitsForTheStart();
    void userCancelTravelsWithTheTrigger();
    void installThatNeverStarts_data();
    void installThatNeverStarts();
    void unresponsiveDeviceWithJobsFails();

    void installStartsFromJobStatus();
    void documentsThatGoNoFurther_data();
    void documentsThatGoNoFurther();
    void rescueModeReportsProgress();
    void helloOutOfRescueModeEndsTheRescue_data();
    void helloOutOfRescueModeEndsTheRescue();
    void waitingDeviceIsTriggeredOnceThenInterrupted();
    void rebootingDeviceComesBackUpToDate();
    void successWhileWaitingCompletesAfterADelay();
    void errorEndsTheInstall_data();
    void errorEndsTheInstall();
    void extraCheckRunsOnce();
    void deviceStatusChangeRefreshesOrOwesTheTrigger();
};

// The hello by device group, address, rescue mode and application state.
void tst_CaretakerManagerInstall::hello_data()
{
    // States travel through the table as int and are cast back to their enums in hello(). A new
    // row has to fill all nine columns in this order.
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("rescue");
    QTest::addColumn<int>("stateBefore");
    QTest::addColumn<int>("deviceBefore");
    QTest::addColumn<int>("deviceAfter");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<bool>("reachable"); // version stored and trigger tried
    QTest::addColumn<bool>("reporting"); // the poller's connected flag

    // The plain case: the address is on the device link, so Dizidoving becomes Dizidoved, the
    // version is stored, one trigger goes out and the poller counts the device as connected. The
    // application state stays UnknownState.
    QTest::newRow("link-local") << 0x564C << QStringLiteral("169.254.255.1") << false << int(UnknownState)
                                << int(Dizidoving) << int(Dizidoved) << int(UnknownState) << true << true;
    // Differs from the row above in its starting state too: ContactingVorlix ends in
    // DeviceIsUpToDate, where UnknownState was left alone.
    QTest::newRow("loopback counts as reachable") << 0x564C << QStringLiteral("127.0.0.1") << false
                                                  << int(ContactingVorlix) << int(Dizidoving) << int(Dizidoved)
                                                  << int(DeviceIsUpToDate) << true << true;
    // Protocol 6 devices are never peeked for: the status check reads an
    // unknown state as up to date.
    QTest::newRow("protocol 6 outside the device link") << 0x5A05 << QStringLiteral("192.168.1.5") << false
                                                        << int(UnknownState) << int(Dizidoving) << int(Dizidoving)
                                                        << int(DeviceIsUpToDate) << false << false;
    // The counterpart of the row before: the same group, now with an address on the device link.
    // The device becomes Dizidoved and is triggered, yet the poller's connected flag stays off.
    QTest::newRow("protocol 6 does not report progress") << 0x5A05 << QStringLiteral("169.254.255.1") << false
                                                         << int(UnknownState) << int(Dizidoving) << int(Dizidoved)
                                                         << int(DeviceIsUpToDate) << true << false;
    // A null address makes hello() skip SetIPAddress(), so this group has to count as reachable
    // with no address in the store at all.
    QTest::newRow("in-dash unit without address") << 0x1000 << QString() << false << int(UnknownState)
                                                  << int(Dizidoving) << int(Dizidoved) << int(UnknownState) << true
                                                  << true;
    // A hello must not take a device out of Uploading; the version, the trigger and the poller are
    // still handled as for any reachable device.
    QTest::newRow("uploading stays uploading") << 0x564C << QStringLiteral("169.254.255.1") << false
                                               << int(UnknownState) << int(Uploading) << int(Uploading)
                                               << int(UnknownState) << true << true;
    QTest::newRow("protocol 5 in rescue mode") << 0x5A01 << QStringLiteral("169.254.255.1") << true
                                               << int(UnknownState) << int(Dizidoving) << int(Dizidoved)
                                               << int(DeviceInRescueMode) << true << true;
    // Same address and same rescue flag as the row above; the group alone makes the device end in
    // Installing instead of Dizidoved.
    QTest::newRow("protocol 3/4 in rescue mode installs") << 0x564C << QStringLiteral("169.254.255.1") << true
                                                          << int(UnknownState) << int(Dizidoving) << int(Installing)
                                                          << int(DeviceInRescueMode) << true << true;
    // With the application already in DeviceInRescueMode the hello does not enter the rescue
    // again: the device ends in Dizidoved, not Installing as in the row above, and the poller's
    // rescue flag stays off.
    QTest::newRow("already in rescue mode") << 0x564C << QStringLiteral("169.254.255.1") << true
                                            << int(DeviceInRescueMode) << int(Dizidoving) << int(Dizidoved)
                                            << int(DeviceInRescueMode) << true << true;
}

// Puts the row's address, rescue flag and version into the shared status store first, because
// onSayHello() takes no arguments and has to find them there. It then checks the device, the
// application, the preferences and the poller after one hello.
void tst_CaretakerManagerInstall::hello()
{
    QFETCH(int, group);
    QFETCH(QString, address);
    QFETCH(bool, rescue);
    QFETCH(int, stateBefore);
    QFETCH(int, deviceBefore);
    QFETCH(int, deviceAfter);
    QFETCH(int, stateAfter);
    QFETCH(bool, reachable);
    QFETCH(bool, reporting);
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), DeviceState(deviceBefore), group);
    // A manager that is not talking gets no trigger, as jobsGateDropsOneTrigger() shows, so
    // without this the reachable rows would count no SendTrigger.
    m->talking = true;
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    if (!address.isEmpty())
        store->SetIPAddress(m->Device(), address);
    store->SetRescueMode(m->Device(), rescue);
    // Stored for the rows that are not reachable too, so an empty preference there means that the
    // hello chose not to copy the version, not that there was none.
    store->PNDSoftwareVersion(QStringLiteral("AB12"), QStringLiteral("4.5.6"));
    h.peer->State() = ApplicationState(stateBefore);
    // Any value but zero will do: it makes the reset by the hello visible.
    h.peer->RetryCount() = 5;

    h.manager->onSayHello();

    QCOMPARE(int(m->State()), deviceAfter);
    QCOMPARE(int(h.manager->State()), stateAfter);
    QCOMPARE(h.peer->RetryCount(), 0);
    // One column decides two results: a reachable device has its version saved and gets one
    // trigger, and an unreachable one gets neither.
    QCOMPARE(h.Pref("LastDizidovedDevice", "AB12.SWVersion"), reachable ? QStringLiteral("4.5.6") : QString());
    QCOMPARE(m->calls.filter("SendTrigger").size(), reachable ? 1 : 0);
    QCOMPARE(h.peer->Thread()->IsDeviceDizidoved(), reporting);
    // Entering rescue mode is what sets the poller's flag. From UnknownState with rescue on the
    // flag is expected; from DeviceInRescueMode, with the same rescue value, it is not.
    QCOMPARE(h.peer->Thread()->IsInRescueMode(), rescue && stateBefore != int(DeviceInRescueMode));

    // The poller now pings this manager.
    m->calls.clear();
    // The comparison follows at once without an event loop, so the ping has to reach the manager
    // within the emit. The calls were cleared before it to let the whole list be compared.
    emit h.peer->Thread()->deviceStatusPing();
    QCOMPARE(m->calls, QStringList{QStringLiteral("onDeviceStatusPing")});
}

// During the internet check a hello has a reduced effect: the device becomes Dizidoved and the
// retry count is reset, but the poller is not told and no trigger leaves.
void tst_CaretakerManagerInstall::helloInInternetCheckOnlyMarksTheDevice()
{
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoving);
    m->talking = true;
    // This address makes the device reachable in hello(), so what is missing below is due to
    // CheckInternetDizidovion and not to the address.
    DeviceStatusInlineServer::GetInstance()->SetIPAddress(m->Device(), QStringLiteral("169.254.255.1"));
    h.peer->State() = CheckInternetDizidovion;
    h.peer->RetryCount() = 3;
    h.manager->onSayHello();
    QCOMPARE(m->State(), Dizidoved);
    QCOMPARE(h.peer->RetryCount(), 0);
    QVERIFY(!h.peer->Thread()->IsDeviceDizidoved());
    QVERIFY(m->calls.filter("SendTrigger").isEmpty());
    // The poller must not have been connected to this manager, so its ping goes unheard.
    emit h.peer->Thread()->deviceStatusPing();
    QVERIFY(!m->calls.contains(QStringLiteral("onDeviceStatusPing")));
}

// Asking an installing device for a trigger starts a timer in place of sending. Each expiry tries
// again, and the trigger leaves once the device is no longer installing.
void tst_CaretakerManagerInstall::installingDeviceIsRetriedEverySecond()
{
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Installing);
    m->talking = true;
    h.peer->State() = DeviceIsUpToDate;
    h.manager->SendTriggerToPND(false);
    // The pointer is kept so that the second request can be shown to join the timer already
    // running; a new timer for each request would multiply the retries.
    RegisteredTimer* retry = h.peer->TriggerPendingTimer();
    QVERIFY(retry);
    QCOMPARE(retry->interval(), h.manager->GetTimings().triggerPendingMs);
    QVERIFY(h.peer->TriggerPending());
    h.manager->SendTriggerToPND(false);
    QCOMPARE(h.peer->TriggerPendingTimer(), retry);
    // Waiting on the spy also runs the event loop, which the timer needs to fire. The two seconds
    // are an upper limit and have to stay above triggerPendingMs.
    QSignalSpy fired(retry, &QTimer::timeout);
    QVERIFY(fired.wait(2000));
    QVERIFY(h.peer->TriggerPendingTimer()); // still installing: runs again
    QVERIFY(m->calls.filter("SendTrigger").isEmpty());

    // Nothing is sent at this moment: the next expiry finds the device idle, sends the trigger
    // that was owed and drops the timer, which is what the line below waits for.
    m->SetState(Dizidoved);
    QTRY_VERIFY(!h.peer->TriggerPendingTimer());
    QCOMPARE(m->calls.filter("SendTrigger"), QStringList{QStringLiteral("SendTrigger(0, 0)")});
    // The poller stays blocked from the sending of a trigger until onTrigger() reports it done.
    // While it is blocked, job outcomes are ignored, as installStartsFromJobStatus() shows.
    QVERIFY(h.peer->Thread()->IsBlocked());
    h.manager->onTrigger();
    QVERIFY(!h.peer->Thread()->IsBlocked());
}

// Starts from the device state that makes an unforced request wait on the timer, and shows that a
// forced one is sent straight away.
void tst_CaretakerManagerInstall::forcedTriggerGoesOnWhileInstalling()
{
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Installing);
    m->talking = true;
    h.peer->State() = BusyInstalling;
    // Waiting jobs could otherwise move the application to WaitOnStartInstall, as in the tests
    // further down; the forced road has to leave BusyInstalling alone.
    h.peer->JobsWaitingOnODS() = true;
    h.manager->SendTriggerToPND(true);
    QVERIFY(!h.peer->TriggerPendingTimer());
    QCOMPARE(m->calls.filter("SendTrigger"), QStringList{QStringLiteral("SendTrigger(1, 0)")});
    QCOMPARE(h.manager->State(), BusyInstalling); // no wait-state step when forced
}

// TriggerNeedsJobs is a gate that is used up by one request: the first call finds no jobs, logs
// that and clears the flag, so the second identical call goes through.
void tst_CaretakerManagerInstall::jobsGateDropsOneTrigger()
{
    SessionHarness h;
    LogCapture log;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    m->talking = true;
    h.peer->State() = DeviceIsUpToDate;
    h.peer->TriggerNeedsJobs() = true;
    log.Text();
    h.manager->SendTriggerToPND(false);
    QVERIFY(log.Text().contains(QStringLiteral("|No Jobs waiting on ODS, no trigger sent to PND")));
    QVERIFY(m->calls.filter("SendTrigger").isEmpty());
    QVERIFY(!h.peer->TriggerNeedsJobs());
    // Nothing but the cleared flag differs from the call above, so this send shows that the gate
    // does not stay shut.
    h.manager->SendTriggerToPND(false);
    QCOMPARE(m->calls.filter("SendTrigger"), QStringList{QStringLiteral("SendTrigger(0, 0)")});

    // Not talking yet, or requests running: silent.
    m->calls.clear();
    // The two conditions are tried one at a time: first not talking, then talking again with two
    // requests pending. Either alone has to hold the trigger back, and the manager is not called
    // at all.
    m->talking = false;
    h.manager->SendTriggerToPND(false);
    m->talking = true;
    h.peer->PendingRequests() = 2;
    h.manager->SendTriggerToPND(false);
    QVERIFY(m->calls.isEmpty());
}

// With jobs waiting and no downloads outstanding, an unforced request becomes the start of an
// install: both states move to waiting and a timer limits how long the start may take.
void tst_CaretakerManagerInstall::jobsWaitingWithCompleteCacheWaitsForTheStart()
{
    SessionHarness h;
    // The test queues nothing in this cache, so no download is left to wait for.
    h.peer->DownloadCache() =
        new DownloadFileCache(h.peer->NetworkAccess(), h.dir.filePath(QStringLiteral("cache")), h.manager.get());
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    m->talking = true;
    h.peer->State() = ItemsToInstall;
    h.peer->JobsWaitingOnODS() = true;
    h.manager->SendTriggerToPND(false);
    QCOMPARE(h.manager->State(), WaitOnStartInstall);
    QCOMPARE(m->State(), WaitOnInstall);
    QVERIFY(h.peer->InstallStartTimer());
    QCOMPARE(h.peer->InstallStartTimer()->interval(), h.manager->GetTimings().installStartMs);
    // The request was made with false, yet the first number is 1 as for a forced trigger; in
    // jobsGateDropsOneTrigger(), without jobs, the same request gives 0.
    QCOMPARE(m->calls.filter("SendTrigger"), QStringList{QStringLiteral("SendTrigger(1, 0)")});
    // Another trigger stays owed, but under the jobs gate, so it is dropped if no jobs are waiting
    // when its turn comes.
    QVERIFY(h.peer->TriggerPending() && h.peer->TriggerNeedsJobs());
}

// Follows one cancel through its steps: CDDeviceRequest when the trigger carries it,
// CDDeviceRequestSent once the trigger is done, and CDDone after the device has answered.
void tst_CaretakerManagerInstall::userCancelTravelsWithTheTrigger()
{
    SessionHarness h;
    h.peer->DownloadCache() =
        new DownloadFileCache(h.peer->NetworkAccess(), h.dir.filePath(QStringLiteral("cache")), h.manager.get());
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    m->talking = true;
    h.peer->State() = PausedDownloads;
    h.peer->JobsWaitingOnODS() = true;
    h.manager->SendTriggerToPND(false);
    // The second number carries the cancel; it is 0 in the other triggers these tests compare. The
    // application stays in PausedDownloads until the device answers.
    QCOMPARE(m->calls.filter("SendTrigger"), QStringList{QStringLiteral("SendTrigger(0, 1)")});
    QCOMPARE(h.manager->CancelDownloadsStatus(), int(RVL_GLOBALS::CDDeviceRequest));
    QCOMPARE(h.manager->State(), PausedDownloads);
    h.manager->onTrigger();
    QCOMPARE(h.manager->CancelDownloadsStatus(), int(RVL_GLOBALS::CDDeviceRequestSent));

    // The device's answer is taken only now, once.
    QSignalSpy answer(h.manager.get(), &CaretakerManager::cancelDownloadsRequestSuccessful);
    h.manager->onDeviceCancelDownloadsResult(true);
    // The contrary answer comes second on purpose: the first one has ended the exchange, so this
    // one must neither signal nor change CachingCancelled.
    h.manager->onDeviceCancelDownloadsResult(false);
    QCOMPARE(answer.count(), 1);
    QCOMPARE(h.manager->State(), CachingCancelled);
    QCOMPARE(h.manager->CancelDownloadsStatus(), int(RVL_GLOBALS::CDDone));
}

// deviceAtExpiry is the device state that the start timer finds when it runs out; it decides
// between a reported failure and silence.
void tst_CaretakerManagerInstall::installThatNeverStarts_data()
{
    QTest::addColumn<int>("deviceAtExpiry");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<int>("deviceAfter");
    QTest::addColumn<bool>("reported");

    QTest::newRow("device still there") << int(WaitOnInstall) << int(InstallFailedToStart) << int(Unresponsive)
                                        << true;
    // A device that has left is no proof of a failed start, so both states stay as they are and
    // nothing is reported.
    QTest::newRow("device gone") << int(Disconnected) << int(WaitOnStartInstall) << int(Disconnected) << false;
}

// Reaches WaitOnStartInstall in the regular way, through a trigger with jobs waiting, then lets
// the start timer run out without any job status arriving.
void tst_CaretakerManagerInstall::installThatNeverStarts()
{
    QFETCH(int, deviceAtExpiry);
    QFETCH(int, stateAfter);
    QFETCH(int, deviceAfter);
    QFETCH(bool, reported);
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    m->talking = true;
    h.peer->State() = ItemsToInstall;
    h.peer->JobsWaitingOnODS() = true;
    h.manager->SendTriggerToPND(false);
    QCOMPARE(h.manager->State(), WaitOnStartInstall);
    // Set after the trigger, because the trigger itself puts the device into WaitOnInstall and
    // would overwrite an earlier value.
    m->SetState(DeviceState(deviceAtExpiry));
    // The timer's disappearance is the sign that it ran out. QTRY_VERIFY gives up after five
    // seconds, so the harness's installStartMs has to be shorter than that.
    QTRY_VERIFY(!h.peer->InstallStartTimer());
    QCOMPARE(int(h.manager->State()), stateAfter);
    QCOMPARE(int(m->State()), deviceAfter);
    // arg() prints the number in decimal, so the expected id is "33554557_564c": 0x0200007D is
    // 33554432 + 125, and the suffix is the device group in hexadecimal.
    QCOMPARE(SessionHarness::Reports().Ids(),
             reported ? QStringList{QStringLiteral("%1_564c").arg(0x0200007D)} : QStringList());
}

// With jobs waiting, a trigger for an unresponsive device ends the install instead of waiting, and
// it clears every sign of a trigger still owed.
void tst_CaretakerManagerInstall::unresponsiveDeviceWithJobsFails()
{
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Unresponsive);
    h.peer->State() = ContactingVorlix;
    h.peer->JobsWaitingOnODS() = true;
    h.peer->TriggerPending() = true;
    // A hundred seconds cannot pass during the test, so the timer can be gone below only because
    // the call removed it.
    h.peer->TriggerPendingTimer() = RegisteredTimer::singleShot(100000, h.manager.get(), SLOT(onTriggerPending()));
    h.manager->SendTriggerToPND(false);
    QCOMPARE(h.manager->State(), InstallFailed);
    QVERIFY(!h.peer->TriggerPending());
    QVERIFY(!h.peer->TriggerPendingTimer());
    QVERIFY(m->calls.filter("SendTrigger").isEmpty());
}

// The in-progress report is what turns waiting items into a running install, for the application,
// the device and the poller alike.
void tst_CaretakerManagerInstall::installStartsFromJobStatus()
{
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    h.peer->State() = ItemsToInstall;
    // Left over from an imagined earlier install: the start has to clear both this flag and the
    // waiting time, or the new install would begin with the old one's results.
    h.peer->IsInstalledOK() = true;
    h.peer->WaitingStateSince() = QDateTime::currentDateTime();
    QSignalSpy status(h.manager.get(), &CaretakerManager::status);
    h.manager->onStatus(kInProgress);
    QCOMPARE(h.manager->State(), BusyInstalling);
    QCOMPARE(m->State(), Installing);
    QVERIFY(h.peer->Thread()->IsInstalling());
    QVERIFY(!h.peer->WaitingStateSince().isValid());
    QVERIFY(!h.peer->IsInstalledOK());
    QCOMPARE(status.count(), 1);

    // While the poller is blocked (a trigger in flight) outcomes are ignored.
    h.peer->State() = ItemsToInstall;
    // The state is put back and the same document sent again, so the blocked poller is the one
    // thing that can make the outcome differ.
    h.peer->Thread()->SetIsBlocked(true);
    h.manager->onStatus(kInProgress);
    QCOMPARE(h.manager->State(), ItemsToInstall);
}

// Documents that stop before the processing: no state changes, and what is
// passed on.
void tst_CaretakerManagerInstall::documentsThatGoNoFurther_data()
{
    // statusSignals tells apart two kinds of stop: 1 means the document was still passed on to
    // listeners of status(), and 0 means it was dropped before that.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("withManager");
    QTest::addColumn<int>("statusSignals");

    QTest::newRow("proxy status alone") << QByteArray("<proxystatus percentage=\"5000\"/>") << int(DeviceIsUpToDate)
                                        << true << 0;
    QTest::newRow("empty") << QByteArray() << int(DeviceIsUpToDate) << true << 1;
    // The length is given because the bytes are not meant as text; it covers the two control
    // bytes, three "<" and seven letters, 12 in all, and has to be kept in step with them.
    QTest::newRow("garbage") << QByteArray("\x01\x02<<<jobstat", 12) << int(DeviceIsUpToDate) << true << 1;
    QTest::newRow("critical update drops all") << kInProgress << int(CriticalUpdateAvailable) << true << 0;
    // The state from which this document starts an install in installStartsFromJobStatus();
    // without a device manager it is passed on and nothing more.
    QTest::newRow("no device manager") << kInProgress << int(ItemsToInstall) << false << 1;
    // Interrupted still passes the document on, unlike the critical update and the internet check,
    // but the late report must not revive the install.
    QTest::newRow("interrupted") << kInProgress << int(InstallInterrupted) << true << 1;
    QTest::newRow("internet check") << kInProgress << int(CheckInternetDizidovion) << true << 0;
}

void tst_CaretakerManagerInstall::documentsThatGoNoFurther()
{
    QFETCH(QByteArray, document);
    QFETCH(int, state);
    QFETCH(bool, withManager);
    QFETCH(int, statusSignals);
    SessionHarness h;
    RecordingNavUnitManager* m = withManager ? h.Attach(QStringLiteral("AB12"), Disconnected) : nullptr;
    h.peer->State() = ApplicationState(state);
    QSignalSpy status(h.manager.get(), &CaretakerManager::status);
    QSignalSpy progress(h.manager.get(), &CaretakerManager::progress);
    // Counting the change signals also catches a state that is left and entered again, which
    // comparing the state afterwards would miss.
    QSignalSpy changes(h.manager.get(), &CaretakerManager::applicationStateChanged);
    h.manager->onStatus(document);
    QCOMPARE(status.count(), statusSignals);
    QCOMPARE(progress.count(), 0);
    QCOMPARE(changes.count(), 0);
    if (m)
        QCOMPARE(m->State(), Disconnected);
}

// In rescue mode the download seen by the proxy stands for the repair, so proxy statuses drive the
// states and the progress signal here.
void tst_CaretakerManagerInstall::rescueModeReportsProgress()
{
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    m->talking = true;
    DeviceStatusInlineServer::GetInstance()->SetRescueMode(m->Device(), true);
    h.peer->State() = DeviceIsUpToDate;
    QSignalSpy progress(h.manager.get(), &CaretakerManager::progress);
    QSignalSpy status(h.manager.get(), &CaretakerManager::status);
    // The percentage is in hundredths: 10 of 10 bytes is 10000, and 4 of 10 is 4000.
    const QByteArray done("<proxystatus bytesToDownload=\"10\" bytesDownloaded=\"10\" percentage=\"10000\"/>");
    const QByteArray running("<proxystatus bytesToDownload=\"10\" bytesDownloaded=\"4\" percentage=\"4000\"/>");
    h.manager->onStatus(done); // nothing in progress yet: no progress signal
    QCOMPARE(h.manager->State(), DeviceInRescueMode);
    QCOMPARE(m->State(), Installing);
    QCOMPARE(progress.count(), 0);
    h.manager->onStatus(running);
    // The same document as the first one, now after a running download: it counts as progress and
    // sets IsInstalledOK. The two signals are this one and the one for the running status.
    h.manager->onStatus(done);
    QCOMPARE(progress.count(), 2);
    QVERIFY(h.peer->IsInstalledOK());
    QCOMPARE(status.count(), 0); // proxy statuses are not passed on as documents
}

void tst_CaretakerManagerInstall::helloOutOfRescueModeEndsTheRescue_data()
{
    // The end of the rescue depends on the order of the percentages, not just on the last one.
    QTest::addColumn<QList<int>>("downloaded"); // percentages of the proxy statuses, in order
    QTest::addColumn<int>("after");
    QTest::newRow("repair started") << QList<int>{40, 100} << int(DeviceIsUpToDate);
    // A download was seen running and never reached 100, so the rescue counts as interrupted.
    QTest::newRow("download cut off") << QList<int>{40} << int(InstallInterrupted);
    // A first status of 100 is not progress, as rescueModeReportsProgress() shows; no download was
    // begun, so none was cut off and the device counts as up to date.
    QTest::newRow("no download") << QList<int>{100} << int(DeviceIsUpToDate);
}

// A protocol-5 device in rescue mode that, still plugged in, says hello out
// of rescue mode (its link to the relay restarted, which clears the mode,
// and its hello no longer claims it) has ended its rescue: the busy rescue
// state goes, by the outcome of the rescue, and the poller stops pinging it
// for rescue progress.
void tst_CaretakerManagerInstall::helloOutOfRescueModeEndsTheRescue()
{
    QFETCH(QList<int>, downloaded);
    QFETCH(int, after);
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved, 0x5A01);
    m->talking = true;
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    store->SetIPAddress(m->Device(), QStringLiteral("169.254.255.1"));
    store->SetRescueMode(m->Device(), true);
    h.peer->State() = DeviceIsUpToDate;
    h.manager->onSayHello();
    QCOMPARE(h.manager->State(), DeviceInRescueMode);
    QVERIFY(h.peer->Thread()->IsInRescueMode());
    // The placeholders take the bytes and the hundredths of a percent: 40 becomes 40 bytes of 100
    // and a percentage of 4000.
    for (int percent : downloaded)
        h.manager->onStatus(QStringLiteral("<proxystatus bytesToDownload=\"100\" bytesDownloaded=\"%1\" "
                                           "percentage=\"%2\"/>")
                                .arg(percent)
                                .arg(percent * 100)
                                .toUtf8());
    // Even a complete download leaves the rescue state standing; it takes the hello below to end
    // it.
    QCOMPARE(h.manager->State(), DeviceInRescueMode);

    // The store has to change before the hello, which reads the rescue mode from there; the other
    // way round the hello would still find the device in rescue mode.
    store->SetRescueMode(m->Device(), false);
    h.manager->onSayHello();
    QCOMPARE(int(h.manager->State()), after);
    QVERIFY(!h.peer->Thread()->IsInRescueMode());
    QVERIFY(!h.peer->RescueModeOn());
    QVERIFY(!h.peer->IsInstalledOK());
    // Proxy statuses after the rescue are no rescue progress.
    QSignalSpy progress(h.manager.get(), &CaretakerManager::progress);
    h.manager->onStatus("<proxystatus bytesToDownload=\"100\" bytesDownloaded=\"50\" percentage=\"5000\"/>");
    QCOMPARE(progress.count(), 0);
    QCOMPARE(int(h.manager->State()), after);
}

// A device that reports "waiting" during an install gets one nudge, and if it goes on waiting too
// long the install is given up as interrupted.
void tst_CaretakerManagerInstall::waitingDeviceIsTriggeredOnceThenInterrupted()
{
    SessionHarness h;
    QDateTime now(QDate(2026, 3, 1), QTime(10, 0));
    // The lambda holds a reference, so moving the local variable forward moves the manager's clock
    // and no real time has to pass.
    h.manager->SetClock([&now]() { return now; });
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Installing);
    m->talking = true;
    h.peer->State() = BusyInstalling;
    h.peer->Thread()->SetIsInstalling(true);
    QSignalSpy progress(h.manager.get(), &CaretakerManager::progress);

    h.manager->onStatus(Progress("waiting"));
    QCOMPARE(m->calls.filter("SendTrigger").size(), 1);
    h.peer->Thread()->SetIsBlocked(false); // the device answered the trigger
    // Ten seconds after the first report the wait is still tolerated, and the trigger is not
    // repeated.
    now = now.addSecs(10);
    h.manager->onStatus(Progress("waiting"));
    QCOMPARE(h.manager->State(), BusyInstalling);
    QCOMPARE(m->calls.filter("SendTrigger").size(), 1);
    // Now 10 + 15 = 25 seconds since the first report, which is past the limit. The limit
    // therefore lies above 10 and at most at 25 seconds.
    now = now.addSecs(15);
    h.manager->onStatus(Progress("waiting"));
    QCOMPARE(h.manager->State(), InstallInterrupted);
    QCOMPARE(m->State(), Dizidoved);
    QVERIFY(!h.peer->WaitingStateSince().isValid());
    QVERIFY(!h.peer->Thread()->IsInstalling());
    QCOMPARE(progress.count(), 2); // job progress while installing
}

// A reboot report counts as the install having succeeded: jobs and new items are cleared at once,
// while the up-to-date state waits for the device to return.
void tst_CaretakerManagerInstall::rebootingDeviceComesBackUpToDate()
{
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Installing);
    h.peer->State() = BusyInstalling;
    h.peer->JobsWaitingOnODS() = true;
    h.peer->NewItemsCount() = 2;
    h.manager->onStatus(Progress("rebooting"));
    QCOMPARE(h.manager->State(), DeviceInRebootMode);
    QCOMPARE(m->State(), Rebooting);
    QVERIFY(!h.manager->JobsWaitingOnODS());
    QCOMPARE(h.manager->NewItemsCount(), 0);
    QVERIFY(h.peer->IsInstalledOK());
    m->SetState(Dizidoved); // back after its reboot
    // Polled, because the manager may notice the returned device only once the event loop runs.
    QTRY_COMPARE(h.manager->State(), DeviceIsUpToDate);
}

// The device becomes idle at once, but the application stays in WaitOnStartInstall for a while and
// reaches InstallCompleted later. The check in between has to stand before anything that runs the
// event loop.
void tst_CaretakerManagerInstall::successWhileWaitingCompletesAfterADelay()
{
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), WaitOnInstall);
    h.peer->State() = WaitOnStartInstall;
    h.manager->onStatus(Progress("success"));
    QCOMPARE(m->State(), Dizidoved);
    QCOMPARE(h.manager->State(), WaitOnStartInstall);
    QTRY_COMPARE(h.manager->State(), InstallCompleted);
}

// The state decides whether an error report ends an install: it does where one runs or is about to
// start, and an application already in InstallFailed does not report a second time.
void tst_CaretakerManagerInstall::errorEndsTheInstall_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<bool>("reported");

    QTest::newRow("installing") << int(BusyInstalling) << int(InstallFailed) << true;
    QTest::newRow("waiting on the start") << int(WaitOnStartInstall) << int(InstallFailed) << true;
    QTest::newRow("already failed") << int(InstallFailed) << int(InstallFailed) << false;
    QTest::newRow("items to install only logs") << int(ItemsToInstall) << int(ItemsToInstall) << false;
}

void tst_CaretakerManagerInstall::errorEndsTheInstall()
{
    QFETCH(int, state);
    QFETCH(int, stateAfter);
    QFETCH(bool, reported);
    SessionHarness h;
    h.Attach(QStringLiteral("AB12"), Installing);
    h.peer->State() = ApplicationState(state);
    h.peer->TriggerPending() = true;
    h.peer->TriggerNeedsJobs() = true; // no extra check
    // The document as the device sent it, with a token and trailing bytes
    // after a NUL: the report quotes neither.
    QByteArray document = "<jobprogress state=\"error\" token=\"secret-value\"/>";
    // Appended as a single character, since a NUL inside the literal above would have ended it
    // there.
    document += '\0';
    document += QByteArray(5000, 'x');
    h.manager->onStatus(document);
    QCOMPARE(int(h.manager->State()), stateAfter);
    const QStringList& lines = SessionHarness::Reports().lines;
    QCOMPARE(lines.size(), reported ? 1 : 0);
    if (reported)
    {
        // The code is printed in decimal, so the line has to start with "33554532|": 0x02000064 is
        // 33554432 + 100.
        QVERIFY(lines.first().startsWith(QStringLiteral("%1|").arg(0x02000064)));
        QVERIFY(!lines.first().contains(QStringLiteral("secret-value")));
        QVERIFY(!lines.first().contains(QStringLiteral("xxxx")));
        QVERIFY(!h.peer->TriggerPending());
    }
}

// A success with a trigger pending starts one delayed check and shuts the jobs gate behind it, so
// a second success cannot start another.
void tst_CaretakerManagerInstall::extraCheckRunsOnce()
{
    SessionHarness h;
    h.Attach(QStringLiteral("AB12"), Dizidoved);
    h.peer->State() = ContactingVorlix;
    h.peer->TriggerPending() = true;
    h.manager->onStatus(Progress("success"));
    QVERIFY(!h.peer->TriggerPending());
    QVERIFY(h.peer->TriggerNeedsJobs());
    // Counts just the timers that are direct children of the manager; timers deeper in its object
    // tree would blur the number.
    const int timers = h.manager->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).size();
    QCOMPARE(timers, 1);
    h.peer->TriggerPending() = true;
    h.manager->onStatus(Progress("success"));
    // No event loop runs between the two counts, so the first timer cannot have expired, and an
    // equal count means that no second one was started.
    QCOMPARE(h.manager->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).size(), timers);
}

// A changed device status has two answers: while an install waits to start, a trigger is noted as
// owed; when the device is up to date, a refresh timer is started.
void tst_CaretakerManagerInstall::deviceStatusChangeRefreshesOrOwesTheTrigger()
{
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), WaitOnInstall);
    m->talking = true;
    QSignalSpy states(h.manager.get(), &CaretakerManager::deviceStateChanged);
    h.peer->State() = WaitOnStartInstall;
    h.manager->onDeviceStatusChanged(QStringLiteral("2026-03-01T10:00:00"));
    QCOMPARE(states.count(), 1);
    // The signal's second argument is the time the device gave, passed on unchanged.
    QCOMPARE(states.at(0).at(1).toString(), QStringLiteral("2026-03-01T10:00:00"));
    QVERIFY(h.peer->TriggerPending() && h.peer->TriggerNeedsJobs());
    QVERIFY(!h.peer->DeviceStatusRefreshTimer());

    h.peer->State() = DeviceIsUpToDate;
    h.manager->onDeviceStatusChanged(QStringLiteral("2026-03-01T11:00:00"));
    RegisteredTimer* refresh = h.peer->DeviceStatusRefreshTimer();
    QVERIFY(refresh);
    // Further changes while the refresh is pending join the timer already running instead of
    // adding another.
    h.manager->onDeviceStatusChanged(QStringLiteral("2026-03-01T12:00:00"));
    QCOMPARE(h.peer->DeviceStatusRefreshTimer(), refresh);

    // The refresh in NewItemsAvailable with an idle device: UnknownState,
    // the count cleared, the timer gone.
    m->SetState(Dizidoved);
    h.peer->State() = NewItemsAvailable;
    h.peer->NewItemsCount() = 3;
    // The slot is called directly, which spares the test the timer's delay.
    h.manager->onRefreshApplicationStateAfterDeviceStatusChanged();
    QCOMPARE(h.manager->State(), UnknownState);
    QCOMPARE(h.manager->NewItemsCount(), 0);
    QVERIFY(!h.peer->DeviceStatusRefreshTimer());
}

// Creates a QCoreApplication, so the test runs without a display. The .moc include below is needed
// because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(tst_CaretakerManagerInstall)
#include "tst_CaretakerManagerInstall.moc"
