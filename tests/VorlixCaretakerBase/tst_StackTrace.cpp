// Stack traces of the calling thread.

#include "LogCapture.h"
#include "StackTrace.h"

#include <QRegularExpression>
#include <QtTest>

// Covers the way from a raw backtrace line to the finished trace. ParseFrame is fed lines in the
// macOS column layout and in the glibc layout, Demangle is fed single symbol names, and TraceCode
// then runs on the test's own thread, where both its return value and its log lines are checked.
class tst_StackTrace : public QObject
{
    Q_OBJECT

private slots:
    void parseFrame_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("fields"); // module, memory, function, offset
        QTest::newRow("plain") << "4   libfoo.dylib                  0x00001234 _ZN3Foo3barEv + 28"
                               << QStringList{"libfoo.dylib", "0x00001234", "_ZN3Foo3barEv", "28"};
        // The offset 1 equals the leading frame number 1, and the expected offset is empty.
        QTest::newRow("offset repeats the frame number") << "1   libfoo.dylib   0x00001234 _ZN3Foo3barEv + 1"
                                                         << QStringList{"libfoo.dylib", "0x00001234", "_ZN3Foo3barEv", ""};
        // The blank shifts the later fields by one: "Lib" lands in memory, the address in
        // functionName and "+" in offset.
        QTest::newRow("module with blanks is split") << "2   My Lib   0x00000010 sym + 5"
                                                     << QStringList{"My", "Lib", "0x00000010", "+"};
        // The blank inside the brackets does not end the function field.
        QTest::newRow("runtime method kept whole") << "7   AppKit   0x00007fff -[NSApplication run] + 100"
                                                   << QStringList{"AppKit", "0x00007fff", "-[NSApplication run]", "100"};
        QTest::newRow("the program's own module") << "3   Vorlix Rovanta Dizidov   0x0000abcd main + 12"
                                                  << QStringList{"Vorlix Rovanta Dizidov", "0x0000abcd", "main", "12"};
        // The directory is dropped from the module, and the offset keeps its hexadecimal form.
        QTest::newRow("glibc") << "/usr/lib/x86_64-linux-gnu/libQt5Core.so.5(_ZN7QObject5eventEP6QEvent+0x1c) [0x7f0012345678]"
                               << QStringList{"libQt5Core.so.5", "0x7f0012345678", "_ZN7QObject5eventEP6QEvent", "0x1c"};
        // With nothing before the "+", the function is empty but the offset is still read.
        QTest::newRow("glibc without symbol") << "./prog(+0x1234) [0x55aa]" << QStringList{"prog", "0x55aa", "", "0x1234"};
        QTest::newRow("glibc path with blanks")
            << "/opt/Vorlix Rovanta Dizidov.app/Contents/MacOS/RovantaDizidov(main+0x10) [0x401000]"
            << QStringList{"RovantaDizidov", "0x401000", "main", "0x10"};
    }

    void parseFrame()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, fields);
        const StackTrace::Frame frame = StackTrace::ParseFrame(text);
        QCOMPARE(QStringList({frame.module, frame.memory, frame.functionName, frame.offset}), fields);
    }

    void demangle()
    {
        // A name that is not mangled gives an empty string, not the name itself.
        QCOMPARE(StackTrace::Demangle(QStringLiteral("_ZN3Foo3barEv")), QStringLiteral("Foo::bar()"));
        QCOMPARE(StackTrace::Demangle(QStringLiteral("main")), QString());
        QCOMPARE(StackTrace::Demangle(QString()), QString());
    }

    void traceOfThisThread()
    {
        LogCapture capture;
        capture.Text();
        const QString trace = StackTrace::TraceCode();
        QVERIFY(trace.endsWith(QLatin1String("\r\n")));
        const QStringList lines = trace.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // The trace ends with a line break; skipping empty parts keeps that from counting as a
        // line.
        QVERIFY(lines.size() >= 3 && lines.size() <= 20);
        // The offset may be missing, but the blank after "Offset" stays.
        const QRegularExpression pattern(QStringLiteral("^Module \\S+ Memory 0x[0-9a-f]+ FunctionName .* Offset (0x[0-9a-f]+)?$"));
        for (const QString& line : lines)
            QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));
        // The caller comes first; exported C++ symbols are demangled.
        QVERIFY2(lines.first().startsWith(QLatin1String("Module tst_StackTrace ")), qPrintable(lines.first()));
        QVERIFY2(trace.contains(QLatin1String("FunctionName QTest::")), qPrintable(trace));
        // TraceCode leaves its own frame out.
        QVERIFY(!trace.contains(QLatin1String("StackTrace::TraceCode")));

        QStringList logged = capture.Lines();
        // The Trace entry holds the whole trace on one log line, without its line breaks; the
        // Debug entry holds just the first frame.
        const QString flat = QString(trace).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        QVERIFY(logged.contains("|25|Trace|StackTrace::TraceCode|" + flat));
        QVERIFY(logged.contains("|20|Debug|StackTrace::TraceCode|" + lines.first()));
    }
};

QTEST_GUILESS_MAIN(tst_StackTrace)
#include "tst_StackTrace.moc"
