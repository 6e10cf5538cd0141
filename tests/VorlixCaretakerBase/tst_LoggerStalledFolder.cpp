// The Logger writing into a folder that is slow or stops answering: a FUSE
// view of a temporary folder whose writes wait while a control file exists
// (the peer tests/peers/stalling_fs.c), mounted in a mount namespace of this
// test's own, so that nothing else on the machine meets the stalled folder.
// Needs /dev/fuse and the right to mount; skips with the reason without
// them.
#include "LogTestSupport.h"
#include "Logger.h"
#include "RegisteredThread.h"
#include "StallingFileSystem.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

class tst_LoggerStalledFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString unavailable = EnterPrivateMountNamespace();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QVERIFY(iWork.isValid());
        iPeer = std::make_unique<StallingMount>(Mount(), Control(), Backing());
        const QString error = iPeer->Start({QStringLiteral("--stall"), QStringLiteral("write")});
        if (error.contains(QLatin1String("ermission denied")) || error.contains(QLatin1String("not permitted")))
            QSKIP(qPrintable("the FUSE folder cannot be mounted here: " + error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { iPeer.reset(); }

    // Threads that log go on while the folder stalls; what waits for it is
    // bounded; a flush gives up after its wait; once the folder answers, the
    // lines kept are written, one line says how many were dropped, and the
    // log goes on.
    void loggingGoesOnWhileTheFolderStalls()
    {
        LoggerTimings timings;
        timings.flushTimerMs = 3600 * 1000;
        timings.quietMs = 3600 * 1000;
        timings.queueBytes = 64 * 1024;
        Logger logger(timings);
        // Declared after the Logger, so gone before it: a failing test does
        // not leave the Logger's stop waiting on the stalled folder.
        const auto release = qScopeGuard([this] { iPeer->Release(); });
        // The line about the dropped ones is a Warning line.
        logger.SetLevel(LoggerDefs::Information | LoggerDefs::Warning);
        const QString log = Mount() + QStringLiteral("/Log.txt");
        const QString backing = Backing() + QStringLiteral("/Log.txt");
        logger.SetFileName(log, false);
        logger.Information("F", QStringLiteral("before"));
        QVERIFY(logger.Flush(10000));
        QCOMPARE(Bodies(ReadLines(backing)), QStringList{QStringLiteral("|10|Information|F|before")});

        QVERIFY(iPeer->Stall());
        // 100-byte lines, 2 MB of them.
        const int count = 20000;
        auto text = [](int i) {
            return QStringLiteral("stalled %1 ").arg(i, 5, 10, QLatin1Char('0')) + QString(44, QLatin1Char('x'));
        };
        std::atomic<bool> done{false};
        std::thread logging([&] {
            for (int i = 0; i < count; ++i)
                logger.Information("F", text(i));
            done = true;
        });
        const auto joined = qScopeGuard([&] {
            iPeer->Release();
            logging.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 30000);
        // The writer did wait: nothing reached the folder meanwhile.
        QCOMPARE(ReadLines(backing).size(), 1);
        QVERIFY(!logger.Flush(200));

        iPeer->Release();
        QVERIFY(logger.Flush(30000));
        logger.Information("F", QStringLiteral("after"));
        QVERIFY(logger.Flush(10000));

        // "before", the first lines up to the bound, the line about the
        // dropped ones, the lines that were still in the buffer, "after".
        const QStringList bodies = Bodies(ReadLines(backing));
        QVERIFY(bodies.size() > 3);
        QCOMPARE(bodies.first(), QStringLiteral("|10|Information|F|before"));
        QCOMPARE(bodies.last(), QStringLiteral("|10|Information|F|after"));
        const QRegularExpression note(QStringLiteral(
            "^\\|30\\|Warning\\|LoggerAgent::HandOff\\|(\\d+) lines \\((\\d+) bytes\\) logged between .* were dropped: "
            "the log folder did not take them in time$"));
        int at = -1;
        for (int i = 0; i < bodies.size(); ++i) {
            if (bodies.at(i).contains(QLatin1String("were dropped"))) {
                QCOMPARE(at, -1); // one such line
                at = i;
            }
        }
        QVERIFY(at > 1);
        const QRegularExpressionMatch match = note.match(bodies.at(at));
        QVERIFY2(match.hasMatch(), qPrintable(bodies.at(at)));
        const int kept = at - 1;
        const int dropped = match.captured(1).toInt();
        const int tail = bodies.size() - 2 - at;
        QCOMPARE(kept + dropped + tail, count);
        QCOMPARE(match.captured(2).toLongLong(), qint64(dropped) * 100);
        for (int i = 0; i < kept; ++i)
            QCOMPARE(bodies.at(1 + i), "|10|Information|F|" + text(i));
        for (int i = 0; i < tail; ++i)
            QCOMPARE(bodies.at(at + 1 + i), "|10|Information|F|" + text(count - tail + i));
        // What waited for the folder stayed within the bound, and used it.
        QVERIFY2(qint64(kept) * 100 <= timings.queueBytes, qPrintable(QString::number(kept)));
        QVERIFY2(qint64(kept) * 100 > timings.queueBytes - 2 * timings.batchBytes, qPrintable(QString::number(kept)));
    }

    // A folder that is slow but answers (every write request takes 1.5 s,
    // as on a busy network home): the final stop waits until every line is
    // in the file while that fits into the writer's stopWriteMs (10 s).
    // Nothing is dropped.
    void stopWaitsForASlowFolder()
    {
        const QString log = Mount() + QStringLiteral("/Slow.txt");
        const QString backing = Backing() + QStringLiteral("/Slow.txt");
        std::unique_ptr<Logger> logger = StopLogger(log);
        const auto release = qScopeGuard([this] { iPeer->Release(); });
        QVERIFY(logger->Flush(10000));

        iPeer->SetDelay(1500);
        // 100-byte lines: three batches of eleven are handed on, seven lines
        // wait in the buffer for the stop: four batches, five write requests
        // (the kernel sends a write that crosses a page in two), 7.5 s.
        auto text = [](int i) {
            return QStringLiteral("slow %1 ").arg(i, 2, 10, QLatin1Char('0')) + QString(50, QLatin1Char('x'));
        };
        const int count = 40;
        for (int i = 0; i < count; ++i)
            logger->Information("F", text(i));
        QElapsedTimer clock;
        clock.start();
        logger->Stop();
        qInfo("the stop took %lld ms", clock.elapsed());
        logger.reset();

        const QStringList bodies = Bodies(ReadLines(backing));
        QCOMPARE(bodies.size(), 1 + count + 1);
        QCOMPARE(bodies.first(), QStringLiteral("|10|Information|F|before"));
        for (int i = 0; i < count; ++i)
            QCOMPARE(bodies.at(1 + i), "|10|Information|F|" + text(i));
        QCOMPARE(bodies.last(), "|10|Information|Logger::StopLogging|stopping logging file path is " + log);
    }

    // A folder whose every write request takes 4.5 s or 9 s (a batch that
    // crosses a page takes two), with the queue full (4 MiB waiting, hours
    // of writes): the final stop ends within 20 s all the same, and no
    // write is left under way when it returns (the logging thread has
    // ended: a program could end at once), whatever the pace. The file
    // holds the lines from the first on up to where the writer was given
    // up, then, when it could still end in time at the pace of the last
    // writes, one line that counts every other line, the stop's own
    // included, as dropped: with 9 s requests the write under way when the
    // stop begins ends some 18 s later, and that line is not begun.
    void stopIsBoundedWithAFullQueueOnASlowFolder_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("noted");
        QTest::newRow("4.5 s writes") << 4500 << true;
        QTest::newRow("9 s writes") << 9000 << false;
    }

    void stopIsBoundedWithAFullQueueOnASlowFolder()
    {
        QFETCH(int, delayMs);
        QFETCH(bool, noted);
        const QList<RegisteredThread*> threads = RegisteredThread::Threads();
        const QString log = Mount() + QStringLiteral("/Full-%1.txt").arg(delayMs);
        const QString backing = Backing() + QStringLiteral("/Full-%1.txt").arg(delayMs);
        // Batches of the production size: each write crosses a page.
        std::unique_ptr<Logger> logger = StopLogger(log, LoggerTimings().batchBytes);
        const auto release = qScopeGuard([this] { iPeer->Release(); });
        QVERIFY(logger->Flush(10000));

        iPeer->SetDelay(delayMs);
        // 100-byte lines, 5 MB of them: more than the queue takes.
        auto text = [](int i) {
            return QStringLiteral("full %1 ").arg(i, 6, 10, QLatin1Char('0')) + QString(46, QLatin1Char('x'));
        };
        const int count = 50000;
        for (int i = 0; i < count; ++i)
            logger->Information("F", text(i));
        QElapsedTimer clock;
        clock.start();
        logger->Stop();
        const qint64 took = clock.elapsed();
        qInfo("the stop took %lld ms", took);
        const LoggerTimings production;
        QVERIFY2(took < production.stopWriteMs + production.stopWaitMs + 1000,
                 qPrintable(QStringLiteral("the stop took %1 ms").arg(took)));
        // Nothing under way any more, while the folder keeps its pace.
        QCOMPARE(RegisteredThread::Threads(), threads);
        logger.reset();
        iPeer->Release();

        const QStringList bodies = Bodies(ReadLines(backing));
        QVERIFY(bodies.size() >= 2);
        QCOMPARE(bodies.first(), QStringLiteral("|10|Information|F|before"));
        const int kept = bodies.size() - 1 - (noted ? 1 : 0);
        QVERIFY2(kept > 0 && kept < count, qPrintable(QString::number(kept)));
        for (int i = 0; i < kept; ++i)
            QCOMPARE(bodies.at(1 + i), "|10|Information|F|" + text(i));
        if (!noted)
            return;
        const QRegularExpressionMatch note
            = QRegularExpression(QStringLiteral("^\\|30\\|Warning\\|LoggerAgent::HandOff\\|(\\d+) lines \\((\\d+) bytes\\) "
                                                "logged between .* were dropped: the log folder did not take them in "
                                                "time$"))
                  .match(bodies.last());
        QVERIFY2(note.hasMatch(), qPrintable(bodies.last()));
        const QByteArray stopLine = "|10|Information|Logger::StopLogging|stopping logging file path is " + log.toUtf8();
        QCOMPARE(note.captured(1).toLongLong(), qint64(count - kept + 1));
        QCOMPARE(note.captured(2).toLongLong(), qint64(count - kept) * 100 + 23 + stopLine.size() + 1);
    }

    // The final stop while the writer is inside a write that the folder
    // does not answer gives the writer up after stopWriteMs (10 s) and waits
    // for its thread until the stop's end, stopWaitMs (10 s) later, or
    // until the deadline its caller gave when that comes first: the
    // stopping thread is back by then, and the Logger can go. Once the
    // folder answers, the batch that was being written is in the file and
    // nothing after it (the line about the dropped ones would be begun
    // after the stop's end, when a program's process would be ending); the
    // logging thread then ends and goes. A switch to another file stops the
    // writer the same way, and the new file begins with the line that
    // counts what the given-up writer had not begun: the lines after the
    // batch in its write, the switch's own two included.
    void stopWhileTheFolderStalls_data()
    {
        QTest::addColumn<int>("deadlineMs"); // -1: none
        QTest::addColumn<bool>("switchFile");
        QTest::addColumn<int>("boundMs");
        const LoggerTimings production;
        const int bound = production.stopWriteMs + production.stopWaitMs;
        QTest::newRow("the stop's own bound") << -1 << false << bound;
        QTest::newRow("the caller's deadline first") << 4000 << false << 4000;
        QTest::newRow("a switch to another file") << -1 << true << bound;
    }

    void stopWhileTheFolderStalls()
    {
        QFETCH(int, deadlineMs);
        QFETCH(bool, switchFile);
        QFETCH(int, boundMs);
        const QList<RegisteredThread*> threads = RegisteredThread::Threads();
        const QString log = Mount() + QStringLiteral("/Stop.txt");
        const QString backing = Backing() + QStringLiteral("/Stop.txt");
        // Beside the stalled folder.
        const QString second = iWork.filePath(QStringLiteral("Second.txt"));
        QFile::remove(backing);
        QFile::remove(second);
        std::unique_ptr<Logger> logger = StopLogger(log);
        const auto release = qScopeGuard([this] { iPeer->Release(); });
        QVERIFY(logger->Flush(10000));

        QVERIFY(iPeer->Stall());
        // 100-byte lines: the eleventh hands a batch on, whose write stalls;
        // three more wait in the buffer.
        auto text = [](int i) {
            return QStringLiteral("stalled %1 ").arg(i, 2, 10, QLatin1Char('0')) + QString(47, QLatin1Char('x'));
        };
        for (int i = 0; i < 14; ++i) {
            logger->Information("F", text(i));
            if (i == 10)
                QVERIFY(!logger->Flush(1000)); // the write does not return
        }
        QElapsedTimer clock;
        clock.start();
        if (switchFile)
            logger->SetFileName(second, true);
        else
            logger->Stop(deadlineMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(deadlineMs));
        qInfo("the stop took %lld ms", clock.elapsed());
        QVERIFY2(clock.elapsed() >= boundMs - 1 && clock.elapsed() < boundMs + 1000,
                 qPrintable(QStringLiteral("the stop took %1 ms").arg(clock.elapsed())));
        QStringList switched;
        if (switchFile) {
            logger->Information("F", QStringLiteral("after"));
            QVERIFY(logger->Flush(5000));
            switched = ReadLines(second);
        }
        logger.reset();
        QCOMPARE(ReadLines(backing).size(), 1);

        iPeer->Release();
        QTRY_COMPARE_WITH_TIMEOUT(RegisteredThread::Threads(), threads, 10000);
        const QStringList lines = ReadLines(backing);
        QCOMPARE(lines.size(), 1 + 11);
        QCOMPARE(lines.at(0).mid(23), QStringLiteral("|10|Information|F|before"));
        for (int i = 0; i < 11; ++i)
            QCOMPARE(lines.at(1 + i).mid(23), "|10|Information|F|" + text(i));
        if (!switchFile)
            return;
        qint64 dropped = 3 * 100;
        for (const QString& path : {"Existing path is " + log, "New path is " + second})
            dropped += 23 + QByteArray("|10|Information|Logger::SetLoggerFileName|").size() + path.toUtf8().size() + 1;
        QCOMPARE(switched.size(), 2);
        const QRegularExpressionMatch note
            = QRegularExpression(
                  QStringLiteral("^(.{23})\\|30\\|Warning\\|LoggerAgent::HandOff\\|5 lines \\((\\d+) bytes\\) "
                                 "logged between (.{23}) and (.{23}) were dropped: the log folder did "
                                 "not take them in time$"))
                  .match(switched.at(0));
        QVERIFY2(note.hasMatch(), qPrintable(switched.at(0)));
        QCOMPARE(note.captured(2).toLongLong(), dropped);
        QVERIFY(note.captured(3) >= lines.at(11).left(23));
        QVERIFY(note.captured(4) >= note.captured(3));
        QCOMPARE(switched.at(1).mid(23), QStringLiteral("|10|Information|F|after"));
    }

private:
    // A Logger with the production stop into aLog, batches of aBatchBytes
    // and no hand-off by age, that has logged "before"; its mask lets the
    // line about dropped ones (a Warning line) through.
    static std::unique_ptr<Logger> StopLogger(const QString& aLog, int aBatchBytes = 1000)
    {
        LoggerTimings timings;
        timings.flushTimerMs = 3600 * 1000;
        timings.quietMs = 3600 * 1000;
        timings.batchBytes = aBatchBytes;
        auto logger = std::make_unique<Logger>(timings);
        logger->SetLevel(LoggerDefs::Information | LoggerDefs::Warning);
        logger->SetFileName(aLog, false);
        logger->Information("F", QStringLiteral("before"));
        return logger;
    }

    QString Backing() const { return iWork.filePath(QStringLiteral("backing")); }
    QString Mount() const { return iWork.filePath(QStringLiteral("mount")); }
    QString Control() const { return iWork.filePath(QStringLiteral("stall")); }

    QTemporaryDir iWork;
    std::unique_ptr<StallingMount> iPeer;
};

QTEST_GUILESS_MAIN(tst_LoggerStalledFolder)
#include "tst_LoggerStalledFolder.moc"
