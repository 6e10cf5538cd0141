// The device connector's round trips against the scripted device web server
// (tests/peers/device_web_peer.py), compared in the same run with the curl
// program asking the same peer for the same paths (one curl process for all
// exchanges of a kind, reusing its connection as the connector reuses its
// manager's; curl's own per-transfer time). Reported per kind: median and
// 99th percentile over the exchanges, and the connector's cost per request
// beyond curl's (difference of the medians).
//
//   hello:   SendSayHello() to the hello signal (GET /ck/hello, reply parsed,
//            status store written)
//   trigger: SendTrigger() to the trigger signal (POST /mpnd/trigger with
//            the trigger document)
//
// Run: build/bench/bin/DeviceConnectorBench [exchanges]   (needs python3, curl)
#include "BenchSupport.h"
#include "DeviceNavEthernet.h"
#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "DeviceWebServerDizidovor.h"
#include "HookedSingleton.h"
#include "SingletonHook.h"
#include "TestProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
void Report(const char* aKind, const Figures& aConnector, const Figures& aCurl)
{
    std::printf("%-8s connector median %8.1f us  p99 %8.1f us | curl median %8.1f us  p99 %8.1f us | "
                "connector beyond curl %8.1f us per request\n",
                aKind, aConnector.median, aConnector.p99, aCurl.median, aCurl.p99, aConnector.median - aCurl.median);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int exchanges = argc > 1 ? std::max(10, atoi(argv[1])) : 1000;
    SingletonHook hook;
    HookedSingleton::InstallHook(&hook);

    TestProcess peer;
    if (!peer.startReportingPort(QStringLiteral("python3"),
                                 {QStringLiteral(RD_SOURCE_DIR "/tests/peers/device_web_peer.py"), QStringLiteral("--port"),
                                  QStringLiteral("0")},
                                 "PORT ")) {
        std::fprintf(stderr, "device peer: %s\n", qPrintable(peer.errorText()));
        return 1;
    }

    DeviceNavEthernet device(DeviceNav(L"ABC123", L"usb-1", 0x7E2D, 0x5A01));
    device.SetState(Dizidoved);
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    store->SetIPAddress(device, QStringLiteral("127.0.0.1"));
    store->SetProperty(device, QString(), DeviceProperty(QStringLiteral("WebServerPort"), QString::number(peer.port())));
    DeviceWebServerDizidovor::RemoteAccessDetails details;
    details.iRemoteAccessAvailable = true;
    DeviceWebServerDizidovor connector(device, details);

    std::vector<double> hello;
    std::vector<double> trigger;
    for (int i = 0; i < exchanges / 10; ++i) // warm-up: connection and first parse
        Until(&connector, &DeviceWebServerDizidovor::hello, [&] { connector.SendSayHello(); });
    for (int i = 0; i < exchanges; ++i) {
        hello.push_back(Until(&connector, &DeviceWebServerDizidovor::hello, [&] { connector.SendSayHello(); }));
        trigger.push_back(Until(&connector, &DeviceWebServerDizidovor::trigger, [&] { connector.SendTrigger(false, false); }));
    }
    if (std::count(hello.begin(), hello.end(), -1.0) + std::count(trigger.begin(), trigger.end(), -1.0) > 0) {
        std::fprintf(stderr, "an exchange timed out\n");
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(peer.port());
    const std::vector<double> curlHello = Curl(base + QStringLiteral("/ck/hello"), exchanges);
    const std::vector<double> curlTrigger = Curl(base + QStringLiteral("/mpnd/trigger?api=2.0"), exchanges, QStringLiteral("<trigger/>"));
    if (curlHello.empty() || curlTrigger.empty()) {
        std::fprintf(stderr, "curl failed\n");
        return 1;
    }
    std::printf("%d exchanges of each kind against %s (python device peer)\n", exchanges, qPrintable(base));
    Report("hello", Summarise(hello), Summarise(curlHello));
    Report("trigger", Summarise(trigger), Summarise(curlTrigger));
    peer.stop();
    return 0;
}
