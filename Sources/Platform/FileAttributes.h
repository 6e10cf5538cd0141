#pragma once

#include "PlatformExport.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace Platform {

// File attributes as the base services use them (FileInfoMac, DiskSpace).
//
// - Creation time: the time the file was started. A time set with
//   SetCreationTime wins; otherwise the file system's birth time; invalid
//   when neither is known.
// - Locked state: a locked file has no write permission bits; unlocking gives
//   the owner write permission. The state is read and changed on the entry
//   itself, by descriptor, never through a symbolic link, and only on a
//   regular file or a folder: a link, pipe, socket or device is neither
//   locked nor unlocked (and is never opened for reading, so a pipe cannot
//   make the caller wait). An entry that stays unwritable after unlocking (a
//   read-only volume, an immutable file) makes SetLocked(path, false) fail.
// - Times are returned in UTC (QDateTime compares instants; call
//   toLocalTime() to show one).
// - Free bytes: bytes available to the user on the volume that holds an
//   existing path; -1 when the path or volume cannot be asked.
//
// Create() gives the Linux back end (LinuxFileAttributes, one for the
// process) unless a test has installed a factory (ScopedFactory with a
// FakeFileAttributes, see PlatformFactory.h). Every call may come from any
// thread (the log writer asks on its own).
class PLATFORM_EXPORT IFileAttributes
{
public:
    using Factory = std::function<std::shared_ptr<IFileAttributes>()>;
    static std::shared_ptr<IFileAttributes> Create();
    static Factory SetFactory(Factory factory);

    virtual ~IFileAttributes();

    virtual bool Exists(const QString& path) const = 0;
    virtual QDateTime CreationTime(const QString& path) const = 0;
    virtual bool SetCreationTime(const QString& path, const QDateTime& time) = 0;
    virtual QDateTime ModificationTime(const QString& path) const = 0;
    virtual bool SetModificationTime(const QString& path, const QDateTime& time) = 0;
    // What an entry is, as the entry itself (a link is not followed).
    enum class EntryKind
    {
        Missing,
        RegularFile,
        Folder,
        Other // link, pipe, socket, device
    };
    struct LockState
    {
        EntryKind kind = EntryKind::Missing;
        // A regular file or folder with no write bit, or one the process
        // cannot write (read-only volume, immutable file, another user's).
        bool locked = false;
    };
    virtual LockState GetLockState(const QString& path) const = 0;
    virtual bool SetLocked(const QString& path, bool locked) = 0;
    virtual qint64 FreeBytes(const QString& path) const = 0;
};

} // namespace Platform
