// The protocol-5 and protocol-6 device managers beside the protocol-3/4
// manager, measured the same way in one run against the same peers
// (device_web_peer.py and device_peer.py on 127.0.0.1), the managers taking
// turns round by round:
//
//   start:   StartDevice() to hello(): the relay worker's thread started and
//            its reverse link up, then the device's hello (protocol 3/4
//            also asks for the settings first);
//   stop:    the time StopDevice() blocks the caller (goodbye queued, the
//            worker stopped through the blocking signal, its thread ended).
//
// Run: build/bench/bin/NavLinkV56ManagerBench [rounds]   (needs python3)
#include "BenchSupport.h"
#include "DeviceNavEthernet.h"
#include "DevicePeer.h"
#include "DeviceProperty.h"
#include "DeviceStatusInlineServer.h"
#include "DeviceWebPeer.h"
#include "HookedSingleton.h"
#include "IniFile.h"
#include "NavLinkManager.h"
#include "NavLinkV5Manager.h"
#include "NavLinkV6Manager.h"
#include "NetworkAccessManager.h"
#include "ProductTable.h"
#include "SingletonHook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{
struct Subject
{
    const char* name;
    unsigned long product;
    std::function<NavUnitManager*(const DeviceNav&)> make;
    std::vector<double> start;
    std::vector<double> stop;
};

void Settle(int aMs)
{
    QEventLoop settle;
    QTimer::singleShot(aMs, &settle, &QEventLoop::quit);
    settle.exec();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(10, atoi(argv[1])) : 40;
    SingletonHook hook;
    HookedSingleton::InstallHook(&hook);
    DeviceNav::RegisterMetaTypes();

    DeviceWebPeer web;
    if (!web.Start()) {
        std::fprintf(stderr, "device web peer: %s\n", qPrintable(web.ErrorText()));
        return 1;
    }
    DevicePeer reverse;
    if (!reverse.start()) {
        std::fprintf(stderr, "device peer: %s\n", qPrintable(reverse.errorText()));
        return 1;
    }
    QTemporaryDir dir;
    IniFile preferences(dir.filePath(QStringLiteral("prefs.ini")));
    preferences.SetKeyValue(QStringLiteral("Ports"), QStringLiteral("ReverseProxy"), QString::number(reverse.reversePort()));
    NetworkAccessManager access(nullptr);

    std::vector<Subject> subjects = {
        {"protocol 3/4", ProductTable::kLink, [](const DeviceNav& d) { return new NavLinkManager(d); }, {}, {}},
        {"protocol 5", ProductTable::kLinkV5, [](const DeviceNav& d) { return new NavLinkV5Manager(d); }, {}, {}},
        {"protocol 6", ProductTable::kLinkV6, [](const DeviceNav& d) { return new NavLinkV6Manager(d); }, {}, {}},
    };
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    for (int i = 0; i < rounds; ++i) {
        for (Subject& subject : subjects) {
            DeviceNavEthernet device(DeviceNav(L"ABC123", L"usb-1", ProductTable::kVendorId, subject.product));
            device.SetState(Dizidoved);
            store->SetIPAddress(device, QStringLiteral("127.0.0.1"));
            store->SetProperty(device, QString(),
                               DeviceProperty(QStringLiteral("WebServerPort"), QString::number(web.Port())));
            store->SetProperty(device, QString(), DeviceProperty(QStringLiteral("AnyIPAddress"), QStringLiteral("true")));
            reverse.reset();
            std::unique_ptr<NavUnitManager> manager(subject.make(device));
            subject.start.push_back(Until(manager.get(), &NavUnitManager::hello,
                                          [&] { manager->StartDevice(&access, false, nullptr, preferences); }));
            QElapsedTimer clock;
            clock.start();
            manager->StopDevice(false);
            subject.stop.push_back(clock.nsecsElapsed() / 1000.0);
            // The goodbye answered and the connector gone before the next.
            Settle(50);
        }
    }
    std::printf("%d rounds, managers taking turns\n", rounds);
    for (const Subject& subject : subjects) {
        if (std::count(subject.start.begin(), subject.start.end(), -1.0) > 0) {
            std::fprintf(stderr, "%s: a start timed out\n", subject.name);
            return 1;
        }
        const Figures start = Summarise(subject.start);
        const Figures stop = Summarise(subject.stop);
        std::printf("%-13s start to hello  median %9.1f us  p99 %9.1f us | StopDevice blocks  median %9.1f us  "
                    "p99 %9.1f us\n",
                    subject.name, start.median, start.p99, stop.median, stop.p99);
    }
    reverse.stop();
    web.Stop();
    return 0;
}
