#pragma once

#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

// Access to one layer of a union volume, shared by UnionFSDir, UnionFSFile
// and UnionFSFileInfo. A layer root names either a folder on a mounted
// card-image volume ("ext%1:/..."), reached through the VLFS node classes, or
// a host folder, reached through QDir/QFile/QFileInfo. The path of an entry
// in a layer is the root followed directly by the entry's path below the
// volume, folded so that it never climbs above the root.
//
// Not exported: an implementation detail of the union backends.
namespace UnionLayer {

enum class Kind
{
    None,
    File,
    Dir,
    Other
};

// One entry of a card-image folder listing.
struct Entry
{
    QString name;
    bool dir = false;
    bool file = false;
};

// The relative path folded as a path below a root: "." and repeated
// separators dropped, ".." resolved and never above the root; no leading or
// trailing '/'.
QString InVolume(const QString& relative);
QString BackingPath(const QString& root, const QString& relative);

bool IsExt3(const QString& root);
// A card-image layer whose volume is mounted read-only. Host folders count
// as writable; the host's refusal shows as a failed operation.
bool IsReadOnly(const QString& root);

// Whether the layer holds the entry (a file or a folder alike) and its kind.
bool Exists(const QString& root, const QString& relative);
Kind KindOf(const QString& root, const QString& relative);
// The layer holds a folder there.
bool DirExists(const QString& root, const QString& relative);
// A folder with nothing but "." and "..".
bool IsEmptyDir(const QString& root, const QString& relative);

// The entries of a card-image folder, "." and ".." included.
QList<Entry> Ext3Entries(const QString& root, const QString& relative);

// Creates one folder; its parent must exist in the layer. False when the
// entry exists already.
bool MakeDir(const QString& root, const QString& relative);
// Creates the folder and, in a host layer, missing parents.
bool MakePath(const QString& root, const QString& relative);
// Removes a file, or a folder that is empty.
bool Remove(const QString& root, const QString& relative, Kind kind);
bool Rename(const QString& root, const QString& from, const QString& to, Kind kind);

} // namespace UnionLayer
