#define FUSE_USE_VERSION 31

#include "ImagePartsView.h"

#include "VLFSIO.h"

#include <ext2fs/ext2fs.h>
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The channel works in bytes: block n is byte n, and a negative count is a
// number of bytes.
constexpr int kByteBlocks = 1;

QByteArray PrivateFolder(QString* aError)
{
    QByteArray base = qgetenv("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir(QString::fromLocal8Bit(base)).exists())
        base = qgetenv("TMPDIR");
    if (base.isEmpty() || !QDir(QString::fromLocal8Bit(base)).exists())
        base = "/tmp";
    QByteArray pattern = base + "/vorlix-image-check.XXXXXX";
    // mkdtemp makes the folder with mode 0700.
    if (!::mkdtemp(pattern.data())) {
        *aError = QStringLiteral("cannot make a private folder in %1: %2")
                      .arg(QString::fromLocal8Bit(base), QString::fromLocal8Bit(std::strerror(errno)));
        return QByteArray();
    }
    return pattern;
}
} // namespace

struct ImagePartsViewOps
{
    static ImagePartsView* Self() { return static_cast<ImagePartsView*>(fuse_get_context()->private_data); }

    static bool IsFile(const char* aPath)
    {
        return aPath[0] == '/' && Self()->iName == QByteArray(aPath + 1);
    }

    static int GetAttr(const char* aPath, struct stat* aStat, struct fuse_file_info*)
    {
        ImagePartsView* self = Self();
        std::memset(aStat, 0, sizeof(*aStat));
        aStat->st_uid = ::getuid();
        aStat->st_gid = ::getgid();
        if (std::strcmp(aPath, "/") == 0) {
            aStat->st_mode = S_IFDIR | 0500;
            aStat->st_nlink = 2;
            return 0;
        }
        if (!IsFile(aPath))
            return -ENOENT;
        aStat->st_mode = S_IFREG | (self->iWritable ? 0600 : 0400);
        aStat->st_nlink = 1;
        aStat->st_size = off_t(self->iSize);
        aStat->st_blksize = 4096;
        aStat->st_blocks = off_t((self->iSize + 511) / 512);
        return 0;
    }

    static int ReadDir(const char* aPath, void* aBuffer, fuse_fill_dir_t aFill, off_t, struct fuse_file_info*,
                       enum fuse_readdir_flags)
    {
        if (std::strcmp(aPath, "/") != 0)
            return -ENOENT;
        aFill(aBuffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
        aFill(aBuffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
        aFill(aBuffer, Self()->iName.constData(), nullptr, 0, fuse_fill_dir_flags(0));
        return 0;
    }

    static int Open(const char* aPath, struct fuse_file_info* aInfo)
    {
        if (!IsFile(aPath))
            return -ENOENT;
        if ((aInfo->flags & O_ACCMODE) != O_RDONLY && !Self()->iWritable)
            return -EACCES;
        return 0;
    }

    // The part of [offset, offset + size) inside the image; 0 at or past its end.
    static size_t Clamp(off_t aOffset, size_t aSize)
    {
        const quint64 size = Self()->iSize;
        if (aOffset < 0 || quint64(aOffset) >= size)
            return 0;
        return size_t(qMin<quint64>(aSize, size - quint64(aOffset)));
    }

    static int Read(const char*, char* aBuffer, size_t aSize, off_t aOffset, struct fuse_file_info*)
    {
        const size_t bytes = Clamp(aOffset, aSize);
        if (bytes == 0)
            return 0;
        const errcode_t error = io_channel_read_blk64(Self()->iChannel, static_cast<unsigned long long>(aOffset), -int(bytes),
                                                      aBuffer);
        return error ? -EIO : int(bytes);
    }

    static int Write(const char*, const char* aBuffer, size_t aSize, off_t aOffset, struct fuse_file_info*)
    {
        ImagePartsView* self = Self();
        if (!self->iWritable)
            return -EACCES;
        const size_t bytes = Clamp(aOffset, aSize);
        // The image cannot grow: its size is the parts' size.
        if (bytes == 0)
            return aSize == 0 ? 0 : -ENOSPC;
        const errcode_t error =
            io_channel_write_blk64(self->iChannel, static_cast<unsigned long long>(aOffset), -int(bytes), aBuffer);
        return error ? -EIO : int(bytes);
    }

    static int Fsync(const char*, int, struct fuse_file_info*)
    {
        const errcode_t error = io_channel_flush(Self()->iChannel);
        if (error)
            Self()->iSyncError = int(error);
        return error ? -EIO : 0;
    }

    static struct fuse_operations Operations()
    {
        struct fuse_operations ops;
        std::memset(&ops, 0, sizeof(ops));
        ops.getattr = GetAttr;
        ops.readdir = ReadDir;
        ops.open = Open;
        ops.read = Read;
        ops.write = Write;
        ops.fsync = Fsync;
        return ops;
    }
};

ImagePartsView::~ImagePartsView()
{
    Unmount();
}

bool ImagePartsView::Open(const QByteArray& aFirstPart, bool aWritable, QString* aError)
{
    io_channel channel = nullptr;
    errcode_t error = image_io_manager->open(aFirstPart.constData(), aWritable ? IO_FLAG_RW : 0, &channel);
    if (!error) {
        error = io_channel_set_blksize(channel, kByteBlocks);
        if (error)
            io_channel_close(channel);
    }
    if (error) {
        *aError = QStringLiteral("cannot open the parts of %1: %2")
                      .arg(QString::fromLocal8Bit(aFirstPart), QString::fromLocal8Bit(error_message(error)));
        return false;
    }
    iChannel = channel;
    iWritable = aWritable;
    iSize = VLFSIO::AddressableBytes(channel);
    const int slash = aFirstPart.lastIndexOf('/');
    iName = aFirstPart.mid(slash + 1);
    return true;
}

bool ImagePartsView::Mount(QString* aError)
{
    if (!iChannel) {
        *aError = QStringLiteral("no image is open");
        return false;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        *aError = QStringLiteral("/dev/fuse is not available: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    iFolder = PrivateFolder(aError);
    if (iFolder.isEmpty())
        return false;

    // libfuse takes its options like a command line; auto_unmount has the
    // mount removed by fusermount3 when this process ends in any way.
    char program[] = "vorlix-image-check";
    char optionFlag[] = "-o";
    char options[] = "auto_unmount,fsname=vorlix-image,subtype=vorlix-image";
    char* argv[] = {program, optionFlag, options, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    const struct fuse_operations ops = ImagePartsViewOps::Operations();
    iFuse = fuse_new(&args, &ops, sizeof(ops), this);
    // fuse_new may have copied the options into memory of its own.
    fuse_opt_free_args(&args);
    if (!iFuse) {
        *aError = QStringLiteral("the FUSE library refused the view");
        ::rmdir(iFolder.constData());
        iFolder.clear();
        return false;
    }
    if (fuse_mount(iFuse, iFolder.constData()) != 0) {
        *aError = QStringLiteral("mounting the view on %1 was refused").arg(QString::fromLocal8Bit(iFolder));
        fuse_destroy(iFuse);
        iFuse = nullptr;
        ::rmdir(iFolder.constData());
        iFolder.clear();
        return false;
    }
    iMounted = true;
    iWake = ::eventfd(0, EFD_CLOEXEC);
    if (iWake < 0) {
        *aError = QStringLiteral("no event descriptor: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        Unmount();
        return false;
    }
    iLoop = std::thread([this] { Serve(); });
    return true;
}

void ImagePartsView::Serve()
{
    // libfuse's own loop, with a second descriptor to be woken by: the
    // session's descriptor is closed only once this loop has ended, never
    // under a read of it.
    struct fuse_session* session = fuse_get_session(iFuse);
    struct pollfd fds[2] = {{fuse_session_fd(session), POLLIN, 0}, {iWake, POLLIN, 0}};
    struct fuse_buf buffer;
    std::memset(&buffer, 0, sizeof(buffer));
    while (!fuse_session_exited(session)) {
        fds[0].revents = 0;
        fds[1].revents = 0;
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        const int received = fuse_session_receive_buf(session, &buffer);
        if (received == -EINTR)
            continue;
        if (received <= 0)
            break;
        fuse_session_process_buf(session, &buffer);
    }
    std::free(buffer.mem);
}

bool ImagePartsView::Unmount()
{
    if (iLoop.joinable()) {
        const uint64_t one = 1;
        if (::write(iWake, &one, sizeof(one)) != ssize_t(sizeof(one)))
            fuse_exit(iFuse);
        iLoop.join();
    }
    if (iWake >= 0) {
        ::close(iWake);
        iWake = -1;
    }
    if (iFuse) {
        if (iMounted) {
            fuse_unmount(iFuse);
            iMounted = false;
        }
        fuse_destroy(iFuse);
        iFuse = nullptr;
    }
    if (!iFolder.isEmpty()) {
        ::rmdir(iFolder.constData());
        iFolder.clear();
    }
    bool synced = iSyncError.load() == 0;
    if (iChannel) {
        synced = io_channel_close(iChannel) == 0 && synced;
        iChannel = nullptr;
    }
    return synced;
}
