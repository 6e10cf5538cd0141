// The vehicle-fragment copy and the status words of the device-status
// document.

#include "DeviceStatusDocument.h"
#include "HostileXml.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtTest>

// Tests how DeviceStatusDocument copies a vehicle fragment into an XML document being written, and
// which words it gives for a numeric device state. Qt Test runs a test slot once per row of the
// slot with the same name plus "_data", and QFETCH picks the row's columns by name. The copy tests
// open an element on a QXmlStreamWriter, let CopyFragment write into it, close it and compare the
// buffer with the expected text. Writers and buffers are made anew for each row, so rows share no
// state.
class tst_DeviceStatusDocument : public QObject
{
    Q_OBJECT

private slots:
    void copyFragment_data()
    {
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<QString>("copy");
        // The copy goes inside "w", with an element after it, so that a
        // fragment that leaves elements open shows whether "next" still
        // lands inside "w".
        QTest::newRow("empty") << "" << "<w><next/></w>";
        // Prefixes and namespace declarations go, local names stay: p:make="Z" comes out as
        // make="Z", still ahead of model and a.
        QTest::newRow("local names, attribute order kept")
            << R"(<p:car xmlns:p="urn:p" xmlns="urn:d" p:make="Z" model="Q" a="1"><p:trim/></p:car>)"
            << R"(<w><car make="Z" model="Q" a="1"><trim/></car><next/></w>)";
        // Without their prefixes a:x and b:x are both x, and an element may not carry one
        // attribute name twice, so x="2" is dropped.
        QTest::newRow("one local name twice: the first only")
            << R"(<v xmlns:a="urn:a" xmlns:b="urn:b" a:x="1" b:x="2" y="3"/>)" << R"(<w><v x="1" y="3"/><next/></w>)";
        QTest::newRow("text and whitespace") << "<a> x <b>y</b>\n</a>" << "<w><a> x <b>y</b>\n</a><next/></w>";
        QTest::newRow("first top-level element only") << "<a/><b/>" << "<w><a/><next/></w>";
        QTest::newRow("comment after the element") << "<a/> <!--c--> " << "<w><a/><next/></w>";
        QTest::newRow("comment, PI, declaration skipped")
            << "<?xml version=\"1.0\"?><!--c--><a><?pi x?><!--d--><b/></a>"
            << "<w><a><b/></a><next/></w>";
        // The unfinished text "t" is not expected in the copy, so c comes out empty; c, b and a
        // must all be closed before "next" is written.
        QTest::newRow("cut short: open elements closed") << R"(<a><b x="1"><c>t)"
                                                         << R"(<w><a><b x="1"><c/></b></a><next/></w>)";
        QTest::newRow("mismatched end: copy stops") << "<a><b></a><c/>" << "<w><a><b/></a><next/></w>";
        QTest::newRow("not XML") << "plain text" << "<w><next/></w>";
        QTest::newRow("special characters") << "<a t=\"&lt;&amp;&quot;\"><![CDATA[<&>]]></a>"
                                            << "<w><a t=\"&lt;&amp;&quot;\">&lt;&amp;&gt;</a><next/></w>";
        // The reader takes these attribute names; XML does not.
        QTest::newRow("attribute names that are no XML names dropped")
            << QString::fromUtf8("<a b\x01=\"1\" c=\"2\" d\x7f=\"3\"><e f\x1b=\"4\"/></a>")
            << "<w><a c=\"2\"><e/></a><next/></w>";
        // The two tags add 7 characters to kMaxFragmentSize, so the row stays above the limit if
        // the constant changes.
        QTest::newRow("longer than a stored fragment: nothing")
            << "<a>" + QString(DeviceStatusDocument::kMaxFragmentSize, QLatin1Char('x')) + "</a>" << "<w><next/></w>";
        // 257 levels are one more than the 256 that DocumentBounds allows; the outer levels are
        // not copied either.
        QTest::newRow("nesting beyond the bounds: nothing")
            << QStringLiteral("<a>").repeated(257) + QStringLiteral("</a>").repeated(257) << "<w><next/></w>";
    }

    void copyFragment()
    {
        QFETCH(QString, fragment);
        QFETCH(QString, copy);
        QByteArray buffer;
        QXmlStreamWriter writer(&buffer);
        writer.writeStartElement(QStringLiteral("w"));
        DeviceStatusDocument::CopyFragment(writer, fragment);
        writer.writeEmptyElement(QStringLiteral("next"));
        // One end suffices, as "next" is an empty element. Had the copy left an element open, this
        // would close that one and </w> would be missing.
        writer.writeEndElement();
        QCOMPARE(QString::fromUtf8(buffer), copy);

        // Whatever the fragment, the document stays well-formed.
        QXmlStreamReader reader(buffer);
        // atEnd() also turns true on an error, so the loop ends on ill-formed output too, and
        // hasError() then tells the two apart.
        while (!reader.atEnd())
            reader.readNext();
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    }

    // A hostile vehicle fragment (entities, an internal subset, nesting hidden
    // by its encoding) is not copied at all.
    void hostileFragments_data() { HostileXml::AddRows({"<vehicle brand=\"B\"", "</vehicle>"}); }

    void hostileFragments()
    {
        QFETCH(QString, text);
        QByteArray buffer;
        QXmlStreamWriter writer(&buffer);
        writer.writeStartElement(QStringLiteral("w"));
        DeviceStatusDocument::CopyFragment(writer, text);
        writer.writeEmptyElement(QStringLiteral("next"));
        writer.writeEndElement();
        // Not even the vehicle start tag may appear, so the refusal has to come before anything is
        // written.
        QCOMPARE(buffer, QByteArray("<w><next/></w>"));
    }

    // A writer that indents keeps doing so for the fragment's first levels
    // (real fragments come out as they always did) and writes deeper ones
    // without line breaks, so that the copy grows with the fragment, not
    // with the square of its depth.
    void indentationStopsGrowing()
    {
        const auto copy = [](const QString& aFragment) {
            QByteArray buffer;
            QXmlStreamWriter writer(&buffer);
            writer.setAutoFormatting(true);
            writer.writeStartElement(QStringLiteral("device"));
            DeviceStatusDocument::CopyFragment(writer, aFragment);
            writer.writeEndElement();
            return buffer;
        };
        QCOMPARE(copy(QStringLiteral("<vehicle brand=\"B\"><a><b>t</b><c/></a></vehicle>")),
                 QByteArray("\n<device>\n    <vehicle brand=\"B\">\n        <a>\n            <b>t</b>\n"
                            "            <c/>\n        </a>\n    </vehicle>\n</device>"));

        // Deep enough to show quadratic growth, yet below the 256 levels beyond which nothing
        // would be copied.
        const int depth = 250;
        const QString deep = QStringLiteral("<a>").repeated(depth) + QStringLiteral("</a>").repeated(depth);
        // The fragment has 250 * 7 = 1750 characters. With eight indented levels the bound below
        // allows 2 * 8 * 37 = 592 more, while indenting every level would add about 250,000
        // spaces.
        const QByteArray written = copy(deep);
        // 8 levels of 4-space indentation at most per line.
        QVERIFY2(written.size() < deep.size() + 2 * DeviceStatusDocument::kIndentedLevels * (1 + 4 * 9),
                 qPrintable(QString::number(written.size())));
        // "device" stands at column 0, so the a at level kIndentedLevels has four spaces per level
        // before it. Its child must follow on the same line, which pins the switch to exactly that
        // level.
        QVERIFY(written.contains("\n" + QByteArray(4 * DeviceStatusDocument::kIndentedLevels, ' ') + "<a><a>"));
        QXmlStreamReader reader(written);
        while (!reader.atEnd())
            reader.readNext();
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    }

    void stateWords_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("connected");
        QTest::newRow("0 disconnected") << 0 << "disconnected" << "false";
        QTest::newRow("2 connecting") << 2 << "connecting" << "true";
        // A higher number does not mean further connected: 3 lies between connecting and connected
        // but reads as disconnected.
        QTest::newRow("3 waiting on the id") << 3 << "disconnected" << "false";
        QTest::newRow("4 connected") << 4 << "connected" << "true";
        QTest::newRow("7 preparing the backup") << 7 << "installingpreparebackup" << "true";
        QTest::newRow("9 restoring the backup") << 9 << "installingrestorebackup" << "true";
        // The connected word does not follow from the status word: rebooting has a status of its
        // own and still gives "false".
        QTest::newRow("10 rebooting") << 10 << "rebooting" << "false";
        QTest::newRow("13 waiting on the install") << 13 << "waitoninstall" << "true";
        // -1 and 14 lie just outside the accepted range 0 to 13, and both words must come back
        // empty.
        QTest::newRow("below the range") << -1 << "" << "";
        QTest::newRow("above the range") << 14 << "" << "";
    }

    void stateWords()
    {
        QFETCH(int, state);
        QFETCH(QString, status);
        QFETCH(QString, connected);
        // Starting from "stale" shows that StateWords clears both strings for a state out of
        // range; with empty strings, a call that wrote nothing would pass.
        QString gotStatus = QStringLiteral("stale");
        QString gotConnected = QStringLiteral("stale");
        DeviceStatusDocument::StateWords(state, gotStatus, gotConnected);
        QCOMPARE(gotStatus, status);
        QCOMPARE(gotConnected, connected);
    }
};

// Runs the tests without an application object, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(tst_DeviceStatusDocument)
#include "tst_DeviceStatusDocument.moc"
