#pragma once

#include "FileAttributes.h"
#include "PlatformExport.h"

namespace Platform {

// Linux back end: a set creation time is kept in the extended attribute
// "user.vorlix.creation-time" (milliseconds since the epoch), the birth time
// comes from statx(), the locked state is the write permission bits (read
// and changed through an O_PATH descriptor opened with O_NOFOLLOW, fstat on
// it, then fchmod on the same file reopened without blocking), free space
// comes from statvfs(). File systems without user extended attributes
// cannot record a creation time (SetCreationTime fails; the birth time is
// still read).
class PLATFORM_EXPORT LinuxFileAttributes : public IFileAttributes
{
public:
    static const char* const kCreationTimeAttribute;

    bool Exists(const QString& path) const override;
    QDateTime CreationTime(const QString& path) const override;
    bool SetCreationTime(const QString& path, const QDateTime& time) override;
    QDateTime ModificationTime(const QString& path) const override;
    bool SetModificationTime(const QString& path, const QDateTime& time) override;
    LockState GetLockState(const QString& path) const override;
    bool SetLocked(const QString& path, bool locked) override;
    qint64 FreeBytes(const QString& path) const override;
};

} // namespace Platform
