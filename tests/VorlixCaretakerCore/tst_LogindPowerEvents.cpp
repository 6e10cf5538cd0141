// The login manager's power events against a stand-in login manager
// (python3-dbusmock's logind template) on a private system bus that the test
// starts and stops by process id: the delay lock and its release at a sleep,
// the new lock after the wake, the idle block, the shutdown lock apart from
// the sleep lock, signals of the wrong type or from another sender, and a bus
// without a login manager. Then the core manager's power change on top of it.
#include "LogindPowerEvents.h"
#include "LoginManagerBus.h"
#include "MacPowerChange.h"
#include "PlatformFactory.h"
#include "SleepNotifier.h"

#include <QtTest>

#include <fcntl.h>

#include <memory>

namespace
{
// A login manager's lock lasts until the last copy of its descriptor is closed. A child process
// that inherited one would keep the lock held after the application let go, so the descriptors
// must carry this flag.
bool CloseOnExec(int aDescriptor)
{
    const int flags = ::fcntl(aDescriptor, F_GETFD);
    // fcntl() gives -1 for a descriptor that is not open, and in -1 every bit is set. Without the
    // sign check a missing lock would pass as close-on-exec.
    return flags >= 0 && (flags & FD_CLOEXEC);
}
} // namespace

class tst_LogindPowerEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void delayLockAtRegistration();
    void sleepReleasesTheLockAndWakeTakesANewOne();
    void idleBlock();
    void shutdownLockApartFromSleep();
    void onlyTheLoginManagersSignal();
    void powerChangeOnTop();
    void noLoginManager();

private:
    LoginManagerBus iBus;
};

void tst_LogindPowerEvents::initTestCase()
{
    // The notices' argument, as a spy records it.
    qRegisterMetaType<qintptr>("qintptr");
    // A skip in initTestCase() skips all the tests of the class, so none of them runs without its
    // bus.
    if (!LoginManager::Available())
        QSKIP("python3-dbusmock is not installed (scripts/install-deps)");
    QString error;
    QVERIFY2(iBus.Start(true, error), qPrintable(error));
}

void tst_LogindPowerEvents::delayLockAtRegistration()
{
    Platform::LogindPowerEvents events(iBus.Connect(QStringLiteral("app")));
    // Creating the object takes no lock; that is left to Register().
    QVERIFY(iBus.Inhibitors().isEmpty());
    QVERIFY(events.Register());
    // An entry reads what is held up, who holds it and the mode. A delay lock puts the sleep off
    // for a limited time, a block lock prevents it.
    QCOMPARE(iBus.Inhibitors(), QStringList{QStringLiteral("sleep/Rovanta Dizidov/delay")});
    QVERIFY(CloseOnExec(events.SleepDelayLock()));
    QVERIFY(events.Deregister());
    // A second call has nothing to give up and says so.
    QVERIFY(!events.Deregister());
    // The lock is released by closing its descriptor, which the login manager notices a little
    // later, hence the repeated check.
    QTRY_VERIFY(iBus.Inhibitors().isEmpty());
}

void tst_LogindPowerEvents::sleepReleasesTheLockAndWakeTakesANewOne()
{
    Platform::LogindPowerEvents events(iBus.Connect(QStringLiteral("app")));
    QVERIFY(events.Register());
    QSignalSpy messages(&events, &Platform::PowerEvents::powerMessage);
    // True announces the sleep, false the wake after it.
    QVERIFY(iBus.EmitPrepareForSleep(true));
    QVERIFY(messages.wait(5000));
    QCOMPARE(messages.at(0).at(0).value<quint32>(), Platform::PowerEvents::kSystemWillSleep);
    // Held until acknowledged.
    QCOMPARE(iBus.Inhibitors(), QStringList{QStringLiteral("sleep/Rovanta Dizidov/delay")});
    // The argument that came with the message is handed back, as a real receiver would do.
    events.AllowPowerChange(messages.at(0).at(1).value<qintptr>());
    QTRY_VERIFY(iBus.Inhibitors().isEmpty());
    events.AllowPowerChange(1); // again: harmless

    QVERIFY(iBus.EmitPrepareForSleep(false));
    QVERIFY(messages.wait(5000));
    QCOMPARE(messages.at(1).at(0).value<quint32>(), Platform::PowerEvents::kSystemHasPoweredOn);
    // Checked without waiting: the new lock must already be held when the wake is reported, or a
    // sleep right after it would not be delayed.
    QCOMPARE(iBus.Inhibitors(), QStringList{QStringLiteral("sleep/Rovanta Dizidov/delay")});
    events.Deregister();
    QTRY_VERIFY(iBus.Inhibitors().isEmpty());
}

void tst_LogindPowerEvents::idleBlock()
{
    Platform::LogindPowerEvents events(iBus.Connect(QStringLiteral("app")));
    QVERIFY(events.Register());
    events.PreventIdleSleep(true);
    // The second request must not take another lock. The list below has one idle entry, and a
    // single PreventIdleSleep(false) clears it.
    events.PreventIdleSleep(true);
    QStringList expected{QStringLiteral("sleep/Rovanta Dizidov/delay"), QStringLiteral("idle/Rovanta Dizidov/block")};
    QCOMPARE(iBus.Inhibitors(), expected);
    QVERIFY(CloseOnExec(events.IdleBlockLock()));
    events.PreventIdleSleep(false);
    QTRY_COMPARE(iBus.Inhibitors(), QStringList{QStringLiteral("sleep/Rovanta Dizidov/delay")});
    events.Deregister();
    QTRY_VERIFY(iBus.Inhibitors().isEmpty());
}

void tst_LogindPowerEvents::shutdownLockApartFromSleep()
{
    const QString sleepLock = QStringLiteral("sleep/Rovanta Dizidov/delay");
    const QString shutdownLock = QStringLiteral("shutdown/Rovanta Dizidov/delay");
    // Held by pointer so that the destructor can be tested before the test ends.
    auto events = std::make_unique<Platform::LogindPowerEvents>(iBus.Connect(QStringLiteral("app")));
    QSignalSpy messages(events.get(), &Platform::PowerEvents::powerMessage);
    QVERIFY(events->Register());
    // Not followed before it is asked for.
    QVERIFY(iBus.EmitPrepareForShutdown(true));
    // That nothing happens can be shown only by waiting a fixed time; a repeated check would
    // succeed at once.
    QTest::qWait(300);
    QCOMPARE(messages.count(), 0);

    QVERIFY(events->WatchShutdown());
    QVERIFY(events->WatchShutdown()); // twice: one lock
    QCOMPARE(iBus.Inhibitors(), (QStringList{sleepLock, shutdownLock}));
    QVERIFY(CloseOnExec(events->ShutdownDelayLock()));

    QVERIFY(iBus.EmitPrepareForShutdown(true));
    QVERIFY(messages.wait(5000));
    QCOMPARE(messages.at(0).at(0).value<quint32>(), Platform::PowerEvents::kSystemWillPowerOff);
    const qintptr argument = messages.at(0).at(1).value<qintptr>();
    // The acknowledgement closes the shutdown lock only.
    events->AllowPowerChange(argument);
    QTRY_COMPARE(iBus.Inhibitors(), QStringList{sleepLock});
    // -1 stands for no lock held.
    QCOMPARE(events->ShutdownDelayLock(), -1);
    QVERIFY(events->SleepDelayLock() >= 0);

    // Called off: held again for the next one.
    QVERIFY(iBus.EmitPrepareForShutdown(false));
    QTRY_COMPARE(iBus.Inhibitors(), (QStringList{sleepLock, shutdownLock}));
    // The calling off takes the lock anew but is not passed on as a message.
    QCOMPARE(messages.count(), 1);

    QVERIFY(events->StopWatchingShutdown());
    // False, as the shutdown is no longer watched. The sleep lock is untouched by both calls.
    QVERIFY(!events->StopWatchingShutdown());
    QTRY_COMPARE(iBus.Inhibitors(), QStringList{sleepLock});
    QVERIFY(iBus.EmitPrepareForShutdown(true));
    QTest::qWait(300);
    QCOMPARE(messages.count(), 1);

    // The destructor lets go of every lock.
    QVERIFY(events->WatchShutdown());
    // Destroyed while registered and watching, so both the sleep and the shutdown lock have to go
    // without Deregister().
    events.reset();
    QTRY_VERIFY(iBus.Inhibitors().isEmpty());
}

void tst_LogindPowerEvents::onlyTheLoginManagersSignal()
{
    Platform::LogindPowerEvents events(iBus.Connect(QStringLiteral("app")));
    QVERIFY(events.Register());
    QSignalSpy messages(&events, &Platform::PowerEvents::powerMessage);
    // The wrong type from the login manager.
    QVERIFY(iBus.EmitPrepareForSleep(QStringLiteral("yes"), QStringLiteral("s")));
    // The right one from anyone else.
    QDBusConnection other = iBus.Connect(QStringLiteral("other"));
    // Path, interface and member match the real signal, so the sender is the one thing that tells
    // them apart.
    QDBusMessage forged = QDBusMessage::createSignal(LoginManager::kPath, LoginManager::kManager,
                                                     QStringLiteral("PrepareForSleep"));
    forged << true;
    QVERIFY(other.send(forged));
    QTest::qWait(300);
    QCOMPARE(messages.count(), 0);
    // The lock is still held, so neither signal was taken for a sleep.
    QCOMPARE(iBus.Inhibitors(), QStringList{QStringLiteral("sleep/Rovanta Dizidov/delay")});
    events.Deregister();
    QTRY_VERIFY(iBus.Inhibitors().isEmpty());
}

void tst_LogindPowerEvents::powerChangeOnTop()
{
    auto events = std::make_shared<Platform::LogindPowerEvents>(iBus.Connect(QStringLiteral("app")));
    // Has to be installed before the MacPowerChange is created, so that it works with these events
    // on the private bus.
    Platform::ScopedFactory<Platform::PowerEvents> installed(events);
    auto* notifier = new SleepNotifier(nullptr);
    QStringList handled;
    // Counting the locks inside the handler shows that the acknowledgement has not gone out yet.
    // One lock is expected at that moment.
    QObject::connect(notifier, &SleepNotifier::notifySleep, [&] {
        // The sleep waits for this handling.
        handled << QStringLiteral("sleep, lock held: %1").arg(iBus.Inhibitors().size());
    });
    QObject::connect(notifier, &SleepNotifier::notifyAwake, [&] { handled << QStringLiteral("wake"); });
    auto* power = new MacPowerChange(notifier);
    QVERIFY(power->ListenForSleep());
    QVERIFY(iBus.EmitPrepareForSleep(true));
    QTRY_COMPARE(handled, QStringList{QStringLiteral("sleep, lock held: 1")});
    // The test itself never calls AllowPowerChange() here; the power change acknowledges once the
    // handlers have returned.
    QTRY_VERIFY(iBus.Inhibitors().isEmpty());
    QVERIFY(iBus.EmitPrepareForSleep(false));
    QTRY_COMPARE(handled.size(), 2);
    QCOMPARE(iBus.Inhibitors(), QStringList{QStringLiteral("sleep/Rovanta Dizidov/delay")});
    power->SetCanSleep(false);
    // The sleep delay lock and, as sleeping is not allowed now, the idle block lock.
    QCOMPARE(iBus.Inhibitors().size(), 2);
    // Both locks must go, although SetCanSleep(true) was never called.
    QVERIFY(power->StopListeningForSleep());
    QTRY_VERIFY(iBus.Inhibitors().isEmpty());
    power->Delete();
}

void tst_LogindPowerEvents::noLoginManager()
{
    LoginManagerBus empty;
    QString error;
    QVERIFY2(empty.Start(false, error), qPrintable(error));
    Platform::LogindPowerEvents events(empty.Connect(QStringLiteral("app")));
    QVERIFY(!events.Register());
    // The failed Register() must not leave the object half registered, which this false confirms.
    QVERIFY(!events.Deregister());
    QVERIFY(!events.WatchShutdown());
    QVERIFY(!events.StopWatchingShutdown());
    // No bus at all.
    Platform::LogindPowerEvents nowhere(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                      QStringLiteral("rd-power-nowhere")));
    // Here the connection itself was never made. The calls have to fail in the same way as on a
    // bus without a login manager.
    QVERIFY(!nowhere.Register());
    QVERIFY(!nowhere.WatchShutdown());
}

// The bus signals arrive through the event loop of the QCoreApplication that this macro creates.
QTEST_GUILESS_MAIN(tst_LogindPowerEvents)
#include "tst_LogindPowerEvents.moc"
