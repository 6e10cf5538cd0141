#pragma once

#include "VLFSExport.h"

#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

class CKFileInfo;
class IDirInstance;

// The layer's work-alike of QDir for native folders, folders inside a mounted
// card image ("ext%1:/...") and folders of a union volume ("union%1:/...").
// The facade owns one directory backend, chosen from the path by
// FileSystemFactory::CreateDir, and forwards to it; path, filter and sort
// setting live in the backend. Assignment makes a new backend for the new
// path (a filter set with setFilter is not carried over). After Clear only
// assignment or destruction may follow. Not locked: one thread at a time.
class VLFS_EXPORT CKDir
{
public:
    CKDir();
    CKDir(const QString& path);
    CKDir(const CKDir& other);
    ~CKDir();

    CKDir& operator=(const CKDir& other);
    CKDir& operator=(const QString& path);

    void CreateInstance(const QString& path);
    void Clear();

    QString path() const;
    bool exists() const;
    bool exists(const QString& name) const;
    QString dirName() const;
    QString filePath(const QString& fileName) const;
    void setFilter(QDir::Filters filters);
    bool cd(const QString& dirName);
    bool cdUp();
    bool rename(const QString& oldName, const QString& newName);
    bool remove(const QString& fileName);
    bool rmdir(const QString& dirName) const;
    bool rmpath(const QString& dirPath) const;
    bool mkdir(const QString& dirName) const;
    bool mkpath(const QString& dirPath) const;
    QString absoluteFilePath(const QString& fileName) const;
    QString absolutePath() const;
    QString canonicalPath() const;
    bool isAbsolute() const;
    bool isReadable() const;
    bool isRelative() const;
    bool isRoot() const;
    bool makeAbsolute();
    QString relativeFilePath(const QString& fileName) const;

    // An empty list of name filters means "*".
    QStringList entryList(const QStringList& nameFilters, QDir::Filters filters = QDir::NoFilter,
                          QDir::SortFlags sort = QDir::NoSort) const;
    QStringList entryList(QDir::Filters filters = QDir::NoFilter, QDir::SortFlags sort = QDir::NoSort) const;
    // One CKFileInfo per name of entryList, on the backend's filePath of it.
    QList<CKFileInfo> entryInfoList(const QStringList& nameFilters, QDir::Filters filters = QDir::NoFilter,
                                    QDir::SortFlags sort = QDir::NoSort) const;
    QList<CKFileInfo> entryInfoList(QDir::Filters filters = QDir::NoFilter, QDir::SortFlags sort = QDir::NoSort) const;
    // The number of names listed with the backend's own filter and sorting.
    uint count() const;

private:
    IDirInstance* iInstance = nullptr;
};
