/*
 * Replaces a file through a temporary one, either directly with Open and then Finish, or with the
 * same pair on a worker thread. The worker looks at iCancel once, before it opens the file, and
 * clears iRunning as its last step. iThread itself has no lock, so WriteLater and Supersede must
 * be called from the same thread.
 */
#include "CacheStatusWriter.h"

#include "Log.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace {
const char* const kFunction = "DownloadFileCache::StoreCacheStatus";
}

CacheStatusWriter::~CacheStatusWriter()
{
    // The worker uses this object, and destroying a joinable std::thread ends the program, so it
    // has to be joined first.
    Supersede();
}

bool CacheStatusWriter::Open(QFile& aTemporary)
{
    if (!aTemporary.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        RD_WARNING_AS(kFunction, QStringLiteral("File could not be created or written %1").arg(aTemporary.fileName()));
        return false;
    }
    RD_DEBUG_AS(kFunction, QStringLiteral("writing temp cache status file"));
    return true;
}

bool CacheStatusWriter::Finish(QFile& aTemporary, const QString& aTarget, const QByteArray& aData)
{
    const QString temporary = aTemporary.fileName();
    // A short write counts as a failure. flush() must come before fsync(), which only syncs bytes
    // already handed to the kernel.
    bool written = aTemporary.write(aData) == aData.size() && aTemporary.flush();
    if (written)
        written = ::fsync(aTemporary.handle()) == 0;
    aTemporary.close();
    if (!written || aTemporary.error() != QFileDevice::NoError) {
        RD_WARNING_AS(kFunction, QStringLiteral("File could not be created or written %1").arg(temporary));
        QFile::remove(temporary);
        return false;
    }
    RD_DEBUG_AS(kFunction, QStringLiteral("renaming temp cache status file"));
    // rename() replaces the old file in one step: a reader finds either the
    // old list or the new one.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(aTarget).constData()) != 0) {
        RD_WARNING_AS(kFunction, QStringLiteral("File could not be renamed %1").arg(temporary));
        QFile::remove(temporary);
        return false;
    }
    RD_DEBUG_AS(kFunction, QStringLiteral("Written to disk"));
    return true;
}

bool CacheStatusWriter::WriteLater(const QString& aTemporary, const QString& aTarget, const QByteArray& aData)
{
    if (iRunning.load())
        return false;
    // A worker that has finished stays joinable, and assigning over a joinable std::thread ends
    // the program.
    if (iThread.joinable())
        iThread.join();
    // An earlier Supersede() leaves the flag set, which would make the new worker skip its write.
    iCancel.store(false);
    // Set before the thread starts, so that a second call right after this one is refused.
    iRunning.store(true);
    iThread = std::thread([this, aTemporary, aTarget, aData]() {
        if (!iCancel.load()) {
            QFile file(aTemporary);
            if (Open(file))
                Finish(file, aTarget, aData);
        }
        iRunning.store(false);
    });
    return true;
}

void CacheStatusWriter::Supersede()
{
    iCancel.store(true);
    if (iThread.joinable())
        iThread.join();
}
