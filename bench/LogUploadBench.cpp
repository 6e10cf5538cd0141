// The log upload with its peers in the same run:
// - BM_ZipOffGuiThread: the archive of 300 MiB of logs written as the
//   preferences window writes it (on a worker thread) while the calling
//   thread runs its event loop with a 1 ms timer. Counters: stall_ms, the
//   longest gap between two ticks of that loop (what the user would feel);
//   peak_MiB, the process's peak resident memory during the zip above what
//   it held before.
// - BM_ZipOnGuiThread: the same archive written on the calling thread, which
//   then stalls for the whole time (stall_ms).
// - BM_Zip6: "zip -6 -q -j" of the same files; peak_MiB is the zip
//   process's own peak.
// - BM_Upload: the archive put to the blob storage emulator (https on
//   127.0.0.1) by the client as the window does it; counters MB_per_s and
//   call_ms, the time the UploadFile call itself holds the calling thread
//   (the file is read into memory there). BM_CurlUpload: curl -T of the
//   same file with the same signed headers.
//
// Run: build/bench/bin/LogUploadBench   (needs zip, curl, node and the
// emulator from scripts/install-deps, and about 1 GiB of free space in the
// temporary folder)
#include "BenchSupport.h"
#include "BlobStorageEmulator.h"
#include "LogsArchive.h"
#include "QAzureStorageRestApi.h"
#include "TestCertificates.h"
#include "TlsTrust.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const QString kAccount = QStringLiteral("caretakerapp");
const QString kContainer = QStringLiteral("caretakerapp-test-logs");
const QString kKey = QString::fromLatin1(BlobStorageEmulator::kDevelopmentKey);
constexpr qint64 kMiB = 1024 * 1024;

QTemporaryDir* gWork = nullptr;
BlobStorageEmulator* gEmulator = nullptr;
TestCertificates* gCerts = nullptr;
QString gArchive; // the last archive written, for the uploads

QString UserData()
{
    return gWork->filePath(QStringLiteral("user"));
}

// Log lines as the program writes them: time stamps, levels, functions and
// varying values, so that they compress as real logs do.
bool WriteLog(const QString& aPath, qint64 aSize, quint32 aSeed)
{
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    static const char* const kFunctions[] = {"CaretakerManager::onTimerUpdate", "DownloadFileCache::onReadyRead",
                                             "NetworkAccessManager::SetChainedProxy", "MainWindow::Update",
                                             "ServerRequest::onFinished"};
    quint32 value = aSeed;
    QByteArray block;
    qint64 written = 0;
    while (written < aSize) {
        block.clear();
        for (int i = 0; i < 2000; ++i) {
            value = value * 1103515245u + 12345u;
            block += "2024-03-09 14:";
            block += QByteArray::number(10 + (value >> 8) % 50) + ':' + QByteArray::number(10 + (value >> 12) % 50);
            block += ".123|20|Debug|" + QByteArray(kFunctions[(value >> 16) % 5]) + "|received ";
            block += QByteArray::number(value % 100000) + " bytes of item " + QByteArray::number(value, 16) + '\n';
        }
        const qint64 n = qMin<qint64>(block.size(), aSize - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

QStringList LogFiles()
{
    const QDir logs(QDir(UserData()).filePath(QStringLiteral("Logs")));
    QStringList files;
    for (const QString& name : logs.entryList(QDir::Files))
        files << logs.filePath(name);
    return files;
}

void BM_ZipOffGuiThread(benchmark::State& state)
{
    for (auto _ : state) {
        const qint64 before = StatusKiB("VmRSS:");
        ResetPeakMemory();
        QElapsedTimer clock;
        clock.start();
        QEventLoop loop;
        QTimer tick;
        qint64 last = 0;
        qint64 stall = 0;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            const qint64 now = clock.nsecsElapsed();
            stall = qMax(stall, now - last);
            last = now;
        });
        tick.start(1);
        QFutureWatcher<LogsArchive::Result> watcher;
        QObject::connect(&watcher, &QFutureWatcher<LogsArchive::Result>::finished, &loop, &QEventLoop::quit);
        const QString userData = UserData();
        const QDateTime now = QDateTime::currentDateTime();
        watcher.setFuture(QtConcurrent::run([userData, now] { return LogsArchive::Make(userData, QStringLiteral("tb0000k00001"), now); }));
        loop.exec();
        const qint64 end = clock.nsecsElapsed();
        stall = qMax(stall, end - last);
        state.SetIterationTime(end / 1e9);
        if (!watcher.result().written)
            state.SkipWithError("no archive");
        gArchive = watcher.result().zipPath;
        state.counters["stall_ms"] = stall / 1e6;
        state.counters["peak_MiB"] = (StatusKiB("VmHWM:") - before) / 1024.0;
        state.counters["zip_MiB"] = QFileInfo(gArchive).size() / double(kMiB);
    }
}

void BM_ZipOnGuiThread(benchmark::State& state)
{
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const LogsArchive::Result result = LogsArchive::Make(UserData(), QStringLiteral("tb0000k00001"), QDateTime::currentDateTime());
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (!result.written)
            state.SkipWithError("no archive");
        gArchive = result.zipPath;
        state.counters["stall_ms"] = clock.nsecsElapsed() / 1e6;
    }
}

void BM_Zip6(benchmark::State& state)
{
    const QString out = gWork->filePath(QStringLiteral("zip6.zip"));
    for (auto _ : state) {
        QFile::remove(out);
        std::vector<QByteArray> args{"zip", "-6", "-q", "-j", out.toLocal8Bit()};
        for (const QString& file : LogFiles())
            args.push_back(file.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        QElapsedTimer clock;
        clock.start();
        const pid_t pid = fork();
        if (pid == 0) {
            execvp("zip", argv.data());
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("zip failed");
        state.counters["peak_MiB"] = usage.ru_maxrss / 1024.0;
        state.counters["zip_MiB"] = QFileInfo(out).size() / double(kMiB);
    }
}

void BM_Upload(benchmark::State& state)
{
    const qint64 size = QFileInfo(gArchive).size();
    int round = 0;
    for (auto _ : state) {
        QAzureStorageRestApi client(kAccount, kKey, kContainer, nullptr, gEmulator->endpointDomain());
        QElapsedTimer clock;
        clock.start();
        QNetworkReply* reply = client.UploadFile(gArchive, QStringLiteral("bench-%1.zip").arg(round++), QStringLiteral("BlockBlob"));
        const double call = clock.nsecsElapsed() / 1e6;
        if (!reply) {
            state.SkipWithError("no reply");
            break;
        }
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 201)
            state.SkipWithError(qPrintable(QStringLiteral("upload failed: ") + reply->errorString()));
        delete reply;
        state.counters["MB_per_s"] = size / 1e6 / seconds;
        state.counters["call_ms"] = call;
    }
}

void BM_CurlUpload(benchmark::State& state)
{
    const qint64 size = QFileInfo(gArchive).size();
    int round = 0;
    for (auto _ : state) {
        // The same request, signed the same way.
        const QAzureStorageRestApi signer(kAccount, kKey, kContainer, nullptr, gEmulator->endpointDomain());
        const QString blob = QStringLiteral("curl-%1.zip").arg(round++);
        const QString date = QAzureStorageRestApi::GetRfc1123Date();
        const QString headers = QStringLiteral("x-ms-blob-type:BlockBlob\nx-ms-date:%1\nx-ms-version:2019-12-12").arg(date);
        const QString authorization = signer.GenerateAutorizationHeader(
            QStringLiteral("PUT"), size, headers, QStringLiteral("/%1/%2/%3").arg(kAccount, kContainer, blob));
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("--silent"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                    QStringLiteral("--cacert"), gCerts->caCertificate(), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("-w"), QStringLiteral("%{http_code} %{time_total}"), QStringLiteral("-H"),
                    QStringLiteral("Authorization: ") + authorization, QStringLiteral("-H"), QStringLiteral("x-ms-date: ") + date,
                    QStringLiteral("-H"), QStringLiteral("x-ms-version: 2019-12-12"), QStringLiteral("-H"),
                    QStringLiteral("x-ms-blob-type: BlockBlob"), QStringLiteral("-T"), gArchive,
                    signer.GenerateUrl(blob, QString())});
        if (!curl.waitForFinished(600000)) {
            state.SkipWithError("curl did not end");
            break;
        }
        const QList<QByteArray> answer = curl.readAllStandardOutput().split(' ');
        const double seconds = answer.value(1).toDouble();
        if (answer.value(0) != "201")
            state.SkipWithError("curl upload failed");
        state.SetIterationTime(seconds);
        state.counters["MB_per_s"] = seconds > 0 ? size / 1e6 / seconds : 0;
    }
}
} // namespace

BENCHMARK(BM_ZipOffGuiThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ZipOnGuiThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Zip6)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Upload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CurlUpload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy"})
        qunsetenv(name);
    QTemporaryDir work;
    gWork = &work;
    const QString logs = QDir(UserData()).filePath(QStringLiteral("Logs"));
    QDir().mkpath(logs);
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    // 300 MiB: the current log and four copies rotated today.
    bool ok = WriteLog(QDir(logs).filePath(QStringLiteral("Log.txt")), 100 * kMiB, 1);
    for (int i = 0; i < 4 && ok; ++i)
        ok = WriteLog(QDir(logs).filePath(QStringLiteral("Log-%1_0%2-00-00.txt").arg(today).arg(i)), 50 * kMiB, 2 + i);
    if (!ok) {
        fprintf(stderr, "could not write the logs\n");
        return 1;
    }

    TestCertificates certs;
    gCerts = &certs;
    if (!certs.create() || !certs.createNamedServer({BlobStorageEmulator::HostName(kAccount)})) {
        fprintf(stderr, "certificates: %s\n", qPrintable(certs.errorText()));
        return 1;
    }
    TlsTrust::SystemAuthoritiesOverride trust(QSslCertificate::fromPath(certs.caCertificate()));
    BlobStorageEmulator emulator;
    gEmulator = &emulator;
    emulator.addAccount(kAccount, kKey);
    if (!BlobStorageEmulator::hostResolves(kAccount) || !emulator.start(certs.namedServerCertificate(), certs.namedServerKey())
        || !emulator.createContainer(kAccount, kKey, kContainer, certs.caCertificate())) {
        fprintf(stderr, "emulator: %s\n", qPrintable(emulator.errorText()));
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    emulator.stop();
    return 0;
}
