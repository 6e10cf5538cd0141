#pragma once
// Trace lines of the facades and their backends: written through
// Logger::LogTrace, and the text is built only when the logger's trace bit is
// set.
#include "Log.h"
#include "LoggerDefs.h"

#include <QString>

// A flag in a trace line: "1" or "0".
inline QString FacadeBit(bool aValue)
{
    return QString::number(aValue ? 1 : 0);
}

#define FACADE_TRACE(function, text)                              \
    do {                                                          \
        if (Log::IsOn(LoggerDefs::Trace))                      \
            Log::Trace(function, text);                     \
    } while (false)

#define FACADE_WARNING(function, text)                            \
    do {                                                          \
        if (Log::IsOn(LoggerDefs::Warning))                    \
            Log::Warning(function, text);                   \
    } while (false)
