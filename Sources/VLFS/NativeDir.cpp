/*
 * Forwards directory operations to a single QDir, which holds all the state: the path and the
 * filter. Names passed in are resolved by that QDir against its current path, so a successful cd
 * changes what later relative names refer to.
 */
#include "NativeDir.h"

#include "FacadeTrace.h"

NativeDir::NativeDir(const QString& path)
    : iDir(path)
{
}

NativeDir::~NativeDir()
{
    FACADE_TRACE("NativeDir::~NativeDir", QString());
}

QString NativeDir::path() const { return iDir.path(); }
bool NativeDir::exists() const { return iDir.exists(); }
QString NativeDir::dirName() const { return iDir.dirName(); }
bool NativeDir::exists(const QString& name) const { return iDir.exists(name); }
QString NativeDir::filePath(const QString& fileName) const { return iDir.filePath(fileName); }

// When filters is QDir::NoFilter, QDir falls back to the filter stored by setFilter; an explicit
// value overrides it for this call.
QStringList NativeDir::entryList(const QStringList& nameFilters, QDir::Filters filters, QDir::SortFlags sort) const
{
    return iDir.entryList(nameFilters, filters, sort);
}

void NativeDir::setFilter(QDir::Filters filters) { iDir.setFilter(filters); }
// On failure QDir keeps its old path, so the object stays usable where it was.
bool NativeDir::cd(const QString& dirName) { return iDir.cd(dirName); }
bool NativeDir::rename(const QString& oldName, const QString& newName) { return iDir.rename(oldName, newName); }
bool NativeDir::remove(const QString& fileName) { return iDir.remove(fileName); }

bool NativeDir::rmdir(const QString& dirName) const
{
    // The removal runs outside the trace macro, whose arguments are evaluated only when tracing is
    // on.
    const bool result = iDir.rmdir(dirName);
    // One arg call fills all three places together, so a percent sequence inside a path is not
    // taken for a placeholder.
    FACADE_TRACE(" NativeDir::rmdir", QStringLiteral("path is %1, dir is %2 retval is %3")
                                          .arg(iDir.path(), dirName, QString::number(result ? 1 : 0)));
    return result;
}

bool NativeDir::rmpath(const QString& dirPath) const { return iDir.rmpath(dirPath); }
bool NativeDir::mkdir(const QString& dirName) const { return iDir.mkdir(dirName); }
bool NativeDir::mkpath(const QString& dirPath) const { return iDir.mkpath(dirPath); }
QString NativeDir::absoluteFilePath(const QString& fileName) const { return iDir.absoluteFilePath(fileName); }
QString NativeDir::absolutePath() const { return iDir.absolutePath(); }
QString NativeDir::canonicalPath() const { return iDir.canonicalPath(); }
bool NativeDir::isAbsolute() const { return !iDir.isRelative(); }
bool NativeDir::isReadable() const { return iDir.isReadable(); }
bool NativeDir::isRelative() const { return iDir.isRelative(); }
bool NativeDir::isRoot() const { return iDir.isRoot(); }
bool NativeDir::makeAbsolute() { return iDir.makeAbsolute(); }
QString NativeDir::relativeFilePath(const QString& fileName) const { return iDir.relativeFilePath(fileName); }
