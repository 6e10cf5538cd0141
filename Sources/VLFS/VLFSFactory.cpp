/*
 * Tests a path as it was given and, when it names a card-image volume, builds the matching EXT3FS
 * object on the cleaned path. Each such object is newly allocated and the factory keeps no pointer
 * to it, so its release falls to the receiver.
 */
#include "VLFSFactory.h"

#include "EXT3FSDir.h"
#include "EXT3FSFile.h"
#include "EXT3FSFileInfo.h"
#include "FacadeTrace.h"
#include "VLFSFileSystem.h"

IDirInstance* VLFSFactory::CreateDir(const QString& aPath)
{
    if (!VLFSFileSystem::IsExt3Image(aPath))
        return nullptr;
    const QString cleaned = VLFSFileSystem::CleanPath(aPath);
    FACADE_TRACE("VLFSFactory::CreateDir",
                 QStringLiteral("creating ext3 directory is %1 old path is %2").arg(cleaned, aPath));
    return new EXT3FSDir(cleaned);
}

IFileInstance* VLFSFactory::CreateFile(const QString& aPath)
{
    return VLFSFileSystem::IsExt3Image(aPath) ? new EXT3FSFile(VLFSFileSystem::CleanPath(aPath)) : nullptr;
}

IFileInfoInstance* VLFSFactory::CreateFileInfo(const QString& aPath)
{
    return VLFSFileSystem::IsExt3Image(aPath) ? new EXT3FSFileInfo(VLFSFileSystem::CleanPath(aPath)) : nullptr;
}
