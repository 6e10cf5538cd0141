// What XML 1.0 can carry: writable text and names.
#include "XmlText.h"

#include <QtTest>

class tst_XmlText : public QObject
{
    Q_OBJECT

private slots:
    void writable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("writable");
        // & and < count as writable: escaping is not done here, so the text comes back unescaped.
        QTest::newRow("plain") << "Tom & Jerry <3" << "Tom & Jerry <3";
        QTest::newRow("tab, line feed, carriage return kept") << "a\tb\nc\rd" << "a\tb\nc\rd";
        // The literals are split because a hex escape takes in every hex digit that follows:
        // "\x01b" would be one character. DEL, 0x7f, is kept although the lower controls go.
        QTest::newRow("controls dropped") << QString::fromUtf8("a\x01" "b\x08" "c\x1f" "d\x7f") << QString::fromUtf8("abcd\x7f");
        QTest::newRow("NUL dropped") << QString(QChar(0)) + QStringLiteral("x") << "x";
        // U+FFFD, right below the two dropped ones, marks the last character kept in this range.
        QTest::newRow("U+FFFE and U+FFFF dropped") << QString(QChar(0xFFFE)) + QChar(0xFFFF) + QChar(0xFFFD)
                                                  << QString(QChar(0xFFFD));
        QTest::newRow("pair kept, lone surrogates dropped")
            << QString::fromUtf8("\xF0\x9F\x9A\x97") + QChar(0xD800) + QStringLiteral("x") + QChar(0xDC00)
            << QString::fromUtf8("\xF0\x9F\x9A\x97") + QStringLiteral("x");
    }

    void writable()
    {
        QFETCH(QString, text);
        QFETCH(QString, writable);
        QCOMPARE(XmlText::Writable(text), writable);
        // Ties the two functions together: IsWritable must be true exactly when Writable drops
        // nothing.
        QCOMPARE(XmlText::IsWritable(text), text == writable);
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        // The expected result with a colon allowed; "local" is the one without. The underscore
        // keeps this apart from the name column, as QFETCH declares a variable for each.
        QTest::addColumn<bool>("name_");
        QTest::addColumn<bool>("local");
        QTest::newRow("plain") << "vehicle" << true << true;
        QTest::newRow("digits, dot, hyphen after the start") << "_a1.b-c" << true << true;
        QTest::newRow("prefixed") << "v:brand" << true << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("digit first") << "1a" << false << false;
        QTest::newRow("control character") << QString::fromUtf8("ab\x01") << false << false;
        QTest::newRow("DEL") << QString::fromUtf8("a\x7f") << false << false;
        QTest::newRow("blank") << "a b" << false << false;
        // U+037E sits in a one-character gap between ranges of allowed letters.
        QTest::newRow("Greek question mark") << QStringLiteral("a") + QChar(0x37E) << false << false;
        QTest::newRow("letters beyond Latin") << QString::fromUtf8("gr\xC3\xB6\xC3\x9F" "e") << true << true;
        QTest::newRow("combining mark not first") << QString(QChar(0x301)) + QStringLiteral("a") << false << false;
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, name_);
        QFETCH(bool, local);
        QCOMPARE(XmlText::IsName(name, false), name_);
        QCOMPARE(XmlText::IsName(name, true), local);
    }
};

// Runs without an application object, so tests that need an event loop don't fit here.
QTEST_APPLESS_MAIN(tst_XmlText)
#include "tst_XmlText.moc"
