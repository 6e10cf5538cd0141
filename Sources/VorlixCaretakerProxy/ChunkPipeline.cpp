#include "ChunkPipeline.h"

#include <QIODevice>
#include <QObject>

#include <sys/stat.h>

namespace {

// Read pieces are handed to the writer in blocks of about this size (and at
// the end of every read round).
constexpr qint64 kBlockBytes = 1024 * 1024;

} // namespace

ChunkPipeline::ChunkPipeline(QObject* aContext, std::function<void()> aDigestReady, std::function<void()> aWritten)
    : iContext(aContext)
    , iDigestReady(std::move(aDigestReady))
    , iWritten(std::move(aWritten))
    , iArena(kPieceSize, kInFlight)
    , iWriter([this]() { QMetaObject::invokeMethod(iContext, iWritten, Qt::QueuedConnection); })
{
}

void ChunkPipeline::Start(int aFd, qint64 aFileSize)
{
    iFd = aFd;
    iChunkStart = aFileSize;
    iReceivedEnd = aFileSize;
    iWrittenEnd = aFileSize;
    iCheckedEnd = aFileSize;
    iMatched.clear();
}

qint64 ChunkPipeline::Read(QIODevice* aSource, qint64 aWanted)
{
    // Reads fill a piece before the next one is begun, however little each
    // brings: the bound counts pieces, not the bytes in them.
    if (!iOpen) {
        // The room of written and hashed pieces is used again (PieceArena).
        iOpen = iArena.Take();
        iOpenSize = iOpenShown = 0;
        if (!iOpen)
            return 0; // all room is in flight: Room() said so
    }
    const qint64 read = aSource->read(iOpen + iOpenSize, qMin<qint64>(aWanted, kPieceSize - iOpenSize));
    if (read <= 0)
        return 0;
    iOpenSize += read;
    iChunkSize += read;
    if (iOpenSize == kPieceSize) {
        HandOver();
        iArena.Put(iOpen);
        iOpen = nullptr;
    }
    return read;
}

void ChunkPipeline::HandOver()
{
    if (!iOpen || iOpenSize == iOpenShown)
        return;
    const QByteArray view = iArena.View(iOpen, iOpenShown, iOpenSize - iOpenShown);
    iOpenShown = iOpenSize;
    iChunkHash.AddData(view);
    iFileHash.AddData(view);
    iBatch.append(view);
    iBatchBytes += view.size();
    if (iBatchBytes >= kBlockBytes)
        Flush();
}

void ChunkPipeline::Flush()
{
    HandOver(); // the bytes read so far into the piece being filled
    if (iBatch.isEmpty())
        return;
    if (iFd < 0) {
        for (QByteArray& piece : iBatch)
            iArena.Give(std::move(piece));
        iBatch.clear();
        iBatchBytes = 0;
        return;
    }
    // The tag is the file offset behind the block.
    iWriter.Append(iFd, iReceivedEnd, std::move(iBatch), quint64(iReceivedEnd + iBatchBytes));
    ++iWrites;
    iReceivedEnd += iBatchBytes;
    iBatch.clear();
    iBatchBytes = 0;
}

qint64 ChunkPipeline::Room(qint64 aChunkSize)
{
    // Every piece held, by the writer, a digest or the batch, is room of
    // the arena, which takes no more than kInFlight from the system: what
    // it can still hand out is the room.
    // Pieces already written come back now, not only when the writer's
    // call gets its turn behind the answer's data on the event queue.
    QVector<QByteArray> written;
    iWriter.TakePieces(written);
    for (QByteArray& piece : written)
        iArena.Give(std::move(piece));
    const qint64 room = iArena.Room() + (iOpen ? kPieceSize - iOpenSize : 0);
    const qint64 hashing = qMax(iChunkHash.Pending(), iFileHash.Pending());
    if (hashing > 0 && (hashing > kInFlight / 2 || room < kInFlight / 2) && !iWakeArmed) {
        // The digests lag behind: no write may tell when there is room
        // again, so the hashing does, once what it holds now is done (asked
        // early, so that reads go on before it runs dry). Pieces still
        // awaiting their write come back through the writer's call.
        iWakeArmed = true;
        const quint64 ticket = iWakeTicket;
        QObject* const context = iContext;
        BackgroundMd5& lagging = iChunkHash.Pending() >= iFileHash.Pending() ? iChunkHash : iFileHash;
        lagging.WhenHashed([this, context, ticket]() {
            QMetaObject::invokeMethod(context, [this, ticket]() {
                if (ticket != iWakeTicket)
                    return;
                iWakeArmed = false;
                iWritten();
            }, Qt::QueuedConnection);
        });
    }
    return qMin(room, aChunkSize - iChunkSize);
}

void ChunkPipeline::RequestDigest()
{
    HandOver(); // the chunk's last bytes
    Pending chunk;
    chunk.end = iChunkStart + iChunkSize;
    chunk.size = iChunkSize;
    iPending.push_back(chunk);
    iChunkStart = chunk.end;
    iChunkSize = 0;
    const quint64 ticket = iTicket;
    // Run on the hashing thread; the context outlives it, as the pipeline's
    // destruction ends that thread first.
    QObject* const context = iContext;
    iChunkHash.ResultLater([this, context, ticket](const QByteArray& aDigest) {
        QMetaObject::invokeMethod(context, [this, ticket, aDigest]() { OnDigest(ticket, aDigest); }, Qt::QueuedConnection);
    });
}

void ChunkPipeline::OnDigest(quint64 aTicket, const QByteArray& aDigest)
{
    if (aTicket != iTicket)
        return; // the chunks were dropped meanwhile
    // The digests come in the order they were asked for.
    for (Pending& chunk : iPending) {
        if (chunk.digestHex.isEmpty()) {
            chunk.digestHex = aDigest.toHex();
            break;
        }
    }
    if (DigestReady())
        iDigestReady();
}

bool ChunkPipeline::ChunkMatched()
{
    if (iPending.empty())
        return false;
    iMatched.push_back(iPending.front().end);
    iPending.pop_front();
    return Confirm(iWrittenEnd);
}

bool ChunkPipeline::Confirm(qint64 aEnd)
{
    bool moved = false;
    while (!iMatched.empty() && iMatched.front() <= aEnd) {
        iCheckedEnd = iMatched.front();
        iMatched.pop_front();
        moved = true;
    }
    return moved;
}

void ChunkPipeline::Carry(const QByteArray& aData)
{
    HandOver(); // the bytes before it
    iChunkHash.AddData(aData);
    iFileHash.AddData(aData);
    iBatch.append(aData);
    iBatchBytes += aData.size();
    iChunkSize += aData.size();
}

ChunkPipeline::Written ChunkPipeline::TakeWritten()
{
    Written result;
    QVector<BackgroundWriter::Outcome> outcomes;
    QVector<QByteArray> written;
    iWriter.Take(outcomes, written);
    for (QByteArray& piece : written)
        iArena.Give(std::move(piece));
    for (const BackgroundWriter::Outcome& outcome : qAsConst(outcomes)) {
        result.any = true;
        if (outcome.error != 0) {
            // The writer cut the file back to the block's start and dropped
            // the blocks behind it.
            iWrites = 0;
            result.advanced = Confirm(outcome.start) || result.advanced;
            result.error = outcome.error;
            result.lost = int(iMatched.size());
            iMatched.clear();
            iWrittenEnd = outcome.start;
            break;
        }
        --iWrites;
        iWrittenEnd = qint64(outcome.tag);
        result.advanced = Confirm(iWrittenEnd) || result.advanced;
    }
    return result;
}

int ChunkPipeline::StopWriting(qint64 aFinishUpTo)
{
    if (iWriter.Pending() <= aFinishUpTo)
        iWriter.Finish();
    else
        iWriter.Cancel();
    iWrites = 0;
    int lost = 0;
    if (iFd >= 0) {
        // Appended in order: the file ends where the writing ended.
        struct stat status;
        if (::fstat(iFd, &status) == 0)
            iWrittenEnd = qMin(qint64(status.st_size), iReceivedEnd);
        Confirm(iWrittenEnd);
        lost = int(iMatched.size());
        iMatched.clear();
    }
    iFd = -1;
    return lost;
}

void ChunkPipeline::Drop()
{
    if (iOpen) {
        // What was read into it and not handed over is never written.
        iArena.Put(iOpen);
        iOpen = nullptr;
    }
    for (QByteArray& piece : iBatch)
        iArena.Give(std::move(piece));
    iBatch.clear();
    iBatchBytes = 0;
    iChunkSize = 0;
    iPending.clear();
    ++iTicket;
    iChunkHash.Reset();
    ++iWakeTicket; // a wake-up asked of the digests is dropped with them
    iWakeArmed = false;
}

QByteArray ChunkPipeline::FileDigest()
{
    HandOver(); // every byte read counts
    return iFileHash.Result();
}

void ChunkPipeline::ResetFileDigest()
{
    HandOver(); // its bytes were read before the reset
    iFileHash.Reset();
    ++iWakeTicket;
    iWakeArmed = false;
}
