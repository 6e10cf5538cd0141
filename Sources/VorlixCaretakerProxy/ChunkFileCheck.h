#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <thread>

// Checks consecutive chunks of a file already on disk against their MD5
// digests, on a thread of its own, and tells how many leading ones match.
// The download cache uses it when it reopens a content file that holds more
// than its status file recorded (a process killed while downloading): the
// chunks that match are kept, the rest is fetched again.
class VORLIXCARETAKERPROXY_EXPORT ChunkFileCheck
{
public:
    using Chunk = QPair<qint64, QByteArray>; // size, lower-case hex digest
    // Called on the checking thread with the number of leading chunks that
    // match (0 when the file cannot be read); never after Cancel().
    using Done = std::function<void(int aMatching)>;

    // Starts checking aChunks, the first one at aStart bytes into aPath.
    ChunkFileCheck(const QString& aPath, qint64 aStart, const QVector<Chunk>& aChunks, Done aDone);
    // Cancels and waits for the thread.
    ~ChunkFileCheck();
    ChunkFileCheck(const ChunkFileCheck&) = delete;
    ChunkFileCheck& operator=(const ChunkFileCheck&) = delete;

    // Stops after the block being read and waits; Done is not called.
    void Cancel();

    // The same check on the calling thread.
    static int Matching(const QString& aPath, qint64 aStart, const QVector<Chunk>& aChunks,
                        const std::atomic<bool>* aCancel = nullptr);

private:
    std::atomic<bool> iCancel{false};
    std::thread iThread;
};
