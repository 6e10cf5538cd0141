// Card images through the layer's nodes (VLFSFile, VLFSDir over the
// multi-part image channel), with their peers in the same run. The card is
// made at run time: a 512 MiB ext3 image (4096-byte blocks) holding a
// 200 MiB file and folders of 2,500, 5,000 and 10,000 entries, split into
// 64 MiB parts "VORLIX.000" ... "VORLIX.007"; a joined copy serves debugfs.
// The page cache is warm for every reader (the image was just written).
// - BM_VLFSRead: the 200 MiB file read in 1 MiB pieces (mount read-only,
//   open, read, close, unmount), against BM_CatParts: cat of all parts to
//   /dev/null, and BM_DebugfsCat: debugfs -R "cat" of the file on the
//   joined image (libext2fs over its own I/O manager) to /dev/null.
// - BM_VLFSWrite: a new 200 MiB file written in 1 MiB pieces (mount
//   read-write, write, close, unmount: the parts are fsync'ed), against
//   BM_DdWrite: dd of 200 MiB to a file beside the parts with conv=fsync,
//   and BM_DebugfsWrite: debugfs -w -R "write" of a 200 MiB file into the
//   joined image (libext2fs over its own I/O manager, no fsync).
// - BM_VLFSList/<n>: listing a folder of n entries (file information of
//   each), against BM_DebugfsLs/<n>: debugfs -R "ls -l" of that folder.
//   Counter ns_per_entry: the listing must grow linearly.
// - BM_ReadOnlyMountWrites: bytes written to the parts by a read-only mount,
//   an open, a read and a close of every file in a folder, and the unmount
//   (the process's write() bytes and the parts' change times; target 0).
//
// Run: build/bench/bin/CardImageBench   (needs mke2fs, debugfs, split, cat,
// dd; about 1.5 GiB of free disk space in the temporary folder)
#include "BenchSupport.h"
#include "VLFSDir.h"
#include "VLFSFile.h"
#include "VLFSFileSystemManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace
{
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kImageBytes = 512 * kMiB;
constexpr qint64 kStride = 64 * kMiB;
constexpr qint64 kFileBytes = 200 * kMiB;
const int kListSizes[] = {2500, 5000, 10000};

QTemporaryDir* gWork = nullptr;
QString gFirstPart;
QStringList gParts;
QString gJoined;

bool WriteFile(const QString& aPath, qint64 aBytes)
{
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk = QByteArray(int(kMiB), 'c');
    for (qint64 done = 0; done < aBytes; done += chunk.size()) {
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

bool MakeCard()
{
    const QString source = gWork->filePath(QStringLiteral("content"));
    if (!QDir().mkpath(source + QStringLiteral("/maps")) || !WriteFile(source + QStringLiteral("/maps/big.bin"), kFileBytes))
        return false;
    for (int size : kListSizes) {
        const QString folder = source + QStringLiteral("/list%1").arg(size);
        QDir().mkpath(folder);
        for (int i = 0; i < size; ++i) {
            QFile file(folder + QStringLiteral("/entry-%1.dat").arg(i, 5, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(i)) <= 0)
                return false;
        }
    }
    const QString image = gWork->filePath(QStringLiteral("card.img"));
    QFile imageFile(image);
    if (!imageFile.open(QIODevice::WriteOnly) || !imageFile.resize(kImageBytes))
        return false;
    imageFile.close();
    if (!RunProgram(Tool(QStringLiteral("mke2fs")), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"),
                                                     QStringLiteral("ext3"), QStringLiteral("-b"), QStringLiteral("4096"),
                                                     QStringLiteral("-d"), source, image}))
        return false;
    QDir(source).removeRecursively();
    const QString card = gWork->filePath(QStringLiteral("card"));
    QDir().mkpath(card);
    if (!RunProgram(QStringLiteral("split"), {QStringLiteral("-b"), QString::number(kStride), QStringLiteral("-a"),
                                              QStringLiteral("3"), QStringLiteral("-x"), image, card + QStringLiteral("/VORLIX.")}))
        return false;
    gJoined = image;
    for (int n = 0;; ++n) {
        const QString part = card + QStringLiteral("/VORLIX.%1").arg(n, 3, 16, QLatin1Char('0')).toUpper();
        const QString written = card + QStringLiteral("/VORLIX.%1").arg(n, 3, 16, QLatin1Char('0'));
        if (QFileInfo::exists(written) && written != part)
            QFile::rename(written, part);
        if (!QFileInfo::exists(part))
            break;
        gParts << part;
    }
    gFirstPart = gParts.value(0);
    return gParts.size() == int(kImageBytes / kStride);
}

// The process's bytes handed to write() so far (/proc/self/io "wchar").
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

void BM_VLFSRead(benchmark::State& state)
{
    QByteArray buffer(int(kMiB), Qt::Uninitialized);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const QString volume = VLFSFileSystemManager::MountEXT3(gFirstPart, true);
        qint64 total = 0;
        {
            VLFSFile file(volume + QStringLiteral("maps/big.bin"), VLFS::ReadMode);
            if (!file.open(VLFS::ReadMode)) {
                state.SkipWithError("open failed");
                break;
            }
            quint32 count = 0;
            while (file.read(buffer.data(), quint32(buffer.size()), count) && count > 0)
                total += count;
            file.close();
        }
        VLFSFileSystemManager::UnmountEXT3(volume, false);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (total != kFileBytes) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_CatParts(benchmark::State& state)
{
    for (auto _ : state) {
        const double seconds = Timed(QStringLiteral("cat"), gParts);
        if (seconds < 0) {
            state.SkipWithError("cat failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * kImageBytes);
}

void BM_DebugfsCat(benchmark::State& state)
{
    for (auto _ : state) {
        const double seconds = Timed(Tool(QStringLiteral("debugfs")), {QStringLiteral("-R"), QStringLiteral("cat /maps/big.bin"), gJoined});
        if (seconds < 0) {
            state.SkipWithError("debugfs failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_VLFSWrite(benchmark::State& state)
{
    const QByteArray chunk(int(kMiB), 'w');
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const QString volume = VLFSFileSystemManager::MountEXT3(gFirstPart, false);
        bool written = true;
        {
            VLFSFile file(volume + QStringLiteral("written.bin"), VLFS::WriteMode);
            written = file.open(VLFS::WriteMode);
            for (qint64 done = 0; written && done < kFileBytes; done += chunk.size()) {
                quint32 count = 0;
                written = file.write(chunk.constData(), quint32(chunk.size()), count) && count == quint32(chunk.size());
            }
            file.close();
        }
        VLFSFileSystemManager::UnmountEXT3(volume, false);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        // The next round writes a new file again (not timed).
        const QString again = VLFSFileSystemManager::MountEXT3(gFirstPart, false);
        VLFSFile(again + QStringLiteral("written.bin"), VLFS::WriteMode).remove();
        VLFSFileSystemManager::UnmountEXT3(again, false);
        if (!written) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_DdWrite(benchmark::State& state)
{
    const QString target = gWork->filePath(QStringLiteral("card/dd.bin"));
    for (auto _ : state) {
        QFile::remove(target);
        const double seconds = Timed(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + target,
                                                            QStringLiteral("bs=1M"), QStringLiteral("count=200"),
                                                            QStringLiteral("conv=fsync"), QStringLiteral("status=none")});
        if (seconds < 0) {
            state.SkipWithError("dd failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    QFile::remove(target);
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_DebugfsWrite(benchmark::State& state)
{
    const QString source = gWork->filePath(QStringLiteral("source.bin"));
    if (!WriteFile(source, kFileBytes)) {
        state.SkipWithError("no source file");
        return;
    }
    const QString debugfs = Tool(QStringLiteral("debugfs"));
    for (auto _ : state) {
        const double seconds = Timed(debugfs, {QStringLiteral("-w"), QStringLiteral("-R"),
                                               QStringLiteral("write %1 /debugfs.bin").arg(source), gJoined});
        if (seconds < 0) {
            state.SkipWithError("debugfs failed");
            break;
        }
        state.SetIterationTime(seconds);
        Timed(debugfs, {QStringLiteral("-w"), QStringLiteral("-R"), QStringLiteral("rm /debugfs.bin"), gJoined});
    }
    QFile::remove(source);
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_VLFSList(benchmark::State& state)
{
    const int size = int(state.range(0));
    const QString volume = VLFSFileSystemManager::MountEXT3(gFirstPart, true);
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        VLFSDir folder(volume + QStringLiteral("list%1").arg(size), VLFS::ReadMode);
        const QList<VLFSFileInfo> entries = folder.entryList();
        const double elapsed = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        if (entries.size() != size + 2) {
            state.SkipWithError("wrong listing");
            break;
        }
    }
    VLFSFileSystemManager::UnmountEXT3(volume, false);
    state.counters["ns_per_entry"] = seconds * 1e9 / (double(size) * double(state.iterations()));
}

void BM_DebugfsLs(benchmark::State& state)
{
    const int size = int(state.range(0));
    double total = 0;
    for (auto _ : state) {
        const double seconds =
            Timed(Tool(QStringLiteral("debugfs")), {QStringLiteral("-R"), QStringLiteral("ls -l /list%1").arg(size), gJoined});
        if (seconds < 0) {
            state.SkipWithError("debugfs failed");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["ns_per_entry"] = total * 1e9 / (double(size) * double(state.iterations()));
}

void BM_ReadOnlyMountWrites(benchmark::State& state)
{
    QMap<QString, QDateTime> changed;
    for (const QString& part : gParts)
        changed.insert(part, QFileInfo(part).lastModified());
    qint64 written = 0;
    QByteArray buffer(65536, Qt::Uninitialized);
    for (auto _ : state) {
        const qint64 before = WrittenBytes();
        const QString volume = VLFSFileSystemManager::MountEXT3(gFirstPart, true);
        VLFSDir folder(volume + QStringLiteral("list2500"), VLFS::ReadMode);
        const QList<VLFSFileInfo> entries = folder.entryList();
        for (const VLFSFileInfo& entry : entries) {
            if (!entry.isFile())
                continue;
            VLFSFile file(volume + QStringLiteral("list2500/") + entry.GetFilename(), VLFS::ReadMode);
            quint32 count = 0;
            if (file.open(VLFS::ReadMode))
                file.read(buffer.data(), quint32(buffer.size()), count);
            file.close();
        }
        VLFSFileSystemManager::UnmountEXT3(volume, false);
        written += WrittenBytes() - before;
    }
    int partsChanged = 0;
    for (const QString& part : gParts)
        partsChanged += QFileInfo(part).lastModified() != changed.value(part) ? 1 : 0;
    state.counters["bytes_written"] = double(written);
    state.counters["parts_changed"] = partsChanged;
}
} // namespace

BENCHMARK(BM_VLFSRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CatParts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DebugfsCat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VLFSWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DdWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DebugfsWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VLFSList)->Arg(2500)->Arg(5000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DebugfsLs)->Arg(2500)->Arg(5000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadOnlyMountWrites)->Iterations(2);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir work;
    gWork = &work;
    if (!MakeCard()) {
        fprintf(stderr, "could not make the card image\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
