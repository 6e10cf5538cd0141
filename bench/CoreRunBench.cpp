// The core manager at run time, each against a peer in the same run:
// - start to ready: ReadPreferences, Start and the first
//   configurationFeedUpdated with a 500 KB feed from a local nginx, per
//   step; peer: curl fetching the same feed;
// - idle after Start, no device: per cent of one core and wake-ups
//   (voluntary context switches of all threads) per second; peer: a bare
//   event loop with a 100 ms and a 1000 ms timer, measured first, before any
//   manager exists. RD_IDLE_SECONDS sets the length of each (default 600);
// - sleep: PrepareForSleep(true) from a stand-in login manager
//   (python3-dbusmock) on a private bus to the release of the delay lock,
//   through a started manager (its status poller stops first); peer: the
//   same signal reaching a bare D-Bus connection.
//
// Run: build/bench/bin/bench_CoreRun   (needs nginx, curl, dbus-daemon,
// python3-dbusmock)
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "FakeKeychain.h"
#include "FakePowerEvents.h"
#include "FeedTestSupport.h"
#include "LoginManagerBus.h"
#include "LogindPowerEvents.h"
#include "NginxServer.h"
#include "PlatformFactory.h"
#include "StatusThread.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

using namespace FeedTest;

namespace {
const QString kName = QStringLiteral("Rovanta Dizidov");

int IdleSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("RD_IDLE_SECONDS", &ok);
    // An unset or non-numeric value leaves ok false, and zero or a negative length is refused too,
    // so "30" gives 30 while "abc" and "0" both give 600.
    return ok && seconds > 0 ? seconds : 600;
}

// Running totals since the process began; only the difference between two readings says something
// about a measured span.
struct Usage
{
    double cpuSeconds = 0;
    long voluntarySwitches = 0;
};

// The whole process: every thread's time and switches.
Usage ProcessUsage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    Usage result;
    // Adds user and system time and scales the microseconds: 1 s + 200,000 us user and 0 s +
    // 300,000 us system give 1.5 s.
    result.cpuSeconds
        = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A voluntary switch is counted when a thread gives up the core to wait, so an idle thread
    // adds about one for each time it wakes and goes back to sleep.
    result.voluntarySwitches = usage.ru_nvcsw;
    return result;
}

// Blocks the caller but keeps timers, sockets and queued signals of this thread working. The quit
// cannot be lost before exec, since the single shot needs a running event loop to fire.
void RunEventLoopFor(int aMilliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(aMilliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop for the idle length and puts the figures into the
// benchmark's counters.
void MeasureIdle(benchmark::State& aState)
{
    const int seconds = IdleSeconds();
    const Usage before = ProcessUsage();
    QElapsedTimer wall;
    wall.start();
    RunEventLoopFor(seconds * 1000);
    const Usage after = ProcessUsage();
    // The rates are divided by the time that really passed, not by the requested length, because
    // the loop may end a little late.
    const double elapsed = wall.elapsed() / 1000.0;
    // 1.5 s of CPU time over 600 s gives 0.25. The sum covers all threads, so several busy threads
    // could bring it above 100.
    aState.counters["cpu_percent"] = 100.0 * (after.cpuSeconds - before.cpuSeconds) / elapsed;
    // 6,600 switches over 600 s give 11 per second, which is also the number of timeouts per
    // second the two bare timers ask for (10 + 1).
    aState.counters["wakeups_per_s"] = (after.voluntarySwitches - before.voluntarySwitches) / elapsed;
    aState.counters["seconds"] = elapsed;
}

// application.ini with the feed URL; the keychain and the power events are
// stand-ins (the sleep benchmark installs its own power events).
class ManagerWorld
{
public:
    // Has to be built before the manager reads its preferences, since it moves the SystemConfig
    // paths into the temporary folder and writes the file there.
    explicit ManagerWorld(const QUrl& aFeedUrl)
    {
        SystemConfig::SetTestPath(iRoot.path());
        Write(iRoot.filePath(QStringLiteral("Resources/application.ini")),
              "[App]\nVersion=4.0.0.1\n[Config]\nConfigurationFeedURL=" + aFeedUrl.toString().toUtf8()
                  + "\n[Environment]\nLocale=de_DE\n");
    }

private:
    // Deletes the folder with everything in it on destruction, so a ManagerWorld must outlive the
    // manager that works in it.
    QTemporaryDir iRoot;
};

// A feed of about aBytes: the locale table grows it.
QByteArray LargeFeed(const QUrl& aUrl, const QString& aServiceBase, int aBytes)
{
    Feed feed;
    feed.url = aUrl.toString();
    feed.serviceBase = aServiceBase;
    feed.errorLog = false;
    feed.countries << QStringLiteral("de_DE");
    // The whole feed is built again after each batch of 500 entries to learn its size, so the
    // result reaches aBytes and may exceed it by up to one batch.
    while (feed.Make().size() < aBytes) {
        for (int i = 0; i < 500; ++i)
            feed.countries << QStringLiteral("x%1_Y%2").arg(feed.countries.size()).arg(i);
    }
    return feed.Make();
}

// QSignalSpy::wait only notices a new emission, so a signal that came before this call must be
// looked for first; otherwise the wait would run into its timeout.
bool WaitFor(QSignalSpy& aSpy, int aMilliseconds)
{
    return !aSpy.isEmpty() || aSpy.wait(aMilliseconds);
}

std::unique_ptr<NginxServer> gNginx;
QUrl gFeedUrl;
int gFeedBytes = 0;

bool FeedServer()
{
    if (gNginx)
        return true;
    gNginx.reset(new NginxServer);
    // The served path has no file extension to derive a type from, so the location sets the XML
    // content type itself.
    gNginx->addConfig(QStringLiteral("location = /ck/configuration { default_type application/xml; }"));
    if (!gNginx->start())
        return false;
    gFeedUrl = gNginx->url(QStringLiteral("/ck/configuration"));
    // The feed contains its own address and the service base, both taken from the server, so it is
    // made only after the start.
    const QByteArray feed = LargeFeed(gFeedUrl, gNginx->url(QString()).toString(QUrl::StripTrailingSlash), 500 * 1024);
    gFeedBytes = feed.size();
    return gNginx->addFile(QStringLiteral("ck/configuration"), feed);
}
} // namespace

// --- idle: the peer first, before any manager exists -------------------------------

static void BM_Peer_Idle_BareTimers(benchmark::State& state)
{
    QObject receiver;
    int ticks = 0;
    QTimer fast;
    QTimer slow;
    QObject::connect(&fast, &QTimer::timeout, &receiver, [&ticks] { ++ticks; });
    QObject::connect(&slow, &QTimer::timeout, &receiver, [&ticks] { ++ticks; });
    fast.start(100);
    slow.start(1000);
    for (auto _ : state)
        MeasureIdle(state);
    benchmark::DoNotOptimize(ticks);
}
// One iteration already lasts the whole idle length; without the fixed count the library could
// choose to repeat it.
BENCHMARK(BM_Peer_Idle_BareTimers)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

static void BM_Idle_AfterStart(benchmark::State& state)
{
    TestHttpServer server;
    server.listen();
    const QUrl feedUrl = server.url(QStringLiteral("/ck/configuration"));
    Feed feed;
    feed.url = feedUrl.toString();
    feed.serviceBase = server.url(QString()).toString(QUrl::StripTrailingSlash);
    feed.errorLog = false;
    // Only the feed path gets a document; other requests of the manager are answered with 404.
    server.setHandler([&feed](const TestHttpServer::Request& aRequest) {
        if (aRequest.path.startsWith("/ck/configuration"))
            return TestHttpServer::Response::ok(feed.Make(), "application/xml");
        return TestHttpServer::Response::withStatus(404);
    });
    UseOneUsableInterface();
    Platform::FakeKeychain keychain;
    Platform::ScopedFactory<Platform::IKeychain> keychainInstalled(keychain);
    Platform::FakePowerEvents power;
    Platform::ScopedFactory<Platform::PowerEvents> powerInstalled(power);
    ManagerWorld world(feedUrl);
    CaretakerManager manager(kName);
    manager.ReadPreferences();
    // The spy is attached before Start, so a signal sent during that call is recorded as well.
    QSignalSpy ready(&manager, &CaretakerManager::configurationFeedUpdated);
    manager.Start();
    if (!WaitFor(ready, 20000)) {
        state.SkipWithError("the feed was not read");
        manager.Stop();
        return;
    }
    RunEventLoopFor(2000); // let the start settle
    for (auto _ : state)
        MeasureIdle(state);
    manager.Stop();
    // Objects given to deleteLater would otherwise wait for a later event loop and be cleaned up
    // inside another benchmark's measurement.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_Idle_AfterStart)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// --- start to ready ---------------------------------------------------------------------

static void BM_StartToReady(benchmark::State& state)
{
    if (!FeedServer()) {
        state.SkipWithError(qPrintable(QStringLiteral("nginx: ") + gNginx->errorText()));
        return;
    }
    UseOneUsableInterface();
    Platform::FakeKeychain keychain;
    Platform::ScopedFactory<Platform::IKeychain> keychainInstalled(keychain);
    Platform::FakePowerEvents power;
    Platform::ScopedFactory<Platform::PowerEvents> powerInstalled(power);
    double prefsMs = 0, startMs = 0, feedMs = 0;
    int runs = 0;
    // Every iteration gets a fresh folder and manager, built while the timing is paused, so each
    // run is a first start with nothing left from the one before.
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<ManagerWorld>(gFeedUrl);
        auto manager = std::make_unique<CaretakerManager>(kName);
        QSignalSpy ready(manager.get(), &CaretakerManager::configurationFeedUpdated);
        QSignalSpy failed(manager.get(), &CaretakerManager::configurationFeedDownloadError);
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        manager->ReadPreferences();
        const qint64 t1 = clock.nsecsElapsed();
        manager->Start();
        const qint64 t2 = clock.nsecsElapsed();
        const bool read = WaitFor(ready, 20000);
        const qint64 t3 = clock.nsecsElapsed();
        state.PauseTiming();
        if (!read) {
            // The wait watches only the success signal, so a failed answer also uses up the full
            // 20 s; the second spy then tells an error answer from silence.
            state.SkipWithError(failed.isEmpty() ? "no feed answer" : "the feed answer failed");
            manager->Stop();
            break;
        }
        prefsMs += t1 / 1e6;
        // The readings are cumulative, so each step is a difference: readings of 5, 8 and 48 ms
        // give 5 ms for the preferences, 3 ms for Start and 40 ms until the feed.
        startMs += (t2 - t1) / 1e6;
        feedMs += (t3 - t2) / 1e6;
        ++runs;
        manager->Stop();
        // The manager goes first, then its deferred deletions are carried out, and only then is
        // the folder it used removed.
        manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        world.reset();
        state.ResumeTiming();
    }
    // If the first run already failed there is nothing to average, and the division by zero is
    // avoided.
    if (runs > 0) {
        state.counters["read_preferences_ms"] = prefsMs / runs;
        state.counters["start_ms"] = startMs / runs;
        state.counters["to_feed_ms"] = feedMs / runs;
    }
    state.SetLabel(QStringLiteral("%1 KiB feed").arg(gFeedBytes / 1024).toStdString());
}
BENCHMARK(BM_StartToReady)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

static void BM_Peer_CurlFeed(benchmark::State& state)
{
    if (!FeedServer()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    // nginx matches an exact location without the query, so this still fetches the same feed.
    const QString url = gFeedUrl.toString() + QStringLiteral("?version=4.0.0.1");
    for (auto _ : state) {
        QProcess curl;
        // The measured time includes starting the curl process. The noproxy option keeps proxy
        // settings in the environment from diverting the local request.
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("--noproxy"), QStringLiteral("*"), url});
        // waitForFinished also returns false when curl could not be started, so a missing program
        // ends up here too.
        if (!curl.waitForFinished(20000) || curl.exitCode() != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetLabel(QStringLiteral("%1 KiB feed").arg(gFeedBytes / 1024).toStdString());
}
BENCHMARK(BM_Peer_CurlFeed)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// --- sleep ------------------------------------------------------------------------------

namespace {
std::unique_ptr<LoginManagerBus> gBus;

bool MockBus(std::string& aError)
{
    if (gBus)
        return true;
    gBus.reset(new LoginManagerBus);
    QString error;
    if (!gBus->Start(true, error)) {
        aError = error.toStdString();
        return false;
    }
    return true;
}

// Counts the PrepareForSleep signals a bare connection receives.
class SignalCounter : public QObject
{
    Q_OBJECT

public:
    int count = 0;

public slots:
    // Counts the signal whatever its argument, so a wake signal would raise the count as well; the
    // peer benchmark sends only true.
    void onPrepareForSleep(bool) { ++count; }
};

// Tests the condition before the time limit, so a result that arrives with the last turn of the
// loop still counts. The event loop has to turn in between, because D-Bus messages for this
// thread's objects are delivered through it.
bool WaitUntil(const std::function<bool()>& aDone, int aMilliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!aDone()) {
        if (clock.elapsed() > aMilliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    }
    return true;
}
} // namespace

static void BM_SleepToLockRelease(benchmark::State& state)
{
    std::string error;
    if (!MockBus(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    TestHttpServer server;
    server.listen();
    server.setDefaultResponse(TestHttpServer::Response::withStatus(304));
    UseOneUsableInterface();
    Platform::FakeKeychain keychain;
    Platform::ScopedFactory<Platform::IKeychain> keychainInstalled(keychain);
    // Held here as well as by the factory, so the benchmark can watch the same object's lock that
    // the manager's sleep handling works with.
    auto events = std::make_shared<Platform::LogindPowerEvents>(gBus->Connect(QStringLiteral("app")));
    Platform::ScopedFactory<Platform::PowerEvents> powerInstalled(events);
    ManagerWorld world(server.url(QStringLiteral("/ck/configuration")));
    CaretakerManager manager(kName);
    manager.ReadPreferences();
    manager.Start();
    CaretakerManagerTestPeer peer(manager);
    // Without a lock at this point the wait in the loop would succeed at once and time nothing,
    // and without a running poller its stop would not be part of the measurement.
    if (events->SleepDelayLock() < 0 || !peer.Thread() || !peer.Thread()->IsRunning()) {
        state.SkipWithError("no delay lock or no running poller after Start");
        manager.Stop();
        return;
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        gBus->EmitPrepareForSleep(true);
        const bool released = WaitUntil([&events] { return events->SleepDelayLock() < 0; }, 5000);
        // Taken right after the wait, before the checks and the wake, so only the way from signal
        // to release counts: 3,000,000 ns are reported as 3 ms.
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        // A released lock with the poller still running is a failure too, because the poller has
        // to stop before the system may go to sleep.
        if (!released || peer.Thread()->IsRunning()) {
            state.SkipWithError("the lock was not released after the poller stopped");
            break;
        }
        // Awake again: a new lock, the poller running.
        gBus->EmitPrepareForSleep(false);
        // The next round needs a held lock to begin with; a negative one left from this round
        // would look like an immediate release.
        if (!WaitUntil([&events] { return events->SleepDelayLock() >= 0; }, 5000)) {
            state.SkipWithError("no new lock after the wake");
            break;
        }
    }
    manager.Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_SleepToLockRelease)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

static void BM_Peer_SleepSignalToBareConnection(benchmark::State& state)
{
    std::string error;
    if (!MockBus(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    QDBusConnection bare = gBus->Connect(QStringLiteral("bare"));
    SignalCounter counter;
    bare.connect(LoginManager::kLogin, LoginManager::kPath, LoginManager::kManager,
                 QStringLiteral("PrepareForSleep"), &counter, SLOT(onPrepareForSleep(bool)));
    int& received = counter.count;
    for (auto _ : state) {
        // The count is never reset, so arrival means that it has grown past its value before this
        // signal.
        const int before = received;
        QElapsedTimer clock;
        clock.start();
        gBus->EmitPrepareForSleep(true);
        const bool arrived = WaitUntil([&] { return received > before; }, 5000);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (!arrived) {
            state.SkipWithError("the signal did not arrive");
            break;
        }
    }
}
BENCHMARK(BM_Peer_SleepSignalToBareConnection)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The globals would otherwise be destroyed after main returns, when the application object is
    // already gone.
    gBus.reset();
    gNginx.reset();
    return 0;
}

#include "CoreRunBench.moc"
