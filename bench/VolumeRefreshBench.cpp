// A refresh of the volume manager over a mount table of 500 entries (read
// from a mountinfo file; the mount points are real folders, so each new
// volume's file system is asked, by a child process, before it is
// reported). Peers in the same run: a plain reader that splits the same file
// into lines and fields, and findmnt reading the same file.
#include "MountInfoVolumeTable.h"
#include "VolumeManagerMac.h"
#include "VolumeSubscriberInterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kEntries = 500;

struct Table
{
    QTemporaryDir dir;
    QString file;

    Table()
    {
        file = dir.filePath(QStringLiteral("mountinfo"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write("1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n");
        for (int i = 1; i < kEntries; ++i) {
            // Every tenth name has a blank and a non-ASCII letter, escaped as
            // the kernel writes them; some entries are kernel file systems.
            const QString name = i % 10 == 0 ? QStringLiteral("K\u00e4rtchen %1").arg(i) : QStringLiteral("vol%1").arg(i);
            const QString path = dir.filePath(name);
            QDir().mkpath(path);
            QByteArray escaped;
            for (char c : path.toUtf8()) {
                if (c == ' ')
                    escaped += "\\040";
                else if (static_cast<unsigned char>(c) >= 0x80)
                    escaped += '\\' + QByteArray::number(static_cast<unsigned char>(c), 8);
                else
                    escaped += c;
            }
            const bool kernel = i % 25 == 0;
            out.write(QByteArray::number(100 + i) + " 1 " + (kernel ? "0:" : "8:") + QByteArray::number(i) + " / " + escaped
                      + " rw,nosuid,relatime shared:" + QByteArray::number(i) + " - "
                      + (kernel ? "cgroup2 cgroup2 rw" : "vfat /dev/sd" + QByteArray(1, char('b' + i % 20)) + QByteArray::number(i) + " rw,fmask=0022")
                      + "\n");
        }
    }
};

Table& TheTable()
{
    static Table table;
    return table;
}

// The volumes the manager reports from the table: local file systems at
// their roots, each device once.
int LocalVolumes()
{
    using Kind = Platform::VolumeTable::VolumeKind;
    QSet<QString> devices;
    int count = 0;
    const auto entries = Platform::MountInfoVolumeTable(TheTable().file).Entries();
    for (const Platform::VolumeEntry& entry : *entries) {
        const Kind kind = Platform::VolumeTable::Kind(entry);
        if (kind == Kind::Virtual || entry.root != QLatin1String("/") || devices.contains(entry.device))
            continue;
        devices.insert(entry.device);
        if (kind == Kind::Local)
            ++count;
    }
    return count;
}

class Silent : public VolumeSubscriberInterface
{
public:
    int added = 0;
    void NotifyNew(const VolumeProperties&) override { ++added; }
    void NotifyDelete(const VolumeProperties&) override {}
    void LogInformation(const char*, const std::string&) override {}
    void LogInformation(const char*, const std::wstring&) override {}
};

// Nothing changed since the last refresh: the usual case of a mount event
// elsewhere on the machine.
void BM_VolumeRefresh_Steady(benchmark::State& state)
{
    VolumeManagerMac manager(std::make_shared<Platform::MountInfoVolumeTable>(TheTable().file));
    Silent subscriber;
    manager.SubscribeAndReport(subscriber, false);
    manager.Refresh();
    manager.Cleanup();
    while (subscriber.added < LocalVolumes())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (auto _ : state) {
        manager.Refresh();
        manager.Cleanup();
    }
    state.counters["volumes"] = double(manager.KnownVolumes().size());
}
BENCHMARK(BM_VolumeRefresh_Steady)->Unit(benchmark::kMillisecond);

// Every volume new: each one's file system is asked (statvfs and its root
// folder, from a child process, kMaxAsking at a time) and it is reported
// once it answered; until all are.
void BM_VolumeRefresh_AllNew(benchmark::State& state)
{
    Silent subscriber;
    const int volumes = LocalVolumes();
    for (auto _ : state) {
        state.PauseTiming();
        auto* manager = new VolumeManagerMac(std::make_shared<Platform::MountInfoVolumeTable>(TheTable().file));
        manager->SubscribeAndReport(subscriber, false);
        const int before = subscriber.added;
        state.ResumeTiming();
        manager->Refresh();
        manager->Cleanup();
        while (subscriber.added - before < volumes)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.PauseTiming();
        delete manager;
        state.ResumeTiming();
    }
    state.counters["reported"] = benchmark::Counter(subscriber.added, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VolumeRefresh_AllNew)->Unit(benchmark::kMillisecond);

// Peer: read the file and split it into lines and fields, no decoding of
// escapes, no filtering, no identities.
void BM_PlainMountInfoRead(benchmark::State& state)
{
    for (auto _ : state) {
        QFile file(TheTable().file);
        file.open(QIODevice::ReadOnly);
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList points;
        for (const QString& line : lines)
            points.append(line.split(QLatin1Char(' ')).value(4));
        benchmark::DoNotOptimize(points);
    }
}
BENCHMARK(BM_PlainMountInfoRead)->Unit(benchmark::kMillisecond);

// Peer: findmnt reading the same file (a process per refresh).
void BM_Findmnt(benchmark::State& state)
{
    for (auto _ : state) {
        QProcess findmnt;
        findmnt.start(QStringLiteral("findmnt"), { QStringLiteral("--kernel"), QStringLiteral("--tab-file"), TheTable().file,
                                                    QStringLiteral("--raw"), QStringLiteral("--noheadings"),
                                                    QStringLiteral("--output"), QStringLiteral("TARGET,FSTYPE,SOURCE") });
        findmnt.waitForFinished();
        benchmark::DoNotOptimize(findmnt.readAllStandardOutput());
    }
}
BENCHMARK(BM_Findmnt)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
