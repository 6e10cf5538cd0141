#include "VLFSIO.h"

#include <QFile>
#include <QVarLengthArray>

#include <ext2fs/ext2fs.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Parts hold 1 byte to 2 GiB.
constexpr qint64 kMaxPartBytes = Q_INT64_C(0x80000000);
// The highest part number: an image starting at 000 has at most 256 parts.
constexpr int kLastPartNumber = 255;
// The block size of a fresh channel; libext2fs sets the real one later.
constexpr int kFirstBlockSize = 1024;

struct file_image
{
    quint32 size = 0;
    QFile* file = nullptr;
    // The name it was opened under.
    QByteArray name;
    // Written since the last flush.
    bool written = false;
};

struct MultiFilesImage
{
    errcode_t magic = EXT2_ET_MAGIC_UNIX_IO_CHANNEL;
    bool writable = false;
    // The last block size asked for did not fit the parts' stride: every
    // transfer fails until one that fits is set. libext2fs does not look at
    // the answer of set_blksize and would go on moving blocks of the old
    // size into buffers of the new one.
    bool blockSizeRefused = false;
    QVarLengthArray<file_image, 256> parts;
};

errcode_t ErrnoOr(errcode_t aFallback)
{
    return errno ? errcode_t(errno) : aFallback;
}

errcode_t CheckChannel(io_channel aChannel, MultiFilesImage** aImage)
{
    if (!aChannel || aChannel->magic != EXT2_ET_MAGIC_IO_CHANNEL)
        return EXT2_ET_MAGIC_IO_CHANNEL;
    auto* image = static_cast<MultiFilesImage*>(aChannel->private_data);
    if (!image || image->magic != EXT2_ET_MAGIC_UNIX_IO_CHANNEL)
        return EXT2_ET_MAGIC_UNIX_IO_CHANNEL;
    *aImage = image;
    return 0;
}

// CheckChannel for a transfer: also fails while the block size last asked
// for is refused.
errcode_t CheckTransfer(io_channel aChannel, MultiFilesImage** aImage)
{
    if (const errcode_t error = CheckChannel(aChannel, aImage))
        return error;
    return (*aImage)->blockSizeRefused ? EXT2_ET_UNEXPECTED_BLOCK_SIZE : 0;
}

// "...123" after a non-digit: a numbered part name.
bool IsNumbered(const QByteArray& aName)
{
    const int n = aName.size();
    if (n < 4)
        return false;
    for (int i = n - 3; i < n; ++i) {
        if (aName.at(i) < '0' || aName.at(i) > '9')
            return false;
    }
    return aName.at(n - 4) < '0' || aName.at(n - 4) > '9';
}

// The stride must be a whole number of blocks (and at least one) when more
// than one part follows; a one-part image only needs one whole block.
bool LayoutFits(const MultiFilesImage& aImage, int aBlockSize)
{
    if (aImage.parts.isEmpty() || aBlockSize <= 0)
        return false;
    const quint32 first = aImage.parts.at(0).size;
    if (first < quint32(aBlockSize))
        return false;
    return aImage.parts.size() == 1 || first % quint32(aBlockSize) == 0;
}

void ClosePart(file_image& aPart)
{
    delete aPart.file;
    aPart.file = nullptr;
}

// Syncs the data of every part written since the last flush; the first
// failure's errno, else 0.
errcode_t SyncParts(MultiFilesImage& aImage)
{
    errcode_t result = 0;
    for (file_image& part : aImage.parts) {
        if (!part.written)
            continue;
        if (::fdatasync(part.file->handle()) != 0) {
            if (!result)
                result = errno ? errno : EIO;
            continue;
        }
        part.written = false;
    }
    return result;
}

void ReleaseImage(MultiFilesImage* aImage)
{
    if (!aImage)
        return;
    for (file_image& part : aImage->parts)
        ClosePart(part);
    delete aImage;
}

// Positioned reads and writes: a transfer never moves a part's file
// position, so sequential transfers cost no seeks at all. The bytes moved;
// short when the part ends or the system refuses.
qint64 ReadAt(file_image& aPart, char* aAt, qint64 aLength, qint64 aOffset)
{
    const int fd = aPart.file->handle();
    qint64 done = 0;
    while (done < aLength) {
        const ssize_t n = ::pread(fd, aAt + done, size_t(aLength - done), off_t(aOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

qint64 WriteAt(file_image& aPart, const char* aAt, qint64 aLength, qint64 aOffset)
{
    const int fd = aPart.file->handle();
    // A write never makes a part longer. Transfers stay within the size the
    // part had when it was opened, so only a part cut since (by another
    // program, or a card pulled) ends before the write does: writing there
    // would extend it to a size that no longer matches its siblings.
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < aOffset + aLength)
        return 0;
    aPart.written = true;
    qint64 done = 0;
    while (done < aLength) {
        const ssize_t n = ::pwrite(fd, aAt + done, size_t(aLength - done), off_t(aOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// Moves aBytes between aBuffer and the parts from part aIndex, byte aOffset
// on, crossing into later parts from their first byte. Answers the bytes moved
// in whole pieces and the error that stopped it (0 when all moved).
template<typename Buffer, typename Move>
qint64 Transfer(MultiFilesImage& aImage, quint64 aIndex, qint64 aOffset, qint64 aBytes, Buffer aBuffer,
                errcode_t aShortError, errcode_t* aError, Move aMove)
{
    qint64 done = 0;
    *aError = 0;
    if (aBytes <= 0)
        return 0;
    qint64 offset = aOffset;
    for (quint64 index = aIndex; done < aBytes && index < quint64(aImage.parts.size()); ++index) {
        file_image& part = aImage.parts[int(index)];
        const qint64 chunk = qMin(qint64(part.size) - offset, aBytes - done);
        if (chunk <= 0 || aMove(part, aBuffer + done, chunk, offset) != chunk)
            break;
        done += chunk;
        offset = 0;
    }
    if (done != aBytes)
        *aError = aShortError;
    return done;
}

errcode_t multi_files_image_open(const char* name, int flags, io_channel* channel);
errcode_t multi_files_image_close(io_channel channel);
errcode_t multi_files_image_set_blksize(io_channel channel, int blksize);
errcode_t multi_files_image_read_blk(io_channel channel, unsigned long block, int count, void* data);
errcode_t multi_files_image_write_blk(io_channel channel, unsigned long block, int count, const void* data);
errcode_t multi_files_image_read_blk64(io_channel channel, unsigned long long block, int count, void* data);
errcode_t multi_files_image_write_blk64(io_channel channel, unsigned long long block, int count,
                                        const void* data);
errcode_t multi_files_image_flush(io_channel channel);
errcode_t multi_files_image_write_byte(io_channel channel, unsigned long offset, int count, const void* data);
errcode_t multi_files_image_set_option(io_channel channel, const char* option, const char* arg);

struct struct_io_manager struct_multi_files_image_manager = [] {
    struct struct_io_manager manager;
    std::memset(&manager, 0, sizeof(manager));
    manager.magic = EXT2_ET_MAGIC_IO_MANAGER;
    manager.name = "Multi Files Image I/O Manager";
    manager.open = multi_files_image_open;
    manager.close = multi_files_image_close;
    manager.set_blksize = multi_files_image_set_blksize;
    manager.read_blk = multi_files_image_read_blk;
    manager.write_blk = multi_files_image_write_blk;
    manager.flush = multi_files_image_flush;
    manager.write_byte = multi_files_image_write_byte;
    manager.set_option = multi_files_image_set_option;
    // libext2fs goes through these for every block number that does not fit
    // in 32 bits (a byte-addressed channel past 4 GiB, large file systems);
    // without them such a transfer fails before it reaches the parts.
    manager.read_blk64 = multi_files_image_read_blk64;
    manager.write_blk64 = multi_files_image_write_blk64;
    return manager;
}();

// Opens the part under aName; 0 and the part, or the error. aPart.file is
// null on failure. A part is a regular file reached without a symbolic link:
// a link (ELOOP) or any other kind of file (EINVAL) ends the image, so a card
// can never make the channel read or write a file elsewhere. The open never
// waits (a named pipe or a device would block it), and the kind of file is
// read from the open descriptor, never from the name.
errcode_t OpenPart(const QByteArray& aName, bool aWritable, file_image& aPart)
{
    errno = 0;
    const int fd = ::open(aName.constData(),
                          (aWritable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return ErrnoOr(-1);
    struct stat st;
    errcode_t error = 0;
    if (::fstat(fd, &st) != 0)
        error = ErrnoOr(-1);
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    if (!error) {
        // Transfers on a regular file wait for the disk as they should.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            error = ErrnoOr(-1);
    }
    if (error) {
        ::close(fd);
        return error;
    }
    auto* file = new (std::nothrow) QFile;
    if (!file) {
        ::close(fd);
        return -1;
    }
    const QIODevice::OpenMode mode = (aWritable ? QIODevice::ReadWrite : QIODevice::ReadOnly) | QIODevice::Unbuffered;
    if (!file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
        delete file;
        ::close(fd);
        return -1;
    }
    // Linux has no per-file switch for the page cache: the parts keep it, and
    // flush and close fsync them.
    const qint64 size = st.st_size;
    errno = 0;
    if (!file->seek(size)) {
        delete file;
        return ErrnoOr(EXT2_ET_LLSEEK_FAILED);
    }
    if (size <= 0 || size > kMaxPartBytes) {
        delete file;
        return EXT2_ET_LLSEEK_FAILED;
    }
    aPart.size = quint32(size);
    aPart.file = file;
    return 0;
}

errcode_t multi_files_image_open(const char* name, int flags, io_channel* channel)
{
    if (!name || !*name || !channel)
        return EXT2_ET_BAD_DEVICE_NAME;

    io_channel io = nullptr;
    errcode_t error = ext2fs_get_memzero(sizeof(struct struct_io_channel), &io);
    if (error)
        return error;
    const QByteArray firstName(name);
    error = ext2fs_get_mem(firstName.size() + 1, &io->name);
    if (error) {
        ext2fs_free_mem(&io);
        return error;
    }
    std::memcpy(io->name, firstName.constData(), size_t(firstName.size()) + 1);
    auto* image = new (std::nothrow) MultiFilesImage;
    if (!image) {
        ext2fs_free_mem(&io->name);
        ext2fs_free_mem(&io);
        return EXT2_ET_NO_MEMORY;
    }
    io->magic = EXT2_ET_MAGIC_IO_CHANNEL;
    io->manager = image_io_manager;
    io->block_size = kFirstBlockSize;
    io->read_error = nullptr;
    io->write_error = nullptr;
    io->refcount = 1;
    io->private_data = image;
    image->writable = (flags & IO_FLAG_RW) != 0;

    const bool numbered = IsNumbered(firstName);
    QByteArray working = firstName;
    int number = numbered ? working.right(3).toInt() : 0;
    for (;;) {
        file_image part;
        error = OpenPart(working, image->writable, part);
        // The first missing number ends the image (a gap, or the last part).
        if (error == ENOENT && !image->parts.isEmpty()) {
            error = 0;
            break;
        }
        if (error)
            break;
        part.name = working;
        image->parts.append(part);
        if (!numbered)
            break;
        ++number;
        if (number > kLastPartNumber)
            break;
        const QByteArray suffix = QByteArray::number(number, 16).toUpper().rightJustified(3, '0');
        working.replace(working.size() - 3, 3, suffix);
    }

    if (!error && !LayoutFits(*image, kFirstBlockSize))
        error = EXT2_ET_UNEXPECTED_BLOCK_SIZE;
    if (!error) {
        // Every part but the last spans one stride; another size would shift
        // every later block.
        for (int i = 1; i + 1 < image->parts.size(); ++i) {
            if (image->parts.at(i).size != image->parts.at(0).size) {
                error = EINVAL;
                break;
            }
        }
    }
    if (error) {
        ReleaseImage(image);
        ext2fs_free_mem(&io->name);
        ext2fs_free_mem(&io);
        return error;
    }
    *channel = io;
    return 0;
}

errcode_t multi_files_image_close(io_channel channel)
{
    MultiFilesImage* image = nullptr;
    if (const errcode_t error = CheckChannel(channel, &image))
        return error;
    if (--channel->refcount > 0)
        return 0;
    const errcode_t result = SyncParts(*image);
    ReleaseImage(image);
    channel->private_data = nullptr;
    ext2fs_free_mem(&channel->name);
    ext2fs_free_mem(&channel);
    return result;
}

errcode_t multi_files_image_set_blksize(io_channel channel, int blksize)
{
    MultiFilesImage* image = nullptr;
    if (const errcode_t error = CheckChannel(channel, &image))
        return error;
    // The parts' stride must stay a whole number of blocks.
    image->blockSizeRefused = !LayoutFits(*image, blksize);
    if (image->blockSizeRefused)
        return EXT2_ET_UNEXPECTED_BLOCK_SIZE;
    channel->block_size = blksize;
    return 0;
}

// Part index and offset of block aBlock.
void Locate(const MultiFilesImage& aImage, int aBlockSize, quint64 aBlock, quint64* aIndex, qint64* aOffset)
{
    const quint64 perPart = aImage.parts.at(0).size / quint32(aBlockSize);
    *aIndex = aBlock / perPart;
    *aOffset = qint64((aBlock % perPart) * quint64(aBlockSize));
}

qint64 TransferBytes(io_channel aChannel, int aCount)
{
    return aCount < 0 ? -qint64(aCount) : qint64(aCount) * aChannel->block_size;
}

errcode_t multi_files_image_read_blk(io_channel channel, unsigned long block, int count, void* data)
{
    return multi_files_image_read_blk64(channel, block, count, data);
}

errcode_t multi_files_image_write_blk(io_channel channel, unsigned long block, int count, const void* data)
{
    return multi_files_image_write_blk64(channel, block, count, data);
}

errcode_t multi_files_image_read_blk64(io_channel channel, unsigned long long block, int count, void* data)
{
    MultiFilesImage* image = nullptr;
    if (const errcode_t error = CheckTransfer(channel, &image))
        return error;
    const qint64 bytes = TransferBytes(channel, count);
    quint64 index = 0;
    qint64 offset = 0;
    Locate(*image, channel->block_size, block, &index, &offset);
    errcode_t error = 0;
    auto* buffer = static_cast<char*>(data);
    const qint64 done = Transfer(*image, index, offset, bytes, buffer, EXT2_ET_SHORT_READ, &error,
                                 ReadAt);
    if (!error)
        return 0;
    if (bytes > done)
        std::memset(buffer + done, 0, size_t(bytes - done));
    if (channel->read_error)
        return channel->read_error(channel, block, count, data, size_t(bytes), int(done), error);
    return error;
}

errcode_t multi_files_image_write_blk64(io_channel channel, unsigned long long block, int count,
                                        const void* data)
{
    MultiFilesImage* image = nullptr;
    if (const errcode_t error = CheckTransfer(channel, &image))
        return error;
    const qint64 bytes = TransferBytes(channel, count);
    quint64 index = 0;
    qint64 offset = 0;
    Locate(*image, channel->block_size, block, &index, &offset);
    errcode_t error = 0;
    const qint64 done =
        Transfer(*image, index, offset, bytes, static_cast<const char*>(data), EXT2_ET_SHORT_WRITE, &error,
                 WriteAt);
    if (!error)
        return 0;
    if (channel->write_error)
        return channel->write_error(channel, block, count, data, size_t(bytes), int(done), error);
    return error;
}

errcode_t multi_files_image_write_byte(io_channel channel, unsigned long offset, int count, const void* data)
{
    MultiFilesImage* image = nullptr;
    if (const errcode_t error = CheckTransfer(channel, &image))
        return error;
    const quint64 stride = image->parts.at(0).size;
    errcode_t error = 0;
    const qint64 bytes = count < 0 ? 0 : count;
    const qint64 done =
        Transfer(*image, offset / stride, qint64(offset % stride), bytes, static_cast<const char*>(data),
                 EXT2_ET_SHORT_WRITE, &error,
                 WriteAt);
    if (!error)
        return 0;
    if (channel->write_error)
        return channel->write_error(channel, 0, 0, data, size_t(bytes), int(done), error);
    return error;
}

errcode_t multi_files_image_flush(io_channel channel)
{
    MultiFilesImage* image = nullptr;
    if (const errcode_t error = CheckChannel(channel, &image))
        return error;
    return SyncParts(*image);
}

errcode_t multi_files_image_set_option(io_channel, const char*, const char*)
{
    return EXT2_ET_INVALID_ARGUMENT;
}
} // namespace

io_manager image_io_manager = &struct_multi_files_image_manager;

namespace VLFSIO
{
quint64 AddressableBytes(struct struct_io_channel* aChannel)
{
    MultiFilesImage* image = nullptr;
    if (!aChannel || aChannel->manager != image_io_manager || CheckChannel(aChannel, &image) != 0)
        return 0;
    const quint64 stride = image->parts.at(0).size;
    const int count = image->parts.size();
    return stride * quint64(count - 1) + qMin<quint64>(image->parts.at(count - 1).size, stride);
}

QByteArray PartName(struct struct_io_channel* aChannel, int aIndex)
{
    MultiFilesImage* image = nullptr;
    if (!aChannel || aChannel->manager != image_io_manager || CheckChannel(aChannel, &image) != 0 || aIndex < 0
        || aIndex >= image->parts.size())
        return QByteArray();
    return image->parts.at(aIndex).name;
}

int ResizedPart(struct struct_io_channel* aChannel)
{
    MultiFilesImage* image = nullptr;
    if (!aChannel || aChannel->manager != image_io_manager || CheckChannel(aChannel, &image) != 0)
        return -1;
    for (int i = 0; i < image->parts.size(); ++i) {
        struct stat st;
        if (::fstat(image->parts.at(i).file->handle(), &st) != 0 || st.st_size != qint64(image->parts.at(i).size))
            return i;
    }
    return -1;
}
} // namespace VLFSIO
