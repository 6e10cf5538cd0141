#pragma once

#include "IFileSystemInfo.h"

// Free space of the volume that holds a path. A card-image volume path is
// answered from the mounted image: the free bytes of the file system that
// holds the path's folder (CKFileInfo(path).dir()), 0 when that folder does
// not resolve. Any other path, a union path included, is the host's answer
// (DiskSpace::GetFreeDiskSpace: -1 when it cannot be determined).
class VLFS_EXPORT FileSystemInfo : public IFileSystemInfo
{
public:
    qint64 GetFreeDiskSpace(const QString& path) const override;
};
