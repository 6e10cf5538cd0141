// The vehicle-fragment copy and the status words of the device-status
// document.

#include "DeviceStatusDocument.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtTest>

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
        QTest::newRow("local names, attribute order kept")
            << R"(<p:car xmlns:p="urn:p" xmlns="urn:d" p:make="Z" model="Q" a="1"><p:trim/></p:car>)"
            << R"(<w><car make="Z" model="Q" a="1"><trim/></car><next/></w>)";
        QTest::newRow("one local name twice: the first only")
            << R"(<v xmlns:a="urn:a" xmlns:b="urn:b" a:x="1" b:x="2" y="3"/>)" << R"(<w><v x="1" y="3"/><next/></w>)";
        QTest::newRow("text and whitespace") << "<a> x <b>y</b>\n</a>" << "<w><a> x <b>y</b>\n</a><next/></w>";
        QTest::newRow("first top-level element only") << "<a/><b/>" << "<w><a/><next/></w>";
        QTest::newRow("comment after the element") << "<a/> <!--c--> " << "<w><a/><next/></w>";
        QTest::newRow("comment, PI, declaration, DTD skipped")
            << "<?xml version=\"1.0\"?><!DOCTYPE a><!--c--><a><?pi x?><!--d--><b/></a>"
            << "<w><a><b/></a><next/></w>";
        QTest::newRow("cut short: open elements closed") << R"(<a><b x="1"><c>t)"
                                                         << R"(<w><a><b x="1"><c/></b></a><next/></w>)";
        QTest::newRow("mismatched end: copy stops") << "<a><b></a><c/>" << "<w><a><b/></a><next/></w>";
        QTest::newRow("not XML") << "plain text" << "<w><next/></w>";
        QTest::newRow("special characters") << "<a t=\"&lt;&amp;&quot;\"><![CDATA[<&>]]></a>"
                                            << "<w><a t=\"&lt;&amp;&quot;\">&lt;&amp;&gt;</a><next/></w>";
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
        writer.writeEndElement();
        QCOMPARE(QString::fromUtf8(buffer), copy);

        // Whatever the fragment, the document stays well-formed.
        QXmlStreamReader reader(buffer);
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
        QTest::newRow("3 waiting on the id") << 3 << "disconnected" << "false";
        QTest::newRow("4 connected") << 4 << "connected" << "true";
        QTest::newRow("7 preparing the backup") << 7 << "installingpreparebackup" << "true";
        QTest::newRow("9 restoring the backup") << 9 << "installingrestorebackup" << "true";
        QTest::newRow("10 rebooting") << 10 << "rebooting" << "false";
        QTest::newRow("13 waiting on the install") << 13 << "waitoninstall" << "true";
        QTest::newRow("below the range") << -1 << "" << "";
        QTest::newRow("above the range") << 14 << "" << "";
    }

    void stateWords()
    {
        QFETCH(int, state);
        QFETCH(QString, status);
        QFETCH(QString, connected);
        QString gotStatus = QStringLiteral("stale");
        QString gotConnected = QStringLiteral("stale");
        DeviceStatusDocument::StateWords(state, gotStatus, gotConnected);
        QCOMPARE(gotStatus, status);
        QCOMPARE(gotConnected, connected);
    }
};

QTEST_APPLESS_MAIN(tst_DeviceStatusDocument)
#include "tst_DeviceStatusDocument.moc"
