/* A FUSE file system for tests: a folder that stops answering on demand.
 *
 *   stalling_fs [--stall OP[,OP...]] [--only SUFFIX] [--interruptible] [--log]
 *               [--type NAME] [--blkdev DEVICE] [--leave-mount] [--allow-other]
 *               --control FILE BACKING MOUNTPOINT
 *
 * Shows the folder BACKING at MOUNTPOINT, every operation passed through to
 * it. While FILE exists, the operations named by --stall do not answer: when
 * FILE holds a number, each waits that many milliseconds from its coming;
 * otherwise each waits until FILE is gone. FILE is read again every 10 ms
 * while an operation waits, so writing 0 into it or removing it lets every
 * waiting operation go at once. OP is one of write, read, open, create,
 * getattr, statfs, readdir, rename, unlink, xattr, or all; the default is
 * write. With --only, only those on a path that ends in SUFFIX stall (a
 * program's one file among others that keep answering). FILE is an
 * absolute path outside the mount. With --interruptible, a
 * stalled operation whose caller is interrupted by a signal gives up with
 * EINTR, as a network file system mounted "intr" does; without it, only the
 * unmount ends the stall.
 *
 * --log writes every operation to standard output as it comes, one line
 * "REQUEST <operation> <path>". --type names the file system (mountinfo
 * shows "fuse.NAME" and the source NAME; default "fuse.stalling" from
 * "stalling_fs"). --blkdev DEVICE mounts it as a block device's file system
 * instead (mountinfo shows "fuseblk" and the source DEVICE), as the drivers
 * of NTFS and exFAT volumes do; that needs root and a block device (a loop
 * device will do). --allow-other lets other users than the one who mounted
 * it in (FUSE's allow_other; for a mount of root's, the programs a test
 * runs as an ordinary user).
 *
 * It runs in the foreground, serves requests on several threads and prints
 * "mounted MOUNTPOINT" on standard output once the kernel has the mount.
 * SIGTERM or SIGINT unmounts and ends it (a stalled operation then gives up
 * with EINTR); auto_unmount takes the mount away if it is killed, unless
 * --leave-mount asks to leave it behind then, no longer connected, as a file
 * system whose program crashed leaves it. Tests start it in a mount
 * namespace of their own, so that nobody else meets the stalled folder.
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

enum {
    kWrite = 1 << 0,
    kRead = 1 << 1,
    kOpen = 1 << 2,
    kCreate = 1 << 3,
    kGetattr = 1 << 4,
    kStatfs = 1 << 5,
    kReaddir = 1 << 6,
    kRename = 1 << 7,
    kUnlink = 1 << 8,
    kXattr = 1 << 9,
    kAll = (1 << 10) - 1,
    kNever = 0 /* operations that never stall */
};

static const struct
{
    const char* name;
    int bit;
} kOperations[] = {
    {"write", kWrite},     {"read", kRead},     {"open", kOpen},       {"create", kCreate},
    {"getattr", kGetattr}, {"statfs", kStatfs}, {"readdir", kReaddir}, {"rename", kRename},
    {"unlink", kUnlink},   {"xattr", kXattr},   {"all", kAll},
};

static char sBacking[PATH_MAX];
static char sControl[PATH_MAX];
static const char* sMountPoint;
static int sStalled = kWrite;
static const char* sOnly;
static int sInterruptible;
static int sLog;

static long ElapsedMs(const struct timespec* start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start->tv_sec) * 1000 + (now.tv_nsec - start->tv_nsec) / 1000000;
}

/* Whether the operation that came at start waits still: the control file
 * exists and holds no number, or a number of milliseconds not yet passed. */
static int Stalled(const struct timespec* start)
{
    FILE* control = fopen(sControl, "re");
    if (!control)
        return 0;
    long delay = 0;
    const int number = fscanf(control, "%ld", &delay) == 1;
    fclose(control);
    return !number || ElapsedMs(start) < delay;
}

/* Says which operation came (with --log), then waits as the control file
 * says when the operation is one that stalls; 0, or -EINTR when the file
 * system is being unmounted (or, interruptible, when the caller was
 * interrupted). */
static int Request(int operation, const char* name, const char* path)
{
    if (sLog) {
        printf("REQUEST %s %s\n", name, path);
        fflush(stdout);
    }
    if (!(sStalled & operation))
        return 0;
    if (sOnly) {
        const size_t length = strlen(path);
        const size_t suffix = strlen(sOnly);
        if (length < suffix || strcmp(path + length - suffix, sOnly) != 0)
            return 0;
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (Stalled(&start)) {
        struct fuse_context* context = fuse_get_context();
        if (context && context->fuse && fuse_session_exited(fuse_get_session(context->fuse)))
            return -EINTR;
        /* The kernel's interrupt of the request (its caller got a signal),
         * which the stall notices as it looks. */
        if (sInterruptible && fuse_interrupted())
            return -EINTR;
        usleep(10000);
    }
    return 0;
}

/* The backing path of a path in the mount; false when it is too long. */
static int Backing(const char* path, char* out)
{
    return snprintf(out, PATH_MAX, "%s%s", sBacking, path) < PATH_MAX;
}

#define BACKING(name, path)                                                                                            \
    char name[PATH_MAX];                                                                                               \
    if (!Backing(path, name))                                                                                          \
        return -ENAMETOOLONG;

#define REQUEST(operation, name, path)                                                                                 \
    do {                                                                                                               \
        const int stalled = Request(operation, name, path);                                                            \
        if (stalled)                                                                                                   \
            return stalled;                                                                                            \
    } while (0)

static void* Init(struct fuse_conn_info* connection, struct fuse_config* config)
{
    (void)connection;
    /* Every answer comes from the backing folder as it is now, and every
     * look reaches this program. */
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 1;
    printf("mounted %s\n", sMountPoint);
    fflush(stdout);
    return NULL;
}

static int Getattr(const char* path, struct stat* st, struct fuse_file_info* file)
{
    REQUEST(kGetattr, "getattr", path);
    if (file)
        return fstat((int)file->fh, st) == 0 ? 0 : -errno;
    BACKING(full, path);
    return lstat(full, st) == 0 ? 0 : -errno;
}

static int Access(const char* path, int mode)
{
    REQUEST(kNever, "access", path);
    BACKING(full, path);
    return access(full, mode) == 0 ? 0 : -errno;
}

static int Readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* file,
                   enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)file;
    (void)flags;
    REQUEST(kReaddir, "readdir", path);
    BACKING(full, path);
    DIR* dir = opendir(full);
    if (!dir)
        return -errno;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        struct stat st;
        memset(&st, 0, sizeof(st));
        st.st_ino = entry->d_ino;
        st.st_mode = (mode_t)DTTOIF(entry->d_type);
        if (fill(buffer, entry->d_name, &st, 0, 0))
            break;
    }
    closedir(dir);
    return 0;
}

static int Mkdir(const char* path, mode_t mode)
{
    REQUEST(kNever, "mkdir", path);
    BACKING(full, path);
    return mkdir(full, mode) == 0 ? 0 : -errno;
}

static int Rmdir(const char* path)
{
    REQUEST(kUnlink, "rmdir", path);
    BACKING(full, path);
    return rmdir(full) == 0 ? 0 : -errno;
}

static int Unlink(const char* path)
{
    REQUEST(kUnlink, "unlink", path);
    BACKING(full, path);
    return unlink(full) == 0 ? 0 : -errno;
}

static int Rename(const char* from, const char* to, unsigned int flags)
{
    REQUEST(kRename, "rename", from);
    BACKING(fullFrom, from);
    BACKING(fullTo, to);
    return renameat2(AT_FDCWD, fullFrom, AT_FDCWD, fullTo, flags) == 0 ? 0 : -errno;
}

static int Chmod(const char* path, mode_t mode, struct fuse_file_info* file)
{
    REQUEST(kNever, "chmod", path);
    if (file)
        return fchmod((int)file->fh, mode) == 0 ? 0 : -errno;
    BACKING(full, path);
    return chmod(full, mode) == 0 ? 0 : -errno;
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* file)
{
    REQUEST(kWrite, "truncate", path);
    if (file)
        return ftruncate((int)file->fh, size) == 0 ? 0 : -errno;
    BACKING(full, path);
    return truncate(full, size) == 0 ? 0 : -errno;
}

static int Utimens(const char* path, const struct timespec times[2], struct fuse_file_info* file)
{
    REQUEST(kNever, "utimens", path);
    if (file)
        return futimens((int)file->fh, times) == 0 ? 0 : -errno;
    BACKING(full, path);
    return utimensat(AT_FDCWD, full, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int Open(const char* path, struct fuse_file_info* file)
{
    REQUEST(kOpen, "open", path);
    BACKING(full, path);
    const int fd = open(full, file->flags);
    if (fd < 0)
        return -errno;
    file->fh = (uint64_t)fd;
    return 0;
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* file)
{
    REQUEST(kCreate, "create", path);
    BACKING(full, path);
    const int fd = open(full, file->flags, mode);
    if (fd < 0)
        return -errno;
    file->fh = (uint64_t)fd;
    return 0;
}

static int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    REQUEST(kRead, "read", path ? path : "");
    const ssize_t done = pread((int)file->fh, buffer, size, offset);
    return done < 0 ? -errno : (int)done;
}

static int Write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    REQUEST(kWrite, "write", path ? path : "");
    /* A file opened to append appends whatever the offset. */
    const ssize_t done = pwrite((int)file->fh, buffer, size, offset);
    return done < 0 ? -errno : (int)done;
}

static int Statfs(const char* path, struct statvfs* st)
{
    REQUEST(kStatfs, "statfs", path);
    BACKING(full, path);
    return statvfs(full, st) == 0 ? 0 : -errno;
}

static int Flush(const char* path, struct fuse_file_info* file)
{
    (void)path;
    (void)file;
    return 0;
}

static int Release(const char* path, struct fuse_file_info* file)
{
    (void)path;
    close((int)file->fh);
    return 0;
}

static int Fsync(const char* path, int dataOnly, struct fuse_file_info* file)
{
    REQUEST(kWrite, "fsync", path ? path : "");
    const int done = dataOnly ? fdatasync((int)file->fh) : fsync((int)file->fh);
    return done == 0 ? 0 : -errno;
}

static int Setxattr(const char* path, const char* name, const char* value, size_t size, int flags)
{
    REQUEST(kXattr, "setxattr", path);
    BACKING(full, path);
    return lsetxattr(full, name, value, size, flags) == 0 ? 0 : -errno;
}

static int Getxattr(const char* path, const char* name, char* value, size_t size)
{
    REQUEST(kXattr, "getxattr", path);
    BACKING(full, path);
    const ssize_t length = lgetxattr(full, name, value, size);
    return length < 0 ? -errno : (int)length;
}

static int Listxattr(const char* path, char* list, size_t size)
{
    REQUEST(kXattr, "listxattr", path);
    BACKING(full, path);
    const ssize_t length = llistxattr(full, list, size);
    return length < 0 ? -errno : (int)length;
}

static int Removexattr(const char* path, const char* name)
{
    REQUEST(kXattr, "removexattr", path);
    BACKING(full, path);
    return lremovexattr(full, name) == 0 ? 0 : -errno;
}

static const struct fuse_operations kPassThrough = {
    .getattr = Getattr,
    .mkdir = Mkdir,
    .unlink = Unlink,
    .rmdir = Rmdir,
    .rename = Rename,
    .chmod = Chmod,
    .truncate = Truncate,
    .open = Open,
    .read = Read,
    .write = Write,
    .statfs = Statfs,
    .flush = Flush,
    .release = Release,
    .fsync = Fsync,
    .setxattr = Setxattr,
    .getxattr = Getxattr,
    .listxattr = Listxattr,
    .removexattr = Removexattr,
    .readdir = Readdir,
    .init = Init,
    .access = Access,
    .create = Create,
    .utimens = Utimens,
};

static int ParseStalled(const char* list)
{
    int bits = 0;
    const char* start = list;
    while (*start) {
        const char* end = strchr(start, ',');
        const size_t length = end ? (size_t)(end - start) : strlen(start);
        int found = 0;
        for (size_t i = 0; i < sizeof(kOperations) / sizeof(kOperations[0]); ++i) {
            if (strlen(kOperations[i].name) == length && strncmp(kOperations[i].name, start, length) == 0) {
                bits |= kOperations[i].bit;
                found = 1;
            }
        }
        if (!found)
            return -1;
        start += length + (end ? 1 : 0);
    }
    return bits;
}

static int Usage(void)
{
    fputs("usage: stalling_fs [--stall OP[,OP...]] [--only SUFFIX] [--interruptible] [--log] [--type NAME]\n"
          "                   [--blkdev DEVICE] [--leave-mount] [--allow-other] --control FILE BACKING MOUNTPOINT\n"
          "OP: write read open create getattr statfs readdir rename unlink xattr all\n",
          stderr);
    return 2;
}

/* A name for the mount options: no comma, no blank, nothing empty. */
static int IsOptionValue(const char* value)
{
    return value[0] != '\0' && strlen(value) < 200 && !strpbrk(value, ", \\\t\n");
}

int main(int argc, char* argv[])
{
    const char* type = NULL;
    const char* device = NULL;
    int leaveMount = 0;
    int allowOther = 0;
    int at = 1;
    for (; at < argc && strncmp(argv[at], "--", 2) == 0; ++at) {
        const char* option = argv[at];
        if (strcmp(option, "--interruptible") == 0) {
            sInterruptible = 1;
        } else if (strcmp(option, "--log") == 0) {
            sLog = 1;
        } else if (strcmp(option, "--leave-mount") == 0) {
            leaveMount = 1;
        } else if (strcmp(option, "--allow-other") == 0) {
            allowOther = 1;
        } else if (at + 1 >= argc) {
            return Usage();
        } else if (strcmp(option, "--stall") == 0) {
            sStalled = ParseStalled(argv[++at]);
            if (sStalled <= 0)
                return Usage();
        } else if (strcmp(option, "--only") == 0) {
            sOnly = argv[++at];
            if (!sOnly[0])
                return Usage();
        } else if (strcmp(option, "--control") == 0) {
            ++at;
            if (argv[at][0] != '/' || snprintf(sControl, PATH_MAX, "%s", argv[at]) >= PATH_MAX)
                return Usage();
        } else if (strcmp(option, "--type") == 0) {
            type = argv[++at];
            if (!IsOptionValue(type))
                return Usage();
        } else if (strcmp(option, "--blkdev") == 0) {
            device = argv[++at];
            if (!IsOptionValue(device))
                return Usage();
        } else {
            return Usage();
        }
    }
    if (argc - at != 2 || !sControl[0])
        return Usage();
    if (!realpath(argv[at], sBacking)) {
        fprintf(stderr, "stalling_fs: %s: %s\n", argv[at], strerror(errno));
        return 1;
    }
    sMountPoint = argv[at + 1];
    char options[512];
    char common[64];
    snprintf(common, sizeof common, "%s%s", leaveMount ? "" : "auto_unmount,", allowOther ? "allow_other," : "");
    if (device)
        snprintf(options, sizeof options, "%sblkdev,fsname=%s", common, device);
    else if (type)
        snprintf(options, sizeof options, "%sfsname=%s,subtype=%s", common, type, type);
    else
        snprintf(options, sizeof options, "%sfsname=stalling_fs,subtype=stalling", common);
    char* fuseArguments[] = {argv[0], "-f", "-o", options, (char*)sMountPoint, NULL};
    return fuse_main(5, fuseArguments, &kPassThrough, NULL);
}
