#include "Logger.h"

#include "LoggerAgent.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QObject>

std::atomic<Logger*> Logger::iInstance{nullptr};

namespace
{
QMutex& CreationMutex()
{
    static QMutex theMutex;
    return theMutex;
}
}

Logger::Logger(const LoggerTimings& timings)
    : iAgent(nullptr)
    , iLevel(LoggerDefs::kDefaultLevel)
    , iOwnedAgent(new LoggerAgent(LoggerDefs::kDefaultLevel, nullptr, timings))
    , iTimings(timings)
{
    iAgent.store(iOwnedAgent, std::memory_order_release);
}

Logger::~Logger()
{
    Information("~Logger", QStringLiteral("stopping logging"));
    Stop();
    delete iOwnedAgent;
}

Logger* Logger::CreateInstance()
{
    QMutexLocker locker(&CreationMutex());
    Logger* logger = iInstance.load(std::memory_order_relaxed);
    if (!logger) {
        logger = new Logger();
        Log::iMask.store(&logger->iLevel, std::memory_order_release);
        iInstance.store(logger, std::memory_order_release);
    }
    return logger;
}

void Logger::Cleanup()
{
    Logger* logger;
    {
        QMutexLocker locker(&CreationMutex());
        Log::iMask.store(nullptr, std::memory_order_release);
        logger = iInstance.exchange(nullptr, std::memory_order_acq_rel);
    }
    delete logger;
}

// --- acceptance and locking -----------------------------------------------

bool Logger::Accepts(LoggerAgent* agent, int level) const
{
    return agent && (agent->Level() & level) != 0;
}

bool Logger::Lock(LockMode mode)
{
    switch (mode) {
    case LockMode::None:
        return true;
    case LockMode::Try:
        return iMutex.tryLock(iTimings.lockWaitMs);
    case LockMode::Wait:
        iMutex.lock();
        return true;
    }
    return false;
}

void Logger::Unlock(LockMode mode)
{
    if (mode != LockMode::None)
        iMutex.unlock();
}

void Logger::Line(LockMode mode, unsigned code, int level, const char* function, const QString& text)
{
    // The cheap test first: a disabled level costs no lock and no formatting.
    if (!(GetLevel() & level))
        return;
    if (!Lock(mode))
        return;
    LoggerAgent* agent = Agent();
    if (Accepts(agent, level))
        agent->Log(level, code, function, text);
    Unlock(mode);
}

// --- instance entry points ----------------------------------------------------

void Logger::Information(const char* function, const QString& text)
{
    Line(LockMode::None, 10, LoggerDefs::Information, function, text);
}

void Logger::Debug(const char* function, const QString& text)
{
    Line(LockMode::Try, 20, LoggerDefs::Debug, function, text);
}

void Logger::Trace(const char* function, const QString& text)
{
    Line(LockMode::Try, 25, LoggerDefs::Trace, function, text);
}

void Logger::Warning(const char* function, const QString& text)
{
    Line(LockMode::Wait, 30, LoggerDefs::Warning, function, text);
}

// Error and Exception lines carry extras, which the agent must get together
// with their line: both happen under the Logger's lock.
template <class StoreExtras>
void Logger::LineWithExtras(int level, unsigned code, LoggerDefs::ExtraErrorInfoType type,
                            const char* function, const QString& text, StoreExtras storeExtras)
{
    if (!(GetLevel() & level))
        return;
    RecursiveLocker locker(iMutex);
    LoggerAgent* agent = Agent();
    if (!Accepts(agent, level))
        return;
    storeExtras(agent);
    agent->Log(level, code, function, text, type);
}

void Logger::Error(unsigned code, LoggerDefs::ExtraErrorInfoType type, const char* function,
                   const QString& text, int a, int b)
{
    LineWithExtras(LoggerDefs::Error, code, type, function, text,
                   [&](LoggerAgent* agent) { agent->StoreIntExtras(a, b); });
}

void Logger::Error(unsigned code, LoggerDefs::ExtraErrorInfoType type, const char* function,
                   const QString& text, const QString& extra)
{
    LineWithExtras(LoggerDefs::Error, code, type, function, text,
                   [&](LoggerAgent* agent) { agent->StoreExtraText(extra); });
}

void Logger::Error(unsigned code, LoggerDefs::ExtraErrorInfoType type, unsigned x, unsigned y,
                   const char* function, const QString& text)
{
    LineWithExtras(LoggerDefs::Error, code, type, function, text,
                   [&](LoggerAgent* agent) { agent->StoreHexExtras(x, y); });
}

void Logger::Exception(unsigned code, const char* function, const QString& text, int value)
{
    LineWithExtras(LoggerDefs::Exception, code, LoggerDefs::NoExtraInfo, function, text,
                   [&](LoggerAgent* agent) { agent->StoreFirstInt(value); });
}

void Logger::UnknownException(unsigned code, const char* function)
{
    Exception(code, function, QStringLiteral("Unknown exception has been caught."), 0);
}

// --- instance administration ----------------------------------------------------

void Logger::SetLevel(int mask)
{
    RecursiveLocker locker(iMutex);
    if (LoggerAgent* agent = Agent()) {
        agent->SetLevel(mask);
        iLevel.store(mask, std::memory_order_relaxed);
    }
}

bool Logger::ResetLevel(int mask)
{
    RecursiveLocker locker(iMutex);
    LoggerAgent* agent = Agent();
    if (!agent)
        return false;
    const bool changed = agent->ResetLoggingLevel(mask, 10, "Logger::ResetLoggingLevel",
                                                  QStringLiteral("resetting log level %1").arg(mask));
    iLevel.store(agent->Level(), std::memory_order_relaxed);
    return changed;
}

bool Logger::LoggingEnabled(int bits) const
{
    return (GetLevel() & bits) == bits && Agent();
}

bool Logger::TraceLoggingEnabled() const
{
    return LoggingEnabled(LoggerDefs::Trace);
}

void Logger::SetReporter(IErrorReporter* reporter)
{
    RecursiveLocker locker(iMutex);
    if (LoggerAgent* agent = Agent())
        agent->SetErrorReporter(reporter);
}

void Logger::SetStackTraceFlag(bool enabled)
{
    RecursiveLocker locker(iMutex);
    if (LoggerAgent* agent = Agent())
        agent->SetStackTrace(enabled);
}

void Logger::SetFileName(const QString& path, bool replace)
{
    LoggerAgent* agent = Agent();
    if (!agent)
        return;
    const QString current = agent->LoggerFileName();
    if (!current.isEmpty() && replace) {
        Information("Logger::SetLoggerFileName", QStringLiteral("Existing path is %1").arg(current));
        Information("Logger::SetLoggerFileName", QStringLiteral("New path is %1").arg(path));
    }
    {
        RecursiveLocker locker(iMutex);
        agent = Agent();
        if (!agent || (!replace && !agent->LoggerFileName().isEmpty()))
            return;
    }
    // Without the Logger lock: the switch waits for the old writer, and the
    // Warning and Error lines of other threads meanwhile must not wait for
    // it. The agent stays allocated until this Logger goes, and a stop that
    // comes meanwhile is serialised with the switch by the agent.
    agent->SetLoggerFileName(path);
}

const QString& Logger::FileName() const
{
    static const QString empty;
    LoggerAgent* agent = Agent();
    return agent ? agent->LoggerFileName() : empty;
}

bool Logger::Flush(int waitMs)
{
    // No Logger lock: the agent stays allocated until this Logger goes, and
    // a stop that detaches it meanwhile makes the agent's flush say false.
    LoggerAgent* agent = Agent();
    return agent && agent->Flush(waitMs);
}

void Logger::Stop(const QDeadlineTimer& deadline)
{
    // A second stop (a fatal message on another thread) waits until the
    // first has ended, which is bounded, and then finds nothing to stop.
    std::lock_guard<std::recursive_mutex> stopping(iStopMutex);
    LoggerAgent* agent = nullptr;
    {
        RecursiveLocker locker(iMutex);
        agent = Agent();
        if (!agent)
            return;
        // Detach: from now on every entry point does nothing. The agent
        // itself stays allocated until this Logger is destroyed, so that a
        // thread that read the pointer just before can still finish its call
        // safely.
        iAgent.store(nullptr, std::memory_order_release);
        iLevel.store(0, std::memory_order_relaxed);
    }
    // Without the Logger lock: a thread that logs while the writer is waited
    // for finds no agent and returns, instead of waiting for the stop.
    agent->Shutdown(QStringLiteral("stopping logging file path is %1"), deadline);
}

// --- the process-wide instance ----------------------------------------------------

void Logger::LogError(unsigned code, LoggerDefs::ExtraErrorInfoType type, const char* function,
                      const QString& text, int a, int b)
{
    GetInstance()->Error(code, type, function, text, a, b);
}

void Logger::LogError(unsigned code, LoggerDefs::ExtraErrorInfoType type, const char* function,
                      const QString& text, const QString& extra)
{
    GetInstance()->Error(code, type, function, text, extra);
}

void Logger::LogError(unsigned code, LoggerDefs::ExtraErrorInfoType type, unsigned x, unsigned y,
                      const char* function, const QString& text)
{
    GetInstance()->Error(code, type, x, y, function, text);
}

void Logger::LogException(unsigned code, const char* function, const QString& text, int value)
{
    GetInstance()->Exception(code, function, text, value);
}

void Logger::LogUnknownException(unsigned code, const char* function)
{
    GetInstance()->UnknownException(code, function);
}

bool Logger::ResetLoggingLevel(int mask)
{
    return GetInstance()->ResetLevel(mask);
}

bool Logger::LoggingEnabledTrace()
{
    Logger* logger = GetInstance();
    RecursiveLocker locker(logger->iMutex);
    return logger->TraceLoggingEnabled();
}

void Logger::SetErrorReporter(IErrorReporter* reporter)
{
    GetInstance()->SetReporter(reporter);
}

void Logger::SetStackTrace(bool enabled)
{
    GetInstance()->SetStackTraceFlag(enabled);
}

bool Logger::StackLoggingEnabled()
{
    return true;
}

void Logger::SetLoggerFileName(const QString& path, bool replace)
{
    GetInstance()->SetFileName(path, replace);
}

const QString& Logger::GetLoggerFileName()
{
    return GetInstance()->FileName();
}

void Logger::StopLogging(const QDeadlineTimer& deadline)
{
    GetInstance()->Stop(deadline);
}

bool Logger::FlushLogging(int waitMs)
{
    return GetInstance()->Flush(waitMs);
}

// --- the typed error call and the function names of the RD_* macros ---------------

void Logger::LogError(unsigned code, const char* function, const QString& text, const ErrorExtras& extras)
{
    Logger* logger = GetInstance();
    switch (extras.Stored()) {
    case ErrorExtras::Storage::Ints:
        logger->Error(code, extras.Kind(), function, text, extras.A(), extras.B());
        break;
    case ErrorExtras::Storage::Text:
        logger->Error(code, extras.Kind(), function, text, extras.ExtraText());
        break;
    case ErrorExtras::Storage::Hex:
        logger->Error(code, extras.Kind(), extras.X(), extras.Y(), function, text);
        break;
    }
}

QByteArray Logger::FunctionName(const char* prettyFunction)
{
    const QByteArray pretty(prettyFunction ? prettyFunction : "");
    const int size = pretty.size();
    // The parameter list: the first "(" outside template brackets; an
    // operator's own symbol ("operator()", "operator<") is skipped.
    int open = -1;
    int depth = 0;
    for (int i = 0; i < size; ++i) {
        const char c = pretty.at(i);
        if (pretty.mid(i, 8) == "operator" && (i == 0 || pretty.at(i - 1) == ':' || pretty.at(i - 1) == ' ')) {
            i += 8;
            if (pretty.mid(i, 2) == "()")
                i += 2;
            while (i < size && pretty.at(i) != '(')
                ++i;
            if (depth == 0) {
                open = i;
                break;
            }
            continue;
        }
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (c == '(' && depth == 0) {
            open = i;
            break;
        }
    }
    if (open < 0)
        open = size;
    // The qualified name ends there and starts after the last blank outside
    // template brackets (the return type and specifiers come before it).
    int start = 0;
    depth = 0;
    for (int i = open - 1; i >= 0; --i) {
        const char c = pretty.at(i);
        if (c == '>')
            ++depth;
        else if (c == '<' && depth > 0)
            --depth;
        else if (c == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    const QByteArray qualified = pretty.mid(start, open - start);
    // Template arguments and anonymous namespaces are left out.
    QByteArray name;
    name.reserve(qualified.size());
    depth = 0;
    for (int i = 0; i < qualified.size(); ++i) {
        const char c = qualified.at(i);
        if (qualified.mid(i, 8) == "operator") {
            name += qualified.mid(i);
            break;
        }
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (depth == 0)
            name += c;
    }
    name.replace("{anonymous}::", "");
    return name;
}

QByteArray Logger::ClassFunction(const QObject* object, const char* operation)
{
    QByteArray name(object ? object->metaObject()->className() : "");
    name += "::";
    name += operation;
    return name;
}
