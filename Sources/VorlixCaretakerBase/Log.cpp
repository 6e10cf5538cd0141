/*
 * Forwards log calls to the static functions of Logger without testing the level here. The RD_*
 * macros test it beforehand through IsOn.
 */
#include "Log.h"

#include "Logger.h"

std::atomic<const std::atomic<int>*> Log::iMask{nullptr};

// Reached from IsOn while iMask is null. Making the Logger also stores this address in iMask, so
// later tests skip the call until Cleanup clears it. The reference points into the Logger and ends
// with it.
const std::atomic<int>& Log::CreateMask()
{
    return Logger::GetInstance()->iLevel;
}

void Log::Information(const char* function, const QString& text)
{
    Logger::LogInformation(function, text);
}

void Log::Debug(const char* function, const QString& text)
{
    Logger::LogDebug(function, text);
}

void Log::Trace(const char* function, const QString& text)
{
    Logger::LogTrace(function, text);
}

void Log::Warning(const char* function, const QString& text)
{
    Logger::LogWarning(function, text);
}

void Log::Error(unsigned code, const char* function, const QString& text, const ErrorExtras& extras)
{
    Logger::LogError(code, function, text, extras);
}

void Log::Exception(unsigned code, const char* function, const QString& text, int value)
{
    Logger::LogException(code, function, text, value);
}

QByteArray Log::FunctionName(const char* prettyFunction)
{
    return Logger::FunctionName(prettyFunction);
}

QByteArray Log::ClassFunction(const QObject* object, const char* operation)
{
    return Logger::ClassFunction(object, operation);
}
