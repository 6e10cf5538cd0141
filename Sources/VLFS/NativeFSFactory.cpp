/*
 * Allocates the host-file backend for a path. Each method returns a new object through a raw
 * pointer and keeps no reference, so ownership passes to the caller.
 */
#include "NativeFSFactory.h"

#include "FacadeTrace.h"
#include "NativeDir.h"
#include "NativeFile.h"
#include "NativeFileInfo.h"

IDirInstance* NativeFSFactory::CreateDir(const QString& path)
{
    FACADE_TRACE("NativeFSFactory::CreateDir", QStringLiteral("creating native directory is %1").arg(path));
    return new NativeDir(path);
}

IFileInstance* NativeFSFactory::CreateFile(const QString& path)
{
    return new NativeFile(path);
}

IFileInfoInstance* NativeFSFactory::CreateFileInfo(const QString& path)
{
    return new NativeFileInfo(path);
}
