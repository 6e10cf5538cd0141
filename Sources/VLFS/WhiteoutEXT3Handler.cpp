/*
 * Applies marker entries found on a card volume as deletions in a host folder. Scan() walks the
 * volume depth first, deletes host entries as soon as it meets their markers, and collects the
 * markers to delete in a list that the whole recursion shares. HandleWhiteoutEXT3() deletes the
 * collected markers once the walk is over. Host paths are built from names on the card, so Scan()
 * gets them from HostPath(), where an empty result means that nothing may be touched. A set of
 * folder identities, also shared by the recursion, keeps a folder from being scanned twice.
 */
#include "WhiteoutEXT3Handler.h"

#include "CKDir.h"
#include "CKFile.h"
#include "CKFileInfo.h"
#include "FacadeTrace.h"
#include "VLFSDir.h"
#include "VLFSFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

const QLatin1String kMarkerPrefix(".wh.");
const QLatin1String kOpaque("__dir_opaque");
const char* const kHandle = "WhiteoutEXT3Handler::HandleWhiteoutEXT3";
const char* const kScan = "WhiteoutEXT3Handler::ScanFolders";
const char* const kRemoveNative = "WhiteoutEXT3Handler::RemoveNativeFolder";

// The folder's path below its volume, without leading or trailing '/'.
QString RelativeToVolume(const QString& folder)
{
    // "E:/system/app/" gives "system/app" and "E:/" gives an empty text, which stands for the
    // volume's root. Without a colon indexOf answers -1, so mid(0) keeps the whole text.
    const int colon = folder.indexOf(QLatin1Char(':'));
    QString relative = folder.mid(colon + 1);
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    while (relative.endsWith(QLatin1Char('/')))
        relative.chop(1);
    return relative;
}

// One plain path component, as a name read from a card must be.
bool IsPlainName(const QString& name)
{
    // On a Windows host '\' separates folders too, so a name with one could reach another folder.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

bool IsPlainPath(const QString& relative)
{
    if (relative.isEmpty())
        return true;
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (!IsPlainName(part))
            return false;
    }
    return true;
}

// The host path of the entry `name` in the folder `relative` below the native
// root, or an empty text when it must not be touched: a name that is not
// plain, or a folder whose canonical path leaves the native root. A folder
// that does not exist gives the path as written (nothing can be deleted
// there).
QString HostPath(const QString& nativeRoot, const QString& relative, const QString& name)
{
    if (!IsPlainName(name) || !IsPlainPath(relative)) {
        FACADE_WARNING(kScan, QStringLiteral("refusing whiteout %1 in %2").arg(name, relative));
        return QString();
    }
    const QString folder = relative.isEmpty() ? nativeRoot : nativeRoot + QLatin1Char('/') + relative;
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty())
        return folder + QLatin1Char('/') + name;
    const QString canonicalRoot = QFileInfo(nativeRoot).canonicalFilePath();
    // The added '/' keeps out a neighbour with a longer name: for the root /data/host, /data/host2
    // does not begin with "/data/host/". The root itself lacks that '/', so it is compared on its
    // own.
    if (canonicalRoot.isEmpty()
        || (canonicalFolder != canonicalRoot && !canonicalFolder.startsWith(canonicalRoot + QLatin1Char('/')))) {
        FACADE_WARNING(kScan, QStringLiteral("refusing whiteout %1: %2 is outside %3")
                                  .arg(name, canonicalFolder, canonicalRoot));
        return QString();
    }
    // Only the folder is resolved, not the entry, so a link in the last place can be deleted as a
    // link.
    return canonicalFolder + QLatin1Char('/') + name;
}

// What makes a folder the same folder under any of its names: its volume
// and inode on a card-image volume (a crafted card can link one folder into
// several places, the root included), its canonical path elsewhere.
QString FolderIdentity(const QString& folder)
{
    if (VLFSFileSystem::IsExt3Image(folder)) {
        const quint32 inode = VLFSDir(folder, VLFS::ReadMode).inodeNr();
        if (inode != 0)
            return VLFSFileSystem::GetVolume(folder) + QLatin1Char('#') + QString::number(inode);
    }
    const QString canonical = CKFileInfo(folder).canonicalFilePath();
    // Falling back to the path keeps two folders that cannot be resolved from sharing an empty
    // identity.
    return canonical.isEmpty() ? folder : canonical;
}

// Something is there, a dangling link included.
bool HostEntryExists(const QFileInfo& info)
{
    return info.exists() || info.isSymLink();
}

} // namespace

void WhiteoutEXT3Handler::HandleWhiteoutEXT3(const QString& folder, const QString& nativeRoot)
{
    FACADE_TRACE(kHandle, QStringLiteral("path to scan %1").arg(folder));
    QStringList removalList;
    // The false keeps the folder the caller named from being removed itself.
    ScanFolders(folder, nativeRoot, removalList, false);
    for (const QString& path : qAsConst(removalList)) {
        FACADE_TRACE(kHandle, QStringLiteral("path is %1").arg(path));
        const CKFileInfo info(path);
        // A marker folder that Scan() already removed is still in the list, so a missing path is
        // no error.
        if (!info.exists())
            continue;
        if (info.isDir()) {
            if (!info.dir().rmdir(info.fileName()))
                FACADE_WARNING(kHandle, QStringLiteral("failed to remove %1").arg(info.fileName()));
        } else if (!CKFile(path).remove()) {
            FACADE_WARNING(kHandle, QStringLiteral("failed to remove %1").arg(path));
        }
    }
}

void WhiteoutEXT3Handler::ScanFolders(const QString& folder, const QString& nativeRoot, QStringList& removalList,
                                      bool deleteFolder)
{
    // The starting folder counts as scanned, so an entry below it that is the same folder is not
    // entered again.
    QSet<QString> scanned{FolderIdentity(folder)};
    Scan(folder, nativeRoot, removalList, deleteFolder, 0, scanned);
}

void WhiteoutEXT3Handler::Scan(const QString& folder, const QString& nativeRoot, QStringList& removalList,
                               bool deleteFolder, int depth, QSet<QString>& scanned)
{
    FACADE_TRACE(kScan, QStringLiteral("path to scan %1").arg(folder));
    // Marker names begin with a dot, which makes them hidden on Unix-like systems, so Hidden is
    // needed to see them.
    const QDir::Filters filters = QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot;
    const CKDir dir(folder);
    const QStringList names = dir.entryList(filters, QDir::NoSort);
    const QString volume = VLFSFileSystem::GetVolume(folder);
    const QString relative = RelativeToVolume(folder);

    for (const QString& name : names) {
        const QString entryPath = dir.filePath(name);
        const CKFileInfo info(entryPath);
        FACADE_TRACE(kScan, QStringLiteral("found file/path is to scan %1").arg(info.fileName()));
        const bool isMarker = name.startsWith(kMarkerPrefix);
        // ".wh.photo.jpg" gives "photo.jpg" and a bare ".wh." gives an empty name, which
        // HostPath() refuses. For an entry that is no marker the value means nothing and is not
        // used.
        const QString hidden = name.mid(kMarkerPrefix.size());
        bool deleteSubfolder = false;

        if (info.isFile()) {
            if (!isMarker)
                continue;
            FACADE_TRACE(kScan, QStringLiteral("found whiteout file %1").arg(name));
            FACADE_TRACE(kScan, QStringLiteral("Path is %1").arg(folder));
            FACADE_TRACE(kScan, QStringLiteral("Path is %1, volume %2, navtive %3")
                                    .arg(QString(folder).replace(volume, nativeRoot), volume, nativeRoot));
            if (hidden != kOpaque) {
                const QString target = HostPath(nativeRoot, relative, hidden);
                FACADE_TRACE(kScan, QStringLiteral("file path file %1 relative path %2").arg(target, relative));
                // QFile::remove does not delete folders, so a marker file leaves a host folder of
                // that name alone.
                if (!target.isEmpty() && HostEntryExists(QFileInfo(target)))
                    QFile::remove(target);
            }
            // Listed in any case, even when the host file was missing or the name was refused.
            removalList.append(entryPath);
            continue;
        }
        if (!info.isDir())
            continue;

        if (isMarker) {
            const QString hiddenRelative = relative.isEmpty() ? hidden : relative + QLatin1Char('/') + hidden;
            FACADE_TRACE(kScan, QStringLiteral("found whiteout folder %1").arg(name));
            FACADE_TRACE(kScan, QStringLiteral("relative path %1").arg(hiddenRelative));
            const QString target = hidden == kOpaque ? QString() : HostPath(nativeRoot, relative, hidden);
            if (!target.isEmpty()) {
                // Must be looked at before RemoveNativeFolder(), which may delete the host folder.
                // A plain file on the host does not count: the marker is not listed, and rmdir
                // leaves the file in place.
                const QFileInfo host(target);
                if (host.isSymLink() || host.isDir()) {
                    removalList.append(entryPath);
                    deleteSubfolder = true;
                }
                RemoveNativeFolder(target);
            }
        }
        if (!IsPlainName(name)) {
            FACADE_WARNING(kScan, QStringLiteral("not scanning %1 in %2").arg(name, folder));
            continue;
        }
        // The starting folder has depth 0. A folder at depth 127 still has its subfolders scanned;
        // those are at depth 128, and theirs are passed over.
        if (depth >= kMaxDepth) {
            FACADE_WARNING(kScan, QStringLiteral("not scanning %1: deeper than %2 folders").arg(entryPath).arg(kMaxDepth));
            continue;
        }
        const QString identity = FolderIdentity(entryPath);
        if (scanned.contains(identity)) {
            FACADE_WARNING(kScan, QStringLiteral("not scanning %1: the same folder was scanned under another name")
                                      .arg(entryPath));
            continue;
        }
        // Added before the descent, so a folder that contains itself is recognised while its own
        // scan is still running.
        scanned.insert(identity);
        Scan(entryPath, nativeRoot, removalList, deleteSubfolder, depth + 1, scanned);
    }

    // Runs after the loop, so that marker folders further down are tried before this one.
    if (deleteFolder) {
        FACADE_TRACE(kScan, QStringLiteral("removing folder %1").arg(folder));
        const CKFileInfo info(folder);
        const CKDir parent = info.dir();
        FACADE_TRACE(kScan, QStringLiteral("dir path %1 dirname is %2, entries %3")
                                .arg(parent.path(), info.fileName())
                                .arg(CKDir(folder).entryList(filters, QDir::NoSort).size()));
        if (!parent.rmdir(info.fileName()))
            FACADE_WARNING(kScan, QStringLiteral("failed to remove %1").arg(info.fileName()));
    }
}

void WhiteoutEXT3Handler::RemoveNativeFolder(const QString& nativeFolder)
{
    const QFileInfo folderInfo(nativeFolder);
    if (folderInfo.isSymLink()) {
        // The link is the entry; what it points to is not ours.
        if (QFile::remove(nativeFolder))
            FACADE_TRACE(kRemoveNative, QStringLiteral("removed file: %1").arg(nativeFolder));
        return;
    }
    const QDir folder(nativeFolder);
    // System adds dangling links, sockets and the like on Unix. If one were left out, the folder
    // would not be empty and the rmdir below would fail.
    const QStringList names =
        folder.entryList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& name : names) {
        const QFileInfo entry(folder.filePath(name));
        FACADE_TRACE(kRemoveNative, QStringLiteral("found file/path is to scan %1").arg(entry.fileName()));
        // isDir() follows links, so without the second test the contents of a linked folder
        // elsewhere would be deleted.
        if (entry.isDir() && !entry.isSymLink()) {
            RemoveNativeFolder(entry.filePath());
            continue;
        }
        FACADE_TRACE(kRemoveNative, QStringLiteral("file path %1").arg(entry.filePath()));
        if (HostEntryExists(entry) && QFile::remove(entry.filePath()))
            FACADE_TRACE(kRemoveNative, QStringLiteral("removed file: %1").arg(entry.filePath()));
    }
    FACADE_TRACE(kRemoveNative, QStringLiteral("removing folder %1").arg(nativeFolder));
    const QDir parent = folderInfo.dir();
    FACADE_TRACE(kRemoveNative, QStringLiteral("dir path %1 dirname is %2").arg(parent.path(), folderInfo.fileName()));
    // Only an empty folder goes: if something inside could not be deleted, this folder stays, and
    // so do those above it in the recursion.
    if (!parent.rmdir(folderInfo.fileName()))
        FACADE_WARNING(kRemoveNative, QStringLiteral("failed to remove %1 2").arg(folderInfo.fileName()));
}
