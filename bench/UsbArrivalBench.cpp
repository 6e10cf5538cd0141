// Time from a USB add event to the device controller's deviceAdded, through
// the real libudev back end on the umockdev test bed. Peer in the same run:
// a bare libudev monitor that only receives the same event and reads the
// serial number. The program restarts itself with the umockdev preload
// library when it is not loaded.
#include "DeviceNav.h"
#include "FakeAdminRunner.h"
#include "FakeNetworkConfiguration.h"
#include "FakeVolumeTable.h"
#include "HookedSingleton.h"
#include "PlatformFactory.h"
#include "SingletonHook.h"
#include "UmockdevBed.h"
#include "UnitController.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <libudev.h>

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// Runs the event loop until the flag is set (at most 5 s).
void WaitFor(const bool& aFlag)
{
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(5000);
    while (!aFlag && guard.isActive())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_UsbAddToDeviceAdded(benchmark::State& state)
{
    UmockdevBed bed;
    auto network = std::make_shared<Platform::FakeNetworkConfiguration>();
    auto volumes = std::make_shared<Platform::FakeVolumeTable>();
    auto admin = std::make_shared<Platform::FakeAdminRunner>();
    Platform::ScopedFactory<Platform::NetworkConfiguration> networkInstalled(network);
    Platform::ScopedFactory<Platform::VolumeTable> volumesInstalled(volumes);
    Platform::ScopedFactory<Platform::AdminRunner> adminInstalled(admin);

    UnitController controller(true, nullptr);
    bool added = false;
    bool removed = false;
    QObject::connect(&controller, &UnitController::deviceAdded, [&](const DeviceNav&) { added = true; });
    QObject::connect(&controller, &UnitController::deviceRemoved, [&](const DeviceNav&) { removed = true; });
    controller.StartUnitDetection(nullptr, 0);
    const std::string path = bed.AddUsbDevice("9-1", 0x7E2D, 0x5A01, "BENCH0001");
    WaitFor(added);

    for (auto _ : state) {
        state.PauseTiming();
        removed = false;
        bed.Uevent(path, "remove");
        WaitFor(removed);
        added = false;
        state.ResumeTiming();
        bed.Uevent(path, "add");
        WaitFor(added);
        if (!added)
            state.SkipWithError("no deviceAdded");
    }
    controller.Stop();
}
BENCHMARK(BM_UsbAddToDeviceAdded)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Peer: the same event read by a bare monitor.
void BM_BareUdevMonitor(benchmark::State& state)
{
    UmockdevBed bed;
    const std::string path = bed.AddUsbDevice("9-2", 0x7E2D, 0x5A01, "BENCH0002");
    udev* context = udev_new();
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device");
    udev_monitor_enable_receiving(monitor);
    pollfd fd { udev_monitor_get_fd(monitor), POLLIN, 0 };
    for (auto _ : state) {
        bed.Uevent(path, "add");
        if (::poll(&fd, 1, 5000) <= 0) {
            state.SkipWithError("no event");
            break;
        }
        udev_device* device = udev_monitor_receive_device(monitor);
        if (device) {
            benchmark::DoNotOptimize(udev_device_get_sysattr_value(device, "serial"));
            udev_device_unref(device);
        }
    }
    udev_monitor_unref(monitor);
    udev_unref(context);
}
BENCHMARK(BM_BareUdevMonitor)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!UmockdevBed::InMockEnvironment()) {
        const char* old = std::getenv("LD_PRELOAD");
        std::string preload = "libumockdev-preload.so.0";
        if (old && *old)
            preload += std::string(":") + old;
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        ::execv("/proc/self/exe", argv);
        return 1;
    }
    QCoreApplication app(argc, argv);
    static SingletonHook hook;
    HookedSingleton::InstallHook(&hook);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
