// The platform volume manager and volume objects over the fake volume table
// (entries pointing at real temporary folders), and over the machine's table
// in a private mount namespace.
#include "FakeVolumeTable.h"
#include "MountInfoVolumeTable.h"
#include "PlatformFactory.h"
#include "VolumeManagerMac.h"
#include "VolumePropertiesMac.h"
#include "VolumeSubscriberInterface.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <sched.h>
#include <sys/mount.h>

using Platform::FakeVolumeTable;
using Platform::VolumeEntry;

namespace {

class Subscriber : public VolumeSubscriberInterface
{
public:
    QStringList added;
    QStringList removed;
    std::function<void()> onNew;
    std::function<void(const QString&)> onLine;
    void NotifyNew(const VolumeProperties& aVolume) override
    {
        added.append(QString::fromStdWString(aVolume.GetPath()));
        if (onNew) {
            auto hook = std::move(onNew);
            hook();
        }
    }
    void NotifyDelete(const VolumeProperties& aVolume) override { removed.append(QString::fromStdWString(aVolume.GetPath())); }
    void LogInformation(const char*, const std::string& aText) override
    {
        if (onLine)
            onLine(QString::fromStdString(aText));
    }
    void LogInformation(const char*, const std::wstring& aText) override
    {
        if (onLine)
            onLine(QString::fromStdWString(aText));
    }
};

VolumeEntry Entry(const QString& aMountPoint, const QString& aFsType = QStringLiteral("vfat"),
                  const QString& aSource = QStringLiteral("/dev/sdb1"), const QString& aDevice = QString(),
                  const QString& aRoot = QStringLiteral("/"))
{
    static int minor = 100;
    VolumeEntry entry;
    entry.device = aDevice.isEmpty() ? QStringLiteral("8:%1").arg(++minor) : aDevice;
    entry.root = aRoot;
    entry.mountPoint = aMountPoint;
    entry.source = aSource;
    entry.fsType = aFsType;
    return entry;
}

} // namespace

class tst_VolumeManagerMac : public QObject
{
    Q_OBJECT

    QTemporaryDir iDir;
    QString Folder(const QString& aName)
    {
        const QString path = iDir.filePath(aName);
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    void onlyLocalVolumesAreKnown()
    {
        auto table = std::make_shared<FakeVolumeTable>();
        const QString card = Folder(QStringLiteral("card"));
        table->Mount(Entry(card, QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"), QStringLiteral("8:17")));
        table->Mount(Entry(Folder(QStringLiteral("bind")), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"), QStringLiteral("8:17")));
        table->Mount(Entry(Folder(QStringLiteral("sub")), QStringLiteral("ext4"), QStringLiteral("/dev/sda1"), QStringLiteral("8:1"), QStringLiteral("/home")));
        table->Mount(Entry(Folder(QStringLiteral("nfs")), QStringLiteral("nfs4"), QStringLiteral("server:/x")));
        table->Mount(Entry(Folder(QStringLiteral("dvd")), QStringLiteral("iso9660"), QStringLiteral("/dev/sr0")));
        table->Mount(Entry(Folder(QStringLiteral("proc")), QStringLiteral("proc"), QStringLiteral("proc")));

        VolumeManagerMac manager(table);
        Subscriber subscriber;
        manager.InitialRefresh(nullptr);
        QVERIFY(manager.IsWatching());
        manager.SubscribeAndReport(subscriber, true);
        QCOMPARE(subscriber.added, QStringList { card });
        const auto* volume = static_cast<const VolumePropertiesMac*>(manager.KnownVolumes().front());
        QVERIFY(volume->TotalSize() > 0);
        QVERIFY(volume->BlockSize() > 0);
    }

    void mountsAndUnmountsAreReported()
    {
        auto table = std::make_shared<FakeVolumeTable>();
        VolumeManagerMac manager(table);
        Subscriber subscriber;
        manager.InitialRefresh(nullptr);
        manager.SubscribeAndReport(subscriber, true);
        QVERIFY(subscriber.added.isEmpty());

        const QString first = Folder(QStringLiteral("first"));
        const int id = table->Mount(Entry(first));
        QCOMPARE(subscriber.added, QStringList { first });
        // A network volume mounted: no refresh, never known.
        table->Mount(Entry(Folder(QStringLiteral("share")), QStringLiteral("cifs"), QStringLiteral("//server/share")));
        QCOMPARE(subscriber.added.size(), 1);
        QCOMPARE(manager.KnownVolumes().size(), size_t(1));

        table->Remove(id);
        QCOMPARE(subscriber.removed, QStringList { first });
        QVERIFY(manager.KnownVolumes().empty());

        // After Unregister the table's notices are no longer followed.
        manager.Unregister();
        QVERIFY(!table->IsWatching());
        table->Mount(Entry(Folder(QStringLiteral("late"))));
        QCOMPARE(subscriber.added.size(), 1);
    }

    void anUnmountOfAStillListedVolumeIsReportedAtOnce()
    {
        auto table = std::make_shared<FakeVolumeTable>();
        const QString path = Folder(QStringLiteral("listed"));
        const int id = table->Mount(Entry(path));
        VolumeManagerMac manager(table);
        Subscriber subscriber;
        manager.InitialRefresh(nullptr);
        manager.SubscribeAndReport(subscriber, true);
        manager.VolumeChange(id, VolumeManagerMac::kVolumeUnmounted);
        QCOMPARE(subscriber.removed, QStringList { path });
    }

    void aMountDuringAReportIsPostponedNotLost()
    {
        auto table = std::make_shared<FakeVolumeTable>();
        VolumeManagerMac manager(table);
        Subscriber subscriber;
        manager.InitialRefresh(nullptr);
        manager.SubscribeAndReport(subscriber, true);
        const QString first = Folder(QStringLiteral("one"));
        const QString second = Folder(QStringLiteral("two"));
        // While the first volume is reported, the second is mounted.
        subscriber.onNew = [&] {
            table->Mount(Entry(second));
            QCOMPARE(manager.GetState(), int(VolumeManager::kStateRefreshOwed));
        };
        table->Mount(Entry(first));
        QCOMPARE(subscriber.added, (QStringList { first, second }));
        QCOMPARE(manager.GetState(), int(VolumeManager::kStateIdle));
    }

    // A volume's file system is asked before the volume is known: one that
    // does not answer holds nothing up beyond its bound and is reported when
    // it answers; shares are never asked.
    void aVolumeIsReportedOnceItsFileSystemAnswers()
    {
        auto table = std::make_shared<FakeVolumeTable>();
        const QString quiet = Folder(QStringLiteral("quiet"));
        const QString card = Folder(QStringLiteral("card-present"));
        const QString quietLater = Folder(QStringLiteral("quiet-later"));
        const QString cardLater = Folder(QStringLiteral("card-later"));
        const QString goes = Folder(QStringLiteral("goes"));
        table->silent = {quiet, quietLater, goes};
        // Present at the start: the card is reported at once.
        table->Mount(Entry(quiet));
        table->Mount(Entry(card));
        VolumeManagerMac manager(table);
        Subscriber subscriber;
        QStringList lines;
        subscriber.onLine = [&lines](const QString& aLine) { lines.append(aLine); };
        manager.InitialRefresh(nullptr);
        manager.SubscribeAndReport(subscriber, true);
        QCOMPARE(subscriber.added, QStringList{card});
        table->Answer(quiet);
        QCOMPARE(subscriber.added, (QStringList{card, quiet}));

        // Mounted together, the quiet one first: the card waits for the
        // quiet one's bound, then comes first; the quiet one when it answers.
        table->Mount(Entry(quietLater));
        table->Mount(Entry(cardLater));
        QCOMPARE(subscriber.added.size(), 2);
        table->Overdue(quietLater);
        QCOMPARE(subscriber.added, (QStringList{card, quiet, cardLater}));
        QVERIFY(lines.contains(
            QStringLiteral("VolumeManagerMac::Refresh::volume does not answer, reported when it does: ") + quietLater));
        table->Answer(quietLater);
        QCOMPARE(subscriber.added, (QStringList{card, quiet, cardLater, quietLater}));

        // Gone before it answered: never reported.
        table->Remove(table->Mount(Entry(goes)));
        table->Answer(goes);
        QCOMPARE(subscriber.added.size(), 4);
        QVERIFY(subscriber.removed.isEmpty());

        // Shares (FUSE ones among them) and discs are never asked.
        table->Mount(Entry(Folder(QStringLiteral("sshfs")), QStringLiteral("fuse.sshfs"), QStringLiteral("me@host:")));
        table->Mount(
            Entry(Folder(QStringLiteral("slow")), QStringLiteral("fuse.slowshare"), QStringLiteral("slowshare")));
        table->Mount(Entry(Folder(QStringLiteral("disc")), QStringLiteral("iso9660"), QStringLiteral("/dev/sr0")));
        QCOMPARE(table->asked, (QStringList{quiet, card, quietLater, cardLater, goes}));
        QCOMPARE(subscriber.added.size(), 4);
    }

    // The kernel gives the id of a mount that went to the next one at once.
    // A card pulled while its question was out and another card under its
    // id, both in one change of the table: the new card is asked about and
    // reported, and what was asked of the pulled one is taken for nothing.
    void aQuestionBelongsToTheMountItWasAskedAbout()
    {
        auto table = std::make_shared<FakeVolumeTable>();
        const QString pulled = Folder(QStringLiteral("pulled"));
        const QString inserted = Folder(QStringLiteral("inserted"));
        table->silent = {pulled};
        VolumeManagerMac manager(table);
        Subscriber subscriber;
        manager.InitialRefresh(nullptr);
        manager.SubscribeAndReport(subscriber, true);
        VolumeEntry entry = Entry(pulled);
        entry.id = 4242;
        table->Mount(entry);
        QVERIFY(subscriber.added.isEmpty());

        table->notifyOnChange = false;
        table->Remove(entry.id);
        VolumeEntry next = Entry(inserted);
        next.id = entry.id;
        table->Mount(next);
        table->notifyOnChange = true;
        Q_EMIT table->changed();
        QCOMPARE(table->asked, (QStringList{pulled, inserted}));
        QCOMPARE(subscriber.added, QStringList{inserted});
        table->Answer(pulled);
        QCOMPARE(subscriber.added, QStringList{inserted});
    }

    // What the subscribers look at comes from the file system's answer: a
    // reported volume and its clones say what was there when it was asked,
    // and nothing that was not asked; a volume object made otherwise asks
    // the file system.
    void aReportedVolumeAnswersFromWhatItsFileSystemSaid()
    {
        auto table = std::make_shared<FakeVolumeTable>();
        const QString card = Folder(QStringLiteral("looked"));
        QVERIFY(QDir(card).mkpath(QStringLiteral("loopdir")));
        for (const char* name : {"VORLIX.000", "loopdir/loopback.ex3", "other"}) {
            QFile file(card + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        VolumeManagerMac manager(table);
        manager.LookUpWithEachVolume({"VORLIX.000", "loopdir/loopback.ex3", "VORLIX.001"});
        Subscriber subscriber;
        manager.InitialRefresh(nullptr);
        manager.SubscribeAndReport(subscriber, true);
        table->Mount(Entry(card));
        QCOMPARE(manager.KnownVolumes().size(), size_t(1));
        QVERIFY(QFile::remove(card + QStringLiteral("/VORLIX.000")));
        std::unique_ptr<IVolumeProperties> clone(manager.KnownVolumes().front()->Clone());
        for (const IVolumeProperties* volume : {static_cast<const IVolumeProperties*>(manager.KnownVolumes().front()),
                                                static_cast<const IVolumeProperties*>(clone.get())}) {
            QVERIFY(VolumeProperties::LookUp(*volume, "").isFolder);
            QVERIFY(VolumeProperties::LookUp(*volume, "VORLIX.000").isFile);
            QVERIFY(VolumeProperties::LookUp(*volume, "loopdir/loopback.ex3").exists);
            QVERIFY(!VolumeProperties::LookUp(*volume, "VORLIX.001").exists);
            QVERIFY(!VolumeProperties::LookUp(*volume, "other").exists);
            QVERIFY(volume->TotalSize() > 0);
        }
        // A volume object the manager did not make asks the file system.
        const std::unique_ptr<VolumeProperties> made(VolumeProperties::Create(card.toStdWString()));
        QVERIFY(!VolumeProperties::LookUp(*made, "VORLIX.000").exists);
        QVERIFY(VolumeProperties::LookUp(*made, "other").isFile);
    }

    void anUnreadableTableKeepsTheVolumes()
    {
        auto table = std::make_shared<FakeVolumeTable>();
        table->Mount(Entry(Folder(QStringLiteral("kept"))));
        VolumeManagerMac manager(table);
        Subscriber subscriber;
        manager.InitialRefresh(nullptr);
        manager.SubscribeAndReport(subscriber, true);
        table->readable = false;
        QVERIFY(manager.Refresh());
        manager.Cleanup();
        QVERIFY(subscriber.removed.isEmpty());
        QCOMPARE(manager.KnownVolumes().size(), size_t(1));
    }

    void volumeObjectsForPaths()
    {
        auto table = std::make_shared<FakeVolumeTable>();
        Platform::ScopedFactory<Platform::VolumeTable> installed(table);
        // A UTF-8 name stays itself on the way in and out.
        const QString card = Folder(QString::fromUtf8("K\xc3\xa4rtchen \xe2\x82\xac"));
        const int id = table->Mount(Entry(card));
        table->Mount(Entry(QStringLiteral("/")));
        QFile image(card + QStringLiteral("/VORLIX.000"));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.close();

        std::unique_ptr<VolumeProperties> volume(VolumeProperties::Create((card + QStringLiteral("/VORLIX.000")).toStdWString()));
        auto* mac = static_cast<VolumePropertiesMac*>(volume.get());
        QCOMPARE(mac->VolumeRefNum(), id);
        QCOMPARE(QString::fromStdWString(volume->GetPath()), card + QStringLiteral("/VORLIX.000"));
        QVERIFY(volume->TotalSize() > 0);
        QVERIFY(volume->FreeSize() > 0);
        QVERIFY(mac->CanWrite());

        VolumeManagerMac manager(table);
        Subscriber subscriber;
        manager.InitialRefresh(nullptr);
        manager.SubscribeAndReport(subscriber, true);
        QVERIFY(subscriber.added.contains(card));

        // The clone equals its source.
        std::unique_ptr<IVolumeProperties> clone(volume->Clone());
        QVERIFY(*clone == *volume);
        QVERIFY(!(*clone != *volume));
        QCOMPARE(clone->GetPath(), volume->GetPath());
        QCOMPARE(clone->TotalSize(), volume->TotalSize());
        QCOMPARE(clone->BlockSize(), volume->BlockSize());

        // A path on no volume: number 0, sizes 0, and nothing to unmount.
        std::unique_ptr<VolumeProperties> none(VolumeProperties::Create(L"/no/such/folder"));
        QCOMPARE(static_cast<VolumePropertiesMac*>(none.get())->VolumeRefNum(), 0);
        QCOMPARE(none->TotalSize(), Q_INT64_C(0));
        QCOMPARE(none->BlockSize(), Q_INT64_C(0));
        QCOMPARE(none->Unmount(), 2);
        QCOMPARE(none->Eject(), 2);
        QVERIFY(*none != *volume);

        // Locked: no write bit on the volume's root folder.
        QFile::setPermissions(card, QFile::ReadOwner | QFile::ExeOwner);
        QVERIFY(!mac->CanWrite());
        QFile::setPermissions(card, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QCOMPARE(volume->Unmount(), 1);
        QCOMPARE(table->unmountRequests, QStringList { card });
        QCOMPARE(volume->Eject(), 2); // gone already
    }

    void filesOnTheVolumeAreFound()
    {
        auto table = std::make_shared<FakeVolumeTable>();
        const QString root = Folder(QStringLiteral("files"));
        QFile file(root + QStringLiteral("/internal.dat"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const int id = table->Mount(Entry(root));
        VolumePropertiesMac volume(table, table->Entries()->at(0));
        QCOMPARE(volume.VolumeRefNum(), id);
        QVERIFY(volume.FileExists("internal.dat", false));
        QVERIFY(!volume.FileExists("internal", false));
        QVERIFY(volume.FileExists("nal.d", true));
        QVERIFY(!volume.FileExists("VORLIX", true));
    }

    // The whole chain on the machine's table, in a private mount namespace.
    void realMountsReachTheSubscriber()
    {
        if (::unshare(CLONE_NEWNS) != 0)
            QSKIP("mount namespaces are not permitted here (unshare refused)");
        // Without a private root the test's mounts would reach the machine.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("the root folder cannot be made a private mount here (it is no mount point)");
        const QString point = Folder(QString::fromUtf8("M\xc3\xbcller Karte"));
        VolumeManagerMac manager(std::make_shared<Platform::MountInfoVolumeTable>());
        Subscriber subscriber;
        manager.InitialRefresh(nullptr);
        manager.SubscribeAndReport(subscriber, true);

        // The machine's volumes come as their file systems answer, the new
        // one once.
        QVERIFY(::mount("rdcard", QFile::encodeName(point).constData(), "tmpfs", 0, "size=1m") == 0);
        QTRY_VERIFY(subscriber.added.contains(point));
        QCOMPARE(subscriber.added.count(point), 1);
        QVERIFY(::umount2(QFile::encodeName(point).constData(), 0) == 0);
        QTRY_COMPARE(subscriber.removed, QStringList { point });
    }
};

QTEST_GUILESS_MAIN(tst_VolumeManagerMac)
#include "tst_VolumeManagerMac.moc"
