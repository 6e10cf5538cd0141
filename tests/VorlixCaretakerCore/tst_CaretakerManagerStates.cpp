// The application state of the core manager: the setter's refusal, keep and
// sleep rules, the two texts, the derivation of the state with its counted
// waits, the pending-request bits and the status check.
#include "LogCapture.h"
#include "MacPowerChange.h"
#include "RegisteredTimer.h"
#include "SessionHarness.h"
#include "SleepNotifier.h"

#include <QSignalSpy>
#include <QtTest>


namespace
{
// Marks "no device" in the int columns of the tables. setStateRules and derivation skip Attach for
// it, and derivation also skips the check of the device state when the expected value is
// kNoDevice.
const int kNoDevice = -1;

// Puts a power object with a known may-sleep flag into the manager's slot, which the peer hands
// out by reference. The flag is set before the first SetState so that a test sees what the state
// change does to it. Each caller ends with DetachPower.
MacPowerChange* AttachPower(SessionHarness& aHarness, bool aCanSleep)
{
    auto* power = new MacPowerChange(new SleepNotifier(aHarness.manager.get()));
    power->SetCanSleep(aCanSleep);
    aHarness.peer->PowerChange() = power;
    return power;
}

// Ends what AttachPower started: the object goes through its own Delete(), and the slot is then
// nulled so that the manager keeps no pointer to it. Without a power object only the null is
// written.
void DetachPower(SessionHarness& aHarness)
{
    if (aHarness.peer->PowerChange())
        aHarness.peer->PowerChange()->Delete();
    aHarness.peer->PowerChange() = nullptr;
}
} // namespace

// Each test slot builds its own SessionHarness, so no state, timer or request bit passes from one
// row or test to the next. Qt Test runs a slot once for each row that the slot of the same name
// with the _data suffix adds.
class tst_CaretakerManagerStates : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, so the process-wide setup is done before any
    // harness exists.
    void initTestCase() { SessionHarness::InitProcess(); }

    void setStateRules_data();
    void setStateRules();
    void refusalChainOfCriticalUpdateAndInternet();
    void messageAreaTextForcesOneEmission();
    void cancelStatusFollowsTheRequestedState_data();
    void cancelStatusFollowsTheRequestedState();
    void inDashServiceStopsEvenWhenTheStateIsKept();
    void installStartWaitSurvivesOnlyInWaitOnStartInstall();
    void allowSleepDelayRestartsOnEveryChange();

    void derivation_data();
    void derivation();
    void countedWaitsEndInInstallFailed();
    void deviceNotTalkingWaitsWithoutCounting();
    void waitTimerEndsByManagerState();

    void clearRequests_data();
    void clearRequests();
    void lastClearDerivesNotifiesAndTriggersInOrder();
    void statusCheckByState_data();
    void statusCheckByState();
    void automaticDownloadsAboutOnceADay_data();
    void automaticDownloadsAboutOnceADay();
};

// One table over the previous state P, the requested state N, the device
// state D (kNoDevice: no device manager), Cache/PreventSleep and the
// computer's may-sleep flag: the resulting state, whether it is emitted, and
// the sleep policy afterwards (may-sleep flag, delayed-permission timer).
void tst_CaretakerManagerStates::setStateRules_data()
{
    // States are carried as int, which leaves room for kNoDevice in the device column; the test
    // casts them back to the enums.
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("deviceState");
    QTest::addColumn<QString>("preventSleep");
    QTest::addColumn<bool>("canSleepBefore");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("emitted");
    QTest::addColumn<bool>("canSleepAfter");
    QTest::addColumn<bool>("allowTimer");

    QTest::newRow("critical refuses up to date")
        << int(CriticalUpdateAvailable) << int(DeviceIsUpToDate) << kNoDevice << QString() << true
        << int(CriticalUpdateAvailable) << false << true << false;
    QTest::newRow("critical takes the internet check")
        << int(CriticalUpdateAvailable) << int(CheckInternetDizidovion) << kNoDevice << QString() << true
        << int(CheckInternetDizidovion) << true << true << false;
    // Sleep was refused before, yet no delay timer is expected: a refused request returns without
    // touching the sleep policy. Compare the "not responding kept in install failed" row, where
    // the state is kept but the policy still runs.
    QTest::newRow("internet check refuses up to date")
        << int(CheckInternetDizidovion) << int(DeviceIsUpToDate) << kNoDevice << QString() << false
        << int(CheckInternetDizidovion) << false << false << false;
    // Setting the state that already holds leaves the sleep policy alone too: the flag stays false
    // and no timer is started.
    QTest::newRow("same state is silent")
        << int(DeviceIsUpToDate) << int(DeviceIsUpToDate) << kNoDevice << QString() << false
        << int(DeviceIsUpToDate) << false << false << false;
    // The state is kept and nothing is emitted, but the sleep policy is still applied to the kept
    // state. InstallFailed permits sleep and the flag is false, so the permission comes through
    // the timer.
    QTest::newRow("not responding kept in install failed, sleep allowed later")
        << int(InstallFailed) << int(DeviceNotResponsing) << int(Dizidoved) << QString() << false
        << int(InstallFailed) << false << false << true;
    // Same keep rule, but sleep is already allowed, so there is nothing to delay and no timer is
    // expected.
    QTest::newRow("not responding kept in reboot mode")
        << int(DeviceInRebootMode) << int(DeviceNotResponsing) << int(Dizidoved) << QString() << true
        << int(DeviceInRebootMode) << false << true << false;
    QTest::newRow("reboot mode holds against contacting")
        << int(DeviceInRebootMode) << int(ContactingVorlix) << int(Dizidoved) << QString() << true
        << int(DeviceInRebootMode) << false << true << false;
    // Together with the next two rows this shows that the device state decides: the same request
    // is taken with Dizidoved, but kept out with Disconnected and with WaitOnInstall.
    QTest::newRow("reboot mode left for a connected device")
        << int(DeviceInRebootMode) << int(DeviceIsUpToDate) << int(Dizidoved) << QString() << true
        << int(DeviceIsUpToDate) << true << true << false;
    QTest::newRow("reboot mode holds while disconnected")
        << int(DeviceInRebootMode) << int(DeviceIsUpToDate) << int(Disconnected) << QString() << true
        << int(DeviceInRebootMode) << false << true << false;
    QTest::newRow("reboot mode holds while waiting on install")
        << int(DeviceInRebootMode) << int(DeviceIsUpToDate) << int(WaitOnInstall) << QString() << true
        << int(DeviceInRebootMode) << false << true << false;
    // The pair with the next row differs only in the device state: Broken keeps
    // DeviceVLFSCorrupted, while Dizidoved lets UnknownState through.
    QTest::newRow("corrupted holds against unknown while broken")
        << int(DeviceVLFSCorrupted) << int(UnknownState) << int(Broken) << QString() << true
        << int(DeviceVLFSCorrupted) << false << true << false;
    QTest::newRow("corrupted left for unknown when not broken")
        << int(DeviceVLFSCorrupted) << int(UnknownState) << int(Dizidoved) << QString() << true
        << int(UnknownState) << true << true << false;
    // PreventSleep is "false" here on purpose: the preference matters for caching, and installing
    // refuses sleep regardless of it.
    QTest::newRow("installing prevents sleep")
        << int(ItemsToInstall) << int(BusyInstalling) << int(Dizidoved) << QStringLiteral("false") << true
        << int(BusyInstalling) << true << false << false;
    // With the preference not set, caching refuses sleep, so the default is to prevent it.
    QTest::newRow("caching prevents sleep by default")
        << int(DeviceIsUpToDate) << int(BusyCaching) << int(Dizidoved) << QString() << true
        << int(BusyCaching) << true << false << false;
    QTest::newRow("caching with PreventSleep false allows at once")
        << int(DeviceIsUpToDate) << int(BusyCaching) << int(Dizidoved) << QStringLiteral("false") << true
        << int(BusyCaching) << true << true << false;
    // The upper-case value must count like "false", so the comparison ignores case. As the flag
    // was false before, the permission is not given at once but through the timer, and the flag
    // still reads false right after the call.
    QTest::newRow("caching with PreventSleep false delays when sleep was refused")
        << int(DeviceIsUpToDate) << int(BusyCaching) << int(Dizidoved) << QStringLiteral("FALSE") << false
        << int(BusyCaching) << true << false << true;
    // The flag is still false after the call although InstallCompleted permits sleep; it is left
    // to the timer to raise it.
    QTest::newRow("leaving installing delays the permission")
        << int(BusyInstalling) << int(InstallCompleted) << int(Dizidoved) << QString() << false
        << int(InstallCompleted) << true << false << true;
}

// Runs one row: it builds the situation, makes a single SetState call and then checks the state,
// the signal and the sleep policy. The setup order matters, since device, preference and power
// object must be in place before that call.
void tst_CaretakerManagerStates::setStateRules()
{
    QFETCH(int, previous);
    QFETCH(int, requested);
    QFETCH(int, deviceState);
    QFETCH(QString, preventSleep);
    QFETCH(bool, canSleepBefore);
    QFETCH(int, result);
    QFETCH(bool, emitted);
    QFETCH(bool, canSleepAfter);
    QFETCH(bool, allowTimer);

    SessionHarness h;
    if (deviceState != kNoDevice)
        h.Attach(QStringLiteral("AB12"), DeviceState(deviceState));
    // Rows without a preference text leave PreventSleep unset, so that they test the default and
    // not a stored value.
    if (!preventSleep.isEmpty())
        h.SetPref(QStringLiteral("Cache"), QStringLiteral("PreventSleep"), preventSleep);
    MacPowerChange* power = AttachPower(h, canSleepBefore);
    // Written through the peer and not with SetState, because the setter's own refusal and keep
    // rules, its signal and its sleep policy would otherwise act on the setup.
    h.peer->State() = ApplicationState(previous);
    // A raised flag forces an emission even for an unchanged state, and a new manager's first
    // SetState emits for that reason. Without this line the "same state is silent" row would count
    // one signal instead of none.
    h.peer->MessageAreaTextChanged() = false;
    QSignalSpy changes(h.manager.get(), &CaretakerManager::applicationStateChanged);

    h.manager->SetState(ApplicationState(requested));

    QCOMPARE(int(h.manager->State()), result);
    QCOMPARE(changes.count(), emitted ? 1 : 0);
    // The signal must carry the resulting state, which is read only when a signal was counted,
    // since at(0) on an empty spy is out of range.
    if (emitted)
        QCOMPARE(changes.at(0).at(0).value<ApplicationState>(), ApplicationState(result));
    QCOMPARE(power->CanSleep(), canSleepAfter);
    // The timer pointer doubles as the mark of a pending permission: null means that no delay is
    // running.
    QCOMPARE(h.peer->AllowSleepTimer() != nullptr, allowTimer);
    if (allowTimer)
    {
        QVERIFY(h.peer->AllowSleepTimer()->isActive());
        QCOMPARE(h.peer->AllowSleepTimer()->interval(), h.manager->GetTimings().allowSleepMs);
    }
    DetachPower(h);
}

// Walks the one way out of the critical state shown here: CriticalUpdateAvailable,
// CheckInternetDizidovion, InternetReconnected, DeviceIsUpToDate. Every shortcut tried on the way
// must leave the state as it was.
void tst_CaretakerManagerStates::refusalChainOfCriticalUpdateAndInternet()
{
    SessionHarness h;
    h.peer->State() = CriticalUpdateAvailable;
    // InternetReconnected is in the list although it ends the internet check further down: it is
    // accepted from CheckInternetDizidovion but not straight from the critical state.
    for (ApplicationState refused : {DeviceIsUpToDate, InternetReconnected, BusyCaching})
    {
        h.manager->SetState(refused);
        QCOMPARE(h.manager->State(), CriticalUpdateAvailable);
    }
    h.manager->SetState(CheckInternetDizidovion);
    // Still refused, because the check has been started but no reconnection has been reported yet.
    h.manager->SetState(DeviceIsUpToDate);
    QCOMPARE(h.manager->State(), CheckInternetDizidovion);
    // This state releases the hold, so the same DeviceIsUpToDate that was refused two calls
    // earlier is now taken.
    h.manager->SetState(InternetReconnected);
    h.manager->SetState(DeviceIsUpToDate);
    QCOMPARE(h.manager->State(), DeviceIsUpToDate);
}

// A changed text raises a flag that lets the next SetState emit even if the state is the same, and
// that emission uses the flag up. The test counts signals over one growing sequence, so each
// expected number includes those before it.
void tst_CaretakerManagerStates::messageAreaTextForcesOneEmission()
{
    SessionHarness h;
    QSignalSpy changes(h.manager.get(), &CaretakerManager::applicationStateChanged);
    QSignalSpy texts(h.manager.get(), &CaretakerManager::messageAreaTextChanged);
    // The first call emits even for the initial state.
    h.manager->SetState(UnknownState);
    // The first call has used up the initial flag, so this repeat is silent and the count stays at
    // 1.
    h.manager->SetState(UnknownState);
    QCOMPARE(changes.count(), 1);

    // The new text raises the flag: of the two SetState calls that follow, the first emits and the
    // second does not, which takes the count from 1 to 2.
    h.manager->SetMessageAreaText(QStringLiteral("Downloading"));
    h.manager->SetState(UnknownState);
    h.manager->SetState(UnknownState);
    QCOMPARE(changes.count(), 2);

    // An unchanged text is emitted as a text but forces no state emission.
    h.manager->SetMessageAreaText(QStringLiteral("Downloading"));
    h.manager->SetState(UnknownState);
    QCOMPARE(changes.count(), 2);
    // Two texts for two calls with the same string: the text signal is sent on each call, while
    // only a real change raises the flag.
    QCOMPARE(texts.count(), 2);

    // The critical-update message is not cleared by an empty text.
    h.manager->SetState(CriticalUpdateAvailable);
    h.manager->SetMessageAreaText(QStringLiteral("Critical update"));
    h.manager->SetMessageAreaText(QString());
    QCOMPARE(h.manager->MessageAreaText(), QStringLiteral("Critical update"));
    // Two signals for "Downloading" and one for "Critical update". The empty text sent none, so it
    // is dropped before the signal and not just before the store.
    QCOMPARE(texts.count(), 3);

    QSignalSpy progress(h.manager.get(), &CaretakerManager::progressTextChanged);
    h.manager->SetProgressText(QStringLiteral("50%"));
    h.manager->SetProgressText(QStringLiteral("50%"));
    // The progress text has no check for equality: the same "50%" set twice gives two signals.
    QCOMPARE(progress.count(), 2);
    QCOMPARE(h.manager->ProgressText(), QStringLiteral("50%"));
}

// The cancel status follows from the requested state alone: caching requests set it to 0,
// PausedDownloads sets it to 1, and InstallFailed leaves it unchanged.
void tst_CaretakerManagerStates::cancelStatusFollowsTheRequestedState_data()
{
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("statusBefore");
    QTest::addColumn<int>("statusAfter");
    QTest::addColumn<int>("stateAfter");

    QTest::newRow("caching resets") << int(DeviceIsUpToDate) << int(BusyCaching) << 5 << 0 << int(BusyCaching);
    QTest::newRow("auto caching resets") << int(DeviceIsUpToDate) << int(BusyAutoCaching) << 3 << 0
                                         << int(BusyAutoCaching);
    QTest::newRow("paused marks the user's cancel") << int(BusyCaching) << int(PausedDownloads) << 0 << 1
                                                    << int(PausedDownloads);
    // The request is refused and the state stays critical, yet the status still goes from 0 to 1.
    // It must therefore not be derived from the state after the call.
    QTest::newRow("paused refused in critical still marks it")
        << int(CriticalUpdateAvailable) << int(PausedDownloads) << 0 << 1 << int(CriticalUpdateAvailable);
    QTest::newRow("other states leave it") << int(BusyCaching) << int(InstallFailed) << 3 << 3 << int(InstallFailed);
}

void tst_CaretakerManagerStates::cancelStatusFollowsTheRequestedState()
{
    QFETCH(int, previous);
    QFETCH(int, requested);
    QFETCH(int, statusBefore);
    QFETCH(int, statusAfter);
    QFETCH(int, stateAfter);
    SessionHarness h;
    h.peer->State() = ApplicationState(previous);
    // Written directly so that a row can start from a value the requests under test do not set,
    // such as 5 or 3.
    h.peer->CancelDownloadsStatus() = RVL_GLOBALS::CancelDownloadsStatus(statusBefore);
    h.manager->SetStateAndCancelStatus(ApplicationState(requested));
    QCOMPARE(int(h.manager->CancelDownloadsStatus()), statusAfter);
    QCOMPARE(int(h.manager->State()), stateAfter);
}

// The StopPcmi call hangs on the request for BusyCaching and not on a state change: it is made
// even when the keep rule of reboot mode then rejects the request.
void tst_CaretakerManagerStates::inDashServiceStopsEvenWhenTheStateIsKept()
{
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("CD34"), Disconnected, 0x1000);
    h.peer->State() = DeviceInRebootMode;
    h.manager->SetState(BusyCaching); // kept: the device is disconnected
    QCOMPARE(h.manager->State(), DeviceInRebootMode);
    QCOMPARE(m->calls, QStringList{QStringLiteral("StopPcmi")});
    // The device is connected now, so reboot mode can be left and the next requests really change
    // the state. The recorded calls are emptied because the earlier StopPcmi would otherwise fail
    // the check below.
    m->SetState(Dizidoved);
    m->calls.clear();
    h.manager->SetState(DeviceIsUpToDate);
    h.manager->SetState(InstallCompleted);
    QVERIFY(m->calls.isEmpty());

    // This device is attached with 0x564C instead of 0x1000, and the same BusyCaching request must
    // not bring a StopPcmi call.
    RecordingNavUnitManager* network = h.Attach(QStringLiteral("EF56"), Dizidoved, 0x564C);
    h.manager->SetState(BusyCaching);
    QVERIFY(network->calls.isEmpty());
}

void tst_CaretakerManagerStates::installStartWaitSurvivesOnlyInWaitOnStartInstall()
{
    SessionHarness h;
    // The wait is 100000 ms, far longer than the test runs, so the timer can vanish only because
    // SetState drops it.
    h.peer->InstallStartTimer() = RegisteredTimer::singleShot(100000, h.manager.get(), SLOT(onInstallFailedToStart()));
    h.manager->SetState(WaitOnStartInstall);
    QVERIFY(h.peer->InstallStartTimer());
    h.manager->SetState(BusyInstalling);
    QVERIFY(!h.peer->InstallStartTimer());
    // Looks for the object itself and not just the pointer. A timer that was only forgotten, or
    // only marked for later deletion, would still be a child of the manager and be found here.
    QVERIFY(h.manager->findChildren<RegisteredTimer*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
}

// Refusing sleep takes effect at once, while permitting it again goes through the delay timer.
// Each further change to a permitting state starts that timer anew, so the delay counts from the
// last change.
void tst_CaretakerManagerStates::allowSleepDelayRestartsOnEveryChange()
{
    SessionHarness h;
    MacPowerChange* power = AttachPower(h, true);
    h.manager->SetState(BusyInstalling);
    QVERIFY(!power->CanSleep());
    h.manager->SetState(InstallCompleted);
    RegisteredTimer* delay = h.peer->AllowSleepTimer();
    QVERIFY(delay && delay->isActive());
    h.manager->SetState(DeviceIsUpToDate);
    // Comparing pointers shows that the running timer is reused, so no second one can be left
    // behind to fire early.
    QCOMPARE(h.peer->AllowSleepTimer(), delay); // the same timer, started again
    QVERIFY(delay->isActive());
    // Installing again drops the delay and keeps sleep refused.
    h.manager->SetState(BusyInstalling);
    QVERIFY(!h.peer->AllowSleepTimer());
    QVERIFY(!power->CanSleep());
    DetachPower(h);
}

// UpdateState without a download cache: the state and device state derived
// from the previous state, the device manager, the jobs and the new items.
void tst_CaretakerManagerStates::derivation_data()
{
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("deviceState"); // kNoDevice: no device manager
    QTest::addColumn<bool>("jobsWaiting");
    QTest::addColumn<int>("newItems");
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("deviceResult"); // kNoDevice: not checked

    // Jobs, new items and a disconnected device would each call for a change, but the non-zero
    // request bits stop the derivation before it touches either state. Without them, a waiting job
    // turns Disconnected into Dizidov, as a later row shows.
    QTest::newRow("pending requests hold") << int(DeviceIsUpToDate) << int(Disconnected) << true << 3 << 4
                                           << int(DeviceIsUpToDate) << int(Disconnected);
    QTest::newRow("unknown with a device stays") << int(UnknownState) << int(Dizidoved) << false << 0 << 0
                                                 << int(UnknownState) << int(Dizidoved);
    QTest::newRow("contacting with a device is up to date") << int(ContactingVorlix) << int(Dizidoved) << false << 0
                                                            << 0 << int(DeviceIsUpToDate) << int(Dizidoved);
    QTest::newRow("reconnected with a device is up to date") << int(InternetReconnected) << int(Dizidoved) << false
                                                             << 0 << 0 << int(DeviceIsUpToDate) << int(Dizidoved);
    QTest::newRow("unknown without a device") << int(UnknownState) << kNoDevice << false << 0 << 0
                                              << int(NoLastDizidovedDevice) << kNoDevice;
    // Differs from the row before only in the waiting jobs, which go ahead of the missing device:
    // ItemsToInstall and not NoLastDizidovedDevice.
    QTest::newRow("jobs without a device") << int(UnknownState) << kNoDevice << true << 0 << 0 << int(ItemsToInstall)
                                           << kNoDevice;
    // The derivation writes to the device manager too: its state goes from Disconnected to Dizidov
    // along with the new application state.
    QTest::newRow("jobs with a disconnected device") << int(DeviceIsUpToDate) << int(Disconnected) << true << 0 << 0
                                                     << int(ItemsToInstall) << int(Dizidov);
    // Same device and jobs as above, but reboot mode holds and the device state is left alone as
    // well.
    QTest::newRow("jobs in reboot mode") << int(DeviceInRebootMode) << int(Disconnected) << true << 0 << 0
                                         << int(DeviceInRebootMode) << int(Disconnected);
    QTest::newRow("new items") << int(DeviceIsUpToDate) << int(Dizidoved) << false << 2 << 0
                               << int(NewItemsAvailable) << int(Dizidoved);
    // The application state stays, and the failure is passed on to the device manager, which goes
    // from Dizidoved to Unresponsive.
    QTest::newRow("install failed to start reports unresponsive") << int(InstallFailedToStart) << int(Dizidoved)
                                                                  << false << 0 << 0 << int(InstallFailedToStart)
                                                                  << int(Unresponsive);
    QTest::newRow("wait on start install holds") << int(WaitOnStartInstall) << int(WaitOnInstall) << true << 0 << 0
                                                 << int(WaitOnStartInstall) << int(WaitOnInstall);
    // The rescue state is given up only when the device is gone; with a device in Installing, the
    // next row, it stays.
    QTest::newRow("rescue mode with a disconnected device") << int(DeviceInRescueMode) << int(Disconnected) << false
                                                            << 0 << 0 << int(UnknownState) << int(Disconnected);
    QTest::newRow("rescue mode with a connected device") << int(DeviceInRescueMode) << int(Installing) << false << 0
                                                         << 0 << int(DeviceInRescueMode) << int(Installing);
    QTest::newRow("caching without a cache is over") << int(BusyCaching) << int(Dizidoved) << false << 0 << 0
                                                     << int(DeviceIsUpToDate) << int(Dizidoved);
}

// Places the inputs of the derivation directly through the peer, runs it once and compares both
// results. Nothing is derived during the setup, so the row's values are exactly what UpdateState
// sees.
void tst_CaretakerManagerStates::derivation()
{
    QFETCH(int, previous);
    QFETCH(int, deviceState);
    QFETCH(bool, jobsWaiting);
    QFETCH(int, newItems);
    QFETCH(int, pending);
    QFETCH(int, result);
    QFETCH(int, deviceResult);
    SessionHarness h;
    RecordingNavUnitManager* m = nullptr;
    if (deviceState != kNoDevice)
        m = h.Attach(QStringLiteral("AB12"), DeviceState(deviceState));
    h.peer->State() = ApplicationState(previous);
    h.peer->JobsWaitingOnODS() = jobsWaiting;
    h.peer->NewItemsCount() = newItems;
    h.peer->PendingRequests() = pending;

    h.manager->UpdateState(false);

    QCOMPARE(int(h.manager->State()), result);
    // There is no manager to ask in the rows without a device, hence the check of the pointer
    // first.
    if (m && deviceResult != kNoDevice)
        QCOMPARE(int(m->State()), deviceResult);
}

// Jobs wait and the device talks to the application but never starts: the
// derivations with the counts 1 to 5 arm the short wait, 6 to 8 the long one,
// the ninth gives InstallFailed and the count 0.
void tst_CaretakerManagerStates::countedWaitsEndInInstallFailed()
{
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    // Needed for the counting: a device that does not talk to the application waits without
    // raising the count, as the next test shows.
    m->talking = true;
    h.peer->JobsWaitingOnODS() = true;
    h.peer->State() = ContactingVorlix;
    const CaretakerManager::Timings t = h.manager->GetTimings();
    // Each round calls UpdateState directly instead of waiting for the timer. Round 5 still
    // expects the short interval, and round 6 is the first with the long one.
    for (int count = 1; count <= 8; ++count)
    {
        h.manager->UpdateState(false);
        QCOMPARE(h.manager->State(), ContactingVorlix);
        QCOMPARE(h.peer->RetryCount(), count);
        QVERIFY(h.peer->WaitOnStateChangeTimer());
        QCOMPARE(h.peer->WaitOnStateChangeTimer()->interval(),
                 count < 6 ? t.waitOnStateChangeMs : t.waitOnStateChangeLongMs);
        // One pending wait at a time.
        QCOMPARE(h.manager->findChildren<RegisteredTimer*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    }
    // The ninth derivation gives up. The count goes back to 0 with it, so that a later series of
    // waits starts from the beginning.
    h.manager->UpdateState(false);
    QCOMPARE(h.manager->State(), InstallFailed);
    QCOMPARE(h.peer->RetryCount(), 0);

    // A user cancel meanwhile gives PausedDownloads instead (needs a cache):
    // covered by the download-cache tests.
}

// While the device does not talk, the count stays at 0, so these waits never come nearer to the
// limit that ends in InstallFailed and keep the short interval.
void tst_CaretakerManagerStates::deviceNotTalkingWaitsWithoutCounting()
{
    SessionHarness h;
    h.Attach(QStringLiteral("AB12"), Dizidoved); // not talking to the application
    h.peer->JobsWaitingOnODS() = true;
    h.peer->State() = ContactingVorlix;
    h.manager->UpdateState(false);
    h.manager->UpdateState(false);
    QCOMPARE(h.manager->State(), ContactingVorlix);
    QCOMPARE(h.peer->RetryCount(), 0);
    QVERIFY(h.peer->WaitOnStateChangeTimer());
    QCOMPARE(h.peer->WaitOnStateChangeTimer()->interval(), h.manager->GetTimings().waitOnStateChangeMs);
    QCOMPARE(h.manager->findChildren<RegisteredTimer*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

// Calls the timer's slot directly, so no time passes. The three cases share one harness, and each
// sets the application and device states again because the case before has changed them.
void tst_CaretakerManagerStates::waitTimerEndsByManagerState()
{
    SessionHarness h;
    // The jobs still wait, but an unresponsive device ends the wait in InstallFailed on the first
    // expiry, without going through the counted waits.
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Unresponsive);
    h.peer->JobsWaitingOnODS() = true;
    h.peer->State() = ContactingVorlix;
    h.peer->MessageAreaTextChanged() = false;
    h.manager->onTimerWaitOnStateChange();
    QCOMPARE(h.manager->State(), InstallFailed);

    // Talking to the application, nothing pending: only the timer goes.
    m->talking = true;
    m->SetState(Dizidoved);
    h.peer->State() = ContactingVorlix;
    // Set by hand so that the slot has a timer to drop; the 100000 ms keep it from firing by
    // itself.
    h.peer->WaitOnStateChangeTimer() =
        RegisteredTimer::singleShot(100000, h.manager.get(), SLOT(onTimerWaitOnStateChange()));
    // Created only now, so that the change to InstallFailed above is not counted.
    QSignalSpy changes(h.manager.get(), &CaretakerManager::applicationStateChanged);
    h.manager->onTimerWaitOnStateChange();
    QCOMPARE(h.manager->State(), ContactingVorlix);
    QCOMPARE(changes.count(), 0);
    QVERIFY(!h.peer->WaitOnStateChangeTimer());

    // Waiting on the install start with the device waiting: a new status
    // check, counted.
    h.peer->State() = WaitOnStartInstall;
    m->SetState(WaitOnInstall);
    // Starts at 2 so that the result 3 shows the count was raised and not set anew.
    h.peer->RetryCount() = 2;
    h.manager->onTimerWaitOnStateChange();
    QCOMPARE(h.peer->RetryCount(), 3);
    QVERIFY(h.peer->TriggerPending()); // the check cannot send while waiting
}

// Clearing removes the given bits, and the derivation runs only when that call takes the value
// from non-zero to 0. For example, 6 without 4 leaves 2, so nothing is derived yet.
void tst_CaretakerManagerStates::clearRequests_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("derived");

    QTest::newRow("peek of two") << 6 << 4 << 2 << false;
    QTest::newRow("last bit") << 2 << 2 << 0 << true;
    // Bit 1 was not set, so 2 stays 2 and the request still outstanding keeps the derivation back.
    QTest::newRow("other bit") << 2 << 1 << 2 << false;
    // The value is 0 afterwards, but it was 0 before as well, so there is no derivation: the step
    // to 0 counts, not the 0 itself.
    QTest::newRow("nothing pending") << 0 << 15 << 0 << false;
    // Three bits cleared by one call give one derivation, not one for each bit.
    QTest::newRow("device change") << 7 << 7 << 0 << true;
}

void tst_CaretakerManagerStates::clearRequests()
{
    QFETCH(int, before);
    QFETCH(int, bits);
    QFETCH(int, after);
    QFETCH(bool, derived);
    SessionHarness h;
    h.peer->PendingRequests() = before;
    // The updateUI signal serves as the sign that the derivation has run.
    QSignalSpy ui(h.manager.get(), &CaretakerManager::updateUI);
    h.manager->ClearRequests(bits);
    QCOMPARE(h.peer->PendingRequests(), after);
    QCOMPARE(ui.count(), derived ? 1 : 0);
    QCOMPARE(h.manager->PendingRequests(), after != 0);
}

// Fixes the order of the last clear: first the state signal, then updateUI, then the trigger to
// the device. Listeners therefore see the new state before the device is asked for anything.
void tst_CaretakerManagerStates::lastClearDerivesNotifiesAndTriggersInOrder()
{
    SessionHarness h;
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    m->talking = true;
    h.peer->State() = ContactingVorlix;
    h.peer->PendingRequests() = 6;
    QStringList order;
    // The receiver lives in the same thread, so both lambdas run inside ClearRequests and the list
    // shows the true order of emission.
    connect(h.manager.get(), &CaretakerManager::applicationStateChanged, this,
            [&](ApplicationState aState) { order << QStringLiteral("state %1").arg(int(aState)); });
    connect(h.manager.get(), &CaretakerManager::updateUI, this, [&](const DeviceNav&, ApplicationState aState) {
        // If the trigger had gone out before this signal, the entry would end in " late" and the
        // comparison below would fail.
        order << QStringLiteral("ui %1").arg(int(aState)) + (m->calls.filter("SendTrigger").isEmpty() ? "" : " late");
    });

    // Clears one of two bits, 6 to 2, so neither signal nor trigger may appear.
    h.manager->ClearRequests(4);
    QVERIFY(order.isEmpty());
    QVERIFY(m->calls.filter("SendTrigger").isEmpty());

    // Clears the last bit, 2 to 0. With a device attached, ContactingVorlix is derived to
    // DeviceIsUpToDate, the state both signals must report.
    h.manager->ClearRequests(2);
    QCOMPARE(order, (QStringList{QStringLiteral("state %1").arg(int(DeviceIsUpToDate)),
                                 QStringLiteral("ui %1").arg(int(DeviceIsUpToDate))}));
    QCOMPARE(m->calls.filter("SendTrigger"), QStringList{QStringLiteral("SendTrigger(0, 0)")});

    // Answers that come later clear bits already clear: nothing more.
    h.manager->ClearRequests(1);
    QCOMPARE(order.size(), 2);
    QCOMPARE(m->calls.filter("SendTrigger").size(), 1);
}

// Each row names the branch of the check by its log line. Where the check cannot run now,
// TriggerPending is set so that it is remembered; where it sends, or ends for another reason, the
// flag stays false.
void tst_CaretakerManagerStates::statusCheckByState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("triggerWait");
    QTest::addColumn<bool>("triggerPending");
    QTest::addColumn<QString>("logLine");

    // The missing last device is looked at before the waiting timer: a timer is there, yet nothing
    // is marked as pending.
    QTest::newRow("no last device") << int(NoLastDizidovedDevice) << true << false
                                    << QStringLiteral("|No last connected device");
    QTest::newRow("trigger wait for a connected device") << int(DeviceIsUpToDate) << true << true
                                                         << QStringLiteral("|Already waiting to send trigger");
    // The internet check takes a branch of its own: the application state requests are not sent,
    // and none are remembered for later either.
    QTest::newRow("internet check asks for the feed") << int(CheckInternetDizidovion) << false << false
                                                      << QStringLiteral("|Check internet connection");
    QTest::newRow("caching") << int(BusyCaching) << false << true
                             << QStringLiteral("|Cannot send application state requests now");
    QTest::newRow("waiting on the install") << int(WaitOnStartInstall) << false << true
                                            << QStringLiteral("|Cannot send application state requests now");
    QTest::newRow("installing") << int(BusyInstalling) << false << true
                                << QStringLiteral("|Cannot send application state requests now");
    QTest::newRow("up to date sends") << int(DeviceIsUpToDate) << false << false
                                      << QStringLiteral("|Sending application state requests");
}

void tst_CaretakerManagerStates::statusCheckByState()
{
    QFETCH(int, state);
    QFETCH(bool, triggerWait);
    QFETCH(bool, triggerPending);
    QFETCH(QString, logLine);
    SessionHarness h;
    LogCapture log;
    h.Attach(QStringLiteral("AB12"), Dizidoved);
    h.peer->State() = ApplicationState(state);
    // Only the presence of this timer matters; its 100000 ms keep it from expiring during the
    // test.
    if (triggerWait)
        h.peer->TriggerPendingTimer() = RegisteredTimer::singleShot(100000, h.manager.get(), SLOT(onTriggerPending()));
    log.Text();
    h.manager->CheckApplicationStatus();
    const QString text = log.Text();
    QVERIFY2(text.contains(QStringLiteral("CaretakerManager::CheckApplicationStatus") + logLine), qPrintable(text));
    QCOMPARE(h.peer->TriggerPending(), triggerPending);
    // The sending line must appear in its own row and in no other. The "Cannot send" text does not
    // match it, because that has "send" and not "Sending".
    QCOMPARE(text.contains(QStringLiteral("|Sending application state requests")),
             logLine.endsWith(QLatin1String("Sending application state requests")));
}

// The automatic-download list is asked for once the last check (or the start
// of the manager) lies a day back, less the random allowance of up to 1799 s.
void tst_CaretakerManagerStates::automaticDownloadsAboutOnceADay_data()
{
    // The check compares seconds back plus random modulo 1800 with a day of 86400 s, and the list
    // is asked for once the sum reaches it.
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<int>("secondsBack");
    QTest::addColumn<int>("random");
    QTest::addColumn<bool>("asked");

    QTest::newRow("a day back") << true << 86400 << 0 << true;
    QTest::newRow("one second short, no allowance") << true << 86399 << 0 << false;
    // 86399 + 1 = 86400, so the allowance fills the missing second exactly.
    QTest::newRow("one second short, allowance 1") << true << 86399 << 1 << true;
    // 1800 modulo 1800 is 0, which leaves 86399, one second short. Without the modulo the sum
    // would be 88199 and the list would be asked for.
    QTest::newRow("allowance is taken modulo 1800") << true << 86399 << 1800 << false;
    // 86400 - 1799 = 84601 s since the start, and the largest allowance of 1799 brings that to
    // exactly 86400.
    QTest::newRow("started a day ago, never checked") << false << 86400 - 1799 << 1799 << true;
    // 3600 + 1799 = 5399 s, far below a day even with the largest allowance.
    QTest::newRow("started an hour ago, never checked") << false << 3600 << 1799 << false;
}

void tst_CaretakerManagerStates::automaticDownloadsAboutOnceADay()
{
    QFETCH(bool, recorded);
    QFETCH(int, secondsBack);
    QFETCH(int, random);
    QFETCH(bool, asked);
    SessionHarness h;
    LogCapture log;
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0));
    // Clock and random source are both fixed, so that rows one second apart give a definite
    // answer.
    h.manager->SetClock([now]() { return now; });
    h.manager->SetRandomSource([random]() { return random; });
    h.peer->State() = DeviceIsUpToDate;
    if (recorded)
    {
        // A recorded check must win over the start time. The start is put only 10 s back, so a
        // manager that used it here would not ask in the rows that expect it.
        h.peer->LastCheckForAutoDownloads() = now.addSecs(-secondsBack);
        h.peer->StartTime() = now.addSecs(-10);
    }
    else
        h.peer->StartTime() = now.addSecs(-secondsBack);
    log.Text();
    h.manager->CheckApplicationStatus();
    // The log line stands for the request itself, so its wording is part of what this test depends
    // on.
    QCOMPARE(log.Text().contains(QStringLiteral("|Auto downloads has not been performed since ")), asked);
}

// Provides a main() with a QCoreApplication and no GUI, which is enough for timers and signals.
// The .moc include after it is needed because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(tst_CaretakerManagerStates)
#include "tst_CaretakerManagerStates.moc"
