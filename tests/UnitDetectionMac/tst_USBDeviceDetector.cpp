// The USB device detector against the fake registry, network configuration
// and volume table: records, the configuration switch, serial checks,
// network-change matching and the storage queries.
#include "FakeNetworkConfiguration.h"
#include "FakeUsbRegistry.h"
#include "FakeVolumeTable.h"
#include "PlatformFactory.h"
#include "RecordingListener.h"
#include "USBDeviceDetector.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

using Platform::FakeNetworkConfiguration;
using Platform::FakeUsbRegistry;
using Platform::FakeVolumeTable;

namespace {

// QCOMPARE can print both QString values when a check fails, so the detector's wide strings are
// converted before they are compared.
QString W(const std::wstring& s) { return QString::fromStdWString(s); }

} // namespace

// Each test sets up the fakes, builds a detector on a RecordingListener and checks what the
// listener heard. The detector takes nothing but the listener as argument; the fakes reach it
// through the factories installed in init(), so a test can go on changing them while the detector
// runs. The listener is declared before the detector in each test, so it outlives the pointer the
// detector was given. The storage and address queries are made on a detector that was never
// started, which shows that they need no running watch.
class tst_USBDeviceDetector : public QObject
{
    Q_OBJECT

    std::shared_ptr<FakeUsbRegistry> iUsb;
    // The test keeps its own handle on each fake, to plug devices, change addresses or force
    // failures after the same object has been handed to a factory.
    std::shared_ptr<FakeNetworkConfiguration> iNetwork;
    std::shared_ptr<FakeVolumeTable> iVolumes;
    // Declared after the fakes, so members still installed at destruction go before the handles
    // they were made from.
    std::unique_ptr<Platform::ScopedFactory<Platform::UsbRegistry>> iUsbInstalled;
    std::unique_ptr<Platform::ScopedFactory<Platform::NetworkConfiguration>> iNetworkInstalled;
    std::unique_ptr<Platform::ScopedFactory<Platform::VolumeTable>> iVolumesInstalled;

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so no device,
    // mount or address carries over from one row to the next.
    void init()
    {
        iUsb = std::make_shared<FakeUsbRegistry>();
        iNetwork = std::make_shared<FakeNetworkConfiguration>();
        iVolumes = std::make_shared<FakeVolumeTable>();
        iUsbInstalled = std::make_unique<Platform::ScopedFactory<Platform::UsbRegistry>>(iUsb);
        iNetworkInstalled = std::make_unique<Platform::ScopedFactory<Platform::NetworkConfiguration>>(iNetwork);
        iVolumesInstalled = std::make_unique<Platform::ScopedFactory<Platform::VolumeTable>>(iVolumes);
    }
    // Runs after a failed check too, as QCOMPARE merely returns from the test function. Resetting
    // here also keeps two installations from overlapping: an assignment in init() alone would
    // construct the new ScopedFactory before destroying the old one.
    void cleanup()
    {
        iUsbInstalled.reset();
        iNetworkInstalled.reset();
        iVolumesInstalled.reset();
    }

    // Follows devices through start, repeated report, unplugging and stop. Those plugged before
    // StartListening() are already in the listener when it returns, with no event loop run in
    // between.
    void presentDevicesAreReportedWithTheirRecords()
    {
        iUsb->Plug(FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/1-1"), 0x564C, QStringLiteral("NAV123"), QStringLiteral("usb0")));
        iUsb->Plug(FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/1-2"), 0x0001, QStringLiteral("STORE9")));
        // Product 0x9999 is not in the match table, so two of the three plugged devices are
        // reported.
        auto foreign = FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/1-3"), 0x9999, QStringLiteral("X1"));
        iUsb->Plug(foreign);

        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        QCOMPARE(detector.StartListening(), 0);
        QCOMPARE(listener.arrivals.size(), size_t(2));
        const DeviceNav& net = listener.arrivals[0];
        QCOMPARE(W(net.MUID()), QStringLiteral("NAV123"));
        QCOMPARE(W(net.USBID()), QStringLiteral("//7E2D//564C//NAV123"));
        QCOMPARE(net.ProductId(), 0x564CUL);
        QCOMPARE(net.VendorId(), 0x7E2DUL);
        QCOMPARE(net.DeviceInfo(), std::string("usb0"));
        const DeviceNav& storage = listener.arrivals[1];
        // The product is written in hexadecimal without leading zeros: 0x0001 gives "1", while
        // 0x564C above gives "564C".
        QCOMPARE(W(storage.USBID()), QStringLiteral("//7E2D//1//STORE9"));
        // This device was plugged without a network interface, and the interface name is what
        // DeviceInfo() carries.
        QVERIFY(storage.DeviceInfo().empty());
        QCOMPARE(detector.Devices().size(), size_t(2));

        // Reported again by the registry: the listener hears it once.
        iUsb->Plug(FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/1-1"), 0x564C, QStringLiteral("NAV123"), QStringLiteral("usb0")));
        QCOMPARE(listener.arrivals.size(), size_t(2));

        iUsb->Unplug(QStringLiteral("/sys/devices/1-2"));
        QCOMPARE(listener.removals.size(), size_t(1));
        QCOMPARE(W(listener.removals[0].MUID()), QStringLiteral("STORE9"));
        QCOMPARE(detector.Devices().size(), size_t(1));
        // A device that was never reported as arrived must not be reported as removed, so the
        // count stays at 1.
        iUsb->Unplug(foreign.usb.registryPath);
        QCOMPARE(listener.removals.size(), size_t(1));

        // Stopping ends the registry watch and forgets the known devices. The plug that follows
        // uses a product from the match table, so its silence comes from the stop and not from the
        // product.
        detector.StopListening();
        QVERIFY(!iUsb->IsWatching());
        QVERIFY(detector.Devices().empty());
        iUsb->Plug(FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/1-4"), 0x5A01, QStringLiteral("NAV5")));
        QCOMPARE(listener.arrivals.size(), size_t(2));
    }

    // The USB products of the product table, in the order the matches are
    // registered; the in-dash units are found as volumes, not over USB.
    void watchesTheMakersUsbProductsInOrder()
    {
        // The vectors are compared whole, so a changed order, an extra pair or a repeated one
        // fails as much as a missing one.
        const std::vector<std::pair<unsigned short, unsigned short>> expected {
            {0x7E2D, 0x564C}, {0x7E2D, 0x5A01}, {0x7E2D, 0x5456}, {0x7E2D, 0x0001}, {0x7E2D, 0x5A05}};
        QVERIFY(USBDeviceDetector::MatchTable() == expected);
        for (unsigned long product : {0x564CUL, 0x5456UL, 0x5A01UL, 0x5A05UL})
            QVERIFY2(USBDeviceDetector::IsNetworkProduct(product), qPrintable(QString::number(product, 16)));
        // 0x0001 is in the match table yet is no network product: it is reported like the others
        // but is left out of the configuration switch and of the matching to interfaces. The
        // hexadecimal text in the message tells which product of the loop failed.
        for (unsigned long product : {0x0001UL, 0x1000UL, 0x2000UL, 0x9999UL, 0UL})
            QVERIFY2(!USBDeviceDetector::IsNetworkProduct(product), qPrintable(QString::number(product, 16)));
    }

    // Two separate ways to fail: the registry is not available at all, or it is available but
    // refuses the watch. Both must come back as -1. Availability is restored before the second
    // case, so that the watch alone is to blame there.
    void registryRefusalFailsToStart()
    {
        RecordingListener listener;
        iUsb->available = false;
        QCOMPARE(USBDeviceDetector(&listener).StartListening(), -1);
        iUsb->available = true;
        iUsb->watchFails = true;
        QCOMPARE(USBDeviceDetector(&listener).StartListening(), -1);
    }

    // The switch needs three things together: a network product, exactly two configurations, and
    // the first one current. Each row after the first breaks one of them, so a loosened condition,
    // such as "at least 2", fails on the row with 3.
    void networkDevicesAreSwitchedToTheirSecondConfiguration_data()
    {
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("switched");
        QTest::newRow("network, 2 configurations, first") << 0x5A05 << 2 << 1 << true;
        QTest::newRow("network, 2 configurations, second") << 0x5A05 << 2 << 2 << false;
        QTest::newRow("network, 1 configuration") << 0x564C << 1 << 1 << false;
        QTest::newRow("network, 3 configurations") << 0x5456 << 3 << 1 << false;
        QTest::newRow("storage, 2 configurations") << 0x0001 << 2 << 1 << false;
    }
    void networkDevicesAreSwitchedToTheirSecondConfiguration()
    {
        QFETCH(int, product);
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(bool, switched);
        auto device = FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/2-1"), quint16(product), QStringLiteral("CFG1"));
        device.configurationCount = count;
        device.currentConfiguration = current;
        // The values differ from their positions on purpose. Configuration 2 in order has the
        // value 7, so code that requested the position instead of the value would ask for 2 and
        // fail. The same three values are set in every row; configurationCount tells how many
        // apply.
        device.configurationValues = { 1, 7, 3 };
        iUsb->Plug(device);
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        QCOMPARE(detector.StartListening(), 0);
        QCOMPARE(iUsb->configurationRequests.size(), switched ? 1 : 0);
        if (switched)
            QCOMPARE(iUsb->configurationRequests[0].second, 7); // the value of the second configuration
        // The device is reported once whether or not it was switched.
        QCOMPARE(listener.arrivals.size(), size_t(1));
    }

    // The switch is a side step of detection: when setting the configuration fails, here with
    // EACCES, the failure is logged and the arrival is still passed on.
    void aRefusedSwitchStillReportsTheDevice()
    {
        auto device = FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/2-2"), 0x564C, QStringLiteral("CFG2"));
        device.configurationCount = 2;
        device.configurationValues = { 1, 2 };
        device.setConfigurationResult = EACCES;
        iUsb->Plug(device);
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        detector.StartListening();
        QVERIFY(listener.Logged(QStringLiteral("failed to open device")));
        QCOMPARE(listener.arrivals.size(), size_t(1));
    }

    // The limits are 1 and 64 characters, so the rows stand on both sides of the upper one and on
    // the empty string below the lower one. The non-ASCII row holds a character that Unicode
    // counts as a letter; it is refused, so a check built on QChar::isLetter() would be too wide.
    void onlyLettersAndDigitsBecomeAMUID_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("letters and digits") << "AbC0123" << true;
        QTest::newRow("64 characters") << QString(64, QLatin1Char('A')) << true;
        QTest::newRow("65 characters") << QString(65, QLatin1Char('A')) << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dash") << "NAV-1" << false;
        QTest::newRow("blank") << "NAV 1" << false;
        QTest::newRow("path") << "../../x" << false;
        QTest::newRow("non-ASCII letter") << QString::fromUtf8("N\xc3\x84V") << false;
        QTest::newRow("control character") << QStringLiteral("NAV\n1") << false;
    }
    void onlyLettersAndDigitsBecomeAMUID()
    {
        QFETCH(QString, serial);
        QFETCH(bool, accepted);
        iUsb->Plug(FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/3-1"), 0x564C, serial));
        // A second, valid device behind the one under test shows whether a refusal ends the scan.
        iUsb->Plug(FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/3-2"), 0x564C, QStringLiteral("GOOD1")));
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        QCOMPARE(detector.StartListening(), 0);
        // Detection goes on with the next device either way.
        QCOMPARE(listener.arrivals.size(), size_t(accepted ? 2 : 1));
        // GOOD1 is last in both cases: second after an accepted serial, alone after a refused one.
        QCOMPARE(W(listener.arrivals.back().MUID()), QStringLiteral("GOOD1"));
        QCOMPARE(listener.Logged(QStringLiteral("is not 1 to 64 letters and digits")), !accepted);
        // A refused serial must not be repeated in the log, since it may hold control characters
        // or path parts. The empty serial is left out because there is no text to look for.
        if (!accepted && !serial.isEmpty())
            QVERIFY(!listener.Logged(serial));
    }

    // A device that can't be read is logged and passed over, and StartListening() still returns 0
    // with the next device reported.
    void anUnreadableDeviceIsSkipped()
    {
        auto broken = FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/4-1"), 0x564C, QString());
        broken.usb.status = ENOENT;
        iUsb->Plug(broken);
        iUsb->Plug(FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/4-2"), 0x564C, QStringLiteral("NAV42")));
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        QCOMPARE(detector.StartListening(), 0);
        QCOMPARE(listener.arrivals.size(), size_t(1));
        // The status is logged as eight hexadecimal digits; ENOENT is 2, hence 00000002.
        QVERIFY(listener.Logged(QStringLiteral("couldn't create a device interface (00000002)")));
    }

    // Re-entrancy: the listener calls StopListening() from inside the arrival call, while
    // StartListening() is still going through the present devices. The rest must be dropped, so
    // SECOND is never reported, and the list of known devices must end up empty, including the one
    // being reported. The start itself still counts as a success.
    void aListenerMayStopListeningWhileTold()
    {
        iUsb->Plug(FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/5-1"), 0x564C, QStringLiteral("FIRST")));
        iUsb->Plug(FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/5-2"), 0x564C, QStringLiteral("SECOND")));
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        // Set after the detector is built because the lambda refers to it; no arrival can come
        // before StartListening().
        listener.onArrival = [&](const DeviceNav&) { detector.StopListening(); };
        QCOMPARE(detector.StartListening(), 0);
        QCOMPARE(listener.arrivals.size(), size_t(1));
        QVERIFY(detector.Devices().empty());
    }

    // A network change names a service, not a device. The service leads to an interface name, and
    // the name is compared with the DeviceInfo() of the known devices. A match is reported as an
    // arrival or removal of that device; another interface with addresses is reported as an
    // adapter.
    void networkChangesAreMatchedToDevices()
    {
        iNetwork->AddInterface(QStringLiteral("usb0"), QStringLiteral("SVC-USB0"));
        iNetwork->AddInterface(QStringLiteral("eth0"), QStringLiteral("SVC-ETH0"));
        iNetwork->AddInterface(QStringLiteral("wlan0")); // no service
        iUsb->Plug(FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/6-1"), 0x564C, QStringLiteral("NAV61"), QStringLiteral("usb0")));
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        QCOMPARE(detector.StartListening(), 0);
        QVERIFY(iNetwork->IsWatching());
        QCOMPARE(listener.arrivals.size(), size_t(1));

        // The device's interface got its address: reported again.
        iNetwork->SetAddresses(QStringLiteral("SVC-USB0"), { QStringLiteral("169.254.255.2") });
        QCOMPARE(listener.arrivals.size(), size_t(2));
        QCOMPARE(W(listener.arrivals[1].MUID()), QStringLiteral("NAV61"));
        QCOMPARE(detector.FindDeviceEthernetAddress(listener.arrivals[1]), std::string("169.254.255.1"));

        // Another interface: an internet adapter with its addresses.
        iNetwork->SetAddresses(QStringLiteral("SVC-ETH0"), { QStringLiteral("192.168.1.4"), QStringLiteral("10.0.0.7") });
        QCOMPARE(listener.adapters.size(), size_t(1));
        QCOMPARE(listener.adapters[0], (std::vector<std::string> { "192.168.1.4", "10.0.0.7" }));

        // A key of no service of the current set, or of another form: ignored.
        iNetwork->Announce({ QStringLiteral("State:/Network/Service/UNKNOWN/IPv4"), QStringLiteral("State:/Network/Global/IPv4") });
        QCOMPARE(listener.arrivals.size(), size_t(2));
        QCOMPARE(listener.adapters.size(), size_t(1));

        // The address went: a removal, but the device stays known.
        iNetwork->SetAddresses(QStringLiteral("SVC-USB0"), {});
        QCOMPARE(listener.removals.size(), size_t(1));
        QCOMPARE(detector.Devices().size(), size_t(1));
        iNetwork->SetAddresses(QStringLiteral("SVC-USB0"), { QStringLiteral("169.254.255.2") });
        QCOMPARE(listener.arrivals.size(), size_t(3));

        // The network watch is ended together with the registry watch.
        detector.StopListening();
        QVERIFY(!iNetwork->IsWatching());
    }

    // With no interface name to compare, a network product accepts a change on whichever interface
    // it comes. The start gives two arrivals, and the address on en7 gives a third for NAV71. The
    // storage device has no name either but must not match, and en7 must not be reported as an
    // adapter as well.
    void aNetworkDeviceWithoutInterfaceNameMatchesAnyInterface()
    {
        iNetwork->AddInterface(QStringLiteral("en7"), QStringLiteral("SVC7"));
        iUsb->Plug(FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/7-1"), 0x5A01, QStringLiteral("NAV71")));
        iUsb->Plug(FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/7-2"), 0x0001, QStringLiteral("STORE72")));
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        detector.StartListening();
        iNetwork->SetAddresses(QStringLiteral("SVC7"), { QStringLiteral("169.254.255.2") });
        QCOMPARE(listener.arrivals.size(), size_t(3));
        QCOMPARE(W(listener.arrivals[2].MUID()), QStringLiteral("NAV71"));
        QVERIFY(listener.adapters.empty());
    }

    // The opposite end of the rule above: once the name is known, the device stops matching other
    // interfaces.
    void aNetworkDeviceSeenBeforeItsInterfaceLearnsItsName()
    {
        iNetwork->AddInterface(QStringLiteral("usb0"), QStringLiteral("SU"));
        iNetwork->AddInterface(QStringLiteral("eth0"), QStringLiteral("SE"));
        const QString path = QStringLiteral("/sys/devices/7-3");
        iUsb->Plug(FakeUsbRegistry::MakerDevice(path, 0x564C, QStringLiteral("NAV73")));
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        detector.StartListening();
        QVERIFY(listener.arrivals[0].DeviceInfo().empty());

        // The interface appears, then gets its address: the device is
        // reported with its interface, whose address gives the device's.
        iUsb->Find(path)->networkInterface = QStringLiteral("usb0");
        iNetwork->SetAddresses(QStringLiteral("SU"), { QStringLiteral("169.254.255.2") });
        QCOMPARE(listener.arrivals.size(), size_t(2));
        QCOMPARE(listener.arrivals[1].DeviceInfo(), std::string("usb0"));
        QCOMPARE(detector.FindDeviceEthernetAddress(listener.arrivals[1]), std::string("169.254.255.1"));
        // Another interface is no longer taken for the device.
        iNetwork->SetAddresses(QStringLiteral("SE"), { QStringLiteral("192.168.1.4") });
        QCOMPARE(listener.arrivals.size(), size_t(2));
        QCOMPARE(listener.adapters.size(), size_t(1));
        // The removal is matched through the learned name, though the device was first reported
        // without one.
        iNetwork->SetAddresses(QStringLiteral("SU"), {});
        QCOMPARE(listener.removals.size(), size_t(1));
    }

    void deviceAddressFollowsTheHostAddress_data()
    {
        QTest::addColumn<QString>("deviceInfo");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("expected");
        QTest::newRow("link address") << "en5" << QStringList { "169.254.255.2" } << "169.254.255.1";
        QTest::newRow("first address counts") << "en5" << QStringList { "10.1.2.2", "169.254.255.2" } << "10.1.2.1";
        QTest::newRow("no final 2") << "en5" << QStringList { "10.0.0.25" } << "";
        QTest::newRow("no address") << "en5" << QStringList {} << "";
        QTest::newRow("no service") << "en9" << QStringList { "169.254.255.2" } << "";
        // init's data below gives this name a real interface, service and addresses, so the empty
        // result comes from the name itself being refused.
        QTest::newRow("wrong place") << "incorrectservice" << QStringList { "169.254.255.2" } << "";
    }
    void deviceAddressFollowsTheHostAddress()
    {
        QFETCH(QString, deviceInfo);
        QFETCH(QStringList, addresses);
        iNetwork->AddInterface(QStringLiteral("en5"), QStringLiteral("S5"));
        iNetwork->AddInterface(QStringLiteral("incorrectservice"), QStringLiteral("S6"));
        iNetwork->SetAddresses(QStringLiteral("S5"), addresses);
        // Both services get the row's addresses, so the rows that name another interface fail for
        // the name and not for want of an address.
        iNetwork->SetAddresses(QStringLiteral("S6"), addresses);
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        // Built by hand, as the lookup depends on DeviceInfo() and the network configuration and
        // not on a device the detector has seen.
        DeviceNav device(L"NAV8", L"//7E2D//564C//NAV8", 0x7E2D, 0x564C);
        device.SetDeviceInfo(deviceInfo.toStdString());
        QTEST(QString::fromStdString(detector.FindDeviceEthernetAddress(device)), "expected");
    }

    // Storage queries: the volume at a folder is mounted from /dev/sdb1,
    // whose node lies below one of the maker's storage devices.
    void theSerialOfTheStorageDeviceBehindAVolumeIsFound_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("blockPath");
        QTest::addColumn<QString>("serial");
        // This device lies below 1-1, which is plugged as well, as with a storage device behind a
        // hub.
        const QString inner = QStringLiteral("/sys/devices/usb1/1-1/1-1.2");
        // Both OUTER and INNER are parents of this path; the nearest one must win.
        QTest::newRow("below the device") << "/dev/sdb1" << inner + "/1-1.2:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1" << "INNER";
        QTest::newRow("below no device") << "/dev/sdb1" << "/sys/devices/usb2/2-1/2-1:1.0/block/sdb/sdb1" << "";
        // "/sys/devices/usb1/1-1" is a prefix of this path as text, but 1-10 is another port. The
        // comparison has to end at a path separator.
        QTest::newRow("name prefix is no parent") << "/dev/sdb1" << "/sys/devices/usb1/1-10/block/sdb/sdb1" << "";
        // The block path would lead to INNER, so the empty result comes from the source, which is
        // not under /dev.
        QTest::newRow("no device node") << "tmpfs" << inner + "/block/sdb/sdb1" << "";
        QTest::newRow("unknown block device") << "/dev/sdq1" << inner + "/block/sdb/sdb1" << "";
    }
    // The lookup goes from the folder to its mount, from the mount's source to the block device
    // name, from there to its path in the device tree, and then up to a storage device, whose
    // serial is returned.
    void theSerialOfTheStorageDeviceBehindAVolumeIsFound()
    {
        QFETCH(QString, source);
        QFETCH(QString, blockPath);
        QTemporaryDir dir;
        iVolumes->Mount({ 0, QStringLiteral("8:17"), QStringLiteral("/"), dir.path(), source, QStringLiteral("vfat"), false });
        // OUTER is plugged first, so a search that stopped at the first parent it met in plug
        // order would return the wrong serial.
        iUsb->Plug(FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/usb1/1-1"), 0x0001, QStringLiteral("OUTER")));
        iUsb->Plug(FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/usb1/1-1/1-1.2"), 0x0001, QStringLiteral("INNER")));
        iUsb->AddBlockDevice(QStringLiteral("sdb1"), blockPath);
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        QTEST(W(detector.FindVorlixSerial(dir.path().toStdString())), "serial");
    }

    void aFailedVolumeLookupGivesNoMediaId()
    {
        QTemporaryDir dir;
        // The block device is known throughout, so each empty result below comes from the volume
        // lookup.
        iUsb->AddBlockDevice(QStringLiteral("sdb1"), QStringLiteral("/sys/devices/usb1/1-1/block/sdb1"));
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        // No mount holds the folder; a path that does not exist; an unreadable table.
        QCOMPARE(detector.GetDeviceMediaId(dir.path().toStdString()), std::string());
        // A mount at "/" holds every absolute path. The folder that is gone must still give
        // nothing, while the existing one gives "sdb1", the source without "/dev/"; that success
        // shows the other results are not empty for some unrelated reason.
        iVolumes->Mount({ 0, QStringLiteral("8:17"), QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("/dev/sdb1"),
                          QStringLiteral("vfat"), false });
        QCOMPARE(detector.GetDeviceMediaId(dir.filePath(QStringLiteral("gone")).toStdString()), std::string());
        QCOMPARE(detector.GetDeviceMediaId(dir.path().toStdString()), std::string("sdb1"));
        // The mount is still there and the folder exists, so the unreadable table alone turns the
        // last success into an empty result.
        iVolumes->readable = false;
        QCOMPARE(detector.GetDeviceMediaId(dir.path().toStdString()), std::string());
        QVERIFY(listener.Logged(QStringLiteral("is not a valid path")));
    }

    // A volume's own root is found in the table alone: its file system
    // (here a folder that is not there, as one that does not answer would
    // not say) is not asked.
    void aVolumeRootIsFoundInTheTableAlone()
    {
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        const QString point = QStringLiteral("/nonexistent/card");
        iVolumes->Mount({0, QStringLiteral("8:17"), QStringLiteral("/"), point, QStringLiteral("/dev/sdb1"),
                         QStringLiteral("vfat"), false});
        // The trailing slash must not keep the path from being recognised as the mount point. No
        // block device is registered in this test, so the id comes from the mount's source.
        QCOMPARE(detector.GetDeviceMediaId((point + QStringLiteral("/")).toStdString()), std::string("sdb1"));
        // Below the root the path is resolved on the file system.
        QCOMPARE(detector.GetDeviceMediaId((point + QStringLiteral("/x")).toStdString()), std::string());
    }

    // The answer is yes when the device has at least two units and one that identifies itself
    // holds no medium, whichever position it has. A single empty unit is not enough, and a unit
    // without identification does not count as a slot.
    void anEmptyCardSlotIsFound_data()
    {
        QTest::addColumn<QVector<int>>("units"); // per unit: 0 no identification, 1 empty, 2 medium
        QTest::addColumn<bool>("empty");
        QTest::newRow("two units, second empty") << QVector<int> { 2, 1 } << true;
        QTest::newRow("two units, first empty") << QVector<int> { 1, 2 } << true;
        QTest::newRow("two units, both with media") << QVector<int> { 2, 2 } << false;
        QTest::newRow("two units, one without identification") << QVector<int> { 2, 0 } << false;
        QTest::newRow("one unit, empty") << QVector<int> { 1 } << false;
        QTest::newRow("no unit") << QVector<int> {} << false;
    }
    void anEmptyCardSlotIsFound()
    {
        QFETCH(QVector<int>, units);
        QTemporaryDir dir;
        iVolumes->Mount({ 0, QStringLiteral("8:17"), QStringLiteral("/"), dir.path(), QStringLiteral("/dev/sdb1"),
                          QStringLiteral("vfat"), false });
        auto device = FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/usb1/1-1"), 0x0001, QStringLiteral("CARD1"));
        for (int i = 0; i < units.size(); ++i) {
            Platform::UsbLogicalUnit unit;
            unit.lun = i;
            // Kinds 0 and 1 both end up without a medium; they differ only in the vendor and
            // product left blank here, so the row { 2, 0 } tests the identification alone.
            if (units[i] > 0) {
                unit.vendor = QStringLiteral("VORLIX");
                unit.product = QStringLiteral("CARD");
            }
            unit.hasMedium = units[i] == 2;
            device.logicalUnits.append(unit);
        }
        iUsb->Plug(device);
        iUsb->AddBlockDevice(QStringLiteral("sdb1"), QStringLiteral("/sys/devices/usb1/1-1/1-1:1.0/host6/block/sdb/sdb1"));
        RecordingListener listener;
        USBDeviceDetector detector(&listener);
        QTEST(detector.HasEmptySDCardSlot(dir.path().toStdString()), "empty");
        // The same volume below no storage device of ours: no.
        iUsb->AddBlockDevice(QStringLiteral("sdb1"), QStringLiteral("/sys/devices/usb1/1-10/block/sdb/sdb1"));
        QVERIFY(!detector.HasEmptySDCardSlot(dir.path().toStdString()));
    }
};

// A main function with a QCoreApplication, so no display is needed. The moc output is included
// below it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_USBDeviceDetector)
#include "tst_USBDeviceDetector.moc"
