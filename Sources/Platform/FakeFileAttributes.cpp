#include "FakeFileAttributes.h"

#include <QFileInfo>
#include <QMutexLocker>

namespace Platform
{
namespace
{
QString Key(const QString& path)
{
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

bool FakeFileAttributes::SetLocked(const QString& path, bool locked)
{
    {
        QMutexLocker locker(&iMutex);
        if (iFailing)
            return false;
    }
    return LinuxFileAttributes::SetLocked(path, locked);
}

qint64 FakeFileAttributes::FreeBytes(const QString& path) const
{
    {
        QMutexLocker locker(&iMutex);
        if (iFreeBytes >= 0)
            return Exists(path) ? iFreeBytes : -1;
    }
    return LinuxFileAttributes::FreeBytes(path);
}
}
