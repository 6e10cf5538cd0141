/*
 * Checks and parses MD5 companion files without touching disk or network. Parse makes one pass
 * over the lines, recording each row it reads and stopping at the first bad one, then compares the
 * sum of the chunk sizes with the announced size. Its Result carries the outcome and the numbers
 * that ErrorText later turns into a message. WholeChunks uses an accepted chunk list to find how
 * much of a partial file ends on a chunk boundary.
 */
#include "Md5XFile.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

bool IsHexText(const QString& aText)
{
    if (aText.size() != 32)
        return false;
    for (const QChar c : aText) {
        // Compares the full 16-bit value, so digits of other scripts are refused, which
        // QChar::isDigit would accept.
        const ushort u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

} // namespace

QByteArray Md5XFile::ChangedChunkDigest()
{
    // Has the form of a real digest (32 lower-case hex digits), so it passes the same format
    // check.
    return QByteArrayLiteral("0badc0de0badc0de0badc0de0badc0de");
}

bool Md5XFile::IsHexDigest(const QByteArray& aText)
{
    return IsHexText(QString::fromLatin1(aText));
}

QByteArray Md5XFile::DigestFromFirstLine(const QByteArray& aFirstLine)
{
    // Text after the digest, such as a file name, is cut off; a line shorter than 32 bytes fails
    // the length check.
    const QByteArray text = aFirstLine.left(32).toLower();
    return IsHexDigest(text) ? text : QByteArray();
}

// With chunks of 100, 100 and 50 bytes, a length of 230 gives 2 chunks and a boundary of 200; a
// length of 250 gives 3 and 250.
int Md5XFile::WholeChunks(const QVector<Chunk>& aChunks, qint64 aLength, qint64* aBoundary)
{
    qint64 boundary = 0;
    int count = 0;
    for (const Chunk& chunk : aChunks) {
        // A size of zero or less ends the walk too, since it would be counted without moving the
        // boundary forward.
        if (chunk.first <= 0 || boundary + chunk.first > aLength)
            break;
        boundary += chunk.first;
        ++count;
    }
    if (aBoundary)
        *aBoundary = boundary;
    return count;
}

// aUrl is filled in last in the texts that use it: a "%20" inside it would otherwise be taken for
// a place marker by a later arg().
QString Md5XFile::Result::ErrorText(const QString& aUrl) const
{
    switch (outcome) {
    case Valid:
        return QString();
    case RowError:
        return QStringLiteral("Error parsing row in md5x file.");
    case InvalidDigest:
        return QStringLiteral("Error parsing md5x file: Invalid file. For url %1").arg(aUrl);
    case ChunkTooLarge:
        return QStringLiteral("Chunk size %1 in md5x file is greater than max %2").arg(badSize).arg(MaxChunkSize);
    case ChunkSizeInvalid:
        return QStringLiteral("Chunk size %1 in md5x file is not a positive number. For url %2").arg(badSize).arg(aUrl);
    case NoDigestLine:
        return QStringLiteral("File only contains line endings");
    case TotalMismatch:
        return QStringLiteral("The total length %1 of the chunk and final size %2 does not match. for url %3")
            .arg(total).arg(finalSize).arg(aUrl);
    }
    return QString();
}

Md5XFile::Result Md5XFile::Parse(const QByteArray& aData)
{
    Result result;

    // Latin-1, one byte per character, up to the first NUL byte; lines end at
    // every CR and every LF, and empty lines are dropped.
    const int nul = aData.indexOf('\0');
    const QString text = QString::fromLatin1(nul < 0 ? aData : aData.left(nul));
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);

    bool digestLineSeen = false;
    bool failed = false;
    QVector<Chunk> chunks;

    for (const QString& line : lines) {
        // Empty parts are kept so that the field count is exact: a digest followed by a bare TAB
        // has two fields, and a doubled TAB makes three and fails.
        const QStringList fields = line.split(QLatin1Char('\t'), Qt::KeepEmptyParts);
        Row row;
        row.fieldCount = fields.size();
        if (fields.size() != 2) {
            result.rows.append(row);
            result.outcome = RowError;
            failed = true;
            break;
        }
        row.field1 = fields.at(0);
        row.field2 = fields.at(1);

        // Tested before the digest check, which "debughash" could not pass. An option acts on the
        // chunks read so far, so its position in the file matters; an unknown option is recorded
        // without effect.
        if (row.field1.compare(QLatin1String("debughash"), Qt::CaseInsensitive) == 0) {
            row.kind = Row::Option;
            const QString option = row.field2.toLower();
            if (option == QLatin1String("removeonechunk")) {
                if (!chunks.isEmpty()) {
                    // result.total keeps the removed size. With chunks 100 and 50 and a final size
                    // of 150, the file is still Valid but lists one chunk.
                    chunks.removeLast();
                    row.optionEffect = QStringLiteral("removing the last chunk");
                }
            } else if (option == QLatin1String("chancelastchunk")) {
                if (!chunks.isEmpty()) {
                    chunks.last().second = ChangedChunkDigest();
                    row.optionEffect = QStringLiteral("changing the digest of the last chunk");
                }
            }
            result.rows.append(row);
            continue;
        }

        if (!IsHexText(row.field1)) {
            result.rows.append(row);
            result.outcome = InvalidDigest;
            failed = true;
            break;
        }

        bool ok = false;
        qint64 size = row.field2.toLongLong(&ok, 10);
        // An unreadable size counts as 0, which a chunk row then reports as ChunkSizeInvalid.
        if (!ok)
            size = 0;
        row.size = size;
        const QByteArray digest = row.field1.toLatin1().toLower();

        // The first digest row describes the whole content; its size is not held to MaxChunkSize.
        if (!digestLineSeen) {
            row.kind = Row::FinalLine;
            digestLineSeen = true;
            result.finalSize = size;
            result.finalMd5 = digest;
            result.rows.append(row);
            continue;
        }

        row.kind = Row::ChunkLine;
        result.rows.append(row);
        // A chunk of exactly 200000000 bytes is still accepted.
        if (size > MaxChunkSize) {
            result.outcome = ChunkTooLarge;
            result.badSize = size;
            failed = true;
            break;
        }
        if (size <= 0) {
            result.outcome = ChunkSizeInvalid;
            result.badSize = size;
            failed = true;
            break;
        }
        chunks.append(Chunk(size, digest));
        result.total += size;
    }

    // A failed result keeps the rows and totals read so far for logging, but its chunk list stays
    // empty.
    if (failed)
        return result;
    if (!digestLineSeen) {
        result.outcome = NoDigestLine;
        return result;
    }
    // A lone digest row with size 0 passes: 0 equals 0, and the chunk list is empty.
    if (result.total != result.finalSize) {
        result.outcome = TotalMismatch;
        return result;
    }
    result.outcome = Valid;
    result.chunks = chunks;
    return result;
}
