#pragma once
// Trace lines of the facades and their backends: written through
// Logger::LogTrace, and the text is built only when the logger's trace bit is
// set.
#include "Log.h"
#include "LoggerDefs.h"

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
