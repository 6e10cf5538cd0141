// Sleep and wake of the core manager with power events a test drives: the
// status poller stops for a sleep and starts again at its interval after the
// wake, forced sleep while sleep is refused, the idle-sleep question, the
// delayed permission to sleep, and a failed registration.
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "DeviceNavFactory.h"
#include "FakePowerEvents.h"
#include "IErrorReporter.h"
#include "LogCapture.h"
#include "Logger.h"
#include "MacPowerChange.h"
#include "PlatformFactory.h"
#include "RecordingNavUnitManager.h"
#include "RegisteredTimer.h"
#include "StatusThread.h"
#include "SystemConfig.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{
// Registers itself with the Logger for as long as it lives, so a test only has to declare one on
// its stack. The destructor leaves the Logger with no reporter instead of putting an earlier one
// back, so two of these must not overlap.
class RecordingReporter : public IErrorReporter
{
public:
    RecordingReporter() { Logger::SetErrorReporter(this); }
    ~RecordingReporter() { Logger::SetErrorReporter(nullptr); }
    void ReportError(const QString& aId, const QString& aText) override { reports << aId + QLatin1Char('|') + aText; }
    QStringList reports;
};
} // namespace

class tst_CaretakerManagerPower : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sleepStopsThePollerAndWakeStartsIt();
    void bothRoutesAreHarmless();
    void forcedSleepWhileSleepIsRefused();
    void idleSleepQuestion();
    void permissionToSleepComesBack();
    void registrationFails();
    void otherMessagesOnlyLogged();

private:
    // One folder for the whole run: Qt Test uses a single object for all test functions, and
    // init() does not renew this member.
    QTemporaryDir iRoot;
    // The test keeps its own pointer to the fake it hands to the factory, so it can emit events
    // and read the recorded calls.
    std::shared_ptr<Platform::FakePowerEvents> iEvents;
    std::unique_ptr<Platform::ScopedFactory<Platform::PowerEvents>> iInstalled;
    std::unique_ptr<CaretakerManager> iManager;
    // Set anew by init() for the manager of the current test; not to be used after cleanup().
    StatusThread* iPoller = nullptr;
};

// Qt Test runs this before every test function. The fake events are installed before the manager
// is built, and the poller is put into the manager through the peer, so each test begins with a
// poller that already runs.
void tst_CaretakerManagerPower::init()
{
    SystemConfig::SetTestPath(iRoot.path());
    iEvents = std::make_shared<Platform::FakePowerEvents>();
    iInstalled.reset(new Platform::ScopedFactory<Platform::PowerEvents>(iEvents));
    iManager.reset(new CaretakerManager(QStringLiteral("Rovanta Dizidov")));
    CaretakerManagerTestPeer peer(*iManager);
    iPoller = new StatusThread(iManager.get());
    peer.Thread() = iPoller;
    // 250 is the interval the tests expect to find again after a wake.
    iPoller->Start(250);
}

// Takes things down in the reverse order of init(): the manager stops and goes while the fake
// events are still installed.
void tst_CaretakerManagerPower::cleanup()
{
    iManager->Stop();
    iManager.reset();
    iInstalled.reset();
    iEvents.reset();
}

void tst_CaretakerManagerPower::sleepStopsThePollerAndWakeStartsIt()
{
    CaretakerManagerTestPeer peer(*iManager);
    QVERIFY(iManager->RegisterPowerChange());
    QCOMPARE(iEvents->calls, QStringList{QStringLiteral("Register")});

    // Without a device the renewal count is left alone at the wake.
    peer.DhcpRenewalCount() = 2;
    iEvents->EmitWillSleep();
    QVERIFY(!iPoller->IsRunning());
    QCOMPARE(iPoller->GetSleepState(), StatusThread::Asleep);
    QCOMPARE(iEvents->calls.last(), QStringLiteral("Allow(1)")); // acknowledged after the handling
    iPoller->ResetInterval(50, true);                            // ignored while asleep
    iEvents->EmitDidWake();
    QVERIFY(iPoller->IsRunning());
    // Had the ResetInterval(50) sent during the sleep been taken, this would read 50.
    QCOMPARE(iPoller->StatusInterval(), 250);
    QCOMPARE(int(peer.DhcpRenewalCount()), 2);

    // With a device the count starts afresh.
    std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(QStringLiteral("AB12"), QStringLiteral("en7"), 0x564C));
    peer.DeviceManager() = new RecordingNavUnitManager(*record, 0x564C, iManager.get());
    // The count is still 2 here, as checked above, so the 0 below can only come from this second
    // round.
    iEvents->EmitWillSleep();
    iEvents->EmitDidWake();
    QCOMPARE(int(peer.DhcpRenewalCount()), 0);
}

// Sleep and wake reach the manager twice, once by a direct call and once as a system event. The
// second arrival finds the work already done and must neither restart the poller early nor lose
// its interval.
void tst_CaretakerManagerPower::bothRoutesAreHarmless()
{
    iManager->RegisterPowerChange();
    iManager->NotifySleep();
    iEvents->EmitWillSleep();
    QVERIFY(!iPoller->IsRunning());
    iManager->NotifyAwake();
    iEvents->EmitDidWake();
    QVERIFY(iPoller->IsRunning());
    QCOMPARE(iPoller->StatusInterval(), 250);
}

void tst_CaretakerManagerPower::forcedSleepWhileSleepIsRefused()
{
    RecordingReporter reporter;
    CaretakerManagerTestPeer peer(*iManager);
    iManager->RegisterPowerChange();
    peer.PowerChange()->SetCanSleep(false);
    QVERIFY(iEvents->idleSleepPrevented);
    // Drops "Register" and the call made by SetCanSleep(false), so the list below holds only the
    // answers to the sleep event.
    iEvents->calls.clear();
    iEvents->EmitWillSleep();
    // Acknowledged before (the refusal cannot hold) and after the handling.
    QCOMPARE(iEvents->calls, (QStringList{QStringLiteral("Allow(1)"), QStringLiteral("Allow(1)")}));
    QCOMPARE(reporter.reports,
             QStringList{QStringLiteral("33554522|System is entering forced sleep while installing to the device")});
    QVERIFY(!iPoller->IsRunning());
}

void tst_CaretakerManagerPower::idleSleepQuestion()
{
    LogCapture log;
    CaretakerManagerTestPeer peer(*iManager);
    iManager->RegisterPowerChange();
    // Reading the text also empties the capture, so what the registration logged is out of the
    // way.
    log.Text();
    iEvents->calls.clear();
    iEvents->EmitCanSleep();
    peer.PowerChange()->SetCanSleep(false);
    iEvents->EmitCanSleep();
    peer.PowerChange()->SetCanSleep(true);
    // The number in Allow and Cancel follows the emitted event: the first question is answered
    // with 1, the second with 2. In PreventIdleSleep it is the switch, 1 for on and 0 for off.
    QCOMPARE(iEvents->calls, (QStringList{QStringLiteral("Allow(1)"), QStringLiteral("PreventIdleSleep(1)"),
                                          QStringLiteral("Cancel(2)"), QStringLiteral("PreventIdleSleep(0)")}));
    // Read once into a variable, because a second call to Text() would no longer hold these lines.
    const QString text = log.Text();
    QVERIFY(text.contains(QStringLiteral("|MacPowerChange::CheckSleepCallBack|Allowing sleep")));
    QVERIFY(text.contains(QStringLiteral("|MacPowerChange::CheckSleepCallBack|Cancelling sleep")));
    QVERIFY(iPoller->IsRunning());
}

void tst_CaretakerManagerPower::permissionToSleepComesBack()
{
    CaretakerManagerTestPeer peer(*iManager);
    iManager->RegisterPowerChange();
    MacPowerChange* power = peer.PowerChange();
    // No delay running: nothing happens, the flag stays.
    power->SetCanSleep(false);
    iManager->onAllowGoToSleep();
    QVERIFY(!power->CanSleep());
    // The delay ends: the timer goes and sleep is allowed again.
    peer.AllowSleepTimer() = RegisteredTimer::singleShot(10, iManager.get(), SLOT(onAllowGoToSleep()));
    // The 10 ms timer needs a running event loop, which QTRY_VERIFY provides while it waits.
    QTRY_VERIFY(!peer.AllowSleepTimer());
    QVERIFY(power->CanSleep());
    QVERIFY(!iEvents->idleSleepPrevented);
    // (The poller's own timer is its child, not the manager's.)
    QCOMPARE(iManager->findChildren<RegisteredTimer*>(QString(), Qt::FindDirectChildrenOnly).size(), 0);
}

void tst_CaretakerManagerPower::registrationFails()
{
    LogCapture log;
    log.Text();
    // Has to be set before the registration, which asks the fake for its result.
    iEvents->registerResult = false;
    CaretakerManagerTestPeer peer(*iManager);
    QVERIFY(!iManager->RegisterPowerChange());
    QVERIFY(log.Text().contains(QStringLiteral("|Warning|MacPowerChange::ListenForSleep|IORegisterForSystemPower failed")));
    // Nothing taken, nothing released; the flag still works.
    QVERIFY(!peer.PowerChange()->StopListeningForSleep());
    peer.PowerChange()->SetCanSleep(false);
    // cleanup() calls Stop() again, so a second call must do no harm.
    iManager->Stop();
    // Neither SetCanSleep(false) nor Stop() reaches the power events after a failed registration.
    QCOMPARE(iEvents->calls, QStringList{QStringLiteral("Register")});
}

void tst_CaretakerManagerPower::otherMessagesOnlyLogged()
{
    LogCapture log;
    iManager->RegisterPowerChange();
    log.Text();
    iEvents->calls.clear();
    iEvents->EmitMessage(0xE0000290); // the system's will-not-sleep message
    iEvents->EmitMessage(Platform::PowerEvents::kSystemWillPowerOn);
    // These messages want no answer: neither an Allow nor a Cancel may be sent.
    QVERIFY(iEvents->calls.isEmpty());
    QVERIFY(iPoller->IsRunning());
    const QString text = log.Text();
    // The log prints the message type in decimal: 0xE0000290 is 3758097040.
    QVERIFY(text.contains(QStringLiteral("|MacPowerChange::CheckSleepCallBack|callback messageType 3758097040, arg 1")));
    QVERIFY(text.contains(QStringLiteral("|MacPowerChange::CheckSleepCallBack|System has started the wake up process...")));
}

// Runs with a QCoreApplication and no display. The moc file is included below because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CaretakerManagerPower)
#include "tst_CaretakerManagerPower.moc"
