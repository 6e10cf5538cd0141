// How far the packed Log.txt lags behind the program when the log upload
// packs it. A harness, not Google Benchmark:
//
//   build/bench/bin/LogUploadLagBench [--rate bytes/s] [--seconds N] [--packs N]
//
// The process's Logger, with its production timings, writes Log.txt in the
// "Logs" folder of a temporary user data folder. One thread logs numbered
// 100-byte lines at an even pace (default 100 bytes/s, a quiet program at
// the detailed level) for --seconds (default 150); --packs times (default
// 10), evenly spread, the archive of the log upload is made as the
// preferences window makes it (LogsArchive::Make on a worker thread). For
// each archive the Log.txt inside it is read back: its last numbered line
// against the last one logged before the packing began gives the lines
// missing and how long ago that last packed line was logged (the lag).
#include "Logger.h"
#include "LogsArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const char* const kFunction = "LogUploadLagBench::Writer";

QByteArray PackedLog(const QString& aZip)
{
    QuaZip zip(aZip);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(QStringLiteral("Log.txt")))
        return QByteArray();
    QuaZipFile file(&zip);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double rate = 100;
    double seconds = 150;
    int packs = 10;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--rate"))
            rate = arguments.at(i + 1).toDouble();
        else if (arguments.at(i) == QLatin1String("--seconds"))
            seconds = arguments.at(i + 1).toDouble();
        else if (arguments.at(i) == QLatin1String("--packs"))
            packs = qMax(1, arguments.at(i + 1).toInt());
    }

    QTemporaryDir userData;
    QDir().mkpath(userData.filePath(QStringLiteral("Logs")));
    Logger::GetInstance()->SetLevel(63);
    Logger::SetLoggerFileName(userData.filePath(QStringLiteral("Logs/Log.txt")), false);

    // 23 bytes of time stamp, "|10|Information|", the function, "|", the
    // text and a line feed make 100 bytes.
    const int textBytes = 100 - 23 - 16 - int(qstrlen(kFunction)) - 1 - 1;
    std::mutex mutex;
    std::vector<qint64> loggedAtMs; // by line number
    std::atomic<bool> done{false};
    QElapsedTimer clock;
    clock.start();
    std::thread writer([&] {
        for (qint64 n = 0; !done.load(); ++n) {
            const qint64 due = qint64(double(n) * 100 * 1000 / rate);
            while (clock.elapsed() < due && !done.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (done.load())
                break;
            const QString number = QStringLiteral("line %1 ").arg(n, 8, 10, QLatin1Char('0'));
            {
                std::lock_guard<std::mutex> locker(mutex);
                loggedAtMs.push_back(clock.elapsed());
            }
            Logger::LogInformation(kFunction, number + QString(textBytes - number.size(), QLatin1Char('x')));
        }
    });

    static const QRegularExpression numbered(QStringLiteral("\\|line (\\d+) x*$"));
    double lagSum = 0;
    double lagMost = 0;
    qint64 missingSum = 0;
    qint64 missingMost = 0;
    std::printf("%.0f bytes/s of 100-byte lines, %.0f s, %d packings\n", rate, seconds, packs);
    for (int p = 1; p <= packs; ++p) {
        while (clock.elapsed() < qint64(seconds * 1000 * p / packs))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        qint64 lastLogged;
        qint64 packedAtMs;
        {
            std::lock_guard<std::mutex> locker(mutex);
            lastLogged = qint64(loggedAtMs.size()) - 1;
            packedAtMs = clock.elapsed();
        }
        const QString user = userData.path();
        const QDateTime now = QDateTime::currentDateTime();
        const LogsArchive::Result archive
            = QtConcurrent::run([user, now] { return LogsArchive::Make(user, QStringLiteral("bench"), now); }).result();
        qint64 lastPacked = -1;
        for (const QByteArray& line : PackedLog(archive.zipPath).split('\n')) {
            const QRegularExpressionMatch match = numbered.match(QString::fromLatin1(line));
            if (match.hasMatch())
                lastPacked = match.captured(1).toLongLong();
        }
        // A line logged after the packing began may be in it too.
        lastPacked = qMin(lastPacked, lastLogged);
        double lag;
        {
            std::lock_guard<std::mutex> locker(mutex);
            lag = lastPacked >= 0 ? double(packedAtMs - loggedAtMs.at(size_t(lastPacked))) / 1000
                                  : double(packedAtMs) / 1000;
        }
        const qint64 missing = lastLogged - lastPacked;
        std::printf("packing %2d at %6.1f s: last line logged %lld, last packed %lld, %lld missing, lag %.1f s\n", p,
                    double(packedAtMs) / 1000, static_cast<long long>(lastLogged), static_cast<long long>(lastPacked),
                    static_cast<long long>(missing), lag);
        std::fflush(stdout);
        lagSum += lag;
        lagMost = qMax(lagMost, lag);
        missingSum += missing;
        missingMost = qMax(missingMost, missing);
    }
    done = true;
    writer.join();
    std::printf("lag: mean %.1f s, most %.1f s; lines missing: mean %.1f, most %lld\n", lagSum / packs, lagMost,
                double(missingSum) / packs, static_cast<long long>(missingMost));
    Logger::StopLogging();
    return 0;
}
