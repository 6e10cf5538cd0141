#pragma once

#include "IFSFactory.h"

// The first factory of the table: it claims every union path
// (UnionFileSystemManager::CanHandlePath) and hands the union backend the path
// cleaned by UnionFileSystemManager::CleanPath; any other path gets null. A
// path of a volume that is not mounted is claimed too: its backend has no
// layers and finds nothing.
class VLFS_EXPORT UnionFSFactory : public IFSFactory
{
public:
    IDirInstance* CreateDir(const QString& path) override;
    IFileInstance* CreateFile(const QString& path) override;
    IFileInfoInstance* CreateFileInfo(const QString& path) override;

    static bool IsUnionPath(const QString& path);
};
