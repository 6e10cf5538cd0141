// The facades over a card image, with their peers in the same run. The cards
// are made at run time (mke2fs -d, split into 32 MiB parts "VORLIX.000" ...);
// a joined copy serves debugfs. The page cache is warm for every reader.
// - BM_CKDirEntryInfoList/<n>: CKDir::entryInfoList of a card folder of n
//   entries and a look at each (name, size, kind), against
//   BM_DebugfsLsL/<n>: debugfs -R "ls -l" of that folder on the joined image,
//   and BM_QDirEntryInfoList/<n>: QDir::entryInfoList of a host folder of
//   the same names (each entry's size read). Counter ns_per_entry: the
//   facade's listing must grow linearly with n.
// - BM_PerNameLookups/<n>: the same list made the plain way, one CKFileInfo
//   per name of entryList; each lookup walks the folder, so this grows with
//   n * n (shown for the contrast).
// - BM_CopyWorker/<target>: CopyFileThread copying a 64 MiB file from a host
//   folder into a host folder (0) and onto a mounted card (1), against
//   BM_Cp: cp of the same file between host folders. Counter MB/s.
//
// Run: build/bench/bin/FacadeBench   (needs mke2fs, debugfs, split, cp;
// about 600 MiB of free disk space in the temporary folder)
#include "BenchSupport.h"
#include "CKDir.h"
#include "CKFile.h"
#include "CKFileInfo.h"
#include "CopyFileThread.h"
#include "VLFSFileSystemManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kStride = 32 * kMiB;
constexpr qint64 kCopyBytes = 64 * kMiB;
const int kListSizes[] = {2500, 5000, 10000};

QTemporaryDir* gWork = nullptr;
QString gListVolume;
QString gListJoined;
QString gCopyVolume;
QString gNative;
QString gCopySource;

bool MakeNames(const QString& aFolder, int aCount)
{
    QDir().mkpath(aFolder);
    for (int i = 0; i < aCount; ++i) {
        QFile file(aFolder + QStringLiteral("/entry-%1.dat").arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(i)) <= 0)
            return false;
    }
    return true;
}

// An image of aBytes from aSource, split into parts in aName; the folder of
// the parts (empty on failure). The joined image stays at aName + ".img".
QString MakeCard(const QString& aName, qint64 aBytes, int aBlockSize, const QString& aSource)
{
    const QString image = gWork->filePath(aName + QStringLiteral(".img"));
    QFile imageFile(image);
    if (!imageFile.open(QIODevice::WriteOnly) || !imageFile.resize(aBytes))
        return QString();
    imageFile.close();
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"), QStringLiteral("ext3"),
                          QStringLiteral("-b"), QString::number(aBlockSize)};
    if (!aSource.isEmpty())
        arguments << QStringLiteral("-d") << aSource;
    if (!RunProgram(Tool(QStringLiteral("mke2fs")), arguments << image))
        return QString();
    const QString card = gWork->filePath(aName);
    QDir().mkpath(card);
    if (!RunProgram(QStringLiteral("split"), {QStringLiteral("-b"), QString::number(kStride), QStringLiteral("-a"),
                                              QStringLiteral("3"), QStringLiteral("-x"), image,
                                              card + QStringLiteral("/VORLIX.")}))
        return QString();
    const QStringList written = QDir(card).entryList(QDir::Files);
    for (const QString& name : written) {
        const QString upper = name.left(name.size() - 3) + name.right(3).toUpper();
        if (upper != name)
            QFile::rename(card + QLatin1Char('/') + name, card + QLatin1Char('/') + upper);
    }
    return card;
}

bool Prepare()
{
    const QString content = gWork->filePath(QStringLiteral("content"));
    gNative = gWork->filePath(QStringLiteral("native"));
    for (int size : kListSizes) {
        if (!MakeNames(content + QStringLiteral("/list%1").arg(size), size)
            || !MakeNames(gNative + QStringLiteral("/list%1").arg(size), size))
            return false;
    }
    const QString listCard = MakeCard(QStringLiteral("list"), 128 * kMiB, 1024, content);
    QDir(content).removeRecursively();
    const QString copyCard = MakeCard(QStringLiteral("copy"), 160 * kMiB, 4096, QString());
    if (listCard.isEmpty() || copyCard.isEmpty())
        return false;
    gListJoined = gWork->filePath(QStringLiteral("list.img"));
    QFile::remove(gWork->filePath(QStringLiteral("copy.img")));
    gListVolume = VLFSFileSystemManager::MountEXT3(listCard, true);
    gCopyVolume = VLFSFileSystemManager::MountEXT3(copyCard, false);

    gCopySource = gWork->filePath(QStringLiteral("source/map.img"));
    QDir().mkpath(QFileInfo(gCopySource).path());
    QFile source(gCopySource);
    if (!source.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(int(kMiB), Qt::Uninitialized);
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char(i * 13);
    for (qint64 done = 0; done < kCopyBytes; done += chunk.size())
        source.write(chunk);
    return !gListVolume.isEmpty() && !gCopyVolume.isEmpty();
}

void BM_CKDirEntryInfoList(benchmark::State& state)
{
    const int size = int(state.range(0));
    const CKDir dir(gListVolume + QStringLiteral("list%1").arg(size));
    for (auto _ : state) {
        const QList<CKFileInfo> infos = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
        qint64 total = 0;
        for (const CKFileInfo& info : infos)
            total += info.size() + info.fileName().size() + (info.isDir() ? 1 : 0);
        benchmark::DoNotOptimize(total);
        if (infos.size() != size) {
            state.SkipWithError("wrong entry count");
            break;
        }
    }
    state.counters["ns_per_entry"] =
        benchmark::Counter(double(size), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PerNameLookups(benchmark::State& state)
{
    const int size = int(state.range(0));
    const CKDir dir(gListVolume + QStringLiteral("list%1").arg(size));
    for (auto _ : state) {
        qint64 total = 0;
        const QStringList names = dir.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
        for (const QString& name : names)
            total += CKFileInfo(dir.filePath(name)).size();
        benchmark::DoNotOptimize(total);
    }
    state.counters["ns_per_entry"] =
        benchmark::Counter(double(size), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DebugfsLsL(benchmark::State& state)
{
    const int size = int(state.range(0));
    for (auto _ : state) {
        const double seconds = Timed(Tool(QStringLiteral("debugfs")),
                                     {QStringLiteral("-R"), QStringLiteral("ls -l /list%1").arg(size), gListJoined});
        if (seconds < 0) {
            state.SkipWithError("debugfs failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["ns_per_entry"] =
        benchmark::Counter(double(size), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_QDirEntryInfoList(benchmark::State& state)
{
    const int size = int(state.range(0));
    const QDir dir(gNative + QStringLiteral("/list%1").arg(size));
    for (auto _ : state) {
        const QFileInfoList infos = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
        qint64 total = 0;
        for (const QFileInfo& info : infos)
            total += info.size() + info.fileName().size() + (info.isDir() ? 1 : 0);
        benchmark::DoNotOptimize(total);
    }
    state.counters["ns_per_entry"] =
        benchmark::Counter(double(size), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CopyWorker(benchmark::State& state)
{
    const bool toCard = state.range(0) == 1;
    const QString destination = toCard ? gCopyVolume : gWork->filePath(QStringLiteral("copies"));
    QDir().mkpath(gWork->filePath(QStringLiteral("copies")));
    const QString target = CKDir(destination).filePath(QStringLiteral("map.img"));
    for (auto _ : state) {
        state.PauseTiming();
        CKFile::remove(target);
        state.ResumeTiming();
        CopyFileThread worker(gCopySource, destination, nullptr, nullptr, nullptr);
        worker.Exec();
        if (worker.GetLastError() != CopyFileThread::NoError) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kCopyBytes);
}

void BM_Cp(benchmark::State& state)
{
    const QString target = gWork->filePath(QStringLiteral("copies/cp.img"));
    QDir().mkpath(gWork->filePath(QStringLiteral("copies")));
    for (auto _ : state) {
        QFile::remove(target);
        const double seconds = Timed(QStringLiteral("cp"), {gCopySource, target});
        if (seconds < 0) {
            state.SkipWithError("cp failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * kCopyBytes);
}

} // namespace

BENCHMARK(BM_CKDirEntryInfoList)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DebugfsLsL)->Arg(2500)->Arg(5000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QDirEntryInfoList)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerNameLookups)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CopyWorker)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cp)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    gWork = &work;
    if (!work.isValid() || !Prepare()) {
        fprintf(stderr, "could not make the cards (mke2fs, split)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    VLFSFileSystemManager::UnmountEXT3(gListVolume, false);
    VLFSFileSystemManager::UnmountEXT3(gCopyVolume, false);
    return 0;
}
