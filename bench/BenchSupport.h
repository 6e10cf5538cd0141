#pragma once
// Small helpers the benchmarks share: the process's memory figures from
// /proc, running a peer program to its end, timing a signal or curl, and
// latency summaries.
#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTimer>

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

// A program on the PATH or in the administrator's folders (mkfs, debugfs);
// empty when there is none.
inline QString Tool(const QString& aName)
{
    QString found = QStandardPaths::findExecutable(aName);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(aName, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

// Runs a program with its standard output to /dev/null; seconds, or -1.
inline double Timed(const QString& aProgram, const QStringList& aArguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(aProgram, aArguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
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

// Runs aStart and waits for the signal; microseconds, or -1 after 10 s.
template <class Sender, class Signal, class Start>
inline double Until(Sender* aSender, Signal aSignal, Start aStart)
{
    QEventLoop loop;
    bool ended = false;
    const QMetaObject::Connection connection = QObject::connect(aSender, aSignal, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    aStart();
    if (!ended)
        loop.exec();
    const double elapsed = clock.nsecsElapsed() / 1000.0;
    QObject::disconnect(connection);
    return ended ? elapsed : -1;
}

// aCount transfers of the URL in one curl process (one connection reused, as
// a client of ours reuses its manager's); curl's own time per transfer in
// microseconds. With aPostBody, each transfer posts it as XML.
inline std::vector<double> Curl(const QString& aUrl, int aCount, const QString& aPostBody = QString())
{
    QStringList arguments{QStringLiteral("--silent"), QStringLiteral("--noproxy"), QStringLiteral("*")};
    for (int i = 0; i < aCount; ++i) {
        if (!aPostBody.isEmpty())
            arguments << QStringLiteral("-H") << QStringLiteral("Content-Type: application/xml")
                      << QStringLiteral("--data-binary") << aPostBody;
        arguments << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-w")
                  << QStringLiteral("%{time_total}\\n") << aUrl;
        if (i + 1 < aCount)
            arguments << QStringLiteral("--next");
    }
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    std::vector<double> times;
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        return times;
    for (const QByteArray& line : curl.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            times.push_back(line.toDouble() * 1e6);
    }
    return times;
}
