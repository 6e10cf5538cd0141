// ServerRequest against a local nginx, compared in the same run with the curl
// program fetching the same URLs from the same server (one curl process per
// batch, reusing its connection as ServerRequest reuses the manager's).
// Reported: requests per second and bytes per second for 1 KiB and 1 MiB
// bodies, and the peak memory of one 100 MiB answer (ServerRequest keeps
// the body in memory; curl writes it to /dev/null). BM_QNetworkAccessManager
// is the framework's own request without ServerRequest, for the share of
// the cost that lies below it.
//
// Run: build/bench/bin/ServerRequestBench   (needs nginx and curl)
#include "BenchSupport.h"
#include "NetworkAccessManager.h"
#include "NginxServer.h"
#include "ServerRequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <memory>

#include <sys/resource.h>

namespace
{
NginxServer* gNginx = nullptr;
NetworkAccessManager* gManager = nullptr;

constexpr qint64 kSmall = 1024;
constexpr qint64 kLarge = 1024 * 1024;
constexpr qint64 kHuge = 100 * 1024 * 1024;

QString FileFor(qint64 size)
{
    return QStringLiteral("/body-%1.bin").arg(size);
}

// One GET through ServerRequest; the body size received.
qint64 FetchWithServerRequest(const QUrl& url)
{
    ServerRequest request(nullptr);
    QEventLoop loop;
    QObject::connect(&request, &ServerRequest::done, &loop, &QEventLoop::quit);
    request.SendRequest(gManager, url, "*/*", "get", QByteArray(), false);
    loop.exec();
    if (request.ErrorCode() != 0)
        return -1;
    return request.Body().size();
}

// One GET through a plain framework manager; the body size received.
qint64 FetchWithPlainManager(QNetworkAccessManager* manager, const QUrl& url)
{
    std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(url)));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return reply->error() == QNetworkReply::NoError ? reply->readAll().size() : -1;
}

// count GETs of url in one curl process; false when curl failed.
bool FetchWithCurl(const QUrl& url, int count)
{
    QStringList args{QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("--noproxy"),
                     QStringLiteral("*")};
    for (int i = 0; i < count; ++i)
        args << url.toString() << QStringLiteral("-o") << QStringLiteral("/dev/null");
    return RunProgram(QStringLiteral("curl"), args);
}

// Times batches of state.range(1) GETs of a body of state.range(0) bytes;
// fetchBatch(url, count, size) is false when a request failed.
template <class FetchBatch>
void TimeBatches(benchmark::State& state, const char* failure, FetchBatch fetchBatch)
{
    const qint64 size = state.range(0);
    const int batch = int(state.range(1));
    const QUrl url = gNginx->url(FileFor(size));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (!fetchBatch(url, batch, size)) {
            state.SkipWithError(failure);
            return;
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetBytesProcessed(state.iterations() * batch * size);
}

// count GETs of url, one after the other, each with fetch(url) giving the
// body size received.
template <class Fetch>
bool FetchEach(const QUrl& url, int count, qint64 size, Fetch fetch)
{
    for (int i = 0; i < count; ++i) {
        if (fetch(url) != size)
            return false;
    }
    return true;
}

void BM_ServerRequest(benchmark::State& state)
{
    TimeBatches(state, "request failed", [](const QUrl& url, int count, qint64 size) {
        return FetchEach(url, count, size, FetchWithServerRequest);
    });
}

void BM_QNetworkAccessManager(benchmark::State& state)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    TimeBatches(state, "request failed", [&](const QUrl& url, int count, qint64 size) {
        return FetchEach(url, count, size, [&](const QUrl& u) { return FetchWithPlainManager(&manager, u); });
    });
}

void BM_Curl(benchmark::State& state)
{
    TimeBatches(state, "curl failed", [](const QUrl& url, int count, qint64) { return FetchWithCurl(url, count); });
}

// Peak resident memory while one 100 MiB answer is received, above the
// resident memory before the request.
void BM_ServerRequestPeakMemory100MiB(benchmark::State& state)
{
    const QUrl url = gNginx->url(FileFor(kHuge));
    qint64 peakAbove = 0;
    for (auto _ : state) {
        ResetPeakMemory();
        const qint64 before = StatusKiB("VmRSS:");
        if (FetchWithServerRequest(url) != kHuge) {
            state.SkipWithError("request failed");
            return;
        }
        peakAbove = qMax(peakAbove, StatusKiB("VmHWM:") - before);
    }
    state.counters["peak_MiB"] = double(peakAbove) / 1024.0;
    state.counters["body_MiB"] = double(kHuge) / (1024.0 * 1024.0);
}

void BM_CurlPeakMemory100MiB(benchmark::State& state)
{
    const QUrl url = gNginx->url(FileFor(kHuge));
    for (auto _ : state) {
        if (!FetchWithCurl(url, 1)) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage); // the largest child waited for: a curl process
    state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
}
} // namespace

BENCHMARK(BM_ServerRequest)->Args({kSmall, 200})->Args({kLarge, 50})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QNetworkAccessManager)->Args({kSmall, 200})->Args({kLarge, 50})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl)->Args({kSmall, 200})->Args({kLarge, 50})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerRequestPeakMemory100MiB)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlPeakMemory100MiB)->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        fprintf(stderr, "curl is not installed\n");
        return 1;
    }
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "no_proxy"})
        qunsetenv(name);
    NginxServer nginx;
    for (qint64 size : {kSmall, kLarge})
        nginx.addFile(FileFor(size).mid(1), QByteArray(int(size), 'x'));
    nginx.addSparseFile(FileFor(kHuge).mid(1), kHuge);
    if (!nginx.start()) {
        fprintf(stderr, "nginx did not start: %s\n", qPrintable(nginx.errorText()));
        return 1;
    }
    NetworkAccessManager manager(nullptr);
    manager.SetChainedProxy(ProxyChain());
    gNginx = &nginx;
    gManager = &manager;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
