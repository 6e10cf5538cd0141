// Cost of a log call whose level is off, and accepted log lines per second
// from 1 and 8 threads into a file, for the Logger and for spdlog's
// asynchronous file logger in the same run.
//
// Both write the same line body after a millisecond time stamp. Differences
// that matter when reading the figures: spdlog's queue holds 8192 messages
// and blocks the caller when full; the Logger buffers without bound and hands
// >5000-byte batches to its writer thread. "drain_ms" is the time the logger
// needed after the last call until everything was in the file.

#include "Logger.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <memory>

namespace
{
QTemporaryDir* gDir = nullptr;
int gRun = 0;

const QString kText = QStringLiteral("Downloaded 4096 bytes of package 17 from the cache");
const std::string kStdText = kText.toStdString();
const char* const kFunction = "DownloadFileCache::onReadyRead";

std::string NextPath(const char* stem)
{
    return gDir->filePath(QStringLiteral("%1-%2.txt").arg(QLatin1String(stem)).arg(++gRun)).toStdString();
}

// --- a call whose level is off ---------------------------------------------

void LevelOff_Logger(benchmark::State& state)
{
    Logger::GetInstance()->SetLevel(LoggerDefs::kDefaultLevel);
    for (auto _ : state)
        Logger::LogDebug(kFunction, kText);
}
BENCHMARK(LevelOff_Logger);

// The callers' idiom: test the bit before building anything.
void LevelOff_LoggerBitTest(benchmark::State& state)
{
    Logger::GetInstance()->SetLevel(LoggerDefs::kDefaultLevel);
    for (auto _ : state) {
        if (Logger::GetInstance()->GetLevel() & LoggerDefs::Debug)
            Logger::LogDebug(kFunction, QStringLiteral("never %1").arg(1));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(LevelOff_LoggerBitTest);

// The RD_* macro every caller uses: the same test, plus the function name
// worked out once per call site.
void LevelOff_RdMacro(benchmark::State& state)
{
    Logger::GetInstance()->SetLevel(LoggerDefs::kDefaultLevel);
    for (auto _ : state) {
        RD_DEBUG(QStringLiteral("never %1").arg(1));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(LevelOff_RdMacro);

void LevelOff_Spdlog(benchmark::State& state)
{
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(NextPath("spdlog-off"));
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto logger = std::make_shared<spdlog::async_logger>("off", sink, pool, spdlog::async_overflow_policy::block);
    logger->set_level(spdlog::level::info);
    for (auto _ : state)
        logger->debug("{}|{}", kFunction, kStdText);
}
BENCHMARK(LevelOff_Spdlog);

// --- accepted lines per second -----------------------------------------------

std::unique_ptr<Logger> gLogger;

void Lines_Logger(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        gLogger = std::make_unique<Logger>();
        gLogger->SetLevel(LoggerDefs::Information);
        gLogger->SetFileName(QString::fromStdString(NextPath("logger")), false);
    }
    for (auto _ : state)
        gLogger->Information(kFunction, kText);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        QElapsedTimer drain;
        drain.start();
        gLogger->Stop();
        state.counters["drain_ms"] = double(drain.nsecsElapsed()) / 1e6;
        gLogger.reset();
    }
}
BENCHMARK(Lines_Logger)->Threads(1)->Threads(8)->UseRealTime();

std::shared_ptr<spdlog::details::thread_pool> gPool;
std::shared_ptr<spdlog::async_logger> gSpdlog;

void Lines_SpdlogAsync(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(NextPath("spdlog"));
        gPool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        gSpdlog = std::make_shared<spdlog::async_logger>("lines", sink, gPool, spdlog::async_overflow_policy::block);
        gSpdlog->set_pattern("%Y-%m-%d %H:%M:%S.%e|10|Information|%v");
        gSpdlog->set_level(spdlog::level::info);
    }
    for (auto _ : state)
        gSpdlog->info("{}|{}", kFunction, kStdText);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        QElapsedTimer drain;
        drain.start();
        gSpdlog.reset();
        gPool.reset(); // joins its worker after the queue is empty
        state.counters["drain_ms"] = double(drain.nsecsElapsed()) / 1e6;
    }
}
BENCHMARK(Lines_SpdlogAsync)->Threads(1)->Threads(8)->UseRealTime();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    gDir = &dir;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Logger::StopLogging();
    return 0;
}
