#pragma once

#include "IDirInstance.h"

// Directory backend for folders of a union volume ("union%1:/..."). The
// layer list is copied from UnionFileSystemManager when the object is made.
// A lookup is answered by the first layer that holds the entry; a listing
// merges the names of all layers (each name once, in no defined order); a new
// folder goes to the first writable layer; removing and renaming act on every
// writable layer that holds the entry (a rename is undone when one layer
// fails). Card-image layers mounted read-only are passed over by every change,
// and a change that only such layers could have made answers false. Nothing is
// copied between layers, and whiteout markers are ordinary entries here.
//
// A name that is a union path of another volume makes exists(name), remove,
// rmdir, rmpath and mkpath false. Not locked: one thread at a time.
class VLFS_EXPORT UnionFSDir : public IDirInstance
{
public:
    explicit UnionFSDir(const QString& path);
    ~UnionFSDir() override;

    QString path() const override;
    bool exists() const override;
    QString dirName() const override;
    bool exists(const QString& name) const override;
    QString filePath(const QString& fileName) const override;
    // The sort flags are not applied; setFilter has no effect.
    QStringList entryList(const QStringList& nameFilters, QDir::Filters filters, QDir::SortFlags sort) const override;
    void setFilter(QDir::Filters filters) override;
    bool cd(const QString& dirName) override;
    bool rename(const QString& oldName, const QString& newName) override;
    bool remove(const QString& fileName) override;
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

    // A layer root is valid when it is not empty and ends with '/' or '\'.
    bool IsValidMount(const QString& root) const;

private:
    // The name as a path below the volume root; false for a union path of
    // another volume and for a volume without layers.
    bool TargetPath(const QString& name, QString& target) const;

    QString iMountPoint;
    QString iPath;
    QStringList iLayers;
};
