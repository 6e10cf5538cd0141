/*
 * Moves blocks from a queue to a file on one writing thread. Append() queues a block and starts
 * the thread if none runs; Run() writes the front block slice by slice and leaves outcomes and
 * spent pieces for Take() and TakePieces(). The queue, the results and the stop flags are shared
 * under iMutex. Cancel(), Finish() and the destructor go through Stop(), which joins the thread
 * and resets the state, so that a later Append() starts afresh.
 */
#include "BackgroundWriter.h"

#include <cerrno>

#include <sys/uio.h>
#include <unistd.h>

namespace {

// Bytes and pieces written in one go: small enough that Cancel() waits for
// little, large enough that the calls cost nothing.
constexpr qint64 kSliceBytes = 8 * 1024 * 1024;
constexpr int kSlicePieces = 256;

// Writes the pieces whole; 0, or the errno of the failure.
int WriteAll(int aFd, const QByteArray* aPieces, int aCount)
{
    // Holds kSlicePieces vectors, so aCount must not exceed that; the slice loop in Run() keeps to
    // it.
    iovec vectors[kSlicePieces];
    for (int i = 0; i < aCount; ++i) {
        vectors[i].iov_base = const_cast<char*>(aPieces[i].constData());
        vectors[i].iov_len = size_t(aPieces[i].size());
    }
    int first = 0;
    while (first < aCount) {
        const ssize_t written = ::writev(aFd, vectors + first, aCount - first);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        size_t left = size_t(written);
        // A short write is resumed where it ended. With pieces of 100 and 50 bytes and 120
        // written, the first is passed, left becomes 20, and the second goes on at offset 20 with
        // 30 bytes to write.
        while (first < aCount && left >= vectors[first].iov_len) {
            left -= vectors[first].iov_len;
            ++first;
        }
        if (left > 0) {
            vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
            vectors[first].iov_len -= left;
        }
    }
    return 0;
}

} // namespace

BackgroundWriter::BackgroundWriter(std::function<void()> aNotify)
    : iNotify(std::move(aNotify))
{
}

BackgroundWriter::~BackgroundWriter()
{
    Cancel();
}

void BackgroundWriter::Append(int aFd, qint64 aStart, QVector<QByteArray> aPieces, quint64 aTag)
{
    qint64 bytes = 0;
    for (const QByteArray& piece : qAsConst(aPieces))
        bytes += piece.size();
    {
        std::lock_guard<std::mutex> lock(iMutex);
        Block block;
        block.fd = aFd;
        block.start = aStart;
        block.pieces = std::move(aPieces);
        block.tag = aTag;
        iBlocks.push_back(std::move(block));
        iPending += bytes;
        // The thread stays joinable until Stop() joins it, even while it waits on an empty queue,
        // so there is one writer at most.
        if (!iThread.joinable()) {
            iCancel = false;
            iThread = std::thread(&BackgroundWriter::Run, this);
        }
    }
    iWake.notify_one();
}

void BackgroundWriter::Take(QVector<Outcome>& aOutcomes, QVector<QByteArray>& aWritten)
{
    // Cleared first: what is added from here on is told again.
    iNotified = false;
    std::lock_guard<std::mutex> lock(iMutex);
    aOutcomes.swap(iOutcomes);
    iOutcomes.clear();
    aWritten.swap(iWritten);
    iWritten.clear();
}

void BackgroundWriter::TakePieces(QVector<QByteArray>& aWritten)
{
    std::lock_guard<std::mutex> lock(iMutex);
    for (QByteArray& piece : iWritten)
        aWritten.append(std::move(piece));
    iWritten.clear();
}

void BackgroundWriter::Notify()
{
    // exchange() returns the old value, so of several slices finished before the next Take() only
    // the first calls iNotify.
    if (!iNotified.exchange(true) && iNotify)
        iNotify();
}

void BackgroundWriter::Run()
{
    for (;;) {
        int fd = -1;
        const QByteArray* pieces = nullptr;
        int count = 0;
        qint64 bytes = 0;
        {
            std::unique_lock<std::mutex> lock(iMutex);
            iWake.wait(lock, [this]() { return !iBlocks.empty() || iCancel || iFinish; });
            if (iCancel || iBlocks.empty())
                return;
            // Blocks only leave the queue on this thread (or after it has
            // ended), and appending keeps the front one where it is.
            const Block& block = iBlocks.front();
            fd = block.fd;
            pieces = block.pieces.constData() + block.next;
            const int left = block.pieces.size() - block.next;
            // The first piece is taken whatever its size, or one above 8 MiB would never be
            // written. The last may pass the bound: of three 5 MiB pieces two go out, 10 MiB in
            // all.
            while (count < left && count < kSlicePieces && (count == 0 || bytes < kSliceBytes))
                bytes += pieces[count++].size();
        }
        // Written without the lock, so that Append() and Take() do not wait for the disk.
        const int error = WriteAll(fd, pieces, count);
        {
            std::lock_guard<std::mutex> lock(iMutex);
            if (iCancel)
                return; // Cancel() cuts the block back
            Block& block = iBlocks.front();
            if (error != 0) {
                // Only whole blocks stay; none may follow a gap.
                while (::ftruncate(block.fd, block.start) != 0 && errno == EINTR) {
                }
                // Only the failed block gets an outcome; those behind it vanish without one. This
                // must precede the clear, which destroys what block refers to.
                iOutcomes.append({block.tag, block.start, error});
                iBlocks.clear();
                iPending = 0;
            } else {
                for (int i = 0; i < count; ++i)
                    iWritten.append(std::move(block.pieces[block.next + i]));
                block.next += count;
                iPending -= bytes;
                if (block.next == block.pieces.size()) {
                    iOutcomes.append({block.tag, block.start, 0});
                    iBlocks.pop_front();
                }
            }
        }
        // Called with the lock released, so iNotify may call Take(). It must not call Cancel() or
        // Finish(), which would join the thread they run on.
        Notify();
    }
}

void BackgroundWriter::Cancel()
{
    Stop(false);
}

void BackgroundWriter::Finish()
{
    Stop(true);
}

void BackgroundWriter::Stop(bool aFinish)
{
    {
        std::lock_guard<std::mutex> lock(iMutex);
        if (aFinish)
            iFinish = true;
        else
            iCancel = true;
    }
    iWake.notify_one();
    // Joined without holding iMutex, which Run() needs to end its slice, and before the file is
    // cut, so that no write can land behind the cut.
    if (iThread.joinable())
        iThread.join();
    std::lock_guard<std::mutex> lock(iMutex);
    if (!iBlocks.empty()) {
        // Part of it may be on disk already, whatever its count of pieces
        // written says.
        const Block& block = iBlocks.front();
        while (::ftruncate(block.fd, block.start) != 0 && errno == EINTR) {
        }
    }
    iBlocks.clear();
    iOutcomes.clear();
    iWritten.clear();
    iPending = 0;
    iNotified = false;
    iCancel = false;
    iFinish = false;
}
