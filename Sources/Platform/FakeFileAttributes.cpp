/*
 * Lays scripted state over the Linux back end: creation times that are set stay in memory, while
 * the other overrides combine the test's settings with what the real entry answers. iMutex guards
 * that state. It is not recursive, so callers of IsReadOnly, which locks it, must not hold it.
 */
#include "FakeFileAttributes.h"

#include <QFileInfo>
#include <QMutexLocker>

namespace Platform
{
namespace
{
QString Key(const QString& path)
{
    // Absolute but with symbolic links unresolved, so an entry reached through a link has a
    // different key from its target.
    return QFileInfo(path).absoluteFilePath();
}
}

void FakeFileAttributes::SetFreeBytes(qint64 bytes)
{
    QMutexLocker locker(&iMutex);
    iFreeBytes = bytes;
}

void FakeFileAttributes::SetFailing(bool failing)
{
    QMutexLocker locker(&iMutex);
    iFailing = failing;
}

void FakeFileAttributes::SetReadOnly(const QString& aPath)
{
    QMutexLocker locker(&iMutex);
    iReadOnly.append(Key(aPath));
}

bool FakeFileAttributes::IsReadOnly(const QString& path) const
{
    const QString key = Key(path);
    QMutexLocker locker(&iMutex);
    for (const QString& readOnly : iReadOnly) {
        // The added slash keeps siblings out: with /a/b listed, /a/b/c matches but /a/bc does not.
        if (key == readOnly || key.startsWith(readOnly + QLatin1Char('/')))
            return true;
    }
    return false;
}

int FakeFileAttributes::CreationTimeSets() const
{
    QMutexLocker locker(&iMutex);
    return iCreationTimeSets;
}

QDateTime FakeFileAttributes::CreationTime(const QString& path) const
{
    {
        QMutexLocker locker(&iMutex);
        const auto it = iCreationTimes.constFind(Key(path));
        if (it != iCreationTimes.constEnd())
            return *it;
    }
    return LinuxFileAttributes::CreationTime(path);
}

bool FakeFileAttributes::SetCreationTime(const QString& path, const QDateTime& time)
{
    QMutexLocker locker(&iMutex);
    // Counted before the checks, so attempts that fail count too.
    ++iCreationTimeSets;
    if (iFailing || !time.isValid() || !Exists(path))
        return false;
    iCreationTimes.insert(Key(path), time);
    return true;
}

bool FakeFileAttributes::SetModificationTime(const QString& path, const QDateTime& time)
{
    {
        QMutexLocker locker(&iMutex);
        if (iFailing)
            return false;
    }
    return LinuxFileAttributes::SetModificationTime(path, time);
}

IFileAttributes::LockState FakeFileAttributes::GetLockState(const QString& path) const
{
    LockState state = LinuxFileAttributes::GetLockState(path);
    // Other kinds of entry keep the state the real back end gave them, even below a read-only
    // path.
    if (state.kind == EntryKind::RegularFile || state.kind == EntryKind::Folder)
        state.locked = state.locked || IsReadOnly(path);
    return state;
}

bool FakeFileAttributes::SetLocked(const QString& path, bool locked)
{
    {
        QMutexLocker locker(&iMutex);
        if (iFailing)
            return false;
    }
    if (IsReadOnly(path)) {
        const EntryKind kind = LinuxFileAttributes::GetLockState(path).kind;
        // Nothing is written here, so the real mode stays as it was; the answer depends only on
        // the request and the kind of entry.
        return locked && (kind == EntryKind::RegularFile || kind == EntryKind::Folder);
    }
    return LinuxFileAttributes::SetLocked(path, locked);
}

qint64 FakeFileAttributes::FreeBytes(const QString& path) const
{
    {
        QMutexLocker locker(&iMutex);
        // Zero is a real setting, a full volume; a negative value falls through to the disk.
        if (iFreeBytes >= 0)
            return Exists(path) ? iFreeBytes : -1;
    }
    return LinuxFileAttributes::FreeBytes(path);
}
}
