/*
 * Declares the host-folder implementation of IDirInstance, whose operations work through one QDir
 * member.
 */
#pragma once

#include "IDirInstance.h"

#include <QDir>

// Directory backend for host folders: a QDir on the path given at
// construction; every operation is QDir's (isAbsolute is !isRelative).
class VLFS_EXPORT NativeDir : public IDirInstance
{
public:
    // The folder need not exist: QDir accepts any path text, and exists reports whether it is
    // there.
    explicit NativeDir(const QString& path);
    ~NativeDir() override;

    QString path() const override;
    bool exists() const override;
    QString dirName() const override;
    bool exists(const QString& name) const override;
    QString filePath(const QString& fileName) const override;
    QStringList entryList(const QStringList& nameFilters, QDir::Filters filters, QDir::SortFlags sort) const override;
    void setFilter(QDir::Filters filters) override;
    bool cd(const QString& dirName) override;
    bool rename(const QString& oldName, const QString& newName) override;
    bool remove(const QString& fileName) override;
    // Const here, as in the make and remove path operations below, means that the QDir object
    // stays unchanged; the host file system is still modified.
    bool rmdir(const QString& dirName) const override;
    bool rmpath(const QString& dirPath) const override;
    bool mkdir(const QString& dirName) const override;
    bool mkpath(const QString& dirPath) const override;
    QString absoluteFilePath(const QString& fileName) const override;
    QString absolutePath() const override;
    QString canonicalPath() const override;
    bool isAbsolute() const override;
    bool isReadable() const override;
    bool isRelative() const override;
    bool isRoot() const override;
    bool makeAbsolute() override;
    QString relativeFilePath(const QString& fileName) const override;

private:
    // Held by value, so it lives and dies with this object. setFilter, cd and makeAbsolute can
    // change it, which is why they are not const.
    QDir iDir;
};
