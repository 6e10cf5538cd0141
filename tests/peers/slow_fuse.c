// A file system that answers slowly on demand, for tests of what waits on a
// mounted file system: a root folder holding empty files of the given names.
// Every request (getattr, statfs, readdir, open, read) first waits for as
// many milliseconds as the delay file holds (a decimal number; a missing or
// empty file is 0). The file is read again every 20 ms while a request
// waits, so writing 0 into it lets every waiting request go at once.
//
//   slow_fuse MOUNTPOINT DELAYFILE [--type NAME] [--blkdev DEVICE] [--log] [NAME ...]
//
// --type names the file system's subtype (mountinfo shows "fuse.NAME";
// default "slowshare"). --blkdev DEVICE mounts it as a block-device file
// system instead (mountinfo shows "fuseblk" and the source DEVICE), as the
// drivers of NTFS and exFAT volumes do; that needs root and a block device
// (a loop device will do). With --log, every request is written to standard
// output as it comes, one line "REQUEST <operation> <path>". The
// program prints "READY" once the kernel has taken the mount, runs in the
// foreground, serves requests on several threads and ends on SIGTERM or
// SIGINT (the mount point then no longer answers; unmount it).
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define MAX_NAMES 32

static const char* sDelayFile;
static int sLog;
static const char* sNames[MAX_NAMES];
static int sNameCount;

static long DelayMs(void)
{
    FILE* file = fopen(sDelayFile, "re");
    if (!file)
        return 0;
    long value = 0;
    if (fscanf(file, "%ld", &value) != 1)
        value = 0;
    fclose(file);
    return value > 0 ? value : 0;
}

// Says which request came (with --log), then waits as long as the delay
// file says, measured from the request's start.
static void Wait(const char* aOperation, const char* aPath)
{
    if (sLog) {
        printf("REQUEST %s %s\n", aOperation, aPath);
        fflush(stdout);
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= DelayMs())
            return;
        const struct timespec slice = {0, 20 * 1000 * 1000};
        nanosleep(&slice, NULL);
    }
}

static int Known(const char* aPath)
{
    for (int i = 0; i < sNameCount; ++i) {
        if (aPath[0] == '/' && strcmp(aPath + 1, sNames[i]) == 0)
            return 1;
    }
    return 0;
}

static void* Init(struct fuse_conn_info* aConnection, struct fuse_config* aConfig)
{
    (void)aConnection;
    // No caching of names or attributes: every look reaches this program.
    aConfig->entry_timeout = 0;
    aConfig->attr_timeout = 0;
    aConfig->negative_timeout = 0;
    printf("READY\n");
    fflush(stdout);
    return NULL;
}

static int GetAttr(const char* aPath, struct stat* aStat, struct fuse_file_info* aFile)
{
    (void)aFile;
    Wait("getattr", aPath);
    memset(aStat, 0, sizeof *aStat);
    if (strcmp(aPath, "/") == 0) {
        aStat->st_mode = S_IFDIR | 0755;
        aStat->st_nlink = 2;
        return 0;
    }
    if (!Known(aPath))
        return -ENOENT;
    aStat->st_mode = S_IFREG | 0644;
    aStat->st_nlink = 1;
    return 0;
}

static int ReadDir(const char* aPath, void* aBuffer, fuse_fill_dir_t aFill, off_t aOffset, struct fuse_file_info* aFile,
                   enum fuse_readdir_flags aFlags)
{
    (void)aOffset;
    (void)aFile;
    (void)aFlags;
    Wait("readdir", aPath);
    if (strcmp(aPath, "/") != 0)
        return -ENOENT;
    aFill(aBuffer, ".", NULL, 0, 0);
    aFill(aBuffer, "..", NULL, 0, 0);
    for (int i = 0; i < sNameCount; ++i)
        aFill(aBuffer, sNames[i], NULL, 0, 0);
    return 0;
}

static int Open(const char* aPath, struct fuse_file_info* aFile)
{
    (void)aFile;
    Wait("open", aPath);
    return Known(aPath) ? 0 : -ENOENT;
}

static int Read(const char* aPath, char* aBuffer, size_t aSize, off_t aOffset, struct fuse_file_info* aFile)
{
    (void)aBuffer;
    (void)aSize;
    (void)aOffset;
    (void)aFile;
    Wait("read", aPath);
    return 0;
}

static int StatFs(const char* aPath, struct statvfs* aStat)
{
    Wait("statfs", aPath);
    memset(aStat, 0, sizeof *aStat);
    aStat->f_bsize = 4096;
    aStat->f_frsize = 4096;
    aStat->f_blocks = 1024;
    aStat->f_bfree = 512;
    aStat->f_bavail = 512;
    aStat->f_namemax = 255;
    return 0;
}

static const struct fuse_operations kOperations = {
    .getattr = GetAttr,
    .open = Open,
    .read = Read,
    .statfs = StatFs,
    .readdir = ReadDir,
    .init = Init,
};

int main(int argc, char* argv[])
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s MOUNTPOINT DELAYFILE [--type NAME] [--blkdev DEVICE] [--log] [NAME ...]\n", argv[0]);
        return 2;
    }
    sDelayFile = argv[2];
    const char* type = "slowshare";
    const char* device = NULL;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--type") == 0 && i + 1 < argc)
            type = argv[++i];
        else if (strcmp(argv[i], "--blkdev") == 0 && i + 1 < argc)
            device = argv[++i];
        else if (strcmp(argv[i], "--log") == 0)
            sLog = 1;
        else if (sNameCount < MAX_NAMES && argv[i][0] != '\0' && !strchr(argv[i], '/'))
            sNames[sNameCount++] = argv[i];
    }
    char options[512];
    if (device)
        snprintf(options, sizeof options, "blkdev,fsname=%s,allow_other", device);
    else
        snprintf(options, sizeof options, "fsname=%s,subtype=%s,allow_other", type, type);
    char* arguments[] = {argv[0], "-f", "-o", options, argv[1], NULL};
    return fuse_main(5, arguments, &kOperations, NULL);
}
