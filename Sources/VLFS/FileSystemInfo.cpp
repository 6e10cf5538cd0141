/*
 * Chooses between image and host free space by testing the path, converting the image's count to
 * the signed return type.
 */
#include "FileSystemInfo.h"

#include "CKDir.h"
#include "CKFileInfo.h"
#include "DiskSpace.h"
#include "VLFSFileSystem.h"
#include "VLFSFileSystemManager.h"

qint64 FileSystemInfo::GetFreeDiskSpace(const QString& path) const
{
    if (VLFSFileSystem::IsExt3Image(path))
        return qint64(VLFSFileSystemManager::freeBytes(CKFileInfo(path).dir().path()));
    return DiskSpace::GetFreeDiskSpace(path);
}
