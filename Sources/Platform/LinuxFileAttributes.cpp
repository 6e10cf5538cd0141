#include "LinuxFileAttributes.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Platform
{
const char* const LinuxFileAttributes::kCreationTimeAttribute = "user.vorlix.creation-time";

namespace
{
QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

QDateTime FromTimespec(qint64 seconds, qint64 nanoseconds)
{
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + nanoseconds / 1000000, Qt::UTC);
}

// A descriptor of the entry itself: O_PATH with O_NOFOLLOW opens a link as
// the link and a pipe or device without starting any I/O on it, so it never
// waits and never reaches what a link names.
class EntryDescriptor
{
public:
    explicit EntryDescriptor(const QString& path)
        : iFd(path.isEmpty() ? -1 : ::open(Native(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC))
    {
    }
    ~EntryDescriptor()
    {
        if (iFd >= 0)
            ::close(iFd);
    }
    EntryDescriptor(const EntryDescriptor&) = delete;
    EntryDescriptor& operator=(const EntryDescriptor&) = delete;

    int Fd() const { return iFd; }
    // The name under which the kernel reaches exactly this entry again.
    QByteArray ProcPath() const { return "/proc/self/fd/" + QByteArray::number(iFd); }

private:
    const int iFd;
};

IFileAttributes::EntryKind KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return IFileAttributes::EntryKind::RegularFile;
    if (S_ISDIR(mode))
        return IFileAttributes::EntryKind::Folder;
    return IFileAttributes::EntryKind::Other;
}

// Whether this process may write the entry: its volume (read-only mounts),
// its flags (immutable) and its mode all have their say.
bool Writable(const EntryDescriptor& entry)
{
    return ::faccessat(AT_FDCWD, entry.ProcPath().constData(), W_OK, AT_EACCESS) == 0;
}

const mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Changes the mode of the regular file or folder the descriptor holds:
// fchmod on the same inode reopened for reading without blocking, or, when
// reading is not allowed, chmod through the descriptor's own name (the same
// inode again; never a path the card could have redirected).
bool ChangeMode(const EntryDescriptor& entry, mode_t mode)
{
    const int fd = ::open(entry.ProcPath().constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES && ::chmod(entry.ProcPath().constData(), mode) == 0;
    const bool changed = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return changed;
}
}

bool LinuxFileAttributes::Exists(const QString& path) const
{
    struct stat st;
    return !path.isEmpty() && ::stat(Native(path).constData(), &st) == 0;
}

QDateTime LinuxFileAttributes::CreationTime(const QString& path) const
{
    const QByteArray native = Native(path);
    char value[32];
    const ssize_t length = ::getxattr(native.constData(), kCreationTimeAttribute, value, sizeof(value) - 1);
    if (length > 0) {
        bool ok = false;
        const qint64 ms = QByteArray(value, int(length)).toLongLong(&ok);
        if (ok)
            return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    }
    struct statx stx;
    if (::statx(AT_FDCWD, native.constData(), 0, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME))
        return FromTimespec(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
    return QDateTime();
}

bool LinuxFileAttributes::SetCreationTime(const QString& path, const QDateTime& time)
{
    if (!time.isValid())
        return false;
    const QByteArray value = QByteArray::number(time.toMSecsSinceEpoch());
    return ::setxattr(Native(path).constData(), kCreationTimeAttribute, value.constData(), size_t(value.size()), 0) == 0;
}

QDateTime LinuxFileAttributes::ModificationTime(const QString& path) const
{
    struct stat st;
    if (::stat(Native(path).constData(), &st) != 0)
        return QDateTime();
    return FromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

bool LinuxFileAttributes::SetModificationTime(const QString& path, const QDateTime& time)
{
    if (!time.isValid())
        return false;
    const qint64 ms = time.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ms / 1000);
    times[1].tv_nsec = long((ms % 1000) * 1000000);
    if (times[1].tv_nsec < 0) {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000;
    }
    return ::utimensat(AT_FDCWD, Native(path).constData(), times, 0) == 0;
}

IFileAttributes::LockState LinuxFileAttributes::GetLockState(const QString& path) const
{
    LockState state;
    const EntryDescriptor entry(path);
    struct stat st;
    if (entry.Fd() < 0 || ::fstat(entry.Fd(), &st) != 0)
        return state;
    state.kind = KindOf(st.st_mode);
    if (state.kind == EntryKind::RegularFile || state.kind == EntryKind::Folder)
        state.locked = !(st.st_mode & kWriteBits) || !Writable(entry);
    return state;
}

bool LinuxFileAttributes::SetLocked(const QString& path, bool locked)
{
    const EntryDescriptor entry(path);
    struct stat st;
    if (entry.Fd() < 0 || ::fstat(entry.Fd(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return false;
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = locked ? mode_t(mode & ~kWriteBits) : mode_t(mode | S_IWUSR);
    if (wanted != mode && !ChangeMode(entry, wanted))
        return false;
    // Write bits on a read-only volume or an immutable file unlock nothing.
    return locked || Writable(entry);
}

qint64 LinuxFileAttributes::FreeBytes(const QString& path) const
{
    struct statvfs st;
    if (path.isEmpty() || ::statvfs(Native(path).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}
}
