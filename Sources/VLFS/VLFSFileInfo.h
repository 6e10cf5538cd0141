#pragma once

#include "VLFSError.h"
#include "VLFSExport.h"

#include <QFileDevice>
#include <QString>

struct ext2_inode;

// A snapshot of one entry of a card-image volume: its folder, name, kind,
// size, inode number and what its inode says (owner, group, times, mode).
// Made by looking a volume path up, or by VLFSDir::entryList from a directory
// entry. Only regular files and folders are found: a symbolic link or a
// device entry gives a record that does not exist (Exists() false), so
// isSymLink() is always false and the link paths stay empty.
//
// The record keeps no file-system handle: it stays readable after its volume
// is unmounted. A lookup reads the card (blocking I/O) on the calling thread,
// under the volume's one-thread-at-a-time rule (VLFSFileSystem); a finished
// record is a plain value.
class VLFS_EXPORT VLFSFileInfo
{
public:
    VLFSFileInfo();
    VLFSFileInfo(const VLFSFileInfo& aOther) = default;
    VLFSFileInfo& operator=(const VLFSFileInfo& aOther) = default;
    // The entry at a volume path (ext00:/device/device.dat; ext00:/ is the
    // volume's root folder, a trailing '/' is ignored).
    explicit VLFSFileInfo(const QString& aPath);
    // A record of the given folder path and name; size and mode from aInode,
    // block size 0.
    VLFSFileInfo(const QString& aPath, const QString& aFileName, VLFS::FileType aKind, quint32 aInodeNumber,
                 const struct ext2_inode& aInode);
    // As above, aName split at its last '/' (folder "/" when it has none).
    VLFSFileInfo(const QString& aName, VLFS::FileType aKind, quint32 aInodeNumber, const struct ext2_inode& aInode);

    bool Exists() const { return iMode != 0; }
    bool isFile() const { return iKind == VLFS::RegularFile; }
    bool isDir() const { return iKind == VLFS::Directory; }
    bool isSymLink() const { return iKind == VLFS::SymbolicLink; }
    // The owner-read and owner-write bits of the mode.
    bool isReadable() const { return iMode & 0x100; }
    bool isWritable() const { return iMode & 0x80; }
    quint16 ownerId() const { return iOwnerId; }
    quint16 groupId() const { return iGroupId; }
    quint64 size() const { return iSize; }
    quint64 blockSize() const { return iBlockSize; }
    quint32 GetNodeNumber() const { return iInodeNumber; }
    quint16 GetMode() const { return iMode; }
    VLFS::FileType GetFileType() const { return iKind; }

    QString GetFilename() const { return iFileName; }
    // The folder that holds the entry, with the volume name (ext00:/device);
    // "/" for records of a listing.
    QString GetAbsolutePath() const { return iPath; }
    // Folder and name joined with one '/'.
    QString GetPath() const;
    QString GetSymbolLinkPath() const { return iLinkPath; }
    QString GetSymbolLinkFilePath() const;
    void SetParentDirectory(const QString& aDirectory) { iPath = aDirectory; }

    // Seconds since 1970.
    quint32 GetAccessTime() const { return iAccessTime; }
    quint32 GetChangeTime() const { return iChangeTime; }
    quint32 GetModifiedTime() const { return iModifiedTime; }
    quint32 GetDeletionTime() const { return iDeletionTime; }

    int GetOwnerPermissions() const { return (iMode >> 6) & 7; }
    int GetUserPermissions() const { return (iMode >> 6) & 7; }
    int GetGroupPermissions() const { return (iMode >> 3) & 7; }
    int GetOtherPermissions() const { return iMode & 7; }
    // The owner bits give both the Owner and the User flags.
    QFileDevice::Permissions GetPermissions() const;
    // "-rw-r--r--", "drwxr-xr-x"; " ---------" for a record that does not
    // exist.
    QString GetPermissionsString() const;

private:
    void TakeInode(const struct ext2_inode& aInode);

    QString iPath;
    QString iLinkPath;
    QString iLinkName;
    QString iFileName;
    VLFS::FileType iKind = VLFS::NoType;
    quint64 iSize = 0;
    quint32 iInodeNumber = 0;
    quint16 iMode = 0;
    quint16 iOwnerId = 0;
    quint16 iGroupId = 0;
    quint32 iAccessTime = 0;
    quint32 iChangeTime = 0;
    quint32 iModifiedTime = 0;
    quint32 iDeletionTime = 0;
    quint64 iBlockSize = 0;
};
