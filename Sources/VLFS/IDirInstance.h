#pragma once

#include "VLFSExport.h"

#include <QDir>
#include <QString>
#include <QStringList>

// A directory backend behind the directory facade CKDir: one per facade,
// chosen by FileSystemFactory::CreateDir from the path, owned by the facade and
// deleted through the virtual destructor. Every operation has the meaning of
// QDir's operation of the same name; the backend keeps its own path and
// filter.
class VLFS_EXPORT IDirInstance
{
public:
    virtual QString path() const = 0;
    virtual bool exists() const = 0;
    virtual QString dirName() const = 0;
    virtual bool exists(const QString& name) const = 0;
    virtual QString filePath(const QString& fileName) const = 0;
    virtual QStringList entryList(const QStringList& nameFilters, QDir::Filters filters, QDir::SortFlags sort) const = 0;
    virtual void setFilter(QDir::Filters filters) = 0;
    virtual bool cd(const QString& dirName) = 0;
    virtual bool rename(const QString& oldName, const QString& newName) = 0;
    virtual bool remove(const QString& fileName) = 0;
    virtual bool rmdir(const QString& dirName) const = 0;
    virtual bool rmpath(const QString& dirPath) const = 0;
    virtual bool mkdir(const QString& dirName) const = 0;
    virtual bool mkpath(const QString& dirPath) const = 0;
    virtual QString absoluteFilePath(const QString& fileName) const = 0;
    virtual QString absolutePath() const = 0;
    virtual QString canonicalPath() const = 0;
    virtual bool isAbsolute() const = 0;
    virtual bool isReadable() const = 0;
    virtual bool isRelative() const = 0;
    virtual bool isRoot() const = 0;
    virtual bool makeAbsolute() = 0;
    virtual QString relativeFilePath(const QString& fileName) const = 0;
    virtual ~IDirInstance() = default;
};
