#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>

#include <vector>

// Room for the pieces of a download that are held until checked and stored.
// It is taken from the system in large blocks the kernel may back with huge
// pages: touching fresh memory a small page at a time costs more than
// receiving it. Pieces are views on that room (QByteArray::fromRawData), and
// the room of a piece is used again once its view is the only one left.
// Lives on one thread; Release() only when no other thread reads a view.
//
// Released blocks are kept for the next arena of the process for KeepMs()
// (at most kMaxKeptBytes of them), then freed: items downloaded one after
// another use the same memory instead of touching fresh memory each time.
// The peak stays that of the arenas in use at once.
class VORLIXCARETAKERPROXY_EXPORT PieceArena
{
public:
    explicit PieceArena(int aPieceSize);
    ~PieceArena();
    PieceArena(const PieceArena&) = delete;
    PieceArena& operator=(const PieceArena&) = delete;

    int PieceSize() const { return iPieceSize; }
    // Room for one piece that no view is left of.
    char* Take();
    // Room taken and not used.
    void Put(char* aRoom);
    // A view no longer needed: its room is used again once no copy of it is
    // left. Arrays that are no views of the arena are simply dropped.
    void Give(QByteArray&& aView);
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

    bool Owns(const char* aData) const;

    const int iPieceSize;
    std::vector<char*> iBlocks;
    char* iNext = nullptr; // unused room of the last block
    char* iEnd = nullptr;
    std::vector<char*> iFree;
    std::vector<QByteArray> iGiven; // views that may still be read elsewhere
};
