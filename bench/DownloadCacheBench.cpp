// The download cache against a local nginx, with its peers in the same run:
// - BM_CacheDownload/<chunk>/<kept>: one 1 GiB package through the cache
//   (".md5x" chunk validation on), against BM_Curl: curl -o of the same URL
//   to a file on the same disk. As curl's output is removed before each of
//   its runs, the previous package of the cache is removed before each
//   download. <kept> 0: the blocks earlier downloads released are freed
//   first, as for the first download of a process; 1: they are kept for it
//   (PieceArena), as for the next item of a package list. Counter peak_MiB:
//   the process's peak resident memory during the download above what it
//   held before, kept blocks counted as the download's.
// - BM_ValidationThread: the whole-file check of that package as the cache
//   runs it (pause 20 ms after every 20 ms of work, as in production; 0 for
//   no pauses), against BM_Md5sum: md5sum on the same file.
// - BM_GetCachedItem: finding an item among 10,000 by its URL.
//
// Run: build/bench/bin/DownloadCacheBench   (needs nginx, curl and md5sum;
// about 4 GiB of free disk space in the temporary folder)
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
#include <QTimer>

#include <benchmark/benchmark.h>

namespace
{
constexpr qint64 kPackage = 1024LL * 1024 * 1024;
const char* const kPath = "/package.bin";

NginxServer* gNginx = nullptr;
NetworkAccessManager* gAccess = nullptr;
QTemporaryDir* gWork = nullptr;
QString gCachedFile; // the content file of the last cache download, kept for the validation runs

// The digests of kPackage zero bytes, whole and in chunks of aChunk bytes.
QByteArray ZeroMd5x(qint64 aChunk)
{
    QByteArray zeros(1 << 20, '\0');
    QCryptographicHash whole(QCryptographicHash::Md5);
    QByteArray rows;
    qint64 done = 0;
    while (done < kPackage) {
        const qint64 size = qMin(aChunk, kPackage - done);
        QCryptographicHash chunk(QCryptographicHash::Md5);
        for (qint64 left = size; left > 0;) {
            const int n = int(qMin<qint64>(left, zeros.size()));
            chunk.addData(zeros.constData(), n);
            whole.addData(zeros.constData(), n);
            left -= n;
        }
        rows += chunk.result().toHex() + '\t' + QByteArray::number(size) + '\n';
        done += size;
    }
    return whole.result().toHex() + '\t' + QByteArray::number(kPackage) + '\n' + rows;
}

void BM_Curl(benchmark::State& state)
{
    const QString target = gWork->filePath(QStringLiteral("curl.bin"));
    for (auto _ : state) {
        QFile::remove(target);
        QElapsedTimer clock;
        clock.start();
        if (!RunProgram(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("--noproxy"),
                                          QStringLiteral("*"), QStringLiteral("-o"), target,
                                          gNginx->url(QString::fromLatin1(kPath)).toString()})) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
    QFile::remove(target);
    state.SetBytesProcessed(state.iterations() * kPackage);
}

void BM_CacheDownload(benchmark::State& state)
{
    const QString url = gNginx->url(QStringLiteral("/chunks%1%2").arg(state.range(0)).arg(QString::fromLatin1(kPath))).toString();
    qint64 peak = 0;
    int round = 0;
    for (auto _ : state) {
        const QString folder = gWork->filePath(QStringLiteral("cache-%1-%2").arg(state.range(0)).arg(++round));
        if (!gCachedFile.isEmpty())
            QDir(QFileInfo(gCachedFile).absolutePath()).removeRecursively();
        gCachedFile.clear();
        if (state.range(1) == 0)
            PieceArena::FreeKept();
        DownloadFileCache cache(gAccess, folder, nullptr);
        QEventLoop loop;
        bool failed = false;
        QObject::connect(&cache, &DownloadFileCache::complete, &loop, &QEventLoop::quit);
        QObject::connect(&cache, &DownloadFileCache::downloadError, &loop, [&]() { failed = true; loop.quit(); });
        QObject::connect(&cache, &DownloadFileCache::interrupted, &loop, [&]() { failed = true; loop.quit(); });
        const qint64 before = StatusKiB("VmRSS:") - PieceArena::KeptBytes() / 1024;
        ResetPeakMemory();
        QElapsedTimer clock;
        clock.start();
        cache.StartCache({url}, QStringLiteral("BENCH"), false);
        loop.exec();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        peak = qMax(peak, StatusKiB("VmHWM:") - before);
        const CachedItem* item = cache.GetCachedItem(url);
        if (failed || !item || !item->IsComplete() || !item->Md5Validated()) {
            state.SkipWithError("download failed or not validated");
            return;
        }
        gCachedFile = cache.GetContentDataFilePath(item->Index());
    }
    state.SetBytesProcessed(state.iterations() * kPackage);
    state.counters["peak_MiB"] = double(peak) / 1024.0;
}

// The file the validation runs read: the last downloaded package, or, when
// the download benchmark did not run, 1 GiB of zeros written out.
QString PackageFile()
{
    if (gCachedFile.isEmpty()) {
        gCachedFile = gWork->filePath(QStringLiteral("written.bin"));
        QFile file(gCachedFile);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        const QByteArray zeros(1 << 20, '\0');
        for (qint64 done = 0; done < kPackage; done += zeros.size())
            file.write(zeros);
    }
    return gCachedFile;
}

void BM_Md5sum(benchmark::State& state)
{
    PackageFile();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (!RunProgram(QStringLiteral("md5sum"), {gCachedFile})) {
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
    md5.write(ZeroMd5x(kPackage).left(32) + "  package.bin\n");
    md5.close();
    for (auto _ : state) {
        ValidationThread thread(PackageFile(), checksum, unsigned(state.range(0)), nullptr);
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
} // namespace

BENCHMARK(BM_Curl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CacheDownload)
    ->Args({200000000, 0})
    ->Args({200000000, 1})
    ->Args({10000000, 0})
    ->Args({10000000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Md5sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ValidationThread)->Arg(20)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GetCachedItem)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir work;
    gWork = &work;
    SystemConfig::SetTestPath(work.filePath(QStringLiteral("user")));

    NginxServer nginx;
    gNginx = &nginx;
    nginx.addFile(QStringLiteral("index.html"), "up");
    nginx.addSparseFile(QString::fromLatin1(kPath).mid(1), kPackage);
    for (const qint64 chunk : {qint64(200000000), qint64(10000000)}) {
        const QString folder = QStringLiteral("chunks%1").arg(chunk);
        nginx.addSparseFile(folder + QString::fromLatin1(kPath), kPackage);
        nginx.addFile(folder + QString::fromLatin1(kPath) + QStringLiteral(".md5x"), ZeroMd5x(chunk));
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
