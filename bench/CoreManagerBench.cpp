// ReadPreferences on a user folder whose prefs.ini holds 300 or 3000 keys,
// merging a 100-key application.ini, next to the least the settings layer
// does with the same file (one QSettings load and sync). The file is put
// back before every iteration (outside the timing), so every run is a
// second start with the same version.
//
// CheckVorlixAppsRunning::IsRunning with 500 extra processes running, next
// to "ps -e | grep" through a shell, for a name that is found and one that
// is not.
#include "CaretakerManager.h"
#include "CheckVorlixAppsRunning.h"
#include "Logger.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

QByteArray IniText(int aGroups, int aKeysPerGroup, const char* aPrefix)
{
    QByteArray text;
    for (int g = 0; g < aGroups; ++g) {
        text += "[" + QByteArray(aPrefix) + QByteArray::number(g) + "]\n";
        for (int k = 0; k < aKeysPerGroup; ++k)
            text += "Key" + QByteArray::number(k) + "=https://service-" + QByteArray::number(g) + "-"
                + QByteArray::number(k) + ".example.invalid/path?x=" + QByteArray::number(k * 7) + "\n";
    }
    return text;
}

struct UserFolder
{
    QTemporaryDir dir;
    QByteArray prefs;

    explicit UserFolder(int aKeys)
    {
        SystemConfig::SetTestPath(dir.path());
        const QByteArray shipped = "[App]\nVersion=4.0.0.1\nReleaseVersion=3.9\n[Config]\n"
                                   "ConfigurationFeedURL=https://ck.example.invalid/ck/configuration\n"
            + IniText(4, 24, "Shipped");
        QDir().mkpath(dir.filePath(QStringLiteral("Resources")));
        Write(dir.filePath(QStringLiteral("Resources/application.ini")), shipped);
        // The same version already merged, and the user's keys.
        prefs = "[App]\nVersion=4.0.0.1\nReleaseVersion=3.9\n[Config]\n"
                "ConfigurationFeedURL=https://ck.example.invalid/ck/configuration\n"
                "[Environment]\nLocale=en_GB\n"
            + IniText(aKeys / 25, 25, "User");
        Reset();
    }
    void Reset() { Write(SystemConfig::GetPrefsIniPath(), prefs); }
    static void Write(const QString& aPath, const QByteArray& aText)
    {
        QFile file(aPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(aText);
    }
};

void BM_ReadPreferences(benchmark::State& state)
{
    UserFolder folder(int(state.range(0)));
    Logger::GetInstance()->SetLevel(0);
    for (auto _ : state) {
        state.PauseTiming();
        folder.Reset();
        state.ResumeTiming();
        CaretakerManager manager(QStringLiteral("Rovanta Dizidov"));
        benchmark::DoNotOptimize(manager.ReadPreferences());
    }
}
BENCHMARK(BM_ReadPreferences)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_QSettingsLoadAndSync(benchmark::State& state)
{
    UserFolder folder(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        folder.Reset();
        state.ResumeTiming();
        QSettings settings(SystemConfig::GetPrefsIniPath(), QSettings::IniFormat);
        benchmark::DoNotOptimize(settings.value(QStringLiteral("App/Version")));
        settings.setValue(QStringLiteral("Environment/LogsFolder"), folder.dir.path());
        settings.sync();
    }
}
BENCHMARK(BM_QSettingsLoadAndSync)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

// 500 sleeping processes for the probes, stopped by pid at the end.
struct Sleepers
{
    std::vector<pid_t> pids;
    Sleepers()
    {
        char program[] = "/bin/sleep";
        char seconds[] = "600";
        char* argv[] = {program, seconds, nullptr};
        for (int i = 0; i < 500; ++i) {
            pid_t pid = 0;
            if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0)
                pids.push_back(pid);
        }
    }
    ~Sleepers()
    {
        for (pid_t pid : pids)
            kill(pid, SIGTERM);
        for (pid_t pid : pids)
            waitpid(pid, nullptr, 0);
    }
};

Sleepers* gSleepers = nullptr;

void BM_IsRunning(benchmark::State& state)
{
    const QString name = state.range(0) ? QStringLiteral("sleep") : QStringLiteral("NoSuchProgramRunning");
    for (auto _ : state)
        benchmark::DoNotOptimize(CheckVorlixAppsRunning::IsRunning(name));
    state.SetLabel(state.range(0) ? "found" : "not found");
}
BENCHMARK(BM_IsRunning)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_PsGrep(benchmark::State& state)
{
    const char* command = state.range(0) ? "ps -e | grep -c 'sleep'" : "ps -e | grep -c 'NoSuchProgramRunning'";
    for (auto _ : state) {
        FILE* pipe = popen(command, "r");
        char line[64];
        while (pipe && fgets(line, sizeof line, pipe)) {
        }
        if (pipe)
            pclose(pipe);
    }
    state.SetLabel(state.range(0) ? "found" : "not found");
}
BENCHMARK(BM_PsGrep)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Sleepers sleepers;
    gSleepers = &sleepers;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
