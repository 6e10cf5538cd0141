#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

class QFile;

// Writes "cache-status.xml" so that a reader, or a program restarted after a
// crash or a power cut, finds either the old list or the new one: the bytes
// go to the temporary file, are synced to disk, and the temporary file is
// renamed over the status file. Every step is checked and logged under
// DownloadFileCache::StoreCacheStatus.
//
// The writes made while downloaded data lands run on a thread of their own
// (WriteLater), so that the main thread never waits for the disk for them;
// one at a time, and never over a later write: the cache calls Supersede()
// before it writes the file itself or moves to another folder.
class VORLIXCARETAKERPROXY_EXPORT CacheStatusWriter
{
public:
    CacheStatusWriter() = default;
    ~CacheStatusWriter();
    CacheStatusWriter(const CacheStatusWriter&) = delete;
    CacheStatusWriter& operator=(const CacheStatusWriter&) = delete;

    // Opens (truncating) the temporary file; false after a warning.
    static bool Open(QFile& aTemporary);
    // Writes aData to the open temporary file, syncs and closes it, renames
    // it over aTarget; on failure the temporary file is removed.
    static bool Finish(QFile& aTemporary, const QString& aTarget, const QByteArray& aData);

    // Open and Finish on a thread of its own; false (nothing done) while an
    // earlier such write still runs.
    bool WriteLater(const QString& aTemporary, const QString& aTarget, const QByteArray& aData);
    // A write not yet begun is dropped; one under way is waited for.
    void Supersede();

private:
    std::thread iThread;
    std::atomic<bool> iRunning{false};
    std::atomic<bool> iCancel{false};
};
