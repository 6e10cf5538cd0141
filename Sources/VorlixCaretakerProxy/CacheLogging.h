/*
 * Gives the cache's sources logger levels as plain int constants, a short text for flags and a
 * shorter call for logging errors.
 */
#pragma once

#include "Logger.h"

#include <QString>

// Log helpers shared by the download cache's sources (not exported).
namespace CacheLogging
{
constexpr int kInformation = LoggerDefs::Information;
constexpr int kWarning = LoggerDefs::Warning;
constexpr int kTrace = LoggerDefs::Trace;
constexpr int kDebug = LoggerDefs::Debug;

inline QString Flag(bool aValue)
{
    return aValue ? QStringLiteral("1") : QStringLiteral("0");
}

// aType must hold a value of LoggerDefs::ExtraErrorInfoType, as it is cast unchecked; the last
// argument is fixed at -1.
inline void LogError(unsigned aCode, int aType, const char* aFunction, const QString& aText, int aFirst)
{
    Logger::LogError(aCode, static_cast<LoggerDefs::ExtraErrorInfoType>(aType), aFunction, aText, aFirst, -1);
}
} // namespace CacheLogging
