// The end's deadline: a time left at or below 0 has expired (never the
// "forever" that QDeadlineTimer makes of exactly -1 ms), one above 0 has
// not; the end counts from the signal's arrival, begins once, and a later
// way out shares its deadline.
#include "ProgramEnd.h"
#include "TerminationPipe.h"

#include <QtTest>

#include <csignal>

class tst_ProgramEnd : public QObject
{
    Q_OBJECT

private slots:
    void deadlineIsClamped_data();
    void deadlineIsClamped();
    void endCountsFromTheSignalAndBeginsOnce();
};

void tst_ProgramEnd::deadlineIsClamped_data()
{
    QTest::addColumn<qint64>("leftMs");
    QTest::newRow("1 ms past (-1 ms left)") << qint64(-1);
    QTest::newRow("long past") << qint64(-60000);
    QTest::newRow("at the deadline (0 ms left)") << qint64(0);
    QTest::newRow("18 s left") << qint64(18000);
}

void tst_ProgramEnd::deadlineIsClamped()
{
    QFETCH(qint64, leftMs);
    const QDeadlineTimer deadline = ProgramEnd::In(leftMs);
    QVERIFY(!deadline.isForever());
    QCOMPARE(deadline.hasExpired(), leftMs <= 0);
    QVERIFY(deadline.remainingTime() <= qMax<qint64>(0, leftMs));
    if (leftMs > 0)
        QVERIFY(deadline.remainingTime() > 0);
}

void tst_ProgramEnd::endCountsFromTheSignalAndBeginsOnce()
{
    QCOMPARE(ProgramEnd::BoundMs(), qint64(20000));
    // What the signal handler does as the signal arrives; the main thread
    // gets to it later.
    QVERIFY(TerminationPipe::Prepare());
    TerminationPipe::Notify(SIGTERM);
    QTest::qSleep(300);
    const QDeadlineTimer end = ProgramEnd::Begin();
    QVERIFY(!end.isForever());
    QVERIFY2(end.remainingTime() <= ProgramEnd::BoundMs() - 300, qPrintable(QString::number(end.remainingTime())));
    QTest::qSleep(50);
    // A second way out does not start the bound again.
    QCOMPARE(ProgramEnd::Begin().deadlineNSecs(), end.deadlineNSecs());
}

QTEST_GUILESS_MAIN(tst_ProgramEnd)
#include "tst_ProgramEnd.moc"
