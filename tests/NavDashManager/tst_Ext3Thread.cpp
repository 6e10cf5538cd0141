// The check thread with a stub checker: the attempts and their outcomes, the
// time limits (a checker that is asked to end before it is killed), the
// interruption, and the paths that run no checker. The stub records every
// run; the process it starts is ended by the thread itself.
#include "Ext3Thread.h"
#include "FakeFileAttributes.h"
#include "HookedSingleton.h"
#include "LogCapture.h"
#include "PlatformFactory.h"
#include "SingletonHook.h"
#include "UnitCard.h"

#include <QtTest>

#include <atomic>
#include <memory>

#include <pthread.h>
#include <signal.h>

// Runs the check thread against a scripted checker and judges it by three traces: the final state,
// the argument lines the script recorded, and the log. A test makes a stub in a folder of its own,
// wraps its path into settings with Stub() and hands them to Check(), which returns once the
// thread has ended. The states expected here are 1 for a valid file system, 2 for no image, 3 for
// a failed check, 4 for an interruption and 8 for parts that cannot be made writable. The tests
// share one card, so a test that locks its parts has to unlock them again.
class tst_Ext3Thread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void attempts_data();
    void attempts();
    void noCheckerRun_data();
    void noCheckerRun();
    void startLimit();
    void endLimitAsksTheCheckerToEnd();
    void deafCheckerIsKilledAfterTheGrace();
    void interruptionEndsTheRunningChecker();

private:
    // Runs one check to its end; its state.
    int Check(const QString& aImage, const Ext3Thread::Settings& aSettings,
              const std::function<void(Ext3Thread&)>& aDuring = {});
    Ext3Thread::Settings Stub(const StubChecker& aStub) const;

    // Owned here, while HookedSingleton gets the bare pointer. Being declared before iLog, it is
    // destroyed after it.
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
    CardImageFixture iFixture;
    QString iCard;
    // The first part stands for the whole image: it is the path the thread is given and the one
    // the checker receives as its last argument.
    QString iImage;
    // Gives each stub a new folder. The stub picks its exit code by counting the lines in its
    // "runs" file, so a reused folder would start in the middle of the list.
    int iRound = 0;
};

void tst_Ext3Thread::initTestCase()
{
    iHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iHook.get());
    iLog.reset(new LogCapture);
    iCard = UnitCard::Make(iFixture, UnitCard::Files(), QStringLiteral("card"));
    QVERIFY(!iCard.isEmpty());
    iImage = iCard + QStringLiteral("/VORLIX.000");
}

// Replaces the checker alone; the time limits keep their defaults unless a test shortens them.
Ext3Thread::Settings tst_Ext3Thread::Stub(const StubChecker& aStub) const
{
    Ext3Thread::Settings settings;
    settings.checker = aStub.Path();
    return settings;
}

// Returns -1, which no test expects as a state, unless finished() was emitted exactly once.
// aDuring runs on the calling thread while the check is under way.
int tst_Ext3Thread::Check(const QString& aImage, const Ext3Thread::Settings& aSettings,
                          const std::function<void(Ext3Thread&)>& aDuring)
{
    Ext3Thread thread(nullptr, aSettings);
    // Counted on the check thread itself (finished() is emitted there).
    std::atomic<int> finished{0};
    // A direct connection runs the counter on the check thread. A queued one would need the event
    // loop of this thread, which does not run between wait() and the reading of the counter. The
    // counter is atomic because the two threads share it.
    connect(&thread, &QThread::finished, &thread, [&finished] { ++finished; }, Qt::DirectConnection);
    // The check thread, and so every checker it starts, begins with SIGTERM
    // blocked; the stub lets it through once it is ready for it. A time
    // limit shorter than a loaded machine needs to start the stub then
    // still finds it ready to be asked to end.
    sigset_t term;
    sigset_t before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // A new thread takes over the signal mask of the thread that starts it, and a process keeps it
    // across fork and exec. The blocking must therefore come before Start(); a SIGTERM sent early
    // then stays pending until the stub unblocks it.
    pthread_sigmask(SIG_BLOCK, &term, &before);
    thread.Start(aImage);
    // Restored as soon as the thread is started, so the test's own thread can be ended by SIGTERM
    // as before.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (aDuring)
        aDuring(thread);
    // The thread ends by itself: every way out of the check is bounded.
    thread.wait();
    return finished.load() == 1 ? thread.State() : -1;
}

// "codes" are the answers of the stub in order, "options" the argument sets of the runs that must
// take place, and "codeWarnings" the number of runs whose exit code is reported as a failure.
void tst_Ext3Thread::attempts_data()
{
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("codeWarnings");

    const QStringList first{QStringLiteral("-f -p -v")};
    const QStringList both{QStringLiteral("-f -p -v"), QStringLiteral("-f -y -v")};
    QTest::newRow("0: valid") << QStringList{"0"} << 1 << first << 0;
    QTest::newRow("1: corrected") << QStringList{"1"} << 1 << first << 0;
    QTest::newRow("4 then 1") << QStringList{"4", "1"} << 1 << both << 1;
    QTest::newRow("2 (reboot wanted) is a failure") << QStringList{"2", "0"} << 1 << both << 1;
    // The third code is 0, so a third run would turn the state into 1; the expected 3 and the two
    // argument lines rule it out.
    QTest::newRow("two failures, no third run") << QStringList{"4", "8", "0"} << 3 << both << 2;
    // The process dies by signal 1 and does not exit with code 1. Taken for an exit code it would
    // pass as "corrected" after one run; instead a second run follows, and no exit code is
    // reported.
    QTest::newRow("crash reading as 1") << QStringList{"signal1", "0"} << 1 << both << 0;
}

void tst_Ext3Thread::attempts()
{
    QFETCH(QStringList, codes);
    QFETCH(int, state);
    QFETCH(QStringList, options);
    QFETCH(int, codeWarnings);

    const StubChecker stub(iFixture.FilePath(QStringLiteral("stub%1").arg(++iRound)), codes);
    iLog->Text();
    QCOMPARE(Check(iImage, Stub(stub)), state);
    // Compared with the whole list of runs, so a missing, an extra or a reordered attempt fails
    // the test.
    QStringList expected;
    for (const QString& option : options)
        expected << option + QLatin1Char(' ') + iImage;
    QCOMPARE(stub.Runs(), expected);
    const QString log = iLog->Text();
    QCOMPARE(log.count(QStringLiteral("|Warning|Ext3Thread::run|e2fsck application exits with code ")), codeWarnings);
    QVERIFY(log.contains(QStringLiteral("|Trace|Ext3Thread::run|Started e2fsck with arguments -f -p -v ") + iImage));
    QVERIFY(log.contains(state == 1 ? QStringLiteral("|Ext3Thread::run|valid Vorlix File system")
                                    : QStringLiteral("|Ext3Thread::run|check on Vorlix File system failed")));
    QVERIFY2(UnitCard::AllLocked(iCard, false), "the check leaves the parts writable");
}

void tst_Ext3Thread::noCheckerRun_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("checkerPresent");
    QTest::addColumn<bool>("partsLockable");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("line");

    QTest::newRow("no image") << QString() << true << true << 2 << "|Trace|Ext3Thread::run|Image not specified";
    QTest::newRow("parts cannot be unlocked")
        << "card" << true << false << 8 << "|Trace|Ext3Thread::run|Vorlix File system is read only";
    // A folder without parts ends like one whose parts cannot be unlocked: in both, making the
    // parts writable does not succeed.
    QTest::newRow("no parts in the folder")
        << "empty" << true << true << 8 << "|Trace|Ext3Thread::run|Vorlix File system is read only";
    // The parts can be unlocked in this row, so the check gets past the read-only state 8 and
    // fails with 3 at the checker. The %1 is filled with the checker's path.
    QTest::newRow("checker missing")
        << "card" << false << true << 3 << "|Warning|Ext3Thread::run|Ext 3 repair tool %1 does not exist";
}

void tst_Ext3Thread::noCheckerRun()
{
    QFETCH(QString, image);
    QFETCH(bool, checkerPresent);
    QFETCH(bool, partsLockable);
    QFETCH(int, state);
    QFETCH(QString, line);

    // The stub would answer 0, so a run by mistake would show both in its record and as state 1.
    const StubChecker stub(iFixture.FilePath(QStringLiteral("stub%1").arg(++iRound)), {"0"});
    Ext3Thread::Settings settings = Stub(stub);
    if (!checkerPresent)
        settings.checker = iFixture.FilePath(QStringLiteral("nowhere/e2fsck"));
    QString path;
    if (image == QLatin1String("card"))
        path = iImage;
    else if (image == QLatin1String("empty"))
        path = iFixture.FilePath(QStringLiteral("empty/VORLIX.000"));
    QDir().mkpath(iFixture.FilePath(QStringLiteral("empty")));

    // The parts start locked, so that the thread has something to unlock and a failing unlock can
    // be seen afterwards.
    UnitCard::Lock(iCard, true);
    auto attributes = std::make_shared<Platform::FakeFileAttributes>();
    attributes->SetFailing(!partsLockable);
    // Puts the fake in place of the platform's file attributes for as long as the guard lives,
    // which covers the whole check.
    Platform::ScopedFactory<Platform::IFileAttributes> guard(attributes);
    iLog->Text();
    QCOMPARE(Check(path, settings), state);
    QVERIFY(stub.Runs().isEmpty());
    const QString log = iLog->Text();
    QVERIFY2(log.contains(line.arg(settings.checker)), qPrintable(log));
    if (!partsLockable)
        QVERIFY(UnitCard::AllLocked(iCard, true));
    // The next rows and tests use the same card and expect its parts writable.
    UnitCard::Lock(iCard, false);
}

void tst_Ext3Thread::startLimit()
{
    // A checker file that cannot be executed never starts.
    const QString checker = iFixture.FilePath(QStringLiteral("not-a-program"));
    QVERIFY(CardImageFixture::Populate(iFixture.Path(), {{QStringLiteral("not-a-program"), "text"}}));
    Ext3Thread::Settings settings;
    settings.checker = checker;
    settings.startLimitMs = 100;
    iLog->Text();
    QCOMPARE(Check(iImage, settings), 3);
    const QString log = iLog->Text();
    QCOMPARE(log.count(QStringLiteral("|Warning|Ext3Thread::run|Unable to start e2fsck application for 30 seconds.")),
             1);
    // One start line shows that a checker that never starts is not given a second attempt.
    QCOMPARE(log.count(QStringLiteral("|Trace|Ext3Thread::run|Starting e2fsck...")), 1);
}

// The first run hangs until it gets SIGTERM. The second code is 0, so a further attempt after the
// time limit would end in state 1 and not in the expected 3.
void tst_Ext3Thread::endLimitAsksTheCheckerToEnd()
{
    const StubChecker stub(iFixture.FilePath(QStringLiteral("stub%1").arg(++iRound)), {"hang", "0"});
    Ext3Thread::Settings settings = Stub(stub);
    settings.endLimitMs = 300;
    iLog->Text();
    QCOMPARE(Check(iImage, settings), 3);
    // Asked to end (SIGTERM) and ended in order; no second attempt.
    QCOMPARE(stub.Runs(), QStringList({QStringLiteral("-f -p -v ") + iImage, QStringLiteral("terminated")}));
    const QString log = iLog->Text();
    QVERIFY(log.contains(
        QStringLiteral("|Warning|Ext3Thread::run|e2fsck application failed to finish within 300 milliseconds.")));
    // The stub exits from its signal handler within the default grace, so the kill must not be
    // reached.
    QVERIFY(!log.contains(QStringLiteral("killing it")));
}

void tst_Ext3Thread::deafCheckerIsKilledAfterTheGrace()
{
    const StubChecker stub(iFixture.FilePath(QStringLiteral("stub%1").arg(++iRound)), {"deaf"});
    Ext3Thread::Settings settings = Stub(stub);
    settings.endLimitMs = 200;
    // Both limits are short: the request to end is due after 200 ms and the kill 200 ms later. The
    // stub ignores SIGTERM, so it can be ended only by the kill.
    settings.terminateGraceMs = 200;
    iLog->Text();
    QCOMPARE(Check(iImage, settings), 3);
    const QString log = iLog->Text();
    QVERIFY(log.contains(QStringLiteral("|Warning|Ext3Thread::run|e2fsck did not end within 200 milliseconds of "
                                        "being asked to; killing it")));
    // Just the argument line: the stub never noted "terminated", and no second run followed.
    QCOMPARE(stub.Runs().size(), 1);
}

void tst_Ext3Thread::interruptionEndsTheRunningChecker()
{
    const StubChecker stub(iFixture.FilePath(QStringLiteral("stub%1").arg(++iRound)), {"hang", "0"});
    iLog->Text();
    const int state = Check(iImage, Stub(stub), [&](Ext3Thread& aThread) {
        // Waits for the stub's "state" file, so that the interruption meets a running checker and
        // not one still being started. On a timeout the macro returns from the lambda only, and
        // Check() still waits for the thread.
        QTRY_VERIFY_WITH_TIMEOUT(stub.Started(), 30000);
        aThread.SetInterrupted();
    });
    // An interruption has a state of its own, apart from the 3 that a time limit gives, though the
    // checker is ended by the same signal.
    QCOMPARE(state, 4);
    QCOMPARE(stub.Runs().last(), QStringLiteral("terminated"));
    QVERIFY(iLog->Text().contains(QStringLiteral(
        "|Warning|Ext3Thread::run|ext3 thread exception Interrupted ext3 thread check and repair thrown")));
}

QTEST_GUILESS_MAIN(tst_Ext3Thread)
#include "tst_Ext3Thread.moc"
