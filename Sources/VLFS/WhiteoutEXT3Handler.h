#pragma once

#include "VLFSExport.h"

#include <QSet>
#include <QString>
#include <QStringList>

// Applies the whiteout markers of a tree on a mounted card-image volume to the
// host folder that corresponds to the volume's root (the native root). A
// marker is an entry named ".wh.<name>": a marker file deletes the host file
// <name> at the same place, a marker folder deletes the host folder <name>
// with everything in it. Afterwards the markers are deleted from the volume
// (a marker folder only when its host folder existed, and only once it is
// empty). "__dir_opaque" names no entry: such a marker deletes nothing on the
// host and is removed like the others. Nothing else is changed on either side.
//
// The names come from the card, so they are checked: a hidden name that is
// empty, ".", "..", or holds '/' or '\', and a folder on the way whose name is
// such, is refused with a warning; a host target is deleted only when its
// folder's canonical path lies inside the native root's. Symbolic links on the
// host are removed as links, never followed. A card can link one folder into
// several places, itself and the root included: each folder is scanned once,
// under the first name the scan meets (the others are passed over with a
// warning), so any card is scanned in time linear in its size. Folders deeper
// than kMaxDepth below the scanned folder are not scanned either (the scan
// recurses).
//
// Runs on the calling thread, which must be the one that mounts and unmounts
// volumes; the volume must stay mounted for the whole call.
class VLFS_EXPORT WhiteoutEXT3Handler
{
public:
    static constexpr int kMaxDepth = 128;

    // Scans the volume folder and applies its markers to the native root.
    static void HandleWhiteoutEXT3(const QString& folder, const QString& nativeRoot);
    // Scans one volume folder, depth first, appending the markers to delete to
    // removalList; removes the folder itself at the end when deleteFolder.
    static void ScanFolders(const QString& folder, const QString& nativeRoot, QStringList& removalList,
                            bool deleteFolder);
    // Deletes a host folder with everything below it (a link is removed as a
    // link).
    static void RemoveNativeFolder(const QString& nativeFolder);

private:
    static void Scan(const QString& folder, const QString& nativeRoot, QStringList& removalList, bool deleteFolder,
                     int depth, QSet<QString>& scanned);
};
