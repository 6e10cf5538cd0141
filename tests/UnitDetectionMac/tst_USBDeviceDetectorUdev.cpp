// The USB device detector on the real libudev back end, against the
// umockdev test bed: devices present at start, added and removed while
// running, another vendor's device, and bad nodes; and a registry entry read
// by its path.
#include "FakeNetworkConfiguration.h"
#include "FakeUsbRegistry.h"
#include "PlatformFactory.h"
#include "RecordingListener.h"
#include "USBDeviceDetector.h"
#include "UdevUsbRegistry.h"
#include "UmockdevBed.h"

#include <QtTest>

// Only the network configuration is a fake here; no USB registry is installed, so the detector
// uses the machine's, which the test bed fills with devices. Each test builds its own bed before
// the detector, so the detector is destroyed first.
class tst_USBDeviceDetectorUdev : public QObject
{
    Q_OBJECT

    std::shared_ptr<Platform::FakeNetworkConfiguration> iNetwork = std::make_shared<Platform::FakeNetworkConfiguration>();
    // Must stay below iNetwork, which its initializer reads. It lasts for the whole test object
    // instead of being renewed for each test.
    Platform::ScopedFactory<Platform::NetworkConfiguration> iInstalled{iNetwork};

private Q_SLOTS:
    // A failed check here makes Qt Test skip the remaining tests, so none of them looks at the
    // real devices of the machine.
    void initTestCase()
    {
        QVERIFY2(UmockdevBed::InMockEnvironment(), "run under umockdev-wrapper");
    }

    void devicesPresentAtStartAreReportedAndSwitched()
    {
        UmockdevBed bed;
        const std::string nav = bed.AddUsbDevice("1-1", 0x7E2D, 0x564C, "NAV100", 2);
        bed.AddNetworkChild(nav, "usb0");
        // Same product id as the first device but another vendor: a match on the product alone
        // would report it.
        bed.AddUsbDevice("1-2", 0x1234, 0x564C, "FOREIGN");
        bed.AddUsbDevice("1-3", 0x7E2D, 0x0001, "STORE100");

        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        QCOMPARE(detector.StartListening(), 0);
        QCOMPARE(listener.arrivals.size(), size_t(2));
        QCOMPARE(QString::fromStdWString(listener.arrivals[0].MUID()), QStringLiteral("NAV100"));
        QCOMPARE(QString::fromStdWString(listener.arrivals[0].USBID()), QStringLiteral("//7E2D//564C//NAV100"));
        QCOMPARE(listener.arrivals[0].DeviceInfo(), std::string("usb0"));
        QCOMPARE(QString::fromStdWString(listener.arrivals[1].USBID()), QStringLiteral("//7E2D//1//STORE100"));
        // Two configurations, in the first: switched to the second.
        QCOMPARE(detector.Registry().CurrentConfiguration(QString::fromStdString(nav)), 2);
        QVERIFY(listener.Logged(QStringLiteral("Configuration set ok")));
    }

    void devicesAddedAndRemovedWhileRunning()
    {
        UmockdevBed bed;
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        QCOMPARE(detector.StartListening(), 0);
        QVERIFY(listener.arrivals.empty());

        const std::string foreign = bed.AddUsbDevice("2-1", 0x1234, 0x5A01, "FOREIGN");
        // The event's PRODUCT names a vendor and product from the match table, but the device has
        // no attributes to read, so it gets as far as the failed device interface.
        bed.AddDevice("usb", "2-2", "", {}, { { "DEVTYPE", "usb_device" }, { "PRODUCT", "7e2d/5a01/100" } });
        bed.AddUsbDevice("2-3", 0x7E2D, 0x5A01, "BAD-SERIAL");
        // Added last, after the three that must not be reported; waiting for its arrival leaves
        // them time to be handled, so the count of 1 and the log checks mean something. Events
        // come through the event loop, hence QTRY_COMPARE.
        const std::string nav = bed.AddUsbDevice("2-4", 0x7E2D, 0x5A01, "NAV200");
        QTRY_COMPARE(listener.arrivals.size(), size_t(1));
        QCOMPARE(QString::fromStdWString(listener.arrivals[0].MUID()), QStringLiteral("NAV200"));
        QVERIFY(listener.Logged(QStringLiteral("couldn't create a device interface")));
        QVERIFY(listener.Logged(QStringLiteral("is not 1 to 64 letters and digits")));

        // The foreign device goes first, so a wrongly reported removal would show up in the count
        // or in place of NAV200.
        bed.Unplug(foreign);
        bed.Unplug(nav);
        QTRY_COMPARE(listener.removals.size(), size_t(1));
        QCOMPARE(QString::fromStdWString(listener.removals[0].MUID()), QStringLiteral("NAV200"));
        QVERIFY(detector.Devices().empty());
    }

    // The lookup is static and needs no detector. It does not filter by vendor either: the foreign
    // device is returned with its own ids and serial.
    void registryEntryByPath()
    {
        UmockdevBed bed;
        const std::string nav = bed.AddUsbDevice("3-1", 0x7E2D, 0x564C, "NAV300");
        const std::string net = bed.AddNetworkChild(nav, "usb0");
        const std::string foreign = bed.AddUsbDevice("3-2", 0x1234, 0x0042, "OTHER");

        // No registry given: the machine's.
        Platform::UsbDevice entry = USBDeviceDetector::GetRegistryEntry(nullptr, nav);
        QCOMPARE(entry.registryPath.toStdString(), nav);
        QCOMPARE(entry.vendorId, quint16(0x7E2D));
        QCOMPARE(entry.productId, quint16(0x564C));
        QCOMPARE(USBDeviceDetector::GetSerialNumber(entry), std::wstring(L"NAV300"));
        entry = USBDeviceDetector::GetRegistryEntry(nullptr, foreign);
        QCOMPARE(entry.vendorId, quint16(0x1234));
        QCOMPARE(entry.serialNumber, QStringLiteral("OTHER"));

        // What is no USB device's entry: nothing.
        for (const std::string& path : {net, nav + "/nothing", std::string("/sys/devices/none"), std::string("relative/3-1"),
                                        std::string()}) {
            const Platform::UsbDevice none = USBDeviceDetector::GetRegistryEntry(nullptr, path);
            QVERIFY2(none.registryPath.isEmpty(), path.c_str());
            QCOMPARE(none.vendorId, quint16(0));
        }

        // A registry given: that one, not the machine's.
        Platform::FakeUsbRegistry fake;
        fake.Plug(Platform::FakeUsbRegistry::MakerDevice(QStringLiteral("/fake/1"), 0x5A01, QStringLiteral("FAKE1")), false);
        QCOMPARE(USBDeviceDetector::GetRegistryEntry(&fake, "/fake/1").serialNumber, QStringLiteral("FAKE1"));
        // nav exists on the test bed but not in the fake, so an empty record shows there is no
        // falling back to the machine's registry.
        QVERIFY(USBDeviceDetector::GetRegistryEntry(&fake, nav).registryPath.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_USBDeviceDetectorUdev)
#include "tst_USBDeviceDetectorUdev.moc"
