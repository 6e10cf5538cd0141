/*
 * Declares the host-path implementation of the file-information interface. All state sits in one
 * QFileInfo, which the const getters query and which makeAbsolute, refresh and setCaching act on.
 * Copies are independent values, and Clone gives callers that hold only the interface a way to
 * make one.
 */
#pragma once

#include "IFileInfoInstance.h"

#include <QFileInfo>

// File-information backend for host paths: a QFileInfo on the path given at
// construction. Every answer is QFileInfo's but isAbsolute (!isRelative),
// symLinkTarget (the link's target, made absolute) and blockSize
// (always 0).
class VLFS_EXPORT NativeFileInfo : public IFileInfoInstance
{
public:
    explicit NativeFileInfo(const QString& path);
    NativeFileInfo(const NativeFileInfo& other);

    QString absoluteFilePath() const override;
    QString absolutePath() const override;
    QString baseName() const override;
    QString bundleName() const override;
    bool caching() const override;
    QString canonicalFilePath() const override;
    QString canonicalPath() const override;
    QString completeBaseName() const override;
    QString completeSuffix() const override;
    // The birth time where the file system supplies a valid one, otherwise the time of the last
    // metadata change.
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
    // Returns a heap object that the caller must delete. It is not const in the interface, though
    // the copy leaves this object unchanged.
    IFileInfoInstance* Clone() override;
    QFileDevice::Permissions permissions() const override;

private:
    QFileInfo iInfo;
};
