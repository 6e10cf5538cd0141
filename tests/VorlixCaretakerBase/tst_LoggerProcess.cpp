// The process-wide Logger through the static entry points, up to its stop
// and clean-up.

#include "LogTestSupport.h"
#include "Logger.h"

#include <QTemporaryDir>
#include <QtTest>

// Drives the one Logger that a process shares, through its static calls, and reads back both the
// log file and the ids that a RecordingReporter collected. The slots share that instance and Qt
// Test runs them in the order they are declared: the first ends by stopping the Logger, and the
// second starts from that stopped instance and clears it. After that, either a call of GetInstance
// or a mere level test has to make a new one.
class tst_LoggerProcess : public QObject
{
    Q_OBJECT

private slots:
    void staticEntryPointsUseTheOneInstance()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Log.txt"));
        // Holds whether or not an instance exists yet: GetInstance, which would make one, is
        // evaluated only when the pointer is already set.
        QVERIFY(!Logger::iInstance.load() || Logger::iInstance.load() == Logger::GetInstance());
        Logger* logger = Logger::GetInstance();
        QCOMPARE(Logger::iInstance.load(), logger);
        QCOMPARE(logger->GetLevel(), 18);
        QVERIFY(Logger::StackLoggingEnabled());
        // Switching the stack trace off leaves StackLoggingEnabled true.
        Logger::SetStackTrace(false);
        QVERIFY(Logger::StackLoggingEnabled());

        RecordingReporter reporter;
        Logger::SetErrorReporter(&reporter);
        Logger::SetLoggerFileName(path, false);
        QCOMPARE(Logger::GetLoggerFileName(), path);
        QVERIFY(Logger::ResetLoggingLevel(LoggerDefs::Information | LoggerDefs::Error | LoggerDefs::Warning |
                                          LoggerDefs::Exception | LoggerDefs::Trace));
        QVERIFY(Logger::LoggingEnabledTrace());
        Logger::LogInformation("P::I", QStringLiteral("i"));
        Logger::LogDebug("P::D", QStringLiteral("not written"));
        Logger::LogTrace("P::T", QStringLiteral("t"));
        Logger::LogWarning("P::W", QStringLiteral("w"));
        // The reported id is the code in decimal, with the extra values appended as the kind
        // selects: 0x0b000030 is 184549424, and FirstInt adds only the 5, not the -1. TwoHexValues
        // turns 10 and 11 into "_a_b".
        Logger::LogError(0x0b000030, LoggerDefs::FirstInt, "P::E", QStringLiteral("e"), 5, -1);
        Logger::LogError(0x0b000031, LoggerDefs::ExtraText, "P::E", QStringLiteral("e"), QStringLiteral("x"));
        Logger::LogError(0x0b000032, LoggerDefs::TwoHexValues, 10u, 11u, "P::E", QStringLiteral("e"));
        Logger::LogException(0x0b000033, "P::X", QStringLiteral("x"), 3);
        Logger::LogUnknownException(0x0b000034, "P::U");
        // The reporter is a local object, so it is taken out before it goes. The next error still
        // reaches the file, as 184549429, but not the list of ids.
        Logger::SetErrorReporter(nullptr);
        Logger::LogError(0x0b000035, LoggerDefs::NoExtraInfo, "P::E", QStringLiteral("unreported"));
        QCOMPARE(reporter.Ids(), QStringList({"184549424_5", "184549425_x", "184549426_a_b", "184549427",
                                              "184549428"}));

        // No flush is needed before the file is read: the stop writes out what is waiting, its own
        // line last. The instance itself stays, with mask 0, so the pointer may still be used.
        Logger::StopLogging();
        QCOMPARE(logger->GetLevel(), 0);
        QVERIFY(Logger::GetLoggerFileName().isEmpty());
        QVERIFY(!Logger::ResetLoggingLevel(63));
        Logger::LogError(0x0b000036, LoggerDefs::NoExtraInfo, "P::E", QStringLiteral("after stop"));
        QCOMPARE(Bodies(ReadLines(path)),
                 QStringList({"|10|Information|Logger::ResetLoggingLevel|resetting log level 31",
                              "|10|Information|P::I|i", "|25|Trace|P::T|t", "|30|Warning|P::W|w",
                              "|184549424|Error|P::E|e", "|184549425|Error|P::E|e", "|184549426|Error|P::E|e",
                              "|184549427|Exception|P::X|x",
                              "|184549428|Exception|P::U|Unknown exception has been caught.",
                              "|184549429|Error|P::E|unreported",
                              "|10|Information|Logger::StopLogging|stopping logging file path is " + path}));
    }

    // After Cleanup no dangling instance is left: a later use gets a fresh
    // Logger, and the level test of the RD_* macros (Log::IsOn) follows it.
    void cleanupClearsTheInstance()
    {
        Logger::Cleanup();
        QCOMPARE(Logger::iInstance.load(), nullptr);
        Logger* fresh = Logger::GetInstance();
        QVERIFY(fresh);
        QCOMPARE(Logger::iInstance.load(), fresh);
        // The mask tells a new instance from the stopped one, which had 0; comparing addresses
        // would not, since memory can be reused.
        QCOMPARE(fresh->GetLevel(), 18);
        fresh->SetLevel(LoggerDefs::Debug);
        QVERIFY(Log::IsOn(LoggerDefs::Debug));
        QVERIFY(!Log::IsOn(LoggerDefs::Error));
        Logger::Cleanup();
        QCOMPARE(Logger::iInstance.load(), nullptr);

        // The level test alone makes the next instance, with the default mask.
        QVERIFY(!Log::IsOn(LoggerDefs::Debug));
        QVERIFY(Log::IsOn(LoggerDefs::Error));
        QVERIFY(Logger::iInstance.load());
        Logger::Cleanup();
        QCOMPARE(Logger::iInstance.load(), nullptr);
    }
};

QTEST_GUILESS_MAIN(tst_LoggerProcess)
#include "tst_LoggerProcess.moc"
