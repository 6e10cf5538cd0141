#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QByteArray>
#include <QString>

// The bounds every XML document read from a device, a service or a file
// must keep before any parser sees it: its size and how deeply its elements
// nest. Real documents are a few kilobytes and a handful of levels deep; the
// limits are far above that, and low enough that no parser (the DOM reader
// and serialiser recurse per level) runs out of stack or memory on them.
//
// The check is a plain scan over the text (XmlNestingScanner, which can
// also scan a reply as it arrives), independent of any parser, so that it
// sees at least as deep as the most lenient reader would get: it skips
// comments, character data sections, processing instructions and
// declarations (a document type's internal subset included), follows quoted
// attribute values, and counts start tags against end tags. Whether the
// document is well-formed is left to the reader that follows. Nesting that
// an entity expands into is not seen here; the framework's readers cap every
// entity's expansion at a few thousand characters.
//
// A document beyond the bounds counts as unreadable: callers take the path
// they take for a document that is not well-formed (BoundedXmlReader does
// that for the streaming reader).
class VORLIXCARETAKERBASE_EXPORT DocumentBounds
{
public:
    static constexpr int kMaxDepth = 256;
    static constexpr qint64 kMaxSize = 16 * 1024 * 1024; // bytes, or characters of a text

    struct Limits
    {
        int depth = kMaxDepth;
        qint64 size = kMaxSize;
    };

    struct Verdict
    {
        QString error; // empty when the document keeps within the limits
        int line = 0;  // the line of the start tag that went too deep; 0 for the size
        bool ok() const { return error.isEmpty(); }
    };

    static Verdict Check(const QByteArray& aDocument, const Limits& aLimits);
    static Verdict Check(const QString& aDocument, const Limits& aLimits);
    // The error of a document nested deeper than aDepth elements.
    static QString TooDeepText(int aDepth);
    // With the production limits.
    static Verdict Check(const QByteArray& aDocument);
    static Verdict Check(const QString& aDocument);
};
