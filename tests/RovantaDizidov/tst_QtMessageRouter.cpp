// Qt's messages reach Log.txt through the router, at their level, under the
// function or logging category they came from, with the Logger's rules.
#include "LogCapture.h"
#include "Logger.h"
#include "QtMessageRouter.h"

#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace
{
const char kFunction[] = "void Sample::Operation(int) const";

void Emit(QtMsgType aType, const char* aFunction, const char* aCategory, const char* aText)
{
    const QMessageLogger logger(aFunction ? "Sample.cpp" : nullptr, aFunction ? 12 : 0, aFunction, aCategory);
    switch (aType) {
    case QtDebugMsg:
        logger.debug("%s", aText);
        break;
    case QtInfoMsg:
        logger.info("%s", aText);
        break;
    case QtWarningMsg:
        logger.warning("%s", aText);
        break;
    case QtCriticalMsg:
        logger.critical("%s", aText);
        break;
    case QtFatalMsg:
        break;
    }
}
// Records the messages the router passes on to the handler before it (the
// console), while it is installed.
class ConsoleRecorder
{
public:
    ConsoleRecorder()
    {
        sTexts.clear();
        iPrevious = qInstallMessageHandler(&ConsoleRecorder::Record);
    }
    ~ConsoleRecorder() { qInstallMessageHandler(iPrevious); }
    QStringList Texts() const { return sTexts; }

private:
    static void Record(QtMsgType, const QMessageLogContext&, const QString& aText) { sTexts << aText; }

    static QStringList sTexts;
    QtMessageHandler iPrevious;
};
QStringList ConsoleRecorder::sTexts;
} // namespace

class tst_QtMessageRouter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { iLog.reset(new LogCapture); }
    void init() { iLog->Text(); }

    void qtWarningEndsUpInTheLogAtWarningLevel();
    void levelsAndOrigins_data();
    void levelsAndOrigins();
    void levelOffWritesNothing();
    void urlSecretsAreRedacted();
    void messagesOfOtherThreads();
    void theHandlerBeforeIsPutBack();
    void consoleFollowsTheLevelForDebug_data();
    void consoleFollowsTheLevelForDebug();

private:
    std::unique_ptr<LogCapture> iLog;
};

void tst_QtMessageRouter::qtWarningEndsUpInTheLogAtWarningLevel()
{
    const QtMessageRouter router;
    // What Qt itself writes: a warning without a function.
    QTest::ignoreMessage(QtWarningMsg, "QFile::open: File access not allowed");
    qWarning("QFile::open: File access not allowed");
    const QStringList lines = iLog->Lines();
    QVERIFY2(lines.contains(QStringLiteral("|30|Warning|Qt/default|QFile::open: File access not allowed")),
             qPrintable(lines.join('\n')));
    QVERIFY2(iLog->Path().endsWith(QLatin1String("/Log.txt")), qPrintable(iLog->Path()));
}

void tst_QtMessageRouter::levelsAndOrigins_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("withFunction");
    QTest::addColumn<QString>("line");
    QTest::newRow("debug, our code") << int(QtDebugMsg) << true << "|Debug|Sample::Operation|text";
    QTest::newRow("info, our code") << int(QtInfoMsg) << true << "|Information|Sample::Operation|text";
    QTest::newRow("warning, our code") << int(QtWarningMsg) << true << "|Warning|Sample::Operation|text";
    QTest::newRow("critical, our code") << int(QtCriticalMsg) << true << "|Warning|Sample::Operation|critical: text";
    QTest::newRow("warning, Qt category") << int(QtWarningMsg) << false << "|Warning|Qt/qt.test.router|text";
    QTest::newRow("critical, Qt category") << int(QtCriticalMsg) << false << "|Warning|Qt/qt.test.router|critical: text";
}

void tst_QtMessageRouter::levelsAndOrigins()
{
    QFETCH(int, type);
    QFETCH(bool, withFunction);
    QFETCH(QString, line);
    const QtMessageRouter router;
    QTest::ignoreMessage(QtMsgType(type), "text");
    Emit(QtMsgType(type), withFunction ? kFunction : nullptr, "qt.test.router", "text");
    const QStringList lines = iLog->Lines();
    QVERIFY2(lines.filter(line).size() == 1, qPrintable(lines.join('\n')));
}

void tst_QtMessageRouter::levelOffWritesNothing()
{
    const QtMessageRouter router;
    Logger::GetInstance()->SetLevel(LogCapture::kAllLevels & ~LoggerDefs::Warning);
    QTest::ignoreMessage(QtWarningMsg, "not for the log");
    qWarning("not for the log");
    Logger::GetInstance()->SetLevel(LogCapture::kAllLevels);
    QVERIFY(!iLog->Text().contains(QLatin1String("not for the log")));
}

void tst_QtMessageRouter::urlSecretsAreRedacted()
{
    const QtMessageRouter router;
    const char message[] = "request to https://user:hunter2@example.invalid/a?token=s3cr3t&x=1 failed";
    QTest::ignoreMessage(QtWarningMsg, message);
    qWarning("%s", message);
    const QString text = iLog->Text();
    QVERIFY2(text.contains(QLatin1String("|Warning|Qt/default|request to https://user@example.invalid/a?token=")),
             qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("&x=1 failed")), qPrintable(text));
    QVERIFY(!text.contains(QLatin1String("hunter2")));
    QVERIFY(!text.contains(QLatin1String("s3cr3t")));
}

void tst_QtMessageRouter::messagesOfOtherThreads()
{
    const QtMessageRouter router;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back(QThread::create([i] {
            for (int j = 0; j < 25; ++j)
                QMessageLogger(nullptr, 0, nullptr, "qt.test.worker").info("worker %d line %d", i, j);
        }));
        threads.back()->start();
    }
    for (const auto& thread : threads)
        QVERIFY(thread->wait(30000));
    const QStringList lines = iLog->Lines().filter(QStringLiteral("|Information|Qt/qt.test.worker|worker "));
    QCOMPARE(lines.size(), 100);
}

void tst_QtMessageRouter::theHandlerBeforeIsPutBack()
{
    {
        const QtMessageRouter router;
    }
    QTest::ignoreMessage(QtWarningMsg, "after the router");
    qWarning("after the router");
    QVERIFY(!iLog->Text().contains(QLatin1String("after the router")));
}

// Debug messages reach the console only at a level with the Debug bit, as
// they reach the log; the others reach it at any level (the default 18 too).
void tst_QtMessageRouter::consoleFollowsTheLevelForDebug_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("console");
    const QStringList others{QStringLiteral("info"), QStringLiteral("warning"), QStringLiteral("critical")};
    QTest::newRow("default level") << int(LoggerDefs::kDefaultLevel) << others;
    QTest::newRow("all but debug") << (LogCapture::kAllLevels & ~LoggerDefs::Debug) << others;
    QTest::newRow("debug only") << int(LoggerDefs::Debug) << QStringList{QStringLiteral("debug")} + others;
}

void tst_QtMessageRouter::consoleFollowsTheLevelForDebug()
{
    QFETCH(int, level);
    QFETCH(QStringList, console);
    QStringList passed;
    {
        const ConsoleRecorder recorder;
        const QtMessageRouter router;
        Logger::GetInstance()->SetLevel(level);
        Emit(QtDebugMsg, kFunction, "qt.test.router", "debug");
        Emit(QtInfoMsg, nullptr, "qt.test.router", "info");
        Emit(QtWarningMsg, nullptr, "qt.test.router", "warning");
        Emit(QtCriticalMsg, kFunction, "qt.test.router", "critical");
        Logger::GetInstance()->SetLevel(LogCapture::kAllLevels);
        passed = recorder.Texts();
    }
    QCOMPARE(passed, console);
}

QTEST_GUILESS_MAIN(tst_QtMessageRouter)
#include "tst_QtMessageRouter.moc"
