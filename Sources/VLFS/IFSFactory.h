#pragma once

#include "VLFSExport.h"

#include <QString>

class IDirInstance;
class IFileInstance;
class IFileInfoInstance;

// A backend factory of the facade's factory table (FileSystemFactory). Each
// Create operation returns a new backend for the path, owned by the caller,
// or null when the path is not this factory's.
class VLFS_EXPORT IFSFactory
{
public:
    virtual IDirInstance* CreateDir(const QString& path) = 0;
    virtual IFileInstance* CreateFile(const QString& path) = 0;
    virtual IFileInfoInstance* CreateFileInfo(const QString& path) = 0;
    virtual ~IFSFactory() = default;
};
