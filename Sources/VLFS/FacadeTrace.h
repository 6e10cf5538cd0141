#pragma once
// Trace lines of the facades and their backends: written through
// Logger::LogTrace, and the text is built only when the logger's trace bit is
// set.
#include "Logger.h"
#include "LoggerDefs.h"

#define FACADE_TRACE(function, text)                              \
    do {                                                          \
        if (Logger::IsOn(LoggerDefs::Trace))                      \
            Logger::LogTrace(function, text);                     \
    } while (false)

#define FACADE_WARNING(function, text)                            \
    do {                                                          \
        if (Logger::IsOn(LoggerDefs::Warning))                    \
            Logger::LogWarning(function, text);                   \
    } while (false)
