#pragma once
// Small helpers the benchmarks share: the process's memory figures from
// /proc, running a peer program to its end, and latency summaries.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

// A "VmRSS:"-like field of /proc/self/status in KiB; 0 when it is not there.
inline qint64 StatusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Resets the kernel's record of the peak resident memory ("VmHWM:") to the
// current one.
inline void ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Runs a program and waits for it (at most ten minutes); true when it ended
// normally with exit code 0.
inline bool RunProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Median and 99th percentile of a set of timings (same unit in and out).
struct Figures
{
    double median = 0;
    double p99 = 0;
};

inline Figures Summarise(std::vector<double> aTimings)
{
    Figures figures;
    if (aTimings.empty())
        return figures;
    std::sort(aTimings.begin(), aTimings.end());
    figures.median = aTimings[aTimings.size() / 2];
    figures.p99 = aTimings[std::min(aTimings.size() - 1, aTimings.size() * 99 / 100)];
    return figures;
}
