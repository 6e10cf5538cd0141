/*
 * Checks the device record classes against real folders in a temporary directory and against
 * BareVolume objects whose live count exposes leaks. The mass-storage tests cover volume order,
 * ownership and deep copies, and the in-dash tests cover its different path rules and the search
 * for a VORLIX image. A device takes ownership of the volumes passed to AddVolume, so the tests
 * allocate them with new and follow them through LiveCount(). init() and cleanup() both require
 * that count to be zero, which ties each test to releasing what it made.
 */
#include "DeviceNavEthernet.h"
#include "DeviceNavInDashV3.h"
#include "DeviceNavMassStorage.h"
#include "BareVolume.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{
std::wstring W(const QString& aText)
{
    return aText.toStdWString();
}

// Creates an empty file, or empties an existing one. The permissions are set after closing, so a
// read-only mode does not get in the way of creating it. A failed QVERIFY here returns from this
// helper only: the test is marked failed, but the calling function carries on.
void Touch(const QString& aPath, QFile::Permissions aPermissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile file(aPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(file.setPermissions(aPermissions));
}

// The path has the form of a USB identifier, not of a folder, so a test can tell when a volume's
// folder has replaced it.
const DeviceNav kStorageUsb(L"SER1", L"//7E2D//1//SER1", 0x7E2D, 0x0001);
} // namespace

class tst_DeviceClasses : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void massStorageOrdersAndDeduplicatesVolumes();
    void internalVolumeTakesOverOnlyAnExistingPath();
    void removeVolumeReleasesOnlyItsOwn();
    void copiesDeepCopyVolumes();
    void cloneKeepsClass();
    void makeAbsolute();
    void inDashTestsItsOwnPath();
    void inDashSameDeviceIgnoresCase();
    void getImageExt3_data();
    void getImageExt3();
    void imageExt3OfRecord();

private:
    std::unique_ptr<QTemporaryDir> iDir;
    std::unique_ptr<LogCapture> iLog;
};

void tst_DeviceClasses::init()
{
    // The count is shared by all tests in the process, so a leftover volume would shift the
    // numbers the next test compares.
    QCOMPARE(BareVolume::LiveCount(), 0);
    iDir.reset(new QTemporaryDir);
    QVERIFY(iDir->isValid());
    // The log capture is made once and kept for the later tests, while the temporary folder is new
    // for each one.
    if (!iLog)
        iLog.reset(new LogCapture);
}

void tst_DeviceClasses::cleanup()
{
    // The test function's locals are already gone here, so a volume still counted was released by
    // nobody.
    QCOMPARE(BareVolume::LiveCount(), 0);
}

void tst_DeviceClasses::massStorageOrdersAndDeduplicatesVolumes()
{
    QDir dir(iDir->path());
    QVERIFY(dir.mkdir("card") && dir.mkdir("internal") && dir.mkdir("card2"));
    // The marker may be a folder as well as a file.
    QVERIFY(dir.mkpath("internal/internal.dat"));
    // Only the folder "internal" holds the internal.dat marker, and that is what IsInternalVolume
    // tells it from "card" by.
    const QString card = dir.filePath("card");
    const QString internal = dir.filePath("internal");

    DeviceNavMassStorage device(kStorageUsb);
    QVERIFY(!device.HasEmptySDCardSlot());
    QVERIFY(!device.IsInternalVolume(W(card)));
    QVERIFY(device.IsInternalVolume(W(internal)));

    // The volumes go in as card, internal, card2 and are expected back as internal, card, card2:
    // the internal one moves to the front and the others keep their order of arrival.
    device.AddVolume(new BareVolume(1, W(card)));
    device.AddVolume(new BareVolume(2, W(internal)));
    device.AddVolume(new BareVolume(3, W(dir.filePath("card2"))));
    QCOMPARE(device.VolumeCount(), 3);
    QCOMPARE(device.GetVolume(0)->GetPath(), W(internal));
    QCOMPARE(device.GetVolume(1)->GetPath(), W(card));
    QCOMPARE(device.GetVolume(2)->GetPath(), W(dir.filePath("card2")));
    // With three volumes the valid indexes are 0 to 2. One past the end and a negative index both
    // give null.
    QVERIFY(device.GetVolume(3) == nullptr);
    QVERIFY(device.GetVolume(-1) == nullptr);

    // A second object for a path already listed is released at once.
    device.AddVolume(new BareVolume(4, W(card)));
    QCOMPARE(device.VolumeCount(), 3);
    // Three live objects, not four, show that the rejected duplicate was deleted and not just left
    // out. The caller must not use a volume after passing it in.
    QCOMPARE(BareVolume::LiveCount(), 3);

    // Paths match exactly.
    QVERIFY(device.HasPath(W(card)));
    // Neither a trailing slash nor a change of case is evened out, so callers must ask with the
    // very text the volume reports.
    QVERIFY(!device.HasPath(W(card + "/")));
    QVERIFY(!device.HasPath(W(card.toUpper())));
    // A null volume is ignored and takes no place in the list.
    device.AddVolume(nullptr);
    QCOMPARE(device.VolumeCount(), 3);
}

void tst_DeviceClasses::internalVolumeTakesOverOnlyAnExistingPath()
{
    QDir dir(iDir->path());
    QVERIFY(dir.mkdir("internal"));
    Touch(dir.filePath("internal/internal.dat"));
    const QString internal = dir.filePath("internal");

    DeviceNavMassStorage usb(kStorageUsb);
    usb.AddVolume(new BareVolume(1, W(internal)));
    // Adding the internal volume replaces the identifier //7E2D//1//SER1 with the volume's folder.
    QCOMPARE(usb.Path(), W(internal));

    // With an empty path there is nothing to take over: the volume is listed all the same, but the
    // path stays empty.
    DeviceNav noPath(L"SER2", L"", 0x7E2D, 0x0001);
    DeviceNavMassStorage pathless(noPath);
    pathless.AddVolume(new BareVolume(2, W(internal)));
    QVERIFY(pathless.Path().empty());
    QCOMPARE(pathless.VolumeCount(), 1);
}

void tst_DeviceClasses::removeVolumeReleasesOnlyItsOwn()
{
    DeviceNavMassStorage device(kStorageUsb);
    auto* own = new BareVolume(1, L"/media/A");
    device.AddVolume(own);
    // Same id and same path as the device's own volume, but a different object, and one on the
    // stack. Removal must match by pointer: matching by value would release the wrong object.
    BareVolume foreign(1, L"/media/A");

    QVERIFY(!device.RemoveVolume(&foreign));
    QVERIFY(!device.RemoveVolume(nullptr));
    // Both refused calls leave own and foreign alive. Removing own then leaves one, the local that
    // ends with this function, so cleanup() still finds zero.
    QCOMPARE(BareVolume::LiveCount(), 2);
    QVERIFY(device.RemoveVolume(own));
    QCOMPARE(device.VolumeCount(), 0);
    QCOMPARE(BareVolume::LiveCount(), 1);
}

void tst_DeviceClasses::copiesDeepCopyVolumes()
{
    auto original = std::make_unique<DeviceNavMassStorage>(kStorageUsb);
    original->AddVolume(new BareVolume(1, L"/media/A"));
    original->AddVolume(new BareVolume(2, L"/media/B"));
    original->SetEmptySDCardSlot(true);

    std::unique_ptr<DeviceNav> clone(original->Clone());
    auto* cloned = dynamic_cast<DeviceNavMassStorage*>(clone.get());
    QVERIFY(cloned);
    DeviceNavMassStorage assigned(kStorageUsb);
    // The target already owns a volume, so the assignment has to release it as well as copy the
    // new ones.
    assigned.AddVolume(new BareVolume(9, L"/media/Z"));
    assigned = *original;
    // Two volumes each in the original, the clone and the assigned object make 6. Had /media/Z
    // survived the assignment, there would be 7.
    QCOMPARE(BareVolume::LiveCount(), 6);

    for (const DeviceNavMassStorage* copy : std::initializer_list<const DeviceNavMassStorage*>{cloned, &assigned}) {
        QVERIFY(copy->HasEmptySDCardSlot());
        QCOMPARE(copy->VolumeCount(), 2);
        // A different pointer with the same path shows a deep copy. A shared pointer would be
        // deleted twice.
        QVERIFY(copy->GetVolume(0) != original->GetVolume(0));
        QCOMPARE(copy->GetVolume(0)->GetPath(), std::wstring(L"/media/A"));
        QCOMPARE(copy->GetVolume(1)->GetPath(), std::wstring(L"/media/B"));
    }
    // The original goes first, to show that the copies do not lean on its volumes: 6 less 2 leaves
    // 4, and without the clone 2.
    original.reset();
    QCOMPARE(BareVolume::LiveCount(), 4);
    QCOMPARE(cloned->GetVolume(1)->GetPath(), std::wstring(L"/media/B"));
    clone.reset();
    QCOMPARE(BareVolume::LiveCount(), 2);
}

// Clone() hands back a DeviceNav pointer, so only a dynamic_cast shows whether the derived class
// survived. The in-dash members get values other than their defaults, so that a member the clone
// forgets shows up.
void tst_DeviceClasses::cloneKeepsClass()
{
    const DeviceNav base(L"ABC", L"//7E2D//564C//ABC", 0x7E2D, 0x564C);
    DeviceNavEthernet ethernet(base);
    DeviceNavInDashV3 inDash(DeviceNav(L"", L"/media/CARD", 0x7E2D, 0x1000));
    inDash.SetVersion("1.2");
    inDash.SetIsIdentified(true);
    inDash.SetBackupImagePath("/backup/VORLIX.000");
    inDash.SetIsCorruptImage(true);

    std::unique_ptr<DeviceNav> a(ethernet.Clone());
    QVERIFY(dynamic_cast<DeviceNavEthernet*>(a.get()));
    QVERIFY(*a == base);

    std::unique_ptr<DeviceNav> b(inDash.Clone());
    auto* c = dynamic_cast<DeviceNavInDashV3*>(b.get());
    QVERIFY(c);
    QCOMPARE(c->Version(), QStringLiteral("1.2"));
    QVERIFY(c->IsIdentified());
    QCOMPARE(c->BackupImagePath(), QStringLiteral("/backup/VORLIX.000"));
    QVERIFY(c->IsCorruptImage());

    // Made from a plain record, the class's own members start empty.
    DeviceNavInDashV3 fresh(*b);
    // The expression *b has the static type DeviceNav although the object is a DeviceNavInDashV3,
    // so the constructor taking a plain record is chosen and not the copy constructor. That is why
    // the values set above do not arrive here.
    QVERIFY(fresh.Version().isEmpty());
    QVERIFY(!fresh.IsIdentified());
    QVERIFY(!fresh.IsCorruptImage());
}

void tst_DeviceClasses::makeAbsolute()
{
    DeviceNavMassStorage device(DeviceNav(L"", L"/media/NAV", 0x7E2D, 0x0001));
    // A relative name is joined to the device's path with a single slash, while a name that is
    // already absolute comes back unchanged.
    QCOMPARE(device.MakeAbsolute("maps/a.map", false), QStringLiteral("/media/NAV/maps/a.map"));
    QCOMPARE(device.MakeAbsolute("/etc/other", true), QStringLiteral("/etc/other"));
}

void tst_DeviceClasses::inDashTestsItsOwnPath()
{
    DeviceNavInDashV3 device(DeviceNav(L"", L"/media/CARD", 0x7E2D, 0x1000));
    QVERIFY(device.HasPath(L"/media/CARD"));

    // A volume on the device's own path is not listed but is still deleted, as both counts at zero
    // show.
    device.AddVolume(new BareVolume(1, L"/media/CARD"));
    QCOMPARE(device.VolumeCount(), 0);
    QCOMPARE(BareVolume::LiveCount(), 0);

    // Unlike the mass-storage device, this one keeps two volumes with the same path. HasPath stays
    // false for them too, since it answers for the device's own path and not for the list.
    device.AddVolume(new BareVolume(2, L"/media/OTHER"));
    device.AddVolume(new BareVolume(3, L"/media/OTHER"));
    QCOMPARE(device.VolumeCount(), 2);
    QVERIFY(!device.HasPath(L"/media/OTHER"));
}

void tst_DeviceClasses::inDashSameDeviceIgnoresCase()
{
    const DeviceNavInDashV3 a(DeviceNav(L"", L"/media/Card", 0x7E2D, 0x1000));
    DeviceNavInDashV3 b(DeviceNav(L"", L"/media/other", 0x7E2D, 0x1000));
    // The two records differ only in their paths, so the path alone decides. Once b has the same
    // path in other letter case, the in-dash rule accepts it. The last check names DeviceNav:: in
    // the call itself, because a cast alone would still reach an override.
    QVERIFY(!a.DetectedSameDevice(b));
    b.SetPath(L"/MEDIA/CARD");
    QVERIFY(a.DetectedSameDevice(b));
    // Plain records keep the exact rule.
    QVERIFY(!static_cast<const DeviceNav&>(b).DeviceNav::DetectedSameDevice(a));
}

// The rows set out the order of choice: VORLIX.000 wins even if read-only, VORLIX.001 is the
// fallback and must be writable, and folders of those names do not count. A %1 in the logged text
// stands for the test folder, whose name differs from run to run.
void tst_DeviceClasses::getImageExt3_data()
{
    QTest::addColumn<QStringList>("files");     // name:mode, mode "ro" or "rw"; name/ for a folder
    QTest::addColumn<QString>("expected");       // file name found, "" for none
    QTest::addColumn<QString>("logged");

    QTest::newRow("first part") << QStringList{"VORLIX.000:rw", "VORLIX.001:rw"} << "VORLIX.000" << "";
    QTest::newRow("read-only first part is fine") << QStringList{"VORLIX.000:ro"} << "VORLIX.000" << "";
    QTest::newRow("writable second part")
        << QStringList{"VORLIX.001:rw"} << "VORLIX.001" << "VLFS mount point 'VORLIX.000' not found.";
    QTest::newRow("read-only second part")
        << QStringList{"VORLIX.001:ro"} << "" << "|Warning|DeviceNavInDashV3::GetImageExt3|VLFS mount point '%1/VORLIX.001' exists but read-only.";
    QTest::newRow("folder named like a part") << QStringList{"VORLIX.000/", "VORLIX.001/"} << ""
                                              << "VLFS mount point 'VORLIX.001' not found.";
    QTest::newRow("no image") << QStringList{"other.txt:rw"} << "" << "VLFS mount point 'VORLIX.001' not found.";
}

// Builds the row's files, then asks GetImageExt3 twice, once with the folder's path and once with
// a volume on that folder, and requires the same answer from both.
void tst_DeviceClasses::getImageExt3()
{
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QFETCH(QString, logged);

    QDir dir(iDir->path());
    for (const QString& entry : files) {
        if (entry.endsWith('/')) {
            QVERIFY(dir.mkdir(entry.chopped(1)));
            continue;
        }
        // An entry such as "VORLIX.001:ro" splits into the file name and the mode. Each entry that
        // is not a folder needs the colon, since parts[1] is read without a check.
        const QStringList parts = entry.split(':');
        Touch(dir.filePath(parts[0]), parts[1] == "rw" ? QFile::ReadOwner | QFile::WriteOwner
                                                       : QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    iLog->Text();

    // Both outputs start with values that a failed search must not leave behind, so the test
    // notices if they are not reset to a null string and NoImage.
    QString image = "not touched";
    DeviceNavInDashV3::FileSystemImageTypes type = DeviceNavInDashV3::Ext3Image;
    const bool found = DeviceNavInDashV3::GetImageExt3(dir.path(), image, type);
    QCOMPARE(found, !expected.isEmpty());
    if (found) {
        QCOMPARE(image, dir.filePath(expected));
        QCOMPARE(type, DeviceNavInDashV3::Ext3Image);
    } else {
        QVERIFY(image.isNull());
        QCOMPARE(type, DeviceNavInDashV3::NoImage);
    }
    const QString log = iLog->Text();
    QVERIFY2(log.contains(QStringLiteral("|Trace|DeviceNavInDashV3::GetImageExt3|Find VLFS/EXT3 image at: ") + dir.path()),
             qPrintable(log));
    // arg() is called only for texts with a placeholder, because Qt prints a warning when there is
    // none to fill.
    if (!logged.isEmpty())
        QVERIFY2(log.contains(logged.contains("%1") ? logged.arg(dir.path()) : logged), qPrintable(log));

    // The same choice for a volume that has only the interface: its file
    // system is asked.
    const BareVolume volume(1, W(dir.path()));
    QString fromVolume = "not touched";
    DeviceNavInDashV3::FileSystemImageTypes volumeType = DeviceNavInDashV3::Ext3Image;
    // These results are compared with those of the first call and not with the table, so the two
    // overloads cannot drift apart.
    QCOMPARE(DeviceNavInDashV3::GetImageExt3(volume, fromVolume, volumeType), found);
    QCOMPARE(fromVolume, image);
    QCOMPARE(volumeType, type);
}

void tst_DeviceClasses::imageExt3OfRecord()
{
    QString image = "x";
    DeviceNavInDashV3::FileSystemImageTypes type = DeviceNavInDashV3::Ext3Image;
    // A folder that does not exist counts as not found and still resets the image name.
    QVERIFY(!DeviceNavInDashV3::GetImageExt3(iDir->filePath("missing"), image, type));
    QVERIFY(image.isNull());

    iLog->Text();
    DeviceNavInDashV3 pathless(DeviceNav(L"", L"", 0x7E2D, 0x1000));
    QVERIFY(pathless.ImageExt3().isNull());
    QVERIFY(iLog->Text().contains("|Warning|DeviceNavInDashV3::ImageExt3|missing volume"));

    DeviceNavInDashV3 empty(DeviceNav(L"", W(iDir->path()), 0x7E2D, 0x1000));
    QVERIFY(empty.ImageExt3().isEmpty());

    // The same object is asked again after the file appears and now finds it, so ImageExt3 must
    // look at the disk on each call and not keep an earlier answer.
    Touch(iDir->filePath("VORLIX.000"));
    QCOMPARE(empty.ImageExt3(), iDir->filePath("VORLIX.000"));
}

QTEST_GUILESS_MAIN(tst_DeviceClasses)
#include "tst_DeviceClasses.moc"
