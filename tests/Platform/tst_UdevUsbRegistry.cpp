// The Linux USB registry against the umockdev test bed.
#include "UdevUsbRegistry.h"
#include "UmockdevBed.h"

#include <QSignalSpy>
#include <QtTest>

#include <cerrno>

using Platform::UdevUsbRegistry;
using Platform::UsbDevice;

namespace {
// The PRODUCT string in incompleteDeviceIsAnnouncedWithAStatus spells this number again as 7e2d,
// so the two must change together.
constexpr quint16 kVendor = 0x7E2D;
// The bed hands out paths as std::string, while the registry takes and returns QString.
QString Q(const std::string& s) { return QString::fromStdString(s); }
}

// Plugs made-up USB devices into a umockdev bed and checks what UdevUsbRegistry lists, announces,
// reads and switches. Each test builds its own bed first and the registry after it, so the
// registry is destroyed while the bed still stands. The paths the bed returns are the keys: the
// registry must report the same path for a device, and later calls use it to name the device.
// Announcements come through signals and need a running event loop, so those tests wait on spies.
class tst_UdevUsbRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(UmockdevBed::InMockEnvironment(), "run under umockdev-wrapper");
        // QSignalSpy can only record a UsbDevice argument whose type is registered; the arrival
        // tests read it back with value<UsbDevice>().
        qRegisterMetaType<Platform::UsbDevice>();
    }

    void presentDevicesAreListedByVendorAndProduct()
    {
        UmockdevBed bed;
        const std::string net = bed.AddUsbDevice("1-1", kVendor, 0x564C, "NAV00001", 2);
        // Each of the two extra devices shares just one id with the wanted one, so a filter on
        // vendor or product alone would list two devices, not one.
        bed.AddUsbDevice("1-2", 0x1234, 0x564C, "OTHER");
        bed.AddUsbDevice("1-3", kVendor, 0x0001, "STORE1");

        UdevUsbRegistry registry;
        QVERIFY(registry.IsAvailable());
        const QVector<UsbDevice> found = registry.Devices(kVendor, 0x564C);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].registryPath, Q(net));
        QCOMPARE(found[0].serialNumber, QStringLiteral("NAV00001"));
        // Zero means the node could be read in full; a node without its attributes carries ENOENT
        // instead.
        QCOMPARE(found[0].status, 0);
        QCOMPARE(registry.Devices(kVendor, 0x0001).size(), 1);
        QVERIFY(registry.Devices(kVendor, 0x5A01).isEmpty());
    }

    void arrivalsAndRemovalsOfWatchedDevicesAreAnnounced()
    {
        UmockdevBed bed;
        UdevUsbRegistry registry;
        // Watching starts before anything is plugged in, so the arrival below has to come from an
        // event and not from a first listing.
        QVERIFY(registry.Watch(kVendor, 0x564C));
        QSignalSpy arrived(&registry, &UdevUsbRegistry::deviceArrived);
        QSignalSpy removed(&registry, &UdevUsbRegistry::deviceRemoved);

        // Another vendor, and a product of ours that is not watched: silence.
        const std::string foreign = bed.AddUsbDevice("2-1", 0x1234, 0x564C, "OTHER");
        const std::string storage = bed.AddUsbDevice("2-3", kVendor, 0x0001, "STORE");
        // Plugged in after the two strangers: if either were announced, its event would come ahead
        // of this one and fail the path check below.
        const std::string ours = bed.AddUsbDevice("2-2", kVendor, 0x564C, "NAV00002");
        // Runs the event loop until the count fits or the time limit passes; a plain compare would
        // look before the event was delivered.
        QTRY_COMPARE(arrived.size(), 1);
        const auto device = arrived.at(0).at(0).value<UsbDevice>();
        QCOMPARE(device.registryPath, Q(ours));
        QCOMPARE(device.vendorId, kVendor);
        QCOMPARE(device.productId, quint16(0x564C));
        QCOMPARE(device.serialNumber, QStringLiteral("NAV00002"));

        bed.Unplug(foreign);
        bed.Unplug(storage);
        bed.Unplug(ours);
        // The removal carries the serial, which a removed node no longer has.
        QTRY_COMPARE(removed.size(), 1);
        const auto gone = removed.at(0).at(0).value<UsbDevice>();
        QCOMPARE(gone.registryPath, Q(ours));
        QCOMPARE(gone.serialNumber, QStringLiteral("NAV00002"));
        // The unplugging must not have added an arrival, nor may one of the strangers have turned
        // up late.
        QCOMPARE(arrived.size(), 1);

        // After StopWatching nothing more is announced.
        registry.StopWatching();
        bed.AddUsbDevice("2-4", kVendor, 0x564C, "NAV00003");
        // wait() returns false only after the full 200 ms have passed without a signal, so silence
        // costs that time on each run.
        QVERIFY(!arrived.wait(200));
    }

    void incompleteDeviceIsAnnouncedWithAStatus()
    {
        UmockdevBed bed;
        UdevUsbRegistry registry;
        QVERIFY(registry.Watch(kVendor, 0x5A01));
        QSignalSpy arrived(&registry, &UdevUsbRegistry::deviceArrived);
        // A node without its attributes: only the uevent's PRODUCT tells the ids.
        bed.AddDevice("usb", "3-1", "", {}, { { "DEVTYPE", "usb_device" }, { "PRODUCT", "7e2d/5a01/100" } });
        QTRY_COMPARE(arrived.size(), 1);
        const auto device = arrived.at(0).at(0).value<UsbDevice>();
        // The status is a positive errno value here, whereas the configuration calls return theirs
        // negated.
        QCOMPARE(device.status, ENOENT);
        // Taken from the second field of "7e2d/5a01/100", which is hexadecimal without a prefix.
        QCOMPARE(device.productId, quint16(0x5A01));
        // Garbage ids are no device of anybody.
        bed.AddDevice("usb", "3-2", "", { { "idVendor", "zz" } }, { { "DEVTYPE", "usb_device" }, { "PRODUCT", "x" } });
        // The spy still holds the first arrival, but wait() only looks for a new one.
        QVERIFY(!arrived.wait(200));
    }

    void configurationsAreReadAndSwitched()
    {
        UmockdevBed bed;
        const std::string two = bed.AddUsbDevice("4-1", kVendor, 0x564C, "NAV4", 2);
        const std::string one = bed.AddUsbDevice("4-2", kVendor, 0x564C, "NAV5", 1);
        UdevUsbRegistry registry;
        QCOMPARE(registry.ConfigurationCount(Q(two)), 2);
        QCOMPARE(registry.CurrentConfiguration(Q(two)), 1);
        // The second argument is an index from 0 and the result is the configuration's value, so
        // index 0 gives 1 and index 1 gives 2.
        QCOMPARE(registry.ConfigurationValue(Q(two), 0), 1);
        QCOMPARE(registry.ConfigurationValue(Q(two), 1), 2);
        // This device has a single configuration, so index 1 is just past its end and the negated
        // errno tells that apart from a real value.
        QCOMPARE(registry.ConfigurationValue(Q(one), 1), -ENOENT);
        // Takes the value, not the index: 2 is what index 1 returned above. Reading it back on the
        // next line shows that the switch took hold.
        QCOMPARE(registry.SetConfiguration(Q(two), 2), 0);
        QCOMPARE(registry.CurrentConfiguration(Q(two)), 2);
        // An unknown path gives a negative number, so a caller can tell it from a count.
        QVERIFY(registry.ConfigurationCount(QStringLiteral("/sys/devices/nothing")) < 0);
    }

    void networkChildAndStorageUnitsAreFound()
    {
        UmockdevBed bed;
        const std::string net = bed.AddUsbDevice("5-1", kVendor, 0x564C, "NAV6", 2);
        bed.AddNetworkChild(net, "usb0");
        const std::string bare = bed.AddUsbDevice("5-2", kVendor, 0x564C, "NAV7");
        const std::string storage = bed.AddUsbDevice("5-3", kVendor, 0x0001, "STORE6");
        // Unit 0 holds a medium; unit 1 is a card slot without a card.
        const auto disks = bed.AddStorageUnits(storage, 6, { 2048, 0 });

        UdevUsbRegistry registry;
        QCOMPARE(registry.NetworkInterfaceName(Q(net)), QStringLiteral("usb0"));
        // A device without a network child gives an empty name, which is how a caller learns that
        // there is no interface.
        QVERIFY(registry.NetworkInterfaceName(Q(bare)).isEmpty());

        const QString partition = registry.BlockDevicePath(QStringLiteral("sdb1"));
        // The added slash makes sure the partition lies below this device; without it a sibling
        // whose path merely begins with the same characters would match too.
        QVERIFY(partition.startsWith(Q(storage) + QLatin1Char('/')));
        QVERIFY(registry.BlockDevicePath(QStringLiteral("sdz9")).isEmpty());
        // The argument must be one plain device name. Parent steps, slashes, blanks and the empty
        // string all give an empty path, so nothing outside the block devices can be reached
        // through it.
        for (const char* name : { "../../devices", "..", "", "sd b", "a/b" })
            QVERIFY2(registry.BlockDevicePath(QString::fromLatin1(name)).isEmpty(), name);

        const auto units = registry.LogicalUnits(Q(storage));
        QCOMPARE(units.size(), 2);
        QCOMPARE(units[0].lun, 0);
        QCOMPARE(units[0].vendor, QStringLiteral("VORLIX"));
        QCOMPARE(units[0].product, QStringLiteral("CARD 0"));
        // The bed was given 2048 for unit 0 and 0 for unit 1, so a unit of size 0 is still listed
        // but counts as having no medium.
        QVERIFY(units[0].hasMedium);
        QCOMPARE(units[1].lun, 1);
        QVERIFY(!units[1].hasMedium);
        // A device without storage units gives an empty list, even though its path is valid.
        QVERIFY(registry.LogicalUnits(Q(net)).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_UdevUsbRegistry)
#include "tst_UdevUsbRegistry.moc"
