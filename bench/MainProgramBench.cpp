// The application object's guard around event delivery (CKApplication::
// notify) against the framework's own QApplication::notify, on the path
// every event takes: one event sent directly, and 10^6 posted events handed
// out by the event loop.
//
// One application object per process: run the program once as it is (the
// guard) and once with --plain (QApplication) and compare the
// "PostedEvents" figures of the two runs; "Send" and "SendBase" compare both
// in the guarded run.
#include "CKApplication.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>

#include <cstring>
#include <memory>

namespace {

class Counter : public QObject
{
public:
    qint64 count = 0;
    bool event(QEvent* aEvent) override
    {
        if (aEvent->type() == QEvent::User) {
            ++count;
            return true;
        }
        return QObject::event(aEvent);
    }
};

void Send(benchmark::State& state)
{
    Counter counter;
    QEvent event(QEvent::User);
    for (auto _ : state)
        benchmark::DoNotOptimize(qApp->notify(&counter, &event));
}
BENCHMARK(Send);

// The base class's delivery, bypassing the guard (guarded run only).
void SendBase(benchmark::State& state)
{
    auto* application = qobject_cast<CKApplication*>(qApp);
    if (!application) {
        state.SkipWithError("run without --plain");
        return;
    }
    Counter counter;
    QEvent event(QEvent::User);
    for (auto _ : state)
        benchmark::DoNotOptimize(application->QApplication::notify(&counter, &event));
}
BENCHMARK(SendBase);

void PostedEvents(benchmark::State& state)
{
    const int events = int(state.range(0));
    Counter counter;
    for (auto _ : state) {
        for (int i = 0; i < events; ++i)
            QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
        QCoreApplication::sendPostedEvents(&counter, QEvent::User);
    }
    state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(PostedEvents)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plain") == 0) {
            plain = true;
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QApplication> application(plain ? new QApplication(argc, argv) : new CKApplication(argc, argv));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
