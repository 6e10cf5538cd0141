/*
 * Answers an empty path with -1 and asks the platform for others.
 */
#include "DiskSpace.h"

#include "FileAttributes.h"

qint64 DiskSpace::GetFreeDiskSpace(const QString& path)
{
    if (path.isEmpty())
        return -1;
    return Platform::IFileAttributes::Create()->FreeBytes(path);
}
