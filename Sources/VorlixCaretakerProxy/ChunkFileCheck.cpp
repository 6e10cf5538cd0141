/*
 * Counts how many leading chunks of a file match their MD5 digests. The constructor runs Matching
 * on its own thread and passes the count to the callback; iCancel is the only state shared with
 * that thread, and Cancel sets it and then joins.
 */
#include "ChunkFileCheck.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Bounds the buffer and also the wait in Cancel, as the flag is looked at before each block.
constexpr qint64 kBlock = 1024 * 1024;
}

ChunkFileCheck::ChunkFileCheck(const QString& aPath, qint64 aStart, const QVector<Chunk>& aChunks, Done aDone)
{
    iThread = std::thread([this, aPath, aStart, aChunks, done = std::move(aDone)]() {
        const int matching = Matching(aPath, aStart, aChunks, &iCancel);
        // The callback runs on this thread, so it must not call Cancel or destroy the object: the
        // thread would be joining itself.
        if (!iCancel.load() && done)
            done(matching);
    });
}

ChunkFileCheck::~ChunkFileCheck()
{
    Cancel();
}

void ChunkFileCheck::Cancel()
{
    iCancel.store(true);
    if (iThread.joinable())
        iThread.join();
}

int ChunkFileCheck::Matching(const QString& aPath, qint64 aStart, const QVector<Chunk>& aChunks,
                             const std::atomic<bool>* aCancel)
{
    const int fd = ::open(QFile::encodeName(aPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    QByteArray buffer(int(kBlock), Qt::Uninitialized);
    qint64 offset = aStart;
    int matching = 0;
    for (const Chunk& chunk : aChunks) {
        QCryptographicHash hash(QCryptographicHash::Md5);
        qint64 left = chunk.first;
        while (left > 0) {
            if (aCancel && aCancel->load()) {
                ::close(fd);
                return matching;
            }
            const ssize_t read = ::pread(fd, buffer.data(), size_t(qMin(left, kBlock)), offset);
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0)
                break; // the file ends inside the chunk, or cannot be read
            hash.addData(buffer.constData(), int(read));
            offset += read;
            left -= read;
        }
        // Only an unbroken run counts: if the second of three chunks differs, the result is 1 even
        // when the third would match.
        if (left > 0 || hash.result().toHex() != chunk.second)
            break;
        ++matching;
    }
    ::close(fd);
    return matching;
}
