#include "ChunkPipeline.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QObject>

ChunkPipeline::ChunkPipeline(QObject* aContext, std::function<void()> aDigestReady, std::function<void()> aWritten)
    : iContext(aContext)
    , iDigestReady(std::move(aDigestReady))
    , iArena(kPieceSize)
    , iWriter([aContext, written = std::move(aWritten)]() {
        QMetaObject::invokeMethod(aContext, written, Qt::QueuedConnection);
    })
{
}

qint64 ChunkPipeline::Read(QIODevice* aSource, qint64 aWanted)
{
    // The room of stored pieces is used again (PieceArena).
    char* space = iArena.Take();
    const qint64 read = aSource->read(space, qMin<qint64>(aWanted, kPieceSize));
    if (read <= 0) {
        iArena.Put(space);
        return 0;
    }
    const QByteArray piece = QByteArray::fromRawData(space, int(read));
    iChunkHash.AddData(piece);
    iFileHash.AddData(piece);
    if (iDigestPending) {
        iAheadPieces.append(piece);
        iAheadSize += read;
    } else {
        iChunkPieces.append(piece);
        iChunkSize += read;
    }
    return read;
}

qint64 ChunkPipeline::Room(qint64 aChunkSize) const
{
    qint64 room = iDigestPending ? qMin(kReadAhead, aChunkSize - 1) - iAheadSize : aChunkSize - iChunkSize;
    if (iWrites > 0) {
        // What is not written yet counts too (the writer's callback goes on).
        const qint64 held = iWriter.Pending() + iChunkSize + iAheadSize;
        room = qMin(room, aChunkSize + kReadAhead - held);
    }
    return room;
}

void ChunkPipeline::RequestDigest()
{
    iDigestPending = true;
    iFileHashBehind = true;
    iDigestHex.clear();
    const quint64 ticket = ++iTicket;
    // Run on the hashing threads; the context outlives them, as the
    // pipeline's destruction ends those threads first.
    QObject* const context = iContext;
    iChunkHash.ResultLater([this, context, ticket](const QByteArray& aDigest) {
        QMetaObject::invokeMethod(context, [this, ticket, aDigest]() { OnDigest(ticket, aDigest); }, Qt::QueuedConnection);
    });
    iFileHash.WhenHashed([this, context, ticket]() {
        QMetaObject::invokeMethod(context, [this, ticket]() { OnDigest(ticket, QByteArray()); }, Qt::QueuedConnection);
    });
}

void ChunkPipeline::OnDigest(quint64 aTicket, const QByteArray& aDigest)
{
    if (aTicket != iTicket || !iDigestPending)
        return; // the chunk was dropped meanwhile
    // A null digest: the whole-file digest has caught up.
    if (aDigest.isNull())
        iFileHashBehind = false;
    else
        iDigestHex = aDigest.toHex();
    if (iFileHashBehind || iDigestHex.isEmpty())
        return;
    iDigestPending = false;
    iDigestReady();
}

QByteArray ChunkPipeline::RehashChunk() const
{
    QCryptographicHash again(QCryptographicHash::Md5);
    for (const QByteArray& piece : iChunkPieces)
        again.addData(piece);
    return again.result().toHex();
}

void ChunkPipeline::StoreChunk(int aFd, qint64 aFileSize, quint64 aTag)
{
    // Stored behind the chunks handed over before it, while the next one
    // arrives; its pieces come back for the next chunks once written.
    if (iWrites == 0)
        iStoredEnd = aFileSize;
    iWriter.Append(aFd, iStoredEnd, std::move(iChunkPieces), aTag);
    ++iWrites;
    iStoredEnd += iChunkSize;
    iChunkPieces.clear();
    iChunkPieces.swap(iAheadPieces); // the next chunk's first bytes
    iChunkSize = iAheadSize;
    iAheadSize = 0;
    iDigestHex.clear();
}

void ChunkPipeline::Carry(const QByteArray& aData)
{
    iChunkHash.AddData(aData);
    iChunkPieces.append(aData);
    iChunkSize += aData.size();
}

QVector<BackgroundWriter::Outcome> ChunkPipeline::TakeWritten()
{
    QVector<BackgroundWriter::Outcome> outcomes;
    QVector<QByteArray> written;
    iWriter.Take(outcomes, written);
    for (QByteArray& piece : written)
        iArena.Give(std::move(piece));
    for (const BackgroundWriter::Outcome& outcome : qAsConst(outcomes)) {
        if (outcome.error != 0) {
            iWrites = 0; // the writer dropped the chunks behind it
            break;
        }
        --iWrites;
    }
    return outcomes;
}

bool ChunkPipeline::StopWriting(qint64 aFinishUpTo)
{
    const bool wasWriting = iWrites > 0;
    if (iWriter.Pending() <= aFinishUpTo)
        iWriter.Finish();
    else
        iWriter.Cancel();
    iWrites = 0;
    return wasWriting;
}

void ChunkPipeline::Drop()
{
    for (QByteArray& piece : iChunkPieces)
        iArena.Give(std::move(piece));
    iChunkPieces.clear();
    iChunkSize = 0;
    for (QByteArray& piece : iAheadPieces)
        iArena.Give(std::move(piece));
    iAheadPieces.clear();
    iAheadSize = 0;
    iDigestHex.clear();
    if (iDigestPending)
        ++iTicket;
    iDigestPending = false;
    iFileHashBehind = false;
    iChunkHash.Reset();
}
