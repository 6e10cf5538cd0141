// The service clients, each against a peer in the same run:
// - reading a 2 MB configuration feed of 2,000 entries (Parse, ProcessItems,
//   UpdateServices with its prefs.ini writes) against one bare
//   QXmlStreamReader pass over the same bytes;
// - what an error logged on a worker thread costs with the error reporter
//   installed, against the same line without a reporter; and a burst of
//   1,000 errors: time until nginx has every post, the most connections
//   open at once, the peak memory; peer: the same 1,000 posts through a
//   bare QNetworkAccessManager;
// - FileDownLoader fetching 100 MiB from nginx into a file, against
//   "curl -o" of the same URL (time and peak memory);
// - a 100-MUID new-items series against a server that answers each request
//   after 20 ms, against the 100 x 20 ms the answers alone take.
//
// Run: build/bench/bin/ServiceClientsBench   (needs nginx and curl)
#include "BenchSupport.h"
#include "CaretakerConfiguration.h"
#include "CheckForNewItems.h"
#include "ErrorReporter.h"
#include "FileDownLoader.h"
#include "IniFile.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "NginxServer.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <atomic>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// Points at an object local to main(), set just before the benchmarks run. The benchmarks use it
// without a null check, so nothing here may call it earlier.
NginxServer* gNginx = nullptr;
NetworkAccessManager* gManager = nullptr;
// Path of the temporary directory made in main(). It holds the log, the prefs file and the
// downloaded files, and is removed with them when main() returns.
QString gRoot;
constexpr qint64 kHuge = 100 * 1024 * 1024;
// Serves both as the id inside the generated feed and as the URL handed to Parse(), so the two
// agree.
const QString kFeedUrl = QStringLiteral("https://ck.vorlix.com/ck/configuration");

// A feed of 2,000 entries, about 2 MB: 1,000 services, 990 menu entries
// over 10 positions and locales, the two tables with 1,000 rows each.
QByteArray LargeFeed()
{
    QByteArray feed = "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Bench</title><id>"
        + kFeedUrl.toUtf8() + "</id>\n";
    // Gives the feed its bulk: 1,998 entries with 700 bytes each are about 1.4 MB, and the markup
    // and the two tables add the rest.
    const QByteArray padding(700, 'p');
    for (int i = 0; i < 1000; ++i) {
        feed += "<entry><title>Service " + QByteArray::number(i) + "</title><id>service:svc" + QByteArray::number(i)
            + "</id><updated>2024-05-01T10:00:00Z</updated><summary>" + padding
            + "</summary><link href=\"https://ck.vorlix.com/ck/svc/" + QByteArray::number(i) + "\"/></entry>\n";
    }
    const char* locales[] = {"", "de_DE", "fr_FR", "en_GB", "it_IT", "nl_NL"};
    // 998 menu entries, 1,000 services and the two table entries make 2,000 entries together.
    for (int i = 0; i < 998; ++i) {
        // Position, menu kind and locale vary with i. 1 gives "menuitem:2:myvorlix:de_DE" and 7
        // gives "menuitem:8:myvorlix:de_DEx7". Only the first six entries carry a plain locale;
        // from 6 on the suffix "x" plus the number keeps the ids distinct.
        feed += "<entry><title>Menu " + QByteArray::number(i) + "</title><id>menuitem:" + QByteArray::number(i % 10 + 1)
            + (i % 2 ? ":myvorlix:" : ":mycontent:") + locales[i % 6] + (i >= 6 ? "x" + QByteArray::number(i) : QByteArray())
            + "</id><summary>" + padding + "</summary><link href=\"https://ck.vorlix.com/menu/" + QByteArray::number(i)
            + "\"/><link rel=\"enclosure\" type=\"image/png\" length=\"0\" href=\"https://ck.vorlix.com/i/" + QByteArray::number(i)
            + ".png\"/></entry>\n";
    }
    feed += "<entry><id>table:translations</id><content><translations qmfiles=\"2\">";
    for (int i = 0; i < 1000; ++i) {
        // Two rows share a locale, one for each qmfile index, in line with qmfiles="2" above. Row
        // 7, for example, is locale l3, version 1.7, qmfile 1, so the 1,000 rows cover 500
        // locales.
        feed += "<translation locale=\"l" + QByteArray::number(i / 2) + "\" version=\"1." + QByteArray::number(i)
            + "\" qmfile=\"" + QByteArray::number(i % 2) + "\" url=\"https://ck.vorlix.com/qm/f" + QByteArray::number(i)
            + ".qm\"/>";
    }
    feed += "</translations></content></entry>\n<entry><id>table:locale</id><content><countries>";
    for (int i = 0; i < 1000; ++i) {
        feed += "<country locale=\"l" + QByteArray::number(i) + "\" code=\"C" + QByteArray::number(i) + "\" name=\"Name "
            + QByteArray::number(i) + "\" language=\"Language\"/>";
    }
    feed += "</countries></content></entry>\n</feed>\n";
    return feed;
}

const QByteArray& Feed()
{
    // Built on the first call and kept for the life of the process, so the feed benchmarks read
    // identical bytes.
    static const QByteArray feed = LargeFeed();
    return feed;
}

void BM_BareXmlReader(benchmark::State& state)
{
    for (auto _ : state) {
        QXmlStreamReader reader(Feed());
        int elements = 0;
        // atEnd() also turns true after a parse error, so a malformed feed would end this loop as
        // well.
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement)
                ++elements;
        }
        // Uses the count, so that the compiler cannot drop the parsing as having no effect.
        benchmark::DoNotOptimize(elements);
    }
    state.SetBytesProcessed(state.iterations() * Feed().size());
}

void BM_FeedParse(benchmark::State& state)
{
    for (auto _ : state) {
        // A new object for each iteration, so no parse starts with entries left from the one
        // before. Its construction and destruction are part of the measured time.
        CaretakerConfiguration configuration(QStringLiteral("de_DE"), QString(), nullptr);
        if (configuration.Parse(Feed(), kFeedUrl) != 0) {
            state.SkipWithError("feed rejected");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * Feed().size());
}

void BM_FeedParseProcessItems(benchmark::State& state)
{
    // One IniFile serves the whole loop, so later iterations meet the values that earlier ones
    // left in it. BM_UpdateServices differs here: it starts from a removed file each time.
    IniFile prefs(QDir(gRoot).filePath(QStringLiteral("bench-prefs.ini")));
    for (auto _ : state) {
        CaretakerConfiguration configuration(QStringLiteral("de_DE"), QString(), nullptr);
        configuration.Parse(Feed(), kFeedUrl);
        configuration.ProcessItems(prefs, QStringLiteral("AB12"));
        benchmark::DoNotOptimize(configuration.MenuItems().size());
    }
    state.SetBytesProcessed(state.iterations() * Feed().size());
}

// UpdateServices alone: 1,000 keys written into prefs.ini, each written
// through to the file.
void BM_UpdateServices(benchmark::State& state)
{
    // Parsed once before the loop, which keeps the cost of reading the feed out of the figure.
    CaretakerConfiguration configuration(QStringLiteral("de_DE"), QString(), nullptr);
    configuration.Parse(Feed(), kFeedUrl);
    const QString path = QDir(gRoot).filePath(QStringLiteral("bench-prefs.ini"));
    for (auto _ : state) {
        // Without the removal, later iterations would find their keys already present. It must
        // come before the IniFile is constructed on the same path. Removing and opening the file
        // are timed too.
        QFile::remove(path);
        IniFile prefs(path);
        configuration.UpdateServices(prefs, QStringLiteral("AB12"));
    }
    // A fixed number, one key for each of the 1,000 service entries in the feed; it is not
    // measured.
    state.counters["keys"] = 1000;
}

// --- errors ------------------------------------------------------------------------------

// The cost of one error line on a worker thread, with or without the
// reporter installed. The reports queued to the main thread are dropped
// (the reporter is stopped before the main thread runs them).
void ErrorOnWorker(benchmark::State& state, bool aInstalled)
{
    // Constructed in both variants and only registered with the logger in one, so the two runs
    // differ in nothing but the registration.
    ErrorReporter reporter(gManager, gNginx->url(QStringLiteral("/errors/logError")).toString(), QStringLiteral("en_GB"),
                           QStringLiteral("4.0"), kFeedUrl, QStringLiteral("MacOSX"), QStringLiteral("10.12"),
                           QStringLiteral("AB12"), QStringLiteral("17.5"), nullptr);
    if (aInstalled)
        Logger::SetErrorReporter(&reporter);
    const int perBatch = 1000;
    for (auto _ : state) {
        std::atomic<qint64> nanoseconds{0};
        // The clock starts and stops inside the worker, so creating, starting and joining the
        // thread stay out of the result.
        QThread* worker = QThread::create([&] {
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < perBatch; ++i)
                RD_ERROR_AS("Bench::Worker", 0x02000077, ErrorExtras::First(i), QStringLiteral("worker error"));
            nanoseconds = clock.nsecsElapsed();
        });
        worker->start();
        // Blocks the main thread without running its event loop, so whatever the worker queues to
        // it stays queued until the measurement is over. It also makes the worker's time final
        // before it is read below, and a QThread must not be deleted while it runs.
        worker->wait();
        delete worker;
        state.SetIterationTime(double(nanoseconds.load()) / 1e9);
    }
    // The reporter is a local object, so the logger has to let go of it before this function
    // returns. Stop() then has to precede processEvents(), or the queued reports would be handled
    // by a reporter that is still active.
    Logger::SetErrorReporter(nullptr);
    reporter.Stop();
    QCoreApplication::processEvents();
    // One iteration is 1,000 lines, so a reported iteration time of 5,000 microseconds means 5
    // microseconds for a line.
    state.SetItemsProcessed(state.iterations() * perBatch);
}

void BM_ErrorOnWorkerWithReporter(benchmark::State& state)
{
    ErrorOnWorker(state, true);
}

void BM_ErrorOnWorkerWithoutReporter(benchmark::State& state)
{
    ErrorOnWorker(state, false);
}

int PostsInAccessLog()
{
    // Counts over the whole log since nginx started. Callers therefore take the count before their
    // burst and look at the difference.
    return gNginx->accessLog().count("\"POST /errors/logError");
}

// Connections to nginx in the established state, from /proc/net/tcp.
int OpenConnections()
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    // The -1 does no harm in RunUntil(), where qMax() against a peak that starts at 0 ignores it.
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    // The table writes ports as four upper-case hex digits: 8080 appears as 1F90, and 80 as 0050
    // after padding.
    const QByteArray port = QByteArray::number(gNginx->port(), 16).toUpper().rightJustified(4, '0');
    int count = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Field 2 is the remote address and field 3 the state, where 01 means established. A
        // loopback connection has a row for either end; matching the remote port alone counts the
        // client's end and so counts the connection once. The size check skips the empty last
        // line.
        if (fields.size() > 3 && fields.at(2).endsWith(":" + port) && fields.at(3) == "01")
            ++count;
    }
    return count;
}

// Runs the event loop until aDone() or the limit; samples the connections.
bool RunUntil(const std::function<bool()>& aDone, int& aPeakConnections, int aLimitMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!aDone()) {
        // Checked only after aDone() was false, so a result that arrives late in the last turn
        // still counts as success.
        if (clock.elapsed() > aLimitMs)
            return false;
        // Handles pending events for at most about 5 ms and does not wait for new ones, so this
        // loop polls. The access log and the connection table are read between turns, and that
        // work is part of the time callers measure. A connection that opens and closes between two
        // samples is missed, so the peak is a lower bound.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        aPeakConnections = qMax(aPeakConnections, OpenConnections());
    }
    return true;
}

void BM_ErrorBurst1000(benchmark::State& state)
{
    for (auto _ : state) {
        // A new manager for each iteration, so no connection is left open from the previous burst.
        // It is declared before the reporter, which uses it, and is therefore destroyed after it.
        NetworkAccessManager manager(nullptr);
        manager.SetChainedProxy(ProxyChain());
        ErrorReporter reporter(&manager, gNginx->url(QStringLiteral("/errors/logError")).toString(), QStringLiteral("en_GB"),
                               QStringLiteral("4.0"), kFeedUrl, QStringLiteral("MacOSX"), QStringLiteral("10.12"),
                               QStringLiteral("AB12"), QStringLiteral("17.5"), nullptr);
        Logger::SetErrorReporter(&reporter);
        const int before = PostsInAccessLog();
        ResetPeakMemory();
        // Taken after the peak was reset; the peak read at the end minus this value is the growth
        // during the burst.
        const qint64 rss = StatusKiB("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        // Unlike in ErrorOnWorker(), the main thread runs its event loop while the worker logs, so
        // reports are handled as they come in.
        QThread* worker = QThread::create([] {
            for (int i = 0; i < 1000; ++i)
                RD_ERROR_AS("Bench::Burst", 0x02000078, ErrorExtras::First(i), QStringLiteral("burst error %1").arg(i));
        });
        worker->start();
        int peak = 0;
        const bool all = RunUntil([&] { return PostsInAccessLog() - before >= 1000; }, peak);
        // Read before the worker is joined, so thread clean-up is not counted.
        const qint64 elapsed = clock.nsecsElapsed();
        worker->wait();
        delete worker;
        // Done before the failure check, because the early return destroys the reporter and the
        // logger must not keep a pointer to it.
        Logger::SetErrorReporter(nullptr);
        if (!all) {
            state.SkipWithError("not every post arrived");
            return;
        }
        state.SetIterationTime(double(elapsed) / 1e9);
        // The counters are overwritten in each iteration, so the output shows the last burst, not
        // the largest.
        state.counters["peak_connections"] = peak;
        state.counters["peak_MiB_above"] = double(StatusKiB("VmHWM:") - rss) / 1024.0;
        reporter.Stop();
        QCoreApplication::processEvents();
    }
}

void BM_PlainPostBurst1000(benchmark::State& state)
{
    for (auto _ : state) {
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        const int before = PostsInAccessLog();
        ResetPeakMemory();
        const qint64 rss = StatusKiB("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        QNetworkRequest request(gNginx->url(QStringLiteral("/errors/logError")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/xml"));
        const QByteArray body(520, 'x');
        int finished = 0;
        // The posts are handed over before the event loop runs again. The manager queues them and
        // by default sends only six at a time to one host and port, which bounds the connections
        // to expect here.
        for (int i = 0; i < 1000; ++i) {
            QNetworkReply* reply = manager.post(request, body);
            QObject::connect(reply, &QNetworkReply::finished, [&finished, reply] {
                ++finished;
                // A reply must not be deleted directly inside a slot for its own signal, so the
                // deletion is left to the event loop.
                reply->deleteLater();
            });
        }
        int peak = 0;
        // Both conditions are needed: nginx may have logged a post whose answer has not yet
        // reached the client.
        const bool all = RunUntil([&] { return PostsInAccessLog() - before >= 1000 && finished == 1000; }, peak);
        if (!all) {
            state.SkipWithError("not every post arrived");
            return;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["peak_connections"] = peak;
        state.counters["peak_MiB_above"] = double(StatusKiB("VmHWM:") - rss) / 1024.0;
    }
}

// --- downloads ---------------------------------------------------------------------------

void BM_FileDownLoader100MiB(benchmark::State& state)
{
    const QString target = QDir(gRoot).filePath(QStringLiteral("huge.bin"));
    qint64 peakAbove = 0;
    for (auto _ : state) {
        // A file left from the previous iteration could otherwise satisfy the size check below.
        QFile::remove(target);
        ResetPeakMemory();
        const qint64 before = StatusKiB("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        FileDownLoader download(gManager, QStringLiteral("en_GB"), gNginx->url(QStringLiteral("/huge.bin")).toString(), target,
                                QString(), nullptr);
        QEventLoop loop;
        // Connected before the request is sent. The signal is declared in ServerRequest, the base
        // of FileDownLoader.
        QObject::connect(&download, &ServerRequest::done, &loop, &QEventLoop::quit);
        download.SendRequestForFileDownload();
        loop.exec();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        // The size is checked along with the status, so a truncated file is not timed as a full
        // download.
        if (download.StatusCode() != 200 || QFileInfo(target).size() != kHuge) {
            // Static, so the text outlives this function, which returns right after handing over
            // the pointer.
            static QByteArray why;
            why = QStringLiteral("download failed: status %1, error %2 (%3), %4 bytes")
                      .arg(download.StatusCode())
                      .arg(download.ErrorCode())
                      .arg(download.ErrorString())
                      .arg(QFileInfo(target).size())
                      .toUtf8();
            state.SkipWithError(why.constData());
            return;
        }
        // Keeps the largest growth over the iterations, in KiB; dividing by 1024 below gives MiB.
        peakAbove = qMax(peakAbove, StatusKiB("VmHWM:") - before);
    }
    state.SetBytesProcessed(state.iterations() * kHuge);
    state.counters["peak_MiB_above"] = double(peakAbove) / 1024.0;
}

// The framework's manager alone, writing each read notice to the file.
void BM_PlainManagerToFile100MiB(benchmark::State& state)
{
    const QString target = QDir(gRoot).filePath(QStringLiteral("huge-plain.bin"));
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    qint64 peakAbove = 0;
    for (auto _ : state) {
        QFile::remove(target);
        ResetPeakMemory();
        const qint64 before = StatusKiB("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        QFile file(target);
        // Unbuffered, so QFile adds no copy of its own between the reply and the file.
        file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        QNetworkReply* reply = manager.get(QNetworkRequest(gNginx->url(QStringLiteral("/huge.bin"))));
        // The same limit that ServerRequest defines. With no limit the reply would buffer as much
        // as arrives, and the memory peak would depend on how fast the file is written.
        reply->setReadBufferSize(ServerRequest::kReadBufferSize);
        QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // Picks up data that was still in the reply when it finished. Flushing and fsync follow
        // inside the timed span, so the time includes getting the data to the disk.
        file.write(reply->readAll());
        file.flush();
        ::fsync(file.handle());
        file.close();
        delete reply;
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        peakAbove = qMax(peakAbove, StatusKiB("VmHWM:") - before);
    }
    state.SetBytesProcessed(state.iterations() * kHuge);
    state.counters["peak_MiB_above"] = double(peakAbove) / 1024.0;
}

void BM_CurlOutput100MiB(benchmark::State& state)
{
    const QString target = QDir(gRoot).filePath(QStringLiteral("huge-curl.bin"));
    for (auto _ : state) {
        QFile::remove(target);
        QElapsedTimer clock;
        clock.start();
        // --fail turns an HTTP error into a failing exit code, so an error page is not timed as a
        // download. The time includes starting the curl process.
        if (!RunProgram(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("--noproxy"),
                                                 QStringLiteral("*"), gNginx->url(QStringLiteral("/huge.bin")).toString(),
                                                 QStringLiteral("-o"), target})) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    rusage usage{};
    // On Linux ru_maxrss is in KiB and holds the largest child waited for so far. This is the
    // whole size of a process, while the peak_MiB_above counters of the other downloads show only
    // growth over the starting point.
    getrusage(RUSAGE_CHILDREN, &usage);
    state.SetBytesProcessed(state.iterations() * kHuge);
    state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

// --- new-items series --------------------------------------------------------------------

void BM_NewItemsSeries100(benchmark::State& state)
{
    TestHttpServer server;
    if (!server.listen()) {
        state.SkipWithError("no server");
        return;
    }
    TestHttpServer::Response answer = TestHttpServer::Response::ok("0");
    // The delay stands for the server's thinking time; whatever the series takes beyond the sum of
    // these delays is the client's own cost.
    answer.delayMs = 20;
    server.setDefaultResponse(answer);
    QStringList muids;
    for (int i = 0; i < 100; ++i)
        muids << QStringLiteral("MUID%1").arg(i);
    for (auto _ : state) {
        // Leaves only the requests of this iteration for the count check below.
        server.clearRequests();
        QElapsedTimer clock;
        clock.start();
        // The list goes in as one string, "MUID0:MUID1:" and so on up to MUID99.
        CheckForNewItems check(gManager, server.url(QStringLiteral("/update")).toString(), muids.join(QLatin1Char(':')), nullptr);
        QEventLoop loop;
        QObject::connect(&check, &CheckForNewItems::done, &loop, &QEventLoop::quit);
        // Starts the series; the loop below runs until the check emits done.
        check.SendNextRequest(true);
        loop.exec();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (server.requests().size() != 100) {
            state.SkipWithError("not every MUID was asked");
            return;
        }
    }
    // 2,000 ms, the least that 100 answers can take when asked for one after the other; to be read
    // beside the measured time.
    state.counters["answers_alone_ms"] = 100 * 20;
}
} // namespace

// The first four use the library's own clock around the whole loop body. Those with
// UseManualTime() report what they pass to SetIterationTime(), which leaves their set-up and
// clean-up out.
BENCHMARK(BM_BareXmlReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedParseProcessItems)->Unit(benchmark::kMillisecond);
// A fixed count, since the library would otherwise repeat the loop until it has run long enough to
// be stable.
BENCHMARK(BM_UpdateServices)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErrorOnWorkerWithoutReporter)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ErrorOnWorkerWithReporter)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ErrorBurst1000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPostBurst1000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDownLoader100MiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainManagerToFile100MiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlOutput100MiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewItemsSeries100)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Takes the library's own flags out of argc and argv.
    benchmark::Initialize(&argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        fprintf(stderr, "curl is not installed\n");
        return 1;
    }
    // Removed before nginx and curl are started, so the child processes do not inherit proxy
    // settings either.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "no_proxy"})
        qunsetenv(name);
    // Declared before nginx and the manager, so the directory is deleted only after both are gone.
    QTemporaryDir root;
    gRoot = root.path();
    SystemConfig::SetTestPath(gRoot);
    // Lines go to a file as in production, but only errors are written.
    Logger::SetLoggerFileName(QDir(gRoot).filePath(QStringLiteral("Log.txt")), true);
    Logger::GetInstance()->SetLevel(LoggerDefs::Error | LoggerDefs::Exception);
    NginxServer nginx;
    // A sparse file has the full length without 100 MiB being written to disk. Files and
    // configuration are added before start().
    nginx.addSparseFile(QStringLiteral("huge.bin"), kHuge);
    // Posts are answered at once with an empty 204.
    nginx.addConfig(QStringLiteral("location = /errors/logError { return 204; }"));
    if (!nginx.start()) {
        fprintf(stderr, "nginx did not start: %s\n", qPrintable(nginx.errorText()));
        return 1;
    }
    NetworkAccessManager manager(nullptr);
    manager.SetChainedProxy(ProxyChain());
    // Both must be set before RunSpecifiedBenchmarks(). The objects live until main() returns,
    // which is after the last benchmark.
    gNginx = &nginx;
    gManager = &manager;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
