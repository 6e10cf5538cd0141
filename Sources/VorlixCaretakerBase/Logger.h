#pragma once

#include "ErrorExtras.h"
#include "Log.h"
#include "LoggerDefs.h"
#include "RecursiveLock.h"
#include "VorlixCaretakerBaseExport.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QString>

#include <atomic>
#include <mutex>

class IErrorReporter;
class LoggerAgent;
class QObject;

// Durations and sizes of the logging machinery. The defaults are the
// production values; tests give a separate Logger shorter ones.
struct VORLIXCARETAKERBASE_EXPORT LoggerTimings
{
    int flushTimerMs = 5000;            // period of the hand-off-by-age timer
    int quietMs = 30000;                // buffered lines older than this are handed on
    int batchBytes = 5000;              // a buffer larger than this is handed on at once
    int pendingLimitBytes = 1024 * 1024; // most kept while no writer runs
    qint64 queueBytes = qint64(4) << 20; // most handed to the writer and not yet written; lines beyond are dropped
    qint64 rotateBytes = 104857600;     // a log file larger than this is rotated
    qint64 rotateSeconds = 86400;       // a log file older than this is rotated
    qint64 folderBytes = qint64(512) << 20; // most the log file and its rotated copies hold together
    int lineBytes = 64 * 1024;          // most bytes of one line's text; a longer text is cut, with a mark
    int stopWriteMs = 10000;            // a stop gives the writer this long to write what it was handed; then
                                        // it is given up, and what it has not begun to write is dropped
    int stopWaitMs = 10000;             // then the most it waits for the writer's write under way and its
                                        // thread to end: a stop ends at most stopWriteMs + stopWaitMs after
                                        // it began, or earlier at its caller's deadline, and the writer
                                        // begins only what, at the pace of its last writes, can end by then
    int lockWaitMs = 1000;              // timed lock attempts
};

// The one logging service of the process.
//
// Callers write lines with the RD_* macros of Log.h (which is all a file that
// only logs includes): they test the level bit first and build the text only
// when it is set. The static Log* entry points use the process-wide
// instance; the instance methods of the same names without "Log" work on a
// given Logger.
//
// Lines are formatted on the caller's thread into a buffer and written to the
// log file by the "logging thread" (see LoggerAgent, LoggerWorker). A thread
// that logs never waits for the file: what the writer has not yet written is
// kept up to queueBytes, and lines beyond that are dropped and counted; once
// the writer has caught up, one Warning line says how many (see
// LoggerAgent). Error and Exception lines are also passed to the installed
// IErrorReporter.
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
    // Stop on the process-wide instance; see Stop.
    static void StopLogging(const QDeadlineTimer& deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // Flush on the process-wide instance.
    static bool FlushLogging(int waitMs);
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
    // Hands every line logged so far to the writer and waits, at most waitMs,
    // until the file has them (and the line saying what was dropped, when
    // lines were dropped). True when it has; false when the writer did not
    // finish in time (a stalled folder), when there is no log file and after
    // Stop. For a thread that may block (the packing of the log upload), not
    // the GUI thread; other threads keep logging meanwhile.
    bool Flush(int waitMs);
    // Writes everything buffered, stops the writer for good; from then on
    // every entry point of this Logger does nothing. Waits for the writer
    // at most stopWriteMs and then for the logging thread at most
    // stopWaitMs, never past deadline (a program's end gives the stop what
    // is left of its own), whatever the log folder does: a writer that has
    // not written everything by then (a slow folder, or one that stopped
    // answering) is given up, and the lines it has not begun to write are
    // counted as dropped (see LoggerAgent); the writer begins no write
    // that, at the pace of its last ones, could not end before the stop
    // returns. Holds no lock that a line takes while it waits: threads that
    // log meanwhile return at once. A second stop waits for the first one to
    // end.
    void Stop(const QDeadlineTimer& deadline = QDeadlineTimer(QDeadlineTimer::Forever));

    // The process-wide instance; null until the first GetInstance and after
    // Cleanup.
    static std::atomic<Logger*> iInstance;

private:
    friend class Log; // reads the process-wide instance's mask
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

    RecursiveLock iMutex;
    std::recursive_mutex iStopMutex; // one stop at a time; never taken by a line
    std::atomic<LoggerAgent*> iAgent;
    std::atomic<int> iLevel;     // the agent's mask, mirrored for the lock-free tests
    LoggerAgent* iOwnedAgent;    // kept alive after Stop so racing callers stay safe
    LoggerTimings iTimings;
};
