// The download cache against a local nginx, with its peers in the same run.
// The package is 1 GiB of random content (incompressible, every page real),
// served under three names, each with its ".md5x" (10 MB and 200 MB chunks).
// - BM_Download/<chunk>: each round runs curl -o of the package, then a fresh
//   process that downloads it through the cache twice (".md5x" chunk
//   validation on): its first download is the first of a process, the second
//   the next item of a package list. Rounds interleave curl and the cache.
//   Each round also runs md5sum on the package: one MD5 pass over every
//   byte, which bounds any download that computes the whole-file digest as
//   it goes (md5sum_ratio_first: md5sum's time over the cache's first).
//   Counters are medians over the rounds: ratio_first / ratio_next (curl's
//   transfer time over the cache's), the seconds of each, CPU seconds per GiB
//   of the whole process (all threads, getrusage; curl's from wait4), minor
//   page faults, and the peak resident memory the download added (kept
//   blocks of an earlier download counted as the download's). The manual
//   time is the first download's.
// - BM_PeakUnderLoad/<chunk>: 20 rounds of that cache process (two
//   downloads each) while stress-ng keeps every core this benchmark may use
//   busy: the largest and the median peak rise of the first and the next
//   download. Without stress-ng the benchmark is skipped.
// - BM_ValidationThread: the whole-file check of that package as the cache
//   runs it (pause 20 ms after every 20 ms of work, as in production; 0 for
//   no pauses), against BM_Md5sum: md5sum on the same file.
// - BM_GetCachedItem: finding an item among 10,000 by its URL.
//
// Run pinned, e.g.: taskset -c 4-7 build/bench/bin/DownloadCacheBench
// (needs nginx, curl, md5sum and stress-ng; about 3 GiB of free disk space in
// the temporary folder). Its children (nginx, curl, the cache process,
// stress-ng) share its cores. The load average is in each row's label.
//
// The cache process is this program: DownloadCacheBench --download <url>
// <work folder> <count>; it prints one line per download. With
// RD_BENCH_BASELINE naming another build of this program (an older cache),
// every round runs that one's cache process too, right after this one's:
// its figures are the counters prefixed "base_".
#include "BenchSupport.h"
#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "IniFile.h"
#include "NetworkAccessManager.h"
#include "NginxServer.h"
#include "PieceArena.h"
#include "SystemConfig.h"
#include "ValidationThread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr qint64 kPackage = 1024LL * 1024 * 1024;
const qint64 kChunks[] = {10000000, 200000000};

NginxServer* gNginx = nullptr;
NetworkAccessManager* gAccess = nullptr;
QTemporaryDir* gWork = nullptr;
QString gBaseline; // another build's cache process, measured alongside
QString gPackage;  // the served package on disk
QByteArray gWholeMd5; // its digest, lower-case hex

double Seconds(const timeval& aTime)
{
    return double(aTime.tv_sec) + double(aTime.tv_usec) / 1e6;
}

QString LoadText()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    load.open(QIODevice::ReadOnly);
    return QString::fromLatin1(load.readAll().split(' ').mid(0, 3).join(' '));
}

// --- the package -------------------------------------------------------------

// Writes the package (random, from a fixed seed) and its ".md5x" files.
bool WritePackage(const QString& aRoot)
{
    gPackage = aRoot + QStringLiteral("/package.bin");
    QFile file(gPackage);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QCryptographicHash whole(QCryptographicHash::Md5);
    struct Rows
    {
        explicit Rows(qint64 aSize) : size(aSize) {}
        qint64 size;
        qint64 filled = 0;
        QCryptographicHash hash{QCryptographicHash::Md5};
        QByteArray text;
    };
    std::vector<std::unique_ptr<Rows>> list;
    for (const qint64 chunk : kChunks)
        list.push_back(std::make_unique<Rows>(chunk));
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ULL;
    for (qint64 done = 0; done < kPackage; done += block.size()) {
        quint64* words = reinterpret_cast<quint64*>(block.data());
        for (int i = 0; i < block.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        if (file.write(block) != block.size())
            return false;
        whole.addData(block);
        for (auto& entry : list) {
            Rows& row = *entry;
            qint64 offset = 0;
            while (offset < block.size()) {
                const qint64 take = qMin<qint64>(block.size() - offset, row.size - row.filled);
                row.hash.addData(block.constData() + offset, int(take));
                offset += take;
                row.filled += take;
                if (row.filled == row.size || done + offset == kPackage) {
                    row.text += row.hash.result().toHex() + '\t' + QByteArray::number(row.filled) + '\n';
                    row.hash.reset();
                    row.filled = 0;
                }
            }
        }
    }
    // A last chunk the loop above did not end.
    for (auto& row : list) {
        if (row->filled > 0)
            row->text += row->hash.result().toHex() + '\t' + QByteArray::number(row->filled) + '\n';
    }
    file.close();
    gWholeMd5 = whole.result().toHex();
    for (size_t i = 0; i < list.size(); ++i) {
        const QString folder = aRoot + QStringLiteral("/chunks%1").arg(kChunks[i]);
        QDir().mkpath(folder);
        // The same bytes under a name of its own: a hard link.
        if (::link(QFile::encodeName(gPackage).constData(), QFile::encodeName(folder + QStringLiteral("/package.bin")).constData()) != 0)
            return false;
        QFile md5x(folder + QStringLiteral("/package.bin.md5x"));
        if (!md5x.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        md5x.write(gWholeMd5 + '\t' + QByteArray::number(kPackage) + '\n' + list[i]->text);
    }
    return true;
}

QString PackageUrl(qint64 aChunk)
{
    return gNginx->url(QStringLiteral("/chunks%1/package.bin").arg(aChunk)).toString();
}

// --- processes measured from outside -------------------------------------------

struct Outcome
{
    bool ok = false;
    double cpu = 0; // user + system seconds of the process and its children
    long minorFaults = 0;
    QByteArray output;
};

// Runs a program to its end with its output in a file; its resource use
// from wait4.
Outcome Run(const QStringList& aArguments)
{
    Outcome outcome;
    QTemporaryFile output(gWork->filePath(QStringLiteral("outXXXXXX")));
    if (!output.open())
        return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output.handle(), STDOUT_FILENO);
    std::vector<QByteArray> texts;
    for (const QString& argument : aArguments)
        texts.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return outcome;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    outcome.minorFaults = usage.ru_minflt;
    output.seek(0);
    outcome.output = output.readAll();
    return outcome;
}

struct Transfer
{
    double seconds = 0;
    double cpu = 0;
    double faults = 0;
    double peakMiB = 0;
};

// curl -o of the package to a file on the same disk; curl's own transfer time.
bool Curl(qint64 aChunk, Transfer& aTransfer)
{
    const QString target = gWork->filePath(QStringLiteral("curl.bin"));
    QFile::remove(target);
    const Outcome outcome = Run({QStringLiteral("curl"), QStringLiteral("--silent"), QStringLiteral("--fail"),
                                 QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("-w"),
                                 QStringLiteral("%{time_total}"), QStringLiteral("-o"), target, PackageUrl(aChunk)});
    QFile::remove(target);
    if (!outcome.ok)
        return false;
    aTransfer.seconds = outcome.output.trimmed().toDouble();
    aTransfer.cpu = outcome.cpu;
    aTransfer.faults = double(outcome.minorFaults);
    return aTransfer.seconds > 0;
}

// md5sum of the package (in the page cache): one MD5 pass over every byte,
// the least any download that computes the whole-file digest as it goes
// can take.
bool Md5sum(Transfer& aTransfer)
{
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = Run({QStringLiteral("md5sum"), gPackage});
    aTransfer.seconds = clock.nsecsElapsed() / 1e9;
    aTransfer.cpu = outcome.cpu;
    return outcome.ok && outcome.output.startsWith(gWholeMd5);
}

// A fresh process downloading the package through the cache aCount times;
// aProgram: the cache program (this one when empty).
bool CacheProcess(qint64 aChunk, int aCount, std::vector<Transfer>& aTransfers, const QString& aProgram = QString())
{
    const QString folder = gWork->filePath(QStringLiteral("cacheprocess"));
    QDir(folder).removeRecursively();
    const QString program = aProgram.isEmpty() ? QCoreApplication::applicationFilePath() : aProgram;
    const Outcome outcome = Run({program, QStringLiteral("--download"),
                                 PackageUrl(aChunk), folder, QString::number(aCount)});
    QDir(folder).removeRecursively();
    if (!outcome.ok)
        return false;
    aTransfers.clear();
    for (const QByteArray& line : outcome.output.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 5 || fields.at(0) != "download")
            continue;
        Transfer transfer;
        transfer.seconds = fields.at(1).toDouble();
        transfer.cpu = fields.at(2).toDouble();
        transfer.faults = fields.at(3).toDouble();
        transfer.peakMiB = fields.at(4).toDouble() / 1024.0;
        aTransfers.push_back(transfer);
    }
    return int(aTransfers.size()) == aCount;
}

double Median(std::vector<double> aValues)
{
    return Summarise(std::move(aValues)).median;
}

double Largest(const std::vector<double>& aValues)
{
    return aValues.empty() ? 0 : *std::max_element(aValues.begin(), aValues.end());
}

// --- benchmarks ---------------------------------------------------------------

void BM_Download(benchmark::State& state)
{
    const qint64 chunk = state.range(0);
    const QString loadBefore = LoadText();
    std::map<std::string, std::vector<double>> figures;
    for (auto _ : state) {
        Transfer curl;
        Transfer md5;
        std::vector<Transfer> cache;
        if (!Curl(chunk, curl) || !Md5sum(md5)) {
            state.SkipWithError("curl or md5sum failed");
            return;
        }
        if (!CacheProcess(chunk, 2, cache)) {
            state.SkipWithError("the cache's download failed or was not validated");
            return;
        }
        state.SetIterationTime(cache[0].seconds);
        const double gib = double(kPackage) / (1 << 30);
        std::vector<Transfer> base;
        if (!gBaseline.isEmpty()) {
            if (!CacheProcess(chunk, 2, base, gBaseline)) {
                state.SkipWithError("the baseline's download failed or was not validated");
                return;
            }
            figures["base_ratio_first"].push_back(curl.seconds / base[0].seconds);
            figures["base_ratio_next"].push_back(curl.seconds / base[1].seconds);
            figures["base_first_cpu_s_GiB"].push_back(base[0].cpu / gib);
            figures["base_first_faults"].push_back(base[0].faults);
            figures["base_first_peak_MiB"].push_back(base[0].peakMiB);
        }
        figures["curl_s"].push_back(curl.seconds);
        figures["first_s"].push_back(cache[0].seconds);
        figures["next_s"].push_back(cache[1].seconds);
        figures["ratio_first"].push_back(curl.seconds / cache[0].seconds);
        figures["ratio_next"].push_back(curl.seconds / cache[1].seconds);
        figures["md5sum_s"].push_back(md5.seconds);
        figures["md5sum_ratio_first"].push_back(md5.seconds / cache[0].seconds);
        figures["curl_cpu_s_GiB"].push_back(curl.cpu / gib);
        figures["first_cpu_s_GiB"].push_back(cache[0].cpu / gib);
        figures["next_cpu_s_GiB"].push_back(cache[1].cpu / gib);
        figures["curl_faults"].push_back(curl.faults);
        figures["first_faults"].push_back(cache[0].faults);
        figures["next_faults"].push_back(cache[1].faults);
        figures["first_peak_MiB"].push_back(cache[0].peakMiB);
        figures["next_peak_MiB"].push_back(cache[1].peakMiB);
    }
    for (const auto& figure : figures)
        state.counters[figure.first] = Median(figure.second);
    state.SetBytesProcessed(state.iterations() * kPackage);
    state.SetLabel(QStringLiteral("load %1 -> %2").arg(loadBefore, LoadText()).toStdString());
}

// stress-ng on every core this process may use, in a process group of its
// own, stopped by that group's id.
class CpuLoad
{
public:
    bool Start()
    {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        sched_getaffinity(0, sizeof(cores), &cores);
        const QByteArray workers = QByteArray::number(CPU_COUNT(&cores));
        const char* argv[] = {"stress-ng", "--quiet", "--cpu", workers.constData(), nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int failed = posix_spawnp(&iPid, "stress-ng", nullptr, &attributes, const_cast<char**>(argv), environ);
        posix_spawnattr_destroy(&attributes);
        if (failed != 0)
            iPid = 0;
        return iPid > 0;
    }
    // Whether it still runs (it never ends by itself).
    bool Running() const { return iPid > 0 && ::waitpid(iPid, nullptr, WNOHANG) == 0; }
    ~CpuLoad()
    {
        if (iPid <= 0)
            return;
        ::kill(-iPid, SIGTERM);
        int status = 0;
        while (::waitpid(iPid, &status, 0) < 0 && errno == EINTR) {
        }
    }

private:
    pid_t iPid = 0;
};

void BM_PeakUnderLoad(benchmark::State& state)
{
    const qint64 chunk = state.range(0);
    CpuLoad load;
    if (!load.Start()) {
        state.SkipWithError("stress-ng could not be started");
        return;
    }
    const QString loadBefore = LoadText();
    std::vector<double> first;
    std::vector<double> next;
    std::vector<double> seconds;
    std::vector<double> baseFirst;
    std::vector<double> baseNext;
    for (auto _ : state) {
        std::vector<Transfer> cache;
        if (!CacheProcess(chunk, 2, cache)) {
            state.SkipWithError("the cache's download failed or was not validated");
            return;
        }
        state.SetIterationTime(cache[0].seconds);
        first.push_back(cache[0].peakMiB);
        next.push_back(cache[1].peakMiB);
        seconds.push_back(cache[0].seconds);
        if (!gBaseline.isEmpty()) {
            if (!CacheProcess(chunk, 2, cache, gBaseline)) {
                state.SkipWithError("the baseline's download failed or was not validated");
                return;
            }
            baseFirst.push_back(cache[0].peakMiB);
            baseNext.push_back(cache[1].peakMiB);
        }
    }
    if (!load.Running()) {
        state.SkipWithError("stress-ng ended early: the downloads ran without the load");
        return;
    }
    state.counters["first_peak_MiB_max"] = Largest(first);
    state.counters["first_peak_MiB_median"] = Median(first);
    state.counters["next_peak_MiB_max"] = Largest(next);
    state.counters["next_peak_MiB_median"] = Median(next);
    state.counters["first_s"] = Median(seconds);
    if (!gBaseline.isEmpty()) {
        state.counters["base_first_peak_MiB_max"] = Largest(baseFirst);
        state.counters["base_first_peak_MiB_median"] = Median(baseFirst);
        state.counters["base_next_peak_MiB_max"] = Largest(baseNext);
        state.counters["base_next_peak_MiB_median"] = Median(baseNext);
    }
    state.SetLabel(QStringLiteral("load %1 -> %2").arg(loadBefore, LoadText()).toStdString());
}

void BM_Md5sum(benchmark::State& state)
{
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (!RunProgram(QStringLiteral("md5sum"), {gPackage})) {
            state.SkipWithError("md5sum failed");
            return;
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
    state.SetBytesProcessed(state.iterations() * kPackage);
}

void BM_ValidationThread(benchmark::State& state)
{
    const QString checksum = gWork->filePath(QStringLiteral("package.md5"));
    QFile md5(checksum);
    md5.open(QIODevice::WriteOnly | QIODevice::Truncate);
    md5.write(gWholeMd5 + "  package.bin\n");
    md5.close();
    for (auto _ : state) {
        ValidationThread thread(gPackage, checksum, unsigned(state.range(0)), nullptr);
        QEventLoop loop;
        QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        thread.start();
        loop.exec();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (!thread.IsValid()) {
            state.SkipWithError("validation failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kPackage);
}

void BM_GetCachedItem(benchmark::State& state)
{
    static DownloadFileCache* cache = nullptr;
    const int count = int(state.range(0));
    if (!cache) {
        cache = new DownloadFileCache(gAccess, gWork->filePath(QStringLiteral("lookup")), nullptr);
        for (int i = 0; i < count; ++i)
            cache->AddCachedItem(QStringLiteral("https://h/content/package-%1.bin").arg(i), QStringLiteral("BENCH"),
                                 RVL_GLOBALS::ODS, QString(), false);
    }
    const QString last = QStringLiteral("https://h/content/package-%1.bin").arg(count - 1);
    const QString middle = QStringLiteral("https://h/content/package-%1.bin").arg(count / 2);
    const QString& wanted = state.range(1) ? last : middle;
    for (auto _ : state)
        benchmark::DoNotOptimize(cache->GetCachedItem(wanted));
    state.SetItemsProcessed(state.iterations());
}

// --- the measured cache process --------------------------------------------------

double CpuSeconds(rusage& aUsage)
{
    getrusage(RUSAGE_SELF, &aUsage);
    return Seconds(aUsage.ru_utime) + Seconds(aUsage.ru_stime);
}

// Downloads aUrl aCount times, each into a cache folder of its own (the
// previous one removed first, as curl's output is); prints "download
// <seconds> <cpu seconds> <minor faults> <peak rise KiB>" per download.
int DownloadProcess(const QString& aUrl, const QString& aFolder, int aCount)
{
    SystemConfig::SetTestPath(aFolder + QStringLiteral("/user"));
    const QUrl url(aUrl);
    IniFile(SystemConfig::GetPrefsIniPath())
        .SetKeyValue(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"), url.resolved(QUrl(QStringLiteral("/index.html"))).toString());
    NetworkAccessManager access(nullptr);
    for (int round = 0; round < aCount; ++round) {
        QDir(aFolder + QStringLiteral("/cache-%1").arg(round - 1)).removeRecursively();
        DownloadFileCache cache(&access, aFolder + QStringLiteral("/cache-%1").arg(round), nullptr);
        QEventLoop loop;
        bool failed = false;
        QObject::connect(&cache, &DownloadFileCache::complete, &loop, &QEventLoop::quit);
        QObject::connect(&cache, &DownloadFileCache::downloadError, &loop, [&]() { failed = true; loop.quit(); });
        QObject::connect(&cache, &DownloadFileCache::interrupted, &loop, [&]() { failed = true; loop.quit(); });
        const qint64 before = StatusKiB("VmRSS:") - PieceArena::KeptBytes() / 1024;
        ResetPeakMemory();
        rusage start{};
        rusage end{};
        const double cpuStart = CpuSeconds(start);
        QElapsedTimer clock;
        clock.start();
        cache.StartCache({aUrl}, QStringLiteral("BENCH"), false);
        loop.exec();
        const double seconds = clock.nsecsElapsed() / 1e9;
        const double cpu = CpuSeconds(end) - cpuStart;
        const qint64 peak = StatusKiB("VmHWM:") - before;
        const CachedItem* item = cache.GetCachedItem(aUrl);
        if (failed || !item || !item->IsComplete() || !item->Md5Validated()) {
            std::fprintf(stderr, "download %d failed or not validated\n", round);
            return 1;
        }
        std::printf("download %.4f %.4f %ld %lld\n", seconds, cpu, end.ru_minflt - start.ru_minflt, qlonglong(peak));
        std::fflush(stdout);
    }
    return 0;
}
} // namespace

BENCHMARK(BM_Download)->Arg(10000000)->Arg(200000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PeakUnderLoad)->Arg(200000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Md5sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ValidationThread)->Arg(20)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GetCachedItem)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && qstrcmp(argv[1], "--download") == 0)
        return DownloadProcess(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    gBaseline = qEnvironmentVariable("RD_BENCH_BASELINE");
    QTemporaryDir work;
    gWork = &work;
    SystemConfig::SetTestPath(work.filePath(QStringLiteral("user")));

    NginxServer nginx;
    gNginx = &nginx;
    nginx.addFile(QStringLiteral("index.html"), "up");
    if (!WritePackage(nginx.documentRoot())) {
        fprintf(stderr, "could not write the package\n");
        return 1;
    }
    if (!nginx.start()) {
        fprintf(stderr, "nginx: %s\n", qPrintable(nginx.errorText()));
        return 1;
    }
    IniFile(SystemConfig::GetPrefsIniPath())
        .SetKeyValue(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"), nginx.url(QStringLiteral("/index.html")).toString());
    NetworkAccessManager access(nullptr);
    gAccess = &access;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
