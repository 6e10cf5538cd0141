#pragma once

#include "VLFSError.h"
#include "VLFSExport.h"

#include <QString>

struct struct_ext2_filsys;
typedef struct struct_ext2_filsys* ext2_filsys;

// One path on a mounted card-image volume (ext00:/device/device.dat): the
// base of VLFSFile and VLFSDir. A node finds its inode, creates files and
// folders (with their missing parent folders), removes, renames and
// hard-links them, and sets owner, mode, times and the owner-write bit. Every
// operation first resets lastError() and leaves one VLFS::Error when it
// fails; the booleans only say success or failure.
//
// A node takes the volume's file system when it is built on a mounted volume
// and registers with VLFSFileSystem; a node built on a volume that is not
// mounted answers NoVLFS and never attaches. When the volume table closes
// the file system, it detaches the node first (unmount()): the node then acts
// as on an unmounted volume.
//
// Paths: a node's path is split into its volume name (the text through the
// first ':', "ext00:") and its path name inside the volume ("/device/x").
// Names are stored on the card as UTF-8.
//
// Threads: a node carries no lock. It is used by one thread at a time, the
// one that works on its volume (see VLFSFileSystem); every operation is
// blocking file I/O on the card image.
class VLFS_EXPORT VLFSNode
{
public:
    VLFSNode(const QString& aPath, VLFS::FileType aKind, VLFS::OpenMode aMode);
    virtual ~VLFSNode();

    VLFSNode(const VLFSNode&) = delete;
    VLFSNode& operator=(const VLFSNode&) = delete;

    virtual bool isDir() const = 0;
    virtual bool isFile() const = 0;
    virtual quint64 size() const = 0;
    // Sets the inode's mode: the permission bits of aMode, but never the
    // write bit for others (nothing on a card becomes writable for everyone);
    // type bits, when given, must be the inode's own (ChmodFailed otherwise).
    virtual bool chmod(quint16 aMode);
    // Renames within the same folder; aNewPath carries the volume name.
    virtual bool rename(const QString& aNewPath);
    virtual bool remove();
    // Writes back what the node changed (the file system's bitmaps and
    // superblock for a folder node).
    virtual void flush();

    QString volumeName() const { return iVolumeName; }
    QString pathName() const { return iPathName; }
    QString fullPathName() const { return iVolumeName + iPathName; }
    QString nodeName() const { return nodeName(iPathName); }
    ext2_filsys fs() const { return iFs; }
    VLFS::OpenMode openMode() const { return iOpenMode; }
    void SetOpenMode(VLFS::OpenMode aMode) { iOpenMode = aMode; }
    VLFS::Error lastError() const { return iLastError; }
    void SetLastError(VLFS::Error aError) { iLastError = aError; }

    // The inode of the path (a symbolic link in the last component is not
    // followed); 0 when there is none or the node is detached.
    quint32 inodeNr() const;
    bool exists() const;
    // Flushes (on a writable volume) and detaches the node from its file
    // system for good.
    void unmount();
    // Loads the bitmaps and, on a writable volume, marks superblock and
    // bitmaps as changed, so that flush() writes them back.
    void markDirty();
    // "[path:ext00:/a,fs:1,om:3]", with ",error:<name>" after a failure.
    QString toString() const;

    bool create();
    // Adds the name aNewPath (a path inside the volume, without volume name)
    // for the node's inode.
    bool hardLink(const QString& aNewPath);
    bool chown(quint16 aUid, quint16 aGid);
    bool setTime(qint64 aModified, qint64 aAccessed);
    // True when the owner-write bit is clear, or when it cannot be read.
    bool readOnly() const;
    bool setReadOnly(bool aReadOnly);
    // The whole file system's size, its free bytes (reserved blocks
    // included) and its block size; 0 when detached.
    quint64 usedBytes() const;
    quint64 freeBytes() const;
    quint64 blockSize() const;

    // Path functions on any path string (see the class comment).
    static QString volumeName(const QString& aPath);
    static QString stripVolume(const QString& aPath);
    static QString pathName(const QString& aPath);
    static QString parentFolder(const QString& aPath);
    static QString nodeName(const QString& aPath);

    // The same work on a file system and a path inside it (or an inode);
    // each answers the error code, 0 on success.
    static VLFS::Error create(ext2_filsys aFs, const QString& aPath, bool aCreateParents, bool aIsFile);
    static VLFS::Error remove(ext2_filsys aFs, const QString& aPath, bool aIsFile);
    static VLFS::Error rename(ext2_filsys aFs, const QString& aOldPath, const QString& aNewPath);
    static VLFS::Error hardLink(ext2_filsys aFs, const QString& aOldPath, const QString& aNewPath);
    static VLFS::Error chown(ext2_filsys aFs, quint32 aInode, quint16 aUid, quint16 aGid);
    static VLFS::Error setTime(ext2_filsys aFs, quint32 aInode, qint64 aModified, qint64 aAccessed);
    static VLFS::Error readOnly(ext2_filsys aFs, quint32 aInode, bool& aReadOnly);
    static VLFS::Error setReadOnly(ext2_filsys aFs, quint32 aInode, bool aReadOnly);

protected:
    // Called by unmount() after the flush: a subclass drops what it holds
    // on the file system.
    virtual void Detach() {}
    bool isWritableFs() const;
    bool isDirty() const { return iDirty; }
    bool chmodWithType(quint16 aMode, quint16 aType);

    mutable VLFS::Error iLastError = VLFS::NoError;

private:
    QString iVolumeName;
    QString iPathName;
    ext2_filsys iFs = nullptr;
    VLFS::OpenMode iOpenMode;
    VLFS::FileType iKind;
    bool iDirty = false;
};
