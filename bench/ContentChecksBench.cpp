// The core manager's content checks and its self-update, each against a
// peer in the same run:
// - a device-status peek whose package list names 1,000 or 10,000 URLs,
//   from a local TestHttpServer to the download cache's StartCache (with the
//   cache clean-up), against one bare QXmlStreamReader pass over the same
//   list body;
// - the self-update of a 200 MB installer from the cache to the updater's
//   start: the largest gap of the main thread's event loop (a 1 ms timer
//   runs beside it), against "unzip" and "sha256sum" of the same file;
// - ten minutes of the 100 ms update timer in an idle manager (6,000 ticks,
//   CPU time), against a bare QTimer with an empty slot.
//
// Run: build/bench/bin/ContentChecksBench   (needs zip, unzip, sha256sum)
#include "BenchSupport.h"
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "CaretakerUpdater.h"
#include "DeviceNav.h"
#include "DownloadFileCache.h"
#include "IProxyPasswordStorage.h"
#include "NetworkAccessManager.h"
#include "RecordingNavUnitManager.h"
#include "SafeZipExtractor.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace
{
QTemporaryDir* gRoot = nullptr;
NetworkAccessManager* gAccess = nullptr;

void Setup()
{
    if (gRoot)
        return;
    gRoot = new QTemporaryDir;
    SystemConfig::SetTestPath(gRoot->path());
    NetworkAccessManager::SetInterfaceSource([]() {
        NetworkAccessManager::InterfaceEntry entry;
        entry.name = QStringLiteral("eth-bench");
        entry.hardwareAddress = QStringLiteral("02:00:00:00:00:01");
        entry.flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
        entry.addresses.append(qMakePair(QStringLiteral("192.0.2.10"), QStringLiteral("255.255.255.0")));
        return QList<NetworkAccessManager::InterfaceEntry>{entry};
    });
    gAccess = new NetworkAccessManager(nullptr);
}

QByteArray PackageList(int aCount, const QByteArray& aBase)
{
    QByteArray body = "<?xml version=\"1.0\"?><downloads>";
    for (int i = 0; i < aCount; ++i)
        body += "<package id=\"" + QByteArray::number(i) + "\"><url>" + aBase + "/pkg/" + QByteArray::number(i)
                + ".bin</url><size>1024</size></package>\n";
    return body + "</downloads>";
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class NoPasswords : public IProxyPasswordStorage
{
public:
    void StorePassword(const QString&, const QString&) override {}
    QString RetrievePassword(const QString&) const override { return QString(); }
    void RemoveLoginItems() override {}
    QString ApplicationIdentity() const override { return QString(); }
    void Delete() override {}
};
}

// --- peek and package list to the cache -------------------------------------------

static void BM_PeekAndPackageListToCache(benchmark::State& state)
{
    Setup();
    const int count = int(state.range(0));
    TestHttpServer server;
    server.listen();
    // The packages themselves point at a closed port: only the hand-over is
    // measured, not their downloads.
    const QByteArray list = PackageList(count, "http://127.0.0.1:9");
    server.setHandler([&](const TestHttpServer::Request& aRequest) {
        if (aRequest.target.contains("/peek"))
            return TestHttpServer::Response::withStatus(200);
        return TestHttpServer::Response::ok(list, "application/xml");
    });
    for (auto _ : state) {
        state.PauseTiming();
        CaretakerManager manager(QStringLiteral("Rovanta Dizidov"));
        CaretakerManagerTestPeer peer(manager);
        peer.NetworkAccess() = gAccess;
        peer.Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
        peer.Preferences().SetKeyValue(QStringLiteral("App"), QStringLiteral("devicestatus"), server.url(QStringLiteral("/ods")).toString());
        DeviceNav record(L"AB12CD34", L"usb", 0x091E, 0x2000);
        record.SetState(Dizidoved);
        peer.DeviceManager() = new RecordingNavUnitManager(record, 0x564C, &manager);
        DownloadFileCache* cache = new DownloadFileCache(gAccess, gRoot->filePath(QStringLiteral("cache")), nullptr);
        peer.DownloadCache() = cache;
        state.ResumeTiming();
        manager.SendPeekAndNewItemsRequests(false);
        while (peer.PendingRequests() != 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        state.PauseTiming();
        if (cache->GetCachedItems().size() != count)
            state.SkipWithError("not every package reached the cache");
        cache->Stop(false);
        cache->RemoveAll();
        delete cache;
        peer.DownloadCache() = nullptr;
        state.ResumeTiming();
    }
    state.SetLabel(QStringLiteral("%1 KiB list").arg(list.size() / 1024).toStdString());
}
BENCHMARK(BM_PeekAndPackageListToCache)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_Peer_BareXmlPass(benchmark::State& state)
{
    const QByteArray list = PackageList(int(state.range(0)), "http://127.0.0.1:9");
    for (auto _ : state) {
        QXmlStreamReader reader(list);
        int urls = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("url")) {
                benchmark::DoNotOptimize(reader.readElementText());
                ++urls;
            }
        }
        benchmark::DoNotOptimize(urls);
    }
}
BENCHMARK(BM_Peer_BareXmlPass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// --- the self-update's main-thread stall ---------------------------------------------

namespace
{
struct UpdateFixture
{
    QString installer; // the 200 MB installer zip
};

UpdateFixture* gUpdate = nullptr;

UpdateFixture* MakeUpdate()
{
    if (gUpdate)
        return gUpdate;
    Setup();
    gUpdate = new UpdateFixture;
    const QString work = gRoot->filePath(QStringLiteral("work"));
    QDir().mkpath(work + QStringLiteral("/pkg"));
    // Incompressible content, so that unpacking does real work.
    QFile payload(work + QStringLiteral("/pkg/payload.bin"));
    payload.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint32 seed = 7;
    for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < block.size(); ++j) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            block[j] = char(seed);
        }
        payload.write(block);
    }
    payload.close();
    RunProgram(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cd '%1/pkg' && zip -q -0 ../Big-2.0.pkg payload.bin && cd .. && mkdir -p inst && mv Big-2.0.pkg inst/ && cd inst && zip -q -0 ../Big-2.0.zip Big-2.0.pkg").arg(work)});
    gUpdate->installer = work + QStringLiteral("/Big-2.0.zip");
    QFile::remove(work + QStringLiteral("/pkg/payload.bin"));
    return gUpdate;
}

// The largest pause of a 1 ms timer while aWork runs on the same thread.
template <class Work>
double LargestGapMs(Work aWork)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 largest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&]() {
        const qint64 now = clock.nsecsElapsed();
        largest = qMax(largest, now - last);
        last = now;
    });
    ticker.start();
    QTimer::singleShot(5, [&]() {
        aWork();
        const qint64 now = clock.nsecsElapsed();
        largest = qMax(largest, now - last);
        last = now;
    });
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 200 || clock.nsecsElapsed() - last > 50000000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return largest / 1e6;
}
}

static void BM_SelfUpdateStall(benchmark::State& state)
{
    UpdateFixture* fixture = MakeUpdate();
    const QString url = QStringLiteral("https://ck.vorlix.com/updates/Big-2.0.zip");
    for (auto _ : state) {
        state.PauseTiming();
        const QString updates = SystemConfig::GetUsersUpdatePath();
        QDir(updates).removeRecursively();
        QDir().mkpath(updates);
        state.ResumeTiming();
        // The steps StartApplicationUpdate blocks the main thread with: the
        // copy of the installer out of the cache and the in-process
        // unpacking into a new private folder.
        bool unpacked = false;
        const double gap = LargestGapMs([&]() {
            const QString copy = DownloadFileCache::InstallerTargetPath(updates, url);
            QFile::copy(fixture->installer, copy);
            QTemporaryDir folder(updates + QStringLiteral("/Big-2.0.XXXXXX"));
            folder.setAutoRemove(false);
            unpacked = SafeZipExtractor::Extract(copy, folder.path()).ok();
        });
        if (!unpacked)
            state.SkipWithError("the installer did not unpack");
        state.counters["largest_gap_ms"] = gap;
    }
}
BENCHMARK(BM_SelfUpdateStall)->Unit(benchmark::kMillisecond)->Iterations(2);

static void BM_Peer_Unzip(benchmark::State& state)
{
    UpdateFixture* fixture = MakeUpdate();
    for (auto _ : state) {
        state.PauseTiming();
        const QString out = gRoot->filePath(QStringLiteral("unzip-out"));
        QDir(out).removeRecursively();
        state.ResumeTiming();
        RunProgram(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), fixture->installer, QStringLiteral("-d"), out});
    }
}
BENCHMARK(BM_Peer_Unzip)->Unit(benchmark::kMillisecond)->Iterations(2);

static void BM_Peer_Sha256sum(benchmark::State& state)
{
    UpdateFixture* fixture = MakeUpdate();
    for (auto _ : state)
        RunProgram(QStringLiteral("sha256sum"), {fixture->installer});
}
BENCHMARK(BM_Peer_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(2);

// --- the idle update timer --------------------------------------------------------------

// 6,000 ticks (ten minutes at 100 ms), each through the event loop.
template <class Slot>
double TicksCpuMs(Slot aSlot)
{
    QObject receiver;
    int ticks = 0;
    const double cpu = CpuSeconds();
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, &receiver, [&]() {
        aSlot();
        ++ticks;
    });
    timer.start();
    while (ticks < 6000)
        QCoreApplication::processEvents();
    return (CpuSeconds() - cpu) * 1000.0;
}

static void BM_IdleUpdateTimer_TenMinutes(benchmark::State& state)
{
    Setup();
    CaretakerManager manager(QStringLiteral("Rovanta Dizidov"));
    CaretakerManagerTestPeer peer(manager);
    peer.Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
    // An idle manager: the feed, the peek and the automatic downloads are
    // current and no device is there.
    const QDateTime now = QDateTime::currentDateTime();
    peer.LastCheckForConfigurationFeed() = now;
    peer.LastCheckForUpdates() = now;
    peer.LastCheckForAutoDownloads() = now;
    peer.State() = DeviceIsUpToDate;
    peer.AutoDownloadsStart() = QTime(16, 0);
    peer.AutoDownloadsEnd() = QTime(20, 0);
    for (auto _ : state)
        state.counters["cpu_ms_per_10_min"] = TicksCpuMs([&]() { manager.onTimerUpdate(); });
}
BENCHMARK(BM_IdleUpdateTimer_TenMinutes)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_Peer_BareTimer_TenMinutes(benchmark::State& state)
{
    for (auto _ : state)
        state.counters["cpu_ms_per_10_min"] = TicksCpuMs([]() {});
}
BENCHMARK(BM_Peer_BareTimer_TenMinutes)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete gUpdate;
    delete gAccess;
    delete gRoot;
    return 0;
}
