// The state-change gate: which states pass at once, which wait for the full
// delay, and that a request while one waits starts the delay over. The
// delays are the test's own (short) values; nothing here measures time.
#include "ChangeApplicationState.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {
// Two different values, so a timer's interval alone tells which delay was chosen.
constexpr ChangeApplicationState::Delays kDelays{60, 90};

// Finds the timer as a direct child of the gate and gives null when there is none. The tests can
// so read the interval and the active flag, which IsTimerPending() does not tell.
QTimer* PendingTimer(const ChangeApplicationState& aGate)
{
    return aGate.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
}
} // namespace

class tst_ChangeApplicationState : public QObject
{
    Q_OBJECT

private slots:
    // The spies store the signal's argument as a QVariant, which needs the type registered under
    // this name.
    void initTestCase() { qRegisterMetaType<ApplicationState>("ApplicationState"); }
    void decision_data();
    void decision();
    void delayedStateArrivesOnce();
    void requestWhileWaitingStartsTheDelayOver();
    void immediateStateCancelsTheWait();
};

void tst_ChangeApplicationState::decision_data()
{
    // The states requested before, the state requested now, the answer, and
    // the delay then pending (0: none).
    QTest::addColumn<QList<int>>("before");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("now");
    QTest::addColumn<int>("delay");
    // With nothing requested before, even a state that would otherwise wait passes at once, so
    // there is something to show from the start.
    QTest::newRow("first: a delayed kind") << QList<int>() << int(DeviceIsUpToDate) << true << 0;
    QTest::newRow("first: UnknownState") << QList<int>() << int(UnknownState) << true << 0;
    QTest::newRow("first: DeviceInRebootMode (28)") << QList<int>() << int(DeviceInRebootMode) << true << 0;
    // 29 is one past DeviceInRebootMode (28). As a first request it is refused and starts no
    // timer, so no delayed signal follows either.
    QTest::newRow("first: a value past the last state") << QList<int>() << 29 << false << 0;
    QTest::newRow("up to date after caching waits") << QList<int>{BusyCaching} << int(DeviceIsUpToDate) << false
                                                    << kDelays.normalMs;
    QTest::newRow("UnknownState waits longer") << QList<int>{BusyCaching} << int(UnknownState) << false
                                               << kDelays.longMs;
    QTest::newRow("ContactingVorlix waits longer") << QList<int>{BusyCaching} << int(ContactingVorlix) << false
                                                   << kDelays.longMs;
    // After an accepted state the same kind of value is treated differently: it is not refused
    // outright but waits for the normal delay.
    QTest::newRow("a value past the last state waits") << QList<int>{BusyCaching} << 30 << false << kDelays.normalMs;
    QTest::newRow("immediate after another") << QList<int>{DeviceIsUpToDate} << int(BusyInstalling) << true << 0;
    // A state equal to the latest one is answered with false even if it is of the immediate kind,
    // since it brings nothing new.
    QTest::newRow("immediate repeated") << QList<int>{BusyInstalling} << int(BusyInstalling) << false << 0;
    QTest::newRow("same state, nothing pending") << QList<int>{DeviceIsUpToDate} << int(DeviceIsUpToDate) << false
                                                 << 0;
    // The repeated request gets false, but the wait goes on: a timer with the normal delay must
    // still be there afterwards.
    QTest::newRow("same state while waiting") << QList<int>{BusyCaching, DeviceIsUpToDate} << int(DeviceIsUpToDate)
                                              << false << kDelays.normalMs;
}

void tst_ChangeApplicationState::decision()
{
    QFETCH(QList<int>, before);
    QFETCH(int, state);
    QFETCH(bool, now);
    QFETCH(int, delay);
    ChangeApplicationState gate(nullptr, kDelays);
    for (int earlier : before)
        gate.DelayUpdateUI(ApplicationState(earlier));
    // Read before the request under test, because that request moves the latest state into
    // PreviousState(). This holds for refused and repeated states too: BusyInstalling after
    // BusyInstalling gives BusyInstalling as the previous one.
    const ApplicationState previous = gate.LatestState();
    QCOMPARE(gate.DelayUpdateUI(ApplicationState(state)), now);
    QCOMPARE(int(gate.PreviousState()), int(previous));
    QTimer* timer = PendingTimer(gate);
    // A missing timer counts as 0, which matches the rows that expect no delay.
    QCOMPARE(timer ? timer->interval() : 0, delay);
    QCOMPARE(gate.IsTimerPending(), delay != 0);
    if (timer)
        QVERIFY(timer->isActive() && timer->isSingleShot());
}

void tst_ChangeApplicationState::delayedStateArrivesOnce()
{
    ChangeApplicationState gate(nullptr, kDelays);
    QSignalSpy changed(&gate, &ChangeApplicationState::stateChanged);
    // This first request passes through its return value and emits nothing, so the single signal
    // counted below belongs to the delayed state.
    QVERIFY(gate.DelayUpdateUI(BusyCaching));
    QVERIFY(!gate.DelayUpdateUI(DeviceIsUpToDate));
    QVERIFY(changed.wait());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().value<ApplicationState>(), DeviceIsUpToDate);
    // Nothing is left that could bring it again.
    QVERIFY(!gate.IsTimerPending());
    QVERIFY(!PendingTimer(gate));
}

void tst_ChangeApplicationState::requestWhileWaitingStartsTheDelayOver()
{
    ChangeApplicationState gate(nullptr, kDelays);
    QSignalSpy changed(&gate, &ChangeApplicationState::stateChanged);
    gate.DelayUpdateUI(BusyCaching);
    QVERIFY(!gate.DelayUpdateUI(DeviceIsUpToDate));
    // The QPointer turns null when the timer is destroyed, which shows that the old timer is
    // really gone and not just stopped.
    QPointer<QTimer> first = PendingTimer(gate);
    QVERIFY(first);
    QVERIFY(!gate.DelayUpdateUI(UnknownState));
    // The first wait is gone; a new one with the full (longer) delay runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // An object given to deleteLater() goes away only when its DeferredDelete event is handled, so
    // those events are sent by hand first. The search below can then find the new timer alone.
    QVERIFY(!first);
    QTimer* second = PendingTimer(gate);
    QVERIFY(second && second->isActive());
    QCOMPARE(second->interval(), kDelays.longMs);
    QVERIFY(changed.wait());
    QCOMPARE(changed.count(), 1);
    // The later request replaced the waiting one: DeviceIsUpToDate is never signalled, and
    // UnknownState comes once after the 90 ms delay.
    QCOMPARE(changed.first().first().value<ApplicationState>(), UnknownState);
}

void tst_ChangeApplicationState::immediateStateCancelsTheWait()
{
    ChangeApplicationState gate(nullptr, kDelays);
    QSignalSpy changed(&gate, &ChangeApplicationState::stateChanged);
    gate.DelayUpdateUI(BusyCaching);
    QVERIFY(!gate.DelayUpdateUI(DeviceIsUpToDate));
    QVERIFY(gate.IsTimerPending());
    QVERIFY(gate.DelayUpdateUI(InstallFailed));
    QVERIFY(!gate.IsTimerPending());
    QVERIFY(!PendingTimer(gate));
    // An immediate state is reported to the caller by the return value true and not by the signal;
    // the cancelled DeviceIsUpToDate has not been signalled either.
    QCOMPARE(changed.count(), 0);
    // StopTimer and the destructor tolerate nothing pending.
    gate.StopTimer();
}

// Timers and signals need only a core application, so no window system is required.
QTEST_GUILESS_MAIN(tst_ChangeApplicationState)
#include "tst_ChangeApplicationState.moc"
