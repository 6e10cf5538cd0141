#pragma once

#include "VorlixCaretakerBaseExport.h"
#include "XmlDocumentDecoder.h"
#include "XmlNestingScanner.h"

#include <QByteArray>
#include <QString>

// The bounds every XML document read from a device, a service or a file
// must keep before any parser sees it: its size, how deeply its elements
// nest, how many attributes an element has, how many namespace
// declarations are in scope and how long their names are all together,
// and no declarations. Real documents are a few kilobytes and a handful of
// levels deep, with a few attributes per element and a namespace or two
// (names of some forty characters), and declare nothing (no peer sends an
// internal subset); the limits are far above that, and low enough that no
// parser (the DOM reader and serialiser recurse per level, the framework's
// streaming reader compares each attribute with the earlier ones of its
// element, their namespace names included, and looks each prefix up among
// the declarations in scope) runs out of stack or memory on them or takes
// more than linear time.
//
// The check works on the document's characters: its bytes are decoded as
// the framework's reader decodes them (XmlDocumentDecoder: byte-order mark,
// UTF-16 and UTF-32 without one, the encoding the XML declaration names),
// and the characters are scanned (XmlNestingScanner), independent of any
// parser, so that it sees at least as deep as the most lenient reader
// would get whatever the encoding. A document type with an internal subset
// (with the entities it may declare) is refused outright: an entity's
// replacement text may open start tags the scan never sees, and a few
// hundred kilobytes of entity references can expand into gigabytes. A
// document type without one ("<!DOCTYPE r>", or naming an external
// definition no reader fetches) declares nothing and is read. Without
// declarations, what a reader reads is the scanned text itself. Whether the
// document is well-formed is left to the reader that follows;
// BoundedXmlReader hands that reader exactly the characters checked here.
//
// A document beyond the bounds counts as unreadable: callers take the path
// they take for a document that is not well-formed (BoundedXmlReader does
// that for the streaming reader and the DOM built from it).
//
// An object of this class checks a document piece by piece as its bytes
// arrive (a device's reply), and can keep the decoded characters for the
// reader; the static Check() functions check a whole document.
class VORLIXCARETAKERBASE_EXPORT DocumentBounds
{
public:
    static constexpr int kMaxDepth = 256;
    static constexpr qint64 kMaxSize = 16 * 1024 * 1024; // bytes, and characters
    static constexpr int kMaxAttributes = XmlNestingScanner::kMaxAttributes; // per element
    static constexpr int kMaxNamespaces = XmlNestingScanner::kMaxNamespaces; // declarations in scope
    // Characters of the namespace names declared in scope, all together.
    static constexpr int kMaxNamespaceCharacters = XmlNestingScanner::kMaxNamespaceCharacters;

    struct Limits
    {
        int depth = kMaxDepth;
        qint64 size = kMaxSize;
        int attributes = kMaxAttributes;
        int namespaces = kMaxNamespaces;
        int namespaceCharacters = kMaxNamespaceCharacters;
    };

    struct Verdict
    {
        QString error; // empty when the document keeps within the limits
        int line = 0;  // the line of the markup that refused it; 0 for the size
        bool ok() const { return error.isEmpty(); }
    };

    // With the production limits.
    DocumentBounds();
    // aKeepText: the decoded characters are kept for TakeText().
    explicit DocumentBounds(const Limits& aLimits, bool aKeepText = false);

    // The next piece of the document's bytes; false once it is refused (by
    // this piece or an earlier one). Nothing more is looked at after that.
    bool Feed(const char* aData, qint64 aSize);
    // The end of the document: the bytes held back for the encoding are
    // checked too.
    bool Finish();
    const Verdict& Result() const { return iVerdict; }
    // Whether bytes that are no character of the document's encoding were
    // decoded (the framework's reader refuses such a document), or the
    // characters hold a lone UTF-16 surrogate (which XML does not allow).
    bool Misencoded() const { return iDecoder.HasFailure() || iLoneSurrogate; }
    // The characters decoded so far, when kept.
    QString TakeText();

    static Verdict Check(const QByteArray& aDocument, const Limits& aLimits);
    // A text already decoded: checked as it is, its size in characters.
    static Verdict Check(const QString& aDocument, const Limits& aLimits);
    // The error of a document nested deeper than aDepth elements.
    static QString TooDeepText(int aDepth);
    // The error of a document that declares entities or a document type
    // with an internal subset.
    static QString DeclarationText();
    // The error of a document with an element of more than aAttributes
    // attributes.
    static QString TooManyAttributesText(int aAttributes);
    // The error of a document with more than aNamespaces namespace
    // declarations in scope.
    static QString TooManyNamespacesText(int aNamespaces);
    // The error of a document whose namespace names declared in scope have
    // more than aCharacters characters all together.
    static QString NamespacesTooLongText(int aCharacters);
    // The error of a document whose bytes are no characters of its encoding,
    // as the framework's reader words it.
    static QString MisencodedText();
    // Whether the text holds a UTF-16 surrogate without its other half.
    static bool HasLoneSurrogate(const QString& aText);
    // With the production limits.
    static Verdict Check(const QByteArray& aDocument);
    static Verdict Check(const QString& aDocument);

private:
    bool Scan(const QString& aCharacters);
    void FollowSurrogates(const QString& aCharacters);
    void Refuse(const QString& aError, int aLine);

    Limits iLimits;
    bool iKeepText;
    qint64 iBytes = 0;
    qint64 iCharacters = 0;
    XmlDocumentDecoder iDecoder;
    XmlNestingScanner iNesting;
    QString iText;
    Verdict iVerdict;
    bool iHighSurrogate = false; // the last character scanned opens a surrogate pair
    bool iLoneSurrogate = false;
};
