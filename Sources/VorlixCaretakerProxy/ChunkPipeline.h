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
// Memory stays bounded whatever the chunk size: no more than kInFlight bytes
// are held that are not yet both written and hashed; pieces come back for
// later reads once they are.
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
    // Bytes held that are not yet written and hashed, at most.
    static constexpr qint64 kInFlight = 32 * 1024 * 1024;
    // Bytes the network layer holds ahead of the reads (the reply's buffer).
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
    // Reads at most aWanted bytes from aSource into a new piece of the chunk
    // under way; 0 when nothing came. Pieces are handed to the writer by
    // Flush().
    qint64 Read(QIODevice* aSource, qint64 aWanted);
    // Hands the pieces read since the last call to the writer.
    void Flush();
    // Bytes received for the chunk under way (behind those awaiting their
    // digest).
    qint64 ChunkSize() const { return iChunkSize; }
    // Room for more of the chunk under way, of aChunkSize bytes: within the
    // chunk and within kInFlight.
    // When only the digests lag behind, a later aWritten call tells when
    // there may be room again.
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
    QByteArray FileDigest() { return iFileHash.Result(); }
    void ResetFileDigest();

    // --- ending -----------------------------------------------------------------
    // Forgets the chunk under way and those awaiting their digest (pieces
    // not yet handed to the writer are never written); a digest still
    // awaited is never reported.
    void Drop();
    // Frees all room; only once nothing reads a piece any more.
    void Release() { iArena.Release(); }

private:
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
