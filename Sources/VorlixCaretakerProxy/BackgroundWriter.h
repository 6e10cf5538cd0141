#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Appends blocks of bytes to an open file on a thread of its own, so that
// storing a large block does not hold up the thread that receives the next
// one. Blocks are written in the order handed over, in slices, and each block
// either lands whole or not at all: a failed write cuts the file back to where
// the block started and drops the blocks behind it; Cancel() does the same
// for a block being written. The thread starts with the first block and ends
// at Cancel().
class VORLIXCARETAKERPROXY_EXPORT BackgroundWriter
{
public:
    // How a block ended.
    struct Outcome
    {
        quint64 tag = 0;
        qint64 start = 0; // file size before the block
        int error = 0; // errno of a failed write, 0 when the block was written
    };

    // aNotify runs on the writing thread whenever there is something to
    // Take(); it is not called again until Take() has been.
    explicit BackgroundWriter(std::function<void()> aNotify);
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Appends aPieces to the file open (for appending) as aFd, whose size is
    // aStart once the blocks handed over before are written. The pieces are
    // only read; they come back through Take() once written.
    void Append(int aFd, qint64 aStart, QVector<QByteArray> aPieces, quint64 aTag);
    // Bytes handed over and not yet written.
    qint64 Pending() const { return iPending.load(); }
    // The blocks ended since the last call, in order, and the pieces written.
    void Take(QVector<Outcome>& aOutcomes, QVector<QByteArray>& aWritten);
    // Only the pieces written since the last call (any thread may still be
    // told of their blocks through Take()); appended to aWritten.
    void TakePieces(QVector<QByteArray>& aWritten);
    // Stops writing: a block being written is cut back to its start, those
    // not yet begun are dropped, nothing is left to Take(). Waits for the
    // slice being written, no longer.
    void Cancel();
    // Stops writing once the blocks handed over are written (or a write
    // has failed); nothing is left to Take(). Waits for all of that.
    void Finish();

private:
    struct Block
    {
        int fd = -1;
        qint64 start = 0;
        QVector<QByteArray> pieces;
        int next = 0; // first piece not written
        quint64 tag = 0;
    };

    void Run();
    void Notify();
    void Stop(bool aFinish);

    const std::function<void()> iNotify;
    std::mutex iMutex;
    std::condition_variable iWake;
    std::deque<Block> iBlocks;
    QVector<Outcome> iOutcomes;
    QVector<QByteArray> iWritten;
    std::atomic<qint64> iPending{0};
    std::atomic<bool> iNotified{false};
    bool iCancel = false;
    bool iFinish = false; // ends the thread once no block is left
    std::thread iThread;
};
