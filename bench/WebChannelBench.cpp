// The channel's own cost per message, with the figures that matter for
// large documents: time per call and the number of large allocations made
// on the way to the page (each one a copy of the document or more).
//
// Status: a 200 KB job-status document forwarded as JOBS. The peer is the
// least any forwarding needs: one UTF-8 decode of the same bytes
// (QString::fromUtf8). "big_allocs" counts allocations of 64 KiB or more per
// call; the decode itself is one.
//
// DizidovionMessage: the device status document with a 10 KB vehicle
// fragment copied in by local names. The peers: one QXmlStreamReader pass
// over the fragment alone, and reading it while writing a copy (what the
// copy itself costs). Logging is at the production default (Error and
// Exception), so the per-message information line is not built.

#include "Logger.h"
#include "WebKitChannel.h"
#include "WebKitDizidovion.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <atomic>
#include <cstdlib>

// --- counting large allocations -------------------------------------------------
// glibc's own entry points, so that the counting wrappers below can stand in
// for malloc and friends in the whole process.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_realloc(void*, size_t);
void* __libc_calloc(size_t, size_t);
void __libc_free(void*);
}

namespace
{
std::atomic<long> gBigAllocations{0};
constexpr size_t kBig = 64 * 1024;
} // namespace

extern "C" {
void* malloc(size_t size)
{
    if (size >= kBig)
        gBigAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* realloc(void* pointer, size_t size)
{
    if (size >= kBig)
        gBigAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
void* calloc(size_t count, size_t size)
{
    if (count * size >= kBig)
        gBigAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void free(void* pointer)
{
    __libc_free(pointer);
}
}

namespace
{
QByteArray JobStatusDocument(int aBytes)
{
    QByteArray document("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<jobstatus xmlns=\"urn:j\" state=\"1\">\n");
    int job = 0;
    while (document.size() < aBytes)
        document += QStringLiteral("    <job id=\"%1\" state=\"2\" percent=\"4200\" name=\"Map \u00c4rea %1\"/>\n")
                        .arg(++job)
                        .toUtf8();
    document += "</jobstatus>\n";
    return document;
}

QString VehicleFragment(int aBytes)
{
    QString fragment = QStringLiteral("<v:vehicle xmlns:v=\"urn:v\" make=\"Zeta\" model=\"Q7\">");
    int part = 0;
    while (fragment.size() < aBytes)
        fragment += QStringLiteral("<v:part id=\"%1\" kind=\"sensor\">calibration &amp; data %1</v:part>").arg(++part);
    fragment += QStringLiteral("</v:vehicle>");
    return fragment;
}

void Status200KB_Channel(benchmark::State& state)
{
    WebKitChannel channel(nullptr);
    channel.WebDizidovion()->onPostMessage(31, QStringLiteral("JOBS"), QStringLiteral("<job-status interval=\"1000\"/>"));
    long delivered = 0;
    qint64 length = 0;
    QObject::connect(channel.WebDizidovion(), &WebKitDizidovion::sendMessage,
                     [&](quint32, const QString&, const QString& aContent) {
                         ++delivered;
                         length = aContent.size();
                     });
    const QByteArray document = JobStatusDocument(200 * 1024);
    const long before = gBigAllocations.load();
    for (auto _ : state)
        channel.Status(document);
    state.counters["big_allocs"] = benchmark::Counter(double(gBigAllocations.load() - before) / state.iterations());
    state.counters["delivered"] = benchmark::Counter(double(delivered) / state.iterations());
    state.SetBytesProcessed(state.iterations() * document.size());
    benchmark::DoNotOptimize(length);
}
BENCHMARK(Status200KB_Channel);

void Status200KB_PeerOneDecode(benchmark::State& state)
{
    const QByteArray document = JobStatusDocument(200 * 1024);
    const long before = gBigAllocations.load();
    for (auto _ : state) {
        QString text = QString::fromUtf8(document.constData());
        benchmark::DoNotOptimize(text);
    }
    state.counters["big_allocs"] = benchmark::Counter(double(gBigAllocations.load() - before) / state.iterations());
    state.SetBytesProcessed(state.iterations() * document.size());
}
BENCHMARK(Status200KB_PeerOneDecode);

void DeviceStatus10KB_Channel(benchmark::State& state)
{
    WebKitChannel channel(nullptr);
    DeviceNav device(L"M1", L"usb-1", 0x7E2D, 0x564C);
    device.SetState(Dizidoved);
    const QString fragment = VehicleFragment(10 * 1024);
    channel.DeviceStateChanged(device, false, QStringLiteral("2024-05-01"), QStringLiteral("SD1"), fragment, true);
    qint64 length = 0;
    for (auto _ : state) {
        const QByteArray document = channel.DizidovionMessage(device, false);
        length = document.size();
    }
    state.counters["doc_bytes"] = benchmark::Counter(double(length));
    state.SetBytesProcessed(state.iterations() * fragment.size() * 2);
}
BENCHMARK(DeviceStatus10KB_Channel);

void DeviceStatus10KB_PeerReadFragment(benchmark::State& state)
{
    const QString fragment = VehicleFragment(10 * 1024);
    for (auto _ : state) {
        QXmlStreamReader reader(fragment);
        int tokens = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * fragment.size() * 2);
}
BENCHMARK(DeviceStatus10KB_PeerReadFragment);

void DeviceStatus10KB_PeerReadAndWrite(benchmark::State& state)
{
    const QString fragment = VehicleFragment(10 * 1024);
    for (auto _ : state) {
        QByteArray out;
        QXmlStreamWriter writer(&out);
        QXmlStreamReader reader(fragment);
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement || reader.isEndElement()
                || reader.isCharacters())
                writer.writeCurrentToken(reader);
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * fragment.size() * 2);
}
BENCHMARK(DeviceStatus10KB_PeerReadAndWrite);

// The whole DEST send on a device report, as the page gets it.
void DeviceStatus10KB_Send(benchmark::State& state)
{
    WebKitChannel channel(nullptr);
    DeviceNav device(L"M1", L"usb-1", 0x7E2D, 0x564C);
    device.SetState(Dizidoved);
    const QString fragment = VehicleFragment(10 * 1024);
    long delivered = 0;
    QObject::connect(channel.WebDizidovion(), &WebKitDizidovion::sendMessage,
                     [&](quint32, const QString&, const QString&) { ++delivered; });
    for (auto _ : state)
        channel.DeviceStateChanged(device, true, QStringLiteral("2024-05-01"), QStringLiteral("SD1"), fragment, true);
    state.counters["delivered"] = benchmark::Counter(double(delivered) / state.iterations());
}
BENCHMARK(DeviceStatus10KB_Send);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Logger::GetInstance()->SetLevel(LoggerDefs::kDefaultLevel);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
