#pragma once

#include "IDirInstance.h"
#include "VLFSFileInfo.h"

#include <QList>

#include <memory>

class IFileInfoInstance;
class VLFSDir;

// Directory backend for folders inside a mounted card image ("ext%1:/...",
// path cleaned by the factory). It holds the volume name (ext00:/), the path
// below it (no leading or trailing '/') and a folder node when the folder
// existed on a mounted volume at construction or at the last successful cd.
// Nothing is cached: every test, listing and change asks the image again.
//
// Names: a plain name is taken inside this folder; a volume path on this
// volume is taken from the volume root; a volume path on another mounted
// volume is taken as a name inside this folder; a volume that is not mounted
// makes exists(name), rmdir and mkpath false.
//
// Listing: the folder's regular files and folders, "." and ".." included,
// filtered by type (Dirs, Files, AllDirs), NoDot, NoDotDot and Hidden, with
// wildcard name filters (case-insensitive unless CaseSensitive); each name
// once, in no defined order; the sort flags are not applied.
//
// Changes refused on a read-only volume (mkdir, mkpath, rmdir, rmpath,
// remove, rename) answer false and leave the image untouched. A name that
// is not there makes remove and rmdir answer true. Folders are made with
// their missing parents (VLFSNode::create); rename stays within one folder.
//
// Not locked: one thread at a time, the volume's (see VLFSFileSystem).
class VLFS_EXPORT EXT3FSDir : public IDirInstance
{
public:
    explicit EXT3FSDir(const QString& path);
    ~EXT3FSDir() override;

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

    // A volume name ends with '/'.
    bool IsValidMount(const QString& mount) const;

    // The file information of what entryList lists, made from the one folder
    // listing instead of a lookup per name (a lookup walks the whole folder).
    // The caller owns the objects.
    QList<IFileInfoInstance*> EntryInfoList(const QStringList& nameFilters, QDir::Filters filters) const;

private:
    // The listed entries that pass the filters, each name once.
    QList<VLFSFileInfo> Listed(const QStringList& nameFilters, QDir::Filters filters) const;
    // The name as a path below the volume root; false on a volume that is not
    // mounted.
    bool Resolve(const QString& name, QString& resolved) const;
    bool IsWritable() const;

    QString iMountPoint;
    QString iRelativePath;
    std::unique_ptr<VLFSDir> iNode;
    QDir::Filters iFilter = QDir::Filters(QDir::NoFilter);
};
