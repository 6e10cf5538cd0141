// One in-dash unit as a user meets it, through the machine's own volume
// watcher (/proc/self/mountinfo, no fake): a card of four parts, 6.5 GiB with
// its identification files in block groups past 4 GiB, is on a volume that
// is mounted while the device controller watches; the in-dash detector, the
// core manager, the real plug-in and the bundled checker take it from there
// to the identified card and the core manager's in-dash message. The
// checker's view of the parts never reaches the watcher: one unit, added
// once and never removed while it is checked. And a view of a card mounted
// where the watcher does see it (as where the checker may not have a mount
// namespace of its own) is no volume.
//
// The program works in a mount namespace of its own, so the volumes it
// mounts (tmpfs) are seen by nobody else and go with the program however it
// ends. It needs the right to administer mounts and /dev/fuse; it skips
// without them.
#include "DetectionFixture.h"
#include "DeviceNavInDashV3Detector.h"
#include "ImagePartsView.h"
#include "MountInfoVolumeTable.h"
#include "SessionHarness.h"
#include "UnitCard.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace
{
constexpr qint64 kGiB = Q_INT64_C(1) << 30;

QByteArray MountTable()
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    return mounts.open(QIODevice::ReadOnly) ? mounts.readAll() : QByteArray();
}

// A tmpfs volume at aFolder; 0 or the errno.
int MountVolume(const QString& aFolder)
{
    QDir().mkpath(aFolder);
    return ::mount("card", QFile::encodeName(aFolder).constData(), "tmpfs", 0, "size=8g,mode=0700") == 0 ? 0 : errno;
}

void UnmountVolume(const QString& aFolder)
{
    ::umount2(QFile::encodeName(aFolder).constData(), MNT_DETACH);
}

// The in-dash detector's records among the controller's signals.
QStringList Units(const ControllerRecorder& aRecorder)
{
    QStringList units;
    for (const ControllerEvent& event : aRecorder.events)
        units << event.signal + QLatin1Char(' ') + QString::fromStdWString(event.record.Path());
    return units;
}
} // namespace

class tst_InDashVolumeRoad : public QObject
{
    Q_OBJECT

    DetectionFixture iWorld;
    std::unique_ptr<Platform::ScopedFactory<Platform::VolumeTable>> iRealTable;

private slots:
    void initTestCase();
    void checkerViewIsNoVolume();
    void largeCardOfFourPartsIsIdentified();
};

void tst_InDashVolumeRoad::initTestCase()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        QSKIP("no /dev/fuse: this kernel offers no FUSE, so the bundled checker cannot check a multi-part card");
    if (::unshare(CLONE_NEWNS) != 0)
        QSKIP("no mount namespace of its own: mounting a card volume needs the right to administer mounts");
    // In a chroot whose root is no mount point of its own the mounts cannot
    // be made private: the card volume mounted below would reach the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        QSKIP(qPrintable(QStringLiteral("the mounts cannot be made private here (%1): the root is no mount point, as in a chroot")
                             .arg(QString::fromLocal8Bit(strerror(errno)))));
    SessionHarness::InitProcess();
    iWorld.Install();
    iWorld.Reset();
    // The machine's volume table in place of the fake.
    iRealTable.reset(new Platform::ScopedFactory<Platform::VolumeTable>(
        Platform::VolumeTable::Factory([] { return std::make_shared<Platform::MountInfoVolumeTable>(); })));
    DeviceNavFactory::GetInstance(nullptr)->SetPluginPath(
        0x1000, QStringLiteral(RD_BUNDLE_DIR "/Contents/PlugIns/libNavDashManager.so"));
    QVERIFY(QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/e2fsck")).isExecutable());
}

void tst_InDashVolumeRoad::checkerViewIsNoVolume()
{
    // The view of one card, mounted by this program where its own watcher
    // reads the table (the view enters a namespace of this program's own,
    // which is the one the watcher then reads).
    CardImageFixture fixture;
    const QString viewed = UnitCard::Make(fixture, UnitCard::Files(), QStringLiteral("viewed"));
    QVERIFY(!viewed.isEmpty());
    ImagePartsView view;
    QString error;
    QVERIFY2(view.Open(QFile::encodeName(viewed + QStringLiteral("/VORLIX.000")), false, &error)
                 && view.Mount(&error),
             qPrintable(error));
    QVERIFY(MountTable().contains(" - fuse.vorlix-image vorlix-image "));

    UnitController controller(false, nullptr);
    ControllerRecorder recorder(controller);
    controller.Add(new DeviceNavInDashV3Detector);
    controller.StartUnitDetection(nullptr, 42);
    // A real card volume after it: once that one is a unit, the view has
    // long been seen.
    const QString image = fixture.FilePath(QStringLiteral("second.img"));
    QVERIFY(CardImageFixture::Populate(fixture.FilePath(QStringLiteral("second")), UnitCard::Files()));
    QVERIFY(CardImageFixture::MakeImage(image, 8 << 20, 1024, fixture.FilePath(QStringLiteral("second"))));
    const QString volume = iWorld.folders.filePath(QStringLiteral("second-volume"));
    QCOMPARE(MountVolume(volume), 0);
    QCOMPARE(CardImageFixture::Split(image, volume, 3 << 20).size(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.events.empty(), 30000);
    QCOMPARE(Units(recorder), QStringList{QStringLiteral("added ") + volume});

    controller.Stop();
    QVERIFY(view.Unmount());
    UnmountVolume(volume);
}

void tst_InDashVolumeRoad::largeCardOfFourPartsIsIdentified()
{
    SessionHarness h;
    CaretakerManager* c = h.manager.get();
    DeviceStatusInlineServer::GetInstance()->SetSupportedBrands(QStringLiteral("CK"), {QStringLiteral("Kestrin")});

    // The card's image, made before the card is inserted.
    CardImageFixture fixture;
    QMap<QString, QByteArray> files = CardImageFixture::LargeCardFiles();
    const QMap<QString, QByteArray> unit = UnitCard::Files();
    for (auto it = unit.constBegin(); it != unit.constEnd(); ++it)
        files.insert(it.key(), it.value());
    const QString image = fixture.FilePath(QStringLiteral("card.img"));
    QVERIFY(CardImageFixture::Populate(fixture.FilePath(QStringLiteral("content")), files));
    QVERIFY(CardImageFixture::MakeImage(image, 6 * kGiB + kGiB / 2, 4096, fixture.FilePath(QStringLiteral("content")),
                                        {QStringLiteral("-N"), QStringLiteral("768")}));
    QVERIFY(CardImageFixture::Debugfs(image, QStringLiteral("bmap /device/device.dat 0")).trimmed().toLongLong() * 4096
            > 4 * kGiB);

    UnitController controller(false, nullptr);
    ControllerRecorder recorder(controller);
    connect(&controller, &UnitController::deviceAdded, c, &CaretakerManager::onDeviceArrival);
    connect(&controller, &UnitController::deviceUpdated, c, &CaretakerManager::onDeviceArrival);
    connect(&controller, &UnitController::deviceRemoved, c, &CaretakerManager::onDeviceRemoval);
    controller.Add(new DeviceNavInDashV3Detector);
    controller.StartUnitDetection(nullptr, 42);
    QSignalSpy inDashMessage(c, &CaretakerManager::showInDashV3DeviceMessage);

    // The card inserted: the volume is mounted and holds the parts by the
    // time the watcher reads the table (it runs on this thread).
    const QString volume = iWorld.folders.filePath(QStringLiteral("dash"));
    QCOMPARE(MountVolume(volume), 0);
    const QStringList parts = CardImageFixture::Split(image, volume, 2 * kGiB);
    QCOMPARE(parts.size(), 4);

    QVERIFY(inDashMessage.wait(120000));
    QCOMPARE(inDashMessage.count(), 1);
    QPointer<NavUnitManager> m = h.peer->DeviceManager();
    QVERIFY(m);
    QCOMPARE(m->metaObject()->className(), "NavDashManager");
    QCOMPARE(m->MUID(), QStringLiteral("UNIT42AB"));
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    QCOMPARE(store->GetRSID(QStringLiteral("UNIT42AB")), QStringLiteral("AB12CD"));
    QCOMPARE(store->GetVehicleBrand(store->GetVehicleInfo(m->Device())), QStringLiteral("Kestrin Motors"));
    QCOMPARE(store->GetEXT3ImageName(QStringLiteral("UNIT42AB")), QStringLiteral("VORLIX.000"));
    // One unit all along, added once and never removed: the check's own
    // mount never reached the watcher, and nothing of it is left.
    const QStringList units = Units(recorder);
    QCOMPARE(units.filter(QStringLiteral("added ")), QStringList{QStringLiteral("added ") + volume});
    QCOMPARE(units.filter(QStringLiteral("removed ")), QStringList());
    QCOMPARE(units.filter(volume).size(), units.size());
    QVERIFY(!MountTable().contains("vorlix-image"));
    QCOMPARE(QDir(iWorld.folders.path()).entryList({QStringLiteral("vorlix-image-check*")}, QDir::AllEntries),
             QStringList());

    controller.Stop();
    UnmountVolume(volume);
}

QTEST_GUILESS_MAIN(tst_InDashVolumeRoad)
#include "tst_InDashVolumeRoad.moc"
