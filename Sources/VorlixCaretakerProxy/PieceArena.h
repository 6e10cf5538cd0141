#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>

#include <vector>

// Room for the pieces of a download that are held until checked and stored.
// It is taken from the system in large blocks the kernel may back with huge
// pages: touching fresh memory a small page at a time costs more than
// receiving it. A piece is taken (Take), filled, and shown to others as
// views of parts of it (View, QByteArray::fromRawData); its room is used
// again once its taker has let it go (Put) and every view has been given
// back (Give) with no copy of it left.
// Lives on one thread; Release() only when no other thread reads a view.
//
// An arena may be bounded: it then takes no more than that many bytes from
// the system, however its pieces are held, and Room() tells how much more
// it can hand out, counting the pieces whose views are all back and no
// longer shared, and the room of the blocks it may still create.
//
// Released blocks are kept for the next arena of the process for KeepMs()
// (at most kMaxKeptBytes of them), then freed: items downloaded one after
// another use the same memory instead of touching fresh memory each time.
// The peak stays that of the arenas in use at once.
class VORLIXCARETAKERPROXY_EXPORT PieceArena
{
public:
    // aMaxBytes: the most taken from the system (in whole blocks, at least
    // one); 0 for no bound.
    explicit PieceArena(int aPieceSize, qint64 aMaxBytes = 0);
    ~PieceArena();
    PieceArena(const PieceArena&) = delete;
    PieceArena& operator=(const PieceArena&) = delete;

    int PieceSize() const { return iPieceSize; }
    // Room for one piece, held by the caller until Put(); null when a
    // bounded arena has none (Room() is 0).
    char* Take();
    // A view of aLength (> 0) bytes at aOffset of a piece taken and not
    // yet put; it holds the piece until given back.
    QByteArray View(char* aPiece, qint64 aOffset, qint64 aLength);
    // The caller of Take() lets the piece go; its room is used again once
    // its views are back too.
    void Put(char* aPiece);
    // A view no longer needed: it stops holding its piece once no copy of
    // it is left. Arrays that are no views of the arena are simply dropped.
    void Give(QByteArray&& aView);
    // Bytes of the pieces Take() can hand out now: free ones, and in a
    // bounded arena those of the blocks it may still create. Unbounded: at
    // least one piece.
    qint64 Room();
    // Frees all room; views of it must no longer be read.
    void Release();
    // Bytes taken from the system.
    qint64 Reserved() const { return qint64(iBlocks.size()) * kBlockSize; }

    static constexpr qint64 kMaxKeptBytes = qint64(256) * 1024 * 1024;
    // How long released blocks are kept (10 s; tests shorten it).
    static int KeepMs();
    static void SetKeepMs(int aMilliseconds);
    // Bytes released by arenas and kept for the next ones.
    static qint64 KeptBytes();
    // Frees the kept blocks now.
    static void FreeKept();

private:
    static constexpr qint64 kBlockSize = 16 * 1024 * 1024;

    // The number of the piece aData lies in; -1 when it is not ours.
    int PieceOf(const char* aData) const;
    // One hold on piece aPiece ends; its room is free once none is left.
    void Unhold(int aPiece);
    // The views given back that are no longer shared stop holding.
    void Reclaim();
    int PiecesPerBlock() const { return int(kBlockSize / iPieceSize); }
    char* PieceRoom(int aPiece) const
    {
        return iBlocks[size_t(aPiece / PiecesPerBlock())] + qint64(aPiece % PiecesPerBlock()) * iPieceSize;
    }

    const int iPieceSize;
    const int iMaxBlocks; // 0: unbounded
    std::vector<char*> iBlocks;
    int iUsed = 0; // pieces of the blocks handed out at least once
    std::vector<int> iHolds; // per piece: the taker's hold and the views out
    std::vector<int> iFree;  // pieces no one holds
    std::vector<QByteArray> iGiven; // views that may still be read elsewhere
};
