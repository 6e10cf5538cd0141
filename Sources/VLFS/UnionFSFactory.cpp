/*
 * Creates the union backends for paths that UnionFileSystemManager recognises and returns null for
 * others. The test runs on the raw path, and cleaning follows only for a claimed one, so the
 * backends are constructed with cleaned paths. The caller owns the object returned.
 */
#include "UnionFSFactory.h"

#include "FacadeTrace.h"
#include "UnionFSDir.h"
#include "UnionFSFile.h"
#include "UnionFSFileInfo.h"
#include "UnionFileSystemManager.h"

IDirInstance* UnionFSFactory::CreateDir(const QString& path)
{
    if (!IsUnionPath(path))
        return nullptr;
    const QString cleaned = UnionFileSystemManager::CleanPath(path);
    FACADE_TRACE("UnionFSFactory::CreateDir", QStringLiteral("creating unionfs directory is %1").arg(cleaned));
    return new UnionFSDir(cleaned);
}

IFileInstance* UnionFSFactory::CreateFile(const QString& path)
{
    return IsUnionPath(path) ? new UnionFSFile(UnionFileSystemManager::CleanPath(path)) : nullptr;
}

IFileInfoInstance* UnionFSFactory::CreateFileInfo(const QString& path)
{
    return IsUnionPath(path) ? new UnionFSFileInfo(UnionFileSystemManager::CleanPath(path)) : nullptr;
}

bool UnionFSFactory::IsUnionPath(const QString& path)
{
    return UnionFileSystemManager::CanHandlePath(path);
}
