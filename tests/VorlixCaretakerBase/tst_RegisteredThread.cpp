// Registered threads: the process-wide list, interruption, destruction.

#include "LogCapture.h"
#include "Logger.h"
#include "RegisteredThread.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace
{
// Runs until it is interrupted.
class PollingThread : public RegisteredThread
{
    Q_OBJECT

public:
    using RegisteredThread::RegisteredThread;
    // Written by the polling thread and read by the test's thread, so it must be atomic.
    std::atomic<bool> polled{false};

protected:
    // Spins without sleeping. Only an interruption ends it, so a test that starts this thread must
    // call SetInterrupted() before waiting for it.
    void run() override
    {
        while (!IsInterrupted())
            polled = true;
    }
};

// Keeps only the lines about threads named "t-...". The list covers the whole process, so threads
// this test did not create could otherwise upset the exact comparisons.
QStringList Ours(const QStringList& lines)
{
    QStringList ours;
    for (const QString& line : lines) {
        if (line.contains(QLatin1String("Thread: t-")))
            ours << line;
    }
    return ours;
}
}

class tst_RegisteredThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { iCapture.reset(new LogCapture); }

    void init()
    {
        // Reads and drops what was logged so far, so that the Lines() of the coming test starts
        // with that test's own output.
        iCapture->Text();
    }

    void listedWhileTheyExist()
    {
        auto* first = new RegisteredThread(nullptr, QStringLiteral("t-first"));
        auto* second = new RegisteredThread(nullptr, QStringLiteral("t-second"));
        auto* third = new RegisteredThread(nullptr, QStringLiteral("t-third"));
        QCOMPARE(second->Name(), QStringLiteral("t-second"));
        // Removing the middle entry shows that the other two stay listed and keep their order.
        delete second;
        QList<RegisteredThread*> listed = RegisteredThread::Threads();
        // indexOf() gives -1 for a missing entry, so a missing third fails as well: 0 < -1 is
        // false.
        QVERIFY(listed.indexOf(first) >= 0 && listed.indexOf(first) < listed.indexOf(third));
        RegisteredThread::LogThreads();
        QCOMPARE(Ours(iCapture->Lines()),
                 QStringList({"|30|Warning|RegisteredThread::LogThreads|Thread: t-first, running: 0",
                              "|30|Warning|RegisteredThread::LogThreads|Thread: t-third, running: 0"}));
        delete first;
        delete third;
        // first dangles here; contains() compares only the address and never follows it.
        QVERIFY(!RegisteredThread::Threads().contains(first));
    }

    void interruptEndsRunAndFinishedThreadGoesQuietly()
    {
        auto* thread = new PollingThread(nullptr, QStringLiteral("t-poll"));
        thread->start();
        // Wait for the loop to turn once, so that the listing below reports "running: 1" and the
        // interruption meets a run in progress.
        QTRY_VERIFY(thread->polled.load());
        RegisteredThread::LogThreads();
        thread->SetInterrupted();
        // A repeated interruption is allowed and logs its own line, hence the count of 2 below.
        thread->SetInterrupted();
        QVERIFY(thread->IsInterrupted());
        // The thread must have finished before the delete: Qt aborts the program when a running
        // QThread is destroyed.
        QVERIFY(thread->wait(5000));
        delete thread;
        const QStringList lines = iCapture->Lines();
        QCOMPARE(Ours(lines), QStringList{"|30|Warning|RegisteredThread::LogThreads|Thread: t-poll, running: 1"});
        // The subclass names itself; destroying a finished thread leaves no
        // Warning line.
        QCOMPARE(lines.count(QStringLiteral("|20|Debug|PollingThread::SetInterrupted|t-poll")), 2);
        QVERIFY(!lines.join('\n').contains(QLatin1String("destroyed while running")));
    }

    // Listing threads while the Logger replaces its logging thread must not
    // deadlock.
    void listingWhileTheLoggerSwitchesFiles()
    {
        QTemporaryDir dir;
        std::atomic<bool> done{false};
        std::atomic<int> listed{0};
        std::unique_ptr<QThread> lister(QThread::create([&] {
            while (!done.load()) {
                RegisteredThread::LogThreads();
                ++listed;
            }
        }));
        lister->start();
        // Start switching only once the lister is inside its loop, so that the 50 switches overlap
        // with listings.
        QTRY_VERIFY(listed.load() > 0);
        for (int i = 0; i < 50; ++i)
            Logger::SetLoggerFileName(dir.filePath(QStringLiteral("Log-%1.txt").arg(i)), true);
        done = true;
        QVERIFY(lister->wait(10000));
        // Send the log back to the shared capture before dir goes out of scope and removes the
        // folder with the last log file.
        Logger::SetLoggerFileName(iCapture->Path(), true);
    }

private:
    std::unique_ptr<LogCapture> iCapture;
};

QTEST_GUILESS_MAIN(tst_RegisteredThread)
#include "tst_RegisteredThread.moc"
