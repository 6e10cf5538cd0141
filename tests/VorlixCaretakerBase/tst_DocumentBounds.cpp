// The bounds on documents from outside: the scan that counts nesting and
// size and refuses declarations (on a whole text, and piece by piece as a
// reply arrives), the decoding it scans (every encoding the framework's
// reader takes), and the streaming reader that starts in error beyond them
// and otherwise reads as the framework's reader does.
#include "BoundedXmlReader.h"
#include "DocumentBounds.h"
#include "HostileXml.h"
#include "XmlDocumentDecoder.h"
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

bool Feed(XmlNestingScanner& aScanner, const QString& aText)
{
    return aScanner.Feed(aText.constData(), aText.size());
}

// What a reader reads: its tokens (but the start of the document) and its
// error.
QStringList Tokens(QXmlStreamReader& aReader)
{
    QStringList tokens;
    while (!aReader.atEnd()) {
        const QXmlStreamReader::TokenType token = aReader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            QString element = aReader.qualifiedName().toString();
            for (const QXmlStreamAttribute& attribute : aReader.attributes())
                element += QLatin1Char(' ') + attribute.qualifiedName() + QLatin1Char('=') + attribute.value();
            tokens << element;
        } else if (token == QXmlStreamReader::Characters || token == QXmlStreamReader::Comment) {
            tokens << aReader.tokenString() + QLatin1Char(':') + aReader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            tokens << QLatin1Char('/') + aReader.qualifiedName();
        }
    }
    if (aReader.hasError())
        tokens << QStringLiteral("error: ") + aReader.errorString();
    return tokens;
}

using HostileXml::Encoded;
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
        QTest::addColumn<bool>("declares"); // refused for a declaration, not its depth
        QTest::newRow("at the limit") << Nested(3) << 3 << true << 0 << false;
        QTest::newRow("one over") << Nested(4) << 3 << false << 1 << false;
        QTest::newRow("siblings do not add up")
            << QByteArray("<r>") + QByteArray("<a><b/></a>").repeated(100) + "</r>" << 3 << true << 0 << false;
        QTest::newRow("empty elements do not nest")
            << QByteArray("<a><b/><c x='/'/><d /></a>") << 1 << true << 0 << false;
        QTest::newRow("refused at its line") << QByteArray("<a>\n<b>\n<c>\n<d>") << 3 << false << 4 << false;
        QTest::newRow("markup in comments, CDATA, PIs not counted")
            << QByteArray("<a><!--<b><b>--><![CDATA[<b><b>]]><?p <b><b>?></a>") << 1 << true << 0 << false;
        QTest::newRow("'>' in quoted values does not end the tag")
            << QByteArray("<a x='>' y=\"<b>\"><b><c/></b></a>") << 2 << true << 0 << false;
        QTest::newRow("a quote in a value hides no start tag")
            << QByteArray("<a x='\"'><b><c>") << 2 << false << 1 << false;
        // Entities may open start tags no scan of the text sees: a document
        // type is refused where it starts, whatever it holds.
        QTest::newRow("document type refused")
            << QByteArray("<a/>\n<!DOCTYPE a [<!ENTITY e \"<b><b>]>\"><!-- ' ]> -->]><a><b><c></c></b></a>") << 2
            << false << 2 << true;
        QTest::newRow("entity declaration refused")
            << QByteArray("<a><!ENTITY e \"x\"></a>") << 2 << false << 1 << true;
        QTest::newRow("near comment opener is a declaration")
            << QByteArray("<a>\n<!-x <b>></a>") << 2 << false << 2 << true;
        QTest::newRow("near section opener is a declaration")
            << QByteArray("<a><![CDAX[<b>]]></a>") << 2 << false << 1 << true;
        QTest::newRow("closers after runs")
            << QByteArray("<a><!-- x ---><? ?? > ?><![CDATA[ ]]]><b><c>") << 2 << false << 1 << false;
        QTest::newRow("unclosed comment: nothing further") << QByteArray("<a><!--<b><b><b>") << 1 << true << 0 << false;
        QTest::newRow("not XML") << QByteArray("plain < text > here") << 1 << true << 0 << false;
        QTest::newRow("ill-formed but deep") << QByteArray("<a>&#8;<b>&bogus;<c><d>") << 3 << false << 1 << false;
    }

    void check()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, depth);
        QFETCH(bool, ok);
        QFETCH(int, line);
        QFETCH(bool, declares);
        DocumentBounds::Limits limits;
        limits.depth = depth;
        const DocumentBounds::Verdict bytes = DocumentBounds::Check(document, limits);
        QCOMPARE(bytes.ok(), ok);
        QCOMPARE(bytes.line, line);
        if (!ok)
            QCOMPARE(bytes.error,
                     declares ? QStringLiteral("the document declares a document type or entities, "
                                               "which are not accepted")
                              : QStringLiteral("the document nests more than %1 elements deep").arg(depth));
        const DocumentBounds::Verdict text = DocumentBounds::Check(QString::fromUtf8(document), limits);
        QCOMPARE(text.ok(), ok);
        QCOMPARE(text.line, line);
        QCOMPARE(text.error, bytes.error);
    }

    // A reply is checked as it arrives: wherever it is cut (in a tag, a
    // quoted value, a comment or section opener, a declaration, the first
    // bytes that settle the encoding), the verdict and its line are those
    // of the whole text; the scanner alone, fed one character at a time,
    // agrees.
    void scannerAcrossPieces_data() { check_data(); }

    void scannerAcrossPieces()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, depth);
        QFETCH(bool, ok);
        QFETCH(int, line);
        DocumentBounds::Limits limits;
        limits.depth = depth;
        for (int cut = 0; cut <= document.size(); ++cut) {
            DocumentBounds bounds(limits);
            if (bounds.Feed(document.constData(), cut)
                && bounds.Feed(document.constData() + cut, document.size() - cut))
                bounds.Finish();
            QVERIFY2(bounds.Result().ok() == ok, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QCOMPARE(bounds.Result().line, line);
        }
        XmlNestingScanner byUnit(depth);
        const QString text = QString::fromUtf8(document);
        for (const QChar& unit : text)
            byUnit.Feed(&unit, 1);
        QCOMPARE(byUnit.Refused() == XmlNestingScanner::Refusal::None, ok);
        QCOMPARE(byUnit.Line(), line);
    }

    // It stops at the start tag that passes the bound: what follows is not
    // looked at, and every later piece is refused at once.
    void scannerStopsAtTheBound()
    {
        XmlNestingScanner scanner(2);
        QVERIFY(Feed(scanner, QStringLiteral("<a><b></b><b>")));
        QVERIFY(!Feed(scanner, QStringLiteral("<c>\n<d>")));
        QCOMPARE(scanner.Line(), 1);
        QVERIFY(!Feed(scanner, QStringLiteral("</c></b></a>")));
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

    // Documents that declare entities or hide their nesting in another
    // encoding are refused by the check (whole, and piece by piece as a
    // reply arrives) and by the reader in each of its forms, which then
    // reads nothing.
    void hostileDocuments_data() { HostileXml::AddRows(); }

    void hostileDocuments()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, text);
        QFETCH(bool, declares);
        const QString error = declares ? DocumentBounds::DeclarationText() : DocumentBounds::TooDeepText(256);
        QCOMPARE(DocumentBounds::Check(document).error, error);
        QCOMPARE(DocumentBounds::Check(text).error, error);
        DocumentBounds bounds;
        for (int at = 0;
             at < document.size() && bounds.Feed(document.constData() + at, qMin(1000, document.size() - at));
             at += 1000) {
        }
        QCOMPARE(bounds.Result().error, error);

        QBuffer device(&document);
        device.open(QIODevice::ReadOnly);
        BoundedXmlReader fromBytes(document);
        BoundedXmlReader fromText(text);
        BoundedXmlReader fromDevice(&device);
        for (BoundedXmlReader* reader : {&fromBytes, &fromText, &fromDevice}) {
            QCOMPARE(reader->Bounds().error, error);
            QCOMPARE(Tokens(*reader), QStringList(QStringLiteral("error: ") + error));
        }
    }

    // Within the bounds the reader reads every encoding as the framework's
    // reader made from the same bytes does (its errors included), and the
    // bounds hold on the decoded characters: three levels pass a bound of
    // three and fail one of two in every encoding. The decoder gives the
    // same characters fed a byte at a time.
    void encodings_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("encoding"); // the decoder's
        const QString body = QStringLiteral("<r a='\u00e9\u3E22'><b>\u223C<c x=\"1\">\u00fc</c></b></r>");
        const QString declared = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>");
        QTest::newRow("UTF-8") << body.toUtf8() << QByteArray("UTF-8");
        QTest::newRow("UTF-8 with a mark") << QByteArray("\xEF\xBB\xBF") + body.toUtf8() << QByteArray("UTF-8");
        QTest::newRow("UTF-16 with a mark, little-endian")
            << QByteArray("\xFF\xFE") + Encoded("UTF-16LE", body) << QByteArray("UTF-16");
        QTest::newRow("UTF-16 with a mark, big-endian")
            << QByteArray("\xFE\xFF") + Encoded("UTF-16BE", body) << QByteArray("UTF-16");
        QTest::newRow("UTF-16LE without a mark") << Encoded("UTF-16LE", body) << QByteArray("UTF-16LE");
        QTest::newRow("UTF-16BE without a mark, declared")
            << Encoded("UTF-16BE", declared.arg(QStringLiteral("UTF-16BE")) + body) << QByteArray("UTF-16BE");
        QTest::newRow("UTF-32 with a mark")
            << QByteArray("\x00\x00\xFE\xFF", 4) + Encoded("UTF-32BE", body) << QByteArray("UTF-32");
        QTest::newRow("UTF-32LE without a mark") << Encoded("UTF-32LE", body) << QByteArray("UTF-32LE");
        QTest::newRow("UTF-32BE without a mark") << Encoded("UTF-32BE", body) << QByteArray("UTF-32BE");
        QTest::newRow("declared ISO-8859-1")
            << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?>\n<r a='\xE9'><b><c>\xFC\xA0</c></b></r>")
            << QByteArray("ISO-8859-1");
        QTest::newRow("declared windows-1252, spaced")
            << QByteArray("<?xml version=\"1.0\"   encoding = \"windows-1252\" ?><r a='\x80'><b><c></c></b></r>")
            << QByteArray("windows-1252");
        QTest::newRow("declared ISO-2022-JP")
            << Encoded("ISO-2022-JP",
                       declared.arg(QStringLiteral("ISO-2022-JP"))
                           + QStringLiteral("<r a='\u65E5\u672C'><b>\u3001<c x=\"1\">\u8A9E</c></b></r>"))
            << QByteArray("ISO-2022-JP");
        QTest::newRow("declared unknown encoding")
            << QByteArray("<?xml version='1.0' encoding='x-none'?><r><b><c/></b></r>") << QByteArray("UTF-8");
        QTest::newRow("declared UTF-16 over UTF-16LE without a mark")
            << Encoded("UTF-16LE", declared.arg(QStringLiteral("UTF-16")) + body) << QByteArray("UTF-16");
        QTest::newRow("mark and another declared encoding")
            << QByteArray("\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><r><b><c/></b></r>")
            << QByteArray("ISO-8859-1");
        QTest::newRow("incorrectly encoded UTF-8")
            << QByteArray("<r><b><c>\xC3\x28</c></b></r>") << QByteArray("UTF-8");
        QTest::newRow("another instruction first")
            << QByteArray("<?xml-stylesheet href='a'?><r><b><c></c></b></r>") << QByteArray("UTF-8");
    }

    void encodings()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, encoding);
        QXmlStreamReader framework(document);
        BoundedXmlReader bounded(document);
        const QStringList tokens = Tokens(framework);
        QCOMPARE(Tokens(bounded), tokens);

        XmlDocumentDecoder whole;
        QString text = whole.Feed(document.constData(), document.size());
        text += whole.Finish();
        QCOMPARE(whole.Encoding(), encoding);
        XmlDocumentDecoder byByte;
        QString pieces;
        for (const char& byte : document)
            pieces += byByte.Feed(&byte, 1);
        pieces += byByte.Finish();
        QCOMPARE(pieces, text);
        QCOMPARE(byByte.HasFailure(), whole.HasFailure());

        if (!tokens.last().startsWith(QLatin1String("error:"))) {
            DocumentBounds::Limits limits;
            limits.depth = 3;
            QVERIFY(DocumentBounds::Check(document, limits).ok());
            limits.depth = 2;
            QCOMPARE(DocumentBounds::Check(document, limits).error, DocumentBounds::TooDeepText(2));
        }
    }
};

QTEST_APPLESS_MAIN(tst_DocumentBounds)
#include "tst_DocumentBounds.moc"
