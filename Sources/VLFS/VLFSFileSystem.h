#pragma once

#include "VLFSExport.h"

#include <QFileDevice>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

struct struct_ext2_filsys;
typedef struct struct_ext2_filsys* ext2_filsys;
class VLFSNode;

// The process-wide table of the ext3 card images that are mounted. Mounting
// opens an image's file system with libext2fs over the multi-part image
// channel (VLFSIO.h) and names it "ext00:/" ... "extfe:/" (at most 255 at
// once; the lowest free number is taken). A volume path is a volume name
// followed by a path inside the image: ext00:/device/device.dat. The table
// also knows which nodes (VLFSNode) work on each file system, so that it can
// detach them before it closes that file system.
//
// Failures: MountEXT3 answers no handle and an empty volume for every failure
// (empty path, no free name, an image libext2fs cannot open, an image whose
// part size is no whole number of its file system's blocks, an image whose
// parts hold less than its file system). Nothing is logged.
//
// Threads: the table guards its maps with its own lock, so lookups
// (GetVolume, IsVolumeMounted, GetRootEXT2, IsReadOnly, freeBytes through a
// node, ...) may come from any thread while another mounts or unmounts. A
// mounted file system, and every node on it, must be used by one thread at a
// time, and a volume must not be unmounted while another thread still works on
// it: libext2fs handles carry no lock. Mounting and unmounting block on file
// I/O; the caller chooses the thread.
class VLFS_EXPORT VLFSFileSystem
{
public:
    virtual ~VLFSFileSystem();

    // The instance, created on first use (safely from any thread) and
    // destroyed at process exit, which closes every mounted file system.
    static VLFSFileSystem* GetInstance();

    // Mounts the image whose first part is aImagePath, read-only or
    // read-write. An image mounted already (its path equal but for letter
    // case) is handed out again with its volume and mode. aVolume receives the
    // volume name, or stays empty on failure (then no handle).
    ext2_filsys MountEXT3(const QString& aImagePath, QString& aVolume, bool aReadOnly);
    // Forgets the volume aVolume (the exact name with ":/"). Unless aKeepOpen,
    // its nodes are detached and its file system flushed and closed first (not
    // when the image file has disappeared: then it stays open, untouched).
    void UnmountEXT3(const QString& aVolume, bool aKeepOpen);
    // Detaches the nodes of aFs and closes it, when its image still exists.
    void RemoveEXT3FS(ext2_filsys aFs);
    // Closes aFs, touching neither table.
    static void Close(ext2_filsys aFs);

    // "ext00:/" of ext00:/a/b and of ext00:; empty without ':'.
    static QString GetVolume(const QString& aPath);
    // The volume followed by the rest cleaned as a rooted path (ext00:/a/../b/
    // gives ext00:/b); without a volume, QDir::cleanPath.
    static QString CleanPath(const QString& aPath);
    static QChar Separator();
    // '\' to '/', then one leading and one trailing '/' removed; "." and
    // ".." stay as they are.
    static QString SimplePath(QString aPath);
    // At least 6 characters, the sixth ':', beginning with "ext".
    static bool IsExt3Image(const QString& aPath);

    // The handle of the mounted volume of a volume path, or null.
    ext2_filsys GetRootEXT2(const QString& aPath) const;
    // True when the path's volume is mounted read-only; false when unmounted.
    bool IsReadOnly(const QString& aPath) const;
    // The permissions of the entry at a volume path (of its volume root when
    // the path is shorter than the volume text); none when not found.
    static QFileDevice::Permissions GetPermissions(const QString& aPath);

    QStringList Drives() const;
    QStringList GetVolumes() const;
    // The image path a volume was mounted from; empty when not mounted.
    QString GetDeviceName(const QString& aVolume) const;
    bool IsVolumeMounted(const QString& aVolume) const;

    // Called by VLFSNode only: a node on a mounted volume registers while it
    // holds the file system.
    void Register(VLFSNode* aNode);
    void Unregister(VLFSNode* aNode);

private:
    VLFSFileSystem();
    ext2_filsys RootOf(const QString& aVolume) const;
    // Detaches the registered nodes of aFs and forgets them. Lock held.
    void DetachNodes(ext2_filsys aFs);

    static std::unique_ptr<VLFSFileSystem>& Holder();

    // A standard mutex, so that ThreadSanitizer sees the table's hand-offs.
    mutable std::recursive_mutex iLock;
    QMap<QString, ext2_filsys> iVolumes;
    QMap<ext2_filsys, QList<VLFSNode*>> iNodes;
};
