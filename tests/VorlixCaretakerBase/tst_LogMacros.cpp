// The RD_* logging macros: the text is built only when its level is on, the
// line names the enclosing function, and errors carry typed report extras.

#include "LogCapture.h"
#include "LogTestSupport.h"
#include "Logger.h"

#include <QtTest>

namespace
{
// Shared by all tests that call Probe::Member(), so a test must set it to 0 before counting.
int gFormatted = 0;

// Returns the text unchanged. The counter shows whether a macro evaluated its text argument at
// all.
QString Counted(const QString& text)
{
    ++gFormatted;
    return text;
}

struct Probe
{
    void Member() { RD_TRACE(Counted(QStringLiteral("member"))); }
    void Lambda()
    {
        // The macro sits in the lambda's own call operator, yet the line is expected under
        // Probe::Lambda, the function around it.
        auto log = [] { RD_DEBUG(QStringLiteral("from a lambda")); };
        log();
    }
    void Named() const { RD_WARNING_AS("Other::Name", QStringLiteral("named")); }
};

void FreeFunction()
{
    RD_INFO(QStringLiteral("free"));
}
} // namespace

class tst_LogMacros : public QObject
{
    Q_OBJECT

private slots:
    void functionNames_data()
    {
        // Each row pairs a signature as compilers spell it with the name that should be left of
        // it.
        QTest::addColumn<QString>("pretty");
        QTest::addColumn<QString>("expected");
        QTest::newRow("member") << "void DownloadFileCache::Start(const QString&)" << "DownloadFileCache::Start";
        QTest::newRow("constructor") << "CachedItem::CachedItem(QObject*)" << "CachedItem::CachedItem";
        QTest::newRow("const, static") << "static bool Ns::A::B(int) const" << "Ns::A::B";
        // The return type holds blanks, a comma and nested angle brackets, none of which may be
        // taken for the start of the name.
        QTest::newRow("template return") << "QList<QPair<int, int> > A::List()" << "A::List";
        // Both the <T> inside the name and the bracketed part after the parameters have to go.
        QTest::newRow("template class") << "void A<T>::Run() [with T = int]" << "A::Run";
        QTest::newRow("lambda") << "A::Run()::<lambda(bool)>" << "A::Run";
        QTest::newRow("anonymous") << "void {anonymous}::Helper()" << "Helper";
        // The first pair of parentheses belongs to the name; only the second one holds the
        // parameters.
        QTest::newRow("call operator") << "void A::operator()(int)" << "A::operator()";
        // This angle bracket opens no template arguments, so it must not be cut off like the <T>
        // above.
        QTest::newRow("less operator") << "bool A::operator<(const A&) const" << "A::operator<";
        QTest::newRow("no parameters") << "main" << "main";
    }
    void functionNames()
    {
        QFETCH(QString, pretty);
        QFETCH(QString, expected);
        // The Latin-1 copy lives until the end of the whole expression, long enough for
        // FunctionName to read it and for fromLatin1 to copy the result.
        QCOMPARE(QString::fromLatin1(Logger::FunctionName(pretty.toLatin1().constData())), expected);
    }

    void linesNameTheirFunction()
    {
        LogCapture log;
        log.Text();
        Probe probe;
        probe.Member();
        probe.Lambda();
        probe.Named();
        FreeFunction();
        const QString text = log.Text();
        // Either spelling passes, with the anonymous namespace in front or without it.
        QVERIFY2(text.contains(QStringLiteral("|Trace|") + QStringLiteral("(anonymous namespace)::Probe::Member|member"))
                     || text.contains(QStringLiteral("|Trace|Probe::Member|member")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("|Debug|Probe::Lambda|from a lambda")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("|Warning|Other::Name|named")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("|Information|FreeFunction|free")), qPrintable(text));
    }

    void textIsBuiltOnlyWhenTheLevelIsOn()
    {
        LogCapture log;
        Probe probe;
        gFormatted = 0;
        // With only the Error bit set, the Trace macro in Member() must skip its argument, so
        // Counted() does not run and the counter stays at 0.
        Logger::GetInstance()->SetLevel(LoggerDefs::Error);
        probe.Member();
        QCOMPARE(gFormatted, 0);
        Logger::GetInstance()->SetLevel(LogCapture::kAllLevels);
        probe.Member();
        QCOMPARE(gFormatted, 1);
    }

    void typedErrorExtras_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << 0 << "33554502";
        QTest::newRow("first") << 1 << "33554502_404";
        // Of the pair (7, 255) only the second number appears, in hex: 255 becomes ff. With
        // HexSecondAndFirst the 7 follows it in decimal, giving _ff_7.
        QTest::newRow("hex second") << 2 << "33554502_ff";
        QTest::newRow("hex second and first") << 3 << "33554502_ff_7";
        QTest::newRow("text") << 4 << "33554502_abc";
        QTest::newRow("two hex") << 5 << "33554502_dead_beef";
        QTest::newRow("kind by number") << 6 << "33554502_2";
    }
    void typedErrorExtras()
    {
        QFETCH(int, form);
        QFETCH(QString, expected);
        LogCapture log;
        RecordingReporter reporter;
        Logger::SetErrorReporter(&reporter);
        // Reports and log lines show the code in decimal: 0x02000046 is 33554502.
        const unsigned code = 0x02000046;
        switch (form) {
        case 0: RD_ERROR(code, ErrorExtras::None(), QStringLiteral("t")); break;
        case 1: RD_ERROR(code, ErrorExtras::First(404), QStringLiteral("t")); break;
        case 2: RD_ERROR(code, ErrorExtras::HexSecond(7, 255), QStringLiteral("t")); break;
        case 3: RD_ERROR(code, ErrorExtras::HexSecondAndFirst(7, 255), QStringLiteral("t")); break;
        case 4: RD_ERROR(code, ErrorExtras::Text(QStringLiteral("abc")), QStringLiteral("t")); break;
        case 5: RD_ERROR(code, ErrorExtras::TwoHex(0xdead, 0xbeef), QStringLiteral("t")); break;
        case 6: RD_ERROR(code, ErrorExtras::Ints(LoggerDefs::ExtraErrorInfoType(3), 2), QStringLiteral("t")); break;
        }
        // Must come before the checks. A failing QCOMPARE returns from the test at once, and the
        // logger would keep a pointer to a reporter that no longer exists.
        Logger::SetErrorReporter(nullptr);
        QCOMPARE(reporter.Ids(), QStringList{expected});
        // The log line carries the bare code in every form; the extras appear only in the report
        // id.
        QVERIFY(log.Text().contains(QStringLiteral("|33554502|Error|tst_LogMacros::typedErrorExtras|t")));
    }
};

QTEST_GUILESS_MAIN(tst_LogMacros)
#include "tst_LogMacros.moc"
