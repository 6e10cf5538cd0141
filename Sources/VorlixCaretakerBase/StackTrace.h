#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QString>

// The call stack of the calling thread as text, one line per frame:
// "Module %1 Memory %2 FunctionName %3 Offset %4\r\n".
class VORLIXCARETAKERBASE_EXPORT StackTrace
{
public:
    struct Frame
    {
        QString module;
        QString memory;
        QString functionName;
        QString offset;
    };

    // Up to 20 frames of the caller (this function's own frame is left
    // out); "Unable to obtain the stack trace" when the system gives none.
    static QString TraceCode();

    // The four fields of one frame text of backtrace_symbols(), before
    // demangling. Understands the glibc form
    // "module(symbol+0xoffset) [0xaddress]" and the blank-separated form
    // "number module address symbol + offset", in which the program's own
    // module name "Vorlix Rovanta Dizidov" and runtime method names
    // "-[Class method]" are kept whole.
    static Frame ParseFrame(const QString& text);

    // The demangled form of a C++ symbol; empty when it is none.
    static QString Demangle(const QString& symbol);
};
