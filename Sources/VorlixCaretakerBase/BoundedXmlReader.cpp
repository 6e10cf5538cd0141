#include "BoundedXmlReader.h"

#include <QIODevice>

BoundedXmlReader::BoundedXmlReader(const QByteArray& aDocument, const DocumentBounds::Limits& aLimits)
    : BoundedXmlReader(DocumentBounds::Check(aDocument, aLimits), aDocument)
{
}

BoundedXmlReader::BoundedXmlReader(const QString& aDocument, const DocumentBounds::Limits& aLimits)
    : BoundedXmlReader(DocumentBounds::Check(aDocument, aLimits), aDocument)
{
}

BoundedXmlReader::BoundedXmlReader(QIODevice* aDevice, const DocumentBounds::Limits& aLimits)
    : BoundedXmlReader(ReadAll(aDevice, aLimits.size), aLimits)
{
}

BoundedXmlReader::BoundedXmlReader(const DocumentBounds::Verdict& aVerdict, const QByteArray& aDocument)
    : QXmlStreamReader(aVerdict.ok() ? aDocument : QByteArray())
{
    if (!aVerdict.ok())
        raiseError(aVerdict.error);
}

BoundedXmlReader::BoundedXmlReader(const DocumentBounds::Verdict& aVerdict, const QString& aDocument)
    : QXmlStreamReader(aVerdict.ok() ? aDocument : QString())
{
    if (!aVerdict.ok())
        raiseError(aVerdict.error);
}

QByteArray BoundedXmlReader::ReadAll(QIODevice* aDevice, qint64 aLimit)
{
    if (!aDevice)
        return QByteArray();
    QByteArray data;
    while (data.size() <= aLimit) {
        const QByteArray piece = aDevice->read(qMin<qint64>(aLimit + 1 - data.size(), 1 << 20));
        if (piece.isEmpty())
            break;
        data += piece;
    }
    return data;
}
