// The layer's front: finding and mounting a card image in a folder,
// unmounting it, its free space and locked state, permissions given to a
// volume path (never writable for everyone), volume paths, the native folder
// utilities, and the ext-volume engine beneath them.
#include "MountedCard.h"
#include "VLFSDebug.h"
#include "VLFSDir.h"
#include "VLFSFile.h"
#include "VLFSFileEngine.h"
#include "VLFSFileInfo.h"
#include "VLFSFileSystemManager.h"

namespace
{
constexpr qint64 kMiB = 1024 * 1024;

// A key with a trailing slash makes an empty folder: "b/" becomes folder b, which permissionsAll()
// changes and engine() uses as the place for a hard link. The other keys are files, and their
// parent folders come with them.
QMap<QString, QByteArray> Content()
{
    return {{QStringLiteral("rsid.dat"), QByteArrayLiteral("RSID\n")},
            {QStringLiteral("device/device.dat"), PatternBytes(5000, 1)},
            {QStringLiteral("a/x"), QByteArrayLiteral("x")},
            {QStringLiteral("b/"), QByteArray()}};
}

// Scope guard for tests that mount through the manager directly. Locals are destroyed in reverse
// order, so it must be declared after the fixture: then the volumes are released while the card's
// parts still exist. It also runs when a QVERIFY returns early, so a failed test leaves no volume
// behind for the next one.
struct UnmountAll
{
    ~UnmountAll()
    {
        // The names are held in a local list, because the loop removes the very volumes it walks
        // over.
        const QStringList names = VLFSFileSystemManager::DriveList();
        for (const QString& name : names)
            VLFSFileSystemManager::UnmountEXT3(name, false);
    }
};
} // namespace

class tst_VLFSFileSystemManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // When a check fails here, Qt Test runs none of the test functions, and the message is the
        // name of the tool that was not found.
        for (const char* tool : {"mke2fs", "debugfs", "e2fsck", "dumpe2fs"})
            QVERIFY2(!CardImageFixture::Tool(QLatin1String(tool)).isEmpty(), tool);
    }

    // Qt Test calls this after each test function, so a volume left mounted is reported against
    // the test that left it. Volume names such as ext00:/ are written out in these tests and rely
    // on an empty drive list at the start.
    void cleanup() { QVERIFY(VLFSFileSystemManager::DriveList().isEmpty()); }

    void spyInfo()
    {
        // Switched off means level 2 here, not 0.
        VLFSFileSystemManager::SwitchOffSpyInfo();
        QCOMPARE(VLFS::spyLevel(), 2);
    }

    void findImage()
    {
        CardImageFixture fixture;
        // Two MiB in parts of one MiB give VORLIX.000 and VORLIX.001, and both names are used
        // below.
        const QString first = fixture.MakeCard(Content(), 2 * kMiB, kMiB);
        const QString folder = QFileInfo(first).path();
        QCOMPARE(VLFSFileSystemManager::FindEXT3ImageInPath(folder), folder + QStringLiteral("/VORLIX.000"));
        // A trailing slash on the folder must not lead to a doubled slash in the result.
        QCOMPARE(VLFSFileSystemManager::FindEXT3ImageInPath(folder + QLatin1Char('/')),
                 folder + QStringLiteral("/VORLIX.000"));
        QCOMPARE(VLFSFileSystemManager::FindEXT3ImageInPath(first), first);
        // A path that already names a part comes back unchanged. It is not turned into the path of
        // the first part.
        const QString second = folder + QStringLiteral("/VORLIX.001");
        QCOMPARE(VLFSFileSystemManager::FindEXT3ImageInPath(second), second);
        // The three misses give an empty string: a folder with no part directly in it, a folder
        // that does not exist, and a path on a volume.
        QCOMPARE(VLFSFileSystemManager::FindEXT3ImageInPath(fixture.Path()), QString());
        QCOMPARE(VLFSFileSystemManager::FindEXT3ImageInPath(fixture.FilePath(QStringLiteral("none"))), QString());
        QCOMPARE(VLFSFileSystemManager::FindEXT3ImageInPath(QStringLiteral("ext00:/")), QString());
    }

    void mountAndUnmount()
    {
        CardImageFixture fixture;
        UnmountAll unmount; // before the fixture's folder goes
        const QString first = fixture.MakeCard(Content(), 2 * kMiB, kMiB);
        const QString folder = QFileInfo(first).path();
        QCOMPARE(VLFSFileSystemManager::MountEXT3(fixture.Path(), false), QString());
        const QString volume = VLFSFileSystemManager::MountEXT3(folder, false);
        QCOMPARE(volume, QStringLiteral("ext00:/"));
        // Mounting a card that is already mounted, by folder or by first part, returns the
        // existing volume name. The drive list keeps its single entry.
        QCOMPARE(VLFSFileSystemManager::MountEXT3(folder, true), volume);
        QCOMPARE(VLFSFileSystemManager::MountExt3Image(first, true), volume);
        QCOMPARE(VLFSFileSystemManager::DriveList(), QStringList(volume));
        QVERIFY(!VLFSFileSystemManager::IsEXT3ImageReadOnly(volume));
        QVERIFY(!VLFSFileSystemManager::IsEXT3ImageReadOnly(QStringLiteral("ext00:")));

        // A native path names no volume, so nothing is unmounted and the result is empty.
        QCOMPARE(VLFSFileSystemManager::UnmountEXT3(fixture.Path(), false), QString());
        // A path of a file on the volume is enough to unmount it, and the result is the native
        // path of the first part. Repeating the call finds no volume and returns an empty string,
        // which is how a caller tells the two cases apart.
        QCOMPARE(VLFSFileSystemManager::UnmountEXT3(QStringLiteral("ext00:/device/device.dat"), false), first);
        QCOMPARE(VLFSFileSystemManager::UnmountEXT3(QStringLiteral("ext00:/device/device.dat"), false), QString());
        QVERIFY(VLFSFileSystemManager::DriveList().isEmpty());

        // The card has parts 000 and 001, so 0FF names a part that is not there and the mount
        // fails with an empty string.
        QCOMPARE(VLFSFileSystemManager::MountExt3Image(folder + QStringLiteral("/VORLIX.0FF"), true), QString());
        // The name ext00:/ was released by the unmount and is given out again.
        QCOMPARE(VLFSFileSystemManager::MountExt3Image(first, true), volume);
        QCOMPARE(VLFSFileSystemManager::UnMountExt3Image(QStringLiteral("ext00:")), first);
    }

    void lockedImage()
    {
        CardImageFixture fixture;
        UnmountAll unmount; // before the fixture's folder goes
        const QString first = fixture.MakeCard(Content(), 2 * kMiB, kMiB);
        // Without write permission on the first part the mount still succeeds, but the volume is
        // reported as read-only.
        QVERIFY(QFile::setPermissions(first, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        const QString volume = VLFSFileSystemManager::MountEXT3(first, true);
        QVERIFY(!volume.isEmpty());
        QVERIFY(VLFSFileSystemManager::IsEXT3ImageReadOnly(volume));
        // A volume that is not mounted also answers false, so false alone does not prove that a
        // card can be written.
        QVERIFY(!VLFSFileSystemManager::IsEXT3ImageReadOnly(QStringLiteral("ext05:/")));
    }

    void freeSpace()
    {
        CardImageFixture fixture;
        UnmountAll unmount; // before the fixture's folder goes
        const QString first = fixture.MakeCard(Content(), 4 * kMiB, kMiB);
        const QString joined = fixture.Joined();
        // The expected value comes from the superblock of the joined parts, read before the card
        // is mounted. The field counts blocks of 1024 bytes, so 3000 free blocks would mean
        // 3072000 bytes.
        const qint64 free = CardImageFixture::SuperblockField(joined, QStringLiteral("Free blocks")) * 1024;
        const QString volume = VLFSFileSystemManager::MountEXT3(first, true);
        QCOMPARE(VLFSFileSystemManager::freeBytes(volume), quint64(free));
        QCOMPARE(VLFSFileSystemManager::freeBytes(QStringLiteral("ext00:")), quint64(free));
        // The volume, with or without its slash, and a folder on it give the free space of the
        // whole volume. A file, an unmounted volume and a native folder give 0, so 0 can also mean
        // that the path was unsuitable.
        QCOMPARE(VLFSFileSystemManager::freeBytes(volume + QStringLiteral("device")), quint64(free));
        QCOMPARE(VLFSFileSystemManager::freeBytes(volume + QStringLiteral("device/device.dat")), 0u);
        QCOMPARE(VLFSFileSystemManager::freeBytes(QStringLiteral("ext05:/")), 0u);
        QCOMPARE(VLFSFileSystemManager::freeBytes(fixture.Path()), 0u);
        VLFSFileEngine engine(volume);
        QCOMPARE(engine.usedBytes(), quint64(CardImageFixture::SuperblockField(joined, QStringLiteral("Block count")) * 1024));
    }

    // Everything for owner and group, reading for others: no entry on a
    // card becomes writable for everyone.
    void permissionsAll()
    {
        MountedCard card(Content());
        QVERIFY(card.IsMounted());
        QVERIFY(VLFSFileSystemManager::SetPermissionsAll(card.Path(QStringLiteral("device/device.dat"))));
        QVERIFY(VLFSFileSystemManager::SetPermissionsAll(card.Path(QStringLiteral("b"))));
        QVERIFY(!VLFSFileSystemManager::SetPermissionsAll(card.Path(QStringLiteral("missing"))));
        // The mode is 0775: rwx for owner and group, r-x for others. The write bit for others is
        // the one left out.
        QCOMPARE(VLFSFileInfo(card.Path(QStringLiteral("device/device.dat"))).GetPermissionsString(),
                 QStringLiteral("-rwxrwxr-x"));
        // Unmounted before the parts are joined, so that debugfs looks at what the layer finally
        // left on the disk and not at a card in use.
        card.Unmount();
        const QString joined = card.Joined();
        QVERIFY(CardImageFixture::Debugfs(joined, QStringLiteral("stat /device/device.dat")).contains("Mode:  0775"));
        QVERIFY(CardImageFixture::Debugfs(joined, QStringLiteral("stat /b")).contains("Mode:  0775"));
        QVERIFY_CLEAN(card);
    }

    void volumePaths_data()
    {
        QTest::addColumn<QString>("volume");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("joined");
        QTest::newRow("absolute") << "ext00:/" << "/a/b" << "ext00:/a/b";
        QTest::newRow("relative") << "ext00:/" << "a" << "ext00:/a";
        QTest::newRow("on the volume") << "ext00:/" << "ext00:/a" << "ext00:/a";
        QTest::newRow("volume without slash") << "ext00:" << "a" << "ext00:/a";
        // One leading slash is taken off before joining, which turns "/a/b" into "ext00:/a/b".
        // From "//a" that leaves "/a", which is still absolute, so the volume is not put in front.
        QTest::newRow("still absolute") << "ext00:/" << "//a" << "/a";
    }
    void volumePaths()
    {
        QFETCH(QString, volume);
        QFETCH(QString, path);
        QFETCH(QString, joined);
        QCOMPARE(VLFSFileSystemManager::AddVolumeToPath(volume, path), joined);
    }

    void nativeFolders()
    {
        QTemporaryDir dir;
        VLFSFileSystemManager manager;
        // Starts with a text of its own to show that a successful CreateFolder() does not touch
        // the error string.
        QString error = QStringLiteral("kept");
        QVERIFY(manager.CreateFolder(dir.filePath(QStringLiteral("one")), error));
        QCOMPARE(error, QStringLiteral("kept"));
        // Only the last folder of a path is created. Here "two" is missing as well, so the call
        // fails.
        QVERIFY(!manager.CreateFolder(dir.filePath(QStringLiteral("two/three")), error));
        QVERIFY(CardImageFixture::Populate(dir.filePath(QStringLiteral("one")),
                                           {{QStringLiteral("f.txt"), "f"}, {QStringLiteral("sub/.hidden"), "h"}}));
        // A link to a folder outside: removed, never followed.
        QVERIFY(CardImageFixture::Populate(dir.filePath(QStringLiteral("outside")), {{QStringLiteral("keep.txt"), "k"}}));
        // The link lies inside the tree that is deleted below, and its target holds a file that
        // must survive.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), dir.filePath(QStringLiteral("one/sub/link"))));

        // Without the last argument a folder with content is refused and left as it was. The error
        // string is empty afterwards, so the return value is what tells of the failure.
        QVERIFY(!manager.DeletePath(dir.filePath(QStringLiteral("one")), error, false));
        QVERIFY(error.isEmpty());
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("one/f.txt"))));
        // With it the whole tree goes, including the hidden file and the link itself.
        QVERIFY(manager.DeletePath(dir.filePath(QStringLiteral("one")), error, true));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("one"))));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("outside/keep.txt"))));
        // Deleting a path that is already gone counts as a failure.
        QVERIFY(!manager.DeletePath(dir.filePath(QStringLiteral("one")), error, true));
        // DeletePath() takes single files too, and the folder emptied by this call can then go
        // without the recursive flag.
        QVERIFY(manager.DeletePath(dir.filePath(QStringLiteral("outside/keep.txt")), error, false));
        QVERIFY(manager.DeletePath(dir.filePath(QStringLiteral("outside")), error, false));
    }

    void engine()
    {
        MountedCard card(Content());
        QVERIFY(card.IsMounted());
        // The volume without its final slash, as in "ext00:". The engine must still take it for
        // the root folder and give back the full name with the slash.
        const QString volumeName = card.Volume().left(card.Volume().size() - 1);
        {
            VLFSFileEngine engine(volumeName);
            QVERIFY(engine.Node()->isDir());
            QCOMPARE(engine.Node()->fullPathName(), card.Volume());
            // The trailing slash alone makes the node a folder, even though nothing of that name
            // is on the card. isDir() therefore says nothing about existence.
            VLFSFileEngine unknown(card.Path(QStringLiteral("nowhere/")));
            QVERIFY(unknown.Node()->isDir());
            QVERIFY(!unknown.Node()->exists());
            VLFSFileEngine file(card.Path(QStringLiteral("a/x")));
            QVERIFY(file.Node()->isFile());
            QCOMPARE(file.freeBytes(), 0u);
            QVERIFY(file.setPermissions(0));
            // An engine without a path accepts 0, which grants nothing, but fails as soon as a
            // real permission is asked for.
            QVERIFY(VLFSFileEngine().setPermissions(0));
            QVERIFY(!VLFSFileEngine().setPermissions(0x4000));
            // Asked for everything, the file is not writable for others.
            QVERIFY(file.setPermissions(0x7077));
            // The hex digits of Qt's permissions stand for owner, user, group and others. In
            // 0x7077 others ask for 7 and get 5, hence r-x at the end.
            QCOMPARE(VLFSFileInfo(card.Path(QStringLiteral("a/x"))).GetPermissionsString(), QStringLiteral("-rwxrwxr-x"));
            // chmod() takes an octal mode and applies the same rule: of 0646 the last 6 loses its
            // write bit, and 0644 remains.
            QVERIFY(file.chmod(0646));
            QCOMPARE(VLFSFileInfo(card.Path(QStringLiteral("a/x"))).GetPermissionsString(), QStringLiteral("-rw-r--r--"));
            QVERIFY(file.setPermissions(0x6644));
            QCOMPARE(VLFSFileInfo(card.Path(QStringLiteral("a/x"))).GetPermissionsString(), QStringLiteral("-rw-r--r--"));
            QVERIFY(file.chown(7, 8));
            QCOMPARE(VLFSFileInfo(card.Path(QStringLiteral("a/x"))).ownerId(), quint16(7));
            // The name rsid.dat is already taken, so the link is refused and the file there is not
            // replaced.
            QVERIFY(!file.hardLink(card.Path(QStringLiteral("rsid.dat"))));
            // The target may be given without a volume and then lies on the file's own one. After
            // the unmount debugfs must count two links for this entry, a/x and b/y.
            QVERIFY(file.hardLink(QStringLiteral("/b/y")));
            QCOMPARE(VLFSFileEngine::volumes().size(), 1);
            QCOMPARE(VLFSFileEngine::volumes().first().filePath(), card.Volume());
            // A null character at the end of the path is ignored, and the existing file is found.
            VLFSFileEngine nul(card.Path(QStringLiteral("a/x")) + QChar(0));
            QVERIFY(nul.Node()->exists());
        }
        card.Unmount();
        const QString joined = card.Joined();
        QVERIFY(CardImageFixture::Debugfs(joined, QStringLiteral("stat /b/y")).contains("Links: 2"));
        QVERIFY_CLEAN(card);
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included after it, at
// the end.
QTEST_GUILESS_MAIN(tst_VLFSFileSystemManager)
#include "tst_VLFSFileSystemManager.moc"
