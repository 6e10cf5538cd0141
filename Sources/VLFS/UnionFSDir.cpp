/*
 * Presents several layer folders as one folder. A name given by the caller is first turned into a
 * path below the volume root, and that path is then tried against the roots in iLayers in list
 * order, with UnionLayer doing the work for card-image and host layers. Only cd changes iPath
 * after construction, and relative names are resolved against it. The compound operations build on
 * the simple ones: mkpath asks exists(name) for each level, and rmpath calls rmdir once per level.
 */
#include "UnionFSDir.h"

#include "FacadeTrace.h"
#include "UnionFileSystemManager.h"
#include "UnionLayer.h"
#include "VLFSFileSystem.h"

#include <QRegularExpression>
#include <QSet>

using UnionLayer::Kind;

namespace {

// The name filters as whole-name wildcard patterns.
QList<QRegularExpression> Patterns(const QStringList& nameFilters, bool caseSensitive)
{
    // With the filter "*.txt" the name "a.txt" matches and "a.txt.bak" does not, since the pattern
    // is anchored at both ends. "A.TXT" matches only when caseSensitive is false.
    QList<QRegularExpression> patterns;
    for (const QString& filter : nameFilters) {
        patterns.append(QRegularExpression(
            QRegularExpression::anchoredPattern(QRegularExpression::wildcardToRegularExpression(filter)),
            caseSensitive ? QRegularExpression::NoPatternOption : QRegularExpression::CaseInsensitiveOption));
    }
    return patterns;
}

// Whether an entry of a card-image layer is listed.
bool Taken(const UnionLayer::Entry& entry, QDir::Filters filters, const QList<QRegularExpression>& patterns)
{
    // QDir::NoFilter is -1, so all its bits are set. Testing its flags one by one would read it as
    // NoDot and NoDotDot and drop entries, hence the whole block is skipped.
    if (filters != QDir::Filters(QDir::NoFilter)) {
        // An entry needs a flag that fits its kind: Dirs for a folder, Files for a file.
        if (!((filters & QDir::Dirs) && entry.dir) && !((filters & QDir::Files) && entry.file))
            return false;
        if ((filters & QDir::NoDot) && entry.name == QLatin1String("."))
            return false;
        if ((filters & QDir::NoDotDot) && entry.name == QLatin1String(".."))
            return false;
        // A leading dot marks a hidden entry. The length test keeps "." out of this rule and the
        // last test keeps ".." out, because those two have flags of their own above.
        if (!(filters & QDir::Hidden) && entry.name.size() >= 2 && entry.name.startsWith(QLatin1Char('.'))
            && entry.name != QLatin1String(".."))
            return false;
        // AllDirs frees a folder from the name patterns, but only one that has passed the kind,
        // dot and hidden tests above.
        if ((filters & QDir::AllDirs) && entry.dir)
            return true;
    }
    for (const QRegularExpression& pattern : patterns) {
        if (pattern.match(entry.name).hasMatch())
            return true;
    }
    return false;
}

} // namespace

// iPath is cut with the length of iMountPoint, so iMountPoint must stay declared before iPath in
// the class. The layer list is a snapshot: layers mounted later are not seen by this object.
UnionFSDir::UnionFSDir(const QString& path)
    : iMountPoint(UnionFileSystemManager::GetVolume(path))
    , iPath(path.mid(iMountPoint.size()))
    , iLayers(UnionFileSystemManager::GetInstance()->GetVolumes(path))
{
    FACADE_TRACE("UnionFSDir::UnionFSDir", QStringLiteral("The path is %1").arg(iPath));
    iPath = VLFSFileSystem::SimplePath(iPath);
    FACADE_TRACE("UnionFSDir::UnionFSDir", QStringLiteral("The mount point is %1 path is %2").arg(iMountPoint, iPath));
}

UnionFSDir::~UnionFSDir()
{
    FACADE_TRACE("UnionFSDir::~UnionFSDir", QString());
}

bool UnionFSDir::TargetPath(const QString& name, QString& target) const
{
    // A full union path stands on its own and ignores iPath; any other name is taken as relative
    // to this folder. With iPath "a", the name "b" gives "a/b".
    if (UnionFileSystemManager::CanHandlePath(name)) {
        if (UnionFileSystemManager::GetVolume(name) != iMountPoint)
            return false;
        target = VLFSFileSystem::SimplePath(QString(name).remove(iMountPoint));
    } else {
        const QString trimmed = VLFSFileSystem::SimplePath(name);
        target = iPath.isEmpty() ? trimmed : iPath + QLatin1Char('/') + trimmed;
    }
    // The volume root is held as an empty string, so a lone "." is brought to that form.
    if (target == QLatin1String("."))
        target.clear();
    // The target is filled in even when the answer is false, so callers must test the result
    // before they use it.
    return !iLayers.isEmpty();
}

QString UnionFSDir::path() const
{
    FACADE_TRACE("UnionFSDir::path", QStringLiteral("The mount is %1 path is %2").arg(iMountPoint, iPath));
    return iMountPoint + iPath;
}

// Asks for a folder in particular, so a file of the same name in one layer does not end the
// search.
bool UnionFSDir::exists() const
{
    for (const QString& root : iLayers) {
        FACADE_TRACE("UnionFSDir::exists", QStringLiteral("The mount point is %1").arg(root));
        FACADE_TRACE("UnionFSDir::exists",
                     QString::fromLatin1(UnionLayer::IsExt3(root) ? "The ext3 point is %1" : "The native path is %1")
                         .arg(UnionLayer::BackingPath(root, iPath)));
        const bool found = UnionLayer::DirExists(root, iPath);
        FACADE_TRACE("UnionFSDir::exists", QStringLiteral("The retval is  %1").arg(FacadeBit(found)));
        if (found)
            return true;
    }
    return false;
}

QString UnionFSDir::dirName() const
{
    // Without a slash lastIndexOf gives -1, and mid(0) returns the whole path: "a/b" gives "b",
    // "a" gives "a", and the volume root gives an empty name.
    return iPath.mid(iPath.lastIndexOf(QLatin1Char('/')) + 1);
}

bool UnionFSDir::exists(const QString& name) const
{
    QString target;
    if (!TargetPath(name, target))
        return false;
    for (const QString& root : iLayers) {
        if (UnionLayer::Exists(root, target))
            return true;
    }
    return false;
}

QString UnionFSDir::filePath(const QString& fileName) const
{
    // At the volume root no separator is added, because the mount point is joined directly to what
    // follows it. Parts such as ".." are resolved by the callers that pass the result through
    // CleanPath.
    QString result = path();
    if (!iPath.isEmpty())
        result += QLatin1Char('/');
    result += VLFSFileSystem::SimplePath(fileName);
    FACADE_TRACE("UnionFSDir::filePath", QStringLiteral("The file path is %1").arg(result));
    return result;
}

QStringList UnionFSDir::entryList(const QStringList& nameFilters, QDir::Filters filters, QDir::SortFlags) const
{
    // The set is what merges the layers: a name held by two of them is inserted twice and listed
    // once.
    QSet<QString> names;
    const bool noFilter = filters == QDir::Filters(QDir::NoFilter);
    // NoFilter has the CaseSensitive bit set like all others, so it must be ruled out before the
    // bit is tested.
    const bool caseSensitive = !noFilter && (filters & QDir::CaseSensitive);
    QList<QRegularExpression> patterns;
    bool patternsMade = false;
    for (const QString& root : iLayers) {
        if (UnionLayer::IsExt3(root)) {
            // Patterns are compiled once, at the first card-image layer. Host layers leave the
            // filtering to QDir and do not need them.
            if (!patternsMade) {
                patterns = Patterns(nameFilters, caseSensitive);
                patternsMade = true;
            }
            for (const UnionLayer::Entry& entry : UnionLayer::Ext3Entries(root, iPath)) {
                if (Taken(entry, filters, patterns))
                    names.insert(entry.name);
            }
        } else {
            const QDir dir(UnionLayer::BackingPath(root, iPath));
            const QStringList native = dir.entryList(nameFilters, filters, QDir::NoSort);
            for (const QString& name : native)
                names.insert(name);
        }
    }
    return QStringList(names.cbegin(), names.cend());
}

void UnionFSDir::setFilter(QDir::Filters)
{
}

bool UnionFSDir::cd(const QString& dirName)
{
    // Going up from the volume root stays at the root, and "." stays in place. Neither changes
    // iPath, so the answer is just whether the folder exists.
    if ((dirName == QLatin1String("..") && iPath.isEmpty()) || dirName == QLatin1String("."))
        return exists();
    // The path is cleaned before the lookup so that ".." is resolved. iPath is replaced only after
    // the target has been found, so a failed cd leaves this object where it was.
    const QString target = UnionFileSystemManager::CleanPath(filePath(dirName));
    if (!exists(target))
        return false;
    iPath = UnionLayer::InVolume(QString(target).remove(iMountPoint));
    return true;
}

bool UnionFSDir::mkdir(const QString& dirName) const
{
    FACADE_TRACE("UnionFSDir::mkdir", QStringLiteral("The making directory %1").arg(dirName));
    bool result = false;
    // Only names relative to this folder are accepted; a full union path is refused even when it
    // belongs to this volume.
    if (!dirName.isEmpty() && !UnionFileSystemManager::CanHandlePath(dirName)) {
        const QString full = filePath(dirName);
        FACADE_TRACE("UnionFSDir::mkdir", QStringLiteral("The path is  %1").arg(full));
        const QString target = UnionLayer::InVolume(UnionFileSystemManager::CleanPath(full).remove(iMountPoint));
        // For the target "a/b" the slash is at 1, giving parent "a" and name "b". For "b" it is
        // -1, giving an empty parent and name "b". Both parts serve the trace; MakeDir receives
        // the whole target.
        const int slash = target.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash < 0 ? QString() : target.left(slash);
        const QString name = target.mid(slash + 1);
        FACADE_TRACE("UnionFSDir::mkdir", QStringLiteral("The dir name is %1, parent: %2").arg(name, parent));
        // Only the first writable layer is tried. Without one nothing can be
        // made, and the answer says so.
        for (const QString& root : iLayers) {
            if (UnionLayer::IsReadOnly(root))
                continue;
            if (!UnionLayer::IsExt3(root)) {
                FACADE_TRACE("UnionFSDir::mkdir", QStringLiteral("The parent directory %1, name %2")
                                                      .arg(UnionLayer::BackingPath(root, parent), name));
            }
            // An empty target is the volume root itself, which cannot be made. The break follows
            // on failure too, so a later writable layer is not used as a fallback.
            result = !target.isEmpty() && UnionLayer::MakeDir(root, target);
            break;
        }
    }
    FACADE_TRACE("UnionFSDir::mkdir", QStringLiteral("The retval %1").arg(FacadeBit(result)));
    return result;
}

bool UnionFSDir::mkpath(const QString& dirPath) const
{
    QString target;
    if (!TargetPath(dirPath, target))
        return false;
    const QStringList parts = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    // Stays true when all levels exist already, so repeating a successful mkpath succeeds.
    bool result = true;
    QString current;
    for (const QString& part : parts) {
        current = current.isEmpty() ? part : current + QLatin1Char('/') + part;
        // For "a/b/c" the levels are "a", "a/b" and "a/b/c". The mount point is put in front so
        // that exists(name) takes the level as a full union path and does not add iPath a second
        // time. A level held by any layer, read-only ones included, counts as present.
        if (exists(iMountPoint + current))
            continue;
        // A level that is missing goes to the first writable layer; without
        // one it cannot be made.
        result = false;
        for (const QString& root : iLayers) {
            if (UnionLayer::IsReadOnly(root))
                continue;
            // Gets the path from the volume root and not just the last part, because the levels
            // above may be held only by other layers.
            result = UnionLayer::MakePath(root, current);
            break;
        }
        if (!result)
            break;
    }
    return result;
}

bool UnionFSDir::remove(const QString& fileName)
{
    QString target;
    if (!TargetPath(fileName, target))
        return false;
    // A name that no layer holds leaves this true, so removing something already absent succeeds.
    bool result = !target.isEmpty();
    bool removedAny = false;
    bool heldReadOnly = false;
    for (const QString& root : iLayers) {
        const Kind kind = UnionLayer::KindOf(root, target);
        if (kind == Kind::None)
            continue;
        if (UnionLayer::IsReadOnly(root)) {
            heldReadOnly = true;
            continue;
        }
        const bool removed = UnionLayer::Remove(root, target, kind);
        // One failed layer makes the whole answer false, but the loop goes on and the remaining
        // writable layers still lose their copies.
        removedAny = removedAny || removed;
        result = result && removed;
    }
    // An entry that only read-only layers hold was not removed.
    if (heldReadOnly && !removedAny)
        return false;
    return result;
}

bool UnionFSDir::rmdir(const QString& dirName) const
{
    QString target;
    if (!TargetPath(dirName, target) || target.isEmpty())
        return false;

    // Every copy must be an empty folder before any is removed.
    bool found = false;
    // Remembers copies that cannot be removed. If no writable layer holds the folder, such a copy
    // turns the answer from true to false.
    bool heldReadOnly = false;
    for (const QString& root : iLayers) {
        const Kind kind = UnionLayer::KindOf(root, target);
        if (kind == Kind::None)
            continue;
        if (UnionLayer::IsReadOnly(root)) {
            heldReadOnly = true;
            continue;
        }
        // A file is no folder to remove, whichever layer holds it.
        if (kind != Kind::Dir)
            return false;
        found = true;
        if (!UnionLayer::IsEmptyDir(root, target))
            return false;
    }
    if (!found)
        return !heldReadOnly;

    // Second pass: the checks above have gone through all layers, so removal can start. Remove
    // stands before && result so that it is called for later layers even after one has failed.
    bool result = true;
    for (const QString& root : iLayers) {
        if (UnionLayer::IsReadOnly(root) || !UnionLayer::DirExists(root, target))
            continue;
        result = UnionLayer::Remove(root, target, Kind::Dir) && result;
    }
    return result;
}

bool UnionFSDir::rmpath(const QString& dirPath) const
{
    QString target;
    if (!TargetPath(dirPath, target))
        return false;
    // A relative name never climbs into this folder's own path.
    const QString counted = UnionFileSystemManager::CanHandlePath(dirPath) ? target : VLFSFileSystem::SimplePath(dirPath);
    // Sets how far the climb may go. In folder "a" the name "b/c" gives target "a/b/c" and parts
    // "b", "c": "a/b/c" and then "a/b" are removed, after which parts is empty and "a" stays. For
    // a full union path the parts cover the whole target.
    QStringList parts = counted.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (target.isEmpty() || parts.isEmpty())
        return false;
    bool result = rmdir(iMountPoint + target);
    while (result) {
        const int slash = target.lastIndexOf(QLatin1Char('/'));
        // Without a slash the target is directly below the volume root, and the climb ends there.
        if (slash < 0 || slash == target.size() - 1)
            break;
        target.truncate(slash);
        parts.removeLast();
        if (parts.isEmpty())
            break;
        // A parent that still has entries makes rmdir fail, which ends the loop with false; the
        // deeper folders stay removed.
        result = rmdir(iMountPoint + target);
    }
    return result;
}

bool UnionFSDir::rename(const QString& oldName, const QString& newName)
{
    if (oldName.isEmpty() || newName.isEmpty())
        return false;
    // Both names are resolved through filePath and are thus relative to this folder, with ".."
    // settled by CleanPath.
    const QString source = UnionFileSystemManager::CleanPath(filePath(oldName));
    const QString target = UnionFileSystemManager::CleanPath(filePath(newName));
    // The new name must be free in all layers, read-only ones included. The undo step below relies
    // on this: a layer that holds the new name later got it from this call.
    if (!exists(source) || exists(target))
        return false;
    const QString from = UnionLayer::InVolume(QString(source).remove(iMountPoint));
    const QString to = UnionLayer::InVolume(QString(target).remove(iMountPoint));
    if (from.isEmpty() || to.isEmpty())
        return false;

    Kind kind = Kind::None;
    bool renamedAny = false;
    bool heldReadOnly = false;
    for (int i = 0; i < iLayers.size(); ++i) {
        const QString& root = iLayers.at(i);
        const Kind here = UnionLayer::KindOf(root, from);
        if (here == Kind::None)
            continue;
        if (UnionLayer::IsReadOnly(root)) {
            heldReadOnly = true;
            continue;
        }
        // The kind found first holds for every later layer.
        if (kind == Kind::None && (here == Kind::Dir || here == Kind::File))
            kind = here;
        if (kind == Kind::None)
            continue;
        if (UnionLayer::Rename(root, from, to, kind)) {
            renamedAny = true;
            continue;
        }
        // Undo the layers renamed so far, last first.
        for (int j = i - 1; j >= 0; --j) {
            const QString& undo = iLayers.at(j);
            if (!UnionLayer::IsReadOnly(undo) && UnionLayer::Exists(undo, to))
                UnionLayer::Rename(undo, to, from, kind);
        }
        return false;
    }
    // An entry that only read-only layers hold keeps its name.
    return renamedAny || !heldReadOnly;
}

QString UnionFSDir::absoluteFilePath(const QString& fileName) const
{
    if (UnionFileSystemManager::CanHandlePath(fileName))
        return fileName;
    // Lets QDir resolve the name with the volume root standing in for "/". The leading slash is
    // then cut off, because the mount point is joined directly to the path.
    const QString absolute = QDir(QLatin1Char('/') + iPath).absoluteFilePath(fileName);
    return iMountPoint + absolute.mid(1);
}

QString UnionFSDir::absolutePath() const
{
    return UnionFileSystemManager::CleanPath(iMountPoint + iPath);
}

QString UnionFSDir::canonicalPath() const
{
    return absolutePath();
}

bool UnionFSDir::isAbsolute() const { return true; }
bool UnionFSDir::isReadable() const { return true; }
bool UnionFSDir::isRelative() const { return false; }
bool UnionFSDir::isRoot() const { return iPath.isEmpty(); }
bool UnionFSDir::makeAbsolute() { return true; }

QString UnionFSDir::relativeFilePath(const QString& fileName) const
{
    QString name = fileName;
    if (UnionFileSystemManager::CanHandlePath(fileName)) {
        if (UnionFileSystemManager::GetVolume(fileName) != iMountPoint)
            return QString();
        // The slash makes the name absolute in the same root as the QDir below; otherwise QDir
        // would not compare the two as absolute paths.
        name = QLatin1Char('/') + name.remove(iMountPoint);
    }
    return QDir(QLatin1Char('/') + iPath).relativeFilePath(name);
}

bool UnionFSDir::IsValidMount(const QString& root) const
{
    return !root.isEmpty() && (root.endsWith(QLatin1Char('/')) || root.endsWith(QLatin1Char('\\')));
}
