#include "LinuxFileAttributes.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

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

bool LinuxFileAttributes::SetLocked(const QString& path, bool locked)
{
    const QByteArray native = Native(path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0)
        return false;
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = locked ? mode_t(mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : mode_t(mode | S_IWUSR);
    return wanted == mode || ::chmod(native.constData(), wanted) == 0;
}

qint64 LinuxFileAttributes::FreeBytes(const QString& path) const
{
    struct statvfs st;
    if (path.isEmpty() || ::statvfs(Native(path).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}
}
