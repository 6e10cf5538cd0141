/*
 * Answers questions about one path by passing them to a backend that the factory chose for it.
 * Each object owns its backend alone: copying clones it, assignment replaces it through
 * CreateInstance, and the destructor deletes it. The forwarding methods use iInstance without a
 * null test, so an object made as a Shell must be given a backend before it is asked anything. dir
 * and absoluteDir lead from a path to the folder that holds it, as a new CKDir.
 */
#include "CKFileInfo.h"

#include "CKDir.h"
#include "FacadeTrace.h"
#include "FileSystemFactory.h"
#include "IFileInfoInstance.h"

// The empty path gets a backend as well, so a default-made object can be queried straight away.
CKFileInfo::CKFileInfo()
    : iInstance(FileSystemFactory::CreateFileInfo(QString()))
{
}

CKFileInfo::CKFileInfo(const QString& path)
    : iInstance(FileSystemFactory::CreateFileInfo(path))
{
}

// iInstance stays null from its initialiser. Until CKDir::entryInfoList stores a backend, such an
// object may be copied, destroyed or assigned a path, but not queried or used as the source of an
// assignment.
CKFileInfo::CKFileInfo(Shell)
{
}

// Sharing the pointer would make both destructors delete the same backend, hence the clone. A
// shell has nothing to clone and copies as another shell, which lets a list take one in.
CKFileInfo::CKFileInfo(const CKFileInfo& other)
    : iInstance(other.iInstance ? other.iInstance->Clone() : nullptr)
{
}

CKFileInfo::~CKFileInfo()
{
    delete iInstance;
}

CKFileInfo& CKFileInfo::operator=(const QString& path)
{
    FACADE_TRACE("CKFileInfo::operator=::QString", QStringLiteral("The path is %1").arg(path));
    CreateInstance(path);
    return *this;
}

CKFileInfo& CKFileInfo::operator=(const CKFileInfo& other)
{
    // The path is all that is taken over, so caching set on the other object is not. Assigning an
    // object to itself simply builds a new backend for the same path.
    const QString otherPath = other.filePath();
    FACADE_TRACE("CKFileInfo::operator=::CKFileInfo", QStringLiteral("The path is %1").arg(otherPath));
    CreateInstance(otherPath);
    return *this;
}

void CKFileInfo::CreateInstance(const QString& path)
{
    FACADE_TRACE("CKFileInfo::CreateInstance", QStringLiteral("The path is %1").arg(path));
    // Made before the old backend is deleted, so a path that refers into the old one is still
    // valid here, and if making the new one throws, the object keeps a usable backend.
    IFileInfoInstance* fresh = FileSystemFactory::CreateFileInfo(path);
    delete iInstance;
    iInstance = fresh;
}

QString CKFileInfo::filePath() const { return iInstance->filePath(); }
QString CKFileInfo::absoluteFilePath() const { return iInstance->absoluteFilePath(); }
QString CKFileInfo::absolutePath() const { return iInstance->absolutePath(); }
QString CKFileInfo::baseName() const { return iInstance->baseName(); }
QString CKFileInfo::bundleName() const { return iInstance->bundleName(); }
QString CKFileInfo::canonicalFilePath() const { return iInstance->canonicalFilePath(); }
QString CKFileInfo::canonicalPath() const { return iInstance->canonicalPath(); }
QString CKFileInfo::completeBaseName() const { return iInstance->completeBaseName(); }
QString CKFileInfo::completeSuffix() const { return iInstance->completeSuffix(); }
QString CKFileInfo::fileName() const { return iInstance->fileName(); }
QString CKFileInfo::path() const { return iInstance->path(); }
QString CKFileInfo::suffix() const { return iInstance->suffix(); }
QString CKFileInfo::symLinkTarget() const { return iInstance->symLinkTarget(); }
bool CKFileInfo::exists() const { return iInstance->exists(); }
bool CKFileInfo::isAbsolute() const { return iInstance->isAbsolute(); }
bool CKFileInfo::isBundle() const { return iInstance->isBundle(); }
bool CKFileInfo::isDir() const { return iInstance->isDir(); }
bool CKFileInfo::isExecutable() const { return iInstance->isExecutable(); }
bool CKFileInfo::isFile() const { return iInstance->isFile(); }
bool CKFileInfo::isHidden() const { return iInstance->isHidden(); }
bool CKFileInfo::isReadable() const { return iInstance->isReadable(); }
bool CKFileInfo::isRelative() const { return iInstance->isRelative(); }
bool CKFileInfo::isRoot() const { return iInstance->isRoot(); }
bool CKFileInfo::isSymLink() const { return iInstance->isSymLink(); }
bool CKFileInfo::isWritable() const { return iInstance->isWritable(); }
bool CKFileInfo::caching() const { return iInstance->caching(); }
QString CKFileInfo::owner() const { return iInstance->owner(); }
uint CKFileInfo::ownerId() const { return iInstance->ownerId(); }
QString CKFileInfo::group() const { return iInstance->group(); }
uint CKFileInfo::groupId() const { return iInstance->groupId(); }
QDateTime CKFileInfo::created() const { return iInstance->created(); }
QDateTime CKFileInfo::lastModified() const { return iInstance->lastModified(); }
QDateTime CKFileInfo::lastRead() const { return iInstance->lastRead(); }
qint64 CKFileInfo::size() const { return iInstance->size(); }
QFileDevice::Permissions CKFileInfo::permissions() const { return iInstance->permissions(); }
qint64 CKFileInfo::blockSize() const { return iInstance->blockSize(); }
// Changes the backend's own state, so later answers of this object, and copies made from it
// afterwards, start from the changed path.
bool CKFileInfo::makeAbsolute() { return iInstance->makeAbsolute(); }
void CKFileInfo::refresh() { iInstance->refresh(); }
// The setting lives in the backend and is lost when CreateInstance replaces it, so set it again
// after an assignment.
void CKFileInfo::setCaching(bool enable) { iInstance->setCaching(enable); }

// The folder gets a backend of its own and may outlive this object. It is built from path() as the
// backend gives it, so a relative path stays relative; absoluteDir is the choice when the result
// must not depend on the current directory.
CKDir CKFileInfo::dir() const
{
    const QString dirPath = iInstance->path();
    FACADE_TRACE("CKFileInfo::dir", QStringLiteral("The path is %1").arg(dirPath));
    return CKDir(dirPath);
}

CKDir CKFileInfo::absoluteDir() const
{
    // Only the path for the new folder is made absolute; this object's own path stays as it is,
    // unlike after makeAbsolute.
    return CKDir(iInstance->absolutePath());
}
