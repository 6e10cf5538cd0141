// The device relay against a local nginx. The device is played by a small
// blocking client in a thread of its own (its own speed is measured first,
// reading straight from nginx); the relay agent runs on its own thread as in
// the program. Compared in the same run:
//   - 1 GiB on each road (served from the download cache, a forwarded GET,
//     a GET made on the device's behalf) against curl straight from nginx
//     and curl through squid on the same path; MB/s, CPU per GiB (the
//     device's own thread left out) and peak memory;
//   - the same 1 GiB through a bare relay thread (read/write, and splice),
//     the floor of what any relay adds on this machine;
//   - the cache road with the 2 ms top-up timer alone and with top-ups when
//     the link reports bytes written;
//   - requests per second with 1 KiB bodies, one relayed link per request,
//     against ab straight from nginx, ab through squid and Qt's network
//     access manager alone (the stack the road on the device's behalf uses);
//   - the time from the 0x01 byte to the relayed link's connection;
//   - the memory of one idle relayed link, with 200 open.
//
// Run: build/bench/bin/RelayBench [--size-mib N] [--requests N] [--roads a,b,...]
// (roads: peers, cache, forwarded, behalf, requests, idle; all by default;
// requests-forwarded or requests-behalf for one road's requests alone)
// (needs nginx, squid, curl and ab)
#include "BenchSupport.h"
#include "CacheTestSetup.h"
#include "DownloadFileCache.h"
#include "NginxServer.h"
#include "RelayHarness.h"
#include "RelayTargetPolicy.h"
#include "SquidProxy.h"
#include "Logger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
double Seconds(const timeval& aTime)
{
    return double(aTime.tv_sec) + double(aTime.tv_usec) / 1e6;
}

double CpuSeconds(int aWho)
{
    rusage usage{};
    ::getrusage(aWho, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

int Connect(quint16 aPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(aPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int aFd, const QByteArray& aData)
{
    qint64 done = 0;
    while (done < aData.size()) {
        const ssize_t n = ::write(aFd, aData.constData() + done, size_t(aData.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads one answer: its head, then Content-Length body bytes. The bytes read.
qint64 ReadAnswer(int aFd)
{
    static thread_local std::vector<char> buffer(1 << 20);
    QByteArray head;
    qint64 total = 0;
    qint64 body = -1;
    qint64 bodyRead = 0;
    while (true) {
        const ssize_t n = ::read(aFd, buffer.data(), buffer.size());
        if (n <= 0)
            return body < 0 ? -1 : total;
        total += n;
        if (body < 0) {
            head.append(buffer.data(), int(n));
            const int end = head.indexOf("\r\n\r\n");
            if (end < 0)
                continue;
            const QByteArray lower = head.left(end).toLower();
            const int at = lower.indexOf("content-length:");
            body = at < 0 ? 0 : lower.mid(at + 15, lower.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            bodyRead = head.size() - end - 4;
            head.clear();
        } else {
            bodyRead += n;
        }
        if (bodyRead >= body)
            return total;
    }
}

// A relay at its barest, as a yardstick for the relay's own cost: one thread
// that takes the device's link, sends the request to nginx and passes the
// answer on 100 KiB at a time, either through its own memory (read and
// write, as any relay on Qt's sockets does) or through a pipe with splice
// (the pages move from one socket to the other without a copy). The bytes
// the device read.
qint64 BareRelay(quint16 aOrigin, const QByteArray& aRequest, bool aSplice)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return -1;
    }
    std::thread relay([&]() {
        const int device = ::accept(listener, nullptr, nullptr);
        const int origin = Connect(aOrigin);
        if (device >= 0 && origin >= 0 && WriteAll(origin, aRequest)) {
            const size_t step = 102400;
            if (aSplice) {
                int pipe[2];
                if (::pipe(pipe) == 0) {
                    ::fcntl(pipe[1], F_SETPIPE_SZ, int(step) * 2);
                    for (;;) {
                        ssize_t in = ::splice(origin, nullptr, pipe[1], nullptr, step, SPLICE_F_MOVE);
                        if (in <= 0)
                            break;
                        while (in > 0) {
                            const ssize_t out = ::splice(pipe[0], nullptr, device, nullptr, size_t(in), SPLICE_F_MOVE);
                            if (out <= 0)
                                break;
                            in -= out;
                        }
                        if (in > 0)
                            break;
                    }
                    ::close(pipe[0]);
                    ::close(pipe[1]);
                }
            } else {
                std::vector<char> buffer(step);
                for (;;) {
                    const ssize_t in = ::read(origin, buffer.data(), step);
                    if (in <= 0 || !WriteAll(device, QByteArray::fromRawData(buffer.data(), int(in))))
                        break;
                }
            }
        }
        if (origin >= 0)
            ::close(origin);
        if (device >= 0)
            ::close(device);
    });
    const int link = Connect(ntohs(address.sin_port));
    const qint64 got = link < 0 ? -1 : ReadAnswer(link);
    if (link >= 0)
        ::close(link);
    relay.join();
    ::close(listener);
    return got;
}

// The device: its reverse server, the control link, and links on demand.
class Device
{
public:
    bool Listen()
    {
        iListener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(iListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(iListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(iListener, 1024) != 0)
            return false;
        socklen_t size = sizeof(address);
        ::getsockname(iListener, reinterpret_cast<sockaddr*>(&address), &size);
        iPort = ntohs(address.sin_port);
        return true;
    }
    void AcceptControl() { iControl = ::accept(iListener, nullptr, nullptr); }
    // A new relayed link; the time from the request byte to the link.
    int Open(double* aLatency)
    {
        QElapsedTimer clock;
        clock.start();
        if (::write(iControl, "\x01", 1) != 1)
            return -1;
        const int link = ::accept(iListener, nullptr, nullptr);
        if (aLatency)
            *aLatency = double(clock.nsecsElapsed()) / 1e3;
        return link;
    }
    ~Device()
    {
        if (iControl >= 0)
            ::close(iControl);
        if (iListener >= 0)
            ::close(iListener);
    }
    quint16 iPort = 0;

private:
    int iListener = -1;
    int iControl = -1;
};

// Runs the work on a thread of its own while this thread keeps its event
// loop going (blocked in it, not polling: a polling loop takes a core from
// the relay and would count as the relay's CPU); the work's own CPU seconds.
double RunDevice(const std::function<void()>& aWork)
{
    QEventLoop loop;
    double cpu = 0;
    std::thread worker([&]() {
        aWork();
        cpu = CpuSeconds(RUSAGE_THREAD);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return cpu;
}

struct Transfer
{
    double mbPerSecond = 0;
    double cpuPerGiB = 0;   // seconds, without the device's thread
    qint64 peakKiB = 0;     // above the resident size at the start
    bool ok = false;
};

Transfer Measure(const std::function<qint64(double*)>& aFetch, qint64 aExpected)
{
    Transfer result;
    ResetPeakMemory();
    const qint64 before = StatusKiB("VmRSS:");
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    qint64 got = 0;
    const double deviceCpu = RunDevice([&]() { got = aFetch(nullptr); });
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore - deviceCpu;
    result.ok = got >= aExpected;
    result.mbPerSecond = double(got) / 1e6 / seconds;
    result.cpuPerGiB = cpu / (double(got) / double(1 << 30));
    result.peakKiB = StatusKiB("VmHWM:") - before;
    return result;
}

// curl's transfer time for a URL, optionally through a proxy.
Transfer Curl(const QString& aUrl, qint64 aSize, const QString& aProxy = QString())
{
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                          QStringLiteral("%{time_total} %{size_download}")};
    if (!aProxy.isEmpty())
        arguments << QStringLiteral("-x") << aProxy;
    arguments << aUrl;
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    curl.waitForFinished(600000);
    const QList<QByteArray> fields = curl.readAllStandardOutput().split(' ');
    Transfer result;
    if (fields.size() == 2) {
        const double seconds = fields.at(0).toDouble();
        const qint64 bytes = fields.at(1).toLongLong();
        result.ok = bytes == aSize;
        result.mbPerSecond = double(bytes) / 1e6 / seconds;
    }
    return result;
}

double Ab(const QString& aUrl, int aRequests, const QString& aProxy = QString())
{
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-n"), QString::number(aRequests), QStringLiteral("-c"),
                          QStringLiteral("1")};
    if (!aProxy.isEmpty())
        arguments << QStringLiteral("-X") << aProxy;
    arguments << aUrl;
    QProcess ab;
    ab.start(QStringLiteral("ab"), arguments);
    ab.waitForFinished(600000);
    for (const QByteArray& line : ab.readAllStandardOutput().split('\n')) {
        if (line.startsWith("Requests per second:"))
            return line.mid(20).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

// Qt's network access manager at its barest: one GET after the other on
// one manager (its connection kept alive), each reply read whole, as the
// road on the device's behalf uses it but without a relay around it. The
// requests per second; the CPU per request through the last argument.
double BareAccessManager(const QUrl& aUrl, int aRequests, double* aCpuPerRequest)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(aUrl);
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    int answered = 0;
    for (int i = 0; i < aRequests; ++i) {
        QNetworkReply* reply = manager.get(request);
        reply->setReadBufferSize(102400);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->error() == QNetworkReply::NoError && reply->readAll().size() > 0)
            ++answered;
        delete reply;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    *aCpuPerRequest = (CpuSeconds(RUSAGE_SELF) - cpuBefore) / aRequests * 1e6;
    return answered == aRequests ? aRequests / seconds : 0;
}

void Print(const char* aName, const Transfer& aTransfer, const Transfer* aDirect = nullptr)
{
    std::printf("  %-44s %8.1f MB/s", aName, aTransfer.mbPerSecond);
    if (aDirect && aDirect->mbPerSecond > 0)
        std::printf("  (%.2fx curl direct)", aTransfer.mbPerSecond / aDirect->mbPerSecond);
    if (aTransfer.cpuPerGiB > 0)
        std::printf("  cpu %.2f s/GiB", aTransfer.cpuPerGiB);
    if (aTransfer.peakKiB > 0)
        std::printf("  peak +%lld KiB", static_cast<long long>(aTransfer.peakKiB));
    std::printf("%s\n", aTransfer.ok ? "" : "  (INCOMPLETE)");
}

QString LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().left(14)) : QString();
}

QByteArray Request(const QString& aUrl, const QString& aAuthority, bool aAcceptEncoding)
{
    return "GET " + aUrl.toLatin1() + " HTTP/1.1\r\nHost: " + aAuthority.toLatin1() + "\r\n"
        + (aAcceptEncoding ? QByteArray("Accept-Encoding: identity\r\n") : QByteArray()) + "\r\n";
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    qint64 sizeMiB = 1024;
    int requests = 2000;
    if (arguments.contains(QStringLiteral("--size-mib")))
        sizeMiB = arguments.value(arguments.indexOf(QStringLiteral("--size-mib")) + 1).toLongLong();
    if (arguments.contains(QStringLiteral("--requests")))
        requests = arguments.value(arguments.indexOf(QStringLiteral("--requests")) + 1).toInt();
    QStringList roads{QStringLiteral("peers"),  QStringLiteral("cache"),    QStringLiteral("forwarded"),
                      QStringLiteral("behalf"), QStringLiteral("requests"), QStringLiteral("idle")};
    if (arguments.contains(QStringLiteral("--roads")))
        roads = arguments.value(arguments.indexOf(QStringLiteral("--roads")) + 1).split(QLatin1Char(','));
    const auto wanted = [&roads](const char* aRoad) { return roads.contains(QLatin1String(aRoad)); };
    const qint64 size = sizeMiB * 1024 * 1024;
    Logger::GetInstance()->SetLevel(LoggerDefs::Error | LoggerDefs::Warning);
    RelayTargetPolicy::Scoped local([](const QHostAddress&) { return true; });

    CacheTestSetup setup;
    NginxServer nginx;
    nginx.addFile(QStringLiteral("index.html"), "up");
    nginx.addFile(QStringLiteral("1k.bin"), QByteArray(1024, 'k'));
    // The large files are sparse and live in shared memory: reading a hole
    // there costs nginx no page of its own, so nginx's share stays the same
    // on every road and in every run (holes of a disk file fill the page
    // cache, which the system may drop between two roads).
    QTemporaryDir memoryFiles(QStringLiteral("/dev/shm/relaybench-XXXXXX"));
    for (const QString& name : {QStringLiteral("big.bin"), QStringLiteral("other.bin")}) {
        QFile file(memoryFiles.filePath(name));
        const bool inMemory = memoryFiles.isValid() && file.open(QIODevice::WriteOnly) && file.resize(size)
            && QFile::link(file.fileName(), nginx.documentRoot() + QLatin1Char('/') + name);
        if (!inMemory)
            nginx.addSparseFile(name, size);
    }
    if (!nginx.start()) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(nginx.errorText()));
        return 1;
    }
    setup.SetInternetSite(nginx.url(QStringLiteral("/index.html")));
    SquidProxy squid;
    squid.setAuthenticationRequired(false);
    squid.addHost(QStringLiteral("origin.test"), QStringLiteral("127.0.0.1"));
    if (!squid.start()) {
        std::fprintf(stderr, "squid: %s\n", qPrintable(squid.errorText()));
        return 1;
    }
    const QString authority = nginx.url().authority();
    const QString squidProxy = QStringLiteral("http://127.0.0.1:%1").arg(squid.port());
    const QString viaSquid = QStringLiteral("http://origin.test:%1").arg(nginx.port());

    std::printf("RelayBench: %lld MiB per road, %d requests of 1 KiB, load average %s\n",
                static_cast<long long>(sizeMiB), requests,
                qPrintable(LoadAverage()));

    // The device's own speed: straight from nginx.
    const QByteArray bigRequest = Request(QStringLiteral("/big.bin"), authority, true);
    Transfer curlDirect;
    if (wanted("peers")) {
    const Transfer own = Measure(
        [&](double*) {
            const int fd = Connect(nginx.port());
            WriteAll(fd, bigRequest);
            const qint64 got = ReadAnswer(fd);
            ::close(fd);
            return got;
        },
        size);
    curlDirect = Curl(nginx.url(QStringLiteral("/big.bin")).toString(), size);
    const Transfer curlSquid = Curl(viaSquid + QStringLiteral("/big.bin"), size, squidProxy);
    const QByteArray closingRequest = "GET /big.bin HTTP/1.1\r\nHost: " + authority.toLatin1()
        + "\r\nConnection: close\r\n\r\n";
    const Transfer bare = Measure([&](double*) { return BareRelay(nginx.port(), closingRequest, false); }, size);
    const Transfer bareSplice = Measure([&](double*) { return BareRelay(nginx.port(), closingRequest, true); }, size);
    std::printf("Peers, %lld MiB:\n", static_cast<long long>(sizeMiB));
    Print("bench device straight from nginx", own);
    Print("curl straight from nginx", curlDirect);
    Print("curl through squid", curlSquid, &curlDirect);
    Print("bare relay thread, read/write", bare, &curlDirect);
    Print("bare relay thread, splice", bareSplice, &curlDirect);
    }

    // The cache, filled from nginx.
    std::unique_ptr<DownloadFileCache> cache(setup.NewCache(QStringLiteral("cache")));
    const QString cached = nginx.url(QStringLiteral("/big.bin")).toString();
    if (wanted("cache"))
        cache->StartCache({cached}, QStringLiteral("DEV1"), false);
    if (wanted("cache") && !CacheTestSetup::WaitForComplete(cache.get(), 600000)) {
        std::fprintf(stderr, "the cache did not fill\n");
        return 1;
    }

    std::printf("Relay roads, %lld MiB:\n", static_cast<long long>(sizeMiB));
    for (const bool onWritten : {false, true}) {
        RelayTimings timings;
        timings.cacheTopUpOnBytesWritten = onWritten;
        Device device;
        device.Listen();
        RelayHarness relay(QStringLiteral("127.0.0.1"), device.iPort, cache.get(), ProxyChain(), timings);
        relay.start();
        device.AcceptControl();
        auto fetch = [&](const QByteArray& aRequest) {
            return [&device, aRequest](double*) {
                const int link = device.Open(nullptr);
                WriteAll(link, aRequest);
                const qint64 got = ReadAnswer(link);
                ::close(link);
                return got;
            };
        };
        if (wanted("cache")) {
            const Transfer fromCache = Measure(fetch(Request(cached, authority, true)), size);
            Print(onWritten ? "cache hit (timer and bytes-written top-ups)" : "cache hit (2 ms timer top-ups only)",
                  fromCache, &curlDirect);
        }
        if (!onWritten)
            continue;
        if (wanted("forwarded")) {
            const Transfer forwarded =
                Measure(fetch(Request(nginx.url(QStringLiteral("/other.bin")).toString(), authority, true)), size);
            Print("forwarded GET", forwarded, &curlDirect);
        }
        if (wanted("behalf")) {
            const Transfer onBehalf =
                Measure(fetch(Request(nginx.url(QStringLiteral("/other.bin")).toString(), authority, false)), size);
            Print("GET on the device's behalf", onBehalf, &curlDirect);
        }

        // 1 KiB requests, one relayed link each.
        const bool forwardedRequests = wanted("requests") || wanted("requests-forwarded");
        const bool behalfRequests = wanted("requests") || wanted("requests-behalf");
        if (forwardedRequests || behalfRequests) {
        std::printf("Requests per second, 1 KiB bodies, one at a time:\n");
        if (wanted("requests")) {
        std::printf("  %-44s %8.0f\n", "ab straight from nginx", Ab(nginx.url(QStringLiteral("/1k.bin")).toString(), requests));
        std::printf("  %-44s %8.0f\n", "ab through squid", Ab(viaSquid + QStringLiteral("/1k.bin"), requests,
                                                              QStringLiteral("127.0.0.1:%1").arg(squid.port())));
        double managerCpu = 0;
        const double managerRate = BareAccessManager(nginx.url(QStringLiteral("/1k.bin")), requests, &managerCpu);
        std::printf("  %-44s %8.0f   cpu %.0f us/request\n", "Qt's access manager alone, GET in a loop", managerRate,
                    managerCpu);
        }
        for (const bool encoding : {true, false}) {
            if (!(encoding ? forwardedRequests : behalfRequests))
                continue;
            std::vector<double> latencies;
            const QByteArray small = Request(nginx.url(QStringLiteral("/1k.bin")).toString(), authority, encoding);
            QElapsedTimer clock;
            clock.start();
            const double cpuBefore = CpuSeconds(RUSAGE_SELF);
            int answered = 0;
            const double deviceCpu = RunDevice([&]() {
                for (int i = 0; i < requests; ++i) {
                    double latency = 0;
                    const int link = device.Open(&latency);
                    latencies.push_back(latency);
                    WriteAll(link, small);
                    if (ReadAnswer(link) > 0)
                        ++answered;
                    ::close(link);
                }
            });
            const double perSecond = answered / (double(clock.nsecsElapsed()) / 1e9);
            const double cpuPerRequest = (CpuSeconds(RUSAGE_SELF) - cpuBefore - deviceCpu) / requests * 1e6;
            std::sort(latencies.begin(), latencies.end());
            std::printf("  %-44s %8.0f   cpu %.0f us/request, 0x01-to-connected median %.0f us, 99%% %.0f us%s\n",
                        encoding ? "relay, forwarded GET" : "relay, GET on the device's behalf", perSecond,
                        cpuPerRequest, latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100],
                        answered == requests ? "" : "  (SOME FAILED)");
        }
        }

        // Idle links: the memory of each.
        if (!wanted("idle"))
            continue;
        const qint64 before = StatusKiB("VmRSS:");
        std::vector<int> links;
        RunDevice([&]() {
            for (int i = 0; i < 200; ++i)
                links.push_back(device.Open(nullptr));
        });
        QElapsedTimer settle;
        settle.start();
        while (relay.connectionCount() < 200 && settle.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const qint64 after = StatusKiB("VmRSS:");
        std::printf("Memory of an idle relayed link, 200 open: %.1f KiB each (%d open)\n", double(after - before) / 200.0,
                    relay.connectionCount());
        for (const int link : links)
            ::close(link);
    }
    return 0;
}
