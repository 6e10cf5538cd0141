#include "PieceArena.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace {

constexpr size_t kHugePage = 2 * 1024 * 1024;
std::atomic<int> gKeepMs{10000};

// Blocks an arena has released, kept for the next one a while: the items of
// a package list download one after another, and fresh memory costs more to
// touch than memory used before. Kept blocks that stay unused for
// PieceArena::KeepMs() are freed, and none are kept without an application
// object (the timer needs its event loop). Safe on any thread; the timed
// freeing runs on the application's thread.
class BlockPool
{
public:
    using Clock = std::chrono::steady_clock;

    // Never destroyed: an arena released while static objects are torn down
    // still finds it (without an application its blocks are simply freed).
    static BlockPool& Instance()
    {
        static BlockPool* const pool = new BlockPool;
        return *pool;
    }

    char* Take()
    {
        std::lock_guard<std::mutex> lock(iMutex);
        if (iKept.empty())
            return nullptr;
        char* block = iKept.back().first;
        iKept.pop_back();
        return block;
    }

    void Give(char* aBlock, qint64 aBlockSize)
    {
        QCoreApplication* application = QCoreApplication::instance();
        bool schedule = false;
        {
            std::lock_guard<std::mutex> lock(iMutex);
            if (!application || qint64(iKept.size() + 1) * aBlockSize > PieceArena::kMaxKeptBytes) {
                std::free(aBlock);
                return;
            }
            iKept.emplace_back(aBlock, Clock::now());
            schedule = !iTrimScheduled;
            iTrimScheduled = true;
        }
        if (schedule)
            ScheduleTrim(application);
    }

    qint64 KeptBlocks()
    {
        std::lock_guard<std::mutex> lock(iMutex);
        return qint64(iKept.size());
    }

    // Frees the blocks kept longer than aAge; true when some are left. The
    // timer's own call ends its round when none are.
    bool Trim(std::chrono::milliseconds aAge, bool aFromTimer = false)
    {
        std::lock_guard<std::mutex> lock(iMutex);
        const Clock::time_point now = Clock::now();
        size_t left = 0;
        for (auto& kept : iKept) {
            if (now - kept.second >= aAge)
                std::free(kept.first);
            else
                iKept[left++] = kept;
        }
        iKept.resize(left);
        if (aFromTimer)
            iTrimScheduled = left > 0;
        return left > 0;
    }

private:
    void ScheduleTrim(QCoreApplication* aApplication)
    {
        const int keep = PieceArena::KeepMs();
        QTimer::singleShot(keep, aApplication, [this, aApplication, keep]() {
            if (Trim(std::chrono::milliseconds(keep), true))
                ScheduleTrim(aApplication);
        });
    }

    std::mutex iMutex;
    std::vector<std::pair<char*, Clock::time_point>> iKept; // the last given is taken first
    bool iTrimScheduled = false;
};

} // namespace

int PieceArena::KeepMs()
{
    return gKeepMs.load();
}

void PieceArena::SetKeepMs(int aMilliseconds)
{
    gKeepMs.store(aMilliseconds);
}

qint64 PieceArena::KeptBytes()
{
    return BlockPool::Instance().KeptBlocks() * kBlockSize;
}

void PieceArena::FreeKept()
{
    BlockPool::Instance().Trim(std::chrono::milliseconds(0));
}

PieceArena::PieceArena(int aPieceSize, qint64 aMaxBytes)
    : iPieceSize(aPieceSize)
    , iMaxBlocks(aMaxBytes > 0 ? int(qMax<qint64>(1, aMaxBytes / kBlockSize)) : 0)
{
    Q_ASSERT(aPieceSize > 0 && aPieceSize <= kBlockSize);
}

PieceArena::~PieceArena()
{
    Release();
}

int PieceArena::PieceOf(const char* aData) const
{
    for (size_t block = 0; block < iBlocks.size(); ++block) {
        const char* const base = iBlocks[block];
        if (aData >= base && aData < base + qint64(PiecesPerBlock()) * iPieceSize)
            return int(block) * PiecesPerBlock() + int((aData - base) / iPieceSize);
    }
    return -1;
}

void PieceArena::Unhold(int aPiece)
{
    if (--iHolds[size_t(aPiece)] == 0)
        iFree.push_back(aPiece);
}

void PieceArena::Reclaim()
{
    // Views given back that nothing else holds any more.
    size_t kept = 0;
    for (QByteArray& view : iGiven) {
        if (view.isDetached())
            Unhold(PieceOf(view.constData()));
        else
            iGiven[kept++] = std::move(view);
    }
    iGiven.resize(kept);
}

qint64 PieceArena::Room()
{
    const qint64 fresh = qint64(iBlocks.size()) * PiecesPerBlock() - iUsed;
    if (iMaxBlocks == 0)
        return qMax<qint64>(1, qint64(iFree.size() + iGiven.size()) + fresh) * iPieceSize;
    Reclaim();
    const qint64 blocks = qMax<qint64>(0, iMaxBlocks - qint64(iBlocks.size()));
    return (qint64(iFree.size()) + fresh + blocks * PiecesPerBlock()) * iPieceSize;
}

char* PieceArena::Take()
{
    if (iFree.empty())
        Reclaim();
    int piece = -1;
    if (!iFree.empty()) {
        piece = iFree.back();
        iFree.pop_back();
    } else {
        if (iUsed == int(iBlocks.size()) * PiecesPerBlock()) {
            if (iMaxBlocks > 0 && int(iBlocks.size()) >= iMaxBlocks)
                return nullptr;
            void* block = BlockPool::Instance().Take();
            if (!block) {
                block = std::aligned_alloc(kHugePage, size_t(kBlockSize));
                if (!block)
                    throw std::bad_alloc();
                // A hint only; without huge pages it is ordinary memory.
                ::madvise(block, size_t(kBlockSize), MADV_HUGEPAGE);
            }
            iBlocks.push_back(static_cast<char*>(block));
            iHolds.resize(iBlocks.size() * size_t(PiecesPerBlock()), 0);
        }
        piece = iUsed++;
    }
    iHolds[size_t(piece)] = 1;
    return PieceRoom(piece);
}

QByteArray PieceArena::View(char* aPiece, qint64 aOffset, qint64 aLength)
{
    const int piece = PieceOf(aPiece);
    Q_ASSERT(piece >= 0 && iHolds[size_t(piece)] > 0 && aOffset >= 0 && aLength > 0 && aOffset + aLength <= iPieceSize);
    ++iHolds[size_t(piece)];
    return QByteArray::fromRawData(aPiece + aOffset, int(aLength));
}

void PieceArena::Put(char* aPiece)
{
    const int piece = aPiece ? PieceOf(aPiece) : -1;
    if (piece >= 0)
        Unhold(piece);
}

void PieceArena::Give(QByteArray&& aView)
{
    const int piece = aView.isNull() ? -1 : PieceOf(aView.constData());
    if (piece < 0)
        return;
    if (aView.isDetached())
        Unhold(piece);
    else
        iGiven.push_back(std::move(aView));
    aView = QByteArray();
}

void PieceArena::Release()
{
    iGiven.clear();
    iFree.clear();
    iHolds.clear();
    iUsed = 0;
    for (char* block : iBlocks)
        BlockPool::Instance().Give(block, kBlockSize);
    iBlocks.clear();
}
