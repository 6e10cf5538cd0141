#include "DiskSpace.h"

#include "FileAttributes.h"
#include "FileInfoMac.h"

qint64 DiskSpace::GetFreeDiskSpace(const QString& path)
{
    if (path.isEmpty())
        return -1;
    return FileInfoMac::FileAttributes().FreeBytes(path);
}
