/*
 * Lists a folder by letting ext2fs_dir_iterate call cbGetFileInfo for each entry, and holds the
 * node operations to folder rules. entryList passes a Listing through the library's private
 * pointer, and size is built on entryList, so it also inherits its error codes.
 */
#include "VLFSDir.h"

#include <ext2fs/ext2fs.h>

namespace
{
struct Listing
{
    ext2_filsys fs = nullptr;
    QList<VLFSFileInfo>* entries = nullptr;
};

int cbGetFileInfo(struct ext2_dir_entry* aEntry, int, int, char*, void* aPrivate)
{
    auto* listing = static_cast<Listing*>(aPrivate);
    // Inode 0 marks an unused directory record. Returning 0 tells the library to go on with the
    // next entry.
    if (aEntry->inode == 0)
        return 0;
    const QString name = QString::fromUtf8(aEntry->name, ext2fs_dirent_name_len(aEntry));
    struct ext2_inode inode;
    if (ext2fs_read_inode(listing->fs, aEntry->inode, &inode) != 0)
        return 0;
    VLFS::FileType kind = VLFS::NoType;
    switch (ext2fs_dirent_file_type(aEntry)) {
    case EXT2_FT_REG_FILE:
        kind = VLFS::RegularFile;
        // The type bit must be in the mode before the record is built: VLFSFileInfo::TakeInode
        // reads the 64-bit size only for a mode that says regular file.
        inode.i_mode |= 0x8000;
        break;
    case EXT2_FT_DIR:
        kind = VLFS::Directory;
        inode.i_mode |= 0x4000;
        break;
    default:
        return 0;
    }
    // The record's folder is "/" and its name the entry's, whatever folder
    // is listed.
    listing->entries->append(VLFSFileInfo(QStringLiteral("/"), name, kind, aEntry->inode, inode));
    return 0;
}
} // namespace

VLFSDir::VLFSDir(const QString& aPath, VLFS::OpenMode aMode)
    : VLFSNode(aPath, VLFS::Directory, aMode)
{
    const quint32 inodeNumber = inodeNr();
    // Only a definite "no directory" answer detaches the node; another failure of the check leaves
    // it attached.
    if (fs() && inodeNumber != 0 && ext2fs_check_directory(fs(), inodeNumber) == EXT2_ET_NO_DIRECTORY)
        unmount();
}

VLFSDir::~VLFSDir() = default;

QList<VLFSFileInfo> VLFSDir::entryList() const
{
    iLastError = VLFS::NoError;
    QList<VLFSFileInfo> entries;
    if (!fs()) {
        iLastError = VLFS::NoVLFS;
        return entries;
    }
    const quint32 inodeNumber = inodeNr();
    if (inodeNumber == 0) {
        iLastError = VLFS::NodeDoesNotExist;
        return entries;
    }
    Listing listing;
    listing.fs = fs();
    listing.entries = &entries;
    if (ext2fs_dir_iterate(fs(), inodeNumber, 0, nullptr, cbGetFileInfo, &listing) != 0) {
        // Entries gathered before the failure are dropped, so a caller never gets half a listing.
        entries.clear();
        iLastError = VLFS::ListFailed;
    }
    return entries;
}

quint64 VLFSDir::size() const
{
    quint64 total = 0;
    // Adds the entries' own sizes without descending into subfolders; "." and ".." count too. A
    // failed listing gives 0.
    const QList<VLFSFileInfo> entries = entryList();
    for (const VLFSFileInfo& entry : entries)
        total += entry.size();
    return total;
}

bool VLFSDir::chmod(quint16 aMode)
{
    iLastError = VLFS::NoError;
    return chmodWithType(aMode, 0x4000);
}

bool VLFSDir::rename(const QString& aNewPath)
{
    iLastError = VLFS::NoError;
    if (!aNewPath.endsWith(QLatin1Char('/'))) {
        iLastError = VLFS::MustBeDir;
        return false;
    }
    return VLFSNode::rename(aNewPath);
}

bool VLFSDir::remove()
{
    iLastError = VLFS::NoError;
    return VLFSNode::remove();
}
