#pragma once

#include "VLFSExport.h"

#include <QDateTime>
#include <QFileDevice>
#include <QString>

class CKDir;
class IFileInfoInstance;

// The layer's work-alike of QFileInfo for native paths, paths inside a mounted
// card image ("ext%1:/...") and union volume paths ("union%1:/..."). It owns
// one backend, chosen from the path by FileSystemFactory::CreateFileInfo, and
// forwards every question to it. The copy constructor clones the backend
// (caching and a made-absolute path come along); assignment from another
// CKFileInfo makes a new backend for its filePath(). Not locked: one thread at
// a time.
class VLFS_EXPORT CKFileInfo
{
public:
    CKFileInfo();
    CKFileInfo(const QString& path);
    CKFileInfo(const CKFileInfo& other);
    ~CKFileInfo();

    CKFileInfo& operator=(const QString& path);
    CKFileInfo& operator=(const CKFileInfo& other);

    void CreateInstance(const QString& path);

    QString filePath() const;
    QString absoluteFilePath() const;
    QString absolutePath() const;
    QString baseName() const;
    QString bundleName() const;
    QString canonicalFilePath() const;
    QString canonicalPath() const;
    QString completeBaseName() const;
    QString completeSuffix() const;
    QString fileName() const;
    QString path() const;
    QString suffix() const;
    QString symLinkTarget() const;

    bool exists() const;
    bool isAbsolute() const;
    bool isBundle() const;
    bool isDir() const;
    bool isExecutable() const;
    bool isFile() const;
    bool isHidden() const;
    bool isReadable() const;
    bool isRelative() const;
    bool isRoot() const;
    bool isSymLink() const;
    bool isWritable() const;
    bool caching() const;

    QString owner() const;
    uint ownerId() const;
    QString group() const;
    uint groupId() const;

    QDateTime created() const;
    QDateTime lastModified() const;
    QDateTime lastRead() const;
    qint64 size() const;
    QFileDevice::Permissions permissions() const;
    qint64 blockSize() const;

    bool makeAbsolute();
    void refresh();
    void setCaching(bool enable);

    // A CKDir on the backend's path() / absolutePath().
    CKDir dir() const;
    CKDir absoluteDir() const;

private:
    friend class CKDir;
    // A shell without a backend, which a folder listing fills with one it
    // made (QList copies what it is given, and a copy looks the entry up
    // again).
    struct Shell
    {
    };
    explicit CKFileInfo(Shell);

    IFileInfoInstance* iInstance = nullptr;
};
