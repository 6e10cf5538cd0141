// The device controller end to end over the fake platform: USB records,
// volume records and their join, removal, refresh, the network device's
// stored address and the DHCP renewal.
#include "BareVolume.h"
#include "DetectionFixture.h"
#include "DeviceNavFactory.h"
#include "DeviceNavInDashV2Detector.h"
#include "DeviceNavInDashV3Detector.h"
#include "DeviceNavMassStorageDetector.h"
#include "DeviceStatusInlineServer.h"
#include "IVolumeProperties.h"

#include <QtTest>

namespace {
// The fake storage device's place in the device tree. The paths made by Block() lie below it,
// which is how a mounted partition leads back to this USB device.
const QString kStorage = QStringLiteral("/sys/devices/usb1/1-1");
QString Block(const QString& aName)
{
    // Block(sdb1) ends in /1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1, so the device's
    // last component 1-1 occurs in it as a whole component.
    return kStorage + QStringLiteral("/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/") + aName;
}
// QCOMPARE prints both values of a failed comparison when they are QStrings.
QString W(const std::wstring& s) { return QString::fromStdWString(s); }
QString StoredAddress(const QString& aMUID)
{
    // The lookup record has an empty location, yet it finds addresses stored for devices that have
    // one: the serial is what matters. Its case does not, since a device plugged as nav1 is found
    // under NAV1.
    return DeviceStatusInlineServer::GetInstance()->GetIPAddress(DeviceNav(aMUID.toStdWString(), L"", 0x7E2D, 0x564C));
}

// A detector that counts its deletions.
class CountingDetector : public IDeviceNavVolumeDetector
{
public:
    // The counter must outlive the detector, because Delete() writes through this pointer.
    CountingDetector(int aProduct, int* aDeleted) : iProduct(aProduct), iDeleted(aDeleted) {}
    // Recognises no volume, so that a controller holding it lists no device because of it.
    DeviceNav* Detect(const IVolumeProperties&) const override { return nullptr; }
    int ProductID() const override { return iProduct; }
    void Delete() const override
    {
        // Counted first: after delete this, the member iDeleted may no longer be read.
        ++*iDeleted;
        delete this;
    }

private:
    int iProduct;
    int* iDeleted;
};
} // namespace

// A test arranges the fake platform in iWorld, calls Start(), then changes the platform and reads
// what the recorder saw. The fakes report within the call that changes them, so the tests need no
// waiting or event loop.
class tst_UnitController : public QObject
{
    Q_OBJECT

    DetectionFixture iWorld;
    // Declared after iWorld, so that it is destroyed before the fake platform it works on.
    std::unique_ptr<UnitController> iController;
    // Holds on to the controller, so it is reset before it wherever the tests take the two down.
    std::unique_ptr<ControllerRecorder> iRecorder;

    // As the main program does it: three detectors, then start.
    void Start(bool aWatchUsb = true)
    {
        iController.reset(new UnitController(aWatchUsb, nullptr));
        // Attached before detection starts: devices plugged in beforehand are announced during
        // StartUnitDetection and would otherwise be missed.
        iRecorder.reset(new ControllerRecorder(*iController));
        // Added in the order 0x1000, 1, 0x2000, and before the start, so that volumes found while
        // starting can already be classified.
        iController->Add(new DeviceNavInDashV3Detector);
        iController->Add(new DeviceNavMassStorageDetector);
        iController->Add(new DeviceNavInDashV2Detector);
        // Detection is not running yet, so this also checks that a stop without a start does no
        // harm to the start that follows.
        iController->StopUnitDetection();
        iController->StartUnitDetection(nullptr, 42);
    }

private Q_SLOTS:
    void initTestCase() { iWorld.Install(); }
    void init()
    {
        iWorld.Reset();
        // The address store is shared by the whole process; without this a test would see the
        // addresses left by the one before.
        DeviceStatusInlineServer::GetInstance()->Clear();
    }
    void cleanup()
    {
        // The pointer is null after tests that make their own controller or have reset it already.
        // After the tests that stop detection themselves this is a further stop, which the
        // controller must bear.
        if (iController)
            iController->Stop();
        iRecorder.reset();
        iController.reset();
        // Deletes what was left to deleteLater now, so that nothing of this test lives on into the
        // next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void detectorsAreKeptByProductId()
    {
        UnitController controller(true, nullptr);
        controller.Add(new DeviceNavInDashV3Detector);
        controller.Add(new DeviceNavMassStorageDetector);
        controller.Add(new DeviceNavInDashV2Detector);
        // Added as 0x1000, 1, 0x2000 but returned in ascending product order.
        const QList<IDeviceNavVolumeDetector*> detectors = controller.Detectors();
        QCOMPARE(detectors.size(), 3);
        QCOMPARE(detectors[0]->ProductID(), 1);
        QCOMPARE(detectors[1]->ProductID(), 0x1000);
        QCOMPARE(detectors[2]->ProductID(), 0x2000);
        QVERIFY(controller.CanDetect(0x1000));
        // 0x564C is a network product; no detector was added for it, so no volume can lead to it.
        QVERIFY(!controller.CanDetect(0x564C));
        // A second detector of a product replaces the first in the map.
        auto* second = new DeviceNavMassStorageDetector;
        controller.Add(second);
        QCOMPARE(controller.Detectors().size(), 3);
        // The list is read again from the controller: the one taken above still has the pointer of
        // the replaced detector, which is deleted by now.
        QCOMPARE(controller.Detectors()[0], static_cast<IDeviceNavVolumeDetector*>(second));
    }

    // The controller owns its detectors: one replaced by a second detector
    // of its product is deleted at once, the rest with the controller.
    void replacedDetectorIsDeleted()
    {
        // Outside the block, because the controller's destructor still counts through its address.
        int deleted = 0;
        {
            UnitController controller(true, nullptr);
            auto* kept = new CountingDetector(0x1000, &deleted);
            controller.Add(new CountingDetector(0x1000, &deleted));
            controller.Add(kept);
            QCOMPARE(deleted, 1);
            // Adding the detector that is already in place must not delete it, or the controller
            // would be left with a dead pointer. The count stays at 1.
            controller.Add(kept);
            QCOMPARE(deleted, 1);
            QCOMPARE(controller.Detectors(), QList<IDeviceNavVolumeDetector*>{kept});
        }
        // One deletion for the replacement and one for the detector that was kept until the
        // controller went.
        QCOMPARE(deleted, 2);
    }

    // Follows a device whose interface already has a service: announced with its address, updated
    // on a repeated report, unmoved by a foreign subnet, and cleared from list and store when
    // unplugged.
    void aNetworkDeviceIsAnnouncedOnceWithItsAddress()
    {
        iWorld.network->AddInterface(QStringLiteral("usb0"), QStringLiteral("S0"));
        iWorld.network->SetAddresses(QStringLiteral("S0"), { QStringLiteral("169.254.255.2") });
        // Plugged before Start(), so the device is found by the first scan and not by a plug
        // event.
        iWorld.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/2-1"), 0x564C, QStringLiteral("nav1"), QStringLiteral("usb0")));
        Start();
        QCOMPARE(iRecorder->Signals(), QStringList { QStringLiteral("added") });
        const ControllerEvent added = iRecorder->events[0];
        // The record keeps the serial as the device gave it, in lower case.
        QCOMPARE(W(added.record.MUID()), QStringLiteral("nav1"));
        QCOMPARE(added.record.ProductId(), 0x564CUL);
        QCOMPARE(added.record.DeviceInfo(), std::string("usb0"));
        // The signal carries the listed record itself, not a copy.
        QCOMPARE(added.pointer, iController->Devices().value(0));
        QCOMPARE(StoredAddress(QStringLiteral("NAV1")), QStringLiteral("169.254.255.1"));
        // The interface has a service already, so the helper is not needed.
        QVERIFY(iWorld.admin->calls.isEmpty());

        // The same device reported again: the listed record is replaced.
        iWorld.network->SetAddresses(QStringLiteral("S0"), { QStringLiteral("169.254.255.2") });
        QCOMPARE(iRecorder->Signals(), (QStringList { QStringLiteral("added"), QStringLiteral("updated") }));
        QCOMPARE(iController->Devices().size(), 1);

        // Another subnet while the device-link address is stored: ignored.
        iWorld.network->SetAddresses(QStringLiteral("S0"), { QStringLiteral("10.0.0.2") });
        QCOMPARE(iRecorder->events.size(), size_t(2));
        QCOMPARE(StoredAddress(QStringLiteral("NAV1")), QStringLiteral("169.254.255.1"));

        iWorld.usb->Unplug(QStringLiteral("/sys/devices/2-1"));
        QCOMPARE(iRecorder->Signals().last(), QStringLiteral("removed"));
        // The recorder copied the record during the signal, so its state can be read although the
        // controller no longer lists the device.
        QCOMPARE(iRecorder->events.back().record.State(), Disconnected);
        QVERIFY(iController->Devices().isEmpty());
        // The address goes with the device, so a later arrival starts without a stale one.
        QVERIFY(StoredAddress(QStringLiteral("NAV1")).isEmpty());
    }

    // Without a service the device is still announced at once, with the placeholder stored, and
    // the helper is run for its interface. The real address then arrives as an update.
    void aNetworkDeviceWithoutServiceGetsTheHelperAndThePlaceholder()
    {
        // No service name is given, unlike S0 in the test above; this is what calls for the
        // helper.
        iWorld.network->AddInterface(QStringLiteral("en5"));
        Start();
        iWorld.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/3-1"), 0x564C, QStringLiteral("NAV3"), QStringLiteral("en5")));
        QCOMPARE(iRecorder->Signals(), QStringList { QStringLiteral("added") });
        QCOMPARE(StoredAddress(QStringLiteral("NAV3")), QStringLiteral("169.254.10.1"));
        QCOMPARE(iWorld.admin->calls.size(), 1);
        QCOMPARE(iWorld.admin->calls[0].program, iWorld.helper);
        QCOMPARE(iWorld.admin->calls[0].arguments, (QStringList { QStringLiteral("--bsdname"), QStringLiteral("en5") }));

        // The helper made a service; DHCP gave the host its address.
        iWorld.network->AddInterface(QStringLiteral("en5"), QStringLiteral("S5"));
        iWorld.network->SetAddresses(QStringLiteral("S5"), { QStringLiteral("169.254.255.2") });
        // The placeholder gives way to the real address, and the listed device is reported as
        // updated, not added again.
        QCOMPARE(iRecorder->Signals(), (QStringList { QStringLiteral("added"), QStringLiteral("updated") }));
        QCOMPARE(StoredAddress(QStringLiteral("NAV3")), QStringLiteral("169.254.255.1"));
        // Still the one call: an interface with a service does not bring the helper back.
        QCOMPARE(iWorld.admin->calls.size(), 1);
    }

    // A device announced before its network interface: the interface's
    // arrival (a change notice of the network configuration, the interface
    // not yet set up) names it and reports it again at once, so that the
    // helper sets the interface up then rather than at the next re-scan; so
    // does a rename of the interface. The address it then gets reports the
    // device with its address.
    void aNetworkDeviceAnnouncedBeforeItsInterface()
    {
        using Platform::NetworkConfiguration;
        // Kept, because the registry entry is looked up by this path and altered twice below.
        const QString path = QStringLiteral("/sys/devices/3-2");
        Start();
        // Plugged without an interface name, so the record's device info is empty at first.
        iWorld.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(path, 0x564C, QStringLiteral("NAV7")));
        QCOMPARE(iRecorder->Signals(), QStringList { QStringLiteral("added") });
        QCOMPARE(iRecorder->events[0].record.DeviceInfo(), std::string());
        QCOMPARE(StoredAddress(QStringLiteral("NAV7")), QStringLiteral("169.254.10.1"));
        // Without an interface name there is nothing to pass to the helper, so it must not run
        // yet.
        QVERIFY(iWorld.admin->calls.isEmpty());

        const QStringList helperFor[] = { { QStringLiteral("--bsdname"), QStringLiteral("usb7") },
                                          { QStringLiteral("--bsdname"), QStringLiteral("enx020000000007") } };
        // The kernel's interface appears, then udev renames it.
        iWorld.usb->Find(path)->networkInterface = QStringLiteral("usb7");
        iWorld.network->AddInterface(QStringLiteral("usb7"));
        // Only the notice makes the controller look again; the event count checked below includes
        // no report from the two lines before it.
        iWorld.network->Announce({ NetworkConfiguration::IPv4StateKey(QStringLiteral("usb7")) });
        QCOMPARE(iRecorder->Signals(), (QStringList { QStringLiteral("added"), QStringLiteral("updated") }));
        QCOMPARE(iRecorder->events.back().record.DeviceInfo(), std::string("usb7"));
        QCOMPARE(iWorld.admin->calls.size(), 1);
        QCOMPARE(iWorld.admin->calls[0].arguments, helperFor[0]);
        // The rename takes the same steps as the arrival: new name in the registry, old interface
        // gone, new one present, then the notice.
        iWorld.usb->Find(path)->networkInterface = QStringLiteral("enx020000000007");
        iWorld.network->RemoveInterface(QStringLiteral("usb7"));
        iWorld.network->AddInterface(QStringLiteral("enx020000000007"));
        iWorld.network->Announce({ NetworkConfiguration::IPv4StateKey(QStringLiteral("enx020000000007")) });
        QCOMPARE(iRecorder->events.size(), size_t(3));
        QCOMPARE(iRecorder->events.back().record.DeviceInfo(), std::string("enx020000000007"));
        // The helper ran for usb7 only, so the new name needs a run of its own.
        QCOMPARE(iWorld.admin->calls.size(), 2);
        QCOMPARE(iWorld.admin->calls[1].arguments, helperFor[1]);
        // A notice that changes nothing for the device reports nothing.
        iWorld.network->Announce({ NetworkConfiguration::IPv4StateKey(QStringLiteral("enx020000000007")) });
        QCOMPARE(iRecorder->events.size(), size_t(3));

        // The helper set it up; it got its address.
        iWorld.network->AddInterface(QStringLiteral("enx020000000007"), QStringLiteral("S7"));
        iWorld.network->SetAddresses(QStringLiteral("S7"), { QStringLiteral("169.254.255.2") });
        QCOMPARE(iRecorder->events.size(), size_t(4));
        QCOMPARE(StoredAddress(QStringLiteral("NAV7")), QStringLiteral("169.254.255.1"));
        // The address arrives on an interface that now has a service, so it leads to a report but
        // to no third helper call.
        QCOMPARE(iWorld.admin->calls.size(), 2);
    }

    void anUnlistedDeviceWithThePlaceholderIsRemoved()
    {
        Start();
        // Never plugged in, so the controller's list does not contain it; only the address store
        // knows it.
        DeviceNav ghost(L"GHOST", L"//7E2D//5A01//GHOST", 0x7E2D, 0x5A01);
        DeviceStatusInlineServer::GetInstance()->SetIPAddress(ghost, QStringLiteral("169.254.10.1"));
        // The slot is called by name. invokeMethod returns false when no slot of that name takes a
        // DeviceNav, so the QVERIFY also guards against a renamed slot. In the same thread the
        // call is direct, and its signals are recorded on return.
        QVERIFY(QMetaObject::invokeMethod(iController.get(), "onDeviceRemoved", Q_ARG(DeviceNav, ghost)));
        QCOMPARE(iRecorder->Signals(), QStringList { QStringLiteral("removed") });
        // The placeholder is cleared along with the signal, so a second removal of the same device
        // would find nothing to report.
        QVERIFY(StoredAddress(QStringLiteral("GHOST")).isEmpty());
        // Any other stored address: nothing.
        DeviceStatusInlineServer::GetInstance()->SetIPAddress(ghost, QStringLiteral("169.254.255.1"));
        QVERIFY(QMetaObject::invokeMethod(iController.get(), "onDeviceRemoved", Q_ARG(DeviceNav, ghost)));
        QCOMPARE(iRecorder->events.size(), size_t(1));
    }

    // One record serves both arrivals: the USB side creates it without volumes and the mounted
    // card is joined to it. The card's removal empties the slot, and only the unplugging ends the
    // record.
    void aStorageDeviceIsAnnouncedOnUsbArrivalAndAgainWithItsVolume()
    {
        iWorld.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(kStorage, 0x0001, QStringLiteral("STORE1")));
        // Ties the partition name to a path below kStorage; without it the mount of /dev/sdb1
        // could not be traced to this device.
        iWorld.usb->AddBlockDevice(QStringLiteral("sdb1"), Block(QStringLiteral("sdb1")));
        Start();
        QCOMPARE(iRecorder->Signals(), QStringList { QStringLiteral("added") });
        QCOMPARE(W(iRecorder->events[0].record.MUID()), QStringLiteral("STORE1"));
        // The product 0x0001 appears as 1 in the USB id, without leading zeros.
        QCOMPARE(W(iRecorder->events[0].record.USBID()), QStringLiteral("//7E2D//1//STORE1"));
        QCOMPARE(iRecorder->events[0].record.State(), Dizidoving);
        QCOMPARE(iRecorder->events[0].volumes, 0);

        const QString card = iWorld.Mount(QStringLiteral("card"), QStringLiteral("/dev/sdb1"));
        // The volume is announced with a second added, not with updated, although the record was
        // listed before; the equal pointers below show that it is the same one.
        QCOMPARE(iRecorder->Signals(), (QStringList { QStringLiteral("added"), QStringLiteral("added") }));
        QCOMPARE(iRecorder->events[1].pointer, iRecorder->events[0].pointer);
        QCOMPARE(iRecorder->events[1].volumes, 1);
        QCOMPARE(iController->Devices().size(), 1);
        QVERIFY(iController->Devices()[0]->HasPath(card.toStdWString()));

        // The card volume goes, the device stays with an empty card slot.
        iWorld.Unmount(card);
        // The device is still on the bus, so losing its card is a change and not a removal.
        QCOMPARE(iRecorder->Signals().last(), QStringLiteral("updated"));
        QCOMPARE(iRecorder->events.back().volumes, 0);
        QVERIFY(iRecorder->events.back().emptySlot);
        QCOMPARE(iController->Devices().size(), 1);

        // Unplugged: removed.
        iWorld.usb->Unplug(kStorage);
        QCOMPARE(iRecorder->Signals().last(), QStringLiteral("removed"));
        QVERIFY(iController->Devices().isEmpty());
    }

    void aVolumeBeforeItsUsbRecordIsAbsorbed()
    {
        Start();
        // The last argument false plugs the device in silently: the registry knows it, but no
        // arrival is reported until Announce() below.
        iWorld.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(kStorage, 0x0001, QStringLiteral("STORE2")), false);
        iWorld.usb->AddBlockDevice(QStringLiteral("sdb1"), Block(QStringLiteral("sdb1")));
        const QString card = iWorld.Mount(QStringLiteral("early"), QStringLiteral("/dev/sdb1"));
        // The volume is listed on its own for now, with the mount folder as its path and no
        // serial.
        QCOMPARE(iRecorder->Signals(), QStringList { QStringLiteral("added") });
        QVERIFY(iRecorder->events[0].record.MUID().empty());
        QCOMPARE(W(iRecorder->events[0].record.Path()), card);

        iWorld.usb->Announce(kStorage);
        // The late USB record takes over the volume and gives the listed device its serial. The
        // result is an update, not a second device.
        QCOMPARE(iRecorder->Signals(), (QStringList { QStringLiteral("added"), QStringLiteral("updated") }));
        QCOMPARE(W(iRecorder->events[1].record.MUID()), QStringLiteral("STORE2"));
        QCOMPARE(iRecorder->events[1].volumes, 1);
        QCOMPARE(iController->Devices().size(), 1);
        QCOMPARE(W(iController->Devices()[0]->MUID()), QStringLiteral("STORE2"));
    }

    // A volume record whose volume is of another class, with nothing but
    // the volume interface: the USB record it joins takes a copy of that
    // volume, and no copy is left behind.
    void aVolumeOfAnotherClassJoinsItsUsbRecord()
    {
        iWorld.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(kStorage, 0x0001, QStringLiteral("STORE5")));
        iWorld.usb->AddBlockDevice(QStringLiteral("sdb1"), Block(QStringLiteral("sdb1")));
        Start();
        // Mounted as a network file system, which the volume manager leaves
        // aside: the only volume record is the test's.
        const QString card = iWorld.folders.filePath(QStringLiteral("other-class"));
        // The folder is made by hand because the entry below is mounted directly on the volume
        // table.
        QVERIFY(QDir().mkpath(card));
        Platform::VolumeEntry entry;
        entry.device = QStringLiteral("0:99");
        entry.root = QStringLiteral("/");
        entry.mountPoint = card;
        // The source names the partition that was tied to the USB device above; through it the
        // test's volume is found to belong to STORE5.
        entry.source = QStringLiteral("/dev/sdb1");
        entry.fsType = QStringLiteral("nfs4");
        iWorld.volumes->Mount(entry);
        // Still only the USB arrival: the mount itself has produced no record.
        QCOMPARE(iRecorder->Signals(), QStringList { QStringLiteral("added") });
        {
            // Lives in this block only, so that the record and its volume are gone before the
            // copies are counted.
            std::unique_ptr<DeviceNav> record(DeviceNavFactory::CreateDevice(QString(), card, 1));
            // The record takes ownership of the new volume and deletes it at the end of the block.
            static_cast<DeviceNavMassStorage*>(record.get())->AddVolume(new BareVolume(5, card.toStdWString()));
            // A direct call hands the slot this very object, so its storage class and volume are
            // kept even though the argument is declared as DeviceNav. A queued call would copy
            // only the DeviceNav part.
            QVERIFY(QMetaObject::invokeMethod(iController.get(), "onDeviceAdded", Q_ARG(DeviceNav, *record)));
        }
        QCOMPARE(iRecorder->Signals(), (QStringList { QStringLiteral("added"), QStringLiteral("added") }));
        QCOMPARE(iRecorder->events[1].pointer, iRecorder->events[0].pointer);
        QCOMPARE(iRecorder->events[1].volumes, 1);
        const auto* storage = dynamic_cast<const DeviceNavMassStorage*>(iController->Devices().value(0));
        QVERIFY(storage);
        // The copy kept the class of the original, so it was made by the volume itself and not
        // rebuilt as the platform's own class.
        QVERIFY(dynamic_cast<const BareVolume*>(storage->GetVolume(0)));
        // The test's volume died with its record, so the one left is the controller's copy.
        QCOMPARE(BareVolume::LiveCount(), 1);
        // The recorder goes first, as in cleanup(), because it refers to the controller.
        iRecorder.reset();
        iController.reset();
        QCOMPARE(BareVolume::LiveCount(), 0);
    }

    // Two partitions of one USB device join one record. The internal memory decides its path and
    // its life, while the card may come and go.
    void internalMemoryAndCard()
    {
        iWorld.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(kStorage, 0x0001, QStringLiteral("STORE3")));
        iWorld.usb->AddBlockDevice(QStringLiteral("sdb1"), Block(QStringLiteral("sdb1")));
        iWorld.usb->AddBlockDevice(QStringLiteral("sdb2"), Block(QStringLiteral("sdb2")));
        Start();
        // The card is mounted first, so that the internal memory's first place below cannot come
        // from the order of mounting.
        const QString card = iWorld.Mount(QStringLiteral("card3"), QStringLiteral("/dev/sdb2"));
        QDir().mkpath(iWorld.folders.filePath(QStringLiteral("internal3")));
        // The file internal.dat marks a volume as internal memory. It is written before the mount,
        // since the volume is looked at as soon as it is mounted.
        QFile marker(iWorld.folders.filePath(QStringLiteral("internal3/internal.dat")));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        const QString internal = iWorld.Mount(QStringLiteral("internal3"), QStringLiteral("/dev/sdb1"));
        // One for the USB arrival, then one for each of the two volumes that join it.
        QCOMPARE(iRecorder->Signals(), (QStringList { QStringLiteral("added"), QStringLiteral("added"), QStringLiteral("added") }));
        QCOMPARE(iRecorder->events.back().volumes, 2);
        // The internal memory comes first and gives the record its path.
        const DeviceNav* device = iController->Devices().value(0);
        QCOMPARE(W(device->Path()), internal);

        iWorld.Unmount(card);
        QCOMPARE(iRecorder->Signals().last(), QStringLiteral("updated"));
        QVERIFY(iRecorder->events.back().emptySlot);
        // The USB device is still plugged in, yet losing its internal memory removes the record.
        // Compare the card-only device above, which stays listed after its volume goes.
        iWorld.Unmount(internal);
        QCOMPARE(iRecorder->Signals().last(), QStringLiteral("removed"));
        QVERIFY(iController->Devices().isEmpty());
    }

    void volumesAreClassifiedByTheDetectors()
    {
        Start();
        // A plain volume of nobody's device: dropped.
        iWorld.Mount(QStringLiteral("stick"), QStringLiteral("/dev/sdc1"));
        QVERIFY(iRecorder->events.empty());

        // An in-dash generation-3 card: listed at once, no volume.
        const QString dash = iWorld.folders.filePath(QStringLiteral("dash3"));
        QDir().mkpath(dash);
        // The card image must exist before the mount, as the detectors are asked when the volume
        // appears.
        QFile image(dash + QStringLiteral("/VORLIX.000"));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.close();
        iWorld.Mount(QStringLiteral("dash3"), QStringLiteral("/dev/sdd1"));
        QCOMPARE(iRecorder->Signals(), QStringList { QStringLiteral("added") });
        QCOMPARE(iRecorder->events[0].record.ProductId(), 0x1000UL);
        // Such a card has no USB record to wait for; its folder is the record's path.
        QCOMPARE(W(iRecorder->events[0].record.Path()), dash);
        QCOMPARE(iRecorder->events[0].record.State(), Dizidoving);

        // An in-dash generation-2 unit (loopback image): recognised, no record.
        const QString old = iWorld.folders.filePath(QStringLiteral("dash2/loopdir"));
        // Makes dash2 and loopdir in one step; the volume's own folder is dash2.
        QDir().mkpath(old);
        QFile loop(old + QStringLiteral("/loopback.ex3"));
        QVERIFY(loop.open(QIODevice::WriteOnly));
        loop.close();
        iWorld.Mount(QStringLiteral("dash2"), QStringLiteral("/dev/sde1"));
        // The count is still that of the generation-3 card: the loopback image keeps the
        // mass-storage detector quiet too, so nothing is added for this mount.
        QCOMPARE(iRecorder->events.size(), size_t(1));
        QCOMPARE(iController->Devices().size(), 1);
    }

    // A refresh starts over without reporting removals: attached devices are announced anew, and
    // the list ends up with the same two devices.
    void refreshReannouncesEveryAttachedDevice()
    {
        iWorld.network->AddInterface(QStringLiteral("usb0"), QStringLiteral("S0"));
        iWorld.network->SetAddresses(QStringLiteral("S0"), { QStringLiteral("169.254.255.2") });
        iWorld.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/4-1"), 0x5A05, QStringLiteral("NAV4"), QStringLiteral("usb0")));
        iWorld.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(kStorage, 0x0001, QStringLiteral("STORE4")));
        iWorld.usb->AddBlockDevice(QStringLiteral("sdb1"), Block(QStringLiteral("sdb1")));
        Start();
        iWorld.Mount(QStringLiteral("card4"), QStringLiteral("/dev/sdb1"));
        // The network device, the storage device, and the storage device again with its volume.
        QCOMPARE(iRecorder->events.size(), size_t(3));
        // Emptied so that the checks below see only what the refresh emits.
        iRecorder->events.clear();

        iController->Refresh();
        // No removal; the USB side reports first, then the volume joins again.
        QCOMPARE(iRecorder->Signals(), (QStringList { QStringLiteral("added"), QStringLiteral("added"), QStringLiteral("added") }));
        // The storage device was announced twice, without and with its volume, but is listed once.
        QCOMPARE(iController->Devices().size(), 2);
        QCOMPARE(iRecorder->events.back().volumes, 1);
    }

    void removeIfDeviceIsNotDetected()
    {
        iWorld.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/5-1"), 0x5A01, QStringLiteral("NAV5")));
        Start();
        iRecorder->events.clear();
        // A copy, so the argument is matched by identity and not by the address of the listed
        // record.
        const DeviceNav listed = *iController->Devices()[0];
        iController->RemoveIfDeviceIsNotDetected(listed);
        QVERIFY(iRecorder->events.empty());
        const DeviceNav other(L"OTHER", L"//7E2D//5A01//OTHER", 0x7E2D, 0x5A01);
        iController->RemoveIfDeviceIsNotDetected(other);
        QCOMPARE(iRecorder->Signals(), QStringList { QStringLiteral("removed") });
        // There is no listed record to send, so the caller's own object goes out with the signal.
        QCOMPARE(iRecorder->events[0].pointer, &other);
        // Reporting the unknown device leaves the listed one in place.
        QCOMPARE(iController->Devices().size(), 1);
    }

    void usableNetworkAdaptersAreAnnounced_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<int>("announcements");
        // Neither the loopback address nor a 169.254 device-link address counts as usable, so this
        // change is not announced.
        QTest::newRow("loopback and device link") << QStringList { "127.0.0.1", "169.254.255.2" } << 0;
        QTest::newRow("a usable address") << QStringList { "192.168.1.4" } << 1;
        // The announcement is made once for the change, not once for each address.
        QTest::newRow("two usable addresses") << QStringList { "192.168.1.4", "10.0.0.7" } << 1;
    }
    void usableNetworkAdaptersAreAnnounced()
    {
        QFETCH(QStringList, addresses);
        iWorld.network->AddInterface(QStringLiteral("eth0"), QStringLiteral("E0"));
        Start();
        // Set after Start(), so the count comes from the change notice and not from the first
        // scan.
        iWorld.network->SetAddresses(QStringLiteral("E0"), addresses);
        QTEST(iRecorder->adapters, "announcements");
    }

    // A renewal stops detection first and leaves it stopped, then runs the program for the
    // device's interface and waits for it. The result is true only when the program went through.
    void dhcpRenewalStopsDetectionAndRunsTheProgram()
    {
        iWorld.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/6-1"), 0x564C, QStringLiteral("NAV6"), QStringLiteral("en6")));
        Start();
        // A copy, since the listed record need not survive the stop that the renewal makes.
        const DeviceNav device = *iController->Devices()[0];
        // Drops calls made while starting, so that index 0 below is the renewal.
        iWorld.admin->calls.clear();
        QVERIFY(iController->RenewDHCPLease(device));
        QCOMPARE(iWorld.admin->calls.size(), 1);
        QCOMPARE(iWorld.admin->calls[0].arguments, (QStringList { QStringLiteral("renew"), QStringLiteral("en6") }));
        QVERIFY(iWorld.admin->calls[0].waited);
        // Detection stays stopped until the caller restarts it.
        QVERIFY(!iWorld.usb->IsWatching());
        iRecorder->events.clear();
        iWorld.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/6-2"), 0x564C, QStringLiteral("NAV7")));
        // Nothing is watching, so the new device goes unnoticed even though it is plugged in as
        // usual.
        QVERIFY(iRecorder->events.empty());

        // The runner now answers as if the user had refused, and the renewal must report failure.
        iWorld.admin->answer = Platform::AdminRunner::Outcome::Cancelled;
        QVERIFY(!iController->RenewDHCPLease(device));
        DeviceNav bad = device;
        // Not a plain interface name. It is turned down before the runner is asked: the empty call
        // list proves that, while the false alone could also come from the Cancelled answer still
        // set above.
        bad.SetDeviceInfo("en6;reboot");
        iWorld.admin->calls.clear();
        QVERIFY(!iController->RenewDHCPLease(bad));
        QVERIFY(iWorld.admin->calls.isEmpty());
    }

    // Stop() goes further than a stop of detection: the detectors are given up as well, so
    // starting again would need them added anew.
    void stopEndsDetectionAndDropsTheDetectors()
    {
        Start();
        iController->Stop();
        QVERIFY(iController->Detectors().isEmpty());
        QVERIFY(!iWorld.usb->IsWatching());
        // Both a USB arrival and a mount are tried, because the two are watched by separate
        // subscribers and both have to be silent.
        iWorld.usb->Plug(Platform::FakeUsbRegistry::MakerDevice(QStringLiteral("/sys/devices/7-1"), 0x564C, QStringLiteral("NAV8")));
        iWorld.Mount(QStringLiteral("late"), QStringLiteral("/dev/sdf1"));
        QVERIFY(iRecorder->events.empty());
    }
};

QTEST_GUILESS_MAIN(tst_UnitController)
#include "tst_UnitController.moc"
