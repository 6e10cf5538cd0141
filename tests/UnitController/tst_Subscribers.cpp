// The USB and volume subscribers and the volume detectors against a stub
// controller (a device list of the test's choosing).
#include "BareVolume.h"
#include "DetectionFixture.h"
#include "DeviceNavEthernet.h"
#include "DeviceNavFactory.h"
#include "DeviceNavInDashV2Detector.h"
#include "DeviceNavInDashV3Detector.h"
#include "DeviceNavMassStorageDetector.h"
#include "DeviceStatusInlineServer.h"
#include "FakeVolume.h"
#include "IDeviceNetworkChangeEvent.h"
#include "IUnitController.h"
#include "USBEthernet.h"
#include "USBNetworkSystemPreferences.h"
#include "USBSubscriber.h"
#include "VolumeDetectorHelper.h"
#include "VolumePropertiesMac.h"
#include "VolumeSubscriber.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// A controller reduced to its lookups: a test fills the list by hand and the subscribers see just
// that list. It owns what both containers hold, so records must come from new or the factory and
// must not be listed twice.
class StubController : public IUnitController
{
public:
    QList<DeviceNav*> devices;
    // Keyed by product id. QMap iterates in ascending key order, so Detectors() answers in that
    // order whatever the order of Add; volumeReports adds 0x1000, 1 and 0x2000 and still gets the
    // record of product 1 first.
    QMap<int, IDeviceNavVolumeDetector*> detectors;
    ~StubController()
    {
        qDeleteAll(devices);
        // Detectors go through their own Delete() instead of the delete operator. qAsConst keeps
        // the range loop from detaching the map.
        for (IDeviceNavVolumeDetector* d : qAsConst(detectors))
            d->Delete();
    }
    // A test adds a product id once: insert overwrites the entry under an equal key, and the
    // destructor reaches only what is still in the map.
    void Add(IDeviceNavVolumeDetector* aDetector) override { detectors.insert(aDetector->ProductID(), aDetector); }
    QList<IDeviceNavVolumeDetector*> Detectors() const override { return detectors.values(); }
    bool CanDetect(int aProduct) const override { return detectors.contains(aProduct); }
    const QList<DeviceNav*>& Devices() const override { return devices; }
};

struct Emitted
{
    // Copied by value, so only the DeviceNav part survives. What the record was beyond that has to
    // be noted at the time of the signal, as storage does.
    DeviceNav record;
    // Tells the controller's own record from a copy made for the signal. That copy may be gone
    // once the signal returns.
    const DeviceNav* pointer; // only compared, never followed
    bool storage = false;     // the record was a storage record
};

// Builds a network record whose second argument joins vendor, product and serial: Nav9 with 0x564C
// gives //7E2D//564C//Nav9. Any product other than 0x564C is written as 5A01, so only these two
// products give a matching text.
DeviceNav Network(const wchar_t* aMUID, unsigned long aProduct)
{
    return DeviceNav(aMUID, std::wstring(L"//7E2D//") + (aProduct == 0x564C ? L"564C" : L"5A01") + L"//" + aMUID, 0x7E2D, aProduct);
}

// One store serves the whole process, so an address set in one test would still be there in the
// next; init() clears it.
DeviceStatusInlineServer& Store() { return *DeviceStatusInlineServer::GetInstance(); }

void Touch(const QString& aPath)
{
    // Opening a file for writing does not create its folders, so they are made first. The file
    // stays empty and is closed by its destructor.
    QDir().mkpath(QFileInfo(aPath).path());
    QFile file(aPath);
    file.open(QIODevice::WriteOnly);
}

} // namespace

// The tests make the controller before the subscriber, so the subscriber is destroyed first and
// never outlives the controller it was given. The lambdas are called directly, in the same thread,
// so what a call emits is recorded by the time it returns.
class tst_Subscribers : public QObject
{
    Q_OBJECT

    DetectionFixture iWorld;

    // A volume object for a folder, as the volume manager hands it out.
    std::unique_ptr<VolumePropertiesMac> Volume(const QString& aPath)
    {
        Platform::VolumeEntry entry;
        // The id that volumeReports also gives its FakeVolume.
        entry.id = 7;
        entry.root = QStringLiteral("/");
        entry.mountPoint = aPath;
        entry.fsType = QStringLiteral("vfat");
        return std::make_unique<VolumePropertiesMac>(iWorld.volumes, entry);
    }

private Q_SLOTS:
    void initTestCase() { iWorld.Install(); }
    // QtTest runs this before each test function and again before each data row, so both rows of
    // volumeReports start from the same world.
    void init()
    {
        iWorld.Reset();
        Store().Clear();
    }

    // The last component of the service path must appear in the media path as a whole component;
    // the folders before it need not agree, as /a/b and /x/y show in the first row.
    void servicePathsAreMatchedByWholeComponents_data()
    {
        QTest::addColumn<QString>("media");
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("below");
        QTest::newRow("below the node") << "/a/b/DiskNode/c" << "/x/y/DiskNode" << true;
        // DiskNode does occur in the media path, but without a slash the service path has no last
        // component to take.
        QTest::newRow("no slash in the service path") << "/a/b/DiskNode/c" << "DiskNode" << false;
        QTest::newRow("last component") << "/a/DiskNode" << "/x/DiskNode" << true;
        // 1-10 begins with 1-1, so a plain text search would wrongly match here. The row below
        // with 1-1:1.0 checks the same for an interface name.
        QTest::newRow("name prefix") << "/sys/devices/usb1/1-10/1-10:1.0/block/sdb" << "/sys/devices/usb1/1-1" << false;
        QTest::newRow("hub child of the node") << "/sys/devices/usb1/1-1/1-1.2/block/sdb" << "/sys/devices/usb1/1-1" << true;
        QTest::newRow("interface named after it") << "/sys/devices/usb1/1-2/1-1:1.0/block" << "/sys/devices/usb1/1-1" << false;
        QTest::newRow("other device") << "/sys/devices/usb2/2-1/block/sdb" << "/sys/devices/usb1/1-1" << false;
        // Nothing follows the last slash, and an empty name must not match any path.
        QTest::newRow("trailing slash") << "/a/b/c" << "/x/" << false;
    }
    void servicePathsAreMatchedByWholeComponents()
    {
        QFETCH(QString, media);
        QFETCH(QString, service);
        StubController controller;
        USBSubscriber subscriber(controller, nullptr);
        QTEST(subscriber.IsServicePathFromVorlixDevice(media.toStdString(), service.toStdString()), "below");
    }

    void storageArrivals()
    {
        StubController controller;
        USBSubscriber subscriber(controller, nullptr);
        std::vector<Emitted> added;
        connect(&subscriber, &USBSubscriber::deviceAdded, this, [&](const DeviceNav& d) {
            // The storage test has to be made here, on the live reference: the copy in record has
            // lost its derived type.
            added.push_back({ d, &d, dynamic_cast<const DeviceNavMassStorage*>(&d) != nullptr });
        });

        DeviceNav usb(L"STORE1", L"//7E2D//1//STORE1", 0x7E2D, 1);
        // The arriving record is a plain DeviceNav. The subscriber emits a new one of the storage
        // class, chosen by product 1, with the arriving location identifier as its USB id.
        subscriber.DeviceArrival(usb);
        QCOMPARE(added.size(), size_t(1));
        QCOMPARE(added[0].record.USBID(), usb.LocationIdentifier());
        QVERIFY(added[0].storage);

        // Known to the controller already: nothing.
        controller.devices.append(DeviceNavFactory::CreateDevice(QStringLiteral("STORE1"), QStringLiteral("x"), 1));
        // The listed device shares the serial and product with the arrival but was created with x
        // as its second argument, so the match does not need that text to agree.
        subscriber.DeviceArrival(usb);
        QCOMPARE(added.size(), size_t(1));
        // No serial: dropped.
        subscriber.DeviceArrival(DeviceNav(L"", L"//7E2D//1//", 0x7E2D, 1));
        QCOMPARE(added.size(), size_t(1));
    }

    void networkArrivalsKeepTheStoredAddress()
    {
        StubController controller;
        USBSubscriber subscriber(controller, nullptr);
        std::vector<Emitted> added;
        connect(&subscriber, &USBSubscriber::deviceAdded, this, [&](const DeviceNav& d) { added.push_back({ d, &d }); });

        // No detector, so no address: the placeholder, and the watcher hears of it.
        DeviceNav device = Network(L"Nav9", 0x564C);
        device.SetDeviceInfo("en5");
        // The interface has no service and no address, so nothing but the placeholder can be
        // stored for the device.
        iWorld.network->AddInterface(QStringLiteral("en5"));
        subscriber.DeviceArrival(device);
        QCOMPARE(added.size(), size_t(1));
        // The subscriber emits a record of its own, not the one it was handed.
        QVERIFY(added[0].pointer != &device);
        QCOMPARE(Store().GetIPAddress(device), QStringLiteral("169.254.10.1"));
        QCOMPARE(subscriber.Ethernet().Preferences().KnownNames(), QStringList { QStringLiteral("en5") });
        // Reported again with the same address: stored and emitted again.
        subscriber.DeviceArrival(device);
        // Nothing in this test puts the emitted record into the controller's list, so the device
        // is still unlisted at the second report, and an unchanged stored address does not silence
        // the signal.
        QCOMPARE(added.size(), size_t(2));
    }

    void networkChangeEventsReportDevicesWithANewAddress()
    {
        struct Event : IDeviceNetworkChangeEvent
        {
            std::map<std::wstring, std::string> addresses;
            // operator[] makes an empty string for an id that is not in the map; that is how NAVQ
            // comes to have no address.
            std::string GetDeviceIPAddress(const std::wstring& aUSBID) override { return addresses[aUSBID]; }
        } event;
        StubController controller;
        USBSubscriber subscriber(controller, nullptr);
        int added = 0;
        connect(&subscriber, &USBSubscriber::deviceAdded, this, [&](const DeviceNav&) { ++added; });
        auto* steady = new DeviceNavEthernet(Network(L"NAVS", 0x5A01));
        auto* moved = new DeviceNavEthernet(Network(L"NAVM", 0x5A01));
        auto* silent = new DeviceNavEthernet(Network(L"NAVQ", 0x5A01));
        controller.devices = { steady, moved, silent };
        Store().SetIPAddress(*steady, QStringLiteral("169.254.255.1"));
        Store().SetIPAddress(*moved, QStringLiteral("169.254.10.1"));
        event.addresses[steady->USBID()] = "169.254.255.1";
        event.addresses[moved->USBID()] = "169.254.255.1";
        subscriber.Modified(event);
        // The expected address again: nothing; a changed one: reported; no address: nothing.
        QCOMPARE(added, 1);
    }

    void removals()
    {
        StubController controller;
        USBSubscriber subscriber(controller, nullptr);
        std::vector<Emitted> removed;
        connect(&subscriber, &USBSubscriber::deviceRemoved, this, [&](const DeviceNav& d) { removed.push_back({ d, &d }); });

        auto* listed = new DeviceNavEthernet(Network(L"NAVA", 0x564C));
        listed->SetDeviceInfo("en5");
        // Any state but Disconnected will do: the check after the removal then proves that the
        // state was changed.
        listed->SetState(Dizidoved);
        controller.devices.append(listed);
        auto* other = new DeviceNavEthernet(Network(L"NAVB", 0x5A01));
        other->SetDeviceInfo("en6");
        controller.devices.append(other);
        Store().SetIPAddress(*listed, QStringLiteral("169.254.255.1"));
        iWorld.network->AddInterface(QStringLiteral("en5"));
        iWorld.network->AddInterface(QStringLiteral("en6"));
        // Both interfaces are known before the removals, so KnownNames() shows which one was
        // forgotten and which was kept.
        subscriber.Ethernet().Preferences().UpdatePreferencesForBSDName("en5");
        subscriber.Ethernet().Preferences().UpdatePreferencesForBSDName("en6");

        // A known 0x564C device: address cleared, Disconnected, the watcher
        // forgets its interface, and the controller's own record goes out.
        subscriber.DeviceRemoval(Network(L"NAVA", 0x564C));
        QCOMPARE(removed.size(), size_t(1));
        QCOMPARE(removed[0].pointer, listed);
        // The state is changed in the listed record itself, not in a copy.
        QCOMPARE(listed->State(), Disconnected);
        QVERIFY(Store().GetIPAddress(*listed).isEmpty());
        QCOMPARE(subscriber.Ethernet().Preferences().KnownNames(), QStringList { QStringLiteral("en6") });

        // Product 0x5A01: the watcher is not told.
        subscriber.DeviceRemoval(Network(L"NAVB", 0x5A01));
        QCOMPARE(removed.size(), size_t(2));
        QCOMPARE(subscriber.Ethernet().Preferences().KnownNames(), QStringList { QStringLiteral("en6") });

        // Unknown: only with the placeholder address, as a Disconnected copy.
        const DeviceNav ghost = Network(L"GHOST", 0x5A01);
        Store().SetIPAddress(ghost, QStringLiteral("169.254.10.1"));
        subscriber.DeviceRemoval(ghost);
        QCOMPARE(removed.size(), size_t(3));
        QVERIFY(removed[2].pointer != &ghost);
        QCOMPARE(removed[2].record.State(), Disconnected);
        // The subscriber leaves the placeholder stored. Clearing it is the controller's part, as
        // anUnlistedDeviceWithThePlaceholderIsRemoved in tst_UnitController.cpp checks.
        QCOMPARE(Store().GetIPAddress(ghost), QStringLiteral("169.254.10.1"));
        // With any address but the placeholder, the removal of an unlisted device is not passed
        // on.
        Store().SetIPAddress(ghost, QStringLiteral("169.254.255.1"));
        subscriber.DeviceRemoval(ghost);
        QCOMPARE(removed.size(), size_t(3));
    }

    // This platform's volume object, and one of a class that has nothing
    // but the volume interface and Init (as another platform's may): its
    // file system is asked, and the records keep copies of it.
    void volumeReports_data()
    {
        QTest::addColumn<bool>("otherClass");
        QTest::newRow("this platform's volume") << false;
        QTest::newRow("volume of another class") << true;
    }
    // Takes one volume through its life: ignored without a path, announced by the detectors,
    // ignored while a device holds it, and announced as removed when it vanishes. Both volume
    // classes must give the same signals.
    void volumeReports()
    {
        QFETCH(bool, otherClass);
        // Makes a new object at each call, so two volumes for one path are equal by value and
        // never by address.
        const auto volumeAt = [&](const QString& aPath) -> std::unique_ptr<VolumeProperties> {
            if (otherClass)
                return std::make_unique<FakeVolume>(7, aPath.toStdWString());
            if (aPath.isEmpty())
                return std::make_unique<VolumePropertiesMac>();
            return Volume(aPath);
        };
        StubController controller;
        // Added out of product order on purpose of the check below: the ascending order of the
        // records must come from the controller's map.
        controller.Add(new DeviceNavInDashV3Detector);
        controller.Add(new DeviceNavMassStorageDetector);
        controller.Add(new DeviceNavInDashV2Detector);
        VolumeSubscriber subscriber(controller, nullptr);
        std::vector<Emitted> added;
        std::vector<Emitted> removed;
        // A copy of the first volume of each record added; null when it has none.
        std::vector<std::shared_ptr<IVolumeProperties>> held;
        connect(&subscriber, &VolumeSubscriber::deviceAdded, this, [&](const DeviceNav& d) {
            added.push_back({ d, &d });
            // Only a storage record can carry volumes. For the others a null is pushed, which
            // keeps held in step with added, index by index.
            const auto* storage = dynamic_cast<const DeviceNavMassStorage*>(&d);
            const IVolumeProperties* first = storage ? storage->GetVolume(0) : nullptr;
            // Volumes are released with Delete(), hence the custom deleter. A shared_ptr built
            // from a null pointer and a deleter still calls that deleter at the end, so the null
            // test is needed.
            held.emplace_back(first ? first->Clone() : nullptr, [](IVolumeProperties* aVolume) {
                if (aVolume)
                    aVolume->Delete();
            });
        });
        connect(&subscriber, &VolumeSubscriber::deviceRemoved, this, [&](const DeviceNav& d) { removed.push_back({ d, &d }); });

        // No path: ignored both ways.
        const auto empty = volumeAt(QString());
        subscriber.NotifyNew(*empty);
        subscriber.NotifyDelete(*empty);
        QVERIFY(added.empty() && removed.empty());

        // A card image: the mass-storage and the in-dash detector both answer,
        // in ascending product id; only the storage record carries the volume.
        const QString dash = iWorld.folders.filePath(QStringLiteral("sub-dash"));
        // The image must be there before NotifyNew, as the detectors look for it during that call.
        Touch(dash + QStringLiteral("/VORLIX.000"));
        const auto volume = volumeAt(dash);
        subscriber.NotifyNew(*volume);
        QCOMPARE(added.size(), size_t(2));
        QCOMPARE(added[0].record.ProductId(), 1UL);
        QCOMPARE(added[1].record.ProductId(), 0x1000UL);
        QCOMPARE(added[0].record.State(), Dizidoving);
        // The copy is equal to the reported volume in value and path, and can be read after the
        // signal has returned.
        QVERIFY(held[0] && *held[0] == *volume && held[0]->GetPath() == volume->GetPath());
        QVERIFY(!held[1]);

        // A volume a listed device holds already: nothing.
        auto* storage = static_cast<DeviceNavMassStorage*>(DeviceNavFactory::CreateDevice(QString(), dash, 1));
        // The record takes ownership of what it is given, while volume still belongs to its
        // unique_ptr; so it gets a clone.
        storage->AddVolume(volume->Clone());
        controller.devices.append(storage);
        auto* twin = static_cast<DeviceNavMassStorage*>(storage->Clone());
        // Listed after the original, so that the removal below has two candidates and the pointer
        // tells which was taken.
        controller.devices.append(twin);
        subscriber.NotifyNew(*volume);
        QCOMPARE(added.size(), size_t(2));

        // Vanished: the first listed holder is announced, and only it.
        subscriber.NotifyDelete(*volume);
        QCOMPARE(removed.size(), size_t(1));
        QCOMPARE(removed[0].pointer, static_cast<DeviceNav*>(storage));
        // A volume no device holds: nothing.
        subscriber.NotifyDelete(*volumeAt(iWorld.folders.filePath(QStringLiteral("nobody"))));
        QCOMPARE(removed.size(), size_t(1));

        // The record was created without a serial and with the folder as its second argument, and
        // that folder is what finds it here.
        QCOMPARE(subscriber.FindDeviceByUSBId(dash), static_cast<DeviceNav*>(storage));
        QVERIFY(!subscriber.FindDeviceBySerial(QStringLiteral("NONE")));
    }

    // The products stand in the order the detectors are asked below: mass storage, generation 3,
    // generation 2. A loopback image silences the mass-storage detector, while either card part is
    // enough for 0x1000.
    void detectorsDecideFromWhatTheVolumeHolds_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QList<int>>("products");
        QTest::newRow("nothing") << QStringList {} << true << QList<int> { 1 };
        QTest::newRow("card image") << QStringList { "VORLIX.000" } << true << QList<int> { 1, 0x1000 };
        QTest::newRow("second part only") << QStringList { "VORLIX.001" } << true << QList<int> { 1, 0x1000 };
        QTest::newRow("old loopback image") << QStringList { "loopdir/ext3_loopback" } << true << QList<int> {};
        QTest::newRow("new loopback image") << QStringList { "loopdir/loopback.ex3" } << true << QList<int> {};
        // The image rules out product 1, but the card part is still found, so only 0x1000 remains.
        QTest::newRow("loopback and card image") << QStringList { "loopdir/loopback.ex3", "VORLIX.000" } << true << QList<int> { 0x1000 };
        // No marker can be found in a folder that is not there, so it counts as a plain volume,
        // just like an empty one.
        QTest::newRow("missing folder") << QStringList {} << false << QList<int> { 1 };
    }
    void detectorsDecideFromWhatTheVolumeHolds()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, exists);
        QFETCH(QList<int>, products);
        QTemporaryDir dir;
        // The missing folder stays missing because its row names no files; Touch would create it.
        const QString root = exists ? dir.path() : dir.filePath(QStringLiteral("missing"));
        for (const QString& file : files)
            Touch(root + QLatin1Char('/') + file);
        // A volume that asks its file system now, one as the volume manager
        // makes it, from its file system's answer to what the detectors look
        // at, and one with nothing but the volume interface: all decide
        // alike.
        QStringList looked;
        for (const std::string& path : VolumeDetectorHelper::LookedUpPaths())
            looked.append(QString::fromStdString(path));
        // Asked after the files are made, and for the paths the detectors look up, so that the
        // answer describes the finished folder.
        const auto asked = std::make_shared<const Platform::VolumeAnswer>(Platform::VolumeTable::AskNow(root, looked));
        const auto now = Volume(root);
        // Takes the entry of the first volume, so the two differ only in where their answers come
        // from.
        const VolumePropertiesMac answered(iWorld.volumes, now->Entry(), asked);
        const BareVolume bare(1, root.toStdWString());
        // The casts give the list one element type; pointers to different classes would not deduce
        // to one.
        for (const IVolumeProperties* volume : {static_cast<const IVolumeProperties*>(now.get()),
                                                static_cast<const IVolumeProperties*>(&answered),
                                                static_cast<const IVolumeProperties*>(&bare)}) {
            QList<int> found;
            const DeviceNavMassStorageDetector storage;
            const DeviceNavInDashV3Detector dash3;
            const DeviceNavInDashV2Detector dash2;
            for (const IDeviceNavVolumeDetector* detector : {static_cast<const IDeviceNavVolumeDetector*>(&storage),
                                                             static_cast<const IDeviceNavVolumeDetector*>(&dash3),
                                                             static_cast<const IDeviceNavVolumeDetector*>(&dash2)}) {
                // The caller owns the record Detect returns, and null means that it made none. The
                // unique_ptr frees the record even when a failed check leaves the function early.
                std::unique_ptr<DeviceNav> device(detector->Detect(*volume));
                if (device) {
                    found.append(int(device->ProductId()));
                    QCOMPARE(QString::fromStdWString(device->Path()), root);
                    QVERIFY(device->MUID().empty());
                }
            }
            QCOMPARE(found, products);
        }
        // The expected value comes from the file names: the join of loopdir/loopback.ex3 and
        // VORLIX.000 contains loopdir, so true; an empty list joins to an empty text, so false.
        QCOMPARE(VolumeDetectorHelper::HasExt3Image(root), files.join(QLatin1Char(' ')).contains(QLatin1String("loopdir")));
    }
};

QTEST_GUILESS_MAIN(tst_Subscribers)
#include "tst_Subscribers.moc"
