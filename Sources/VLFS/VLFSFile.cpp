/*
 * Reads and writes one regular file through iHandle, which is null while the file is closed and
 * decides what most methods do. open finds or creates the inode and notes the file's size; write
 * raises iRecordedSize when it passes the old end; closing sets that size on the file if it
 * differs from iSizeAtOpen. Methods that reset iLastError do so on entry, so a code must be read
 * before the next call.
 */
#include "VLFSFile.h"

#include <ext2fs/ext2fs.h>

VLFSFile::VLFSFile(const QString& aPath, VLFS::OpenMode aMode)
    : VLFSNode(aPath, VLFS::RegularFile, aMode)
{
    const quint32 inodeNumber = inodeNr();
    // Stays attached only on a definite "no directory" answer, so a check that fails for another
    // reason detaches the node as well.
    if (fs() && inodeNumber != 0 && ext2fs_check_directory(fs(), inodeNumber) != EXT2_ET_NO_DIRECTORY)
        unmount();
}

// The handle has to be closed here: once the base destructor runs, a virtual call no longer
// reaches this class's Detach().
VLFSFile::~VLFSFile()
{
    iLastError = VLFS::NoError;
    if (iHandle)
        ApplySizeAndClose();
}

void VLFSFile::ApplySizeAndClose()
{
    // A file opened at 100 bytes and written up to position 150 has 150 recorded against 100, so
    // its size is set to 150. After reading alone the two are equal and the size is not touched.
    if (iRecordedSize != iSizeAtOpen) {
        if (ext2fs_file_set_size2(iHandle, iRecordedSize) != 0)
            iLastError = VLFS::SetFileSizeFailed;
        iSizeAtOpen = iRecordedSize;
    }
    if (ext2fs_file_close(iHandle) != 0)
        iLastError = VLFS::CloseFailed;
    // Dropped even when closing failed, so that the same handle is never closed twice.
    iHandle = nullptr;
    iInode = 0;
    VLFSNode::flush();
}

bool VLFSFile::open(VLFS::OpenMode aMode)
{
    iLastError = VLFS::NoError;
    SetOpenMode(aMode);
    iRecordedSize = 0;
    iSizeAtOpen = 0;
    if (iHandle) {
        iLastError = VLFS::FileOpen;
        // Both sizes were zeroed above and must be read again. Left at 0, a 10-byte write at the
        // start of a longer file would record 10, and closing would cut the file to that length.
        iRecordedSize = iSizeAtOpen = size();
        return true;
    }
    const bool writing = aMode & VLFS::WriteMode;
    quint32 inodeNumber = inodeNr();
    if (inodeNumber == 0) {
        // Opening a missing file without the write bit reports WritePermRequired, not
        // NodeDoesNotExist.
        if (!writing) {
            iLastError = VLFS::WritePermRequired;
            return false;
        }
        if (!create()) {
            iLastError = VLFS::CreateFailed;
            return false;
        }
        // The number read before create() was 0, so it has to be asked for again.
        inodeNumber = inodeNr();
    }
    iInode = inodeNumber;
    struct ext2_inode inode;
    if (ext2fs_read_inode(fs(), inodeNumber, &inode) != 0) {
        iLastError = VLFS::ReadiNodeFailed;
        iInode = 0;
        return false;
    }
    // A symbolic link or device keeps other things than block numbers in its
    // block map: reading it as a file would read, and writing it would
    // damage, unrelated blocks.
    const int flags = writing ? (EXT2_FILE_WRITE | EXT2_FILE_CREATE) : 0;
    if (!LINUX_S_ISREG(inode.i_mode) || ext2fs_file_open2(fs(), inodeNumber, &inode, flags, &iHandle) != 0) {
        iLastError = VLFS::OpenFailed;
        iHandle = nullptr;
        iInode = 0;
        return false;
    }
    // Only a file opened for writing can change the file system: a file
    // opened for reading leaves the card as it is.
    if (writing)
        markDirty();
    if (!iHandle) {
        iLastError = VLFS::UnknownError;
        iInode = 0;
        return false;
    }
    iRecordedSize = iSizeAtOpen = size();
    return true;
}

bool VLFSFile::close()
{
    iLastError = VLFS::NoError;
    if (iHandle)
        ApplySizeAndClose();
    return true;
}

bool VLFSFile::isOpen() const
{
    iLastError = VLFS::NoError;
    return iHandle != nullptr;
}

bool VLFSFile::canRead() const
{
    if (!iHandle)
        return false;
    iLastError = VLFS::NoError;
    return true;
}

bool VLFSFile::canWrite() const
{
    return iHandle && (openMode() & VLFS::WriteMode);
}

bool VLFSFile::read(void* aBuffer, quint32 aLength, quint32& aCount)
{
    iLastError = VLFS::NoError;
    aCount = 0;
    if (!iHandle) {
        iLastError = VLFS::FileNotOpen;
        return false;
    }
    unsigned int got = 0;
    if (ext2fs_file_read(iHandle, aBuffer, aLength, &got) != 0) {
        iLastError = VLFS::ReadFailed;
        return false;
    }
    aCount = got;
    return true;
}

bool VLFSFile::write(const void* aData, quint32 aLength, quint32& aCount)
{
    iLastError = VLFS::NoError;
    aCount = 0;
    if (!iHandle) {
        iLastError = VLFS::FileNotOpen;
        return false;
    }
    unsigned int written = 0;
    if (ext2fs_file_write(iHandle, aData, aLength, &written) != 0)
        iLastError = VLFS::WriteFailed;
    // The count is taken after a failure too: a write that stops partway can return true with
    // WriteFailed in lastError().
    aCount = written;
    if (iLastError == VLFS::NoError) {
        __u64 position = 0;
        // Seeking 0 bytes from the current position reports it without moving. In a 100-byte file,
        // 10 bytes written at 20 end at 30 and leave 100 recorded; written at 95 they end at 105,
        // which becomes the new size.
        if (ext2fs_file_llseek(iHandle, 0, EXT2_SEEK_CUR, &position) == 0)
            iRecordedSize = qMax<quint64>(iRecordedSize, position);
    }
    return aCount > 0;
}

quint64 VLFSFile::tell() const
{
    iLastError = VLFS::NoError;
    if (!iHandle) {
        iLastError = VLFS::FileNotOpen;
        return 0;
    }
    __u64 position = 0;
    if (ext2fs_file_llseek(iHandle, 0, EXT2_SEEK_CUR, &position) != 0) {
        iLastError = VLFS::SeekFailed;
        return 0;
    }
    return position;
}

bool VLFSFile::seek(quint64 aPosition, int aWhence)
{
    iLastError = VLFS::NoError;
    if (!iHandle) {
        iLastError = VLFS::FileNotOpen;
        return false;
    }
    int whence = EXT2_SEEK_SET;
    if (aWhence == 1)
        whence = EXT2_SEEK_CUR;
    else if (aWhence == 2)
        whence = EXT2_SEEK_END;
    if (ext2fs_file_llseek(iHandle, aPosition, whence, nullptr) != 0) {
        iLastError = VLFS::SeekFailed;
        return false;
    }
    return true;
}

quint64 VLFSFile::size() const
{
    __u64 size = 0;
    if (!iHandle || ext2fs_file_get_lsize(iHandle, &size) != 0)
        return 0;
    return size;
}

bool VLFSFile::setSize(quint64 aSize)
{
    iLastError = VLFS::NoError;
    bool openedHere = false;
    // Kept because open() below replaces the mode; it is put back on each path that tried to open
    // the file.
    const VLFS::OpenMode mode = openMode();
    if (!iHandle) {
        // A size change needs a handle that may write: a closed file is
        // opened for reading and writing on a writable volume (a missing file
        // is not created).
        const VLFS::OpenMode changeMode = isWritableFs() ? VLFS::ReadWriteMode : VLFS::ReadMode;
        if (!exists() || !open(changeMode)) {
            SetOpenMode(mode);
            // Replaces whatever code open() left, so a failure to open also shows as
            // NodeDoesNotExist.
            iLastError = VLFS::NodeDoesNotExist;
            return false;
        }
        openedHere = true;
    }
    const bool changed = ext2fs_file_set_size2(iHandle, aSize) == 0;
    if (changed && !openedHere) {
        // The size set now is the size the file has; close must not bring
        // back an older one.
        iRecordedSize = aSize;
        iSizeAtOpen = aSize;
    }
    // The temporary handle needs no size update: open() set both sizes to the same value, so
    // close() does not undo the change.
    if (openedHere) {
        close();
        SetOpenMode(mode);
    }
    // Set last, because close() has reset iLastError in the meantime.
    iLastError = changed ? VLFS::NoError : VLFS::SetFileSizeFailed;
    return changed;
}

void VLFSFile::flush()
{
    iLastError = VLFS::NoError;
    if (iHandle && isDirty() && ext2fs_file_flush(iHandle) != 0)
        iLastError = VLFS::FlushFailed;
}

void VLFSFile::Detach()
{
    // The handle's buffer was flushed by unmount(); release it without the
    // closing steps.
    if (iHandle)
        ext2fs_file_close(iHandle);
    iHandle = nullptr;
    iInode = 0;
}

bool VLFSFile::chmod(quint16 aMode)
{
    return chmodWithType(aMode, 0x8000);
}

bool VLFSFile::rename(const QString& aNewPath)
{
    iLastError = VLFS::NoError;
    // An open handle works on an inode it already holds, so renaming and removing wait until the
    // file is closed.
    if (iHandle) {
        iLastError = VLFS::FileOpen;
        return false;
    }
    if (aNewPath.endsWith(QLatin1Char('/'))) {
        iLastError = VLFS::MustBeFile;
        return false;
    }
    return VLFSNode::rename(aNewPath);
}

bool VLFSFile::remove()
{
    iLastError = VLFS::NoError;
    if (iHandle) {
        iLastError = VLFS::FileOpen;
        return false;
    }
    return VLFSNode::remove();
}
