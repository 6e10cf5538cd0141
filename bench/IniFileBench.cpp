// IniFile GetKeyValue / SetKeyValue per second on a 300-key prefs.ini,
// next to the same work done with QSettings in INI format (the settings
// layer IniFile is built on), in the same run.
//
// IniFile syncs before every read and after every write, so the QSettings
// peer is measured both the same way (sync) and the way most code uses it
// (cached, no sync).
#include "IniFile.h"

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kGroups = 12;
constexpr int kKeysPerGroup = 25; // 300 keys

struct Prefs
{
    QTemporaryDir dir;
    QString path;
    QStringList groups;
    QStringList keys;

    Prefs()
    {
        path = dir.filePath(QStringLiteral("prefs.ini"));
        QSettings settings(path, QSettings::IniFormat);
        for (int g = 0; g < kGroups; ++g) {
            const QString group = QStringLiteral("Group%1").arg(g);
            groups << group;
            settings.beginGroup(group);
            for (int k = 0; k < kKeysPerGroup; ++k) {
                const QString key = QStringLiteral("Key%1").arg(k);
                if (g == 0)
                    keys << key;
                settings.setValue(key, QStringLiteral("https://service-%1-%2.example.invalid/path?x=%3").arg(g).arg(k).arg(k * 7));
            }
            settings.endGroup();
        }
    }
};

Prefs& SharedPrefs()
{
    static Prefs prefs;
    return prefs;
}

// Runs op(group, key, i) once per iteration, i counting the iterations,
// walking through the 300 keys of the shared prefs.ini.
template <class Op>
void EachKey(benchmark::State& state, Op op)
{
    const Prefs& prefs = SharedPrefs();
    int i = 0;
    for (auto _ : state) {
        op(prefs.groups[i % kGroups], prefs.keys[(i / kGroups) % kKeysPerGroup], i);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_IniFile_Get(benchmark::State& state)
{
    IniFile file(SharedPrefs().path);
    QString value;
    EachKey(state, [&](const QString& group, const QString& key, int) {
        benchmark::DoNotOptimize(file.GetKeyValue(group, key, value));
    });
}
BENCHMARK(BM_IniFile_Get);

void BM_QSettings_Get_Synced(benchmark::State& state)
{
    QSettings settings(SharedPrefs().path, QSettings::IniFormat);
    EachKey(state, [&](const QString& group, const QString& key, int) {
        settings.beginGroup(group);
        settings.sync();
        QString value = settings.value(key).toString();
        settings.endGroup();
        benchmark::DoNotOptimize(value);
    });
}
BENCHMARK(BM_QSettings_Get_Synced);

void BM_QSettings_Get_Cached(benchmark::State& state)
{
    QSettings settings(SharedPrefs().path, QSettings::IniFormat);
    EachKey(state, [&](const QString& group, const QString& key, int) {
        QString value = settings.value(group + QLatin1Char('/') + key).toString();
        benchmark::DoNotOptimize(value);
    });
}
BENCHMARK(BM_QSettings_Get_Cached);

void BM_IniFile_Set(benchmark::State& state)
{
    IniFile file(SharedPrefs().path);
    EachKey(state, [&](const QString& group, const QString& key, int i) { file.SetKeyValue(group, key, i); });
}
BENCHMARK(BM_IniFile_Set)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_QSettings_Set_Synced(benchmark::State& state)
{
    QSettings settings(SharedPrefs().path, QSettings::IniFormat);
    EachKey(state, [&](const QString& group, const QString& key, int i) {
        settings.beginGroup(group);
        settings.setValue(key, i);
        settings.sync();
        settings.endGroup();
    });
}
BENCHMARK(BM_QSettings_Set_Synced)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_QSettings_Set_Cached(benchmark::State& state)
{
    QSettings settings(SharedPrefs().path, QSettings::IniFormat);
    EachKey(state, [&](const QString& group, const QString& key, int i) {
        settings.setValue(group + QLatin1Char('/') + key, i);
    });
}
BENCHMARK(BM_QSettings_Set_Cached);

} // namespace

BENCHMARK_MAIN();
