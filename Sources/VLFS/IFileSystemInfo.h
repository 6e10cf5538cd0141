#pragma once

#include "VLFSExport.h"

#include <QString>

// Free space of the volume that holds a path, routed like the facades.
class VLFS_EXPORT IFileSystemInfo
{
public:
    virtual ~IFileSystemInfo() = default;
    virtual qint64 GetFreeDiskSpace(const QString& path) const = 0;
};
