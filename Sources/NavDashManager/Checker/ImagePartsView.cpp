#define FUSE_USE_VERSION 31

#include "ImagePartsView.h"

#include "VLFSIO.h"

#include <ext2fs/ext2fs.h>
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <QDir>
#include <QFile>
#include <QSet>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

namespace
{
// The channel works in bytes: block n is byte n, and a negative count is a
// number of bytes.
constexpr int kByteBlocks = 1;

// The private folders are named "vorlix-image-check.<pid>.XXXXXX" after the
// process that mounts in them. Each holds the check's lock file and the
// folder the view is mounted on.
const char kFolderPrefix[] = "vorlix-image-check.";
const char kLockName[] = "lock";
// The lock file before it is locked: the name it is made under.
const char kNewLockName[] = "lock.new";
const char kViewName[] = "view";

QByteArray FolderBase()
{
    QByteArray base = qgetenv("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir(QString::fromLocal8Bit(base)).exists())
        base = qgetenv("TMPDIR");
    if (base.isEmpty() || !QDir(QString::fromLocal8Bit(base)).exists())
        base = "/tmp";
    return base;
}

// Whether the name is a private folder's: the prefix, a process number and
// six characters.
bool IsCheckFolderName(const char* aName)
{
    const size_t prefix = sizeof(kFolderPrefix) - 1;
    if (std::strncmp(aName, kFolderPrefix, prefix) != 0)
        return false;
    const char* rest = aName + prefix;
    const char* dot = std::strchr(rest, '.');
    if (!dot || dot == rest || dot - rest > 10 || std::strlen(dot + 1) != 6)
        return false;
    for (const char* c = rest; c != dot; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

// Removes what a private folder holds and the folder itself (a view still
// mounted stays, and the folder with it).
void RemoveFolder(const QByteArray& aFolder)
{
    ::rmdir((aFolder + '/' + kViewName).constData());
    ::unlink((aFolder + '/' + kNewLockName).constData());
    ::unlink((aFolder + '/' + kLockName).constData());
    ::rmdir(aFolder.constData());
}

// Makes the private folder with the check's lock file in it, locked (the
// descriptor in aLock, held until the check ends), and the empty folder the
// view is mounted on. The lock file is made and locked under another name
// and only then given its own, so that a lock file is never found unlocked
// while its check lives. The folder's path, or empty with a reason.
QByteArray PrivateFolder(int* aLock, QString* aError)
{
    const QByteArray base = FolderBase();
    QByteArray pattern = base + '/' + kFolderPrefix + QByteArray::number(qint64(::getpid())) + ".XXXXXX";
    // mkdtemp makes the folder with mode 0700.
    if (!::mkdtemp(pattern.data())) {
        *aError = QStringLiteral("cannot make a private folder in %1: %2")
                      .arg(QString::fromLocal8Bit(base), QString::fromLocal8Bit(std::strerror(errno)));
        return QByteArray();
    }
    const int folder = ::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int lock = folder < 0
        ? -1
        : ::openat(folder, kNewLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    const bool made = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0
        && ::renameat(folder, kNewLockName, folder, kLockName) == 0 && ::mkdirat(folder, kViewName, S_IRWXU) == 0;
    const int error = errno;
    if (folder >= 0)
        ::close(folder);
    if (!made) {
        *aError = QStringLiteral("cannot prepare the private folder %1: %2")
                      .arg(QString::fromLocal8Bit(pattern), QString::fromLocal8Bit(std::strerror(error)));
        if (lock >= 0)
            ::close(lock);
        RemoveFolder(pattern);
        return QByteArray();
    }
    *aLock = lock;
    return pattern;
}

// Moves this process into a mount namespace of its own whose mounts reach no
// other namespace, so that the view (and the checker started afterwards,
// which inherits the namespace) stays out of every other program's table of
// mounts, the volume watchers of desktops and of this application included.
// The namespace and its mounts end with the last process in it. Needs the
// right to administer mounts; false without it, and false where the root is
// no mount point (a chroot): the namespace is then new but its mounts still
// reach the others, so the view is mounted as without one.
bool EnterPrivateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    // Mount events of the new namespace stay in it.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A path as /proc/self/mountinfo writes it: blanks, tabs, new lines and
// backslashes as octal escapes ("\040").
QByteArray MountInfoPath(const QByteArray& aField)
{
    QByteArray path;
    for (int i = 0; i < aField.size(); ++i) {
        const char c = aField.at(i);
        if (c == '\\' && i + 3 < aField.size() && aField.at(i + 1) >= '0' && aField.at(i + 1) <= '3') {
            bool ok = false;
            const int code = aField.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                path += char(code);
                i += 3;
                continue;
            }
        }
        path += c;
    }
    return path;
}

// Runs fusermount3 -u -z on a view: a lazy unmount, which also ends a view
// whose process is gone ("Transport endpoint is not connected"). fusermount3
// unmounts only a FUSE mount of the calling user. Before the serving thread
// exists, on the thread that mounts; waits for it to end.
void LazyUnmount(const QByteArray& aPath)
{
    const char* const program = "/usr/bin/fusermount3";
    const pid_t child = ::fork();
    if (child == 0) {
        const char* argv[] = {"fusermount3", "-u", "-z", aPath.constData(), nullptr};
        ::execv(program, const_cast<char**>(argv));
        ::execvp("fusermount3", const_cast<char**>(argv));
        ::_exit(127);
    }
    if (child < 0)
        return;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// How long a view mounted by an earlier version is given to answer whether
// its program still serves it.
constexpr int kServerWaitMs = 1000;

// In a child of fork: standard input, output and error on /dev/null (no
// longer the pipes to the program that started this one) and every other
// descriptor closed but aKept, so that a child that outlives its question
// holds neither the program's pipes nor the card's parts. Only
// async-signal-safe calls, opening and duplicating as plain system calls: a
// memory checker's wrappers of them note descriptors under a lock that the
// thread reaping an earlier child may have held at the fork.
void KeepOnly(int aKept)
{
    const int null = int(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR));
    for (int fd = 0; fd < 3; ++fd) {
        if (fd == aKept || fd == null)
            continue;
        if (null < 0 || ::syscall(SYS_dup3, null, fd, 0) < 0)
            ::close(fd);
    }
    const unsigned first = 3;
    const bool below = unsigned(aKept) <= first || ::close_range(first, unsigned(aKept) - 1, 0) == 0;
    if (below && ::close_range(unsigned(aKept) + 1, ~0U, 0) == 0)
        return;
    for (int fd = int(first); fd < 65536; ++fd) {
        if (fd != aKept)
            ::close(fd);
    }
}

// Reaps a child that was killed while it waited on a file system, without
// waiting for it here: a file system whose program has taken the request
// and does not answer keeps even a killed process until it answers. A
// thread of its own waits for it (this program ends all the same); without
// a thread, the kernel's end of this program is the child's end too (it
// dies with its parent, PR_SET_PDEATHSIG).
void ReapLater(pid_t aChild)
{
    try {
        std::thread([aChild] {
            while (::waitpid(aChild, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        ::waitpid(aChild, nullptr, WNOHANG);
    }
}

// Whether the FUSE file system mounted at aPath has lost the program that
// served it: the kernel then fails every request at once with ENOTCONN
// ("Transport endpoint is not connected"), while a view whose program lives
// answers, or keeps its caller waiting. A child process asks, and is waited
// for at most kServerWaitMs; one that is still waiting then is killed (it
// ends when the file system lets it go) and reaped by a thread of its own,
// and the view counts as served. The child holds nothing of this program's
// but the pipe it answers on.
bool ServerGone(const QByteArray& aPath)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls; this program's handlers are not the
        // child's.
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            ::signal(signal, SIG_DFL);
        ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::getppid() != parent)
            ::_exit(1);
        KeepOnly(fds[1]);
        struct statvfs info;
        const char gone = ::statvfs(aPath.constData(), &info) != 0 && errno == ENOTCONN ? 1 : 0;
        ::_exit(::write(fds[1], &gone, 1) == 1 ? 0 : 1);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return false;
    }
    struct pollfd ready = {fds[0], POLLIN, 0};
    char gone = 0;
    const bool answered = ::poll(&ready, 1, kServerWaitMs) == 1 && ::read(fds[0], &gone, 1) == 1;
    ::close(fds[0]);
    if (answered) {
        // It has answered and ends at once.
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    } else {
        ::kill(child, SIGKILL);
        ReapLater(child);
    }
    return answered && gone == 1;
}

// The mount points of this mount namespace, and among them those of the
// views of the calling user (mounts of type "fuse.vorlix-image" whose FUSE
// user_id is this user's).
struct MountPoints
{
    QSet<QByteArray> all;
    QSet<QByteArray> ownViews;
};

MountPoints ReadMountPoints()
{
    MountPoints points;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return points;
    const QByteArray owner = "user_id=" + QByteArray::number(::getuid());
    for (const QByteArray& line : table.readAll().split('\n')) {
        // ID parent device root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        const int separator = fields.indexOf("-");
        if (separator < 5 || separator + 3 >= fields.size())
            continue;
        const QByteArray path = MountInfoPath(fields.at(4));
        points.all.insert(path);
        if (fields.at(separator + 1) == "fuse.vorlix-image" && fields.at(separator + 3).split(',').contains(owner))
            points.ownViews.insert(path);
    }
    return points;
}

// Names the first part of the image that is a symbolic link or no regular
// file, for the message of an open that failed (the open decided; this only
// says why).
QString OddPart(const QByteArray& aFirstPart)
{
    QByteArray name = aFirstPart;
    const int size = name.size();
    const bool numbered = size >= 4 && std::isdigit(static_cast<unsigned char>(name.at(size - 1)))
                          && std::isdigit(static_cast<unsigned char>(name.at(size - 2)))
                          && std::isdigit(static_cast<unsigned char>(name.at(size - 3)))
                          && !std::isdigit(static_cast<unsigned char>(name.at(size - 4)));
    int number = numbered ? name.right(3).toInt() : 0;
    for (;;) {
        struct stat st;
        if (::lstat(name.constData(), &st) != 0)
            return QString();
        if (S_ISLNK(st.st_mode))
            return QStringLiteral("%1 is a symbolic link").arg(QString::fromLocal8Bit(name));
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("%1 is not a regular file").arg(QString::fromLocal8Bit(name));
        if (!numbered || ++number > 255)
            return QString();
        name.replace(size - 3, 3, QByteArray::number(number, 16).toUpper().rightJustified(3, '0'));
    }
}

// The block size of the file system in the image when the channel refuses
// it (its parts' stride is no whole number of such blocks, which a mount of
// the card refuses too); 0 when it fits, and when the primary superblock is
// unreadable or damaged (the checker then looks for a backup, as on any
// card). The channel goes back to bytes.
qint64 MisfitBlockSize(io_channel aChannel)
{
    struct ext2_super_block super;
    if (io_channel_read_blk64(aChannel, SUPERBLOCK_OFFSET, -int(sizeof(super)), &super) != 0
        || super.s_magic != EXT2_SUPER_MAGIC
        || super.s_log_block_size > EXT2_MAX_BLOCK_LOG_SIZE - EXT2_MIN_BLOCK_LOG_SIZE)
        return 0;
    const int blockSize = EXT2_MIN_BLOCK_SIZE << super.s_log_block_size;
    const bool fits = io_channel_set_blksize(aChannel, blockSize) == 0;
    io_channel_set_blksize(aChannel, kByteBlocks);
    return fits ? 0 : blockSize;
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

    // A failed transfer is an I/O error of the file (never zeros), and
    // counted: a check that met one has not seen the card as it is.
    static int Failed(ImagePartsView* aSelf)
    {
        ++aSelf->iIoErrors;
        return -EIO;
    }

    static int Read(const char*, char* aBuffer, size_t aSize, off_t aOffset, struct fuse_file_info*)
    {
        ImagePartsView* self = Self();
        const size_t bytes = Clamp(aOffset, aSize);
        if (bytes == 0)
            return 0;
        const errcode_t error =
            io_channel_read_blk64(self->iChannel, static_cast<unsigned long long>(aOffset), -int(bytes), aBuffer);
        return error ? Failed(self) : int(bytes);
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
        // The channel never writes past a part's end, so a part cut meanwhile
        // fails the write rather than growing again.
        const errcode_t error =
            io_channel_write_blk64(self->iChannel, static_cast<unsigned long long>(aOffset), -int(bytes), aBuffer);
        return error ? Failed(self) : int(bytes);
    }

    static int Fsync(const char*, int, struct fuse_file_info*)
    {
        ImagePartsView* self = Self();
        const errcode_t error = io_channel_flush(self->iChannel);
        if (error)
            self->iSyncError = int(error);
        return error ? Failed(self) : 0;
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
        const QString odd = OddPart(aFirstPart);
        *aError = QStringLiteral("cannot open the parts of %1: %2")
                      .arg(QString::fromLocal8Bit(aFirstPart),
                           odd.isEmpty() ? QString::fromLocal8Bit(error_message(error))
                                         : odd + QStringLiteral("; every part must be a regular file"));
        return false;
    }
    const qint64 misfit = MisfitBlockSize(channel);
    if (misfit > 0) {
        io_channel_close(channel);
        *aError = QStringLiteral("cannot open the parts of %1: its part size is no whole number of the file "
                                 "system's %2-byte blocks")
                      .arg(QString::fromLocal8Bit(aFirstPart))
                      .arg(misfit);
        return false;
    }
    iChannel = channel;
    iWritable = aWritable;
    iSize = VLFSIO::AddressableBytes(channel);
    const int slash = aFirstPart.lastIndexOf('/');
    iName = aFirstPart.mid(slash + 1);
    return true;
}

QByteArray ImagePartsView::ResizedPart() const
{
    if (!iChannel)
        return iResized;
    return VLFSIO::PartName(iChannel, VLFSIO::ResizedPart(iChannel));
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
    RemoveStaleFolders();
    iPrivate = EnterPrivateMountNamespace();
    iFolder = PrivateFolder(&iLock, aError);
    if (iFolder.isEmpty())
        return false;
    const QByteArray mountPoint = iFolder + '/' + kViewName;

    // libfuse takes its options like a command line. In a namespace of its
    // own the mount ends with the namespace; elsewhere auto_unmount has it
    // removed by fusermount3 when this process ends in any way.
    char program[] = "vorlix-image-check";
    char optionFlag[] = "-o";
    // The volume watchers of this application know the view by its type
    // "fuse.vorlix-image" and leave it alone (Platform::VolumeTable::Kind).
    char privateOptions[] = "fsname=vorlix-image,subtype=vorlix-image";
    char sharedOptions[] = "auto_unmount,fsname=vorlix-image,subtype=vorlix-image";
    char* argv[] = {program, optionFlag, iPrivate ? privateOptions : sharedOptions, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    const struct fuse_operations ops = ImagePartsViewOps::Operations();
    iFuse = fuse_new(&args, &ops, sizeof(ops), this);
    // fuse_new may have copied the options into memory of its own.
    fuse_opt_free_args(&args);
    if (!iFuse) {
        *aError = QStringLiteral("the FUSE library refused the view");
        ReleaseFolder();
        return false;
    }
    if (fuse_mount(iFuse, mountPoint.constData()) != 0) {
        *aError = QStringLiteral("mounting the view on %1 was refused").arg(QString::fromLocal8Bit(mountPoint));
        fuse_destroy(iFuse);
        iFuse = nullptr;
        ReleaseFolder();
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

void ImagePartsView::RemoveStaleFolders()
{
    const QByteArray base = FolderBase();
    char resolved[PATH_MAX];
    if (!::realpath(base.constData(), resolved))
        return;
    const MountPoints mounts = ReadMountPoints();
    DIR* folder = ::opendir(base.constData());
    if (!folder)
        return;
    const int at = ::dirfd(folder);
    while (const struct dirent* entry = ::readdir(folder)) {
        // A folder that is itself a mount point is not opened: that would
        // ask its file system, which may not answer. A view of this user's
        // there is an earlier version's, which mounted its view on the
        // private folder itself and kept no lock file: once no program
        // serves it any more (its check was killed), it is unmounted lazily
        // and the folder, empty then, removed. Any other mount stays.
        const QByteArray path = QByteArray(resolved) + '/' + entry->d_name;
        if (!IsCheckFolderName(entry->d_name))
            continue;
        if (mounts.all.contains(path)) {
            if (mounts.ownViews.contains(path) && ServerGone(path)) {
                LazyUnmount(path);
                ::unlinkat(at, entry->d_name, AT_REMOVEDIR);
            }
            continue;
        }
        const int own = ::openat(at, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (own < 0)
            continue;
        struct stat st;
        const int lock = ::fstat(own, &st) == 0 && st.st_uid == ::geteuid()
            ? ::openat(own, kLockName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
            : -1;
        // A folder without a lock file (one being made, or another
        // program's) is left alone. A lock that cannot be taken is held by
        // a check that still runs, whatever its process number looks like
        // from here (a check in another PID namespace has a number that
        // means nothing, or another process, in this one).
        struct stat locked;
        struct stat named;
        if (lock >= 0 && ::fstat(lock, &locked) == 0 && S_ISREG(locked.st_mode) && locked.st_uid == ::geteuid()
            && ::flock(lock, LOCK_EX | LOCK_NB) == 0 && ::fstatat(own, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
            // The check has ended without removing its folder (it was
            // killed): its view, where auto_unmount could not remove it
            // ("Transport endpoint is not connected"), and then the folder.
            const QByteArray view = path + '/' + kViewName;
            if (mounts.ownViews.contains(view))
                LazyUnmount(view);
            if (::unlinkat(own, kViewName, AT_REMOVEDIR) == 0 || errno == ENOENT) {
                ::unlinkat(own, kNewLockName, 0);
                ::unlinkat(own, kLockName, 0);
                ::unlinkat(at, entry->d_name, AT_REMOVEDIR);
            }
        }
        if (lock >= 0)
            ::close(lock);
        ::close(own);
    }
    ::closedir(folder);
}

void ImagePartsView::ReleaseFolder()
{
    if (!iFolder.isEmpty()) {
        // Removed while still locked, so that no other check takes the
        // folder for a stale one meanwhile.
        RemoveFolder(iFolder);
        iFolder.clear();
    }
    if (iLock >= 0) {
        ::close(iLock);
        iLock = -1;
    }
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
    ReleaseFolder();
    bool synced = iSyncError.load() == 0;
    if (iChannel) {
        iResized = ResizedPart();
        synced = io_channel_close(iChannel) == 0 && synced;
        iChannel = nullptr;
    }
    return synced;
}
