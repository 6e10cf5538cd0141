#pragma once

#include "IFileInfoInstance.h"
#include "VLFSFileInfo.h"

// File-information backend for paths inside a mounted card image
// ("ext%1:/..."). The entry is looked up once, when the object is made
// (VLFSFileInfo), and every answer comes from that record, from the path
// text, or is fixed where an image has no such notion:
// - isExecutable, isHidden, isBundle, caching and makeAbsolute are false,
//   isAbsolute true, isRelative false, isRoot true for the volume root only;
// - created is the inode's change time (ext3 keeps no creation time);
// - baseName, completeBaseName, suffix, completeSuffix, bundleName, owner and
//   group are QFileInfo's answers for the relative path text (the owner and
//   group are not read from the image);
// - refresh and setCaching do nothing: a changed entry is seen by a new
//   object (a copy looks the entry up again).
// An entry that does not exist (or a volume that is not mounted) answers
// false, 0, no permissions, an invalid date and an empty name. Symbolic links
// are not found on a card (see VLFSFileInfo), so symLinkTarget is empty.
class VLFS_EXPORT EXT3FSFileInfo : public IFileInfoInstance
{
public:
    explicit EXT3FSFileInfo(const QString& path);
    EXT3FSFileInfo(const EXT3FSFileInfo& other);
    // An entry of a folder listing (EXT3FSDir): takes the listed record as
    // it is instead of looking the entry up again. folder is the listed
    // folder's path (ext00:/a), blockSize the image's block size.
    EXT3FSFileInfo(const QString& folder, const VLFSFileInfo& listed, qint64 blockSize);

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
    QDateTime Time(quint32 seconds) const;

    QString iVolume;
    QString iRelativePath;
    VLFSFileInfo iRecord;
    qint64 iBlockSize = 0;
};
