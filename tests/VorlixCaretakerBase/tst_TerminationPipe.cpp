// SIGTERM in signal context reaches the main thread as a signal of the
// pipe, whichever thread the system delivers it to; the time since the
// first one counts from its arrival, not from when the main thread reads
// it.
#include "TerminationPipe.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <csignal>

namespace {
void Handler(int aSignal)
{
    TerminationPipe::Notify(aSignal);
}
} // namespace

class tst_TerminationPipe : public QObject
{
    Q_OBJECT

private slots:
    void signalReachesTheOwningThread();
};

void tst_TerminationPipe::signalReachesTheOwningThread()
{
    QVERIFY(TerminationPipe::Prepare());
    struct sigaction action = {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    struct sigaction previous = {};
    QCOMPARE(::sigaction(SIGTERM, &action, &previous), 0);

    QCOMPARE(TerminationPipe::MsSinceFirstSignal(), qint64(-1));
    // A signal before anybody watches waits in the pipe.
    ::raise(SIGTERM);
    QTest::qSleep(300);
    QVERIFY2(TerminationPipe::MsSinceFirstSignal() >= 300,
             qPrintable(QString::number(TerminationPipe::MsSinceFirstSignal())));

    TerminationPipe pipe;
    QVERIFY(pipe.IsValid());
    QList<QThread*> threads;
    connect(&pipe, &TerminationPipe::signalled, this, [&threads] { threads << QThread::currentThread(); });
    QSignalSpy spy(&pipe, &TerminationPipe::signalled);
    QTRY_COMPARE(spy.count(), 1);

    // From another thread too.
    QThread* other = QThread::create([] { ::kill(::getpid(), SIGTERM); });
    other->start();
    QVERIFY(other->wait(5000));
    delete other;

    QTRY_COMPARE(spy.count(), 2);
    // The second signal leaves the first one's time as it was.
    QVERIFY(TerminationPipe::MsSinceFirstSignal() >= 300);
    QCOMPARE(spy.at(0).at(0).toInt(), int(SIGTERM));
    QCOMPARE(spy.at(1).at(0).toInt(), int(SIGTERM));
    QCOMPARE(threads, QList<QThread*>({QThread::currentThread(), QThread::currentThread()}));
    ::sigaction(SIGTERM, &previous, nullptr);
}

QTEST_GUILESS_MAIN(tst_TerminationPipe)
#include "tst_TerminationPipe.moc"
