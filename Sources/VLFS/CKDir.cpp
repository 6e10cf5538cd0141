/*
 * Gives callers one folder object whose work is done by a backend that the factory picks from the
 * path. Constructors and assignments put a backend in iInstance, which this object owns and
 * deletes, and nearly all other methods pass their arguments straight to it. The listing methods
 * add a little more: they replace an empty name filter by "*" and turn entries into CKFileInfo
 * objects. The forwarding methods do not test iInstance for null, so a new backend must be
 * assigned after Clear before they are used again.
 */
#include "CKDir.h"

#include "CKFileInfo.h"
#include "EXT3FSDir.h"
#include "FacadeTrace.h"
#include "FileSystemFactory.h"
#include "IDirInstance.h"
#include "IFileInfoInstance.h"

namespace {
// Built once and shared, so the listing calls need not make a new list every time.
const QStringList& AllNames()
{
    static const QStringList all{QStringLiteral("*")};
    return all;
}
} // namespace

// Even the empty path gets a backend, so a default-made folder can be queried at once.
CKDir::CKDir()
    : iInstance(FileSystemFactory::CreateDir(QString()))
{
}

CKDir::CKDir(const QString& path)
{
    FACADE_TRACE("CKDir::CKDir", QString());
    // iInstance is still null from its initialiser, so the delete inside CreateInstance does
    // nothing here.
    CreateInstance(path);
}

// Copies by assignment: the new object gets its own backend for the same path, and a filter set on
// the other is left behind.
CKDir::CKDir(const CKDir& other)
{
    FACADE_TRACE("CKDir::CKDir::copy", QStringLiteral("The path is %1").arg(other.path()));
    *this = other;
}

CKDir::~CKDir()
{
    delete iInstance;
}

CKDir& CKDir::operator=(const CKDir& other)
{
    // The other's path is read first, so self-assignment keeps the path.
    const QString otherPath = other.path();
    FACADE_TRACE("CKDir::operator=::CKDir", QStringLiteral("The path is %1").arg(otherPath));
    CreateInstance(otherPath);
    return *this;
}

CKDir& CKDir::operator=(const QString& path)
{
    FACADE_TRACE("CKDir::operator=::QString", QStringLiteral("The path is %1").arg(path));
    CreateInstance(path);
    return *this;
}

// The old backend is deleted before the path is used, so the path must not refer to a string
// stored inside that backend. The assignment operator meets this by passing a local copy.
void CKDir::CreateInstance(const QString& path)
{
    FACADE_TRACE("CKDir::CreateInstance", QStringLiteral("The path is %1").arg(path));
    delete iInstance;
    iInstance = FileSystemFactory::CreateDir(path);
}

void CKDir::Clear()
{
    delete iInstance;
    // Null keeps a later delete, in the destructor or in CreateInstance, from freeing the backend
    // twice.
    iInstance = nullptr;
}

QString CKDir::path() const { return iInstance->path(); }
bool CKDir::exists() const { return iInstance->exists(); }
bool CKDir::exists(const QString& name) const { return iInstance->exists(name); }
QString CKDir::dirName() const { return iInstance->dirName(); }
QString CKDir::filePath(const QString& fileName) const { return iInstance->filePath(fileName); }
void CKDir::setFilter(QDir::Filters filters) { iInstance->setFilter(filters); }
bool CKDir::cd(const QString& dirName) { return iInstance->cd(dirName); }
// There is no separate backend call for going up; it is a cd to "..", with the same result on
// failure.
bool CKDir::cdUp() { return iInstance->cd(QStringLiteral("..")); }
bool CKDir::rename(const QString& oldName, const QString& newName) { return iInstance->rename(oldName, newName); }
bool CKDir::remove(const QString& fileName) { return iInstance->remove(fileName); }

bool CKDir::rmdir(const QString& dirName) const
{
    // Runs before the trace so that the trace can show the outcome as 1 or 0. The method is const
    // because only the file system changes, not this object's backend pointer.
    const bool result = iInstance->rmdir(dirName);
    FACADE_TRACE("CKDir::rmdir", QStringLiteral("path is %1, dir is %2 retval is %3")
                                     .arg(iInstance->path(), dirName, QString::number(result ? 1 : 0)));
    return result;
}

bool CKDir::rmpath(const QString& dirPath) const { return iInstance->rmpath(dirPath); }
bool CKDir::mkdir(const QString& dirName) const { return iInstance->mkdir(dirName); }
bool CKDir::mkpath(const QString& dirPath) const { return iInstance->mkpath(dirPath); }
QString CKDir::absoluteFilePath(const QString& fileName) const { return iInstance->absoluteFilePath(fileName); }
QString CKDir::absolutePath() const { return iInstance->absolutePath(); }
QString CKDir::canonicalPath() const { return iInstance->canonicalPath(); }
bool CKDir::isAbsolute() const { return iInstance->isAbsolute(); }
bool CKDir::isReadable() const { return iInstance->isReadable(); }
bool CKDir::isRelative() const { return iInstance->isRelative(); }
bool CKDir::isRoot() const { return iInstance->isRoot(); }
bool CKDir::makeAbsolute() { return iInstance->makeAbsolute(); }
QString CKDir::relativeFilePath(const QString& fileName) const { return iInstance->relativeFilePath(fileName); }

QStringList CKDir::entryList(const QStringList& nameFilters, QDir::Filters filters, QDir::SortFlags sort) const
{
    return iInstance->entryList(nameFilters.isEmpty() ? AllNames() : nameFilters, filters, sort);
}

QStringList CKDir::entryList(QDir::Filters filters, QDir::SortFlags sort) const
{
    return iInstance->entryList(AllNames(), filters, sort);
}

QList<CKFileInfo> CKDir::entryInfoList(const QStringList& nameFilters, QDir::Filters filters,
                                       QDir::SortFlags sort) const
{
    QList<CKFileInfo> infos;
    // A card-image folder describes its entries from its one listing: a
    // lookup per name would walk the folder once per entry.
    if (const EXT3FSDir* cardFolder = dynamic_cast<const EXT3FSDir*>(iInstance)) {
        // The list holds raw pointers that become ours; each one is handed to a CKFileInfo below,
        // whose destructor deletes it.
        const QList<IFileInfoInstance*> listed =
            cardFolder->EntryInfoList(nameFilters.isEmpty() ? AllNames() : nameFilters, filters);
        infos.reserve(listed.size());
        for (IFileInfoInstance* info : listed) {
            FACADE_TRACE("CKDir::entryInfoList", QStringLiteral("The item is %1").arg(info->fileName()));
            // The empty shell goes into the list first and gets its backend in place. Filling it
            // before the append would make the list's copy clone the backend, which is the
            // repeated lookup this branch avoids.
            infos.append(CKFileInfo(CKFileInfo::Shell()));
            infos.last().iInstance = info;
        }
        return infos;
    }
    // For other backends the names come first, and then each CKFileInfo picks its own backend from
    // the full path, at the cost of one factory call per entry.
    const QStringList names = entryList(nameFilters, filters, sort);
    infos.reserve(names.size());
    for (const QString& name : names) {
        FACADE_TRACE("CKDir::entryInfoList", QStringLiteral("The item is %1").arg(name));
        infos.append(CKFileInfo(iInstance->filePath(name)));
    }
    return infos;
}

QList<CKFileInfo> CKDir::entryInfoList(QDir::Filters filters, QDir::SortFlags sort) const
{
    return entryInfoList(AllNames(), filters, sort);
}

// Nothing is cached: each call lists the folder again and keeps only the length, so avoid it as a
// loop condition on large folders.
uint CKDir::count() const
{
    return uint(entryList(QDir::Filters(QDir::NoFilter), QDir::SortFlags(QDir::NoSort)).size());
}
