#pragma once

#include "IFileInfoInstance.h"

#include <QStringList>

// File-information backend for union volume paths ("union%1:/..."). It binds
// to nothing: each question walks the layers (copied from the mount table
// when the object was made) and the first layer that holds the path answers,
// through VLFSFileInfo for a card-image layer or QFileInfo for a host folder.
// When no layer holds it, the last layer's answer for a missing path is given;
// without layers, the empty value. filePath, absoluteFilePath, path,
// absolutePath and isAbsolute come from the union path itself; baseName,
// completeBaseName, suffix, completeSuffix, bundleName, owner and group from
// the relative path text alone. makeAbsolute, refresh and setCaching act on
// passing objects and change no later answer. Not locked.
class VLFS_EXPORT UnionFSFileInfo : public IFileInfoInstance
{
public:
    explicit UnionFSFileInfo(const QString& path);
    UnionFSFileInfo(const UnionFSFileInfo& other) = default;

    QString absoluteFilePath() const override;
    QString absolutePath() const override;
    QString baseName() const override;
    QString bundleName() const override;
    bool caching() const override;
    QString canonicalFilePath() const override;
    QString canonicalPath() const override;
    QString completeBaseName() const override;
    QString completeSuffix() const override;
    QDateTime created() const override;
    bool exists() const override;
    QString fileName() const override;
    QString filePath() const override;
    QString group() const override;
    uint groupId() const override;
    bool isAbsolute() const override;
    bool isBundle() const override;
    bool isDir() const override;
    bool isExecutable() const override;
    bool isFile() const override;
    bool isHidden() const override;
    bool isReadable() const override;
    bool isRelative() const override;
    bool isRoot() const override;
    bool isSymLink() const override;
    bool isWritable() const override;
    QDateTime lastModified() const override;
    QDateTime lastRead() const override;
    bool makeAbsolute() override;
    QString owner() const override;
    uint ownerId() const override;
    QString path() const override;
    void refresh() override;
    void setCaching(bool enable) override;
    qint64 size() const override;
    QString suffix() const override;
    QString symLinkTarget() const override;
    qint64 blockSize() const override;
    IFileInfoInstance* Clone() override;
    QFileDevice::Permissions permissions() const override;

private:
    // The layer search: the answer of the first layer that holds the path,
    // else the last layer's, else none. The trace function, when given, gets
    // "The mount is %1 path is %2" per layer visited.
    template <class T, class Native, class Ext3>
    T Search(T none, Native native, Ext3 ext3, const char* trace = nullptr) const;
    QString ParentOf(const QString& full, const char* function) const;

    QString iVolume;
    QString iRelativePath;
    QStringList iLayers;
};
