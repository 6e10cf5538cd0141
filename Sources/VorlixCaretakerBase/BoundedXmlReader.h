#pragma once

#include "DocumentBounds.h"
#include "VorlixCaretakerBaseExport.h"

#include <QXmlStreamReader>

class QIODevice;

// The one reader for documents from outside (a device, a service, the page,
// a file from a card or the network): the framework's streaming reader over
// a document checked against DocumentBounds first. Bytes are decoded first
// (as the framework's reader decodes them) and the reader reads exactly the
// characters that were checked, so that neither an encoding nor an entity
// makes it read more or deeper than the check saw. A reader of another
// kind (the DOM) reads the characters CheckedText() gives, never the bytes.
//
// A document beyond the bounds, or one that declares entities or a
// document type with an internal subset, is not read at all: the reader
// starts in error (hasError(), errorString() says why, atEnd(); Bounds()
// holds the verdict), so that the caller's own path for a document that is
// not well-formed applies (a loop "while (!atEnd())" never turns: the
// caller checks hasError() after it, or reads first and asks after). So
// does a document with bytes that are no character of its encoding
// ("Encountered incorrectly encoded content.", as the framework's reader
// says), or with a lone UTF-16 surrogate, which XML does not allow either.
// Within the bounds it reads exactly as a QXmlStreamReader made from the
// same data.
class VORLIXCARETAKERBASE_EXPORT BoundedXmlReader : public QXmlStreamReader
{
public:
    explicit BoundedXmlReader(const QByteArray& aDocument,
                              const DocumentBounds::Limits& aLimits = DocumentBounds::Limits());
    explicit BoundedXmlReader(const QString& aDocument,
                              const DocumentBounds::Limits& aLimits = DocumentBounds::Limits());
    // Reads the device to its end first (at most one byte over the size
    // limit).
    explicit BoundedXmlReader(QIODevice* aDevice,
                              const DocumentBounds::Limits& aLimits = DocumentBounds::Limits());

    // Why the document was refused before reading; ok() when it was not.
    const DocumentBounds::Verdict& Bounds() const { return iBounds; }

    // The characters of a document for a reader of another kind
    // (QDomDocument::setContent(const QString&, ...), which takes a string
    // as it is): decoded and checked as this reader does. Empty, with the
    // refusal in aVerdict, beyond the bounds, and for bytes that are no
    // character of the encoding or a lone surrogate (aVerdict then holds
    // the framework's reader's words for them, and line 0).
    static QString CheckedText(const QByteArray& aDocument, const DocumentBounds::Limits& aLimits,
                               DocumentBounds::Verdict* aVerdict);

private:
    struct Checked
    {
        DocumentBounds::Verdict verdict;
        QString text;        // the characters the reader reads
        bool misencoded = false;
    };

    explicit BoundedXmlReader(Checked&& aChecked);
    static Checked Check(const QByteArray& aDocument, const DocumentBounds::Limits& aLimits);
    static Checked Check(const QString& aDocument, const DocumentBounds::Limits& aLimits);
    static QByteArray ReadAll(QIODevice* aDevice, qint64 aLimit);

    DocumentBounds::Verdict iBounds;
};
