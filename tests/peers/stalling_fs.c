/* A FUSE file system for tests: a folder that stops answering on demand.
 *
 *   stalling_fs [--stall OP[,OP...]] [--interruptible] --control FILE BACKING MOUNTPOINT
 *
 * Shows the folder BACKING at MOUNTPOINT, every operation passed through to
 * it. While FILE exists, the operations named by --stall do not answer:
 * each waits (looking every 10 ms) until FILE is gone, then does its work.
 * OP is one of write, read, open, create, getattr, statfs, readdir, rename,
 * unlink, xattr, or all; the default is write. FILE is an absolute path
 * outside the mount. With --interruptible, a stalled operation whose caller
 * is interrupted by a signal gives up with EINTR, as a network file system
 * mounted "intr" does; without it, only the unmount ends the stall.
 *
 * It runs in the foreground and prints "mounted MOUNTPOINT" on standard
 * output once the kernel has the mount. SIGTERM or SIGINT unmounts and ends
 * it (a stalled operation then gives up with EINTR); auto_unmount takes the
 * mount away if it is killed. Tests start it in a mount namespace of their
 * own, so that nobody else meets the stalled folder.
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
    kAll = (1 << 10) - 1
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
static int sInterruptible;

/* Waits while the control file exists, when the operation is one that stalls;
 * 0, or -EINTR when the file system is being unmounted (or, interruptible,
 * when the caller was interrupted). */
static int Stall(int operation)
{
    if (!(sStalled & operation))
        return 0;
    while (access(sControl, F_OK) == 0) {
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

#define STALL(operation)                                                                                               \
    do {                                                                                                               \
        const int stalled = Stall(operation);                                                                          \
        if (stalled)                                                                                                   \
            return stalled;                                                                                            \
    } while (0)

static void* Init(struct fuse_conn_info* connection, struct fuse_config* config)
{
    (void)connection;
    /* Every answer comes from the backing folder as it is now. */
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
    STALL(kGetattr);
    if (file)
        return fstat((int)file->fh, st) == 0 ? 0 : -errno;
    BACKING(full, path);
    return lstat(full, st) == 0 ? 0 : -errno;
}

static int Access(const char* path, int mode)
{
    BACKING(full, path);
    return access(full, mode) == 0 ? 0 : -errno;
}

static int Readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* file,
                   enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)file;
    (void)flags;
    STALL(kReaddir);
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
    BACKING(full, path);
    return mkdir(full, mode) == 0 ? 0 : -errno;
}

static int Rmdir(const char* path)
{
    STALL(kUnlink);
    BACKING(full, path);
    return rmdir(full) == 0 ? 0 : -errno;
}

static int Unlink(const char* path)
{
    STALL(kUnlink);
    BACKING(full, path);
    return unlink(full) == 0 ? 0 : -errno;
}

static int Rename(const char* from, const char* to, unsigned int flags)
{
    STALL(kRename);
    BACKING(fullFrom, from);
    BACKING(fullTo, to);
    return renameat2(AT_FDCWD, fullFrom, AT_FDCWD, fullTo, flags) == 0 ? 0 : -errno;
}

static int Chmod(const char* path, mode_t mode, struct fuse_file_info* file)
{
    if (file)
        return fchmod((int)file->fh, mode) == 0 ? 0 : -errno;
    BACKING(full, path);
    return chmod(full, mode) == 0 ? 0 : -errno;
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* file)
{
    STALL(kWrite);
    if (file)
        return ftruncate((int)file->fh, size) == 0 ? 0 : -errno;
    BACKING(full, path);
    return truncate(full, size) == 0 ? 0 : -errno;
}

static int Utimens(const char* path, const struct timespec times[2], struct fuse_file_info* file)
{
    if (file)
        return futimens((int)file->fh, times) == 0 ? 0 : -errno;
    BACKING(full, path);
    return utimensat(AT_FDCWD, full, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int Open(const char* path, struct fuse_file_info* file)
{
    STALL(kOpen);
    BACKING(full, path);
    const int fd = open(full, file->flags);
    if (fd < 0)
        return -errno;
    file->fh = (uint64_t)fd;
    return 0;
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* file)
{
    STALL(kCreate);
    BACKING(full, path);
    const int fd = open(full, file->flags, mode);
    if (fd < 0)
        return -errno;
    file->fh = (uint64_t)fd;
    return 0;
}

static int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    (void)path;
    STALL(kRead);
    const ssize_t done = pread((int)file->fh, buffer, size, offset);
    return done < 0 ? -errno : (int)done;
}

static int Write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    (void)path;
    STALL(kWrite);
    /* A file opened to append appends whatever the offset. */
    const ssize_t done = pwrite((int)file->fh, buffer, size, offset);
    return done < 0 ? -errno : (int)done;
}

static int Statfs(const char* path, struct statvfs* st)
{
    STALL(kStatfs);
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
    (void)path;
    STALL(kWrite);
    const int done = dataOnly ? fdatasync((int)file->fh) : fsync((int)file->fh);
    return done == 0 ? 0 : -errno;
}

static int Setxattr(const char* path, const char* name, const char* value, size_t size, int flags)
{
    STALL(kXattr);
    BACKING(full, path);
    return lsetxattr(full, name, value, size, flags) == 0 ? 0 : -errno;
}

static int Getxattr(const char* path, const char* name, char* value, size_t size)
{
    STALL(kXattr);
    BACKING(full, path);
    const ssize_t length = lgetxattr(full, name, value, size);
    return length < 0 ? -errno : (int)length;
}

static int Listxattr(const char* path, char* list, size_t size)
{
    STALL(kXattr);
    BACKING(full, path);
    const ssize_t length = llistxattr(full, list, size);
    return length < 0 ? -errno : (int)length;
}

static int Removexattr(const char* path, const char* name)
{
    STALL(kXattr);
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
    fputs("usage: stalling_fs [--stall OP[,OP...]] [--interruptible] --control FILE BACKING MOUNTPOINT\n"
          "OP: write read open create getattr statfs readdir rename unlink xattr all\n",
          stderr);
    return 2;
}

int main(int argc, char* argv[])
{
    int at = 1;
    for (; at + 1 < argc && strncmp(argv[at], "--", 2) == 0; at += 2) {
        if (strcmp(argv[at], "--interruptible") == 0) {
            sInterruptible = 1;
            --at; /* no value */
        } else if (strcmp(argv[at], "--stall") == 0) {
            sStalled = ParseStalled(argv[at + 1]);
            if (sStalled <= 0)
                return Usage();
        } else if (strcmp(argv[at], "--control") == 0) {
            if (argv[at + 1][0] != '/' || snprintf(sControl, PATH_MAX, "%s", argv[at + 1]) >= PATH_MAX)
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
    char* fuseArguments[]
        = {argv[0], "-f", "-o", "auto_unmount,fsname=stalling_fs,subtype=stalling", (char*)sMountPoint, NULL};
    return fuse_main(5, fuseArguments, &kPassThrough, NULL);
}
