// The browser channel and the status path. Reported in one run, each with
// its peer:
// - PING->PONG round trips over loopback through the channel (requests per
//   second, p50 and p99 latency), against a bare QTcpSocket echo of the same
//   20-byte frames (BM_PingPongChannel / BM_PingPongBareEcho);
// - time per frame for 1,000, 10,000 and 100,000 PINGs in one write, cut by a
//   connection and counted (BM_FramesInOneWrite): the figure per frame must
//   stay flat as the count grows;
// - FlashChannel::onStatus of a 2 KB document to 50 subscribed pages, until
//   every page has it (BM_BroadcastStatus50);
// - ProgressReport of a 2 KB and of a 200-job document, against a bare
//   QXmlStreamReader pass over the same bytes (BM_ProgressReport /
//   BM_BareXmlPass);
// - the status path of one document: StatusThread::onStatus forwarding to a
//   receiver that reads it as the core manager does (report and predicates)
//   (BM_StatusPath);
// - the poller's CPU use at 10 ms ticks with a device and caching on, against
//   a bare QTimer at 10 ms and an idle event loop over the same time
//   (BM_PollerCpu10ms / BM_BareTimerCpu10ms / BM_IdleLoopCpu).
//
// Run: build/bench/bin/BrowserChannelBench
#include "FlashChannel.h"
#include "FlashDizidovion.h"
#include "FlashMessage.h"
#include "FlashServer.h"
#include "HookedSingleton.h"
#include "JobStatus.h"
#include "Logger.h"
#include "ProgressReport.h"
#include "SingletonHook.h"
#include "StatusThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QXmlStreamReader>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
QByteArray Frame(const char* aType, quint32 aID, const QByteArray& aPayload = QByteArray())
{
    QByteArray frame("VLNC");
    frame += QByteArray(aType, 4);
    uchar number[4];
    qToBigEndian(aID, number);
    frame.append(reinterpret_cast<const char*>(number), 4);
    qToBigEndian(quint32(aPayload.size()), number);
    frame.append(reinterpret_cast<const char*>(number), 4);
    return frame + aPayload + "VLVL";
}

// Runs the event loop until the condition holds (or 10 s pass).
template <class Condition>
bool Spin(Condition aCondition)
{
    QElapsedTimer clock;
    clock.start();
    while (!aCondition()) {
        if (clock.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A client socket that counts what it received.
struct Client
{
    QTcpSocket socket;
    qint64 received = 0;
    bool Connect(quint16 aPort)
    {
        QObject::connect(&socket, &QIODevice::readyRead, &socket, [this] { received += socket.readAll().size(); });
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), aPort);
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return socket.waitForConnected(5000);
    }
};

// A channel listening on a free port, taking connections.
std::unique_ptr<FlashChannel> OpenChannel()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    const quint16 port = probe.serverPort();
    probe.close();
    auto channel = std::make_unique<FlashChannel>();
    bool done = false;
    QObject::connect(channel.get(), &FlashChannel::testDone, [&done] { done = true; });
    channel->Listen(port);
    Spin([&done] { return done; });
    channel->AcceptDizidovions();
    return channel;
}

void RoundTrips(benchmark::State& aState, quint16 aPort)
{
    Client client;
    if (!client.Connect(aPort)) {
        aState.SkipWithError("no connection");
        return;
    }
    const QByteArray ping = Frame("PING", 7);
    std::vector<double> latencies;
    for (auto _ : aState) {
        QElapsedTimer clock;
        clock.start();
        const qint64 target = client.received + 20;
        client.socket.write(ping);
        Spin([&] { return client.received >= target; });
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        aState.SetIterationTime(seconds);
        latencies.push_back(seconds * 1e6);
    }
    std::sort(latencies.begin(), latencies.end());
    aState.counters["p50_us"] = latencies[latencies.size() / 2];
    aState.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    aState.counters["round_trips_per_s"] = benchmark::Counter(double(aState.iterations()), benchmark::Counter::kIsRate);
}

void BM_PingPongChannel(benchmark::State& aState)
{
    std::unique_ptr<FlashChannel> channel = OpenChannel();
    RoundTrips(aState, channel->GetPort());
}

// The peer: a bare server socket echoing the same 20 bytes back.
class EchoServer : public QTcpServer
{
protected:
    void incomingConnection(qintptr aDescriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(aDescriptor);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QIODevice::readyRead, socket, [socket] { socket->write(socket->readAll()); });
    }
};

void BM_PingPongBareEcho(benchmark::State& aState)
{
    EchoServer server;
    server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    RoundTrips(aState, server.serverPort());
}

void BM_FramesInOneWrite(benchmark::State& aState)
{
    const int count = int(aState.range(0));
    FlashServer server;
    server.AcceptDizidovions();
    server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    int messages = 0;
    QObject::connect(&server, &FlashServer::messageReceived, [&messages](FlashDizidovion&, const FlashMessage&) { ++messages; });
    Client client;
    client.Connect(server.serverPort());
    QByteArray frames;
    frames.reserve(count * 20);
    for (int i = 0; i < count; ++i)
        frames += Frame("PING", quint32(i));
    double seconds = 0;
    for (auto _ : aState) {
        messages = 0;
        QElapsedTimer clock;
        clock.start();
        client.socket.write(frames);
        if (!Spin([&] { return messages == count; })) {
            aState.SkipWithError("frames missing");
            return;
        }
        const double elapsed = double(clock.nsecsElapsed()) / 1e9;
        seconds += elapsed;
        aState.SetIterationTime(elapsed);
    }
    aState.counters["ns_per_frame"] = seconds * 1e9 / (double(count) * double(aState.iterations()));
}

QByteArray JobStatusDocument(int aJobs, int aTargetSize = 0)
{
    QByteArray document("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<jobstatus deviceid=\"AB12CD34\">\n");
    for (int i = 0; i < aJobs || document.size() < aTargetSize - 120; ++i)
        document += QStringLiteral("    <job id=\"%1\" status=\"%2\" starttime=\"0\" endtime=\"0\" progress=\"%3\" eta=\"%4\"/>\n")
                        .arg(i)
                        .arg(i % 3 == 0 ? QStringLiteral("success") : QStringLiteral("in-progress"))
                        .arg((i * 37) % 10000)
                        .arg(i * 3)
                        .toUtf8();
    return document + "</jobstatus>\n";
}

void BM_BroadcastStatus50(benchmark::State& aState)
{
    std::unique_ptr<FlashChannel> channel = OpenChannel();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 50; ++i) {
        clients.push_back(std::make_unique<Client>());
        clients.back()->Connect(channel->GetPort());
        clients.back()->socket.write(Frame("JOBS", quint32(i + 1), "<job-status interval=\"500\"/>"));
    }
    Spin([&] { return channel->Server().SubscriberCount() == 50; });
    const QByteArray document = JobStatusDocument(0, 2048);
    const qint64 frameSize = document.size() + 20;
    for (auto _ : aState) {
        std::vector<qint64> targets;
        for (const auto& client : clients)
            targets.push_back(client->received + frameSize);
        QElapsedTimer clock;
        clock.start();
        channel->onStatus(document);
        Spin([&] {
            for (size_t i = 0; i < clients.size(); ++i)
                if (clients[i]->received < targets[i])
                    return false;
            return true;
        });
        aState.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    aState.counters["document_bytes"] = double(document.size());
}

QByteArray DocumentFor(int aKind)
{
    return aKind == 0 ? JobStatusDocument(0, 2048) : JobStatusDocument(200);
}

void BM_ProgressReport(benchmark::State& aState)
{
    const QByteArray document = DocumentFor(int(aState.range(0)));
    for (auto _ : aState) {
        ProgressReport report(document, false);
        benchmark::DoNotOptimize(report.iEta);
    }
    aState.counters["bytes"] = double(document.size());
}

void BM_BareXmlPass(benchmark::State& aState)
{
    const QByteArray document = DocumentFor(int(aState.range(0)));
    for (auto _ : aState) {
        QXmlStreamReader reader(document);
        int elements = 0;
        while (!reader.atEnd())
            if (reader.readNext() == QXmlStreamReader::StartElement)
                ++elements;
        benchmark::DoNotOptimize(elements);
    }
    aState.counters["bytes"] = double(document.size());
}

void BM_StatusPath(benchmark::State& aState)
{
    StatusThread poller;
    poller.SetDeviceDizidoved(true);
    const QByteArray document("<?xml version=\"1.0\"?>\n<jobprogress deviceid=\"AB12\" state=\"processing\" eta=\"40\" "
                              "progress=\"4200\" devicestatuschanged=\"1700000000\" triggerrequested=\"0\"/>\n");
    bool success = false;
    QObject::connect(&poller, &StatusThread::progress, [&success](const QByteArray& aStatus) {
        // What the core manager does with a forwarded document.
        ProgressReport report(aStatus, false);
        const QString text = QString::fromUtf8(aStatus);
        success = report.iInProgress && !JobStatus::JobSuccess(text) && !JobStatus::JobError(text);
    });
    for (auto _ : aState) {
        poller.onStatus(document);
        benchmark::DoNotOptimize(success);
    }
}

void CpuOverTime(benchmark::State& aState, StatusThread* aPoller)
{
    for (auto _ : aState) {
        const double cpuBefore = ProcessCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        if (aPoller)
            aPoller->Start(10);
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        if (aPoller)
            aPoller->Stop(StatusThread::Awake);
        aState.counters["cpu_percent"] = 100.0 * (ProcessCpuSeconds() - cpuBefore) / (double(clock.elapsed()) / 1000.0);
    }
}

void BM_PollerCpu10ms(benchmark::State& aState)
{
    StatusThread poller;
    int pings = 0;
    QObject::connect(&poller, &StatusThread::deviceStatusPing, [&pings] { ++pings; });
    QObject::connect(&poller, &StatusThread::cacheStatusPing, [&pings] { ++pings; });
    poller.SetIsCaching(true);
    poller.SetDeviceDizidoved(true);
    CpuOverTime(aState, &poller);
    aState.counters["pings"] = double(pings);
}

void BM_IdleLoopCpu(benchmark::State& aState)
{
    CpuOverTime(aState, nullptr);
}

// The peer of the poller: a bare repeating QTimer at 10 ms with an empty slot.
void BM_BareTimerCpu10ms(benchmark::State& aState)
{
    QTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    CpuOverTime(aState, nullptr);
    aState.counters["ticks"] = double(ticks);
}
} // namespace

BENCHMARK(BM_PingPongChannel)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PingPongBareEcho)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramesInOneWrite)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BroadcastStatus50)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgressReport)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareXmlPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollerCpu10ms)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTimerCpu10ms)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleLoopCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SingletonHook hook;
    HookedSingleton::InstallHook(&hook);
    Logger::GetInstance()->SetLevel(2 | 16); // the default: errors and exceptions
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
