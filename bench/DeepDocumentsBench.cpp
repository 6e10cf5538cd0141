// Deeply nested documents, each against a peer in the same run:
// - the configuration feed parser on a feed whose elements nest 10,000 and
//   20,000 deep outside any entry, with the document bounds lifted (the
//   parser's own cost, which must grow with the feed's length) and with the
//   production bounds (refused before parsing); peer: one bare
//   QXmlStreamReader pass over the same bytes;
// - the bounds check on a 2 MB feed of 2,000 flat entries; peer: the bare
//   reader pass over it;
// - the copy of a vehicle fragment nesting 250 deep into an indenting
//   writer (the page's device-status message); peer: the same copy into a
//   writer that does not indent.
//
// Run: build/bench/bin/DeepDocumentsBench
#include "CaretakerConfiguration.h"
#include "DeviceStatusDocument.h"
#include "DocumentBounds.h"
#include "Logger.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <benchmark/benchmark.h>

namespace
{
const QString kFeedUrl = QStringLiteral("https://ck.vorlix.com/ck/configuration");

QByteArray FeedHead()
{
    return "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Bench</title><id>"
        + kFeedUrl.toUtf8() + "</id><entry><title>t</title><id>service:devicetype</id>"
                              "<link href=\"https://ck.vorlix.com/ck/devicetype\"/></entry>\n";
}

// A valid feed with aDepth elements nested outside any entry.
QByteArray DeepFeed(int aDepth)
{
    return FeedHead() + QByteArray("<x>").repeated(aDepth) + QByteArray("</x>").repeated(aDepth) + "</feed>";
}

// About 2 MB: 2,000 flat entries.
QByteArray LargeFeed()
{
    QByteArray feed = FeedHead();
    const QByteArray padding(1000, 'p');
    for (int i = 0; i < 2000; ++i)
        feed += "<entry><title>" + padding + "</title><id>service:s" + QByteArray::number(i)
            + "</id><link href=\"https://ck.vorlix.com/s\"/></entry>\n";
    return feed + "</feed>";
}

void BareRead(const QByteArray& aDocument)
{
    QXmlStreamReader reader(aDocument);
    while (!reader.atEnd())
        reader.readNext();
    benchmark::DoNotOptimize(reader.hasError());
}

void BM_FeedParseDeepUnbounded(benchmark::State& state)
{
    const QByteArray feed = DeepFeed(int(state.range(0)));
    DocumentBounds::Limits lifted;
    lifted.depth = 1 << 30;
    for (auto _ : state) {
        CaretakerConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("4.0.0.0"), nullptr, lifted);
        if (configuration.Parse(feed, kFeedUrl) != 0)
            state.SkipWithError("the deep feed was not accepted");
    }
}

void BM_FeedParseDeepBounded(benchmark::State& state)
{
    const QByteArray feed = DeepFeed(int(state.range(0)));
    for (auto _ : state) {
        CaretakerConfiguration configuration(QStringLiteral("en_GB"), QStringLiteral("4.0.0.0"), nullptr);
        if (configuration.Parse(feed, kFeedUrl) != 3)
            state.SkipWithError("the deep feed was not refused");
    }
}

void BM_BareReaderDeep(benchmark::State& state)
{
    const QByteArray feed = DeepFeed(int(state.range(0)));
    for (auto _ : state)
        BareRead(feed);
}

void BM_BoundsCheckLargeFeed(benchmark::State& state)
{
    const QByteArray feed = LargeFeed();
    for (auto _ : state)
        benchmark::DoNotOptimize(DocumentBounds::Check(feed).ok());
    state.SetBytesProcessed(state.iterations() * feed.size());
}

void BM_BareReaderLargeFeed(benchmark::State& state)
{
    const QByteArray feed = LargeFeed();
    for (auto _ : state)
        BareRead(feed);
    state.SetBytesProcessed(state.iterations() * feed.size());
}

void CopyVehicle(benchmark::State& state, bool aIndent)
{
    const int depth = 250;
    const QString fragment = QStringLiteral("<vehicle brand=\"B\">") + QStringLiteral("<a>").repeated(depth)
        + QStringLiteral("</a>").repeated(depth) + QStringLiteral("</vehicle>");
    qint64 size = 0;
    for (auto _ : state) {
        QByteArray payload;
        QXmlStreamWriter writer(&payload);
        writer.setAutoFormatting(aIndent);
        writer.writeStartDocument();
        writer.writeStartElement(QStringLiteral("device"));
        DeviceStatusDocument::CopyFragment(writer, fragment);
        writer.writeEndElement();
        writer.writeEndDocument();
        size = payload.size();
    }
    state.counters["payload_bytes"] = double(size);
}

void BM_VehicleCopyIndented(benchmark::State& state) { CopyVehicle(state, true); }
void BM_VehicleCopyPlain(benchmark::State& state) { CopyVehicle(state, false); }
} // namespace

BENCHMARK(BM_FeedParseDeepUnbounded)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedParseDeepBounded)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareReaderDeep)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoundsCheckLargeFeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReaderLargeFeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VehicleCopyIndented)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VehicleCopyPlain)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir root;
    SystemConfig::SetTestPath(root.path());
    // Lines go to a file as in production, but only errors are written.
    Logger::SetLoggerFileName(QDir(root.path()).filePath(QStringLiteral("Log.txt")), true);
    Logger::GetInstance()->SetLevel(LoggerDefs::Error | LoggerDefs::Exception);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
