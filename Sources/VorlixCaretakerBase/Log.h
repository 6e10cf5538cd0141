#pragma once

#include "ErrorExtras.h"
#include "LoggerDefs.h"
#include "VorlixCaretakerBaseExport.h"

#include <QByteArray>
#include <QString>

#include <atomic>

class QObject;

// What a file that only writes log lines needs: the RD_* macros below and
// the entry points they call, on the process-wide Logger. The Logger class
// itself (Logger.h: levels, file names, the error reporter, the logging
// thread) is included only where those are set up, so that a change to it
// rebuilds those files alone.
class VORLIXCARETAKERBASE_EXPORT Log
{
public:
    Log() = delete;

    // Whether lines of this level (a LoggerDefs bit) are written now; the
    // same as Logger::IsOn. Creates the process-wide Logger on first use.
    // Inline so that a level test costs two loads.
    static bool IsOn(int level)
    {
        const std::atomic<int>* mask = iMask.load(std::memory_order_acquire);
        if (!mask)
            mask = &CreateMask();
        return (mask->load(std::memory_order_relaxed) & level) != 0;
    }

    // Logger::LogInformation, LogDebug, LogTrace, LogWarning: the line is
    // written when its level is on.
    static void Information(const char* function, const QString& text);
    static void Debug(const char* function, const QString& text);
    static void Trace(const char* function, const QString& text);
    static void Warning(const char* function, const QString& text);
    // Logger::LogError in the typed form.
    static void Error(unsigned code, const char* function, const QString& text, const ErrorExtras& extras);
    // Logger::LogException.
    static void Exception(unsigned code, const char* function, const QString& text, int value);

    // Logger::FunctionName and Logger::ClassFunction.
    static QByteArray FunctionName(const char* prettyFunction);
    static QByteArray ClassFunction(const QObject* object, const char* operation);

private:
    friend class Logger;
    // The level mask of the process-wide Logger, made on first use.
    static const std::atomic<int>& CreateMask();
    // Points at the process-wide Logger's mask while there is one; the
    // Logger sets it when it makes the instance and clears it in Cleanup.
    static std::atomic<const std::atomic<int>*> iMask;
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
// Where a block of several lines shares one test, use Log::IsOn(level)
// with the RD_*_AS forms or the Log entry points inside it.

#define RD_LOG_FUNCTION_()                                                                         \
    ([]() -> const char* {                                                                         \
        static const QByteArray rdName = ::Log::FunctionName(static_cast<const char*>(__PRETTY_FUNCTION__)); \
        return rdName.constData();                                                                 \
    }())

#define RD_LOG_AT_(level, call, function, text)                                                    \
    do {                                                                                           \
        if (::Log::IsOn(LoggerDefs::level))                                                        \
            ::Log::call((function), (text));                                                       \
    } while (0)

// The function name "<run-time class name>::<operation>" for the *_AS forms;
// built only when the line is written.
#define RD_CLASS_FUNCTION(object, operation) (::Log::ClassFunction((object), (operation)).constData())

#define RD_TRACE(text) RD_LOG_AT_(Trace, Trace, RD_LOG_FUNCTION_(), text)
#define RD_DEBUG(text) RD_LOG_AT_(Debug, Debug, RD_LOG_FUNCTION_(), text)
#define RD_INFO(text) RD_LOG_AT_(Information, Information, RD_LOG_FUNCTION_(), text)
#define RD_WARNING(text) RD_LOG_AT_(Warning, Warning, RD_LOG_FUNCTION_(), text)

#define RD_TRACE_AS(function, text) RD_LOG_AT_(Trace, Trace, function, text)
#define RD_DEBUG_AS(function, text) RD_LOG_AT_(Debug, Debug, function, text)
#define RD_INFO_AS(function, text) RD_LOG_AT_(Information, Information, function, text)
#define RD_WARNING_AS(function, text) RD_LOG_AT_(Warning, Warning, function, text)

#define RD_ERROR_AS(function, code, extras, text)                                                  \
    do {                                                                                           \
        if (::Log::IsOn(LoggerDefs::Error))                                                        \
            ::Log::Error((code), (function), (text), (extras));                                    \
    } while (0)
#define RD_ERROR(code, extras, text) RD_ERROR_AS(RD_LOG_FUNCTION_(), code, extras, text)

#define RD_EXCEPTION_AS(function, code, text, value)                                               \
    do {                                                                                           \
        if (::Log::IsOn(LoggerDefs::Exception))                                                    \
            ::Log::Exception((code), (function), (text), (value));                                 \
    } while (0)
#define RD_EXCEPTION(code, text, value) RD_EXCEPTION_AS(RD_LOG_FUNCTION_(), code, text, value)
