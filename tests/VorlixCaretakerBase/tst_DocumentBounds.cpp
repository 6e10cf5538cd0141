// The bounds on documents from outside: the scan that counts nesting and
// size (on a whole text, and piece by piece as a reply arrives), and the
// streaming reader that starts in error beyond them.
#include "BoundedXmlReader.h"
#include "DocumentBounds.h"
#include "XmlNestingScanner.h"

#include <QBuffer>
#include <QtTest>

#include <memory>

namespace
{
QByteArray Nested(int aDepth)
{
    return QByteArray("<a>").repeated(aDepth) + QByteArray("</a>").repeated(aDepth);
}
} // namespace

class tst_DocumentBounds : public QObject
{
    Q_OBJECT

private slots:
    void check_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("depth");   // limit
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("line");    // of the refusal
        QTest::newRow("at the limit") << Nested(3) << 3 << true << 0;
        QTest::newRow("one over") << Nested(4) << 3 << false << 1;
        QTest::newRow("siblings do not add up") << QByteArray("<r>") + QByteArray("<a><b/></a>").repeated(100) + "</r>"
                                                << 3 << true << 0;
        QTest::newRow("empty elements do not nest") << QByteArray("<a><b/><c x='/'/><d /></a>") << 1 << true << 0;
        QTest::newRow("refused at its line") << QByteArray("<a>\n<b>\n<c>\n<d>") << 3 << false << 4;
        QTest::newRow("markup in comments, CDATA, PIs not counted")
            << QByteArray("<a><!--<b><b>--><![CDATA[<b><b>]]><?p <b><b>?></a>") << 1 << true << 0;
        QTest::newRow("'>' in quoted values does not end the tag")
            << QByteArray("<a x='>' y=\"<b>\"><b><c/></b></a>") << 2 << true << 0;
        QTest::newRow("a quote in a value hides no start tag")
            << QByteArray("<a x='\"'><b><c>") << 2 << false << 1;
        QTest::newRow("document type with subset, comment and quotes skipped")
            << QByteArray("<!DOCTYPE a [<!ENTITY e \"<b><b>]>\"><!-- ' ]> --><?p ' ?>]><a><b><c></c></b></a>") << 2
            << false << 1;
        QTest::newRow("near openers are declarations")
            << QByteArray("<!-x <b>><![CDAX[<b>]]><!DOCTYPE a [<!-y <b>]>\n<a><b><c>") << 2 << false << 2;
        QTest::newRow("closers after runs") << QByteArray("<a><!-- x ---><? ?? > ?><![CDATA[ ]]]><b><c>") << 2 << false
                                            << 1;
        QTest::newRow("unclosed comment: nothing further") << QByteArray("<a><!--<b><b><b>") << 1 << true << 0;
        QTest::newRow("not XML") << QByteArray("plain < text > here") << 1 << true << 0;
        QTest::newRow("ill-formed but deep") << QByteArray("<a>&#8;<b>&bogus;<c><d>") << 3 << false << 1;
    }

    void check()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, depth);
        QFETCH(bool, ok);
        QFETCH(int, line);
        DocumentBounds::Limits limits;
        limits.depth = depth;
        const DocumentBounds::Verdict bytes = DocumentBounds::Check(document, limits);
        QCOMPARE(bytes.ok(), ok);
        QCOMPARE(bytes.line, line);
        if (!ok)
            QCOMPARE(bytes.error, QStringLiteral("the document nests more than %1 elements deep").arg(depth));
        const DocumentBounds::Verdict text = DocumentBounds::Check(QString::fromUtf8(document), limits);
        QCOMPARE(text.ok(), ok);
        QCOMPARE(text.line, line);
    }

    // A reply is scanned as it arrives: wherever it is cut (in a tag, a
    // quoted value, a comment or section opener, a declaration), the
    // verdict and its line are those of the whole text.
    void scannerAcrossPieces_data() { check_data(); }

    void scannerAcrossPieces()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, depth);
        QFETCH(bool, ok);
        QFETCH(int, line);
        for (int cut = 0; cut <= document.size(); ++cut) {
            XmlNestingScanner scanner(depth);
            scanner.Feed(document.left(cut));
            scanner.Feed(document.mid(cut));
            QVERIFY2(scanner.TooDeep() == !ok, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QCOMPARE(scanner.Line(), line);
        }
        XmlNestingScanner byUnit(depth);
        const QString text = QString::fromUtf8(document);
        for (const QChar& unit : text)
            byUnit.Feed(&unit, 1);
        QCOMPARE(byUnit.TooDeep(), !ok);
        QCOMPARE(byUnit.Line(), line);
    }

    // It stops at the start tag that passes the bound: what follows is not
    // looked at, and every later piece is refused at once.
    void scannerStopsAtTheBound()
    {
        XmlNestingScanner scanner(2);
        QVERIFY(scanner.Feed(QByteArray("<a><b></b><b>")));
        QVERIFY(!scanner.Feed(QByteArray("<c>\n<d>")));
        QCOMPARE(scanner.Line(), 1);
        QVERIFY(!scanner.Feed(QByteArray("</c></b></a>")));
        QVERIFY(scanner.TooDeep());
    }

    void sizeLimit()
    {
        DocumentBounds::Limits limits;
        limits.size = 10;
        QVERIFY(DocumentBounds::Check(QByteArray("<a>123</a>"), limits).ok());
        const DocumentBounds::Verdict verdict = DocumentBounds::Check(QByteArray("<a>1234</a>"), limits);
        QCOMPARE(verdict.error, QStringLiteral("the document is larger than 10 bytes"));
        QCOMPARE(DocumentBounds::Check(QStringLiteral("<a>1234</a>"), limits).error,
                 QStringLiteral("the document is larger than 10 characters"));
        // The production limits: far above real documents.
        QVERIFY(DocumentBounds::Check(Nested(DocumentBounds::kMaxDepth)).ok());
        QVERIFY(!DocumentBounds::Check(Nested(DocumentBounds::kMaxDepth + 1)).ok());
    }

    // Beyond the bounds the reader reads nothing and reports why; within
    // them it reads as the framework's reader does, the document's own
    // errors included.
    void reader_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("elements");
        QTest::addColumn<QString>("error");
        QTest::newRow("within") << QByteArray("<a><b/></a>") << QStringList{"a", "b"} << QString();
        QTest::newRow("too deep") << Nested(DocumentBounds::kMaxDepth + 1) << QStringList()
                                  << "the document nests more than 256 elements deep";
        QTest::newRow("too large") << QByteArray("<a>") + QByteArray(DocumentBounds::kMaxSize, 'x') + "</a>"
                                   << QStringList() << "the document is larger than 16777216 bytes";
        QTest::newRow("its own error") << QByteArray("<a><b></a>") << QStringList{"a", "b"}
                                       << "Opening and ending tag mismatch.";
    }

    void reader()
    {
        QFETCH(QByteArray, document);
        QFETCH(QStringList, elements);
        QFETCH(QString, error);
        for (int form = 0; form < 3; ++form) {
            QBuffer device(&document);
            device.open(QIODevice::ReadOnly);
            std::unique_ptr<BoundedXmlReader> reader(
                form == 0 ? new BoundedXmlReader(document)
                          : form == 1 ? new BoundedXmlReader(QString::fromUtf8(document)) : new BoundedXmlReader(&device));
            QStringList seen;
            while (!reader->atEnd()) {
                if (reader->readNext() == QXmlStreamReader::StartElement)
                    seen << reader->name().toString();
            }
            QCOMPARE(seen, elements);
            QCOMPARE(reader->hasError(), !error.isEmpty());
            QString expected = error;
            if (form == 1)
                expected.replace(QLatin1String("bytes"), QLatin1String("characters"));
            QCOMPARE(reader->errorString(), expected);
        }
    }
};

QTEST_APPLESS_MAIN(tst_DocumentBounds)
#include "tst_DocumentBounds.moc"
