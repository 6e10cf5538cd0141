// The log folder's size while the Logger writes at a steady rate. A harness,
// not Google Benchmark:
//
//   build/bench/bin/LogFolderBench [--scale N]
//
// Three runs, each into a fresh folder, from four threads logging 1000-byte
// lines at an even pace:
//   1. 30 MB/s, for the time it takes to write the folder limit twice;
//   2. 150 MB/s, the same;
//   3. 150 MB/s for 10 s into a folder that refuses renames (the folder gets
//      the append-only attribute: files are created and appended to, never
//      renamed or removed; needs root and a file system that keeps the
//      attribute, otherwise the run is skipped with the reason).
// The rotation size (100 MiB), the folder limit (512 MiB) and the rates are
// divided by the scale (default 16): the runs then rotate as often per
// second as at the full rates and sizes, with everything in the same
// proportions. --scale 1 runs the full sizes.
//
// A second thread scans the folder without pause and keeps the peaks of the
// folder's total (each file counted once by its inode, so that a file renamed
// during a scan is not counted twice), of the largest rotated copy and of the
// current file. Figures are printed in bytes and in MiB at the full scale
// (bytes times the scale).
#include "Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kFunction = "LogFolderBench::Writer";
const int kLineBytes = 1000;
const int kThreads = 4;

struct Peaks
{
    qint64 total = 0;
    qint64 largestCopy = 0;
    qint64 current = 0;
    int files = 0;
};

// One scan of the folder: every regular file once, by inode.
Peaks Scan(const QByteArray& aFolder)
{
    Peaks now;
    DIR* dir = ::opendir(aFolder.constData());
    if (!dir)
        return now;
    std::set<ino_t> seen;
    const int dirFd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (!seen.insert(st.st_ino).second)
            continue;
        now.total += st.st_size;
        ++now.files;
        if (std::strcmp(entry->d_name, "Log.txt") == 0)
            now.current = st.st_size;
        else
            now.largestCopy = qMax(now.largestCopy, qint64(st.st_size));
    }
    ::closedir(dir);
    return now;
}

// Sets or clears the append-only attribute of a folder; the error text, or
// empty when done.
QString SetAppendOnly(const QString& aFolder, bool aOn)
{
    const int fd = ::open(QFile::encodeName(aFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    int flags = 0;
    QString error;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        flags = aOn ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(fd);
    return error;
}

void Run(const char* aName, double aBytesPerSecond, double aSeconds, int aScale, bool aRefuseRenames)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Log.txt"));
    if (aRefuseRenames) {
        const QString error = SetAppendOnly(dir.path(), true);
        if (!error.isEmpty()) {
            std::printf("%-34s skipped: the folder cannot be made append-only (%s)\n", aName, qPrintable(error));
            return;
        }
    }
    LoggerTimings timings;
    timings.rotateBytes /= aScale;
    timings.folderBytes /= aScale;
    auto logger = std::make_unique<Logger>(timings);
    logger->SetLevel(LoggerDefs::Information);
    logger->SetFileName(path, false);

    // 23 bytes of time stamp, "|10|Information|", the function, "|", the
    // text and a line feed.
    const int overhead = 23 + 16 + int(std::strlen(kFunction)) + 1 + 1;
    const QString text(kLineBytes - overhead, QLatin1Char('x'));

    std::atomic<bool> done{false};
    Peaks peaks;
    std::thread sampler([&] {
        const QByteArray folder = QFile::encodeName(dir.path());
        while (!done.load()) {
            const Peaks now = Scan(folder);
            peaks.total = qMax(peaks.total, now.total);
            peaks.largestCopy = qMax(peaks.largestCopy, now.largestCopy);
            peaks.current = qMax(peaks.current, now.current);
            peaks.files = qMax(peaks.files, now.files);
            ::usleep(100);
        }
    });

    std::atomic<qint64> logged{0};
    std::vector<std::thread> writers;
    QElapsedTimer clock;
    clock.start();
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&] {
            const double share = aBytesPerSecond / kThreads;
            qint64 written = 0;
            for (;;) {
                const double elapsed = double(clock.nsecsElapsed()) / 1e9;
                if (elapsed >= aSeconds)
                    break;
                if (double(written) >= share * elapsed) {
                    ::usleep(200);
                    continue;
                }
                logger->Information(kFunction, text);
                written += kLineBytes;
            }
            logged += written;
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    logger->Stop();
    done = true;
    sampler.join();
    const Peaks last = Scan(QFile::encodeName(dir.path()));
    logger.reset();
    if (aRefuseRenames)
        SetAppendOnly(dir.path(), false);

    const double mib = 1024.0 * 1024.0;
    std::printf("%-34s %6.1f s, logged %11lld bytes; limit %lld bytes (%.0f MiB)\n"
                "%-34s peak folder %11lld bytes = %7.1f MiB full-size; largest copy %7.1f MiB; "
                "peak Log.txt %7.1f MiB; most files %d; at the end %7.1f MiB\n",
                aName, aSeconds, static_cast<long long>(logged.load()), static_cast<long long>(timings.folderBytes),
                double(timings.folderBytes) * aScale / mib, "", static_cast<long long>(peaks.total),
                double(peaks.total) * aScale / mib, double(peaks.largestCopy) * aScale / mib,
                double(peaks.current) * aScale / mib, peaks.files, double(last.total) * aScale / mib);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int scale = 16;
    const QStringList arguments = app.arguments();
    const int at = arguments.indexOf(QStringLiteral("--scale"));
    if (at > 0 && at + 1 < arguments.size())
        scale = qMax(1, arguments.at(at + 1).toInt());
    const double cap = double(LoggerTimings().folderBytes);
    const double slow = 30e6;
    const double fast = 150e6;
    std::printf("scale 1/%d: rotation at %lld bytes, rates divided by %d\n", scale,
                static_cast<long long>(LoggerTimings().rotateBytes / scale), scale);
    Run("30 MB/s", slow / scale, 2 * cap / slow, scale, false);
    Run("150 MB/s", fast / scale, 2 * cap / fast, scale, false);
    Run("150 MB/s, renames refused", fast / scale, 10, scale, true);
    return 0;
}
