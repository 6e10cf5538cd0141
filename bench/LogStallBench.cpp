// Resident memory while the log folder stops answering. A harness, not Google
// Benchmark:
//
//   build/bench/bin/LogStallBench [--rate MB/s] [--stall seconds] [--peer path]
//
// The log folder is a FUSE view of a temporary folder (the tests' peer
// stalling_fs, in a mount namespace of this program's own; needs /dev/fuse
// and the right to mount, otherwise it says why and ends). Four threads log
// 1000-byte Information lines at an even pace (default 10 MB/s): 5 s while
// the folder answers, then --stall seconds (default 40) while every write to
// it waits, then 5 s after it answers again; then the Logger stops (which
// writes what it still holds). A sampler reads the resident memory (VmRSS)
// every 10 ms.
//
// Printed: resident memory before the first line, its peak and after the
// stop; the longest single log call while the folder stalled; lines logged,
// lines in the log and its copies, and the lines the log says were dropped
// (the sum of N in its "N lines ... were dropped" lines).
#include "Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const char* const kFunction = "LogStallBench::Writer";
const int kLineBytes = 1000;
const int kThreads = 4;

qint64 ResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

QString DefaultPeer()
{
#ifdef RD_STALLING_FS
    return QStringLiteral(RD_STALLING_FS);
#else
    return QString();
#endif
}

// Lines in the log and its copies, and the lines their drop notes count.
void CountLines(const QString& aFolder, qint64* aLines, qint64* aSaidDropped, int* aNotes)
{
    static const QRegularExpression note(QStringLiteral("\\|(\\d+) lines? \\(.*were dropped"));
    *aLines = 0;
    *aSaidDropped = 0;
    *aNotes = 0;
    for (const QFileInfo& info : QDir(aFolder).entryInfoList({QStringLiteral("Log*.txt")}, QDir::Files)) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            if (line.contains(kFunction)) {
                ++*aLines;
                continue;
            }
            const QRegularExpressionMatch match = note.match(QString::fromUtf8(line));
            if (match.hasMatch()) {
                *aSaidDropped += match.captured(1).toLongLong();
                ++*aNotes;
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double rate = 10e6;
    double stallSeconds = 40;
    QString peer = DefaultPeer();
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--rate"))
            rate = arguments.at(i + 1).toDouble() * 1e6;
        else if (arguments.at(i) == QLatin1String("--stall"))
            stallSeconds = arguments.at(i + 1).toDouble();
        else if (arguments.at(i) == QLatin1String("--peer"))
            peer = arguments.at(i + 1);
    }
    if (peer.isEmpty() || !QFileInfo(peer).isExecutable()) {
        std::printf("no FUSE peer: build the tests (rd_stalling_fs) or give --peer\n");
        return 1;
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        std::printf("skipped: no /dev/fuse\n");
        return 0;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::printf("skipped: no mount namespace of its own (%s)\n", std::strerror(errno));
        return 0;
    }

    QTemporaryDir work;
    const QString backing = work.filePath(QStringLiteral("backing"));
    const QString mount = work.filePath(QStringLiteral("mount"));
    const QString control = work.filePath(QStringLiteral("stall"));
    QDir().mkpath(backing);
    QDir().mkpath(mount);
    QProcess fs;
    fs.setProcessChannelMode(QProcess::MergedChannels);
    fs.start(
        peer,
        {QStringLiteral("--stall"), QStringLiteral("write"), QStringLiteral("--control"), control, backing, mount});
    QByteArray said;
    while (!said.contains("mounted") && fs.waitForReadyRead(10000))
        said += fs.readAll();
    if (!said.contains("mounted")) {
        std::printf("skipped: the FUSE peer did not mount: %s\n", (said + fs.readAll()).constData());
        fs.kill();
        fs.waitForFinished();
        return 0;
    }

    LoggerTimings timings;
    timings.folderBytes = qint64(64) << 30; // every line stays countable
    auto logger = std::make_unique<Logger>(timings);
    logger->SetLevel(LoggerDefs::Information);
    logger->SetFileName(mount + QStringLiteral("/Log.txt"), false);
    // 23 bytes of time stamp, "|10|Information|", the function, "|", the
    // text and a line feed.
    const int overhead = 23 + 16 + int(std::strlen(kFunction)) + 1 + 1;
    const QString text(kLineBytes - overhead, QLatin1Char('x'));

    const qint64 residentBefore = ResidentBytes();
    std::atomic<qint64> residentPeak{residentBefore};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done.load()) {
            residentPeak = qMax(residentPeak.load(), ResidentBytes());
            ::usleep(10000);
        }
    });

    const double before = 5;
    const double after = 5;
    const double seconds = before + stallSeconds + after;
    std::atomic<qint64> logged{0};
    std::atomic<qint64> longestCallNs{0};
    std::atomic<int> phase{0}; // 0 before, 1 stalled, 2 after
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&] {
            const double share = rate / kThreads;
            qint64 lines = 0;
            for (;;) {
                const double elapsed = double(clock.nsecsElapsed()) / 1e9;
                if (elapsed >= seconds)
                    break;
                if (double(lines) * kLineBytes >= share * elapsed) {
                    ::usleep(200);
                    continue;
                }
                const qint64 start = clock.nsecsElapsed();
                logger->Information(kFunction, text);
                const qint64 took = clock.nsecsElapsed() - start;
                if (phase.load() == 1 && took > longestCallNs.load())
                    longestCallNs = took;
                ++lines;
            }
            logged += lines;
        });
    }
    ::usleep(useconds_t(before * 1e6));
    QFile(control).open(QIODevice::WriteOnly);
    phase = 1;
    ::usleep(useconds_t(stallSeconds * 1e6));
    QFile::remove(control);
    phase = 2;
    for (std::thread& writer : writers)
        writer.join();
    const qint64 residentAtEnd = ResidentBytes();
    QElapsedTimer stopping;
    stopping.start();
    logger->Stop();
    const qint64 stopMs = stopping.elapsed();
    logger.reset();
    done = true;
    sampler.join();

    qint64 lines = 0;
    qint64 saidDropped = 0;
    int notes = 0;
    CountLines(backing, &lines, &saidDropped, &notes);
    fs.terminate();
    if (!fs.waitForFinished(10000)) {
        fs.kill();
        fs.waitForFinished();
    }

    const double mb = 1024.0 * 1024.0;
    std::printf("%.0f MB/s of %d-byte lines, %.0f s, the folder stalled %.0f s of them\n", rate / 1e6, kLineBytes,
                seconds, stallSeconds);
    std::printf("resident memory: before %.1f MiB, peak %.1f MiB, when logging ended %.1f MiB\n",
                double(residentBefore) / mb, double(residentPeak.load()) / mb, double(residentAtEnd) / mb);
    std::printf("longest log call while stalled %.3f ms; the stop took %lld ms\n", double(longestCallNs.load()) / 1e6,
                static_cast<long long>(stopMs));
    std::printf("lines logged %lld, in the log %lld, missing %lld, said dropped %lld (in %d lines)\n",
                static_cast<long long>(logged.load()), static_cast<long long>(lines),
                static_cast<long long>(logged.load() - lines), static_cast<long long>(saidDropped), notes);
    return 0;
}
