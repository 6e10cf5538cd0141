/*
 * Answers directory questions and makes directory changes for one folder of a mounted card image.
 * The constructor splits the path into the volume name and the path below it, and nearly every
 * method joins the two again to reach the engine. Resolve and filePath turn a caller's name into
 * such a path; IsWritable guards the changes. Listings need the folder node set by the constructor
 * or cd, while lookups by name and changes go by path and work without it. entryList and
 * EntryInfoList share Listed for the filtering.
 */
#include "EXT3FSDir.h"

#include "EXT3FSFileInfo.h"
#include "FacadeTrace.h"
#include "VLFSDir.h"
#include "VLFSFile.h"
#include "VLFSFileSystem.h"

#include <QRegularExpression>
#include <QSet>

namespace {

VLFSFileSystem* Volumes()
{
    return VLFSFileSystem::GetInstance();
}

bool IsDot(const QString& name)
{
    return name == QLatin1String(".") || name == QLatin1String("..");
}

} // namespace

// The relative path is cut at the length of the volume name, so iMountPoint must stay declared
// before iRelativePath. For "ext00:/a/b" the parts are "ext00:/" and "a/b".
EXT3FSDir::EXT3FSDir(const QString& path)
    : iMountPoint(VLFSFileSystem::GetVolume(path))
    , iRelativePath(path.mid(iMountPoint.size()))
{
    const char* function = "EXT3FSDir::EXT3FSDir";
    FACADE_TRACE(function, QStringLiteral("The path is %1").arg(iRelativePath));
    iRelativePath = VLFSFileSystem::SimplePath(iRelativePath);
    FACADE_TRACE(function, QStringLiteral("The mount point is %1 path is %2").arg(iMountPoint, iRelativePath));
    const QString full = iMountPoint + iRelativePath;
    // Without a mounted volume or an existing folder the node stays null: exists() is false and
    // listings are empty, but the path methods still work, and mkpath can make the folder.
    if (VLFSFileSystem::IsExt3Image(full) && Volumes()->IsVolumeMounted(iMountPoint)) {
        std::unique_ptr<VLFSDir> node(new VLFSDir(full, VLFS::ReadMode));
        FACADE_TRACE(function, QStringLiteral("Testing for ext3 dir at %1").arg(full));
        if (node->isDir() && node->exists()) {
            iNode = std::move(node);
            FACADE_TRACE(function, QStringLiteral("Using ext3 dir at %1").arg(full));
        }
    }
}

EXT3FSDir::~EXT3FSDir() = default;

// Asked anew before each change rather than remembered. The mount test comes first, so IsReadOnly
// is asked only about a mounted volume.
bool EXT3FSDir::IsWritable() const
{
    return VLFSFileSystem::IsExt3Image(iMountPoint) && Volumes()->IsVolumeMounted(iMountPoint)
           && !Volumes()->IsReadOnly(iMountPoint);
}

// Gives a path without the volume name, which callers put in front again. In folder "a" of ext00,
// "b" becomes "a/b", while "ext00:/b" becomes "b", counted from the volume root. Callers that hold
// a full path therefore pass it with its volume name, or it would land inside this folder a second
// time.
bool EXT3FSDir::Resolve(const QString& name, QString& resolved) const
{
    if (VLFSFileSystem::IsExt3Image(name)) {
        const QString volume = VLFSFileSystem::GetVolume(name);
        if (!Volumes()->IsVolumeMounted(volume))
            return false;
        if (volume == iMountPoint) {
            resolved = VLFSFileSystem::SimplePath(QString(name).remove(iMountPoint));
            return true;
        }
    }
    // A plain name, or a path on another volume, is taken inside this folder.
    const QString cleaned = VLFSFileSystem::SimplePath(name);
    resolved = iRelativePath.isEmpty() ? cleaned : iRelativePath + QLatin1Char('/') + cleaned;
    return true;
}

QString EXT3FSDir::path() const
{
    FACADE_TRACE("EXT3FSDir::path()", QStringLiteral("The mount is %1 path is %2").arg(iMountPoint, iRelativePath));
    return iMountPoint + iRelativePath;
}

bool EXT3FSDir::exists() const
{
    // The node is set only by the constructor and cd, so a folder made after construction does not
    // show up here by itself.
    return iNode && iNode->exists();
}

QString EXT3FSDir::dirName() const
{
    return VLFSNode::nodeName(iRelativePath);
}

// Looks the name up by its path and not through the node, so it also serves paths outside this
// folder, as cd, rename and mkpath need.
bool EXT3FSDir::exists(const QString& name) const
{
    const char* function = "EXT3FSDir::exists()";
    FACADE_TRACE(function, QStringLiteral("The name is %1").arg(name));
    QString resolved;
    if (!Resolve(name, resolved))
        return false;
    FACADE_TRACE(function, QStringLiteral("The path is %1").arg(resolved));
    // At the volume root "." would be looked up as an entry; cleared, it leaves the volume name
    // alone, which is the root itself.
    if (resolved == QLatin1String("."))
        resolved.clear();
    return VLFSFileSystem::IsExt3Image(iMountPoint) && VLFSFileInfo(iMountPoint + resolved).Exists();
}

QString EXT3FSDir::filePath(const QString& fileName) const
{
    QString result = path();
    // The volume name already ends with '/', so the root adds none: "ext00:/" gives "ext00:/b",
    // and "ext00:/a" gives "ext00:/a/b".
    if (!iRelativePath.isEmpty())
        result += QLatin1Char('/');
    result += VLFSFileSystem::SimplePath(fileName);
    FACADE_TRACE("EXT3FSDir::filePath", QStringLiteral("The file path is %1").arg(result));
    return result;
}

// Each entry passes two stages: the type and dot rules of the filter, then the name patterns. The
// result keeps the engine's order.
QList<VLFSFileInfo> EXT3FSDir::Listed(const QStringList& nameFilters, QDir::Filters filters) const
{
    const char* function = "EXT3FSDir::entryList";
    FACADE_TRACE(function, QString());
    const QDir::Filters noFilter(QDir::NoFilter);
    // NoFilter as the argument means the filter from setFilter. If that is NoFilter too, the type
    // stage is left out.
    const QDir::Filters filter = filters == noFilter ? iFilter : filters;
    if (!iNode)
        return {};
    const QList<VLFSFileInfo> entries = iNode->entryList();
    FACADE_TRACE(function, QStringLiteral("the count is %1").arg(entries.size()));

    // NoFilter is -1, which has all bits set. Testing its bits would switch on NoDot, NoDotDot and
    // CaseSensitive, so it is handled apart from the bit tests.
    const bool all = filter == noFilter;
    const bool caseSensitive = !all && (filter & QDir::CaseSensitive);
    QList<QRegularExpression> patterns;
    for (const QString& nameFilter : nameFilters) {
        // Anchored, so a pattern has to fit the whole name: "*.txt" takes "a.txt" but not
        // "a.txt.bak".
        patterns.append(QRegularExpression(
            QRegularExpression::anchoredPattern(QRegularExpression::wildcardToRegularExpression(nameFilter)),
            caseSensitive ? QRegularExpression::NoPatternOption : QRegularExpression::CaseInsensitiveOption));
    }

    QSet<QString> taken;
    QList<VLFSFileInfo> result;
    for (const VLFSFileInfo& entry : entries) {
        const QString name = entry.GetFilename();
        FACADE_TRACE(function, QStringLiteral("the info is %1").arg(name));
        if (!all) {
            bool passes = ((filter & QDir::Dirs) && entry.isDir()) || ((filter & QDir::Files) && entry.isFile())
                          || ((filter & QDir::AllDirs) && entry.isDir());
            // These two only take away. "." and ".." are folders and must first have passed as
            // Dirs or AllDirs.
            if ((filter & QDir::NoDot) && name == QLatin1String("."))
                passes = false;
            if ((filter & QDir::NoDotDot) && name == QLatin1String(".."))
                passes = false;
            if (!passes) {
                FACADE_TRACE(function, QStringLiteral("Testing of filters failed"));
                continue;
            }
            // Hides names such as ".profile" unless Hidden is set. The length test spares "." and
            // the last test spares "..", which have their own flags above.
            if (!(filter & QDir::Hidden) && name.size() >= 2 && name.startsWith(QLatin1Char('.'))
                && name != QLatin1String(".."))
                continue;
        }
        // With AllDirs a folder is taken whatever its name. Anything else needs one matching
        // pattern, so an empty list of name filters lets only such folders through.
        bool take = !all && (filter & QDir::AllDirs) && entry.isDir();
        for (int i = 0; !take && i < patterns.size(); ++i)
            take = patterns.at(i).match(name).hasMatch();
        // The first entry with a name wins; later ones with the same name are dropped.
        if (take && !taken.contains(name)) {
            taken.insert(name);
            result.append(entry);
        }
    }
    return result;
}

QStringList EXT3FSDir::entryList(const QStringList& nameFilters, QDir::Filters filters, QDir::SortFlags) const
{
    QStringList names;
    const QList<VLFSFileInfo> listed = Listed(nameFilters, filters);
    names.reserve(listed.size());
    for (const VLFSFileInfo& entry : listed)
        names.append(entry.GetFilename());
    return names;
}

QList<IFileInfoInstance*> EXT3FSDir::EntryInfoList(const QStringList& nameFilters, QDir::Filters filters) const
{
    QList<IFileInfoInstance*> infos;
    const QList<VLFSFileInfo> listed = Listed(nameFilters, filters);
    // Without a node Listed returns nothing, so the 0 is never handed to an entry.
    const qint64 blockSize = iNode ? qint64(iNode->blockSize()) : 0;
    const QString folder = path();
    for (const VLFSFileInfo& entry : listed) {
        // "." and ".." name this folder and its parent: looked up as such.
        if (IsDot(entry.GetFilename()))
            infos.append(new EXT3FSFileInfo(VLFSFileSystem::CleanPath(filePath(entry.GetFilename()))));
        else
            infos.append(new EXT3FSFileInfo(folder, entry, blockSize));
    }
    return infos;
}

void EXT3FSDir::setFilter(QDir::Filters filters)
{
    iFilter = filters;
}

// Moves this object to another folder. The volume stays the same, and a failed move leaves path
// and node as they were.
bool EXT3FSDir::cd(const QString& dirName)
{
    const char* function = "EXT3FSDir::cd";
    // Both cases stay where they are: above the volume root there is nothing to go to. The answer
    // is then whether this folder exists.
    if ((dirName == QLatin1String("..") && iRelativePath.isEmpty()) || dirName == QLatin1String("."))
        return exists();
    // Cleaning resolves the dots: from "ext00:/a/b", ".." gives "ext00:/a/b/.." and then
    // "ext00:/a".
    const QString target = VLFSFileSystem::CleanPath(filePath(dirName));
    FACADE_TRACE(function, QStringLiteral("new dir path at %1").arg(target));
    if (!exists(target))
        return false;
    FACADE_TRACE(function, QStringLiteral("creating new dir path at %1").arg(target));
    std::unique_ptr<VLFSDir> node(new VLFSDir(target, VLFS::ReadMode));
    // Changed only after the lookup has succeeded, and together with the node, since path() and
    // the listing must speak of the same folder.
    iRelativePath = QString(target).remove(iMountPoint);
    iNode = std::move(node);
    FACADE_TRACE(function, QStringLiteral("Using ext3 dir at %1").arg(iMountPoint + iRelativePath));
    return true;
}

bool EXT3FSDir::rename(const QString& oldName, const QString& newName)
{
    if (oldName.isEmpty() || newName.isEmpty())
        return false;
    QString from = VLFSFileSystem::CleanPath(filePath(oldName));
    QString to = VLFSFileSystem::CleanPath(filePath(newName));
    // Never replaces: a new name that is already taken refuses the rename, whether a file or a
    // folder holds it.
    if (!exists(from) || exists(to))
        return false;
    from.remove(iMountPoint);
    to.remove(iMountPoint);
    // Nothing changes on a read-only volume, and the answer says so.
    if (!IsWritable())
        return false;
    const VLFSFileInfo entry(iMountPoint + from);
    // The two kinds go to different engine nodes, and a folder's new path gets a closing '/':
    // renaming folder "x" to "y" in "ext00:/a" passes "ext00:/a/y/", while a file would get
    // "ext00:/a/y".
    if (entry.Exists() && entry.isDir())
        return VLFSDir(iMountPoint + from, VLFS::WriteMode).rename(iMountPoint + to + QLatin1Char('/'));
    if (entry.Exists() && entry.isFile())
        return VLFSFile(iMountPoint + from, VLFS::WriteMode).rename(iMountPoint + to);
    return true;
}

bool EXT3FSDir::remove(const QString& fileName)
{
    QString name = fileName;
    if (VLFSFileSystem::IsExt3Image(name))
        name.remove(iMountPoint);
    const QString target = filePath(name);
    if (!IsWritable())
        return false;
    // Decides which engine node does the work. Files and folders are both taken here; the test for
    // an empty folder is made in rmdir, not in this method.
    const VLFSFileInfo entry(target);
    if (entry.Exists() && entry.isFile())
        return VLFSFile(target, VLFS::WriteMode).remove();
    if (entry.Exists() && entry.isDir())
        return VLFSDir(target, VLFS::WriteMode).remove();
    return true;
}

// Removes an empty folder only. The order of the answers matters: a read-only volume is false even
// for a missing name, and a missing name is true only after the volume root has been ruled out.
bool EXT3FSDir::rmdir(const QString& dirName) const
{
    if (!IsWritable())
        return false;
    QString resolved;
    if (!Resolve(dirName, resolved))
        return false;
    if (resolved == QLatin1String("."))
        resolved.clear();
    // An empty path is the volume root, which is never removed.
    if (resolved.isEmpty())
        return false;
    const QString target = iMountPoint + resolved;
    const VLFSFileInfo entry(target);
    if (!entry.Exists())
        return true;
    if (entry.isFile())
        return false;
    if (entry.isDir()) {
        // The listing includes "." and "..", so an empty folder has exactly two entries and both
        // are dots. One file in it makes three and refuses the removal.
        const QList<VLFSFileInfo> entries = VLFSDir(target, VLFS::ReadMode).entryList();
        if (entries.size() != 2 || !IsDot(entries.first().GetFilename()) || !IsDot(entries.last().GetFilename()))
            return false;
    }
    VLFSDir node(target, VLFS::WriteMode);
    return node.exists() ? node.remove() : true;
}

// Removes the named folder, then its parents upwards as long as rmdir agrees. In "ext00:/a", "b/c"
// removes "a/b/c" and "a/b" and leaves "a". The first refusal, such as a parent that still holds
// something, ends the walk with false, though the deeper folders are already gone.
bool EXT3FSDir::rmpath(const QString& dirPath) const
{
    const char* function = "EXT3FSDir::rmpath";
    FACADE_TRACE(function, QStringLiteral("The making directory %1").arg(dirPath));
    QString resolved;
    // The components that may go, counted down in step with resolved. When they run out the walk
    // stops, even if resolved still has parents left.
    QStringList parts;
    if (VLFSFileSystem::IsExt3Image(dirPath) && VLFSFileSystem::GetVolume(dirPath) == iMountPoint) {
        resolved = VLFSFileSystem::SimplePath(QString(dirPath).remove(iMountPoint));
        parts = resolved.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    } else {
        // Only the name's own components go: a relative name never removes
        // this folder's path.
        const QString cleaned = VLFSFileSystem::SimplePath(dirPath);
        resolved = iRelativePath.isEmpty() ? cleaned : iRelativePath + QLatin1Char('/') + cleaned;
        parts = cleaned.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }
    FACADE_TRACE(function, QStringLiteral("The path is %1").arg(resolved));
    if (resolved == QLatin1String("."))
        resolved.clear();
    if (resolved.isEmpty() || parts.isEmpty())
        return false;
    // Passed with the volume name so that rmdir counts it from the root. As rmdir answers true for
    // a missing folder, the walk goes on to the parent then too.
    bool ok = rmdir(iMountPoint + resolved);
    while (ok) {
        // No slash left means the topmost folder has just been removed; its parent is the volume
        // root.
        const int slash = resolved.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || slash == resolved.size() - 1)
            break;
        resolved.truncate(slash);
        parts.removeLast();
        if (parts.isEmpty())
            break;
        ok = rmdir(iMountPoint + resolved);
    }
    return ok;
}

// Takes names inside this folder only; an empty name or a volume path answers false.
bool EXT3FSDir::mkdir(const QString& dirName) const
{
    const char* function = "EXT3FSDir::mkdir";
    FACADE_TRACE(function, QStringLiteral("The making directory %1").arg(dirName));
    bool result = false;
    if (!dirName.isEmpty() && !VLFSFileSystem::IsExt3Image(dirName)) {
        QString target = filePath(dirName);
        FACADE_TRACE(function, QStringLiteral("The path is %1").arg(target));
        target = VLFSFileSystem::CleanPath(target).remove(iMountPoint);
        FACADE_TRACE(function, QStringLiteral("The path is %1").arg(target));
        // Used for the trace alone; the folder is made from the whole target.
        const int slash = target.lastIndexOf(QLatin1Char('/'));
        FACADE_TRACE(function, QStringLiteral("The dir name is %1, parent: %2")
                                   .arg(target.mid(slash + 1), slash < 0 ? QString() : target.left(slash)));
        // A read-only volume makes nothing, and the answer says so.
        if (IsWritable() && !target.isEmpty()) {
            VLFSDir node(iMountPoint + target, VLFS::WriteMode);
            // A folder that is already there answers false, unlike in mkpath, which steps over it.
            result = !node.exists() && node.create();
        }
    }
    FACADE_TRACE(function, QStringLiteral("The retval %1").arg(FacadeBit(result)));
    return result;
}

// Walks from the volume root down and makes what is missing. In "ext00:/a", "b/c" tests "a", "a/b"
// and "a/b/c" in turn, so this folder itself is made as well if it is not there.
bool EXT3FSDir::mkpath(const QString& dirPath) const
{
    const char* function = "EXT3FSDir::mkpath";
    FACADE_TRACE(function, QStringLiteral("The making directory %1").arg(dirPath));
    QString resolved;
    if (!Resolve(dirPath, resolved))
        return false;
    FACADE_TRACE(function, QStringLiteral("The path is %1").arg(resolved));
    if (resolved == QLatin1String("."))
        resolved.clear();
    const QStringList parts = resolved.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Tested before the walk, so a read-only volume answers false even if the whole path exists.
    if (parts.isEmpty() || !IsWritable())
        return false;
    QString current;
    for (const QString& part : parts) {
        current = current.isEmpty() ? part : current + QLatin1Char('/') + part;
        FACADE_TRACE(function, QStringLiteral("The create dir %1").arg(current));
        if (exists(iMountPoint + current))
            continue;
        const bool created = VLFSDir(iMountPoint + current, VLFS::WriteMode).create();
        FACADE_TRACE(function, QStringLiteral("dir created %1, value %2").arg(current, FacadeBit(created)));
        // Folders made before the failure stay.
        if (!created)
            return false;
    }
    return true;
}

QString EXT3FSDir::absoluteFilePath(const QString& fileName) const
{
    QString name = fileName;
    if (VLFSFileSystem::IsExt3Image(name) && VLFSFileSystem::GetVolume(name) == iMountPoint)
        name.remove(iMountPoint);
    return filePath(name);
}

QString EXT3FSDir::absolutePath() const
{
    return VLFSFileSystem::CleanPath(iMountPoint + iRelativePath);
}

QString EXT3FSDir::canonicalPath() const
{
    // Same as absolutePath: no link is looked up here.
    return absolutePath();
}

// Fixed answers: the path starts with its volume name, so it is absolute from construction on, and
// readability is not asked of the image.
bool EXT3FSDir::isAbsolute() const { return true; }
bool EXT3FSDir::isReadable() const { return true; }
bool EXT3FSDir::isRelative() const { return false; }
bool EXT3FSDir::isRoot() const { return iRelativePath.isEmpty(); }
bool EXT3FSDir::makeAbsolute() { return true; }

// Lets QDir do the work on paths written as if the volume root were "/". From "a/b",
// "ext00:/a/c.txt" becomes "/a/c.txt" and the answer is "../c.txt". No relative path leads to
// another volume, so that gives an empty string.
QString EXT3FSDir::relativeFilePath(const QString& fileName) const
{
    QString name = fileName;
    if (VLFSFileSystem::IsExt3Image(name)) {
        if (VLFSFileSystem::GetVolume(name) != iMountPoint)
            return QString();
        name = QLatin1Char('/') + name.remove(iMountPoint);
    }
    return QDir(QLatin1Char('/') + iRelativePath).relativeFilePath(name);
}

bool EXT3FSDir::IsValidMount(const QString& mount) const
{
    return !mount.isEmpty() && mount.endsWith(QLatin1Char('/'));
}
