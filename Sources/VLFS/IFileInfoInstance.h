#pragma once

#include "VLFSExport.h"

#include <QDateTime>
#include <QFileDevice>
#include <QString>

// A file-information backend behind the facade CKFileInfo: one per facade,
// chosen by FileSystemFactory::CreateFileInfo from the path, owned by the
// facade. Every operation has the meaning of QFileInfo's operation of the same
// name unless the backend's header says otherwise.
class VLFS_EXPORT IFileInfoInstance
{
public:
    virtual ~IFileInfoInstance() = default;
    virtual QString absoluteFilePath() const = 0;
    virtual QString absolutePath() const = 0;
    virtual QString baseName() const = 0;
    virtual QString bundleName() const = 0;
    virtual bool caching() const = 0;
    virtual QString canonicalFilePath() const = 0;
    virtual QString canonicalPath() const = 0;
    virtual QString completeBaseName() const = 0;
    virtual QString completeSuffix() const = 0;
    virtual QDateTime created() const = 0;
    virtual bool exists() const = 0;
    virtual QString fileName() const = 0;
    virtual QString filePath() const = 0;
    virtual QString group() const = 0;
    virtual uint groupId() const = 0;
    virtual bool isAbsolute() const = 0;
    virtual bool isBundle() const = 0;
    virtual bool isDir() const = 0;
    virtual bool isExecutable() const = 0;
    virtual bool isFile() const = 0;
    virtual bool isHidden() const = 0;
    virtual bool isReadable() const = 0;
    virtual bool isRelative() const = 0;
    virtual bool isRoot() const = 0;
    virtual bool isSymLink() const = 0;
    virtual bool isWritable() const = 0;
    virtual QDateTime lastModified() const = 0;
    virtual QDateTime lastRead() const = 0;
    virtual bool makeAbsolute() = 0;
    virtual QString owner() const = 0;
    virtual uint ownerId() const = 0;
    virtual QString path() const = 0;
    virtual void refresh() = 0;
    virtual void setCaching(bool enable) = 0;
    virtual qint64 size() const = 0;
    virtual QString suffix() const = 0;
    virtual QString symLinkTarget() const = 0;
    // The block size of the file system that holds the path, in bytes (0 when
    // the backend does not know it).
    virtual qint64 blockSize() const = 0;
    // A new, independent copy of this object (same kind and state), owned by
    // the caller.
    virtual IFileInfoInstance* Clone() = 0;
    virtual QFileDevice::Permissions permissions() const = 0;
};
