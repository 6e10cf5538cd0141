#pragma once

#include "LinuxFileAttributes.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

namespace Platform {

// Test double: real files (existence, modification time, permissions come
// from the Linux back end), with creation times kept in memory and free
// space chosen by the test. Install it for a scope with
// ScopedFactory<IFileAttributes> guard(fake).
class FakeFileAttributes : public LinuxFileAttributes
{
public:
    // Free bytes reported for every existing path; -1 (the default) asks the
    // real volume.
    void SetFreeBytes(qint64 bytes);
    // Makes every setter fail, as on a file system that refuses them.
    void SetFailing(bool failing);
    // Makes aPath, and everything below it when it is a folder, behave as on
    // a read-only volume: regular files and folders there count as locked
    // whatever their mode, unlocking them fails, locking them succeeds
    // without a change.
    void SetReadOnly(const QString& aPath);
    // Number of SetCreationTime calls so far.
    int CreationTimeSets() const;

    QDateTime CreationTime(const QString& path) const override;
    bool SetCreationTime(const QString& path, const QDateTime& time) override;
    bool SetModificationTime(const QString& path, const QDateTime& time) override;
    LockState GetLockState(const QString& path) const override;
    bool SetLocked(const QString& path, bool locked) override;
    qint64 FreeBytes(const QString& path) const override;

private:
    bool IsReadOnly(const QString& path) const;

    mutable QMutex iMutex;
    QStringList iReadOnly;
    QHash<QString, QDateTime> iCreationTimes;
    qint64 iFreeBytes = -1;
    bool iFailing = false;
    int iCreationTimeSets = 0;
};

} // namespace Platform
