// The main window's web UI lifecycle with the test UI plug-in as the
// controller:
// - OpenCloseCycles: 20 cycles of a page through the gate (controller made
//   and wired) and the plug-in's close (controller dropped and deleted);
//   the window's descendants and the resident memory after the first and
//   the last cycle are reported as counters; flat means nothing piles up.
// - GateToWebView: from onShowUrlInRovanta to the controller's ShowWebView,
//   with the window's internet test against a local TestHttpServer.
// - PeerGet: the bare internet request to the same server, a
//   QNetworkAccessManager GET, in the same run. (curl is no peer here: the
//   server runs on this process's event loop, which a waiting curl blocks.)
//
// Run: bench/bin/WebUiLifecycleBench (offscreen platform, no outside traffic).
#include "BenchSupport.h"

#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "CheckInternetRequest.h"
#include "FakeApplicationShell.h"
#include "FakeSystemFacts.h"
#include "HookedSingleton.h"
#include "IniFile.h"
#include "MainWindow.h"
#include "NetworkAccessManager.h"
#include "PlatformFactory.h"
#include "SingletonHook.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"
#include "UiFacade.h"
#include "UiFacadeFactory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTranslator>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
struct Setting
{
    Setting()
    {
        SystemConfig::SetTestPath(folder.path());
        // One usable interface, so that the internet test asks the server.
        NetworkAccessManager::SetInterfaceSource([] {
            NetworkAccessManager::InterfaceEntry entry;
            entry.name = QStringLiteral("eth0");
            entry.flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
            entry.addresses << qMakePair(QStringLiteral("192.0.2.1"), QStringLiteral("255.255.255.0"));
            return QList<NetworkAccessManager::InterfaceEntry>{entry};
        });
        server.listen();
        server.setDefaultResponse(TestHttpServer::Response::ok("ok"));
        // The internet test asks the local server only.
        IniFile(SystemConfig::GetPrefsIniPath())
            .SetKeyValue(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"), server.url("/").toString());
        auto* manager = new CaretakerManager(QStringLiteral("Rovanta Dizidov"));
        CaretakerManagerTestPeer(*manager).Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
        // The network access a started manager has; without it the internet
        // test fails at once and the window restarts.
        CaretakerManagerTestPeer(*manager).NetworkAccess() = new NetworkAccessManager(manager);
        window = std::make_unique<MainWindow>(manager, false, new QTranslator, new QTranslator);
    }
    ~Setting()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        NetworkAccessManager::SetInterfaceSource(nullptr);
        SystemConfig::SetTestPath(QString());
    }

    QTemporaryDir folder;
    std::shared_ptr<Platform::FakeSystemFacts> facts = std::make_shared<Platform::FakeSystemFacts>();
    Platform::ScopedFactory<Platform::SystemFacts> factsGuard{facts};
    std::shared_ptr<Platform::FakeApplicationShell> shell = std::make_shared<Platform::FakeApplicationShell>();
    Platform::ScopedFactory<Platform::ApplicationShell> shellGuard{shell};
    TestHttpServer server;
    std::unique_ptr<MainWindow> window;
};

const QString kPage = QStringLiteral("https://pages.example.test/home");

void OpenCloseCycles(benchmark::State& state)
{
    Setting setting;
    MainWindow& window = *setting.window;
    for (auto _ : state) {
        double childrenFirst = 0, childrenLast = 0, rssFirst = 0, rssLast = 0;
        for (int cycle = 1; cycle <= 20; ++cycle) {
            window.onShowUrlInRovanta(kPage);
            // The gate's internet test is answered before the close, so the
            // count below holds no request still under way.
            QElapsedTimer waited;
            waited.start();
            while (window.findChild<CheckInternetRequest*>() && waited.elapsed() < 5000) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            UiFacade* facade = window.Facade();
            if (!facade) {
                state.SkipWithError("no controller: the test UI plug-in did not load");
                return;
            }
            emit facade->unloadPlugin();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            const double children = window.findChildren<QObject*>().size();
            const double rss = StatusKiB("VmRSS:");
            if (cycle == 1) {
                childrenFirst = children;
                rssFirst = rss;
            }
            childrenLast = children;
            rssLast = rss;
        }
        state.counters["children_cycle1"] = childrenFirst;
        state.counters["children_cycle20"] = childrenLast;
        state.counters["rss_kib_cycle1"] = rssFirst;
        state.counters["rss_kib_cycle20"] = rssLast;
    }
}
BENCHMARK(OpenCloseCycles)->Unit(benchmark::kMillisecond)->Iterations(5);

// Microseconds until the recording controller holds a ShowWebView with a
// page, or -1 after 10 s.
double UntilWebView(UiFacade* aFacade, const std::function<void()>& aStart)
{
    QEventLoop loop;
    QTimer poll;
    bool shown = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        QStringList calls;
        QMetaObject::invokeMethod(aFacade, "Calls", Q_RETURN_ARG(QStringList, calls));
        if (!calls.filter(QStringLiteral("ShowWebView(http")).isEmpty()) {
            shown = true;
            loop.quit();
        }
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    aStart();
    poll.start(0);
    loop.exec();
    const double elapsed = clock.nsecsElapsed() / 1000.0;
    return shown ? elapsed : -1;
}

void GateToWebView(benchmark::State& state)
{
    Setting setting;
    MainWindow& window = *setting.window;
    // The controller is made once before: the timing covers the gate, the
    // internet test and the hand-over to the web view.
    window.CreateUiFacade();
    UiFacade* facade = window.Facade();
    if (!facade) {
        state.SkipWithError("no controller: the test UI plug-in did not load");
        return;
    }
    std::vector<double> timings;
    for (auto _ : state) {
        QMetaObject::invokeMethod(facade, "ClearCalls");
        const double micros = UntilWebView(facade, [&] { window.onShowUrlInRovanta(kPage); });
        if (micros < 0) {
            state.SkipWithError("no ShowWebView after the internet test");
            return;
        }
        timings.push_back(micros);
        state.SetIterationTime(micros / 1e6);
    }
    const Figures figures = Summarise(timings);
    state.counters["median_us"] = figures.median;
    state.counters["p99_us"] = figures.p99;
}
BENCHMARK(GateToWebView)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

void PeerGet(benchmark::State& state)
{
    Setting setting;
    QNetworkAccessManager access;
    access.setProxy(QNetworkProxy::NoProxy);
    std::vector<double> timings;
    for (auto _ : state) {
        QNetworkReply* reply = nullptr;
        const double micros = Until(&access, &QNetworkAccessManager::finished,
                                    [&] { reply = access.get(QNetworkRequest(setting.server.url("/"))); });
        if (reply)
            reply->deleteLater();
        if (micros < 0) {
            state.SkipWithError("no answer from the local server");
            return;
        }
        timings.push_back(micros);
        state.SetIterationTime(micros / 1e6);
    }
    const Figures figures = Summarise(timings);
    state.counters["median_us"] = figures.median;
    state.counters["p99_us"] = figures.p99;
}
BENCHMARK(PeerGet)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    SingletonHook hook;
    HookedSingleton::InstallHook(&hook);
    UiFacadeFactory* factory = UiFacadeFactory::GetInstance(&hook);
    factory->SetPluginPath(UiFacadeFactory::kWebUIId, QStringLiteral(RD_TEST_UI_PLUGIN));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
