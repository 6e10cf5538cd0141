// The core manager's device session with real neighbours: a plug on the fake
// USB bus, the device controller, the device manager from the scripted
// plug-in, the hello and the install trigger.
//
// BM_PlugToTrigger: from the plug to the manager started and, after the
// device's hello, to the trigger it is sent. Peer in the same run
// (BM_PlugToBareGet): a bare QNetworkAccessManager GET to a local server
// started from the same deviceAdded.
// BM_PlugToPeekAndNewItems/N: from the plug, through the hello, to the first
// peek request at a local service and to the last answer of the peek and of
// the new-items series for N associated MUIDs (1, 10, 50); same peer.
// BM_SessionMemory: 1000 sessions (plug, hello, trigger, 200 job documents,
// an internet test at a local site, unplug); resident memory and the
// manager's live child timers and requests every 100 sessions, against the
// first session.
#include "BenchSupport.h"
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "CheckInternetRequest.h"
#include "DeviceNavFactory.h"
#include "DeviceNavInDashV3Detector.h"
#include "DeviceStatusInlineServer.h"
#include "FakeAdminRunner.h"
#include "FakeNetworkConfiguration.h"
#include "FakeUsbRegistry.h"
#include "FakeVolumeTable.h"
#include "HookedSingleton.h"
#include "IniFile.h"
#include "Logger.h"
#include "NavUnitManager.h"
#include "NetworkAccessManager.h"
#include "ServerRequest.h"
#include "SingletonHook.h"
#include "StatusThread.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"
#include "UnitController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
const QString kPlugins = QStringLiteral(RD_BINARY_DIR "/tests/plugins/libScriptedDevice564C.so");

// Runs the event loop until the condition holds (at most 5 s).
template <class F>
bool WaitFor(F aCondition)
{
    // The condition is tested before each pass, so one that already holds returns without running
    // an event. A condition that needs the loop to deliver a reply or a timer becomes true inside
    // processEvents.
    QEventLoop loop;
    QElapsedTimer guard;
    guard.start();
    while (!aCondition() && guard.elapsed() < 5000)
        loop.processEvents(QEventLoop::WaitForMoreEvents, 10);
    // Testing again, instead of returning true, makes a timeout come back as false and still
    // accepts a condition that became true in the last pass. Callers turn false into SkipWithError
    // when the measurement depends on it.
    return aCondition();
}

// Use one World at a time: the factories set by the constructor are global and capture this, so
// the World built last supplies the fakes. The fakes, the directory and the server are declared
// before the manager and the controller, so they outlive both.
struct World
{
    // The fakes are shared pointers because the factories hand out these same objects. A Plug on
    // usb is therefore seen by the code under test, not by a separate copy.
    std::shared_ptr<Platform::FakeUsbRegistry> usb = std::make_shared<Platform::FakeUsbRegistry>();
    std::shared_ptr<Platform::FakeNetworkConfiguration> network =
        std::make_shared<Platform::FakeNetworkConfiguration>();
    std::shared_ptr<Platform::FakeVolumeTable> volumes = std::make_shared<Platform::FakeVolumeTable>();
    std::shared_ptr<Platform::FakeAdminRunner> admin = std::make_shared<Platform::FakeAdminRunner>();
    QTemporaryDir dir;
    TestHttpServer site;
    std::unique_ptr<CaretakerManager> manager;
    // The peer works on *manager and returns references to its fields, so the benchmarks can
    // assign state directly. It must not be used after the manager is gone.
    std::unique_ptr<CaretakerManagerTestPeer> peer;
    std::unique_ptr<UnitController> controller;

    World()
    {
        // The hook is installed once per process and kept for later Worlds, because each benchmark
        // run builds a new World. The number 0x564C is also the one given to MakerDevice in the
        // benchmarks, which is how a plug leads to this plug-in; change both together.
        static SingletonHook* hook = nullptr;
        if (!hook)
        {
            hook = new SingletonHook;
            HookedSingleton::InstallHook(hook);
            DeviceNavFactory::GetInstance(hook)->SetPluginPath(0x564C, kPlugins);
        }
        Logger::GetInstance()->SetLevel(0);
        // The factories and the test path are set before the manager and the controller are
        // constructed, so that whatever these two look up already resolves to the fakes and the
        // temporary directory.
        Platform::UsbRegistry::SetFactory([this] { return usb; });
        Platform::NetworkConfiguration::SetFactory([this] { return network; });
        Platform::VolumeTable::SetFactory([this] { return volumes; });
        Platform::AdminRunner::SetFactory([this] { return admin; });
        SystemConfig::SetTestPath(dir.path());
        site.listen();
        // This answers requests when no handler is set, including the /peek GET of
        // BM_PlugToBareGet. It must be in place before a device is plugged.
        site.setDefaultResponse(TestHttpServer::Response::ok("up"));
        manager.reset(new CaretakerManager(QStringLiteral("Rovanta Dizidov")));
        peer.reset(new CaretakerManagerTestPeer(*manager));
        peer->Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
        peer->Preferences().SetKeyValue(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"),
                                        site.url(QStringLiteral("/")).toString());
        peer->Preferences().SetKeyValue(QStringLiteral("App"), QStringLiteral("devicetype"),
                                        site.url(QStringLiteral("/devicetype")).toString());
        // NetworkAccess() and Thread() return references to the manager's own pointers, so these
        // assignments install the objects in the manager. World keeps no pointer to them and does
        // not delete them itself.
        peer->NetworkAccess() = new NetworkAccessManager(manager.get());
        peer->Thread() = new StatusThread(manager.get());
        // Both signals lead to the same slot, so status documents and progress documents reach
        // onStatus alike.
        QObject::connect(peer->Thread(), &StatusThread::jobstatus, manager.get(), &CaretakerManager::onStatus);
        QObject::connect(peer->Thread(), &StatusThread::progress, manager.get(), &CaretakerManager::onStatus);

        // The name usb0 must match the interface passed to MakerDevice in the benchmarks, and S0
        // links it to its address. The address is set before detection starts, so the first plug
        // already finds it.
        network->AddInterface(QStringLiteral("usb0"), QStringLiteral("S0"));
        network->SetAddresses(QStringLiteral("S0"), {QStringLiteral("169.254.255.2")});
        controller.reset(new UnitController(true, nullptr));
        controller->Add(new DeviceNavInDashV3Detector);
        controller->StartUnitDetection(nullptr, 0);
    }
    ~World()
    {
        // The controller is stopped and destroyed first, so that no device report can reach the
        // manager while it goes away. The peer goes before the manager it refers to.
        controller->Stop();
        controller.reset();
        peer.reset();
        manager.reset();
        // Objects handed to deleteLater would otherwise wait for an event loop and be deleted
        // during a later benchmark. Here they go while the fakes and the server still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // This is separate from the constructor so that BM_PlugToBareGet can leave the manager out and
    // answer the same deviceAdded with its own GET. Without this call the manager hears of no
    // plug.
    void Wire()
    {
        QObject::connect(controller.get(), &UnitController::deviceAdded, manager.get(),
                         &CaretakerManager::onDeviceArrival);
        QObject::connect(controller.get(), &UnitController::deviceRemoved, manager.get(),
                         &CaretakerManager::onDeviceRemoval);
    }
    // Reads the list of calls that the scripted manager keeps in a property; an unset property
    // gives an empty list. Callers search it with filter, which matches substrings, and must check
    // the pointer for null first.
    static QStringList Calls(NavUnitManager* aManager) { return aManager->property("calls").toStringList(); }
};

void BM_PlugToTrigger(benchmark::State& state)
{
    World world;
    world.Wire();
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // A new path and serial each round keep a plug from looking like the previous device: the
        // first round uses /sys/devices/9-1 and BENCH1. Building them is kept out of the timing.
        const QString path = QStringLiteral("/sys/devices/9-%1").arg(++round);
        const QString serial = QStringLiteral("BENCH%1").arg(round);
        world.peer->State() = ContactingVorlix;
        state.ResumeTiming();

        world.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(path, 0x564C, serial, QStringLiteral("usb0")));
        // The pointer is read straight after Plug without running the event loop, so the device
        // manager has to be created inside that call. Only its start may come later, which is why
        // StartDevice is waited for.
        NavUnitManager* m = world.peer->DeviceManager();
        if (!m || !WaitFor([m] { return !World::Calls(m).filter("StartDevice").isEmpty(); }))
        {
            state.SkipWithError("device not started");
            break;
        }
        m->setProperty("talking", true);
        emit m->hello();
        // There is no wait here: the trigger must already be sent when emit returns. If sending it
        // ever becomes asynchronous, this check fails and needs WaitFor.
        if (World::Calls(m).filter("SendTrigger").isEmpty())
        {
            state.SkipWithError("no trigger");
            break;
        }

        // The teardown is untimed but must finish before the next plug. Otherwise retired managers
        // pile up over the 200 rounds and DeviceManager() might not start from a clean slate.
        state.PauseTiming();
        m->setProperty("detected", false);
        world.usb->Unplug(path);
        world.manager->ReleaseRetiredDeviceManagers();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
// Real time is used because much of the interval may be spent waiting for events, which CPU time
// would not show.
BENCHMARK(BM_PlugToTrigger)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

void BM_PlugToBareGet(benchmark::State& state)
{
    World world;
    QNetworkAccessManager access;
    bool answered = false;
    QObject::connect(world.controller.get(), &UnitController::deviceAdded, [&](const DeviceNav&) {
        QNetworkReply* reply = access.get(QNetworkRequest(world.site.url(QStringLiteral("/peek"))));
        QObject::connect(reply, &QNetworkReply::finished, [&answered, reply] {
            answered = true;
            // The reply is the sender of the signal being handled, so it must not be deleted
            // directly inside its own slot.
            reply->deleteLater();
        });
    });
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const QString path = QStringLiteral("/sys/devices/8-%1").arg(++round);
        // Cleared before the plug; a flag left from the previous round would end the wait at once
        // and time nothing.
        answered = false;
        state.ResumeTiming();
        world.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(path, 0x564C, QStringLiteral("PEER%1").arg(round),
                                                               QStringLiteral("usb0")));
        if (!WaitFor([&answered] { return answered; }))
        {
            state.SkipWithError("no answer");
            break;
        }
        state.PauseTiming();
        world.usb->Unplug(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlugToBareGet)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

// From the plug to the first peek request at the local service and to the
// last answer of the peek and of the new-items series (one request per
// associated MUID, each answered "0"), for 1, 10 and 50 associated MUIDs.
// The peer is BM_PlugToBareGet (one GET from the same device report).
void BM_PlugToPeekAndNewItems(benchmark::State& state)
{
    World world;
    world.Wire();
    const int associated = int(state.range(0));
    QStringList muids;
    for (int i = 0; i < associated; ++i)
        muids << QStringLiteral("ASSOC%1").arg(i);
    IniFile& prefs = world.peer->Preferences();
    prefs.SetKeyValue(QStringLiteral("App"), QStringLiteral("devicestatus"),
                      world.site.url(QStringLiteral("/ods/")).toString());
    prefs.SetKeyValue(QStringLiteral("App"), QStringLiteral("update"),
                      world.site.url(QStringLiteral("/items/")).toString());
    // The list is joined with colons: for 10 devices it runs from ASSOC0 to ASSOC9 with nine
    // colons, and for one device it has none.
    prefs.SetKeyValue(QStringLiteral("AssociatedDevices"), QStringLiteral("MUIDs"), muids.join(QLatin1Char(':')));
    QElapsedTimer clock;
    qint64 firstPeek = -1;
    world.site.setHandler([&](const TestHttpServer::Request& aRequest) {
        // Only the first peek of a round is stamped, with -1 meaning none yet. The peek gets 204,
        // an answer without a body, while each item request gets "0".
        if (aRequest.path.contains("/peek"))
        {
            if (firstPeek < 0)
                firstPeek = clock.nsecsElapsed();
            return TestHttpServer::Response::withStatus(204);
        }
        if (aRequest.path.startsWith("/items/"))
            return TestHttpServer::Response::ok("0");
        return TestHttpServer::Response::ok("up");
    });
    double toPeekMs = 0;
    double toAnsweredMs = 0;
    int runs = 0;
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const QString path = QStringLiteral("/sys/devices/6-%1").arg(++round);
        // State, last check time, recorded requests and the stamp are all put back, so that a
        // round neither inherits an earlier update check nor counts earlier requests.
        world.peer->State() = DeviceIsUpToDate;
        world.peer->LastCheckForUpdates() = QDateTime();
        world.site.clearRequests();
        firstPeek = -1;
        state.ResumeTiming();
        clock.start();
        world.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(path, 0x564C, QStringLiteral("PEEK%1").arg(round),
                                                               QStringLiteral("usb0")));
        NavUnitManager* m = world.peer->DeviceManager();
        if (!m || !WaitFor([m] { return !World::Calls(m).filter("StartDevice").isEmpty(); }))
        {
            state.SkipWithError("device not started");
            break;
        }
        m->setProperty("talking", true);
        emit m->hello();
        // Both conditions are needed: before the first peek goes out, the pending count can be
        // zero as well, and the wait would end too early.
        if (!WaitFor([&] { return firstPeek >= 0 && world.peer->PendingRequests() == 0; }))
        {
            state.SkipWithError("the peek and new-items requests did not end");
            break;
        }
        const qint64 answered = clock.nsecsElapsed();
        state.PauseTiming();
        int itemRequests = 0;
        for (const TestHttpServer::Request& request : world.site.requests())
            itemRequests += request.path.startsWith("/items/") ? 1 : 0;
        // An exact match is required: with 50 associated MUIDs, 49 or 51 item requests both end
        // the run. This keeps a round that ended early out of the averages.
        if (itemRequests != associated)
        {
            state.SkipWithError("not every associated MUID was asked");
            break;
        }
        // Nanoseconds become milliseconds, so 2,500,000 ns adds 2.5. The sums and runs grow only
        // after a round has passed its checks.
        toPeekMs += firstPeek / 1e6;
        toAnsweredMs += answered / 1e6;
        ++runs;
        m->setProperty("detected", false);
        world.usb->Unplug(path);
        world.manager->ReleaseRetiredDeviceManagers();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    // If the first round fails, runs is 0 and the division is skipped.
    if (runs > 0)
    {
        state.counters["to_first_peek_ms"] = toPeekMs / runs;
        state.counters["to_all_answered_ms"] = toAnsweredMs / runs;
    }
}
BENCHMARK(BM_PlugToPeekAndNewItems)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(50);

void BM_SessionMemory(benchmark::State& state)
{
    World world;
    world.Wire();
    const QByteArray inProgress = "<jobstatus><job id=\"1\" status=\"in-progress\"/></jobstatus>";
    const QByteArray processing = "<jobprogress state=\"processing\" progress=\"50\"/>";
    const QByteArray success = "<jobprogress state=\"success\" progress=\"100\"/>";
    qint64 firstRss = 0;
    int firstTimers = 0;
    int firstRequests = 0;
    for (auto _ : state)
    {
        for (int session = 1; session <= 1000; ++session)
        {
            const QString path = QStringLiteral("/sys/devices/7-%1").arg(session);
            world.peer->State() = ContactingVorlix;
            world.peer->JobsWaitingOnODS() = true;
            world.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(path, 0x564C, QStringLiteral("MEM%1").arg(session),
                                                                   QStringLiteral("usb0")));
            NavUnitManager* m = world.peer->DeviceManager();
            if (!m)
            {
                state.SkipWithError("no device manager");
                return;
            }
            m->setProperty("talking", true);
            emit m->hello();
            emit m->trigger();
            emit m->status(inProgress);
            // The 198 processing documents, together with the in-progress one before and the
            // success one after, make the 200 job documents of a session.
            for (int i = 0; i < 198; ++i)
                emit m->progress(processing);
            emit m->progress(success);
            world.manager->onDeviceNotResponding(Dizidoved);
            // The internet test must be over before the unplug, so its request is not still alive
            // when the children are counted.
            WaitFor([&world] { return world.manager->findChildren<CheckInternetRequest*>().isEmpty(); });
            m->setProperty("detected", false);
            world.usb->Unplug(path);
            world.manager->ReleaseRetiredDeviceManagers();
            // Pending deletions run before the sample; otherwise objects already given up would
            // count as live timers and requests and look like growth.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Samples are taken after session 1 and then after 100, 200 and so on up to 1000,
            // eleven in total. Session 1 is the baseline, since it already includes one-time costs
            // such as loading the plug-in.
            if (session == 1 || session % 100 == 0)
            {
                const qint64 rss = StatusKiB("VmRSS:");
                const int timers = world.manager->findChildren<QTimer*>().size();
                const int requests = world.manager->findChildren<ServerRequest*>().size();
                if (session == 1)
                {
                    firstRss = rss;
                    firstTimers = timers;
                    firstRequests = requests;
                }
                // The number is padded to four digits, so session 100 gives rss_kib_0100 and the
                // counters sort in session order.
                state.counters[QStringLiteral("rss_kib_%1").arg(session, 4, 10, QLatin1Char('0')).toStdString()] = rss;
                state.counters[QStringLiteral("timers_%1").arg(session, 4, 10, QLatin1Char('0')).toStdString()] =
                    timers;
                state.counters[QStringLiteral("requests_%1").arg(session, 4, 10, QLatin1Char('0')).toStdString()] =
                    requests;
            }
        }
    }
    state.counters["rss_kib_first"] = firstRss;
    state.counters["timers_first"] = firstTimers;
    state.counters["requests_first"] = firstRequests;
}
// One iteration already holds all 1000 sessions; a second would take its baseline from a process
// that is already warm.
BENCHMARK(BM_SessionMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    // The application object must exist before the benchmarks run, because World's timers, sockets
    // and posted events depend on it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
