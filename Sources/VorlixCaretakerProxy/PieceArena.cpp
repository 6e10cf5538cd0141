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
        void* block = BlockPool::Instance().Take();
        if (!block) {
            block = std::aligned_alloc(kHugePage, size_t(kBlockSize));
            if (!block)
                throw std::bad_alloc();
            // A hint only; without huge pages it is ordinary memory.
            ::madvise(block, size_t(kBlockSize), MADV_HUGEPAGE);
        }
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
        BlockPool::Instance().Give(block, kBlockSize);
    iBlocks.clear();
    iNext = iEnd = nullptr;
}
