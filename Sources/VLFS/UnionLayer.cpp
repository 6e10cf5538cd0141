/*
 * Carries out single operations on one layer, choosing for each call between the VLFS classes and
 * Qt's file classes by the form of the root. Paths go through BackingPath, and so through
 * InVolume, before they reach the disk. No state is kept between calls, so a check such as KindOf
 * and a later Remove or Rename are separate steps, and the entry may change between them.
 */
#include "UnionLayer.h"

#include "VLFSDir.h"
#include "VLFSFile.h"
#include "VLFSFileInfo.h"
#include "VLFSFileSystem.h"

#include <QFile>
#include <QFileInfo>

namespace UnionLayer {

// For ../../a the loop strips one /.. at a time until /a is left, and the result is a. The test of
// the fourth character keeps names that merely begin with two dots, such as ..x. An empty path
// gives an empty result.
QString InVolume(const QString& relative)
{
    QString folded = QDir::cleanPath(QLatin1Char('/') + relative);
    // A root's ".." is the root itself.
    while (folded.startsWith(QLatin1String("/..")) && (folded.size() == 3 || folded.at(3) == QLatin1Char('/')))
        folded.remove(0, 3);
    return folded.startsWith(QLatin1Char('/')) ? folded.mid(1) : folded;
}

// Plain joining, so the root must end with a slash: /srv/top/ and a/b give /srv/top/a/b.
QString BackingPath(const QString& root, const QString& relative)
{
    return root + InVolume(relative);
}

bool IsExt3(const QString& root)
{
    return VLFSFileSystem::IsExt3Image(root);
}

bool IsReadOnly(const QString& root)
{
    return IsExt3(root) && VLFSFileSystem::GetInstance()->IsReadOnly(root);
}

bool Exists(const QString& root, const QString& relative)
{
    const QString path = BackingPath(root, relative);
    if (IsExt3(root))
        return VLFSFileInfo(path).Exists();
    return QFileInfo::exists(path);
}

Kind KindOf(const QString& root, const QString& relative)
{
    const QString path = BackingPath(root, relative);
    if (IsExt3(root)) {
        const VLFSFileInfo info(path);
        if (!info.Exists())
            return Kind::None;
        // Other is an entry that exists but is neither folder nor regular file. Remove and Rename
        // treat it like a file.
        return info.isDir() ? Kind::Dir : info.isFile() ? Kind::File : Kind::Other;
    }
    const QFileInfo info(path);
    if (!info.exists())
        return Kind::None;
    return info.isDir() ? Kind::Dir : info.isFile() ? Kind::File : Kind::Other;
}

bool DirExists(const QString& root, const QString& relative)
{
    const QString path = BackingPath(root, relative);
    if (IsExt3(root)) {
        const VLFSDir dir(path, VLFS::ReadMode);
        return dir.isDir() && dir.exists();
    }
    return QDir(path).exists();
}

bool IsEmptyDir(const QString& root, const QString& relative)
{
    const QString path = BackingPath(root, relative);
    if (IsExt3(root)) {
        const QList<VLFSFileInfo> entries = VLFSDir(path, VLFS::ReadMode).entryList();
        // An empty folder lists exactly its two dot entries, so a listing of any other length,
        // even zero, is not taken as empty.
        if (entries.size() != 2)
            return false;
        for (const VLFSFileInfo& entry : entries) {
            if (entry.GetFilename() != QLatin1String(".") && entry.GetFilename() != QLatin1String(".."))
                return false;
        }
        return true;
    }
    // Hidden and System are needed so that dot files and special entries count; otherwise a folder
    // holding only those would pass as empty.
    return QDir(path).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

QList<Entry> Ext3Entries(const QString& root, const QString& relative)
{
    QList<Entry> entries;
    const QList<VLFSFileInfo> listed = VLFSDir(BackingPath(root, relative), VLFS::ReadMode).entryList();
    entries.reserve(listed.size());
    for (const VLFSFileInfo& info : listed)
        entries.append(Entry{info.GetFilename(), info.isDir(), info.isFile()});
    return entries;
}

bool MakeDir(const QString& root, const QString& relative)
{
    const QString path = BackingPath(root, relative);
    if (IsExt3(root)) {
        VLFSDir dir(path, VLFS::WriteMode);
        return !dir.exists() && dir.create();
    }
    if (QFileInfo::exists(path))
        return false;
    return QDir().mkdir(path);
}

// The two kinds of layer differ for a folder that is already there: a card-image layer answers
// false through MakeDir, while mkpath answers true. In a card-image layer the caller must create
// the parents first, one level per call.
bool MakePath(const QString& root, const QString& relative)
{
    if (IsExt3(root))
        return MakeDir(root, relative);
    return QDir().mkpath(BackingPath(root, relative));
}

bool Remove(const QString& root, const QString& relative, Kind kind)
{
    const QString path = BackingPath(root, relative);
    if (IsExt3(root)) {
        if (kind == Kind::Dir)
            return VLFSDir(path, VLFS::WriteMode).remove();
        return VLFSFile(path, VLFS::WriteMode).remove();
    }
    if (kind == Kind::Dir)
        return QDir().rmdir(path);
    return QFile::remove(path);
}

// BackingPath strips trailing slashes, so the one a card-image folder needs is added after the
// target is built. In a host layer QFile::rename does not overwrite: an existing target makes it
// return false.
bool Rename(const QString& root, const QString& from, const QString& to, Kind kind)
{
    const QString source = BackingPath(root, from);
    const QString target = BackingPath(root, to);
    if (IsExt3(root)) {
        // A folder's new name ends with '/'.
        if (kind == Kind::Dir)
            return VLFSDir(source, VLFS::WriteMode).rename(target + QLatin1Char('/'));
        return VLFSFile(source, VLFS::WriteMode).rename(target);
    }
    if (kind == Kind::Dir)
        return QDir().rename(source, target);
    return QFile::rename(source, target);
}

} // namespace UnionLayer
