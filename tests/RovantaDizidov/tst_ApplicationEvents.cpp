// The platform's application events as the program receives them, over the
// fake application shell and the fake power events: a later start shows the
// running application once, becoming active is Show(0), sleep and wake are
// forwarded (the sleep goes ahead only after the notifier has run) until the
// events are set to null, and the system's quit request reaches the notifier
// and waits for its answer, which lets the shutdown go ahead. The steps'
// lines are console lines, never lines of the log.
#include "ApplicationEvents.h"
#include "FakeApplicationShell.h"
#include "FakePowerEvents.h"
#include "IApplicationNotifier.h"
#include "LogCapture.h"
#include "PlatformFactory.h"

#include <QtTest>

#include <memory>

namespace
{
// Records what reaches the notifier, with the power calls made so far, so a
// test sees what had happened at the moment of each notice.
class RecordingNotifier : public IApplicationNotifier
{
public:
    explicit RecordingNotifier(const Platform::FakePowerEvents& aPower)
        : iPower(aPower)
    {
    }

    void Show(int aEventCode) override { events << QStringLiteral("Show(%1)").arg(aEventCode); }
    void SleepSignal() override
    {
        events << QStringLiteral("Sleep after [%1]").arg(iPower.calls.filter(QStringLiteral("Allow")).join(','));
    }
    void WakeSignal() override { events << QStringLiteral("Wake"); }
    void ExitApplication() override { events << QStringLiteral("Exit"); }
    int PendingEvents() const override { return 0; }

    QStringList events;

private:
    const Platform::FakePowerEvents& iPower;
};
} // namespace

class tst_ApplicationEvents : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startListensOnTheFirstTurn();
    void laterStartShowsOnce();
    void sleepAndWakeUntilSetToNull();
    void quitRequestWaitsForTheAnswer();
    void newNotifierReplacesTheDelegate();

private:
    // Sets the events for the notifier and lets the event loop turn once.
    void Start(RecordingNotifier& aNotifier);

    std::unique_ptr<LogCapture> iLog;
    std::shared_ptr<Platform::FakeApplicationShell> iShell;
    std::shared_ptr<Platform::FakePowerEvents> iPower;
    std::unique_ptr<Platform::ScopedFactory<Platform::ApplicationShell>> iShellGuard;
    std::unique_ptr<Platform::ScopedFactory<Platform::PowerEvents>> iPowerGuard;
};

void tst_ApplicationEvents::init()
{
    iShell = std::make_shared<Platform::FakeApplicationShell>();
    iPower = std::make_shared<Platform::FakePowerEvents>();
    iShellGuard = std::make_unique<Platform::ScopedFactory<Platform::ApplicationShell>>(iShell);
    iPowerGuard = std::make_unique<Platform::ScopedFactory<Platform::PowerEvents>>(iPower);
    iLog = std::make_unique<LogCapture>();
}

void tst_ApplicationEvents::cleanup()
{
    ReleaseApplicationEvents();
    for (const QString& line : iLog->Lines()) {
        for (const char* text : {"SetApplicationEvents", "applicationWill", "handleReopenEvent", "activation policy"})
            QVERIFY2(!line.contains(QLatin1String(text)), qPrintable(line));
    }
    iLog.reset();
    iPowerGuard.reset();
    iShellGuard.reset();
    iPower.reset();
    iShell.reset();
}

void tst_ApplicationEvents::Start(RecordingNotifier& aNotifier)
{
    SetApplicationEvents(&aNotifier);
    QTRY_VERIFY(iShell->listening);
}

void tst_ApplicationEvents::startListensOnTheFirstTurn()
{
    RecordingNotifier notifier(*iPower);
    SetApplicationEvents(&notifier);
    // Nothing before the event loop turns.
    QVERIFY(iPower->calls.isEmpty());
    QVERIFY(!iShell->listening);
    QTRY_VERIFY(iShell->listening);
    QCOMPARE(iPower->calls, (QStringList{QStringLiteral("Register"), QStringLiteral("WatchShutdown")}));
    QVERIFY(!ApplicationWaitingOnTermination());
    QCOMPARE(iShell->consoleLines,
             QStringList({QStringLiteral("applicationWillFinishLaunching NSApplicationWillFinishLaunchingNotification"),
                          QStringLiteral("RemoveApplicationIconFromDock: current activation policy 0"),
                          QStringLiteral("RemoveApplicationIconFromDock: current activation policy 1"),
                          QStringLiteral("SetApplicationEvents MyVorlixCKAppDelegate(1)")}));
}

void tst_ApplicationEvents::laterStartShowsOnce()
{
    RecordingNotifier notifier(*iPower);
    Start(notifier);
    iShell->consoleLines.clear();
    iShell->EmitReopen();
    QCOMPARE(notifier.events, QStringList{QStringLiteral("Show(2)")});
    iShell->EmitActive();
    QCOMPARE(notifier.events, (QStringList{QStringLiteral("Show(2)"), QStringLiteral("Show(0)")}));
    QCOMPARE(iShell->consoleLines,
             QStringList({QStringLiteral("handleReopenEvent show"),
                          QStringLiteral("applicationWillBecomeActive NSApplicationWillBecomeActiveNotification")}));
}

void tst_ApplicationEvents::sleepAndWakeUntilSetToNull()
{
    RecordingNotifier notifier(*iPower);
    Start(notifier);
    iPower->EmitWillSleep();
    iPower->EmitDidWake();
    // The sleep was let go only after the notifier had taken note.
    QCOMPARE(notifier.events, (QStringList{QStringLiteral("Sleep after []"), QStringLiteral("Wake")}));
    QVERIFY(iPower->calls.contains(QStringLiteral("Allow(1)")));

    iShell->consoleLines.clear();
    SetApplicationEvents(nullptr);
    QCOMPARE(iShell->consoleLines, QStringList(QStringLiteral("SetApplicationEvents MyVorlixCKAppDelegate(1)")));
    QVERIFY(iPower->calls.contains(QStringLiteral("Deregister")));
    iPower->registered = true; // a notice that was already under way
    iPower->EmitWillSleep();
    iPower->EmitDidWake();
    QCOMPARE(notifier.events.size(), 2);
    // The shutdown notice is still followed.
    QVERIFY(iPower->watchingShutdown);
}

void tst_ApplicationEvents::quitRequestWaitsForTheAnswer()
{
    RecordingNotifier notifier(*iPower);
    Start(notifier);
    ApplicationShouldTerminate(); // nothing pending: nothing to allow
    QVERIFY(iPower->calls.filter(QStringLiteral("Allow")).isEmpty());

    iPower->EmitWillPowerOff();
    QCOMPARE(notifier.events, QStringList{QStringLiteral("Exit")});
    iShell->consoleLines.clear();
    QVERIFY(ApplicationWaitingOnTermination());
    QCOMPARE(iShell->consoleLines, QStringList(QStringLiteral("SetApplicationEvents MyVorlixCKAppDelegate(2)")));
    // Held until the answer.
    QVERIFY(iPower->calls.filter(QStringLiteral("Allow")).isEmpty());
    ApplicationShouldTerminate();
    QCOMPARE(iPower->calls.filter(QStringLiteral("Allow")), QStringList{QStringLiteral("Allow(-1)")});
    ApplicationShouldTerminate(); // answered once
    QCOMPARE(iPower->calls.filter(QStringLiteral("Allow")).size(), 1);
}

void tst_ApplicationEvents::newNotifierReplacesTheDelegate()
{
    RecordingNotifier first(*iPower);
    RecordingNotifier second(*iPower);
    Start(first);
    SetApplicationEvents(&second);
    QTRY_COMPARE(iPower->calls.count(QStringLiteral("Register")), 2);
    iShell->EmitReopen();
    QVERIFY(first.events.isEmpty());
    QCOMPARE(second.events, QStringList{QStringLiteral("Show(2)")});
}

QTEST_MAIN(tst_ApplicationEvents)
#include "tst_ApplicationEvents.moc"
