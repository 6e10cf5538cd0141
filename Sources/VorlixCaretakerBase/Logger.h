#pragma once

#include "LoggerDefs.h"
#include "LoggerLock.h"
#include "VorlixCaretakerBaseExport.h"

#include <QMutex>
#include <QString>

#include <atomic>

class IErrorReporter;
class LoggerAgent;
class QObject;

// The report extras of an Error line: what is stored with it and how its
// report id is built (LoggerDefs::ExtraErrorInfoType).
//   RD_ERROR(0x02000046, ErrorExtras::First(status), text);  // id "33554502_<status>"
class VORLIXCARETAKERBASE_EXPORT ErrorExtras
{
public:
    // "code": nothing stored.
    static ErrorExtras None() { return ErrorExtras(LoggerDefs::NoExtraInfo, -1, -1); }
    // "code_<b in hex>", a and b stored.
    static ErrorExtras HexSecond(int a, int b) { return ErrorExtras(LoggerDefs::HexSecondInt, a, b); }
    // "code_<b in hex>_<a>", a and b stored.
    static ErrorExtras HexSecondAndFirst(int a, int b)
    {
        return ErrorExtras(LoggerDefs::HexSecondIntAndFirstInt, a, b);
    }
    // "code_<a>", a (and b) stored.
    static ErrorExtras First(int a, int b = -1) { return ErrorExtras(LoggerDefs::FirstInt, a, b); }
    // "code_<text>", the text stored.
    static ErrorExtras Text(const QString& text);
    // "code_<x hex>_<y hex>", x and y stored as hexadecimal texts.
    static ErrorExtras TwoHex(unsigned x, unsigned y);
    // A kind named by number (a message table) with two ints stored.
    static ErrorExtras Ints(LoggerDefs::ExtraErrorInfoType kind, int a, int b = -1)
    {
        return ErrorExtras(kind, a, b);
    }
    // A kind named by number with a text stored.
    static ErrorExtras KindText(LoggerDefs::ExtraErrorInfoType kind, const QString& text);

    enum class Storage { Ints, Text, Hex };
    LoggerDefs::ExtraErrorInfoType Kind() const { return iKind; }
    Storage Stored() const { return iStorage; }
    int A() const { return iA; }
    int B() const { return iB; }
    unsigned X() const { return iX; }
    unsigned Y() const { return iY; }
    const QString& ExtraText() const { return iText; }

private:
    ErrorExtras(LoggerDefs::ExtraErrorInfoType kind, int a, int b) : iKind(kind), iA(a), iB(b) {}
    LoggerDefs::ExtraErrorInfoType iKind;
    Storage iStorage = Storage::Ints;
    int iA = -1;
    int iB = -1;
    unsigned iX = 0;
    unsigned iY = 0;
    QString iText;
};

// Durations and sizes of the logging machinery. The defaults are the
// production values; tests give a separate Logger shorter ones.
struct VORLIXCARETAKERBASE_EXPORT LoggerTimings
{
    int flushTimerMs = 5000;            // period of the hand-off-by-age timer
    int quietMs = 30000;                // buffered lines older than this are handed on
    int batchBytes = 5000;              // a buffer larger than this is handed on at once
    int pendingLimitBytes = 1024 * 1024; // most kept while no writer runs
    qint64 rotateBytes = 104857600;     // a log file larger than this is rotated
    qint64 rotateSeconds = 86400;       // a log file older than this is rotated
    int stopWaitMs = 10000;             // wait for the logging thread to end
    int lockWaitMs = 1000;              // timed lock attempts
};

// The one logging service of the process.
//
// Callers write lines with the RD_* macros at the end of this header: they
// test the level bit first and build the text only when it is set. The
// static Log* entry points they call use the process-wide instance; the
// instance methods of the same names without "Log" work on a given Logger.
//
// Lines are formatted on the caller's thread into a buffer and written to the
// log file by the "logging thread" (see LoggerAgent, LoggerWorker). Error and
// Exception lines are also passed to the installed IErrorReporter.
class VORLIXCARETAKERBASE_EXPORT Logger
{
public:
    // A separate Logger (tests, tools). The process-wide one comes from
    // GetInstance. Its agent lives in the constructing thread.
    explicit Logger(const LoggerTimings& timings = LoggerTimings());
    virtual ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // --- the process-wide instance -------------------------------------
    // Created on first use. Inline so that a level test costs two loads.
    static Logger* GetInstance()
    {
        Logger* logger = iInstance.load(std::memory_order_acquire);
        return logger ? logger : CreateInstance();
    }

    // Whether lines of this level (a LoggerDefs bit) are written now.
    static bool IsOn(int level) { return (GetInstance()->GetLevel() & level) != 0; }

    // A line whose level is off costs a level test and nothing else.
    static void LogInformation(const char* function, const QString& text)
    {
        Logger* logger = GetInstance();
        if (logger->GetLevel() & LoggerDefs::Information)
            logger->Information(function, text);
    }
    static void LogDebug(const char* function, const QString& text)
    {
        Logger* logger = GetInstance();
        if (logger->GetLevel() & LoggerDefs::Debug)
            logger->Debug(function, text);
    }
    static void LogTrace(const char* function, const QString& text)
    {
        Logger* logger = GetInstance();
        if (logger->GetLevel() & LoggerDefs::Trace)
            logger->Trace(function, text);
    }
    static void LogWarning(const char* function, const QString& text)
    {
        Logger* logger = GetInstance();
        if (logger->GetLevel() & LoggerDefs::Warning)
            logger->Warning(function, text);
    }
    // Stores a and b (callers without extras pass -1, -1).
    static void LogError(unsigned code, LoggerDefs::ExtraErrorInfoType type, const char* function,
                         const QString& text, int a = -1, int b = -1);
    // Stores the extra text.
    static void LogError(unsigned code, LoggerDefs::ExtraErrorInfoType type, const char* function,
                         const QString& text, const QString& extra);
    // Stores x and y as lower-case hexadecimal texts.
    static void LogError(unsigned code, LoggerDefs::ExtraErrorInfoType type, unsigned x, unsigned y,
                         const char* function, const QString& text);
    // Stores value as the first int extra; the report id is the code alone.
    // The typed form the RD_ERROR macros use.
    static void LogError(unsigned code, const char* function, const QString& text,
                         const ErrorExtras& extras);
    static void LogException(unsigned code, const char* function, const QString& text, int value);

    // "Class::Operation" out of a compiler's pretty function text
    // ("void Ns::Class::Operation(int) const" gives "Ns::Class::Operation";
    // a lambda logs under its enclosing function). Used by the RD_* macros.
    static QByteArray FunctionName(const char* prettyFunction);
    // "<run-time class name of the object>::<operation>": the function name
    // of classes whose subclasses log under their own class name.
    static QByteArray ClassFunction(const QObject* object, const char* operation);
    static void LogUnknownException(unsigned code, const char* function);

    static bool ResetLoggingLevel(int mask);
    static bool LoggingEnabledTrace();
    static void SetErrorReporter(IErrorReporter* reporter);
    static void SetStackTrace(bool enabled);
    static bool StackLoggingEnabled();
    static void SetLoggerFileName(const QString& path, bool replace);
    static const QString& GetLoggerFileName();
    static void StopLogging();
    // Deletes the process-wide instance and clears the instance pointer.
    static void Cleanup();

    // --- a given instance ------------------------------------------------
    void Information(const char* function, const QString& text);
    void Debug(const char* function, const QString& text);
    void Trace(const char* function, const QString& text);
    void Warning(const char* function, const QString& text);
    void Error(unsigned code, LoggerDefs::ExtraErrorInfoType type, const char* function,
               const QString& text, int a = -1, int b = -1);
    void Error(unsigned code, LoggerDefs::ExtraErrorInfoType type, const char* function,
               const QString& text, const QString& extra);
    void Error(unsigned code, LoggerDefs::ExtraErrorInfoType type, unsigned x, unsigned y,
               const char* function, const QString& text);
    void Exception(unsigned code, const char* function, const QString& text, int value);
    void UnknownException(unsigned code, const char* function);

    // The mask; 0 once logging has stopped. No lock.
    int GetLevel() const { return iLevel.load(std::memory_order_relaxed); }
    // Sets the mask without a line and without the 255 check.
    void SetLevel(int mask);
    // Changes the mask unless it is the locked 255 (see LoggerAgent).
    bool ResetLevel(int mask);
    // True when all the given LoggerDefs::LogValues bits are in the mask.
    bool LoggingEnabled(int bits) const;
    bool TraceLoggingEnabled() const;
    void SetReporter(IErrorReporter* reporter);
    void SetStackTraceFlag(bool enabled);
    // Sets the log file: when replace is true or no name is set yet, the
    // writer switches to the path; otherwise nothing changes.
    void SetFileName(const QString& path, bool replace);
    // The current file name; empty before the first one and after stopping.
    const QString& FileName() const;
    // Writes everything buffered, stops the writer for good; from then on
    // every entry point of this Logger does nothing.
    void Stop();

    // The process-wide instance; null until the first GetInstance and after
    // Cleanup.
    static std::atomic<Logger*> iInstance;

private:
    static Logger* CreateInstance();
    enum class LockMode { None, Try, Wait };
    LoggerAgent* Agent() const { return iAgent.load(std::memory_order_acquire); }
    bool Accepts(LoggerAgent* agent, int level) const;
    bool Lock(LockMode mode);
    void Unlock(LockMode mode);
    void Line(LockMode mode, unsigned code, int level, const char* function, const QString& text);
    template <class StoreExtras>
    void LineWithExtras(int level, unsigned code, LoggerDefs::ExtraErrorInfoType type,
                        const char* function, const QString& text, StoreExtras storeExtras);

    LoggerLock iMutex;
    std::atomic<LoggerAgent*> iAgent;
    std::atomic<int> iLevel;     // the agent's mask, mirrored for the lock-free tests
    LoggerAgent* iOwnedAgent;    // kept alive after Stop so racing callers stay safe
    LoggerTimings iTimings;
};

// --- The one way to log --------------------------------------------------------
// Each macro tests the level first: the text expression (and anything it
// formats) is evaluated only when the line will be written. The function name
// is the enclosing function's "Class::Operation", worked out once per call
// site; the *_AS forms take it explicitly where a line must name another one.
//
//   RD_TRACE(QStringLiteral("Enter."));
//   RD_DEBUG(QStringLiteral("url %1").arg(url));
//   RD_WARNING_AS("CaretakerManager::Start", QStringLiteral("no cache folder"));
//   RD_ERROR(0x0200007D, ErrorExtras::First(productId), QStringLiteral("..."));
//   RD_EXCEPTION(0x0600002B, text, -1);
//   RD_TRACE_AS(RD_CLASS_FUNCTION(this, "Refresh"), QStringLiteral("Enter."));
//
// Where a block of several lines shares one test, use Logger::IsOn(level)
// with the RD_*_AS forms or the Logger::Log* entry points inside it.

#define RD_LOG_FUNCTION_()                                                                         \
    ([]() -> const char* {                                                                        \
        static const QByteArray rdName = Logger::FunctionName(static_cast<const char*>(__PRETTY_FUNCTION__)); \
        return rdName.constData();                                                                \
    }())

#define RD_LOG_AT_(level, call, function, text)                                                    \
    do {                                                                                           \
        if (Logger::IsOn(LoggerDefs::level))                                                       \
            Logger::call((function), (text));                                                      \
    } while (0)

// The function name "<run-time class name>::<operation>" for the *_AS forms;
// built only when the line is written.
#define RD_CLASS_FUNCTION(object, operation) (Logger::ClassFunction((object), (operation)).constData())

#define RD_TRACE(text) RD_LOG_AT_(Trace, LogTrace, RD_LOG_FUNCTION_(), text)
#define RD_DEBUG(text) RD_LOG_AT_(Debug, LogDebug, RD_LOG_FUNCTION_(), text)
#define RD_INFO(text) RD_LOG_AT_(Information, LogInformation, RD_LOG_FUNCTION_(), text)
#define RD_WARNING(text) RD_LOG_AT_(Warning, LogWarning, RD_LOG_FUNCTION_(), text)

#define RD_TRACE_AS(function, text) RD_LOG_AT_(Trace, LogTrace, function, text)
#define RD_DEBUG_AS(function, text) RD_LOG_AT_(Debug, LogDebug, function, text)
#define RD_INFO_AS(function, text) RD_LOG_AT_(Information, LogInformation, function, text)
#define RD_WARNING_AS(function, text) RD_LOG_AT_(Warning, LogWarning, function, text)

#define RD_ERROR_AS(function, code, extras, text)                                                  \
    do {                                                                                           \
        if (Logger::IsOn(LoggerDefs::Error))                                                       \
            Logger::LogError((code), (function), (text), (extras));                                \
    } while (0)
#define RD_ERROR(code, extras, text) RD_ERROR_AS(RD_LOG_FUNCTION_(), code, extras, text)

#define RD_EXCEPTION_AS(function, code, text, value)                                               \
    do {                                                                                           \
        if (Logger::IsOn(LoggerDefs::Exception))                                                   \
            Logger::LogException((code), (function), (text), (value));                             \
    } while (0)
#define RD_EXCEPTION(code, text, value) RD_EXCEPTION_AS(RD_LOG_FUNCTION_(), code, text, value)
