/*
 * Wraps FileInfoMac with logging and an existence check, so that times are read or set only for a
 * path that exists. ResetReadonlyFlags works in two steps, first the locked state through
 * SetReadOnlyFlag, then the permission bits.
 */
#include "FileUtilities.h"

#include "FileAttributes.h"
#include "FileInfoMac.h"
#include "Log.h"

#include <QFileInfo>

namespace
{
bool ExistsTraced(const QString& path, bool trace, const char* function)
{
    // An empty path counts as missing without asking the platform.
    const bool exists = !path.isEmpty() && Platform::IFileAttributes::Create()->Exists(path);
    if (trace)
        RD_TRACE_AS(function, QStringLiteral("The file exists: %1").arg(exists ? 1 : 0));
    return exists;
}
}

bool FileUtilities::SetReadOnlyFlag(const QString& path, bool readOnly)
{
    RD_DEBUG(QStringLiteral("Path: %1, flag: %2").arg(path).arg(readOnly ? 1 : 0));
    const bool result = FileInfoMac(path).SetReadOnlyFlag(readOnly);
    if (!result)
        RD_WARNING(QStringLiteral("Failed to reset readonly flag value %1").arg(readOnly ? 1 : 0));
    return result;
}

bool FileUtilities::SetTime(const QString& path, const QDateTime& time, FileTimeType type, bool trace)
{
    if (!ExistsTraced(path, trace, "FileUtilities::SetTime"))
        return false;
    return FileInfoMac(path).SetTime(time, type);
}

QDateTime FileUtilities::GetTime(const QString& path, FileTimeType type, bool trace)
{
    if (!ExistsTraced(path, trace, "FileUtilities::GetTime"))
        return QDateTime();
    return FileInfoMac(path).GetTime(type);
}

void FileUtilities::ResetReadonlyFlags(const QString& path)
{
    // The result of unlocking is not passed on; a failure shows only as the Warning line of
    // SetReadOnlyFlag.
    const QFileInfo info(path);
    if (!info.isWritable()) {
        RD_TRACE_AS("ResetReadonlyFlags", QStringLiteral("file is not writable %1, resetting").arg(0));
        SetReadOnlyFlag(path, false);
    }
    // Folders and missing paths stop here, so only regular files have their permissions changed.
    if (!info.isFile())
        return;
    const QFile::Permissions permissions = info.permissions();
    RD_TRACE_AS("ResetReadonlyFlags", QStringLiteral("permissions %1").arg(int(permissions)));
    const QFile::Permissions ownerReadWrite = QFile::ReadOwner | QFile::WriteOwner;
    // Both owner bits must be present: 0444 lacks write and becomes 0644, 0555 also loses its
    // execute bits, while 0600 and 0755 are left as they are.
    if ((permissions & ownerReadWrite) != ownerReadWrite) {
        RD_TRACE_AS("ResetReadonlyFlags", QStringLiteral("Setting file %1 read/write ").arg(path));
        QFile::setPermissions(path, ownerReadWrite | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther);
    }
}
