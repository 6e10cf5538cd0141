/*
 * Builds a record of one volume entry, either by looking up a path or from an inode the caller has
 * already read. A lookup resolves the parent folder, then scans it for the name with lookup_entry.
 * Either way TakeInode copies the inode's fields, and the path and permission getters work on
 * those copies without going back to the volume. A lookup that fails returns early and leaves the
 * record in its default state.
 */
#include "VLFSFileInfo.h"

#include "VLFSFileSystem.h"
#include "VLFSNode.h"

#include <ext2fs/ext2fs.h>

#include <cstring>

namespace
{
// Takes the wanted name into the directory scan and the match out of it. inode is not initialised,
// so it may be read only when found is true.
struct Lookup
{
    ext2_filsys fs = nullptr;
    QByteArray name;
    bool found = false;
    ext2_ino_t inodeNumber = 0;
    struct ext2_inode inode;
};

int lookup_entry(struct ext2_dir_entry* aEntry, int, int, char*, void* aPrivate)
{
    auto* lookup = static_cast<Lookup*>(aPrivate);
    const int length = ext2fs_dirent_name_len(aEntry);
    // Names in a directory record have no terminating NUL, so lengths are compared first and then
    // exactly that many UTF-8 bytes. The match is case-sensitive.
    if (aEntry->inode == 0 || length != lookup->name.size()
        || std::memcmp(aEntry->name, lookup->name.constData(), size_t(length)) != 0)
        return 0;
    struct ext2_inode inode;
    if (ext2fs_read_inode(lookup->fs, aEntry->inode, &inode) != 0)
        return 0;
    const int type = ext2fs_dirent_file_type(aEntry);
    // Other kinds of entry, symbolic links among them, are passed over, so a lookup of one ends as
    // not found.
    if (type == EXT2_FT_REG_FILE)
        inode.i_mode |= 0x8000;
    else if (type == EXT2_FT_DIR)
        inode.i_mode |= 0x4000;
    else
        return 0;
    lookup->inode = inode;
    lookup->inodeNumber = aEntry->inode;
    lookup->found = true;
    // Stops the scan at the match. The iteration does not report this as an error, which is why
    // the caller tests found as well.
    return DIRENT_ABORT;
}

quint64 BlockSizeOf(ext2_filsys aFs)
{
    // A stored value of 0 means 1024 bytes and 2 means 4096. The remainder keeps the shift below
    // 32, and so defined, whatever the superblock holds.
    return quint64(1024) << (aFs->super->s_log_block_size % 32);
}

QString Joined(const QString& aFolder, const QString& aName)
{
    return aFolder.endsWith(QLatin1Char('/')) ? aFolder + aName : aFolder + QLatin1Char('/') + aName;
}
} // namespace

VLFSFileInfo::VLFSFileInfo() = default;

VLFSFileInfo::VLFSFileInfo(const QString& aPath)
{
    ext2_filsys fs = VLFSFileSystem::GetInstance()->GetRootEXT2(aPath);
    if (!fs)
        return;
    const QString parent = VLFSNode::parentFolder(aPath);
    const QString name = VLFSNode::nodeName(aPath);
    const QString volume = VLFSNode::volumeName(aPath);
    const QByteArray parentBytes = parent.toUtf8();
    ext2_ino_t parentInode = 0;
    // Symbolic links in the parent path are followed; the last component is matched by name only.
    if (ext2fs_namei_follow(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, parentBytes.constData(), &parentInode) != 0)
        return;

    // An empty name stands for the volume's root, which is read directly by its fixed inode number
    // since it has no name to scan for.
    if (name.isEmpty()) {
        struct ext2_inode root;
        if (ext2fs_read_inode(fs, EXT2_ROOT_INO, &root) != 0)
            return;
        TakeInode(root);
        iInodeNumber = EXT2_ROOT_INO;
        iPath = volume + parent;
        iKind = VLFS::Directory;
        iBlockSize = BlockSizeOf(fs);
        return;
    }

    Lookup lookup;
    lookup.fs = fs;
    lookup.name = name.toUtf8();
    if (ext2fs_dir_iterate(fs, parentInode, 0, nullptr, lookup_entry, &lookup) != 0 || !lookup.found)
        return;
    TakeInode(lookup.inode);
    iInodeNumber = lookup.inodeNumber;
    iFileName = name;
    iPath = volume + parent;
    iBlockSize = BlockSizeOf(fs);
    // Testing single bits is enough here because lookup_entry accepts only regular files and
    // folders. A block device's 0x6000 would also contain 0x4000.
    if (iMode & 0x4000)
        iKind = VLFS::Directory;
    else if (iMode & 0x8000)
        iKind = VLFS::RegularFile;
}

// No file system is passed in, so iBlockSize keeps its default.
VLFSFileInfo::VLFSFileInfo(const QString& aPath, const QString& aFileName, VLFS::FileType aKind,
                           quint32 aInodeNumber, const struct ext2_inode& aInode)
    : iPath(aPath)
    , iFileName(aFileName)
    , iKind(aKind)
    , iInodeNumber(aInodeNumber)
{
    TakeInode(aInode);
}

VLFSFileInfo::VLFSFileInfo(const QString& aName, VLFS::FileType aKind, quint32 aInodeNumber,
                           const struct ext2_inode& aInode)
    : iKind(aKind)
    , iInodeNumber(aInodeNumber)
{
    // "a/b/c" splits into "a/b" and "c", and a bare "c" is placed in "/". "/c" leaves an empty
    // folder, from which GetPath still makes "/c".
    const int slash = aName.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        iPath = QStringLiteral("/");
        iFileName = aName;
    } else {
        iPath = aName.left(slash);
        iFileName = aName.mid(slash + 1);
    }
    TakeInode(aInode);
}

void VLFSFileInfo::TakeInode(const struct ext2_inode& aInode)
{
    iMode = aInode.i_mode;
    // Regular files of 4 GiB and more keep the high half of their size in a
    // second field.
    iSize = LINUX_S_ISREG(aInode.i_mode) ? EXT2_I_SIZE(&aInode) : aInode.i_size;
    iOwnerId = aInode.i_uid;
    iGroupId = aInode.i_gid;
    iAccessTime = aInode.i_atime;
    iChangeTime = aInode.i_ctime;
    iModifiedTime = aInode.i_mtime;
    iDeletionTime = aInode.i_dtime;
}

QString VLFSFileInfo::GetPath() const
{
    return Joined(iPath, iFileName);
}

QString VLFSFileInfo::GetSymbolLinkFilePath() const
{
    return Joined(iLinkPath, iLinkName);
}

QFileDevice::Permissions VLFSFileInfo::GetPermissions() const
{
    // The user flags mirror the owner bits, whoever runs the program. Mode 0644 (0x1A4) gives read
    // and write for owner and user, and read for group and others.
    QFileDevice::Permissions flags;
    if (iMode & 0x100)
        flags |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (iMode & 0x080)
        flags |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (iMode & 0x040)
        flags |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (iMode & 0x020)
        flags |= QFileDevice::ReadGroup;
    if (iMode & 0x010)
        flags |= QFileDevice::WriteGroup;
    if (iMode & 0x008)
        flags |= QFileDevice::ExeGroup;
    if (iMode & 0x004)
        flags |= QFileDevice::ReadOther;
    if (iMode & 0x002)
        flags |= QFileDevice::WriteOther;
    if (iMode & 0x001)
        flags |= QFileDevice::ExeOther;
    return flags;
}

QString VLFSFileInfo::GetPermissionsString() const
{
    static const char* const kPermissionTable[] = {"---", "--x", "-w-", "-wx", "r--", "r-x", "rw-", "rwx"};
    char type = ' ';
    // The four type bits are compared as one value, since the types share bits. An unlisted type
    // shows as a blank.
    switch (iMode & 0xF000) {
    case 0x1000: type = 'p'; break;
    case 0x2000: type = 'c'; break;
    case 0x4000: type = 'd'; break;
    case 0x6000: type = 'b'; break;
    case 0x8000: type = '-'; break;
    case 0xA000: type = 'l'; break;
    case 0xC000: type = 's'; break;
    default: break;
    }
    // Each group of three bits indexes the table. Mode 0x81A4 has type '-' and groups 6, 4 and 4,
    // which gives "-rw-r--r--".
    return QLatin1Char(type) + QLatin1String(kPermissionTable[(iMode >> 6) & 7])
           + QLatin1String(kPermissionTable[(iMode >> 3) & 7]) + QLatin1String(kPermissionTable[iMode & 7]);
}
