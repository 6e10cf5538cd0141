/*
 * Splits a path into a volume prefix and a relative part, and joins the two again wherever a full
 * path is needed. The join adds no separator, so the constructors trim slashes around the relative
 * part, and isRoot depends on that trimming too. Two constructors look the entry up by its path,
 * while the third takes over a record from a folder listing. After construction no method here
 * changes the members, so the getters keep answering from the same record and path text.
 */
#include "EXT3FSFileInfo.h"

#include "FacadeTrace.h"
#include "VLFSFileSystem.h"

#include <QFileInfo>

namespace {
const char* const kConstruct = "EXT3FSFileInfo::EXT3FSFileInfo()";
} // namespace

EXT3FSFileInfo::EXT3FSFileInfo(const QString& path)
    : iVolume(VLFSFileSystem::GetVolume(path))
{
    // Traces the path as given; the second trace below shows the trimmed relative part, so the two
    // lines together reveal what the trimming changed.
    FACADE_TRACE(kConstruct, QStringLiteral("The path is %1").arg(path));
    iRelativePath = path.mid(iVolume.size());
    iRelativePath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (iRelativePath.startsWith(QLatin1Char('/')))
        iRelativePath.remove(0, 1);
    if (iRelativePath.endsWith(QLatin1Char('/')))
        iRelativePath.chop(1);
    // The lookup needs the trimmed path, so it happens here and not in the initialiser list; the
    // block size can be read only afterwards.
    iRecord = VLFSFileInfo(iVolume + iRelativePath);
    iBlockSize = qint64(iRecord.blockSize());
    FACADE_TRACE(kConstruct, QStringLiteral("The new path is %1").arg(iRelativePath));
}

// Repeats the lookup instead of copying the record, so the copy can differ from its source if the
// entry has changed since. The initialisers depend on the declaration order in the class: iRecord
// reads both path members and iBlockSize reads iRecord. The block size comes from the new record,
// even when the source was given its own by a listing.
EXT3FSFileInfo::EXT3FSFileInfo(const EXT3FSFileInfo& other)
    : IFileInfoInstance()
    , iVolume(other.iVolume)
    , iRelativePath(other.iRelativePath)
    , iRecord(iVolume + iRelativePath)
    , iBlockSize(qint64(iRecord.blockSize()))
{
    FACADE_TRACE(kConstruct, QString());
    FACADE_TRACE(kConstruct, QStringLiteral("The new path is %1").arg(iRelativePath));
}

// Expects a folder path with forward slashes, because backslashes are not converted here. The
// folder must also yield a non-empty volume, since chopped(1) needs at least one character to
// remove.
EXT3FSFileInfo::EXT3FSFileInfo(const QString& folder, const VLFSFileInfo& listed, qint64 blockSize)
    : iVolume(VLFSFileSystem::GetVolume(folder))
    , iRecord(listed)
    , iBlockSize(listed.Exists() ? blockSize : 0)
{
    QString parent = folder.mid(iVolume.size());
    while (parent.endsWith(QLatin1Char('/')))
        parent.chop(1);
    if (parent.startsWith(QLatin1Char('/')))
        parent.remove(0, 1);
    // With parent a and listed name b this gives a/b. An empty parent gives just b, as a leading
    // slash would be doubled when the volume is put in front.
    iRelativePath = parent.isEmpty() ? listed.GetFilename() : parent + QLatin1Char('/') + listed.GetFilename();
    // Swaps the volume's last character for a forward slash before adding the parent, so the
    // record gets the same separator whichever one the volume ended with.
    iRecord.SetParentDirectory(VLFSFileSystem::GetVolume(folder).chopped(1) + QLatin1Char('/') + parent);
}

// The existence test keeps a missing entry from being dated 1970 by a zero count. Widening the
// unsigned value to 64 bits keeps counts above 2147483647 positive, so they give dates after
// January 2038.
QDateTime EXT3FSFileInfo::Time(quint32 seconds) const
{
    return iRecord.Exists() ? QDateTime::fromSecsSinceEpoch(qint64(seconds)) : QDateTime();
}

QString EXT3FSFileInfo::filePath() const
{
    const QString result = iVolume + iRelativePath;
    FACADE_TRACE("EXT3FSFileInfo::filePath()", QStringLiteral("The retval is %1").arg(result));
    return result;
}

QString EXT3FSFileInfo::absoluteFilePath() const
{
    const QString result = iVolume + iRelativePath;
    FACADE_TRACE("EXT3FSFileInfo::absoluteFilePath()", QStringLiteral("The retval is %1").arg(result));
    return result;
}

QString EXT3FSFileInfo::fileName() const
{
    return iRecord.GetFilename();
}

// Cuts the full path just before the last occurrence of the entry's name, dropping the separator
// as well: ext00:/a/b.txt with name b.txt is found at 9, and left(8) gives ext00:/a. An entry
// without a name gives an empty string, although filePath still returns its text.
QString EXT3FSFileInfo::path() const
{
    const QString name = fileName();
    const QString full = filePath();
    FACADE_TRACE("EXT3FSFileInfo::path()", QStringLiteral("The ext3 fs path is %1").arg(full));
    QString result;
    const int at = name.isEmpty() ? -1 : full.lastIndexOf(name);
    if (at >= 0) {
        result = full.left(at - 1);
        // An entry directly in the root loses its only slash in the cut: ext00:/b.txt leaves
        // ext00:, which becomes ext00:/ again.
        if (!result.contains(QLatin1Char('/')))
            result += QLatin1Char('/');
    }
    FACADE_TRACE("EXT3FSFileInfo::path()", QStringLiteral("The retval is %1 file name is %2").arg(result, name));
    return result;
}

QString EXT3FSFileInfo::absolutePath() const
{
    return path();
}

QString EXT3FSFileInfo::canonicalFilePath() const
{
    if (iRecord.isSymLink())
        return iRecord.GetSymbolLinkFilePath();
    return iVolume + iRelativePath;
}

QString EXT3FSFileInfo::canonicalPath() const
{
    const QString result = iRecord.isSymLink() ? iRecord.GetSymbolLinkPath() : iRecord.GetAbsolutePath();
    FACADE_TRACE("EXT3FSFileInfo::canonicalPath()", QStringLiteral("The retval is %1").arg(result));
    return result;
}

QString EXT3FSFileInfo::symLinkTarget() const
{
    // The link test is needed because canonicalFilePath returns the entry's own path when it is
    // not a link.
    const QString result = iRecord.isSymLink() ? canonicalFilePath() : QString();
    FACADE_TRACE("EXT3FSFileInfo::symLinkTarget()", QStringLiteral("The retval is %1").arg(result));
    return result;
}

// This and the next three are string work on the last path component, so they also answer for a
// missing entry, whose fileName is empty. For a/b.tar.gz they give b, b.tar, gz and tar.gz.
QString EXT3FSFileInfo::baseName() const { return QFileInfo(iRelativePath).baseName(); }
QString EXT3FSFileInfo::completeBaseName() const { return QFileInfo(iRelativePath).completeBaseName(); }
QString EXT3FSFileInfo::suffix() const { return QFileInfo(iRelativePath).suffix(); }
QString EXT3FSFileInfo::completeSuffix() const { return QFileInfo(iRelativePath).completeSuffix(); }
QString EXT3FSFileInfo::bundleName() const { return QFileInfo(iRelativePath).bundleName(); }
QString EXT3FSFileInfo::owner() const { return QFileInfo(iRelativePath).owner(); }
QString EXT3FSFileInfo::group() const { return QFileInfo(iRelativePath).group(); }

bool EXT3FSFileInfo::exists() const
{
    const bool result = iRecord.Exists();
    FACADE_TRACE("EXT3FSFileInfo::exists", QStringLiteral("The retval is %1").arg(FacadeBit(result)));
    return result;
}

bool EXT3FSFileInfo::isDir() const { return iRecord.isDir(); }
bool EXT3FSFileInfo::isFile() const { return iRecord.isFile(); }
bool EXT3FSFileInfo::isSymLink() const { return iRecord.isSymLink(); }
bool EXT3FSFileInfo::isReadable() const { return iRecord.isReadable(); }
bool EXT3FSFileInfo::isWritable() const { return iRecord.isWritable(); }
bool EXT3FSFileInfo::isExecutable() const { return false; }
bool EXT3FSFileInfo::isHidden() const { return false; }
bool EXT3FSFileInfo::isBundle() const { return false; }
bool EXT3FSFileInfo::isAbsolute() const { return true; }
bool EXT3FSFileInfo::isRelative() const { return false; }
// Decided from the trimmed text alone, so it can be true even when the lookup found nothing.
bool EXT3FSFileInfo::isRoot() const { return iRelativePath.isEmpty(); }
bool EXT3FSFileInfo::makeAbsolute() { return false; }
bool EXT3FSFileInfo::caching() const { return false; }
void EXT3FSFileInfo::setCaching(bool) {}
void EXT3FSFileInfo::refresh() {}
qint64 EXT3FSFileInfo::size() const { return qint64(iRecord.size()); }
qint64 EXT3FSFileInfo::blockSize() const { return iBlockSize; }
uint EXT3FSFileInfo::ownerId() const { return iRecord.ownerId(); }
uint EXT3FSFileInfo::groupId() const { return iRecord.groupId(); }
QDateTime EXT3FSFileInfo::created() const { return Time(iRecord.GetChangeTime()); }
QDateTime EXT3FSFileInfo::lastModified() const { return Time(iRecord.GetModifiedTime()); }
QDateTime EXT3FSFileInfo::lastRead() const { return Time(iRecord.GetAccessTime()); }
QFileDevice::Permissions EXT3FSFileInfo::permissions() const { return iRecord.GetPermissions(); }
// Goes through the copy constructor and therefore looks the entry up again; the caller must delete
// the result.
IFileInfoInstance* EXT3FSFileInfo::Clone() { return new EXT3FSFileInfo(*this); }
