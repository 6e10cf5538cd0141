#pragma once

// XML documents an attacker sends to a reader of documents from outside,
// each built around the reader's own root element so that a reader that
// looks at its root first reads on:
// - entity declarations whose replacement text opens start tags (a nesting
//   thousands of levels deep that no scan of the document's own text sees),
//   or whose uses expand a few hundred kilobytes into gigabytes;
// - a nesting 100,000 levels deep in an encoding whose bytes hide it from a
//   scan of bytes: UTF-16 with and without a byte-order mark, UTF-32, and an
//   ASCII-compatible encoding named in the XML declaration (ISO-2022-JP,
//   whose two-byte characters are made of bytes such as '"');
// - an internal subset that declares nothing;
// - the same nesting in UTF-8, refused by its depth;
// - 100,000 attributes on one element, and 200,000 prefixed attributes
//   under 20,000 namespace declarations in scope, which cost the
//   framework's reader time that grows with their product;
// - two namespace names, each 16 times longer than the bound on them all
//   together, alike but for their end, under which every element's
//   attributes of one local name cost the framework's reader the names'
//   length each.
// Every one of them is refused by the reader for outside documents, before
// any parser sees it.
//
// Tests take the rows with AddRows() (columns "document": the bytes,
// "text": its characters for readers of decoded text, "error": the bound
// that refuses it, in DocumentBounds' words); the benchmark takes
// Documents().

#include "DocumentBounds.h"

#include <QByteArray>
#include <QString>
#include <QTextCodec>
#include <QVector>
#include <QtTest>

namespace HostileXml
{
// The reader's root element: its start tag without the closing ">", and
// its end tag.
struct Frame
{
    QByteArray open = "<r";
    QByteArray close = "</r>";
};

struct Document
{
    QByteArray name;
    QByteArray bytes; // as sent
    QString text;     // its characters, as a decoding by the XML rules gives them
    QString error;    // why it is refused; empty for a document within the bounds
};

constexpr int kLevels = 100000;

inline QString Latin1(const QByteArray& aText)
{
    return QString::fromLatin1(aText);
}

inline QByteArray Encoded(const char* aCodec, const QString& aText)
{
    QTextCodec* codec = QTextCodec::codecForName(aCodec);
    QTextEncoder encoder(codec, QTextCodec::IgnoreHeader);
    return encoder.fromUnicode(aText);
}

inline QString Nest(int aLevels)
{
    return QStringLiteral("<a>").repeated(aLevels) + QStringLiteral("</a>").repeated(aLevels);
}

// aCount attributes of distinct names on the reader's element: the
// framework's reader compares each attribute with every earlier one of its
// element, so that their cost grows with the square of their number
// (150,000 of them: 48 s).
inline Document ManyAttributes(const Frame& aFrame, int aCount)
{
    QByteArray bytes = aFrame.open;
    bytes.reserve(aFrame.open.size() + aCount * 12 + aFrame.close.size() + 1);
    for (int i = 0; i < aCount; ++i)
        bytes += " a" + QByteArray::number(i, 36) + "=\"\"";
    bytes += '>' + aFrame.close;
    return {QByteArray::number(aCount) + " attributes on one element", bytes, QString::fromLatin1(bytes),
            aCount > DocumentBounds::kMaxAttributes ? DocumentBounds::TooManyAttributesText(DocumentBounds::kMaxAttributes)
                                                    : QString()};
}

// A namespace declared on the reader's element, aLevels elements below it
// that declare aDeclarations namespaces each, and in the innermost
// aElements elements with aAttributes attributes of the first namespace:
// the framework's reader looks a prefix up among all the declarations in
// scope, from the innermost out.
inline Document ManyNamespaces(const Frame& aFrame, int aLevels, int aDeclarations, int aElements, int aAttributes)
{
    QByteArray bytes = aFrame.open + " xmlns:p=\"urn:p\">";
    for (int level = 0; level < aLevels; ++level) {
        bytes += "<n";
        for (int i = 0; i < aDeclarations; ++i)
            bytes += " xmlns:q" + QByteArray::number(i, 36) + "=\"u\"";
        bytes += '>';
    }
    QByteArray element = "<e";
    for (int i = 0; i < aAttributes; ++i)
        element += " p:a" + QByteArray::number(i, 36) + "=\"\"";
    element += "/>";
    bytes += element.repeated(aElements) + QByteArray("</n>").repeated(aLevels) + aFrame.close;
    return {QByteArray::number(aLevels * aDeclarations) + " namespaces in scope, " + QByteArray::number(aElements)
                + " elements of " + QByteArray::number(aAttributes) + " prefixed attributes",
            bytes, QString::fromLatin1(bytes),
            1 + aLevels * aDeclarations > DocumentBounds::kMaxNamespaces
                ? DocumentBounds::TooManyNamespacesText(DocumentBounds::kMaxNamespaces)
                : QString()};
}

// A name of letters only: "a" to "z", "ba", "bb" and on.
inline QByteArray LetterName(int aNumber)
{
    QByteArray name(1, char('a' + aNumber % 26));
    for (aNumber /= 26; aNumber > 0; aNumber /= 26)
        name.prepend(char('a' + aNumber % 26));
    return name;
}

// The characters of the namespace names the reader's element declares.
inline int FrameNamespaceCharacters(const Frame& aFrame)
{
    int characters = 0;
    for (int at = aFrame.open.indexOf("xmlns"); at >= 0; at = aFrame.open.indexOf("xmlns", at + 1)) {
        const int open = aFrame.open.indexOf('"', at);
        const int close = open < 0 ? -1 : aFrame.open.indexOf('"', open + 1);
        if (close > open)
            characters += close - open - 1;
    }
    return characters;
}

// aPrefixes namespaces declared on the reader's element, their names
// aLength characters long and alike but for their last two, and then, up to
// aSize bytes, elements of aAttributes attributes "<prefix>:<local name>"
// (every prefix with each local name in turn): the framework's reader
// compares the namespace names of every two attributes of one local name,
// to their end (two names of 1,000,000 characters and 256 attributes per
// element: minutes for 16 MB).
inline Document LongNamespaces(const Frame& aFrame, int aPrefixes, int aLength, int aAttributes, int aSize)
{
    QByteArray bytes = aFrame.open;
    bytes.reserve(aSize);
    const QByteArray alike = "urn:" + QByteArray(qMax(0, aLength - 6), 'x');
    for (int i = 0; i < aPrefixes; ++i)
        bytes += " xmlns:" + LetterName(i) + "=\"" + alike + LetterName(26 * 26 + i).right(2) + '"';
    bytes += '>';
    QByteArray element = "<e";
    for (int i = 0; i < aAttributes; ++i)
        element += ' ' + LetterName(i % aPrefixes) + ':' + LetterName(i / aPrefixes) + "=\"\"";
    element += "/>";
    const int elements = qMax(1, (aSize - bytes.size() - aFrame.close.size()) / element.size());
    bytes += element.repeated(elements) + aFrame.close;
    const int declared = FrameNamespaceCharacters(aFrame) + aPrefixes * aLength;
    const int inScope = aPrefixes + int(aFrame.open.count("xmlns"));
    return {QByteArray::number(aPrefixes) + " namespace names of " + QByteArray::number(aLength) + " characters, "
                + QByteArray::number(elements) + " elements of " + QByteArray::number(aAttributes) + " attributes",
            bytes, QString::fromLatin1(bytes),
            inScope > DocumentBounds::kMaxNamespaces ? DocumentBounds::TooManyNamespacesText(DocumentBounds::kMaxNamespaces)
            : declared > DocumentBounds::kMaxNamespaceCharacters
                ? DocumentBounds::NamespacesTooLongText(DocumentBounds::kMaxNamespaceCharacters)
                : QString()};
}

// One entity of aTags start tags, used aUses times; aClosed end tags
// written out after them.
inline Document EntityOfStartTags(const Frame& aFrame, int aTags, int aUses, int aClosed)
{
    const QString text = QStringLiteral("<!DOCTYPE r [<!ENTITY e \"") + QStringLiteral("<a>").repeated(aTags)
        + QStringLiteral("\">]>") + Latin1(aFrame.open) + QLatin1Char('>') + QStringLiteral("&e;").repeated(aUses)
        + QStringLiteral("</a>").repeated(aClosed) + Latin1(aFrame.close);
    return {"entity of " + QByteArray::number(aTags) + " start tags used " + QByteArray::number(aUses) + " times",
            text.toUtf8(), text, DocumentBounds::DeclarationText()};
}

// One entity of 4,090 characters used aUses times in an attribute of the
// root (300,000 uses: 904 KB expanding to 1.2 G characters).
inline Document EntityExpansion(const Frame& aFrame, int aUses)
{
    const QString text = QStringLiteral("<!DOCTYPE r [<!ENTITY e \"") + QString(4090, QLatin1Char('x'))
        + QStringLiteral("\">]>") + Latin1(aFrame.open) + QStringLiteral(" a=\"")
        + QStringLiteral("&e;").repeated(aUses) + QStringLiteral("\">") + Latin1(aFrame.close);
    return {"entity of 4,090 characters used " + QByteArray::number(aUses) + " times", text.toUtf8(), text,
            DocumentBounds::DeclarationText()};
}

// aScale divides the sizes (levels, end tags written out, entity uses,
// namespace names) for a reader that takes only small documents; every
// nesting stays deeper than the bounds, every name longer.
inline QVector<Document> Documents(const Frame& aFrame = Frame(), int aScale = 1)
{
    const int levels = kLevels / aScale;
    const QString deepError = DocumentBounds::TooDeepText(DocumentBounds::kMaxDepth);
    const QByteArray levelsText = QByteArray::number(levels);
    QVector<Document> documents;
    documents << EntityOfStartTags(aFrame, 1000, 30, 30000 / aScale) << EntityOfStartTags(aFrame, 100, 300, 0)
              << EntityExpansion(aFrame, 300000 / aScale);

    // An attribute name whose UTF-16 code unit holds a quote byte (U+3E22:
    // 22 3E): a scan of bytes takes the rest for a quoted value.
    const QString quoteInName
        = Latin1(aFrame.open) + QStringLiteral(" \u3E22='x'>") + Nest(levels) + Latin1(aFrame.close);
    documents << Document{"UTF-16 with a mark, " + levelsText + " levels",
                          QByteArray("\xFF\xFE", 2) + Encoded("UTF-16LE", quoteInName), quoteInName, deepError};
    // Text characters whose code units are "\">" and "<\"" (U+3E22,
    // U+223C): the scan of bytes sees a start tag opening a quoted value.
    const QString quoteInText
        = Latin1(aFrame.open) + QStringLiteral(">\u3E22\u223C") + Nest(levels) + Latin1(aFrame.close);
    documents << Document{"UTF-16LE without a mark, " + levelsText + " levels", Encoded("UTF-16LE", quoteInText),
                          quoteInText, deepError};
    // U+3022 as UTF-32BE: 00 00 30 22.
    const int wideLevels = qMin(levels, 10000);
    const QString wide = Latin1(aFrame.open) + QStringLiteral(" \u3022='x'>") + Nest(wideLevels) + Latin1(aFrame.close);
    documents << Document{"UTF-32BE without a mark, " + QByteArray::number(wideLevels) + " levels",
                          Encoded("UTF-32BE", wide), wide, deepError};
    // In ISO-2022-JP, ESC $ B switches to two-byte characters made of bytes
    // 0x21 to 0x7E: "!\"" is U+3001, whose second byte ends a quoted value
    // for a scan of bytes, and the real end of the value opens another.
    const QByteArray jis = "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>" + aFrame.open + " a=\"\x1B$B!\"\x1B(B\">"
        + Nest(levels).toLatin1() + aFrame.close;
    documents << Document{"declared ISO-2022-JP, " + levelsText + " levels", jis,
                          QTextCodec::codecForName("ISO-2022-JP")->toUnicode(jis), deepError};

    const QString subset = QStringLiteral("<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\" [ ]>")
        + Latin1(aFrame.open) + QStringLiteral(">") + Latin1(aFrame.close);
    documents << Document{"internal subset declaring nothing", subset.toUtf8(), subset,
                          DocumentBounds::DeclarationText()};
    const QString deep = Latin1(aFrame.open) + QLatin1Char('>') + Nest(levels) + Latin1(aFrame.close);
    documents << Document{"UTF-8, " + levelsText + " levels", deep.toUtf8(), deep, deepError};
    // Each name longer than the bound on all of them.
    const int namesLength = qMax(16 * DocumentBounds::kMaxNamespaceCharacters / aScale,
                                 DocumentBounds::kMaxNamespaceCharacters) + 1;
    documents << ManyAttributes(aFrame, qMax(1000, 100000 / aScale))
              << ManyNamespaces(aFrame, qMax(2, 100 / aScale), 200, qMax(1, 2000 / aScale), 100)
              << LongNamespaces(aFrame, 2, namesLength, 256, qMax(3 * namesLength, (1 << 19) / aScale));
    return documents;
}

inline void AddRows(const Frame& aFrame = Frame(), int aScale = 1)
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    for (const Document& document : Documents(aFrame, aScale))
        QTest::newRow(document.name.constData()) << document.bytes << document.text << document.error;
}
} // namespace HostileXml
