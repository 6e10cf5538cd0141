/*
 * Puts a check in front of QXmlStreamReader. Each public constructor turns its input into a
 * Checked and hands it to the private constructor, which gives the text to the base class or
 * raises an error; a device is first read into bytes and then takes the byte path. CheckedText()
 * runs the same byte check but returns the text instead of reading it.
 */
#include "BoundedXmlReader.h"

#include <QIODevice>

BoundedXmlReader::BoundedXmlReader(const QByteArray& aDocument, const DocumentBounds::Limits& aLimits)
    : BoundedXmlReader(Check(aDocument, aLimits))
{
}

BoundedXmlReader::BoundedXmlReader(const QString& aDocument, const DocumentBounds::Limits& aLimits)
    : BoundedXmlReader(Check(aDocument, aLimits))
{
}

BoundedXmlReader::BoundedXmlReader(QIODevice* aDevice, const DocumentBounds::Limits& aLimits)
    : BoundedXmlReader(ReadAll(aDevice, aLimits.size), aLimits)
{
}

// A string is read as it is: the encoding its declaration names is not
// applied again.
BoundedXmlReader::BoundedXmlReader(Checked&& aChecked)
    : QXmlStreamReader(aChecked.verdict.ok() && !aChecked.misencoded ? aChecked.text : QString())
    , iBounds(aChecked.verdict)
{
    // In both cases the base class was given an empty text. A broken bound is reported ahead of
    // bad encoding.
    if (!iBounds.ok())
        raiseError(iBounds.error);
    else if (aChecked.misencoded)
        raiseError(DocumentBounds::MisencodedText());
}

BoundedXmlReader::Checked BoundedXmlReader::Check(const QByteArray& aDocument, const DocumentBounds::Limits& aLimits)
{
    DocumentBounds bounds(aLimits, true);
    if (bounds.Feed(aDocument.constData(), aDocument.size()))
        bounds.Finish();
    Checked checked;
    checked.verdict = bounds.Result();
    checked.misencoded = bounds.Misencoded();
    checked.text = bounds.TakeText();
    return checked;
}

BoundedXmlReader::Checked BoundedXmlReader::Check(const QString& aDocument, const DocumentBounds::Limits& aLimits)
{
    Checked checked;
    checked.verdict = DocumentBounds::Check(aDocument, aLimits);
    checked.misencoded = DocumentBounds::HasLoneSurrogate(aDocument);
    if (checked.verdict.ok())
        checked.text = aDocument;
    return checked;
}

QString BoundedXmlReader::CheckedText(const QByteArray& aDocument, const DocumentBounds::Limits& aLimits,
                                      DocumentBounds::Verdict* aVerdict)
{
    Checked checked = Check(aDocument, aLimits);
    if (checked.verdict.ok() && checked.misencoded) {
        // The DOM would read each such byte as U+FFFD.
        checked.verdict.error = DocumentBounds::MisencodedText();
        checked.text.clear();
    }
    *aVerdict = checked.verdict;
    return checked.text;
}

QByteArray BoundedXmlReader::ReadAll(QIODevice* aDevice, qint64 aLimit)
{
    if (!aDevice)
        return QByteArray();
    QByteArray data;
    while (data.size() <= aLimit) {
        // One byte over the limit is enough to show that a document is too long: with a limit of
        // 10, reading stops at 11 bytes. 1 << 20 caps one read at 1 MiB.
        const QByteArray piece = aDevice->read(qMin<qint64>(aLimit + 1 - data.size(), 1 << 20));
        // An empty piece means the end or a read error; either way, what was read so far is
        // returned.
        if (piece.isEmpty())
            break;
        data += piece;
    }
    return data;
}
