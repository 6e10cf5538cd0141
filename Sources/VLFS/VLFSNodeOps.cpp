// The structural work of the nodes on a file system: creating files and
// folders, removing, renaming and hard-linking them.
#include "VLFSNode.h"

#include <QStringList>

#include <ext2fs/ext2fs.h>

#include <cstring>
#include <ctime>
#include <vector>

namespace
{
constexpr quint16 kNewFileMode = 0x81A4; // regular file, rw-r--r--

QByteArray Utf8(const QString& aName)
{
    return aName.toUtf8();
}

// A name that fits a directory entry (at most 255 bytes, no NUL).
bool FitsEntry(const QByteArray& aName)
{
    // The size counts UTF-8 bytes, not characters: 200 two-byte characters make 400 bytes and are
    // refused. A NUL would cut the name short, since ext2fs_link takes a C string without a
    // length.
    return !aName.isEmpty() && aName.size() <= EXT2_NAME_LEN && !aName.contains('\0');
}

bool IsFolder(ext2_filsys aFs, ext2_ino_t aInode)
{
    return ext2fs_check_directory(aFs, aInode) == 0;
}

// The entry aName of folder aDir itself (a symbolic link is not followed);
// 0 when there is none.
ext2_ino_t Entry(ext2_filsys aFs, ext2_ino_t aDir, const QByteArray& aName)
{
    ext2_ino_t inode = 0;
    // Inode 0 is no real node, so it is free to mean none. A read error gives 0 too, so callers
    // cannot tell it from a missing name.
    if (ext2fs_lookup(aFs, aDir, aName.constData(), aName.size(), nullptr, &inode) != 0)
        return 0;
    return inode;
}

// Directory-entry type of an inode's mode; 0 for anything but a file, a
// folder or a symbolic link.
int EntryType(quint16 aMode)
{
    if (LINUX_S_ISLNK(aMode))
        return EXT2_FT_SYMLINK;
    if (LINUX_S_ISREG(aMode))
        return EXT2_FT_REG_FILE;
    if (LINUX_S_ISDIR(aMode))
        return EXT2_FT_DIR;
    return 0;
}

// Adds aName -> aInode to aDir, growing a full folder once. Growth failures
// and a failed second attempt answer aGrowError, other link failures
// aLinkError.
VLFS::Error Link(ext2_filsys aFs, ext2_ino_t aDir, const QByteArray& aName, ext2_ino_t aInode, int aType,
                 VLFS::Error aGrowError, VLFS::Error aLinkError)
{
    // ext2fs_link writes only the directory entry and leaves the inode's link count alone. So
    // create() sets the count to 1 beforehand, hardLink() raises it afterwards, and rename() keeps
    // it because one name replaces another.
    errcode_t result = ext2fs_link(aFs, aDir, aName.constData(), aInode, aType);
    if (result == EXT2_ET_DIR_NO_SPACE) {
        // One new block is enough for a name that passed FitsEntry(): an entry takes at most 8 +
        // 255 bytes, rounded up to 264, and the smallest block has 1024.
        if (ext2fs_expand_dir(aFs, aDir) != 0)
            return aGrowError;
        if (ext2fs_link(aFs, aDir, aName.constData(), aInode, aType) != 0)
            return aGrowError;
        return VLFS::NoError;
    }
    return result == 0 ? VLFS::NoError : aLinkError;
}

// Looks a folder up from the root, following symbolic links: 0 and the
// error of the lookup when it fails.
errcode_t FindFolder(ext2_filsys aFs, const QString& aPath, ext2_ino_t* aInode)
{
    *aInode = 0;
    const QByteArray path = Utf8(aPath);
    return ext2fs_namei_follow(aFs, EXT2_ROOT_INO, EXT2_ROOT_INO, path.constData(), aInode);
}

struct EmptyTest
{
    bool empty = true;
};

int cbDirEmpty(struct ext2_dir_entry* aEntry, int, int, char*, void* aPrivate)
{
    auto* test = static_cast<EmptyTest*>(aPrivate);
    if (aEntry->inode == 0)
        return 0;
    const int length = ext2fs_dirent_name_len(aEntry);
    if ((length == 1 && aEntry->name[0] == '.') || (length == 2 && aEntry->name[0] == '.' && aEntry->name[1] == '.'))
        return 0;
    test->empty = false;
    // One real name settles it. The iterator still reports success after an abort, so remove()
    // must read the answer from test.empty.
    return DIRENT_ABORT;
}

int cbBlockFree(ext2_filsys aFs, blk64_t* aBlock, e2_blkcnt_t, blk64_t, int, void*)
{
    // A damaged inode may point outside the file system; such a number is
    // not released.
    if (*aBlock >= aFs->super->s_first_data_block && *aBlock < ext2fs_blocks_count(aFs->super))
        ext2fs_block_alloc_stats2(aFs, *aBlock, -1);
    // 0 tells the iterator that the block number is unchanged, so the inode's map is left as it
    // was and only the bitmap and the free counts change.
    return 0;
}

// Releases the blocks of an inode whose last name is gone: its data and
// mapping blocks and its share of an extended-attribute block.
bool ReleaseBlocks(ext2_filsys aFs, ext2_ino_t aInode, struct ext2_inode& aData)
{
    // Fast symbolic links and device nodes keep other things than block
    // numbers in the inode's block map.
    if (ext2fs_inode_has_valid_blocks2(aFs, &aData)
        && ext2fs_block_iterate3(aFs, aInode, BLOCK_FLAG_DEPTH_TRAVERSE, nullptr, cbBlockFree, nullptr) != 0)
        return false;
    const blk64_t attributes = ext2fs_file_acl_block(aFs, &aData);
    if (attributes >= aFs->super->s_first_data_block && attributes < ext2fs_blocks_count(aFs->super)) {
        std::vector<char> buffer(aFs->blocksize);
        __u32 count = 1;
        // Several inodes can share one attribute block, which counts its users. The call lowers
        // that count by one and reports the rest: from 3 it leaves 2 and the block stays, from 1
        // it leaves 0 and the block is freed.
        if (ext2fs_adjust_ea_refcount3(aFs, attributes, buffer.data(), -1, &count, aInode) == 0 && count == 0)
            ext2fs_block_alloc_stats2(aFs, attributes, -1);
    }
    return true;
}
} // namespace

// For a folder the walk over the path parts is the whole job; for a file it covers the parents
// only. aCreateParents governs the last folder too: without it a missing folder answers
// NodeDoesNotExist, while one already there answers NoError.
VLFS::Error VLFSNode::create(ext2_filsys aFs, const QString& aPath, bool aCreateParents, bool aIsFile)
{
    const QStringList folders = (aIsFile ? parentFolder(aPath) : pathName(aPath)).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QByteArray name = aIsFile ? Utf8(nodeName(aPath)) : QByteArray();
    // Checked before the walk, so a bad file name leaves no new parent folders behind.
    if (aIsFile && !FitsEntry(name))
        return VLFS::CreateFailed;
    if (ext2fs_read_bitmaps(aFs) != 0)
        return VLFS::UnknownError;

    ext2_ino_t folder = EXT2_ROOT_INO;
    for (const QString& part : folders) {
        const QByteArray partName = Utf8(part);
        ext2_ino_t next = 0;
        const errcode_t lookup = ext2fs_namei_follow(aFs, EXT2_ROOT_INO, folder, partName.constData(), &next);
        // Only a clear "not found" may lead to a new folder; after another error the name might
        // still exist.
        if (lookup == EXT2_ET_FILE_NOT_FOUND) {
            if (!aCreateParents)
                return VLFS::NodeDoesNotExist;
            if (!FitsEntry(partName))
                return VLFS::CreateFailed;
            // Inode 0 lets the library choose a free one. ext2fs_mkdir also raises the parent's
            // link count for the new "..", but it does not grow a full parent, hence the second
            // try.
            errcode_t made = ext2fs_mkdir(aFs, folder, 0, partName.constData());
            if (made == EXT2_ET_DIR_NO_SPACE && ext2fs_expand_dir(aFs, folder) == 0)
                made = ext2fs_mkdir(aFs, folder, 0, partName.constData());
            if (made != 0)
                return VLFS::CreateFailed;
            if (ext2fs_namei(aFs, EXT2_ROOT_INO, folder, partName.constData(), &next) != 0)
                return VLFS::ReadiNodeFailed;
        } else if (lookup != 0) {
            return VLFS::UnknownError;
        }
        if (!IsFolder(aFs, next))
            return VLFS::UnknownError;
        folder = next;
    }
    if (!aIsFile)
        return VLFS::NoError;

    ext2_ino_t inodeNumber = 0;
    if (ext2fs_new_inode(aFs, folder, kNewFileMode, nullptr, &inodeNumber) != 0
        || ext2fs_test_inode_bitmap2(aFs->inode_map, inodeNumber))
        return VLFS::CreateiNodeFailed;
    // Claims the number before the inode is written; both failure paths below give it back.
    ext2fs_inode_alloc_stats2(aFs, inodeNumber, +1, 0);
    struct ext2_inode inode;
    std::memset(&inode, 0, sizeof(inode));
    inode.i_mode = kNewFileMode;
    inode.i_links_count = 1;
    if (ext2fs_write_new_inode(aFs, inodeNumber, &inode) != 0) {
        ext2fs_inode_alloc_stats2(aFs, inodeNumber, -1, 0);
        return VLFS::WriteiNodeFailed;
    }
    // The name comes last, so the new entry never points at an unwritten inode. If linking fails,
    // the inode is already stored with one link, so it is stored again as deleted before its
    // number is freed.
    const VLFS::Error linked = Link(aFs, folder, name, inodeNumber, EXT2_FT_REG_FILE, VLFS::UnknownError, VLFS::LinkFailed);
    if (linked != VLFS::NoError) {
        inode.i_links_count = 0;
        inode.i_dtime = quint32(std::time(nullptr));
        ext2fs_write_inode(aFs, inodeNumber, &inode);
        ext2fs_inode_alloc_stats2(aFs, inodeNumber, -1, 0);
    }
    return linked;
}

// The name goes first, then the inode's link count, then its blocks. A failure in between can
// leave blocks marked as used without an owner, rather than a name that points at freed blocks.
VLFS::Error VLFSNode::remove(ext2_filsys aFs, const QString& aPath, bool aIsFile)
{
    if (!(aFs->flags & EXT2_FLAG_RW))
        return VLFS::FileSystemReadOnly;
    if (ext2fs_read_bitmaps(aFs) != 0)
        return VLFS::ReadBitmapsFailed;

    const QString parentPath = parentFolder(aPath);
    ext2_ino_t parent = EXT2_ROOT_INO;
    if (parentPath != QLatin1String("/")) {
        const QByteArray path = Utf8(parentPath);
        if (ext2fs_namei(aFs, EXT2_ROOT_INO, EXT2_ROOT_INO, path.constData(), &parent) != 0 || parent == 0)
            return VLFS::NodeDoesNotExist;
    }
    const QByteArray name = Utf8(nodeName(aPath));
    ext2_ino_t inodeNumber = 0;
    // ext2fs_namei does not follow a link in the last place, so a symbolic link is removed itself
    // and not its target.
    if (ext2fs_namei(aFs, EXT2_ROOT_INO, parent, name.constData(), &inodeNumber) != 0 || inodeNumber == 0)
        return VLFS::NodeDoesNotExist;
    // Lower numbers are reserved: the root is 2 and the journal 8, and the first ordinary inode is
    // usually 11.
    if (inodeNumber < EXT2_FIRST_INODE(aFs->super))
        return VLFS::UnsupportedOperation;
    struct ext2_inode inode;
    if (ext2fs_read_inode(aFs, inodeNumber, &inode) != 0)
        return VLFS::ReadiNodeFailed;
    const bool folder = LINUX_S_ISDIR(inode.i_mode);
    if (!aIsFile) {
        if (!folder)
            return VLFS::MustBeDir;
        EmptyTest test;
        if (ext2fs_dir_iterate(aFs, inodeNumber, 0, nullptr, cbDirEmpty, &test) != 0)
            return VLFS::DirIterateFailed;
        if (!test.empty)
            return VLFS::DirNotEmpty;
    } else if (folder) {
        return VLFS::MustBeFile;
    }

    // By name and inode: with two names in one folder, the other one stays.
    if (ext2fs_unlink(aFs, parent, name.constData(), inodeNumber, 0) != 0)
        return VLFS::UnlinkFailed;
    // A file loses one name: 3 becomes 2 and its data stays, 1 becomes 0 and it is freed. A count
    // that is already 0 stays 0 instead of wrapping to 65535. An empty folder goes straight to 0,
    // because its 2 links are its name and its own ".".
    inode.i_links_count = (aIsFile && inode.i_links_count > 0) ? inode.i_links_count - 1 : 0;
    // The deletion time marks an inode without names; one that keeps a name
    // must not carry it.
    if (inode.i_links_count == 0)
        inode.i_dtime = quint32(std::time(nullptr));
    if (ext2fs_write_inode(aFs, inodeNumber, &inode) != 0)
        return VLFS::WriteiNodeFailed;
    if (inode.i_links_count == 0) {
        if (!ReleaseBlocks(aFs, inodeNumber, inode))
            return VLFS::BlockIterateFailed;
        ext2fs_inode_alloc_stats2(aFs, inodeNumber, -1, folder ? 1 : 0);
    }
    // The removed folder's ".." was a link to the parent: a parent with one subfolder goes from 3
    // links to 2.
    if (!aIsFile) {
        struct ext2_inode parentInode;
        if (ext2fs_read_inode(aFs, parent, &parentInode) != 0)
            return VLFS::ReadiNodeFailed;
        if (parentInode.i_links_count == 0)
            return VLFS::UnlinkFailed;
        --parentInode.i_links_count;
        if (ext2fs_write_inode(aFs, parent, &parentInode) != 0)
            return VLFS::WriteiNodeFailed;
    }
    // The frees above changed the bitmaps in memory only; this stores them.
    return ext2fs_write_bitmaps(aFs) == 0 ? VLFS::NoError : VLFS::WriteBitmapsFailed;
}

// Adds the new name for the same inode, then drops the old one, without rewriting the inode.
// Because the parent does not change, a renamed folder's ".." stays right.
VLFS::Error VLFSNode::rename(ext2_filsys aFs, const QString& aOldPath, const QString& aNewPath)
{
    if (volumeName(aOldPath) != volumeName(aNewPath))
        return VLFS::WrongDestVolume;
    const QString folderPath = parentFolder(aOldPath);
    if (folderPath != parentFolder(aNewPath))
        return VLFS::DirsMustBeSame;
    if (ext2fs_read_bitmaps(aFs) != 0)
        return VLFS::UnknownError;

    ext2_ino_t folder = 0;
    if (FindFolder(aFs, folderPath, &folder) != 0)
        return VLFS::NameNotFound;
    const errcode_t check = ext2fs_check_directory(aFs, folder);
    if (check == EXT2_ET_NO_DIRECTORY)
        return VLFS::MustBeDir;
    if (check != 0)
        return VLFS::UnknownError;
    const QByteArray oldName = Utf8(nodeName(aOldPath));
    const QByteArray newName = Utf8(nodeName(aNewPath));
    const ext2_ino_t inodeNumber = oldName.isEmpty() ? 0 : Entry(aFs, folder, oldName);
    if (inodeNumber == 0)
        return VLFS::NodeDoesNotExist;
    struct ext2_inode inode;
    if (ext2fs_read_inode(aFs, inodeNumber, &inode) != 0)
        return VLFS::ReadiNodeFailed;
    const int type = EntryType(inode.i_mode);
    if (type == 0)
        return VLFS::UnsupportedOperation;
    // Comes after the lookup, so a missing node is still reported, and before the search for
    // newName, which would find the node itself and answer NodeExists.
    if (newName == oldName)
        return VLFS::NoError;
    if (!FitsEntry(newName))
        return VLFS::LinkFailed;
    // Two entries of one name would damage the folder.
    if (Entry(aFs, folder, newName) != 0)
        return VLFS::NodeExists;

    const VLFS::Error linked = Link(aFs, folder, newName, inodeNumber, type, VLFS::UnknownError, VLFS::LinkFailed);
    if (linked != VLFS::NoError)
        return linked;
    if (ext2fs_unlink(aFs, folder, oldName.constData(), inodeNumber, 0) != 0) {
        // Takes the new name back, so that the node is not left with two entries and a link count
        // for one.
        ext2fs_unlink(aFs, folder, newName.constData(), inodeNumber, 0);
        return VLFS::UnlinkFailed;
    }
    return VLFS::NoError;
}

VLFS::Error VLFSNode::hardLink(ext2_filsys aFs, const QString& aOldPath, const QString& aNewPath)
{
    if (volumeName(aOldPath) != volumeName(aNewPath))
        return VLFS::UnknownError;
    const QString oldFolderPath = parentFolder(aOldPath);
    const QByteArray oldName = Utf8(nodeName(aOldPath));
    const QByteArray newName = Utf8(nodeName(aNewPath));
    // A source in the root folder is refused, and so is a new name equal to the old one, even in
    // another folder.
    if (oldFolderPath == QLatin1String("/") || oldName.isEmpty() || oldName == newName || !FitsEntry(newName))
        return VLFS::UnknownError;
    ext2_ino_t oldFolder = 0;
    ext2_ino_t newFolder = 0;
    if (FindFolder(aFs, oldFolderPath, &oldFolder) != 0 || !IsFolder(aFs, oldFolder)
        || FindFolder(aFs, parentFolder(aNewPath), &newFolder) != 0 || !IsFolder(aFs, newFolder))
        return VLFS::UnknownError;
    const ext2_ino_t inodeNumber = Entry(aFs, oldFolder, oldName);
    struct ext2_inode inode;
    if (inodeNumber == 0 || ext2fs_read_inode(aFs, inodeNumber, &inode) != 0)
        return VLFS::UnknownError;
    const int type = EntryType(inode.i_mode);
    // A folder with a second name would have two parents: the file system
    // would be damaged.
    if (type == 0 || type == EXT2_FT_DIR || Entry(aFs, newFolder, newName) != 0)
        return VLFS::UnknownError;
    if (Link(aFs, newFolder, newName, inodeNumber, type, VLFS::UnknownError, VLFS::UnknownError) != VLFS::NoError)
        return VLFS::UnknownError;
    // remove() relies on this count. If it stayed at 1, removing either name would bring it to 0
    // and free the blocks the other name still uses.
    ++inode.i_links_count;
    if (ext2fs_write_inode(aFs, inodeNumber, &inode) != 0)
        return VLFS::UnknownError;
    return VLFS::NoError;
}
