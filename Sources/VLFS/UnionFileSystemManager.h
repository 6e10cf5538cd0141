#pragma once

#include "VLFSExport.h"

#include <QChar>
#include <QMap>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>

// The table of union volumes: each name "union%1:/" (two lower-case hex
// digits, union00:/ to unionff:/) stands for an ordered list of layer roots,
// the first one on top. A layer root is a folder on a mounted card-image
// volume ("ext%1:/...") or a host folder, and ends with '/' (union objects put
// the relative path right after it). Mount stores the list as given: mounting
// the card-image volumes it names, and unmounting them afterwards, is the
// caller's business. Nothing in the application mounts a union volume.
//
// Union objects (UnionFSDir, UnionFSFile, UnionFSFileInfo) copy the layer list
// once, when they are made; later mounts and unmounts do not reach them.
// Union objects neither write nor honour whiteout markers (".wh." names); only
// WhiteoutEXT3Handler applies them.
//
// Threads: the process-wide instance is created once under a lock; the table
// is read and written only under its own lock, which is always tried for at
// most 500 ms (Mount then answers an empty name, UnMount and GetVolumes an
// empty list). No file access happens under the lock.
class VLFS_EXPORT UnionFileSystemManager
{
public:
    static UnionFileSystemManager* GetInstance();

    // Enters a new volume with these layer roots and returns its name; empty
    // for an empty list, a full table (256 volumes) or a lock not obtained.
    QString Mount(const QStringList& layers);
    // Removes the volume (exact name) and returns its layer roots; empty when
    // it was not mounted or the lock was not obtained.
    QStringList UnMount(const QString& volume);
    // The layer roots of the union volume of the path; empty when it is not
    // mounted or the lock was not obtained.
    QStringList GetVolumes(const QString& path) const;

    // The path up to and including its first '/'; empty without a '/'.
    static QString GetVolume(const QString& path);
    // The volume followed by the rest cleaned as a rooted path (".", "..",
    // repeated and trailing separators folded): union00:/a/./b/../c/ gives
    // union00:/a/c. Without a '/', QDir::cleanPath of the whole path.
    static QString CleanPath(const QString& path);
    static QChar Separator() { return QLatin1Char('/'); }
    // Starts with "union" (case-sensitive), has at least 9 characters, ':' at
    // index 7 and '/' at index 8.
    static bool CanHandlePath(const QString& path);

    // The time each table operation waits for the lock at most.
    static constexpr int kLockWaitMs = 500;

private:
    UnionFileSystemManager() = default;

    friend class UnionTableGuard;

    // The table lock: a busy flag behind a standard mutex and condition, so
    // that a caller waits at most kLockWaitMs for it. (A timed mutex would
    // do, but ThreadSanitizer cannot follow the call the library makes for
    // its timed wait; Qt's mutexes it cannot see at all.)
    mutable std::mutex iGate;
    mutable std::condition_variable iFree;
    mutable bool iBusy = false;
    QMap<QString, QStringList> iVolumes;
};
