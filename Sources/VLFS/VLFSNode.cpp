// The node's life on its volume, its path functions, and the inode settings
// (mode, owner, times, owner-write bit) and volume sizes.
#include "VLFSNode.h"

#include "VLFSFileSystem.h"

#include <ext2fs/ext2fs.h>

namespace
{
// Permission bits as in POSIX: 0x80 is octal 0200, 0x02 is octal 0002; the top four bits hold the
// inode's type.
constexpr quint16 kOwnerWrite = 0x80;
constexpr quint16 kOtherWrite = 0x02;
constexpr quint16 kTypeMask = 0xF000;

quint64 BlockSizeOf(ext2_filsys aFs)
{
    // The superblock stores the size as a power of two above 1024: a value of 2 gives 1024 << 2 =
    // 4096. The remainder keeps the shift below 32, so a damaged superblock cannot cause an
    // undefined shift.
    return quint64(1024) << (aFs->super->s_log_block_size % 32);
}

// Strips one trailing '/' unless the path is "/".
QString WithoutTrailingSlash(const QString& aPath)
{
    if (aPath.size() > 1 && aPath.endsWith(QLatin1Char('/')))
        return aPath.left(aPath.size() - 1);
    return aPath;
}
} // namespace

VLFSNode::VLFSNode(const QString& aPath, VLFS::FileType aKind, VLFS::OpenMode aMode)
    : iVolumeName(volumeName(aPath))
    , iPathName(pathName(aPath))
    , iOpenMode(aMode)
    , iKind(aKind)
{
    VLFSFileSystem* table = VLFSFileSystem::GetInstance();
    // A path without ':' has an empty volume name; it skips the table lookup and ends as NoVLFS.
    iFs = iVolumeName.isEmpty() ? nullptr : table->GetRootEXT2(iVolumeName);
    if (iFs)
        table->Register(this);
    else
        iLastError = VLFS::NoVLFS;
}

VLFSNode::~VLFSNode()
{
    iLastError = VLFS::NoError;
    if (!iFs)
        return;
    // Calls ext2fs_flush directly because the subclass part is already destroyed here, so a
    // virtual flush() would not reach its override. After unmount() iFs is null and the early
    // return above prevents a second Unregister.
    if (iDirty && isWritableFs() && ext2fs_flush(iFs) == 0)
        iDirty = false;
    VLFSFileSystem::GetInstance()->Unregister(this);
}

bool VLFSNode::isWritableFs() const
{
    return iFs && (iFs->flags & EXT2_FLAG_RW);
}

void VLFSNode::unmount()
{
    iLastError = VLFS::NoError;
    if (!iFs)
        return;
    // The order matters: flush() is virtual and may still need what the subclass holds, Detach()
    // then drops it while iFs is still set, and only after that is the pointer cleared.
    if (isWritableFs())
        flush();
    Detach();
    VLFSFileSystem::GetInstance()->Unregister(this);
    iFs = nullptr;
    iDirty = false;
}

void VLFSNode::markDirty()
{
    // The bitmaps are loaded before the writability test, so a read-only volume gets them too. If
    // loading fails, nothing is marked and iDirty keeps its value.
    if (!iFs || ext2fs_read_bitmaps(iFs) != 0 || !isWritableFs())
        return;
    ext2fs_mark_super_dirty(iFs);
    ext2fs_mark_ib_dirty(iFs);
    ext2fs_mark_bb_dirty(iFs);
    iDirty = true;
}

void VLFSNode::flush()
{
    // A failed write leaves iDirty set, so a later flush() or the destructor tries again.
    if (iFs && iDirty && ext2fs_flush(iFs) == 0)
        iDirty = false;
}

quint32 VLFSNode::inodeNr() const
{
    if (!iFs)
        return 0;
    ext2_ino_t inode = 0;
    const QByteArray path = iPathName.toUtf8();
    // Root and current directory are both the volume's root inode, so the path resolves from
    // there. Any lookup error, not just a missing name, answers 0, which is never a valid inode
    // number.
    if (ext2fs_namei(iFs, EXT2_ROOT_INO, EXT2_ROOT_INO, path.constData(), &inode) != 0)
        return 0;
    return inode;
}

bool VLFSNode::exists() const
{
    return iFs && inodeNr() != 0;
}

QString VLFSNode::toString() const
{
    QString text = QStringLiteral("[path:%1,fs:%2,om:%3")
                       .arg(fullPathName())
                       .arg(iFs ? 1 : 0)
                       .arg(int(iOpenMode));
    if (iLastError != VLFS::NoError)
        text += QStringLiteral(",error:%1").arg(VLFS::toString(iLastError));
    return text + QLatin1Char(']');
}

bool VLFSNode::create()
{
    iLastError = VLFS::NoError;
    // The first failing test decides the error, so a read-only volume is reported before a missing
    // write mode. The static create() gets true to make missing parent folders, and the virtual
    // isFile() chooses between file and folder.
    if (!iFs)
        iLastError = VLFS::NoVLFS;
    else if (!isWritableFs())
        iLastError = VLFS::FileSystemReadOnly;
    else if (!(iOpenMode & VLFS::WriteMode))
        iLastError = VLFS::WritePermRequired;
    else if (inodeNr() != 0)
        iLastError = VLFS::NodeExists;
    else
        iLastError = create(iFs, iPathName, true, isFile());
    return iLastError == VLFS::NoError;
}

bool VLFSNode::remove()
{
    iLastError = VLFS::NoError;
    if (!iFs)
        iLastError = VLFS::NoVLFS;
    else if (!(iOpenMode & VLFS::WriteMode))
        iLastError = VLFS::WritePermRequired;
    else
        iLastError = remove(iFs, iPathName, isFile());
    return iLastError == VLFS::NoError;
}

bool VLFSNode::rename(const QString& aNewPath)
{
    iLastError = VLFS::NoError;
    if (!iFs)
        iLastError = VLFS::NoVLFS;
    else if (inodeNr() == 0)
        iLastError = VLFS::NodeDoesNotExist;
    else if (volumeName(aNewPath) != iVolumeName)
        iLastError = VLFS::WrongDestVolume;
    if (iLastError != VLFS::NoError)
        return false;
    const QString newPathName = pathName(aNewPath);
    // Renaming to the same path succeeds without touching the card.
    if (newPathName == iPathName)
        return true;
    iLastError = rename(iFs, iPathName, newPathName);
    if (iLastError != VLFS::NoError)
        return false;
    // Updated only after success, so a failed rename leaves the node on its old name.
    iPathName = newPathName;
    return true;
}

bool VLFSNode::hardLink(const QString& aNewPath)
{
    // The new path is handed on unchanged, and the node itself keeps its own path.
    iLastError = iFs ? hardLink(iFs, iPathName, aNewPath) : VLFS::NoVLFS;
    return iLastError == VLFS::NoError;
}

bool VLFSNode::chmod(quint16 aMode)
{
    // Type bits of 0 mean that no type was given, which skips the comparison with the inode's
    // type.
    return chmodWithType(aMode, aMode & kTypeMask);
}

// Keeps the inode's type bits and replaces the rest, less the write bit for others. For a regular
// file (0x8000), a mode of 0x1B6 (octal 0666) is stored as 0x81B4 (octal 0664).
bool VLFSNode::chmodWithType(quint16 aMode, quint16 aType)
{
    iLastError = VLFS::NoError;
    if (!iFs) {
        iLastError = VLFS::NoVLFS;
        return false;
    }
    const quint32 inodeNumber = inodeNr();
    struct ext2_inode inode;
    // A missing node and a failed read give the same error here.
    if (inodeNumber == 0 || ext2fs_read_inode(iFs, inodeNumber, &inode) != 0) {
        iLastError = VLFS::ReadiNodeFailed;
        return false;
    }
    // A mode change never changes what the inode is: a symbolic link reached
    // through a file node would otherwise become a file of garbage blocks.
    if (aType != 0 && aType != (inode.i_mode & kTypeMask)) {
        iLastError = VLFS::ChmodFailed;
        return false;
    }
    // Nothing on a card becomes writable for everyone.
    inode.i_mode = quint16((inode.i_mode & kTypeMask) | (aMode & ~kTypeMask & ~kOtherWrite));
    if (ext2fs_write_inode(iFs, inodeNumber, &inode) != 0) {
        iLastError = VLFS::WriteiNodeFailed;
        return false;
    }
    return true;
}

bool VLFSNode::chown(quint16 aUid, quint16 aGid)
{
    iLastError = VLFS::NoError;
    // Safe on a detached node, for which inodeNr() answers 0; testing iFs first then reports
    // NoVLFS instead of NodeDoesNotExist.
    const quint32 inodeNumber = inodeNr();
    if (!iFs)
        iLastError = VLFS::NoVLFS;
    else if (inodeNumber == 0)
        iLastError = VLFS::NodeDoesNotExist;
    else
        iLastError = chown(iFs, inodeNumber, aUid, aGid);
    return iLastError == VLFS::NoError;
}

bool VLFSNode::setTime(qint64 aModified, qint64 aAccessed)
{
    iLastError = VLFS::NoError;
    const quint32 inodeNumber = inodeNr();
    if (!iFs)
        iLastError = VLFS::NoVLFS;
    else if (inodeNumber == 0)
        iLastError = VLFS::NodeDoesNotExist;
    else
        iLastError = setTime(iFs, inodeNumber, aModified, aAccessed);
    return iLastError == VLFS::NoError;
}

bool VLFSNode::readOnly() const
{
    // iLastError is mutable so that this const query can tell a real read-only answer from the
    // true it returns on failure.
    iLastError = VLFS::NoError;
    const quint32 inodeNumber = inodeNr();
    bool result = true;
    if (!iFs)
        iLastError = VLFS::NoVLFS;
    else if (inodeNumber == 0)
        iLastError = VLFS::NodeDoesNotExist;
    else
        iLastError = readOnly(iFs, inodeNumber, result);
    return result;
}

bool VLFSNode::setReadOnly(bool aReadOnly)
{
    iLastError = VLFS::NoError;
    const quint32 inodeNumber = inodeNr();
    if (!iFs)
        iLastError = VLFS::NoVLFS;
    else if (inodeNumber == 0)
        iLastError = VLFS::NodeDoesNotExist;
    else
        iLastError = setReadOnly(iFs, inodeNumber, aReadOnly);
    return iLastError == VLFS::NoError;
}

quint64 VLFSNode::blockSize() const
{
    iLastError = VLFS::NoError;
    if (!iFs) {
        iLastError = VLFS::NoVLFS;
        return 0;
    }
    if (!iFs->super) {
        iLastError = VLFS::UnknownError;
        return 0;
    }
    return BlockSizeOf(iFs);
}

quint64 VLFSNode::usedBytes() const
{
    const quint64 block = blockSize();
    // A nonzero block size also proves that iFs and its superblock are present. Example: 262144
    // blocks of 4096 bytes give 1 GiB.
    return block ? quint64(ext2fs_blocks_count(iFs->super)) * block : 0;
}

quint64 VLFSNode::freeBytes() const
{
    const quint64 block = blockSize();
    return block ? quint64(ext2fs_free_blocks_count(iFs->super)) * block : 0;
}

VLFS::Error VLFSNode::chown(ext2_filsys aFs, quint32 aInode, quint16 aUid, quint16 aGid)
{
    struct ext2_inode inode;
    if (ext2fs_read_inode(aFs, aInode, &inode) != 0)
        return VLFS::ReadiNodeFailed;
    // The whole inode is read, changed and written back, so the other fields keep their values.
    inode.i_uid = aUid;
    inode.i_gid = aGid;
    return ext2fs_write_inode(aFs, aInode, &inode) == 0 ? VLFS::NoError : VLFS::WriteiNodeFailed;
}

VLFS::Error VLFSNode::setTime(ext2_filsys aFs, quint32 aInode, qint64 aModified, qint64 aAccessed)
{
    struct ext2_inode inode;
    if (ext2fs_read_inode(aFs, aInode, &inode) != 0)
        return VLFS::ReadiNodeFailed;
    // The inode fields take the low 32 bits of each time: 4294967297 would be stored as 1. The
    // inode change time is left as it was.
    inode.i_mtime = quint32(aModified);
    inode.i_atime = quint32(aAccessed);
    return ext2fs_write_inode(aFs, aInode, &inode) == 0 ? VLFS::NoError : VLFS::WriteiNodeFailed;
}

VLFS::Error VLFSNode::readOnly(ext2_filsys aFs, quint32 aInode, bool& aReadOnly)
{
    // Set before the read, so the caller gets true even when the inode cannot be read.
    aReadOnly = true;
    struct ext2_inode inode;
    if (ext2fs_read_inode(aFs, aInode, &inode) != 0)
        return VLFS::ReadiNodeFailed;
    // Octal 0644 (0x1A4) has bit 0x80 set and gives false; octal 0444 (0x124) gives true.
    aReadOnly = !(inode.i_mode & kOwnerWrite);
    return VLFS::NoError;
}

VLFS::Error VLFSNode::setReadOnly(ext2_filsys aFs, quint32 aInode, bool aReadOnly)
{
    struct ext2_inode inode;
    if (ext2fs_read_inode(aFs, aInode, &inode) != 0)
        return VLFS::ReadiNodeFailed;
    // Group and other bits stay as they are: making octal 0664 read-only gives 0464.
    if (aReadOnly)
        inode.i_mode = quint16(inode.i_mode & ~kOwnerWrite);
    else
        inode.i_mode = quint16(inode.i_mode | kOwnerWrite);
    return ext2fs_write_inode(aFs, aInode, &inode) == 0 ? VLFS::NoError : VLFS::WriteiNodeFailed;
}

QString VLFSNode::volumeName(const QString& aPath)
{
    const int colon = aPath.indexOf(QLatin1Char(':'));
    // The colon stays in the name, so volume name and path name join back into the full path:
    // "ext00:/a" gives "ext00:".
    return colon < 0 ? QString() : aPath.left(colon + 1);
}

QString VLFSNode::stripVolume(const QString& aPath)
{
    const int colon = aPath.indexOf(QLatin1Char(':'));
    QString rest = colon < 0 ? aPath : aPath.mid(colon + 1);
    // The result starts with '/' even for short input: "ext00:" becomes "/" and "a/b" becomes
    // "/a/b".
    if (!rest.startsWith(QLatin1Char('/')))
        rest.prepend(QLatin1Char('/'));
    return rest;
}

QString VLFSNode::pathName(const QString& aPath)
{
    return stripVolume(aPath);
}

QString VLFSNode::parentFolder(const QString& aPath)
{
    const QString path = WithoutTrailingSlash(pathName(aPath));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // The answer carries no volume name: "ext00:/a/b/" gives "/a". A slash at index 0, as in "/a",
    // means the parent is the root.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString VLFSNode::nodeName(const QString& aPath)
{
    const QString path = WithoutTrailingSlash(pathName(aPath));
    // The root has no name of its own, so it answers an empty string; "/a/b/" answers "b".
    if (path == QLatin1String("/"))
        return QString();
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
