#pragma once

#include "IFSFactory.h"

// The factory of the facade's table for card-image volume paths
// (VLFSFileSystem::IsExt3Image): an EXT3FSDir, EXT3FSFile or EXT3FSFileInfo
// on the path cleaned by VLFSFileSystem::CleanPath; null for any other path,
// so that the next factory is asked. Whether the volume is mounted, or the
// entry exists, is the backend's business. Stateless.
class VLFS_EXPORT VLFSFactory : public IFSFactory
{
public:
    IDirInstance* CreateDir(const QString& aPath) override;
    IFileInstance* CreateFile(const QString& aPath) override;
    IFileInfoInstance* CreateFileInfo(const QString& aPath) override;
};
