// The bounds on documents from outside: the scan that counts nesting, size,
// attributes per element, namespace declarations in scope and the
// characters of their names, and refuses entity declarations and internal
// subsets (on a whole text, and piece by piece as a reply arrives), the
// decoding it scans (every encoding the
// framework's reader takes, bytes that are no characters of it and lone
// surrogates), and the streaming reader that starts in error beyond them
// and otherwise reads as the framework's reader does, in time linear in the
// document's size.
#include "BoundedXmlReader.h"
#include "DocumentBounds.h"
#include "HostileXml.h"
#include "XmlDocumentDecoder.h"
#include "XmlNestingScanner.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace
{
QByteArray Nested(int aDepth)
{
    return QByteArray("<a>").repeated(aDepth) + QByteArray("</a>").repeated(aDepth);
}

// An empty element of aCount attributes of distinct names, and aMore.
QByteArray Attributes(int aCount, const QByteArray& aMore = QByteArray())
{
    QByteArray element = "<e";
    for (int i = 0; i < aCount; ++i)
        element += " a" + QByteArray::number(i) + "=''";
    return element + aMore + "/>";
}

// A start tag of aCount namespace declarations, and aMore.
QByteArray Declarations(const char* aName, int aCount, const QByteArray& aMore)
{
    QByteArray element = "<" + QByteArray(aName);
    for (int i = 0; i < aCount; ++i)
        element += " xmlns:" + QByteArray(aName) + QByteArray::number(i) + "='urn:" + QByteArray::number(i) + "'";
    return element + ">" + aMore;
}

// A namespace name of aLength characters, alike but for its last.
QByteArray NamespaceName(int aLength, char aLast = 'z')
{
    return "urn:" + QByteArray(aLength - 5, 'n') + aLast;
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
        QTest::addColumn<QString>("error"); // of the refusal
        const QString declares = DocumentBounds::DeclarationText();
        const QString deep2 = DocumentBounds::TooDeepText(2);
        const QString attributes = DocumentBounds::TooManyAttributesText(256);
        const QString namespaces = DocumentBounds::TooManyNamespacesText(64);
        QTest::newRow("at the limit") << Nested(3) << 3 << true << 0 << "";
        QTest::newRow("one over") << Nested(4) << 3 << false << 1 << DocumentBounds::TooDeepText(3);
        QTest::newRow("siblings do not add up")
            << QByteArray("<r>") + QByteArray("<a><b/></a>").repeated(100) + "</r>" << 3 << true << 0 << "";
        QTest::newRow("empty elements do not nest")
            << QByteArray("<a><b/><c x='/'/><d /></a>") << 1 << true << 0 << "";
        QTest::newRow("refused at its line") << QByteArray("<a>\n<b>\n<c>\n<d>") << 3 << false << 4
                                             << DocumentBounds::TooDeepText(3);
        QTest::newRow("markup in comments, CDATA, PIs not counted")
            << QByteArray("<a><!--<b><b>--><![CDATA[<b><b>]]><?p <b><b>?></a>") << 1 << true << 0 << "";
        QTest::newRow("'>' in quoted values does not end the tag")
            << QByteArray("<a x='>' y=\"<b>\"><b><c/></b></a>") << 2 << true << 0 << "";
        QTest::newRow("a quote in a value hides no start tag")
            << QByteArray("<a x='\"'><b><c>") << 2 << false << 1 << deep2;
        // Entities may open start tags no scan of the text sees: an internal
        // subset is refused where it opens, whatever it holds.
        QTest::newRow("internal subset refused")
            << QByteArray("<a/>\n<!DOCTYPE a [<!ENTITY e \"<b><b>]>\"><!-- ' ]> -->]><a><b><c></c></b></a>") << 2
            << false << 2 << declares;
        QTest::newRow("internal subset after an identifier refused")
            << QByteArray("<!DOCTYPE a SYSTEM \"a.dtd\" [<!ENTITY e \"x\">]><a>&e;</a>") << 2 << false << 1
            << declares;
        QTest::newRow("empty internal subset refused") << QByteArray("<!DOCTYPE a []><a/>") << 2 << false << 1 << declares;
        QTest::newRow("entity declaration refused")
            << QByteArray("<a><!ENTITY e \"x\"></a>") << 2 << false << 1 << declares;
        QTest::newRow("near comment opener is a declaration")
            << QByteArray("<a>\n<!-x <b>></a>") << 2 << false << 2 << declares;
        QTest::newRow("near section opener is a declaration")
            << QByteArray("<a><![CDAX[<b>]]></a>") << 2 << false << 1 << declares;
        QTest::newRow("document type in lower case is a declaration")
            << QByteArray("<!doctype html><html/>") << 2 << false << 1 << declares;
        // A document type without an internal subset declares nothing.
        QTest::newRow("bare document type") << QByteArray("<!DOCTYPE a>\n<a><b/></a>") << 2 << true << 0 << "";
        QTest::newRow("document type naming a definition")
            << QByteArray("<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\"><a/>") << 2 << true << 0 << "";
        QTest::newRow("public document type")
            << QByteArray("<!DOCTYPE a PUBLIC \"-//RD//x y//EN\" 'a.dtd' ><a/>") << 2 << true << 0 << "";
        QTest::newRow("'[' and '>' in quoted literals")
            << QByteArray("<!DOCTYPE a SYSTEM \"x[y>'\" ><a/>") << 2 << true << 0 << "";
        QTest::newRow("nesting behind a document type counts")
            << QByteArray("<!DOCTYPE a>\n<a><b><c/></b></a>") << 1 << false << 2 << DocumentBounds::TooDeepText(1);
        QTest::newRow("closers after runs")
            << QByteArray("<a><!-- x ---><? ?? > ?><![CDATA[ ]]]><b><c>") << 2 << false << 1 << deep2;
        QTest::newRow("unclosed comment: nothing further") << QByteArray("<a><!--<b><b><b>") << 1 << true << 0 << "";
        QTest::newRow("not XML") << QByteArray("plain < text > here") << 1 << true << 0 << "";
        QTest::newRow("ill-formed but deep") << QByteArray("<a>&#8;<b>&bogus;<c><d>") << 3 << false << 1
                                             << DocumentBounds::TooDeepText(3);

        // Attributes per element, counted by their "=" outside quoted values.
        QTest::newRow("attributes at the bound") << Attributes(256) << 2 << true << 0 << "";
        QTest::newRow("attributes above the bound") << QByteArray("<r>\n") + Attributes(257) << 2 << false << 2
                                                    << attributes;
        QTest::newRow("'=' in quoted values is no attribute")
            << Attributes(254, " v='a=b' w=\"==\"").replace("a0=''", "a0='='") << 2 << true << 0 << "";
        QTest::newRow("'=' in text, comments and instructions")
            << QByteArray("<r>a=b<!-- = --><?p a=b?>") + Attributes(256) + "</r>" << 2 << true << 0 << "";
        QTest::newRow("counted per element")
            << QByteArray("<r>") + Attributes(200).repeated(3) + "</r>" << 2 << true << 0 << "";
        QTest::newRow("white space around '='")
            << QByteArray("<e") + QByteArray(" a = ''").repeated(257) + "/>" << 2 << false << 1 << attributes;

        // Namespace declarations in scope: those of the open elements.
        QTest::newRow("declarations at the bound")
            << Declarations("r", 32, "") + Declarations("s", 32, "</s>") + "</r>" << 2 << true << 0 << "";
        QTest::newRow("declarations above the bound")
            << Declarations("r", 32, "") + "\n" + Declarations("s", 33, "</s>") + "</r>" << 2 << false << 2
            << namespaces;
        QTest::newRow("default namespaces count")
            << Declarations("r", 63, "") + "<s xmlns='urn:d'/></r>" << 2 << true << 0 << "";
        QTest::newRow("default namespaces count, above")
            << Declarations("r", 63, "") + "<s xmlns = 'urn:d'><t xmlns=\"urn:e\"/></s></r>" << 3 << false << 1
            << namespaces;
        QTest::newRow("declarations leave scope with their element")
            << Declarations("r", 32, "") + Declarations("s", 32, "</s>").repeated(3)
                   + Declarations("s", 32, "").replace(">", "/>") + Declarations("s", 32, "</s>") + "</r>"
            << 2 << true << 0 << "";
        // The characters of the namespace names in scope, all together.
        const QString names = DocumentBounds::NamespacesTooLongText(4096);
        const QByteArray half = NamespaceName(2048);
        QTest::newRow("namespace names at the bound")
            << "<r xmlns:a='" + half + "'><s xmlns:b=\"" + NamespaceName(2048, 'y') + "\"/></r>" << 2 << true << 0
            << "";
        QTest::newRow("namespace names above the bound")
            << "<r xmlns:a='" + half + "'>\n<s xmlns = \"" + NamespaceName(2049) + "\"/></r>" << 2 << false << 2
            << names;
        QTest::newRow("namespace names leave scope with their element")
            << "<r><s xmlns:a='" + NamespaceName(4096) + "'/><s xmlns:a='" + NamespaceName(4096) + "'></s><t xmlns='"
                   + NamespaceName(4096) + "'/></r>"
            << 2 << true << 0 << "";
        QTest::newRow("values of other attributes are no namespace names")
            << "<r a='" + NamespaceName(5000) + "' xmlnsa='" + NamespaceName(5000) + "' b:xmlns='" + NamespaceName(5000)
                   + "' xmlns:c='' xmlns=\"\"/>"
            << 2 << true << 0 << "";
        QTest::newRow("names that only begin or end like a declaration")
            << QByteArray("<r") + QByteArray(" xmlnsa='' a:xmlns='' xml='' xmlnx=''").repeated(60) + "/>" << 2
            << true << 0 << "";
    }

    void check()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, depth);
        QFETCH(bool, ok);
        QFETCH(int, line);
        QFETCH(QString, error);
        DocumentBounds::Limits limits;
        limits.depth = depth;
        const DocumentBounds::Verdict bytes = DocumentBounds::Check(document, limits);
        QCOMPARE(bytes.ok(), ok);
        QCOMPARE(bytes.line, line);
        QCOMPARE(bytes.error, error);
        const DocumentBounds::Verdict text = DocumentBounds::Check(QString::fromUtf8(document), limits);
        QCOMPARE(text.ok(), ok);
        QCOMPARE(text.line, line);
        QCOMPARE(text.error, bytes.error);
        // What the bounds let through, the framework's reader reads as it
        // would without them.
        if (ok)
            QCOMPARE(Tokens(*std::make_unique<BoundedXmlReader>(document, limits)),
                     Tokens(*std::make_unique<QXmlStreamReader>(document)));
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
        QFETCH(QString, error);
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

    // Bytes that are no character of the document's encoding are refused
    // as the framework's reader refuses them ("Encountered incorrectly
    // encoded content."), by the reader and by the text for the DOM, which
    // would read them as U+FFFD; so are lone UTF-16 surrogates, which the
    // framework's reader takes as text but XML does not allow. The check
    // piece by piece agrees wherever the bytes are cut.
    void misencodedBytes_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("framework"); // the framework's reader refuses it too
        const auto utf16 = [](const QString& aBefore, ushort aUnit, const QString& aAfter) {
            return QByteArray("\xFF\xFE") + Encoded("UTF-16LE", aBefore)
                + QByteArray(1, char(aUnit & 0xFF)) + QByteArray(1, char(aUnit >> 8)) + Encoded("UTF-16LE", aAfter);
        };
        QTest::newRow("FF FE in a job's text") << QByteArray("<progress><job>\xFF\xFE</job></progress>") << true << true;
        QTest::newRow("a lone continuation byte") << QByteArray("<r>\x80</r>") << true << true;
        QTest::newRow("a sequence cut by markup") << QByteArray("<r>\xE2\x82</r>") << true << true;
        QTest::newRow("an overlong form of '/'") << QByteArray("<r>\xC0\xAF</r>") << true << true;
        QTest::newRow("a surrogate written in UTF-8") << QByteArray("<r>\xED\xA0\x80</r>") << true << true;
        QTest::newRow("beyond U+10FFFF") << QByteArray("<r>\xF4\x90\x80\x80</r>") << true << true;
        QTest::newRow("in an attribute value") << QByteArray("<r a=\"\xFF\"/>") << true << true;
        QTest::newRow("in a name") << QByteArray("<r\xFE/>") << true << true;
        QTest::newRow("UTF-16, a lone high surrogate") << utf16("<r>", 0xD800, "</r>") << true << false;
        QTest::newRow("UTF-16, a lone low surrogate") << utf16("<r>", 0xDC00, "</r>") << true << false;
        QTest::newRow("UTF-16, a high surrogate at the end") << utf16("<r/>", 0xD800, "") << true << false;
        QTest::newRow("UTF-16, a pair the wrong way round")
            << utf16("<r>", 0xDC00, QString(QChar(0xD800)) + "</r>") << true << false;
        QTest::newRow("UTF-32, a surrogate")
            << Encoded("UTF-32LE", "<r>") + QByteArray("\x00\xD8\x00\x00", 4) + Encoded("UTF-32LE", "</r>") << true
            << false;
        // What is fine stays fine.
        QTest::newRow("UTF-8, four bytes") << QByteArray("<r>\xF0\x9F\x97\xBA</r>") << false << false;
        QTest::newRow("UTF-16, a pair") << utf16("<r>", 0xD83D, QString(QChar(0xDDFA)) + "</r>") << false << false;
        QTest::newRow("every byte is Latin-1")
            << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?><r>\xFF\xFE\x80</r>") << false << false;
    }

    void misencodedBytes()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, refused);
        QFETCH(bool, framework);
        const QString error = QStringLiteral("Encountered incorrectly encoded content.");
        BoundedXmlReader reader(document);
        QXmlStreamReader plain(document);
        const QStringList frameworkTokens = Tokens(plain);
        if (refused)
            QCOMPARE(Tokens(reader), QStringList(QStringLiteral("error: ") + error));
        else
            QCOMPARE(Tokens(reader), frameworkTokens);
        QCOMPARE(frameworkTokens.last() == QStringLiteral("error: ") + error, framework);

        DocumentBounds::Verdict verdict;
        const QString text = BoundedXmlReader::CheckedText(document, DocumentBounds::Limits(), &verdict);
        QCOMPARE(verdict.error, refused ? error : QString());
        QCOMPARE(text.isEmpty(), refused);

        for (int cut = 0; cut <= document.size(); ++cut) {
            DocumentBounds bounds;
            QVERIFY(bounds.Feed(document.constData(), cut));
            QVERIFY(bounds.Feed(document.constData() + cut, document.size() - cut));
            QVERIFY(bounds.Finish());
            QVERIFY2(bounds.Misencoded() == refused, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        }
    }

    // A text already decoded is refused for a lone surrogate too.
    void loneSurrogateInText()
    {
        const QString pair = QStringLiteral("<r>") + QChar(0xD83D) + QChar(0xDDFA) + QStringLiteral("</r>");
        BoundedXmlReader fine(pair);
        QCOMPARE(Tokens(fine), QStringList({QStringLiteral("r"), QStringLiteral("Characters:") + pair.mid(3, 2),
                                            QStringLiteral("/r")}));
        for (const QChar unit : {QChar(0xD800), QChar(0xDFFF)}) {
            BoundedXmlReader lone(QStringLiteral("<r>") + unit + QStringLiteral("</r>"));
            QCOMPARE(Tokens(lone), QStringList(QStringLiteral("error: Encountered incorrectly encoded content.")));
        }
    }

    // The documents at the attribute and namespace bounds and above them:
    // within the bounds every document reads in time linear in its size
    // (100,000 attributes well under a second), and one beyond them is
    // refused before it is read. The framework's reader compares each
    // attribute with the earlier ones of its element and looks each prefix
    // up among the declarations in scope: 150,000 attributes on one element
    // took it 48 s.
    void manyAttributes_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("attributes"); // read, when not refused
        const auto elements = [](int aElements, int aAttributes, const QByteArray& aPrefix) {
            QByteArray element = "<e";
            for (int i = 0; i < aAttributes; ++i)
                element += " " + aPrefix + "a" + QByteArray::number(i) + "=''";
            return element.append("/>").repeated(aElements);
        };
        QByteArray declarations;
        for (int i = 1; i < 64; ++i)
            declarations += " xmlns:q" + QByteArray::number(i) + "='urn:q'";
        QTest::newRow("100,096 attributes, 256 per element")
            << "<r>" + elements(391, 256, "") + "</r>" << QString() << 391 * 256;
        QTest::newRow("100,000 attributes on one element")
            << HostileXml::ManyAttributes({}, 100000).bytes << DocumentBounds::TooManyAttributesText(256) << 0;
        QTest::newRow("257 attributes on one element of many")
            << "<r>" + elements(390, 256, "") + elements(1, 257, "") + "</r>"
            << DocumentBounds::TooManyAttributesText(256) << 0;
        QTest::newRow("100,096 prefixed attributes, 64 namespaces in scope")
            << "<r xmlns:p='urn:p'><s" + declarations + ">" + elements(391, 256, "p:") + "</s></r>" << QString()
            << 391 * 256;
        QTest::newRow("65 namespaces in scope")
            << "<r xmlns:p='urn:p'><s" + declarations + "><t xmlns='urn:t'>" + elements(391, 256, "p:") + "</t></s></r>"
            << DocumentBounds::TooManyNamespacesText(64) << 0;
        const HostileXml::Document scoped = HostileXml::ManyNamespaces({}, 100, 200, 2000, 100);
        QTest::newRow(scoped.name.constData()) << scoped.bytes << scoped.error << 0;
    }

    void manyAttributes()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, error);
        QFETCH(int, attributes);
        QElapsedTimer clock;
        clock.start();
        BoundedXmlReader reader(document);
        int read = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement)
                read += reader.attributes().size();
        }
        const qint64 elapsed = clock.elapsed();
        qInfo("%d bytes %s in %lld ms", int(document.size()), error.isEmpty() ? "read" : "refused", elapsed);
        QCOMPARE(reader.errorString(), error);
        QCOMPARE(read, attributes);
        QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
    }
};

QTEST_APPLESS_MAIN(tst_DocumentBounds)
#include "tst_DocumentBounds.moc"
