#pragma once

#include "VLFSExport.h"

#include <QString>

class IDirInstance;
class IFileInstance;
class IFileInfoInstance;

// The facade's factory table. Each operation asks the three factories in the
// fixed order union volume (UnionFSFactory), card-image volume (VLFSFactory),
// native (NativeFSFactory), passing the path unchanged, and returns the first
// backend that is not null. The native factory accepts every path, the empty
// one included, so the result is never null. The caller owns the result and
// deletes it through the interface.
//
// The factories are stateless and created once, so any thread may ask.
class VLFS_EXPORT FileSystemFactory
{
public:
    static IDirInstance* CreateDir(const QString& path);
    static IFileInstance* CreateFile(const QString& path);
    static IFileInfoInstance* CreateFileInfo(const QString& path);
};
