#pragma once

#include "BackgroundMd5.h"
#include "BackgroundWriter.h"
#include "PieceArena.h"
#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QVector>

#include <deque>
#include <functional>

class QIODevice;
class QObject;

// The way of a download's bytes when its ".md5x" lists chunk digests.
//
// Received pieces (PieceArena) go to the content file as they arrive, behind
// the bytes already checked, on a thread of their own (BackgroundWriter); the
// digest of the chunk under way and the whole-file digest are computed on
// threads of their own (BackgroundMd5) at the same time. A chunk counts as
// stored (CheckedEnd moves past it) only once its digest has matched and all
// of its bytes are written. Until then its bytes lie in the file beyond the
// checked end: the owner shows nothing past CheckedEnd to any reader and cuts
// the file back to it when the writing stops.
//
// Memory stays bounded whatever the chunk size, by construction: the pieces
// come from an arena that takes at most kInFlight bytes from the system, and
// Room() is what it can still hand out. Pieces come back for later reads
// once they are written, taken back from the writer and hashed; until then
// the reads wait for the writer's call or the digests' (aWritten).
//
// Reads go on while the digests of whole chunks are awaited; the digests
// come back in the order of the chunks.
//
// Lives on its owner's thread (the main thread); the two callbacks are
// delivered there, queued through the context object, and never after the
// pipeline's owner has dropped the chunk (Drop) or stopped writing.
class VORLIXCARETAKERPROXY_EXPORT ChunkPipeline
{
public:
    static constexpr int kPieceSize = 102400;
    // Bytes held that are not yet written and hashed, at most: the bound
    // of the pieces' arena.
    static constexpr qint64 kInFlight = 32 * 1024 * 1024;
    // Bytes the network layer holds ahead of the reads (the reply's buffer).
    // When the server closes the connection early, what the network layer
    // holds still reaches the reads: a smaller buffer would make the resumed
    // request fetch more again.
    static constexpr qint64 kReadAhead = 8 * 1024 * 1024;

    // aDigestReady: the chunk's digest is known (Digest()). aWritten: bytes
    // handed to the writer have been written (TakeWritten).
    ChunkPipeline(QObject* aContext, std::function<void()> aDigestReady, std::function<void()> aWritten);
    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;

    // --- writing through ------------------------------------------------------
    // Bytes read from here on go to the file open (for appending) as aFd,
    // which holds aFileSize checked bytes.
    void Start(int aFd, qint64 aFileSize);
    bool Active() const { return iFd >= 0; }
    // The file's bytes that are checked and written: what readers may see.
    qint64 CheckedEnd() const { return iCheckedEnd; }

    // --- receiving ----------------------------------------------------------
    // Reads at most aWanted bytes from aSource into the piece being filled
    // (a new one once it is full), for the chunk under way; 0 when nothing
    // came or there is no room. What a full piece holds goes to the digests
    // at once, the rest when the chunk is whole (RequestDigest), a digest is
    // asked for (FileDigest) or at Flush().
    qint64 Read(QIODevice* aSource, qint64 aWanted);
    // Hands everything read since the last call to the digests and the
    // writer; later reads go on filling the same piece.
    void Flush();
    // Bytes received for the chunk under way (behind those awaiting their
    // digest).
    qint64 ChunkSize() const { return iChunkSize; }
    // Room for more of the chunk under way, of aChunkSize bytes: within the
    // chunk and within the arena's bound.
    // When it is short, a later aWritten call tells when there may be room
    // again: the writer's once blocks are written, the digests' once they
    // have caught up.
    qint64 Room(qint64 aChunkSize);
    // Bytes stored without a chunk digest feed only the whole-file digest.
    void AddToFileDigest(const char* aData, qint64 aLength) { iFileHash.AddData(aData, aLength); }

    // --- chunk digests ------------------------------------------------------
    // The chunk under way is whole: its digest is asked for, and the bytes
    // read from here on belong to the next chunk.
    void RequestDigest();
    // Whole chunks whose digest is awaited or not yet compared.
    int PendingChunks() const { return int(iPending.size()); }
    bool DigestPending() const { return !iPending.empty(); }
    // Whether the first of them has its digest; then Digest() (lower-case
    // hex) and PendingChunkSize() (its bytes) describe it.
    bool DigestReady() const { return !iPending.empty() && !iPending.front().digestHex.isEmpty(); }
    QByteArray Digest() const { return iPending.empty() ? QByteArray() : iPending.front().digestHex; }
    qint64 PendingChunkSize() const { return iPending.empty() ? 0 : iPending.front().size; }

    // --- checking -------------------------------------------------------------
    // The first chunk awaiting its digest has matched it: it counts as
    // stored once its bytes are written. True when the checked end moved at
    // once.
    bool ChunkMatched();
    // Adds bytes to the chunk under way (a carried remainder).
    void Carry(const QByteArray& aData);
    // Blocks handed to the writer and not yet written.
    int Writes() const { return iWrites; }
    qint64 WriterPending() const { return iWriter.Pending(); }
    // What the writes since the last call did.
    struct Written
    {
        bool any = false;      // some block ended
        bool advanced = false; // the checked end moved
        int error = 0;         // errno of a failed write; the writing has stopped
        int lost = 0;          // chunks that matched but did not land whole
    };
    Written TakeWritten();
    // Whether a digest or a write is still outstanding.
    bool Busy() const { return !iPending.empty() || iWrites > 0; }
    // Ends the writing: what is left is written when it is little, else the
    // block being written is cut back. Returns the chunks that matched but
    // did not land whole; CheckedEnd() is then final. The owner cuts the
    // file back to it.
    int StopWriting(qint64 aFinishUpTo);

    // --- the whole file -------------------------------------------------------
    // The digest (raw bytes) of everything received since the last reset.
    QByteArray FileDigest();
    void ResetFileDigest();

    // --- ending -----------------------------------------------------------------
    // Forgets the chunk under way and those awaiting their digest (pieces
    // not yet handed to the writer are never written); a digest still
    // awaited is never reported.
    void Drop();
    // Bytes taken from the system for pieces: never above kInFlight.
    qint64 Reserved() const { return iArena.Reserved(); }
    // Frees all room; only once nothing reads a piece any more.
    void Release()
    {
        iOpen = nullptr;
        iArena.Release();
    }

private:
    // The bytes of the piece being filled not yet handed over go to the
    // digests and the batch, as a view of their own.
    void HandOver();
    void OnDigest(quint64 aTicket, const QByteArray& aDigest);
    // Moves the checked end over the matched chunks written up to aEnd.
    bool Confirm(qint64 aEnd);

    QObject* const iContext;
    const std::function<void()> iDigestReady;
    const std::function<void()> iWritten;
    PieceArena iArena;
    int iFd = -1;
    qint64 iChunkStart = 0; // file offset of the chunk under way
    qint64 iChunkSize = 0;
    struct Pending
    {
        qint64 end = 0; // file offset behind the chunk
        qint64 size = 0;
        QByteArray digestHex; // empty until known
    };
    std::deque<Pending> iPending; // whole chunks, in order, not yet compared
    char* iOpen = nullptr; // the piece being filled
    qint64 iOpenSize = 0;  // bytes read into it
    qint64 iOpenShown = 0; // of which handed over
    QVector<QByteArray> iBatch; // read, not yet handed to the writer
    qint64 iBatchBytes = 0;
    qint64 iReceivedEnd = 0; // file offset behind the bytes handed to the writer
    qint64 iWrittenEnd = 0;
    qint64 iCheckedEnd = 0;
    std::deque<qint64> iMatched; // ends of matched chunks not yet written
    BackgroundMd5 iChunkHash;
    BackgroundMd5 iFileHash;
    quint64 iTicket = 0; // tells a digest of dropped chunks from awaited ones
    bool iWakeArmed = false; // the digests tell when they have caught up
    quint64 iWakeTicket = 0;
    BackgroundWriter iWriter;
    int iWrites = 0; // blocks handed to the writer and not yet written
};
