#include "PieceArena.h"

#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace {

constexpr size_t kHugePage = 2 * 1024 * 1024;

} // namespace

PieceArena::PieceArena(int aPieceSize)
    : iPieceSize(aPieceSize)
{
}

PieceArena::~PieceArena()
{
    Release();
}

char* PieceArena::Take()
{
    if (iFree.empty()) {
        // Views given back that nothing else holds any more.
        size_t kept = 0;
        for (QByteArray& view : iGiven) {
            if (view.isDetached())
                iFree.push_back(const_cast<char*>(view.constData()));
            else
                iGiven[kept++] = std::move(view);
        }
        iGiven.resize(kept);
    }
    if (!iFree.empty()) {
        char* room = iFree.back();
        iFree.pop_back();
        return room;
    }
    if (iEnd - iNext < iPieceSize) {
        void* block = std::aligned_alloc(kHugePage, size_t(kBlockSize));
        if (!block)
            throw std::bad_alloc();
        // A hint only; without huge pages it is ordinary memory.
        ::madvise(block, size_t(kBlockSize), MADV_HUGEPAGE);
        iBlocks.push_back(static_cast<char*>(block));
        iNext = iBlocks.back();
        iEnd = iNext + kBlockSize;
    }
    char* room = iNext;
    iNext += iPieceSize;
    return room;
}

void PieceArena::Put(char* aRoom)
{
    if (aRoom)
        iFree.push_back(aRoom);
}

void PieceArena::Give(QByteArray&& aView)
{
    if (aView.isNull() || !Owns(aView.constData()))
        return;
    if (aView.isDetached())
        iFree.push_back(const_cast<char*>(aView.constData()));
    else
        iGiven.push_back(std::move(aView));
    aView = QByteArray();
}

bool PieceArena::Owns(const char* aData) const
{
    for (const char* block : iBlocks) {
        if (aData >= block && aData < block + kBlockSize)
            return true;
    }
    return false;
}

void PieceArena::Release()
{
    iGiven.clear();
    iFree.clear();
    for (char* block : iBlocks)
        std::free(block);
    iBlocks.clear();
    iNext = iEnd = nullptr;
}
