// Registered threads: the process-wide list, interruption, destruction.

#include "LogTestSupport.h"
#include "RegisteredThread.h"

#include <QtTest>

namespace
{
// Runs until it is interrupted.
class PollingThread : public RegisteredThread
{
    Q_OBJECT

public:
    using RegisteredThread::RegisteredThread;
    // Written by the worker and read by the test's thread, hence atomic. Once true, it proves that
    // run() has entered its loop.
    std::atomic<bool> polled{false};

protected:
    void run() override
    {
        // Spins without sleeping, so the thread ends soon after the interrupt is set.
        while (!IsInterrupted())
            polled = true;
    }
};

// Keeps only LogThreads lines for names starting with "t-", since the list is process-wide and may
// hold threads these tests did not make. New test threads need that prefix to be seen.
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

class RegisteredThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { iCapture.reset(new ProcessLogCapture); }

    // Qt Test calls this before each test function, so the exact line lists compared below start
    // without leftovers from an earlier one.
    void init()
    {
        iCapture->Flush();
        iCapture->Reset();
    }

    void listedWhileTheyExist()
    {
        auto* first = new RegisteredThread(nullptr, QStringLiteral("t-first"));
        auto* second = new RegisteredThread(nullptr, QStringLiteral("t-second"));
        auto* third = new RegisteredThread(nullptr, QStringLiteral("t-third"));
        QCOMPARE(second->Name(), QStringLiteral("t-second"));
        delete second;
        QList<RegisteredThread*> listed = RegisteredThread::Threads();
        // The first check matters: indexOf gives -1 for a missing entry, which would also count as
        // less than the index of the third. Removing the second must leave the order of creation
        // intact.
        QVERIFY(listed.indexOf(first) >= 0 && listed.indexOf(first) < listed.indexOf(third));
        RegisteredThread::LogThreads();
        QCOMPARE(Ours(iCapture->Flush()),
                 QStringList({"|30|Warning|RegisteredThread::LogThreads|Thread: t-first, running: 0",
                              "|30|Warning|RegisteredThread::LogThreads|Thread: t-third, running: 0"}));
        delete first;
        delete third;
        // Only the address is compared; the deleted object is not touched.
        QVERIFY(!RegisteredThread::Threads().contains(first));
    }

    void interruptEndsRunAndFinishedThreadGoesQuietly()
    {
        auto* thread = new PollingThread(nullptr, QStringLiteral("t-poll"));
        thread->start();
        // Waits until the loop is really running, so that LogThreads reports "running: 1" and the
        // interrupt reaches a live thread.
        QTRY_VERIFY(thread->polled.load());
        RegisteredThread::LogThreads();
        thread->SetInterrupted();
        // A second interrupt is allowed and logs again, which is why two Debug lines are expected
        // below.
        thread->SetInterrupted();
        QVERIFY(thread->IsInterrupted());
        // The thread must have finished before the delete, as destroying a running QThread is
        // fatal.
        QVERIFY(thread->wait(5000));
        delete thread;
        const QStringList lines = iCapture->Flush();
        QCOMPARE(Ours(lines), QStringList{"|30|Warning|RegisteredThread::LogThreads|Thread: t-poll, running: 1"});
        // The subclass names itself; destroying a finished thread leaves no
        // Warning line.
        QCOMPARE(lines.count(QStringLiteral("|20|Debug|PollingThread::SetInterrupted|t-poll")), 2);
        QVERIFY(!lines.join('\n').contains(QLatin1String("destroyed while running")));
    }

private:
    std::unique_ptr<ProcessLogCapture> iCapture;
};

QTEST_GUILESS_MAIN(RegisteredThreadTest)
#include "RegisteredThreadTest.moc"
