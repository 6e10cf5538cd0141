// Hostile and unresponsive devices against the protocol-3/4 device manager,
// counted the way a user's machine pays for them: the requests the device
// got, the bytes this process read, and how often the device was reported
// unresponsive, over a run with every delay scaled by 1/10 (the manager's
// connector timings, the poll interval of the core manager: 100 ms for its
// 1000 ms; a run of 60 s stands for 10 minutes).
//
// The device is the scripted web server of the tests (device_web_peer.py on
// 127.0.0.1), placed as the test emulator so that no relay runs. A second
// peer at another port plays "another host" for the redirects. Scenarios:
//
//   p3-refused     protocol 3, every progress reply 2.2 MB (refused, too large)
//   p3-hang        protocol 3, every progress request hangs
//   p4-refused     protocol 4, the same refused replies (for comparison)
//   p4-hang        protocol 4, every progress request hangs
//   p3-alternate   protocol 3, progress replies refused and normal in turn
//   p4-alternate   protocol 4, the same
//   redirect-away  protocol 4, progress redirected to the other host
//   redirect-loop  protocol 4, progress redirected to itself
//   pause          protocol 4, progress replies trickled (1 byte per scaled
//                  second): when the polls after the report are sent
//   hello-trickle  the hello trickled: the time until the device is given up
//   goodbye-trickle  the goodbye trickled: the time StopDevice's goodbye takes
//
// Run: build/bench/bin/HostileDeviceBench [scenario ...] [--seconds N]
//      (needs python3; N is the scaled run, 60 by default)
#include "DeviceNavEthernet.h"
#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "DeviceWebPeer.h"
#include "HookedSingleton.h"
#include "ManagerDriver.h"
#include "NavLinkManager.h"
#include "SingletonHook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <functional>

namespace {
constexpr int kScale = 10; // every delay divided by this
const QString kHello = QStringLiteral("/ck/hello");
const QString kGoodbye = QStringLiteral("/ck/goodbye");
const QString kProgress = QStringLiteral("/mpnd/progress");
const QString kUpdate = QStringLiteral("/mpnd/progressupdate");
const QString kStatus = QStringLiteral("/mpnd/status");

// Bytes this process has read from files and sockets so far.
qint64 BytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

QVariantMap Refused()
{
    // Just above the 2 MiB a progress reply may have.
    return {{QStringLiteral("body"), QStringLiteral("<a/>")}, {QStringLiteral("repeat"), 550000}};
}

QVariantMap Normal(const QString& aRoot)
{
    return {{QStringLiteral("body"), QStringLiteral("<%1/>").arg(aRoot)}};
}

QVariantMap Hang()
{
    return {{QStringLiteral("fault"), QStringLiteral("hang")}};
}

QVariantMap Trickle(const QString& aBody = QString())
{
    QVariantMap answer{{QStringLiteral("fault"), QStringLiteral("trickle")},
                       {QStringLiteral("trickleMs"), 1000 / kScale}};
    if (!aBody.isEmpty())
        answer.insert(QStringLiteral("body"), aBody);
    return answer;
}

QVariantMap RedirectTo(const QString& aUrl)
{
    return {{QStringLiteral("status"), 302},
            {QStringLiteral("body"), QString()},
            {QStringLiteral("headers"), QVariantMap{{QStringLiteral("Location"), aUrl}}}};
}

// The production delays of the connector, scaled.
DeviceWebServerDizidovor::Timings Scaled()
{
    const DeviceWebServerDizidovor::Timings production;
    DeviceWebServerDizidovor::Timings timings;
    timings.requestTimeoutMs = production.requestTimeoutMs / kScale;
    timings.goodbyeTimeoutMs = production.goodbyeTimeoutMs / kScale;
    timings.helloResendMs = production.helloResendMs / kScale;
    timings.watchdogMs = production.watchdogMs / kScale;
    timings.retryMs = production.retryMs / kScale;
    timings.relinkMs = production.relinkMs / kScale;
    timings.pingTimeoutMs = production.pingTimeoutMs / kScale;
    timings.replyDeadlineMs = production.replyDeadlineMs / kScale;
    timings.unresponsivePollMs = production.unresponsivePollMs / kScale;
    timings.unresponsivePollMaxMs = production.unresponsivePollMaxMs / kScale;
    return timings;
}

struct Bench
{
    DeviceWebPeer device;
    DeviceWebPeer other;
    int runMs = 60000;

    std::unique_ptr<NavLinkManager> Manager()
    {
        DeviceNavEthernet record(DeviceNav(L"ABC123", L"USBEMULATOR", 0x7E2D, 0x564C));
        record.SetState(Dizidoved);
        DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
        store->Clear();
        store->SetIPAddress(record, QStringLiteral("127.0.0.1"));
        store->SetProperty(record, QString(),
                           DeviceProperty(QStringLiteral("WebServerPort"), QString::number(device.Port())));
        store->SetProperty(record, QString(), DeviceProperty(QStringLiteral("AnyIPAddress"), QStringLiteral("true")));
        std::unique_ptr<NavLinkManager> manager(new NavLinkManager(record));
        NavLinkManager::Timings timings;
        timings.connector = Scaled();
        timings.scheduleStopMs = 10;
        timings.stopThreadMs = 10;
        timings.deviceEnvDelayMs = 50;
        manager->SetTimings(timings);
        return manager;
    }

    // The hello of a protocol-3 device (API 1.0) or of a protocol-4 one.
    void Protocol(int aProtocol)
    {
        if (aProtocol == 3)
            device.SetDefault(kHello,
                              {{QStringLiteral("body"),
                                QStringLiteral("<hello xmlns=\"http://www.vorlix.com/ns/device/1.0\" "
                                               "deviceid=\"ABC123\" swversion=\"1.0\"/>")}});
    }

    static int Reports(const ManagerDriver& aDriver)
    {
        int reports = 0;
        for (const QString& event : aDriver.events)
            reports
                += event.startsWith(QLatin1String("unresponsive(")) || event == QLatin1String("deviceStateChanged(11)");
        return reports;
    }

    // Polls a greeted device for the run with its progress answered as
    // scripted; the requests, bytes read and reports.
    void Polled(const char* aName, int aProtocol, const std::function<void()>& aScript)
    {
        device.Reset();
        other.Reset();
        Protocol(aProtocol);
        auto manager = Manager();
        ManagerDriver driver(*manager);
        driver.Start();
        if (!driver.WaitFor(QStringLiteral("hello"))) {
            std::printf("%-16s no hello\n", aName);
            return;
        }
        aScript();
        const qint64 before = BytesRead();
        driver.StartPolling();
        QTest::qWait(runMs);
        driver.StopPolling();
        const qint64 read = BytesRead() - before;
        manager->StopDevice(false);
        QTest::qWait(200);
        int requests = 0;
        for (const PeerRequest& request : device.Log())
            requests += request.path == kProgress || request.path == kUpdate || request.path == kStatus;
        const int elsewhere = other.Log().size();
        // Answers taken as the device's progress (every one of them comes
        // from the other host when the device only redirects).
        const int taken = driver.events.count(QStringLiteral("progress"));
        std::printf("%-16s %5d polls  %5d requests  %10lld bytes read  %3d reports  %3d requests elsewhere  %4d "
                    "answers taken as progress\n",
                    aName, driver.polls, requests, read, Reports(driver), elsewhere, taken);
    }

    // When the polls after the report go out (seconds after the report,
    // unscaled).
    void Pause()
    {
        device.Reset();
        auto manager = Manager();
        ManagerDriver driver(*manager);
        driver.Start();
        if (!driver.WaitFor(QStringLiteral("hello")))
            return;
        device.SetDefault(kUpdate, Trickle(QStringLiteral("<progressupdate/>").repeated(10)));
        device.SetDefault(kProgress, Trickle(QStringLiteral("<progress/>").repeated(10)));
        driver.StartPolling();
        if (!driver.WaitFor(QStringLiteral("unresponsive(4)"), 1, runMs)) {
            std::printf("pause            no report\n");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        int seen = device.Log().size();
        QStringList sends;
        while (clock.elapsed() < runMs) {
            QTest::qWait(50);
            const int now = device.Log().size();
            for (; seen < now; ++seen)
                sends << QString::number(clock.elapsed() * kScale / 1000.0, 'f', 1);
        }
        driver.StopPolling();
        manager->StopDevice(false);
        std::printf("pause            polls sent at +%s s after the report (unscaled); %d reports\n",
                    qPrintable(sends.join(QStringLiteral(", +"))), Reports(driver));
    }

    void HelloTrickled()
    {
        device.Reset();
        device.SetDefault(kHello, Trickle());
        auto manager = Manager();
        ManagerDriver driver(*manager);
        QElapsedTimer clock;
        clock.start();
        driver.Start();
        const bool given = driver.WaitFor(QStringLiteral("deviceStateChanged(11)"), 1, 20 * runMs);
        const double seconds = clock.elapsed() * kScale / 1000.0;
        const int hellos = device.Requests(kHello).size();
        manager->StopDevice(false);
        std::printf("hello-trickle    %s after %.0f s (unscaled), %d hellos\n", given ? "given up" : "not given up",
                    seconds, hellos);
    }

    void GoodbyeTrickled()
    {
        device.Reset();
        auto manager = Manager();
        ManagerDriver driver(*manager);
        driver.Start();
        if (!driver.WaitFor(QStringLiteral("hello")))
            return;
        device.SetDefault(kGoodbye, Trickle(QString(100, QLatin1Char(' '))));
        QElapsedTimer clock;
        clock.start();
        manager->StopDevice(false);
        const bool ended = driver.WaitFor(QStringLiteral("goodbye"), 1, 20 * runMs);
        std::printf("goodbye-trickle  goodbye %s after %.1f s (unscaled)\n", ended ? "ended" : "never ended",
                    clock.elapsed() * kScale / 1000.0);
    }
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    SingletonHook hook;
    HookedSingleton::InstallHook(&hook);
    DeviceNav::RegisterMetaTypes();
    Bench bench;
    QStringList chosen;
    const QStringList arguments = application.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--seconds") && i + 1 < arguments.size())
            bench.runMs = arguments.at(++i).toInt() * 1000;
        else
            chosen << arguments.at(i);
    }
    if (!bench.device.Start() || !bench.other.Start()) {
        std::fprintf(stderr, "device web peer: %s%s\n", qPrintable(bench.device.ErrorText()),
                     qPrintable(bench.other.ErrorText()));
        return 1;
    }
    bench.other.SetDefault(kUpdate, Normal(QStringLiteral("progressupdate elsewhere=\"1\"")));
    bench.other.SetDefault(kProgress, Normal(QStringLiteral("progress elsewhere=\"1\"")));
    const auto wanted = [&](const char* aName) { return chosen.isEmpty() || chosen.contains(QLatin1String(aName)); };
    std::printf("delays scaled by 1/%d; a run of %d s stands for %d s\n", kScale, bench.runMs / 1000,
                bench.runMs * kScale / 1000);

    DeviceWebPeer& device = bench.device;
    const auto both = [&](const QVariantMap& aAnswer) {
        device.SetDefault(kProgress, aAnswer);
        device.SetDefault(kUpdate, aAnswer);
    };
    const auto alternate = [&] {
        for (int i = 0; i < 400; ++i) {
            for (const QString& path : {kProgress, kUpdate}) {
                device.Script(path, Refused());
                device.Script(
                    path, Normal(path == kProgress ? QStringLiteral("progress") : QStringLiteral("progressupdate")));
            }
        }
    };
    if (wanted("p3-refused"))
        bench.Polled("p3-refused", 3, [&] { both(Refused()); });
    if (wanted("p3-hang"))
        bench.Polled("p3-hang", 3, [&] { both(Hang()); });
    if (wanted("p4-refused"))
        bench.Polled("p4-refused", 4, [&] { both(Refused()); });
    if (wanted("p4-hang"))
        bench.Polled("p4-hang", 4, [&] { both(Hang()); });
    if (wanted("p3-alternate"))
        bench.Polled("p3-alternate", 3, alternate);
    if (wanted("p4-alternate"))
        bench.Polled("p4-alternate", 4, alternate);
    if (wanted("redirect-away"))
        bench.Polled("redirect-away", 4, [&] {
            device.SetDefault(kProgress,
                              RedirectTo(QStringLiteral("http://127.0.0.1:%1/mpnd/progress").arg(bench.other.Port())));
            device.SetDefault(
                kUpdate, RedirectTo(QStringLiteral("http://127.0.0.1:%1/mpnd/progressupdate").arg(bench.other.Port())));
        });
    if (wanted("redirect-loop"))
        bench.Polled("redirect-loop", 4, [&] {
            device.SetDefault(
                kProgress, RedirectTo(QStringLiteral("http://127.0.0.1:%1/mpnd/progress?api=2.0").arg(device.Port())));
            device.SetDefault(
                kUpdate,
                RedirectTo(QStringLiteral("http://127.0.0.1:%1/mpnd/progressupdate?api=2.0").arg(device.Port())));
        });
    if (wanted("pause"))
        bench.Pause();
    if (wanted("hello-trickle"))
        bench.HelloTrickled();
    if (wanted("goodbye-trickle"))
        bench.GoodbyeTrickled();
    bench.device.Stop();
    bench.other.Stop();
    return 0;
}
