#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// An MD5 of a byte stream computed on a thread of its own, so that a
// download that also checks every chunk does not hash each byte twice on the
// main thread. Data is hashed in the order added. The thread runs only while
// data is being added: Result() and Reset() end it. ResultLater() asks for the
// digest without waiting for it.
class VORLIXCARETAKERPROXY_EXPORT BackgroundMd5
{
public:
    BackgroundMd5();
    ~BackgroundMd5();
    BackgroundMd5(const BackgroundMd5&) = delete;
    BackgroundMd5& operator=(const BackgroundMd5&) = delete;

    void AddData(const char* aData, qint64 aLength);
    // Shares the bytes instead of copying them; they must not change until
    // hashed (QByteArray's copy-on-write sees to that).
    void AddData(const QByteArray& aData);
    // Asks for the digest (raw bytes) of all data added since the last
    // Reset or result, without waiting: aDone gets it on the hashing thread
    // once that data is hashed, and the stream starts anew behind it. A
    // Reset before then drops the request.
    void ResultLater(std::function<void(const QByteArray&)> aDone);
    // Calls aReached on the hashing thread once all data added so far is
    // hashed; the stream goes on. A Reset before then drops the call.
    void WhenHashed(std::function<void()> aReached);
    // Waits until everything added is hashed; the digest (raw bytes) of all
    // data since the last Reset. Afterwards the stream starts anew.
    QByteArray Result();
    // Forgets everything added.
    void Reset();
    // Bytes added and not yet hashed (any thread).
    qint64 Pending() const { return iPending.load(); }

    // For tests: while one lives, and for at most aMaxMs, no hashing thread
    // of the process takes its next data, as when those threads get no CPU
    // on a loaded machine. Digests asked for meanwhile wait as well.
    class VORLIXCARETAKERPROXY_EXPORT ScopedHold
    {
    public:
        explicit ScopedHold(int aMaxMs);
        ~ScopedHold();
        ScopedHold(const ScopedHold&) = delete;
        ScopedHold& operator=(const ScopedHold&) = delete;
        void Release();
    };

private:
    // Data to hash, or (with aDone set) a request for the digest, or (with
    // reached set) a point in the stream to tell of.
    struct Entry
    {
        QByteArray data;
        std::function<void(const QByteArray&)> done;
        std::function<void()> reached;
    };

    void Push(Entry aEntry);
    void Run();
    void Stop(bool aDiscard);

    std::mutex iMutex;
    std::condition_variable iWake;
    std::deque<Entry> iQueue;
    bool iEnd = false;
    bool iDiscard = false;
    std::thread iThread;
    std::atomic<qint64> iPending{0};
    QCryptographicHash iHash;
};
