#pragma once

#include "IFSFactory.h"

// The last factory of the table: every path is native to it. It hands the
// path over unchanged and never answers null.
class VLFS_EXPORT NativeFSFactory : public IFSFactory
{
public:
    IDirInstance* CreateDir(const QString& path) override;
    IFileInstance* CreateFile(const QString& path) override;
    IFileInfoInstance* CreateFileInfo(const QString& path) override;
};
