// The Logger on separate instances: levels, line format, report ids, level
// changes, batching, the writer's start and stop.

#include "LogTestSupport.h"
#include "Logger.h"
#include "LoggerAgent.h"
#include "RegisteredThread.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(LoggerDefs::ExtraErrorInfoType)

namespace {
LoggerTimings QuietTimings()
{
    LoggerTimings timings;
    timings.flushTimerMs = 3600 * 1000;
    timings.quietMs = 3600 * 1000;
    return timings;
}

// Collects Qt's warnings while it exists.
class QtWarnings
{
public:
    QtWarnings()
    {
        sSelf = this;
        iPrevious = qInstallMessageHandler(&QtWarnings::Handler);
    }
    ~QtWarnings()
    {
        qInstallMessageHandler(iPrevious);
        sSelf = nullptr;
    }
    QStringList Texts() const
    {
        QMutexLocker locker(&iMutex);
        return iTexts;
    }

private:
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtWarningMsg || type == QtCriticalMsg) {
            QMutexLocker locker(&sSelf->iMutex);
            sSelf->iTexts << text;
        }
        sSelf->iPrevious(type, context, text);
    }

    static QtWarnings* sSelf;
    QtMessageHandler iPrevious = nullptr;
    mutable QMutex iMutex;
    QStringList iTexts;
};
QtWarnings* QtWarnings::sSelf = nullptr;

// Holds the logging thread a Logger started at SetFileName, from Hold() to
// Release(): a task queued to it waits there, so the batches handed to the
// writer meanwhile wait unread in its queue, as behind a stalled write.
class WriterHold
{
public:
    explicit WriterHold(Logger& logger, const QString& path)
    {
        const QList<RegisteredThread*> before = RegisteredThread::Threads();
        logger.SetFileName(path, false);
        for (RegisteredThread* thread : RegisteredThread::Threads()) {
            if (thread->Name() == QLatin1String("logging thread") && !before.contains(thread))
                iThread = thread;
        }
    }
    ~WriterHold() { Release(); }
    bool Hold()
    {
        if (!iThread)
            return false;
        // Deleted by the logging thread once it is let go, before it can end.
        auto* context = new QObject;
        context->moveToThread(iThread);
        QMetaObject::invokeMethod(
            context,
            [this, context] {
                iEntered.release();
                iRelease.acquire();
                context->deleteLater();
            },
            Qt::QueuedConnection);
        iHeld = iEntered.tryAcquire(1, 5000);
        return iHeld;
    }
    void Release()
    {
        if (iHeld)
            iRelease.release();
        iHeld = false;
    }

private:
    RegisteredThread* iThread = nullptr;
    QSemaphore iEntered;
    QSemaphore iRelease;
    bool iHeld = false;
};

// Writes one line of each level through the instance entry points.
void LogAllLevels(Logger& logger)
{
    logger.Information("F::I", QStringLiteral("info"));
    logger.Error(0x02000046, LoggerDefs::NoExtraInfo, "F::E", QStringLiteral("error"));
    logger.Warning("F::W", QStringLiteral("warning"));
    logger.Trace("F::T", QStringLiteral("trace"));
    logger.Exception(0x0300003c, "F::X", QStringLiteral("exception"), 7);
    logger.Debug("F::D", QStringLiteral("debug"));
}
}

class tst_Logger : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(iDir.isValid());
        iPath = iDir.filePath(QStringLiteral("Log-%1.txt").arg(++iCount));
    }

    void levelsAndFormat_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<QStringList>("expected");
        const QString e = QStringLiteral("|33554502|Error|F::E|error");
        const QString x = QStringLiteral("|50331708|Exception|F::X|exception");
        QTest::newRow("start mask 18") << 18 << QStringList{e, x};
        QTest::newRow("all levels") << 63 << QStringList{QStringLiteral("|10|Information|F::I|info"),
                                                         e,
                                                         QStringLiteral("|30|Warning|F::W|warning"),
                                                         QStringLiteral("|25|Trace|F::T|trace"),
                                                         x,
                                                         QStringLiteral("|20|Debug|F::D|debug")};
        QTest::newRow("warning and trace only")
            << 12 << QStringList{QStringLiteral("|30|Warning|F::W|warning"), QStringLiteral("|25|Trace|F::T|trace")};
        QTest::newRow("nothing") << 0 << QStringList();
    }

    void levelsAndFormat()
    {
        QFETCH(int, mask);
        QFETCH(QStringList, expected);
        Logger logger(QuietTimings());
        QCOMPARE(logger.GetLevel(), LoggerDefs::kDefaultLevel);
        logger.SetFileName(iPath, false);
        logger.SetLevel(mask);
        RecordingReporter reporter;
        logger.SetReporter(&reporter);
        LogAllLevels(logger);
        logger.SetLevel(0);
        logger.Stop();

        const QStringList lines = ReadLines(iPath);
        QCOMPARE(Bodies(lines), expected);
        const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\|"));
        for (const QString& line : lines)
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
        // Only accepted Error and Exception lines are reported, with the
        // caller's text.
        QList<QPair<QString, QString>> reports;
        if (mask & LoggerDefs::Error)
            reports << qMakePair(QStringLiteral("33554502"), QStringLiteral("error"));
        if (mask & LoggerDefs::Exception)
            reports << qMakePair(QStringLiteral("50331708"), QStringLiteral("exception"));
        QCOMPARE(reporter.Reports(), reports);
    }

    void lineBreaksAndTextAreKeptOnOneLine()
    {
        Logger logger(QuietTimings());
        logger.SetLevel(1);
        logger.SetFileName(iPath, false);
        logger.Information("Fn\nName", QStringLiteral("a\r\nb\nc\r|%1 %4 \u00e9\u4e2d"));
        logger.Information("F", QStringLiteral("\r\nplain\r\n ascii\n"));
        logger.Information(nullptr, QString());
        logger.SetLevel(0);
        logger.Stop();
        QCOMPARE(Bodies(ReadLines(iPath)),
                 QStringList({QStringLiteral("|10|Information|FnName|abc|%1 %4 \u00e9\u4e2d"),
                              QStringLiteral("|10|Information|F|plain ascii"), QStringLiteral("|10|Information||")}));
    }

    // A text longer than the line limit is cut at a character's end and
    // marked; only the part that fits is looked at (a device reply of
    // 30 MB once made lines of 30 MB).
    void longTextsAreCutAndMarked_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        const QString mark = QStringLiteral(" [line cut at 16 bytes, the text had %1 characters]");
        QTest::newRow("at the limit") << QString(16, QLatin1Char('a')) << QString(16, QLatin1Char('a'));
        QTest::newRow("one more") << QString(17, QLatin1Char('a')) << QString(16, QLatin1Char('a')) + mark.arg(17);
        QTest::newRow("line breaks do not count") << QStringLiteral("ab\ncd\r\nef") << QStringLiteral("abcdef");
        // "é" is two bytes: the cut does not split it.
        QTest::newRow("two-byte characters") << QString(20, QChar(0xE9)) << QString(8, QChar(0xE9)) + mark.arg(20);
        QTest::newRow("three-byte characters")
            << QStringLiteral("x") + QString(10, QChar(0x4E2D)) << QStringLiteral("x") + QString(5, QChar(0x4E2D)) + mark.arg(11);
        // A character outside the first plane is two units: not split either.
        QTest::newRow("pair at the cut") << QString(15, QLatin1Char('a')) + QStringLiteral("\U0001F600b")
                                         << QString(15, QLatin1Char('a')) + mark.arg(18);
        QTest::newRow("30 MB") << QString(30 * 1000 * 1000, QLatin1Char('<')) << QString(16, QLatin1Char('<')) + mark.arg(30 * 1000 * 1000);
    }

    void longTextsAreCutAndMarked()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        LoggerTimings timings = QuietTimings();
        timings.lineBytes = 16;
        Logger logger(timings);
        logger.SetLevel(1);
        logger.SetFileName(iPath, false);
        logger.Information("F", text);
        logger.SetLevel(0);
        logger.Stop();
        QCOMPARE(Bodies(ReadLines(iPath)), QStringList(QStringLiteral("|10|Information|F|") + written));
    }

    void reportIds_data()
    {
        QTest::addColumn<int>("form"); // 0 ints, 1 text, 2 hex values, 3 exception
        QTest::addColumn<unsigned>("code");
        QTest::addColumn<LoggerDefs::ExtraErrorInfoType>("type");
        QTest::addColumn<QString>("expected");
        // Each row runs after the rows before it on the same Logger: the
        // extras are state that only the matching form changes.
        const unsigned c = 0x0a00003c;
        QTest::newRow("int extras unset")
            << 1 << c << LoggerDefs::HexSecondIntAndFirstInt << "167772220_ffffffffffffffff_-1";
        QTest::newRow("text") << 1 << c << LoggerDefs::ExtraText << "167772220_abc";
        QTest::newRow("hex b") << 0 << c << LoggerDefs::HexSecondInt << "167772220_ff";
        QTest::newRow("a still -1") << 1 << c << LoggerDefs::FirstInt << "167772220_-1";
        QTest::newRow("hex b and a") << 0 << c << LoggerDefs::HexSecondIntAndFirstInt << "167772220_ff_-1";
        QTest::newRow("code only") << 0 << 0x02000046u << LoggerDefs::NoExtraInfo << "33554502";
        QTest::newRow("unknown type") << 0 << 0x02000046u << LoggerDefs::ExtraErrorInfoType(9) << "33554502";
        QTest::newRow("x and y") << 2 << 0x0f000029u << LoggerDefs::TwoHexValues << "251658281_dead_ffffffff";
        QTest::newRow("exception stores a") << 3 << 0x0300003cu << LoggerDefs::NoExtraInfo << "50331708";
        QTest::newRow("a from exception") << 1 << 0x0300003cu << LoggerDefs::FirstInt << "50331708_7";
    }

    void reportIds()
    {
        QFETCH(int, form);
        QFETCH(unsigned, code);
        QFETCH(LoggerDefs::ExtraErrorInfoType, type);
        QFETCH(QString, expected);
        if (!iReportLogger)
            iReportLogger.reset(new Logger(QuietTimings()));
        Logger& logger = *iReportLogger;
        RecordingReporter reporter;
        logger.SetReporter(&reporter);
        switch (form) {
        case 0: logger.Error(code, type, "F", QStringLiteral("t"), -1, 255); break;
        case 1: logger.Error(code, type, "F", QStringLiteral("t"), QStringLiteral("abc")); break;
        case 2: logger.Error(code, type, 0xdeadu, 0xffffffffu, "F", QStringLiteral("t")); break;
        case 3: logger.Exception(code, "F", QStringLiteral("t"), 7); break;
        }
        logger.SetReporter(nullptr);
        QCOMPARE(reporter.Ids(), QStringList{expected});
    }

    void cleanupTestCase() { iReportLogger.reset(); }

    void unknownException()
    {
        Logger logger(QuietTimings());
        RecordingReporter reporter;
        logger.SetReporter(&reporter);
        logger.SetFileName(iPath, false);
        logger.UnknownException(0x06000030, "App::notify");
        logger.Stop();
        QCOMPARE(Bodies(ReadLines(iPath)),
                 QStringList{QStringLiteral("|100663344|Exception|App::notify|Unknown exception has been caught.")});
        QCOMPARE(reporter.Ids(), QStringList{QStringLiteral("100663344")});
    }

    void resetLoggingLevel_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("after");
        QTest::addColumn<QString>("line");
        const QString prefix = QStringLiteral("|10|Information|Logger::ResetLoggingLevel|");
        QTest::newRow("18 to 62") << 18 << 62 << true << 62 << QString();
        QTest::newRow("63 to 18") << 63 << 18 << true << 18 << prefix + "resetting log level 18";
        QTest::newRow("18 to 1") << 18 << 1 << true << 1 << prefix + "resetting log level 1";
        QTest::newRow("255 locked") << 255 << 18 << false << 255 << prefix + "log level is 255 and cannot be reset";
    }

    void resetLoggingLevel()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, result);
        QFETCH(int, after);
        QFETCH(QString, line);
        Logger logger(QuietTimings());
        logger.SetFileName(iPath, false);
        logger.SetLevel(from);
        QCOMPARE(logger.ResetLevel(to), result);
        QCOMPARE(logger.GetLevel(), after);
        if (!line.isEmpty()) {
            // Handed to the writer at once, without waiting for a batch.
            QTRY_COMPARE(Bodies(ReadLines(iPath)), QStringList{line});
        }
        // SetLevel does not check the lock.
        logger.SetLevel(18);
        QCOMPARE(logger.GetLevel(), 18);
        logger.SetLevel(0);
        logger.Stop();
        QCOMPARE(Bodies(ReadLines(iPath)), line.isEmpty() ? QStringList() : QStringList{line});
    }

    void levelTests()
    {
        Logger logger(QuietTimings());
        logger.SetLevel(LoggerDefs::Trace | LoggerDefs::Error);
        QVERIFY(logger.TraceLoggingEnabled());
        QVERIFY(logger.LoggingEnabled(LoggerDefs::Trace | LoggerDefs::Error));
        QVERIFY(!logger.LoggingEnabled(LoggerDefs::Trace | LoggerDefs::Debug));
        logger.Stop();
        QCOMPARE(logger.GetLevel(), 0);
        QVERIFY(!logger.TraceLoggingEnabled());
        QVERIFY(!logger.ResetLevel(63));
    }

    // The buffer is handed on only when it passes 5000 bytes, and then whole.
    void batchesOfMoreThan5000Bytes()
    {
        LoggerAgent agent(31, nullptr, QuietTimings());
        agent.SetLoggerFileName(iPath);
        QSignalSpy batches(&agent, &LoggerAgent::logMessage);
        // 23 + "|10|Information|F|" (18) + text + "\n" = 42 + text bytes.
        const QString text(58, QLatin1Char('x')); // 100 bytes per line
        for (int i = 0; i < 49; ++i)
            agent.Log(LoggerDefs::Information, 10, "F", text);
        agent.Log(LoggerDefs::Information, 10, "F", QString(57, QLatin1Char('y'))); // 4999 bytes
        QCOMPARE(batches.count(), 0);
        agent.Log(LoggerDefs::Information, 10, "F", QStringLiteral("zz"));
        QCOMPARE(batches.count(), 1);
        const QByteArray batch = batches.at(0).at(0).toByteArray();
        QCOMPARE(batch.size(), 4999 + 44);
        QCOMPARE(batch.count('\n'), 51);
        QVERIFY(batch.endsWith("|10|Information|F|zz\n"));
        agent.StopLogging();
        QCOMPARE(QFileInfo(iPath).size(), qint64(batch.size()));
    }

    void quietBufferIsHandedOnByAge()
    {
        LoggerTimings timings;
        timings.flushTimerMs = 10;
        timings.quietMs = 50;
        LoggerAgent agent(31, nullptr, timings);
        agent.SetLoggerFileName(iPath);
        // Counted where it is sent: the age check hands on from the logging
        // thread.
        std::atomic<int> batches{0};
        QObject::connect(&agent, &LoggerAgent::logMessage, [&batches](const QByteArray&) { ++batches; });
        agent.Log(LoggerDefs::Information, 10, "F", QStringLiteral("quiet"));
        QTRY_COMPARE(Bodies(ReadLines(iPath)), QStringList{QStringLiteral("|10|Information|F|quiet")});
        agent.StopLogging();
        QCOMPARE(batches.load(), 1);
    }

    // A Logger first used from a plain std::thread, which has no event loop
    // and is gone right after: quiet lines still reach the file by age, from
    // whichever thread the writer was started, and Qt has nothing to warn
    // about (no timer or child object bound to the vanished thread).
    void firstUseFromAPlainThread_data()
    {
        QTest::addColumn<bool>("fileSetOnThePlainThread");
        QTest::newRow("file set on the plain thread") << true;
        QTest::newRow("file set on the main thread") << false;
    }
    void firstUseFromAPlainThread()
    {
        QFETCH(bool, fileSetOnThePlainThread);
        QtWarnings warnings;
        LoggerTimings timings;
        timings.flushTimerMs = 10;
        timings.quietMs = 50;
        std::unique_ptr<Logger> logger;
        std::thread([&] {
            logger = std::make_unique<Logger>(timings);
            logger->SetLevel(31);
            logger->Information("T", QStringLiteral("first"));
            if (fileSetOnThePlainThread)
                logger->SetFileName(iPath, false);
        }).join();
        if (!fileSetOnThePlainThread)
            logger->SetFileName(iPath, false);
        QTRY_COMPARE(Bodies(ReadLines(iPath)), QStringList{QStringLiteral("|10|Information|T|first")});
        std::thread([&] { logger->Information("T", QStringLiteral("second")); }).join();
        QTRY_COMPARE(Bodies(ReadLines(iPath)).size(), 2);
        logger->Stop();
        logger.reset();
        QCOMPARE(Bodies(ReadLines(iPath)),
                 QStringList({QStringLiteral("|10|Information|T|first"), QStringLiteral("|10|Information|T|second"),
                              "|10|Information|Logger::StopLogging|stopping logging file path is " + iPath}));
        QCOMPARE(warnings.Texts(), QStringList());
    }

    // Lines logged before there is a log file reach the first one, however
    // many there are, up to a bound that keeps the newest whole lines.
    void linesBeforeTheFirstFileAreKept()
    {
        LoggerTimings timings = QuietTimings();
        timings.pendingLimitBytes = 20000;
        Logger logger(timings);
        logger.SetLevel(1);
        for (int i = 0; i < 400; ++i)
            logger.Information(
                "F", QStringLiteral("early %1 %2").arg(i, 3, 10, QLatin1Char('0')).arg(QString(40, QLatin1Char('e'))));
        logger.SetFileName(iPath, false);
        logger.Information("F", QStringLiteral("late"));
        logger.SetLevel(0);
        logger.Stop();
        const QStringList bodies = Bodies(ReadLines(iPath));
        QVERIFY(bodies.size() > 100);
        QVERIFY2(bodies.first().startsWith(QStringLiteral("|10|Information|F|early ")), qPrintable(bodies.first()));
        QVERIFY(bodies.contains(QStringLiteral("|10|Information|F|early 399 ") + QString(40, QLatin1Char('e'))));
        QCOMPARE(bodies.last(), QStringLiteral("|10|Information|F|late"));
        QVERIFY(QFileInfo(iPath).size() <= 20000 + 200);
    }

    void fileNameChanges()
    {
        const QString second = iPath + QStringLiteral(".second");
        Logger logger(QuietTimings());
        logger.SetLevel(31);
        QVERIFY(logger.FileName().isEmpty());
        logger.SetFileName(iPath, false);
        logger.Information("F", QStringLiteral("one"));
        // A set name is kept when replace is false, without a line.
        logger.SetFileName(second, false);
        QCOMPARE(logger.FileName(), iPath);
        logger.Information("F", QStringLiteral("two"));
        logger.SetFileName(second, true);
        QCOMPARE(logger.FileName(), second);
        logger.Information("F", QStringLiteral("three"));
        logger.Stop();
        QVERIFY(logger.FileName().isEmpty());

        QCOMPARE(Bodies(ReadLines(iPath)),
                 QStringList({QStringLiteral("|10|Information|F|one"), QStringLiteral("|10|Information|F|two"),
                              "|10|Information|Logger::SetLoggerFileName|Existing path is " + iPath,
                              "|10|Information|Logger::SetLoggerFileName|New path is " + second}));
        // The lines the old file got are not written a second time.
        QCOMPARE(Bodies(ReadLines(second)),
                 QStringList({QStringLiteral("|10|Information|F|three"),
                              "|10|Information|Logger::StopLogging|stopping logging file path is " + second}));
    }

    void debugLinesOfTheWriter()
    {
        Logger logger(QuietTimings());
        logger.SetLevel(LoggerDefs::Debug);
        logger.SetFileName(iPath, false);
        logger.Stop();
        QCOMPARE(Bodies(ReadLines(iPath)),
                 QStringList({QStringLiteral("|30|Debug|LoggerAgent::SetLoggerFileName|Enter"),
                              QStringLiteral("|30|Debug|LoggerAgent::StartThread|starting timer")}));
    }

    void batchesArriveInOrderAndStopWritesEverything()
    {
        LoggerTimings timings = QuietTimings();
        timings.batchBytes = 100;
        Logger logger(timings);
        logger.SetLevel(31);
        logger.SetFileName(iPath, false);
        QStringList expected;
        for (int i = 0; i < 300; ++i) {
            const QString text = QStringLiteral("line %1").arg(i);
            logger.Information("F", text);
            expected << "|10|Information|F|" + text;
        }
        logger.Information("F", QStringLiteral("last"));
        expected << QStringLiteral("|10|Information|F|last")
                 << "|10|Information|Logger::StopLogging|stopping logging file path is " + iPath;
        logger.Stop();
        QCOMPARE(Bodies(ReadLines(iPath)), expected);
        // Nothing is logged or started any more.
        logger.Information("F", QStringLiteral("after"));
        logger.Error(0x02000028, LoggerDefs::NoExtraInfo, "F", QStringLiteral("after"));
        logger.SetFileName(iPath + QStringLiteral(".x"), true);
        QCOMPARE(ReadLines(iPath).size(), expected.size());
        QVERIFY(!QFileInfo::exists(iPath + QStringLiteral(".x")));
    }

    // Threads that keep logging while the Logger stops neither crash nor
    // write after the stop.
    void loggingWhileStopping()
    {
        auto logger = std::make_unique<Logger>(QuietTimings());
        logger->SetLevel(63);
        logger->SetFileName(iPath, false);
        RecordingReporter reporter;
        logger->SetReporter(&reporter);
        std::atomic<bool> done{false};
        std::atomic<int> started{0};
        std::atomic<int> rounds{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back(QThread::create([&, t] {
                ++started;
                while (!done.load()) {
                    logger->Information("T", QStringLiteral("info %1").arg(t));
                    logger->Debug("T", QStringLiteral("debug %1").arg(t));
                    logger->Error(0x02000028, LoggerDefs::FirstInt, "T", QStringLiteral("error"), t, 0);
                    ++rounds;
                }
            }));
            threads.back()->start();
        }
        QTRY_COMPARE(started.load(), 4);
        QTRY_VERIFY(rounds.load() > 1000);
        logger->Stop();
        const int linesAtStop = ReadLines(iPath).size();
        const int reportsAtStop = reporter.Reports().size();
        const int roundsAtStop = rounds.load();
        QTRY_VERIFY(rounds.load() > roundsAtStop + 1000);
        done = true;
        for (auto& thread : threads)
            QVERIFY(thread->wait(5000));
        QCOMPARE(ReadLines(iPath).size(), linesAtStop);
        QCOMPARE(reporter.Reports().size(), reportsAtStop);
        QVERIFY(ReadLines(iPath).last().endsWith("stopping logging file path is " + iPath));
        logger.reset();
    }

    // Flush hands on what waits in the buffer and returns once the file has
    // it; it gives up after its wait while the writer is held; it says false
    // without a log file and after the stop.
    void flushWritesWhatWaits()
    {
        Logger logger(QuietTimings());
        logger.SetLevel(LoggerDefs::Information);
        logger.Information("F", QStringLiteral("before the file"));
        QVERIFY(!logger.Flush(100));
        WriterHold hold(logger, iPath);
        logger.Information("F", QStringLiteral("one"));
        QVERIFY(logger.Flush(5000));
        QCOMPARE(Bodies(ReadLines(iPath)),
                 QStringList(
                     {QStringLiteral("|10|Information|F|before the file"), QStringLiteral("|10|Information|F|one")}));
        QVERIFY(hold.Hold());
        logger.Information("F", QStringLiteral("two"));
        QVERIFY(!logger.Flush(50));
        hold.Release();
        QVERIFY(logger.Flush(5000));
        QCOMPARE(Bodies(ReadLines(iPath)).last(), QStringLiteral("|10|Information|F|two"));
        logger.Stop();
        QVERIFY(!logger.Flush(100));
    }

    // While the writer does not take its batches, what it was handed grows
    // only up to queueBytes: the batches beyond are dropped, the logging
    // thread never waits, and once the writer has caught up one line says
    // how many lines were dropped and when they were logged: a Warning line,
    // written, like every line, only when the mask has that bit. Here
    // 100-byte Error lines in batches of 11 (1100 bytes, the first past
    // 1000); a queue of 5000 bytes takes four of them.
    void fullQueueDropsAndSaysHowMany_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("start mask 18: not said") << int(LoggerDefs::kDefaultLevel);
        QTest::newRow("with the Warning bit: said") << (LoggerDefs::kDefaultLevel | LoggerDefs::Warning);
    }

    void fullQueueDropsAndSaysHowMany()
    {
        QFETCH(int, mask);
        const bool said = mask & LoggerDefs::Warning;
        LoggerTimings timings = QuietTimings();
        timings.batchBytes = 1000;
        timings.queueBytes = 5000;
        Logger logger(timings);
        logger.SetLevel(mask);
        WriterHold hold(logger, iPath);
        QVERIFY(hold.Hold());
        // "|33554472|Error|F|" is as long as "|10|Information|F|".
        auto line = [&logger](const QString& aText) {
            logger.Error(0x02000028, LoggerDefs::NoExtraInfo, "F", aText);
        };
        const int lines = 18 * 11; // no line left in the buffer
        for (int i = 0; i < lines; ++i)
            line(QStringLiteral("line %1 ").arg(i, 3, 10, QLatin1Char('0')) + QString(49, QLatin1Char('x')));
        QVERIFY(!logger.Flush(50));
        hold.Release();
        QVERIFY(logger.Flush(5000));
        line(QStringLiteral("after"));
        QVERIFY(logger.Flush(5000));

        const QStringList written = ReadLines(iPath);
        QCOMPARE(written.size(), 44 + (said ? 1 : 0) + 1);
        for (int i = 0; i < 44; ++i)
            QCOMPARE(written.at(i).mid(23),
                     QStringLiteral("|33554472|Error|F|line %1 ").arg(i, 3, 10, QLatin1Char('0'))
                         + QString(49, QLatin1Char('x')));
        QCOMPARE(written.last().mid(23), QStringLiteral("|33554472|Error|F|after"));
        if (!said)
            return;
        const QString stamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}");
        const QRegularExpression note(
            QStringLiteral("^%1\\|30\\|Warning\\|LoggerAgent::HandOff\\|154 lines \\(15400 bytes\\) "
                           "logged between (%1) and (%1) were dropped: the log folder did not "
                           "take them in time$")
                .arg(stamp));
        const QRegularExpressionMatch match = note.match(written.at(44));
        QVERIFY2(match.hasMatch(), qPrintable(written.at(44)));
        QVERIFY(match.captured(1) >= written.at(43).left(23));
        QVERIFY(match.captured(2) >= match.captured(1));
    }

    // A stop waits for a writer that does not answer (its folder stalled:
    // here its thread is held) only stopWriteMs, then gives it up and waits
    // for its thread only stopWaitMs: the
    // lines handed to it and those of the stop are dropped, and after a
    // switch to another file the new file begins with the Warning line that
    // says how many (when the mask has the Warning bit). The old file gets
    // nothing more once the writer is let go (its line after the final stop
    // comes only from a writer that was inside a write,
    // tst_LoggerStalledFolder). The Logger may be gone before the writer is
    // let go, and the logging thread goes once it has ended.
    void stopGivesUpOnAWriterThatDoesNotAnswer_data()
    {
        QTest::addColumn<bool>("switchFile");
        QTest::addColumn<int>("mask");
        const int withWarning = LoggerDefs::Information | LoggerDefs::Warning;
        QTest::newRow("final stop") << false << withWarning;
        QTest::newRow("switch to another file") << true << withWarning;
        QTest::newRow("switch, no Warning bit") << true << int(LoggerDefs::Information);
    }

    void stopGivesUpOnAWriterThatDoesNotAnswer()
    {
        QFETCH(bool, switchFile);
        QFETCH(int, mask);
        const QString second = iPath + QStringLiteral(".second");
        LoggerTimings timings = QuietTimings();
        timings.batchBytes = 1000;
        timings.stopWriteMs = 300;
        timings.stopWaitMs = 300;
        auto logger = std::make_unique<Logger>(timings);
        logger->SetLevel(mask);
        const QList<RegisteredThread*> before = RegisteredThread::Threads();
        WriterHold hold(*logger, iPath);
        logger->Information("F", QStringLiteral("before"));
        QVERIFY(logger->Flush(5000));
        QVERIFY(hold.Hold());
        const QList<RegisteredThread*> held = RegisteredThread::Threads();

        // 25 lines of 100 bytes: two batches handed on, three lines buffered.
        qint64 bytes = 0;
        for (int i = 0; i < 25; ++i) {
            const QString text
                = QStringLiteral("line %1 ").arg(i, 2, 10, QLatin1Char('0')) + QString(50, QLatin1Char('x'));
            logger->Information("F", text);
            bytes += 100;
        }
        QVERIFY(!logger->Flush(50));
        // On another thread, so that a stop that waits for good fails here.
        std::atomic<bool> stopped{false};
        QElapsedTimer clock;
        clock.start();
        std::thread stopping([&] {
            if (switchFile)
                logger->SetFileName(second, true);
            else
                logger->Stop();
            stopped = true;
        });
        const auto joined = qScopeGuard([&] {
            hold.Release();
            stopping.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(stopped.load(), 5000);
        const qint64 took = clock.elapsed();
        const int bound = timings.stopWriteMs + timings.stopWaitMs;
        QVERIFY2(took >= bound && took < bound + 2000,
                 qPrintable(QStringLiteral("the stop took %1 ms").arg(took)));
        if (switchFile) {
            // Dropped with them: the switch's two lines.
            for (const QString& text : {"Existing path is " + iPath, "New path is " + second})
                bytes += 23 + QByteArray("|10|Information|Logger::SetLoggerFileName|").size() + text.toUtf8().size() + 1;
            logger->Information("F", QStringLiteral("after"));
            QVERIFY(logger->Flush(5000));
            const QStringList written = ReadLines(second);
            const bool said = mask & LoggerDefs::Warning;
            QCOMPARE(written.size(), said ? 2 : 1);
            if (said)
                QCOMPARE(written.at(0), DropNote(written.at(0), 25 + 2, bytes));
            QCOMPARE(written.last().mid(23), QStringLiteral("|10|Information|F|after"));
        }
        logger.reset();
        QCOMPARE(RegisteredThread::Threads(), held);
        hold.Release();
        // The given-up thread ends and goes.
        QTRY_COMPARE(RegisteredThread::Threads(), before);
        QCOMPARE(Bodies(ReadLines(iPath)), QStringList(QStringLiteral("|10|Information|F|before")));
    }

    // A writer given up for want of time (its last write, into a log file
    // that is a FIFO nobody read, waited 1.5 s for a reader: twice that pace
    // does not fit into what is left of the stop, stopWriteMs +
    // stopWaitMs = 2.6 s) is waited for only stopWaitMs more, never past the
    // stop's end (the caller's deadline here), and begins the line about the
    // dropped ones only when, at its pace, that line can end by then. A
    // thread stuck in that line (nobody reads the FIFO) is not waited for any
    // longer; once the FIFO is read, the line arrives and the thread goes.
    void stopWaitsForAGivenUpWriterAtMostStopWaitMs_data()
    {
        QTest::addColumn<int>("stopWriteMs");
        QTest::addColumn<int>("stopWaitMs");
        QTest::addColumn<int>("deadlineMs"); // -1: none
        QTest::addColumn<int>("boundMs");    // the stop returns by then
        QTest::addColumn<bool>("noted");     // the line is begun; the stop waits until boundMs
        QTest::newRow("stopWaitMs before the stop's end") << 600 << 2000 << -1 << 2000 << true;
        QTest::newRow("the caller's deadline first") << 600 << 5000 << 2000 << 2000 << true;
        QTest::newRow("no line that outlasts stopWaitMs") << 2100 << 500 << -1 << 500 << false;
    }

    void stopWaitsForAGivenUpWriterAtMostStopWaitMs()
    {
        QFETCH(int, stopWriteMs);
        QFETCH(int, stopWaitMs);
        QFETCH(int, deadlineMs);
        QFETCH(int, boundMs);
        QFETCH(bool, noted);
        const QByteArray fifo = QFile::encodeName(iPath);
        QVERIFY2(::mkfifo(fifo.constData(), 0600) == 0, std::strerror(errno));
        int reader = -1;
        const auto closed = qScopeGuard([&reader] {
            if (reader >= 0)
                ::close(reader);
        });
        auto readAll = [&reader] {
            QByteArray all;
            char chunk[4096];
            ssize_t length;
            while ((length = ::read(reader, chunk, sizeof(chunk))) > 0)
                all.append(chunk, int(length));
            return all;
        };
        LoggerTimings timings = QuietTimings();
        timings.batchBytes = 1000;
        timings.stopWriteMs = stopWriteMs;
        timings.stopWaitMs = stopWaitMs;
        auto logger = std::make_unique<Logger>(timings);
        logger->SetLevel(LoggerDefs::Information | LoggerDefs::Warning);
        const QList<RegisteredThread*> before = RegisteredThread::Threads();
        logger->SetFileName(iPath, false);
        // Eleven 100-byte lines: a batch, whose write waits for a reader.
        for (int i = 0; i < 11; ++i)
            logger->Information("F", QString(58, QLatin1Char('x')));
        QThread::msleep(1500);
        reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        QVERIFY(logger->Flush(5000));
        QCOMPARE(readAll().count('\n'), 11);
        ::close(reader);
        reader = -1;

        QElapsedTimer clock;
        clock.start();
        logger->Stop(deadlineMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(deadlineMs));
        const qint64 took = clock.elapsed();
        qInfo("the stop took %lld ms", took);
        QVERIFY2(took < boundMs + 500 && (!noted || took >= boundMs - 1),
                 qPrintable(QStringLiteral("the stop took %1 ms").arg(took)));
        logger.reset();
        // The writer is stuck in the line it began, or has ended.
        if (noted)
            QVERIFY(RegisteredThread::Threads() != before);
        reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        QTRY_COMPARE(RegisteredThread::Threads(), before);
        const QByteArray rest = readAll();
        if (!noted) {
            QCOMPARE(rest, QByteArray());
            return;
        }
        // The stop's own line is the one dropped.
        const QByteArray stopLine = "|10|Information|Logger::StopLogging|stopping logging file path is " + fifo;
        QCOMPARE(rest.count('\n'), 1);
        QVERIFY2(rest.contains("|30|Warning|LoggerAgent::HandOff|1 line (" + QByteArray::number(23 + stopLine.size() + 1)
                               + " bytes) logged between "),
                 rest.constData());
    }

    // Lines that other threads log while a switch waits for its writer
    // (held here, as behind a slow folder) do not wait for it, whatever
    // their level: they are kept for the new writer, or counted with what
    // the old one was given up with.
    void linesDuringASwitchDoNotWait()
    {
        const QString second = iPath + QStringLiteral(".second");
        LoggerTimings timings = QuietTimings();
        timings.stopWriteMs = 2000;
        timings.stopWaitMs = 300;
        auto logger = std::make_unique<Logger>(timings);
        logger->SetLevel(LoggerDefs::Information | LoggerDefs::Warning | LoggerDefs::Error);
        WriterHold hold(*logger, iPath);
        QVERIFY(hold.Hold());
        std::atomic<bool> switched{false};
        std::thread switching([&] {
            logger->SetFileName(second, true);
            switched = true;
        });
        const auto joined = qScopeGuard([&] {
            hold.Release();
            switching.join();
        });
        // One line of each kind every 20 ms until the switch has ended.
        int logged = 0;
        qint64 longest = 0;
        while (!switched.load()) {
            QElapsedTimer call;
            call.start();
            const QString text = QStringLiteral("during %1").arg(logged);
            logger->Information("F", text);
            logger->Warning("F", text);
            logger->Error(0x02000028, LoggerDefs::NoExtraInfo, "F", text);
            longest = qMax(longest, call.elapsed());
            logged += 3;
            QThread::msleep(20);
        }
        qInfo("%d lines during the switch, the longest three took %lld ms", logged, longest);
        QVERIFY2(longest < 500, qPrintable(QString::number(longest)));
        QVERIFY(logged >= 30);
        QVERIFY(logger->Flush(5000));

        // The switch's two lines and those logged before the old writer was
        // let go are counted as dropped; the rest are in the new file.
        const QStringList written = ReadLines(second);
        QVERIFY(!written.isEmpty());
        const QRegularExpressionMatch note
            = QRegularExpression(QStringLiteral("\\|30\\|Warning\\|LoggerAgent::HandOff\\|(\\d+) lines ")).match(written.first());
        QVERIFY2(note.hasMatch(), qPrintable(written.first()));
        int during = 0;
        for (const QString& line : written)
            during += line.contains(QLatin1String("|F|during ")) ? 1 : 0;
        QCOMPARE(note.captured(1).toInt() - 2 + during, logged);
        QCOMPARE(written.size(), 1 + during);
    }

    // A logging thread that does not end within the wait is not destroyed
    // while it runs; it goes once it has finished.
    void loggingThreadOutlastingTheWait()
    {
        LoggerTimings timings = QuietTimings();
        timings.stopWaitMs = 50;
        Logger logger(timings);
        const QList<RegisteredThread*> before = RegisteredThread::Threads();
        logger.SetFileName(iPath, false);
        RegisteredThread* found = nullptr;
        for (RegisteredThread* thread : RegisteredThread::Threads()) {
            if (thread->Name() == QLatin1String("logging thread") && !before.contains(thread))
                found = thread;
        }
        QVERIFY(found);
        // Keeps the logging thread busy past the wait: the stop request is
        // still served, but the thread's event loop cannot return.
        QSemaphore entered;
        QSemaphore release;
        auto* context = new QObject;
        context->moveToThread(found);
        QMetaObject::invokeMethod(
            context,
            [&] {
                entered.release();
                while (!release.tryAcquire(1, 5))
                    QCoreApplication::processEvents();
            },
            Qt::QueuedConnection);
        QVERIFY(entered.tryAcquire(1, 5000));
        logger.Stop();
        QVERIFY(found->isRunning());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(RegisteredThread::Threads().contains(found));
        release.release();
        // Deleted once it has ended (the registry drops it in the destructor).
        QTRY_VERIFY(!RegisteredThread::Threads().contains(found));
        delete context;
    }

private:
    // The whole line that says the given lines were dropped, with the time
    // stamps of the line itself (checked for their form, the first not after
    // the second, the line's own not before either).
    static QString DropNote(const QString& aLine, qint64 aLines, qint64 aBytes)
    {
        const QString stamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}");
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("^(%1)\\|.* logged between (%1) and (%1) were dropped").arg(stamp))
                  .match(aLine);
        if (!match.hasMatch() || match.captured(2) > match.captured(3) || match.captured(3) > match.captured(1))
            return QStringLiteral("(time stamps out of order or missing)");
        return QStringLiteral("%1|30|Warning|LoggerAgent::HandOff|%2 lines (%3 bytes) logged between %4 and %5 were "
                              "dropped: the log folder did not take them in time")
            .arg(match.captured(1))
            .arg(aLines)
            .arg(aBytes)
            .arg(match.captured(2), match.captured(3));
    }

    QTemporaryDir iDir;
    QString iPath;
    int iCount = 0;
    std::unique_ptr<Logger> iReportLogger;
};

QTEST_GUILESS_MAIN(tst_Logger)
#include "tst_Logger.moc"
