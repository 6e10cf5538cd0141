#pragma once

#include "DocumentBounds.h"
#include "VorlixCaretakerBaseExport.h"

#include <QXmlStreamReader>

class QIODevice;

// The framework's streaming reader over a document from a device, a service
// or a file, checked against DocumentBounds first. A document beyond the
// bounds is not read at all: the reader starts in error (hasError(),
// errorString() says which bound, atEnd()), so that the caller's own path for
// a document that is not well-formed applies. Within the bounds it reads
// exactly as a QXmlStreamReader made from the same data.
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

private:
    BoundedXmlReader(const DocumentBounds::Verdict& aVerdict, const QByteArray& aDocument);
    BoundedXmlReader(const DocumentBounds::Verdict& aVerdict, const QString& aDocument);
    static QByteArray ReadAll(QIODevice* aDevice, qint64 aLimit);
};
