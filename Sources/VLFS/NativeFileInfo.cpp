/*
 * Answers questions about a host path by forwarding them to one QFileInfo. That object may hold
 * cached file attributes, so answers can lag behind the disk until refresh() is called or caching
 * is switched off. Clone() goes through the copy constructor, which makes the copy constructor
 * responsible for all state a clone must carry.
 */
#include "NativeFileInfo.h"

NativeFileInfo::NativeFileInfo(const QString& path)
    : iInfo(path)
{
}

// Names the base constructor explicitly, so the base part starts fresh and only iInfo is taken
// over. A member added to this class has to be copied here as well, or clones will lose it.
NativeFileInfo::NativeFileInfo(const NativeFileInfo& other)
    : IFileInfoInstance()
    , iInfo(other.iInfo)
{
}

QString NativeFileInfo::absoluteFilePath() const { return iInfo.absoluteFilePath(); }
QString NativeFileInfo::absolutePath() const { return iInfo.absolutePath(); }
QString NativeFileInfo::baseName() const { return iInfo.baseName(); }
QString NativeFileInfo::bundleName() const { return iInfo.bundleName(); }
bool NativeFileInfo::caching() const { return iInfo.caching(); }
QString NativeFileInfo::canonicalFilePath() const { return iInfo.canonicalFilePath(); }
QString NativeFileInfo::canonicalPath() const { return iInfo.canonicalPath(); }
QString NativeFileInfo::completeBaseName() const { return iInfo.completeBaseName(); }
QString NativeFileInfo::completeSuffix() const { return iInfo.completeSuffix(); }
// Not all file systems record a birth time, and QFileInfo then gives an invalid date. In that case
// the time of the last metadata change is returned, which can move later, for instance after a
// permission change.
QDateTime NativeFileInfo::created() const { return iInfo.birthTime().isValid() ? iInfo.birthTime() : iInfo.metadataChangeTime(); }
bool NativeFileInfo::exists() const { return iInfo.exists(); }
QString NativeFileInfo::fileName() const { return iInfo.fileName(); }
QString NativeFileInfo::filePath() const { return iInfo.filePath(); }
QString NativeFileInfo::group() const { return iInfo.group(); }
uint NativeFileInfo::groupId() const { return iInfo.groupId(); }
bool NativeFileInfo::isAbsolute() const { return !iInfo.isRelative(); }
bool NativeFileInfo::isBundle() const { return iInfo.isBundle(); }
bool NativeFileInfo::isDir() const { return iInfo.isDir(); }
bool NativeFileInfo::isExecutable() const { return iInfo.isExecutable(); }
bool NativeFileInfo::isFile() const { return iInfo.isFile(); }
bool NativeFileInfo::isHidden() const { return iInfo.isHidden(); }
bool NativeFileInfo::isReadable() const { return iInfo.isReadable(); }
bool NativeFileInfo::isRelative() const { return iInfo.isRelative(); }
bool NativeFileInfo::isRoot() const { return iInfo.isRoot(); }
bool NativeFileInfo::isSymLink() const { return iInfo.isSymLink(); }
bool NativeFileInfo::isWritable() const { return iInfo.isWritable(); }
QDateTime NativeFileInfo::lastModified() const { return iInfo.lastModified(); }
QDateTime NativeFileInfo::lastRead() const { return iInfo.lastRead(); }
// Rewrites the path inside iInfo, so filePath() and path() give absolute answers afterwards; a
// false result means the path was absolute already.
bool NativeFileInfo::makeAbsolute() { return iInfo.makeAbsolute(); }
QString NativeFileInfo::owner() const { return iInfo.owner(); }
uint NativeFileInfo::ownerId() const { return iInfo.ownerId(); }
QString NativeFileInfo::path() const { return iInfo.path(); }
void NativeFileInfo::refresh() { iInfo.refresh(); }
void NativeFileInfo::setCaching(bool enable) { iInfo.setCaching(enable); }
qint64 NativeFileInfo::size() const { return iInfo.size(); }
QString NativeFileInfo::suffix() const { return iInfo.suffix(); }
QString NativeFileInfo::symLinkTarget() const { return iInfo.symLinkTarget(); }
qint64 NativeFileInfo::blockSize() const { return 0; }
// The caller owns the new object. QFileInfo has value semantics, so makeAbsolute() or setCaching()
// on the clone leaves this object as it was.
IFileInfoInstance* NativeFileInfo::Clone() { return new NativeFileInfo(*this); }
QFileDevice::Permissions NativeFileInfo::permissions() const { return iInfo.permissions(); }
