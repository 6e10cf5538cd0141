/*
 * Checks the size limit in writeData(), which QIODevice calls for each write, and hands accepted
 * bytes on to QBuffer.
 */
#include "CacheFile.h"

#include "Log.h"

CacheFile::CacheFile(int maxSize, QObject* parent)
    : QBuffer(parent)
    , iMaxSize(maxSize)
{
    RD_TRACE(QStringLiteral("memory size %1").arg(maxSize));
}

CacheFile* CacheFile::Clone() const
{
    auto* copy = new CacheFile(iMaxSize, nullptr);
    // setData() bypasses writeData(), so the copy is not measured against the limit. The caller
    // owns the new buffer.
    copy->setData(data());
    return copy;
}

qint64 CacheFile::writeData(const char* bytes, qint64 length)
{
    RD_DEBUG(QStringLiteral("data size %1").arg(length));
    qint64 written;
    if (iOverflowed) {
        RD_TRACE(QStringLiteral("Memory exeeded %1").arg(1));
        // Reaching the limit exactly is allowed: with a maximum of 100 and 90 bytes held, 10 more
        // fit and 11 overflow.
        written = -1;
    } else if (size() + length > iMaxSize) {
        RD_TRACE(QStringLiteral("Qbuffer size %1 + length %2 greater than memory size %3")
                     .arg(size())
                     .arg(length)
                     .arg(iMaxSize));
        iOverflowed = true;
        buffer().clear();
        seek(0);
        written = -1;
    } else {
        written = QBuffer::writeData(bytes, length);
    }
    RD_DEBUG(QStringLiteral("bytes written %1").arg(written));
    return written;
}
