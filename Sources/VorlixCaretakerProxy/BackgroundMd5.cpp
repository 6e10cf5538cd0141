/*
 * Computes MD5 digests on a worker thread fed through a queue. Push() starts the thread on demand,
 * and Run() handles data, digest requests and progress callbacks strictly in queue order. Result()
 * drains the queue and joins the thread before reading the hash, so the hash is not used by two
 * threads at once. Callbacks run on the worker, so calling Result() or Reset() from one would make
 * the thread join itself.
 */
#include "BackgroundMd5.h"

#include <chrono>

namespace {

// The hold of ScopedHold: process-wide, bounded in time.
std::atomic<bool> gHeld{false};
std::mutex gHoldMutex;
std::condition_variable gHoldWake;
std::chrono::steady_clock::time_point gHeldUntil;

void WaitWhileHeld()
{
    if (!gHeld.load())
        return;
    std::unique_lock<std::mutex> lock(gHoldMutex);
    // The deadline ends the wait even if gHeld stays set, so a forgotten hold cannot stall hashing
    // for good.
    gHoldWake.wait_until(lock, gHeldUntil, []() { return !gHeld.load(); });
}

} // namespace

BackgroundMd5::ScopedHold::ScopedHold(int aMaxMs)
{
    std::lock_guard<std::mutex> lock(gHoldMutex);
    gHeldUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMaxMs);
    gHeld = true;
}

BackgroundMd5::ScopedHold::~ScopedHold()
{
    Release();
}

void BackgroundMd5::ScopedHold::Release()
{
    {
        // Changing the flag under the mutex keeps a waiter from missing the wake-up between its
        // test and its sleep.
        std::lock_guard<std::mutex> lock(gHoldMutex);
        gHeld = false;
    }
    gHoldWake.notify_all();
}

BackgroundMd5::BackgroundMd5()
    : iHash(QCryptographicHash::Md5)
{
}

BackgroundMd5::~BackgroundMd5()
{
    Stop(true);
}

void BackgroundMd5::AddData(const char* aData, qint64 aLength)
{
    // This overload copies the bytes, so the caller may reuse the buffer at once.
    if (aLength > 0)
        Push({QByteArray(aData, int(aLength)), nullptr, nullptr});
}

void BackgroundMd5::AddData(const QByteArray& aData)
{
    // The array is shared, not copied; if it wraps raw memory, that memory must stay valid until
    // it is hashed.
    if (!aData.isEmpty())
        Push({aData, nullptr, nullptr});
}

void BackgroundMd5::ResultLater(std::function<void(const QByteArray&)> aDone)
{
    Push({QByteArray(), std::move(aDone), nullptr});
}

void BackgroundMd5::WhenHashed(std::function<void()> aReached)
{
    Push({QByteArray(), nullptr, std::move(aReached)});
}

void BackgroundMd5::Push(Entry aEntry)
{
    std::unique_lock<std::mutex> lock(iMutex);
    iPending += aEntry.data.size();
    iQueue.push_back(std::move(aEntry));
    if (!iThread.joinable()) {
        iEnd = false;
        iDiscard = false;
        iThread = std::thread(&BackgroundMd5::Run, this);
    }
    lock.unlock();
    iWake.notify_one();
}

void BackgroundMd5::Run()
{
    for (;;) {
        Entry entry;
        {
            std::unique_lock<std::mutex> lock(iMutex);
            iWake.wait(lock, [this]() { return !iQueue.empty() || iEnd; });
            // Discarding beats draining: remaining entries are dropped and their callbacks do not
            // run.
            if (iDiscard)
                return;
            if (iQueue.empty())
                return; // ended and drained
            entry = std::move(iQueue.front());
            iQueue.pop_front();
        }
        WaitWhileHeld();
        if (entry.reached) {
            entry.reached();
        } else if (entry.done) {
            const QByteArray digest = iHash.result();
            // Each digest starts afresh: after data A, ResultLater(), data B and Result(), the
            // callback gets the MD5 of A and Result() that of B.
            iHash.reset();
            entry.done(digest);
        } else {
            iHash.addData(entry.data);
            // The bytes are let go before they stop counting: once Pending()
            // is 0 no view is held here any more.
            const qint64 size = entry.data.size();
            entry.data = QByteArray();
            iPending -= size;
        }
    }
}

void BackgroundMd5::Stop(bool aDiscard)
{
    {
        std::lock_guard<std::mutex> lock(iMutex);
        iEnd = true;
        iDiscard = aDiscard;
        if (aDiscard)
            iQueue.clear();
    }
    iWake.notify_one();
    if (iThread.joinable())
        iThread.join();
    // The joined thread is no longer joinable, so with the flags cleared the next Push() starts a
    // new one.
    std::lock_guard<std::mutex> lock(iMutex);
    iQueue.clear();
    iPending = 0;
    iEnd = false;
    iDiscard = false;
}

QByteArray BackgroundMd5::Result()
{
    Stop(false);
    const QByteArray digest = iHash.result();
    iHash.reset();
    return digest;
}

void BackgroundMd5::Reset()
{
    Stop(true);
    iHash.reset();
}
