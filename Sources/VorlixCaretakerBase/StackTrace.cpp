/*
 * Captures the calling thread's stack and turns it into log-ready text. TraceCode collects raw
 * frame texts from the C library, has ParseFrame split each into fields, demangles the function
 * name where it can and joins the formatted lines. ParseFrame tries the glibc layout first and
 * falls back to a word-by-word reading. Nothing is kept between calls.
 */
#include "StackTrace.h"

#include "Log.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <execinfo.h>

namespace
{
// Prefixes of the words of the program's own module name "Vorlix Rovanta
// Dizidov", which contains blanks.
const QLatin1String kMakerPrefix("Vor");
const QLatin1String kProductPrefix("Ro");
const QLatin1String kThirdWordPrefix("Dizi");
const QLatin1String kMethodPrefix("-[");

QString LineOf(const StackTrace::Frame& frame)
{
    // The four-argument arg() fills all places in one pass, so a percent sign inside a name is not
    // taken for a further place.
    return QStringLiteral("Module %1 Memory %2 FunctionName %3 Offset %4")
        .arg(frame.module, frame.memory, frame.functionName, frame.offset);
}

StackTrace::Frame ParseTokens(const QString& text)
{
    // The number s tells which field comes next: -1 frame number, 0 module, 1 address, 2 function,
    // 3 plus sign, 4 offset. "3 libfoo 0x10 bar + 52" moves s from -1 up to 5 and gives module
    // libfoo, memory 0x10, function bar, offset 52.
    QStringList tokens;
    for (const QString& token : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!tokens.contains(token))
            tokens << token;
    }
    StackTrace::Frame frame;
    int s = -1;
    bool method = false;
    for (const QString& token : qAsConst(tokens)) {
        if (token.startsWith(kMakerPrefix)) {
            frame.module = token;
            ++s;
        } else if (token.startsWith(kProductPrefix)) {
            frame.module += QLatin1Char(' ') + token;
            ++s;
        } else if (token.startsWith(kThirdWordPrefix)) {
            // Set outright, not counted: the two name words before this one have already moved s
            // to 2, but the address is still to come.
            frame.module += QLatin1Char(' ') + token;
            s = 1;
        } else if (token.startsWith(kMethodPrefix)) {
            frame.functionName = token;
            method = true;
            ++s;
        } else if (method) {
            // The second half of a method name split at its blank, as "bar]" after "-[Foo"; the
            // plus sign follows.
            frame.functionName += QLatin1Char(' ') + token;
            method = false;
            s = 3;
        } else {
            switch (s) {
            case 0: frame.module += token; s = 1; break;
            case 1: frame.memory = token; s = 2; break;
            case 2: frame.functionName += token; s = 3; break;
            case 4: frame.offset = token; s = 5; break;
            default: ++s; break;
            }
        }
    }
    return frame;
}
}

StackTrace::Frame StackTrace::ParseFrame(const QString& text)
{
    // glibc: "/path/module(symbol+0x1c) [0x7f...]"; symbol may be empty.
    static const QRegularExpression glibc(QStringLiteral("^(.*)\\(([^()]*)\\)\\s*\\[(0x[0-9a-fA-F]+)\\]\\s*$"));
    const QRegularExpressionMatch match = glibc.match(text);
    if (!match.hasMatch())
        return ParseTokens(text);
    // "/usr/lib/libfoo.so(_Z3barv+0x1c) [0x7f10]" gives libfoo.so, 0x7f10, _Z3barv and 0x1c.
    // Without a slash, lastIndexOf gives -1 and the whole path is the module.
    Frame frame;
    const QString path = match.captured(1);
    frame.module = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    frame.memory = match.captured(3);
    const QString symbol = match.captured(2);
    const int plus = symbol.lastIndexOf(QLatin1Char('+'));
    frame.functionName = plus < 0 ? symbol : symbol.left(plus);
    frame.offset = plus < 0 ? QString() : symbol.mid(plus + 1);
    return frame;
}

QString StackTrace::Demangle(const QString& symbol)
{
    if (symbol.isEmpty())
        return QString();
    int status = 0;
    char* demangled = abi::__cxa_demangle(symbol.toUtf8().constData(), nullptr, nullptr, &status);
    QString result;
    if (status == 0 && demangled)
        result = QString::fromUtf8(demangled);
    // The demangler allocates its result with malloc, so it is freed here; freeing null after a
    // failure does nothing.
    std::free(demangled);
    return result;
}

QString StackTrace::TraceCode()
{
    QString result;
    void* addresses[21];
    const int count = backtrace(addresses, 21);
    char** texts = count > 0 ? backtrace_symbols(addresses, count) : nullptr;
    if (!texts) {
        result = QStringLiteral("Unable to obtain the stack trace");
    } else {
        // Frame 0 is this function; where backtrace() is wrapped (sanitizers)
        // the wrapper comes first, so skip up to this function's own frame.
        int first = 1;
        for (int i = 0; i < qMin(count, 3); ++i) {
            if (std::strstr(texts[i], "_ZN10StackTrace9TraceCodeEv"))
                first = i + 1;
        }
        for (int i = first; i < count; ++i) {
            const QString text = QString::fromLocal8Bit(texts[i]);
            Frame frame = ParseFrame(text);
            // Runtime method names are not mangled. Plain C names such as main do not demangle and
            // stay as they are.
            if (!frame.functionName.isEmpty() && !frame.functionName.startsWith(kMethodPrefix)) {
                const QString demangled = Demangle(frame.functionName);
                if (!demangled.isEmpty())
                    frame.functionName = demangled;
                else
                    RD_DEBUG(QStringLiteral("demangle failed for FunctionName %1").arg(frame.functionName));
            }
            const QString line = LineOf(frame);
            RD_DEBUG(line);
            RD_DEBUG(QStringLiteral("function name %1").arg(text));
            result += line + QStringLiteral("\r\n");
        }
        // One block holds the array and its strings: free it once, after the last use of texts.
        std::free(texts);
    }
    RD_TRACE(result);
    return result;
}
