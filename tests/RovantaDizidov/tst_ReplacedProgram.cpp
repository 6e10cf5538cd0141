// The program the updater starts after an install waits for the program it
// replaces, which the updater names in its environment with its start time:
// until that process ends, at most the wait's bound, and not at all for a
// process that has ended or whose number another process took since; a
// readable interrupt descriptor (the termination pipe) ends the wait. The
// variable is taken out of the environment in every case.
#include "ProcessWatch.h"
#include "ReplacedProgram.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <thread>

#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_METATYPE(ReplacedProgram::Outcome)

class tst_ReplacedProgram : public QObject
{
    Q_OBJECT

private slots:
    void waitsForTheProgramItReplaces_data();
    void waitsForTheProgramItReplaces();
};

void tst_ReplacedProgram::waitsForTheProgramItReplaces_data()
{
    QTest::addColumn<QString>("replaced"); // what the variable names
    QTest::addColumn<ReplacedProgram::Outcome>("outcome");
    QTest::addColumn<int>("atLeastMs");
    QTest::newRow("no variable") << "none" << ReplacedProgram::Outcome::NoWait << 0;
    QTest::newRow("not a process and start time") << "text" << ReplacedProgram::Outcome::NoWait << 0;
    QTest::newRow("a process that has ended") << "ended" << ReplacedProgram::Outcome::NoWait << 0;
    QTest::newRow("its number taken by another process") << "other start" << ReplacedProgram::Outcome::NoWait << 0;
    QTest::newRow("a process that ends meanwhile") << "ends" << ReplacedProgram::Outcome::Ended << 300;
    QTest::newRow("a process that runs on") << "runs on" << ReplacedProgram::Outcome::TimedOut << 1000;
    QTest::newRow("a signal meanwhile") << "signal" << ReplacedProgram::Outcome::Interrupted << 300;
}

void tst_ReplacedProgram::waitsForTheProgramItReplaces()
{
    QFETCH(QString, replaced);
    QFETCH(ReplacedProgram::Outcome, outcome);
    QFETCH(int, atLeastMs);
    int interrupt[2];
    QCOMPARE(::pipe2(interrupt, O_CLOEXEC), 0);
    const auto closed = qScopeGuard([&interrupt] {
        ::close(interrupt[0]);
        ::close(interrupt[1]);
    });

    // The replaced program: a child of this test.
    QProcess program;
    program.start(QStringLiteral("/bin/sleep"), {replaced == QLatin1String("ends") ? QStringLiteral("0.5")
                                                                                  : QStringLiteral("30")});
    QVERIFY(program.waitForStarted());
    const auto ended = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished();
    });
    const Platform::ProcessWatch watch(program.processId());
    QVERIFY(watch.Found());
    QString value = watch.Pin();
    QCOMPARE(value, QStringLiteral("%1:%2").arg(program.processId()).arg(watch.StartTime()));
    if (replaced == QLatin1String("none")) {
        qunsetenv(ReplacedProgram::kVariable);
    } else {
        if (replaced == QLatin1String("text"))
            value = QStringLiteral("%1").arg(program.processId());
        else if (replaced == QLatin1String("other start"))
            value = QStringLiteral("%1:%2").arg(program.processId()).arg(watch.StartTime() + 1);
        qputenv(ReplacedProgram::kVariable, value.toUtf8());
    }
    if (replaced == QLatin1String("ended")) {
        program.kill();
        QVERIFY(program.waitForFinished());
    }

    ReplacedProgram::Timings timings;
    QCOMPARE(timings.waitMs, 5 * 60 * 1000); // the production value
    timings.waitMs = replaced == QLatin1String("runs on") ? 1000 : 20000;
    const ReplacedProgram wait(timings);
    QVERIFY(!qEnvironmentVariableIsSet(ReplacedProgram::kVariable));

    std::thread signaller;
    if (replaced == QLatin1String("signal")) {
        signaller = std::thread([&interrupt] {
            QThread::msleep(300);
            [[maybe_unused]] const ssize_t written = ::write(interrupt[1], "\x0f", 1);
        });
    }
    QStringList console;
    QElapsedTimer clock;
    clock.start();
    const ReplacedProgram::Outcome answer
        = wait.Wait(interrupt[0], [&console](const QString& aLine) { console << aLine; });
    const qint64 took = clock.elapsed();
    if (signaller.joinable())
        signaller.join();
    qInfo("%lld ms: %s", took, qPrintable(console.join(QLatin1String(" / "))));
    QCOMPARE(answer, outcome);
    QVERIFY2(took >= atLeastMs && took < atLeastMs + 3000, qPrintable(QString::number(took)));
    if (outcome == ReplacedProgram::Outcome::NoWait) {
        QCOMPARE(console.size(), replaced == QLatin1String("text") ? 1 : 0);
    } else {
        QCOMPARE(console.value(0),
                 QStringLiteral("main: waiting up to %1 s for the program this one replaces (process %2) to end")
                     .arg(timings.waitMs / 1000)
                     .arg(program.processId()));
    }
}

QTEST_GUILESS_MAIN(tst_ReplacedProgram)
#include "tst_ReplacedProgram.moc"
