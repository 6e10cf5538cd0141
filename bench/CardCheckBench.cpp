// The check and identification of an in-dash unit's card, with the peers of
// the same run. The card is made at run time: a 1 GiB ext3 image (4096-byte
// blocks) holding a unit's identification files and 100 MiB in 1,000 files,
// split into four 256 MiB parts "VORLIX.000" ... "VORLIX.003"; the image as
// one file serves the peers. The page cache is warm for every reader.
// - BM_BundledCheck/1/0: the bundled checker ("e2fsck" of the application
//   folder) with -f -p -v on the first part, as the check thread runs it
//   (the parts presented as one file through the FUSE view);
//   BM_BundledCheck/0/0: the same read-only (-f -n).
// - BM_StockFsckJoined/0: the system's e2fsck -f -n of the image as one
//   file: the floor any whole-image check is measured against.
// - BM_BundledCheck/1/1, /0/1 and BM_StockFsckJoined/1: the same on a card
//   over 4 GiB as navigation cards are: 6 GiB (sparse) in three full 2 GiB
//   parts, 4096-byte blocks, 768 inodes, 700 small files whose later inodes
//   and data lie past 4 GiB; the peer is the system's e2fsck -f -n of the
//   image joined into one (sparse) file.
// - BM_NbdfuseSplitFsck: nbdkit's split plug-in over the four parts, exposed
//   as one file through nbdfuse, with the system's e2fsck -f -n on it (the
//   other FUSE candidate); skipped without nbdkit and nbdfuse.
// - BM_JoinedCopyFsck: the parts copied into one temporary file and the
//   system's e2fsck -f -n on it (the copy candidate, before any write-back).
// - BM_Identification: NavDashManager::ReadDeviceIdentification (mount,
//   identification files, brand, free space, unmount) on the card; counters
//   written_bytes (the process's write() bytes during it) and
//   parts_changed (parts whose time of change moved): targets 0.
// - BM_ReadOnlyIdentification: what the manager reads of a write-protected
//   card (read-only mount, MUID, brand file, brand match, unmount); the same
//   counters, targets 0.
//
// Run: build/bench/bin/CardCheckBench   (needs mke2fs, split; /dev/fuse;
// about 2.4 GiB of free disk space in the temporary folder)
#include "BenchSupport.h"
#include "CardImageFixture.h"
#include "DeviceNavInDashV3.h"
#include "DeviceStatusInlineServer.h"
#include "HookedSingleton.h"
#include "NavDashManager.h"
#include "RemovableStorageInfo.h"
#include "SingletonHook.h"
#include "VLFSFileSystemManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace
{
constexpr qint64 kMiB = 1024 * 1024;
const QString kChecker = QStringLiteral(RD_BUNDLE_DIR "/Contents/MacOS/e2fsck");

QTemporaryDir* gWork = nullptr;
QString gJoined;
QString gFolder;
QStringList gParts;
CardImageFixture* gLarge = nullptr;
QString gLargeJoined;
QStringList gLargeParts;

bool Write(const QString& aPath, const QByteArray& aBytes)
{
    QDir().mkpath(QFileInfo(aPath).path());
    QFile file(aPath);
    return file.open(QIODevice::WriteOnly) && file.write(aBytes) == aBytes.size();
}

bool MakeCard()
{
    const QString content = gWork->filePath(QStringLiteral("content"));
    const QString unit = content + QStringLiteral("/device/unit42ab/");
    bool ok = Write(content + QStringLiteral("/rsid.dat"), "AB12CD\n") && Write(content + "/version.dat", "4.2.1\n")
              && Write(content + QStringLiteral("/device/device.dat"), "unit42ab\n")
              && Write(unit + QStringLiteral("brand.xml"),
                       "<c><brand><vehicle brand=\"Kestrin\" model=\"K5\" oem=\"KM\"/></brand></c>")
              && Write(unit + QStringLiteral("statusid.enc"), QByteArray(512, 's'))
              && Write(unit + QStringLiteral("personal/index.html"), "<html/>")
              && QDir().mkpath(content + QStringLiteral("/personal/maps"));
    QByteArray block(100 * 1024, Qt::Uninitialized);
    for (int i = 0; ok && i < 1000; ++i) {
        for (int k = 0; k < block.size(); ++k)
            block[k] = char((k * 31 + i * 7) & 0xFF);
        ok = Write(content + QStringLiteral("/maps/d%1/f%2.bin").arg(i / 50).arg(i), block);
    }
    gJoined = gWork->filePath(QStringLiteral("card.img"));
    gFolder = gWork->filePath(QStringLiteral("card"));
    QDir().mkpath(gFolder);
    ok = ok
         && RunProgram(Tool(QStringLiteral("mke2fs")),
                       {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"), QStringLiteral("ext3"),
                        QStringLiteral("-b"), QStringLiteral("4096"), QStringLiteral("-d"), content, gJoined,
                        QStringLiteral("1G")})
         && RunProgram(Tool(QStringLiteral("split")), {QStringLiteral("-b"), QStringLiteral("256M"),
                                                       QStringLiteral("-a"), QStringLiteral("3"),
                                                       QStringLiteral("-d"), gJoined, gFolder + "/VORLIX."});
    for (int i = 0; ok && i < 4; ++i)
        gParts << gFolder + QStringLiteral("/VORLIX.00%1").arg(i);
    return ok && QFileInfo::exists(gParts.value(3)) && !QFileInfo::exists(gFolder + QStringLiteral("/VORLIX.004"));
}

int RunCode(const QString& aProgram, const QStringList& aArguments)
{
    QProcess process;
    process.start(aProgram, aArguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

bool MakeLargeCard()
{
    const QString first = gLarge->MakeLargeCard({}, 6 * 1024 * kMiB, 2 * 1024 * kMiB);
    gLargeParts = CardImageFixture::Parts(QFileInfo(first).path());
    gLargeJoined = gLarge->Joined(QStringLiteral("large"));
    return gLargeParts.size() == 3 && !gLargeJoined.isEmpty();
}

// Arguments: -f -p -v (1) or -f -n (0); the 1 GiB card (0) or the 6 GiB one
// (1).
void BM_BundledCheck(benchmark::State& state)
{
    const bool repair = state.range(0) == 1;
    const bool large = state.range(1) == 1;
    const QString first = large ? gLargeParts.first() : gParts.first();
    const QStringList arguments = repair ? QStringList{"-f", "-p", "-v", first} : QStringList{"-f", "-n", first};
    for (auto _ : state) {
        const int code = RunCode(kChecker, arguments);
        if (code != 0 && code != 1) {
            state.SkipWithError("the bundled checker failed");
            return;
        }
    }
    const char* const card = large ? "6 GiB in 3 parts" : "1 GiB in 4 parts";
    state.SetLabel(QStringLiteral("%1, %2").arg(repair ? "-f -p -v" : "-f -n", card).toStdString());
}
BENCHMARK(BM_BundledCheck)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The 1 GiB card (0) or the 6 GiB one (1) as one file.
void BM_StockFsckJoined(benchmark::State& state)
{
    const bool large = state.range(0) == 1;
    for (auto _ : state) {
        const QString image = large ? gLargeJoined : gJoined;
        if (RunCode(Tool(QStringLiteral("e2fsck")), {QStringLiteral("-f"), QStringLiteral("-n"), image}) != 0) {
            state.SkipWithError("e2fsck failed");
            return;
        }
    }
    state.SetLabel(large ? "-f -n, 6 GiB joined" : "-f -n, 1 GiB joined");
}
BENCHMARK(BM_StockFsckJoined)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_NbdfuseSplitFsck(benchmark::State& state)
{
    const QString nbdfuse = Tool(QStringLiteral("nbdfuse"));
    const QString nbdkit = Tool(QStringLiteral("nbdkit"));
    if (nbdfuse.isEmpty() || nbdkit.isEmpty()) {
        state.SkipWithError("nbdkit and nbdfuse are not installed");
        return;
    }
    const QString mount = gWork->filePath(QStringLiteral("nbd"));
    QDir().mkpath(mount);
    const QString pidFile = gWork->filePath(QStringLiteral("nbdfuse.pid"));
    for (auto _ : state) {
        QFile::remove(pidFile);
        QProcess server;
        // nbdfuse writes its pid file once the file can be opened.
        server.start(nbdfuse, QStringList{QStringLiteral("-P"), pidFile, mount + QStringLiteral("/img"),
                                          QStringLiteral("--command"), nbdkit, QStringLiteral("-s"),
                                          QStringLiteral("split")}
                                  + gParts);
        while (!QFileInfo::exists(pidFile) && server.state() != QProcess::NotRunning)
            server.waitForFinished(5);
        const int code = RunCode(Tool(QStringLiteral("e2fsck")),
                                 {QStringLiteral("-f"), QStringLiteral("-n"), mount + QStringLiteral("/img")});
        RunCode(Tool(QStringLiteral("fusermount3")), {QStringLiteral("-u"), mount});
        server.waitForFinished(60000);
        if (code != 0) {
            state.SkipWithError("e2fsck on the nbdfuse file failed");
            return;
        }
    }
}
BENCHMARK(BM_NbdfuseSplitFsck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_JoinedCopyFsck(benchmark::State& state)
{
    const QString copy = gWork->filePath(QStringLiteral("copy.img"));
    for (auto _ : state) {
        QFile out(copy);
        if (!out.open(QIODevice::WriteOnly)) {
            state.SkipWithError("no copy");
            return;
        }
        for (const QString& part : gParts) {
            QFile in(part);
            in.open(QIODevice::ReadOnly);
            while (!in.atEnd())
                out.write(in.read(8 * kMiB));
        }
        out.close();
        const int code = RunCode(Tool(QStringLiteral("e2fsck")), {QStringLiteral("-f"), QStringLiteral("-n"), copy});
        QFile::remove(copy);
        if (code != 0) {
            state.SkipWithError("e2fsck on the copy failed");
            return;
        }
    }
}
BENCHMARK(BM_JoinedCopyFsck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

qint64 WrittenBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

void BM_Identification(benchmark::State& state)
{
    DeviceNavInDashV3 record(DeviceNav(L"", L"usb-indash-1", 0x7E2D, 0x1000));
    record.SetPath(gFolder.toStdWString());
    qint64 written = 0;
    int changed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<QDateTime> times;
        for (const QString& part : gParts)
            times << QFileInfo(part).metadataChangeTime();
        NavDashManager manager(record, nullptr);
        RemovableStorageInfo info;
        const qint64 before = WrittenBytes();
        state.ResumeTiming();
        const int result = manager.ReadDeviceIdentification(info);
        state.PauseTiming();
        written += WrittenBytes() - before;
        for (int i = 0; i < gParts.size(); ++i)
            changed += QFileInfo(gParts.at(i)).metadataChangeTime() != times.at(i) ? 1 : 0;
        state.ResumeTiming();
        if (result != 1) {
            state.SkipWithError("the card was not identified");
            return;
        }
    }
    state.counters["written_bytes"] = double(written) / double(state.iterations());
    state.counters["parts_changed"] = double(changed) / double(state.iterations());
}
BENCHMARK(BM_Identification)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// What the manager reads of a write-protected card: a read-only mount, the
// MUID, the brand file and the brand match, the unmount (as the outcome
// handling does for a card whose parts cannot be unlocked).
void BM_ReadOnlyIdentification(benchmark::State& state)
{
    DeviceNavInDashV3 record(DeviceNav(L"", L"usb-indash-1", 0x7E2D, 0x1000));
    record.SetPath(gFolder.toStdWString());
    NavDashManager manager(record, nullptr);
    qint64 written = 0;
    int changed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<QDateTime> times;
        for (const QString& part : gParts)
            times << QFileInfo(part).metadataChangeTime();
        const qint64 before = WrittenBytes();
        state.ResumeTiming();
        const QString volume = VLFSFileSystemManager::MountEXT3(gParts.first(), true);
        const QString muid = QString::fromUtf8(manager.ReadContent(volume + QStringLiteral("device/device.dat")).trimmed());
        QString model;
        QString oem;
        const QString brand =
            manager.ReadVehicleInfo(volume + QStringLiteral("device/") + muid + QStringLiteral("/brand.xml"), model, oem);
        const bool matching = manager.IsDeviceBrandMatching(muid, volume, brand);
        VLFSFileSystemManager::UnmountEXT3(volume, false);
        state.PauseTiming();
        written += WrittenBytes() - before;
        for (int i = 0; i < gParts.size(); ++i)
            changed += QFileInfo(gParts.at(i)).metadataChangeTime() != times.at(i) ? 1 : 0;
        state.ResumeTiming();
        if (!matching) {
            state.SkipWithError("the card's brand was not read");
            return;
        }
    }
    state.counters["written_bytes"] = double(written) / double(state.iterations());
    state.counters["parts_changed"] = double(changed) / double(state.iterations());
}
BENCHMARK(BM_ReadOnlyIdentification)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SingletonHook hook;
    HookedSingleton::InstallHook(&hook);
    DeviceStatusInlineServer::GetInstance()->SetSupportedBrands(QStringLiteral("CK"), {QStringLiteral("Kestrin")});
    QTemporaryDir work;
    // The identification leaves an identified card's parts writable; the
    // folder goes at the end.
    gWork = &work;
    CardImageFixture large;
    gLarge = &large;
    if (!work.isValid() || !MakeCard() || !MakeLargeCard()) {
        fprintf(stderr, "CardCheckBench: cannot make the cards\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
