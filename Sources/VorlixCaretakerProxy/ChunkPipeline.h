#pragma once

#include "BackgroundMd5.h"
#include "BackgroundWriter.h"
#include "PieceArena.h"
#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QVector>

#include <functional>

class QIODevice;
class QObject;

// The way of a download's bytes when its ".md5x" lists chunk digests:
// received pieces (PieceArena) of the chunk under way, its digest and the
// whole-file digest computed on threads of their own (BackgroundMd5) as the
// pieces arrive, and validated chunks appended to the content file on another
// thread (BackgroundWriter) while the next one arrives.
//
// While the digest of a whole chunk is awaited, the first bytes of the next
// chunk are taken ahead, never all of it and no more than kReadAhead, so that
// one chunk and a bounded part of the next are held at most; pieces come back
// for later chunks once written or dropped.
//
// Lives on its owner's thread (the main thread); the two callbacks are
// delivered there, queued through the context object, and never after the
// pipeline's owner has dropped the chunk (Drop) or stopped writing.
class VORLIXCARETAKERPROXY_EXPORT ChunkPipeline
{
public:
    static constexpr int kPieceSize = 102400;
    static constexpr qint64 kReadAhead = 8 * 1024 * 1024;

    // aDigestReady: the chunk's digest is known (Digest()) and the whole-file
    // digest has caught up with it. aWritten: chunks handed to StoreChunk
    // have been written (TakeWritten).
    ChunkPipeline(QObject* aContext, std::function<void()> aDigestReady, std::function<void()> aWritten);
    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;

    // --- receiving ----------------------------------------------------------
    // Reads at most aWanted bytes from aSource into a new piece of the chunk
    // under way, or of the next one while a digest is awaited; 0 when
    // nothing came.
    qint64 Read(QIODevice* aSource, qint64 aWanted);
    // Bytes received for the chunk under way and taken ahead for the next.
    qint64 ChunkSize() const { return iChunkSize; }
    qint64 AheadSize() const { return iAheadSize; }
    // Room for more of a chunk of aChunkSize bytes, within the read-ahead
    // bound and, while chunks are being written, within what is held.
    qint64 Room(qint64 aChunkSize) const;
    // Bytes stored without a chunk digest feed only the whole-file digest.
    void AddToFileDigest(const char* aData, qint64 aLength) { iFileHash.AddData(aData, aLength); }

    // --- chunk digest -------------------------------------------------------
    void RequestDigest();
    bool DigestPending() const { return iDigestPending; }
    // The chunk's digest (lower-case hex) once it is known.
    const QByteArray& Digest() const { return iDigestHex; }
    // The digest of the pieces held, computed here (for log lines).
    QByteArray RehashChunk() const;

    // --- storing --------------------------------------------------------------
    // Hands the chunk to the writer, behind the chunks handed before it,
    // for the file open as aFd whose size is aFileSize before them; the
    // bytes taken ahead become the chunk under way.
    void StoreChunk(int aFd, qint64 aFileSize, quint64 aTag);
    // Adds bytes to the chunk under way (a carried remainder).
    void Carry(const QByteArray& aData);
    int Writes() const { return iWrites; }
    qint64 WriterPending() const { return iWriter.Pending(); }
    // The chunks written since the last call; their pieces are reused. A
    // failed write ends the writes behind it too.
    QVector<BackgroundWriter::Outcome> TakeWritten();
    // Whether a digest or a write is still outstanding.
    bool Busy() const { return iDigestPending || iWrites > 0; }
    // Ends the writing: what is left is written when it is little, else the
    // chunk being written is cut back. True when chunks were being written.
    bool StopWriting(qint64 aFinishUpTo);

    // --- the whole file -------------------------------------------------------
    // The digest (raw bytes) of everything received since the last reset.
    QByteArray FileDigest() { return iFileHash.Result(); }
    void ResetFileDigest() { iFileHash.Reset(); }

    // --- ending -----------------------------------------------------------------
    // Forgets the chunk under way and the bytes taken ahead; a digest still
    // awaited is never reported.
    void Drop();
    // Frees all room; only once nothing reads a piece any more.
    void Release() { iArena.Release(); }

private:
    void OnDigest(quint64 aTicket, const QByteArray& aDigest);

    QObject* const iContext;
    const std::function<void()> iDigestReady;
    PieceArena iArena;
    QVector<QByteArray> iChunkPieces; // of the chunk under way, shared with the digests
    qint64 iChunkSize = 0;
    QVector<QByteArray> iAheadPieces; // of the next chunk, read while this one is checked
    qint64 iAheadSize = 0;
    BackgroundMd5 iChunkHash;
    BackgroundMd5 iFileHash;
    bool iDigestPending = false;
    // The whole-file digest has not yet reached the end of the chunk being
    // checked; it is waited for as well, so that it holds no more pieces
    // than the chunk digest does.
    bool iFileHashBehind = false;
    quint64 iTicket = 0; // tells a digest of a dropped chunk from the awaited one
    QByteArray iDigestHex;
    BackgroundWriter iWriter;
    int iWrites = 0;       // chunks handed to the writer and not yet written
    qint64 iStoredEnd = 0; // the file's size once they are
};
