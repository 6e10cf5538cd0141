// The volume table: names handed out and reused, one volume per image, the
// limit of 255 volumes, unmounting (also with the file system kept open or
// the image gone), read-only mounts that refuse every write, the free space
// as dumpe2fs reports it, and image paths outside ASCII.
#include "CardImageFixture.h"
#include "VLFSDir.h"
#include "VLFSFile.h"
#include "VLFSFileInfo.h"
#include "VLFSFileSystem.h"

#include <QtTest>

#include <unistd.h>

namespace
{
// Being 64 bits wide, it keeps products such as 6 * 1024 * kMiB, which is 6442450944, from
// overflowing an int.
constexpr qint64 kMiB = 1024 * 1024;

bool HardLink(const QString& aFile, const QString& aLink)
{
    // encodeName turns the path into the bytes the system call expects. A hard link needs both
    // names on one file system, which holds inside the fixture's folder.
    return ::link(QFile::encodeName(aFile).constData(), QFile::encodeName(aLink).constData()) == 0;
}

QMap<QString, QByteArray> SmallCard()
{
    // A key ending in a slash is an empty folder. The device.dat entry is also the expected
    // content when a file is read back.
    return {{QStringLiteral("rsid.dat"), QByteArrayLiteral("RSID\n")},
            {QStringLiteral("device/device.dat"), PatternBytes(5000, 1)},
            {QStringLiteral("empty/"), QByteArray()}};
}

QByteArray ReadAll(VLFSFile& aFile)
{
    QByteArray content;
    QByteArray chunk(4096, Qt::Uninitialized);
    quint32 count = 0;
    // Adds count bytes, not the whole chunk, because the last read is shorter: 5000 bytes may come
    // as 4096 and 904. A failing read ends the loop just as the end of the file does, so the
    // caller sees it as content that is too short.
    while (aFile.read(chunk.data(), quint32(chunk.size()), count) && count > 0)
        content += chunk.left(int(count));
    return content;
}

// Unmounts whatever a test left mounted.
struct UnmountAll
{
    // A failing QVERIFY returns from the test at once; this destructor still runs then, so one
    // failed test does not hand its volumes to the next.
    ~UnmountAll()
    {
        VLFSFileSystem* table = VLFSFileSystem::GetInstance();
        // The names are copied first, as each unmount changes the table they come from.
        const QStringList names = table->Drives();
        for (const QString& name : names)
            table->UnmountEXT3(name, false);
    }
};
} // namespace

// The tests share one process-wide table and expect exact names such as ext00:/, so each must
// start with an empty table. UnmountAll empties it and cleanup checks that. Locals are destroyed
// in reverse order, which is why unmount is declared after the fixture.
class tst_VLFSVolumeTable : public QObject
{
    Q_OBJECT

private:
    VLFSFileSystem* iTable = VLFSFileSystem::GetInstance();

private slots:
    void initTestCase()
    {
        // The checks need these e2fsprogs tools. If one is missing, the run stops here with its
        // name.
        for (const char* tool : {"mke2fs", "debugfs", "e2fsck", "dumpe2fs"})
            QVERIFY2(!CardImageFixture::Tool(QLatin1String(tool)).isEmpty(), tool);
    }

    void cleanup() { QVERIFY(iTable->Drives().isEmpty()); }

    void namesHandedOutAndReused()
    {
        CardImageFixture fixture;
        UnmountAll unmount; // before the fixture's folder goes
        // Size and stride are both 2 MiB, so the card is a single part and a link to VORLIX.000
        // alone is a complete card.
        const QString first = fixture.MakeCard(SmallCard(), 2 * kMiB, 2 * kMiB);
        QVERIFY(!first.isEmpty());
        QStringList volumes;
        // Eleven mounts bring the number to 10, the first one where hexadecimal and decimal names
        // differ: ext0a, not ext10.
        for (int i = 0; i < 11; ++i) {
            const QString copy = fixture.FilePath(QStringLiteral("copy%1/VORLIX.000").arg(i));
            QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
            // Hard links: a card's parts are regular files, never symbolic
            // links.
            QVERIFY(HardLink(first, copy));
            QString volume;
            QVERIFY(iTable->MountEXT3(copy, volume, true));
            // The copies are one file on disk under eleven names, yet each gets a volume of its
            // own: images are told apart by path, not by inode.
            QCOMPARE(iTable->GetDeviceName(volume), copy);
            volumes << volume;
        }
        QCOMPARE(volumes.first(), QStringLiteral("ext00:/"));
        QCOMPARE(volumes.at(1), QStringLiteral("ext01:/"));
        QCOMPARE(volumes.at(10), QStringLiteral("ext0a:/"));
        // Both lists follow the order of the names, which is the mounting order here.
        QCOMPARE(iTable->Drives(), volumes);
        QCOMPARE(iTable->GetVolumes(), volumes);

        iTable->UnmountEXT3(QStringLiteral("ext00:/"), false);
        QVERIFY(!iTable->IsVolumeMounted(QStringLiteral("ext00:/")));
        QVERIFY(iTable->IsVolumeMounted(QStringLiteral("ext01:/")));
        QString again;
        // The lowest free name is given out: the gap at ext00 is filled before ext0b is touched.
        // The path itself was not mounted before, so this is a new mount and not a volume found
        // again.
        QVERIFY(iTable->MountEXT3(first, again, true));
        QCOMPARE(again, QStringLiteral("ext00:/"));
    }

    void oneVolumePerImage()
    {
        CardImageFixture fixture;
        UnmountAll unmount; // before the fixture's folder goes
        const QString first = fixture.MakeCard(SmallCard(), 2 * kMiB, kMiB);
        QVERIFY(!first.isEmpty());
        QString volume;
        ext2_filsys fs = iTable->MountEXT3(first, volume, true);
        QVERIFY(fs);
        // The same image by another letter case, and asked for writing: the
        // read-only volume again.
        QString same;
        // "VORLIX.000" has 10 characters; cutting them off leaves the folder, whose letter case
        // stays as it is.
        const QString lowerName = first.left(first.size() - 10) + QStringLiteral("vorlix.000");
        // Getting the same pointer back proves that no second file system was opened on the parts.
        // Two of them writing to one image would damage it.
        QCOMPARE(iTable->MountEXT3(lowerName, same, false), fs);
        QCOMPARE(same, volume);
        // Asking for writing does not upgrade a volume that is already mounted read-only.
        QVERIFY(iTable->IsReadOnly(volume + QStringLiteral("rsid.dat")));
        QCOMPARE(iTable->Drives().size(), 1);

        // Two images whose paths differ only in letter case are two images
        // on Linux.
        const QString upper = fixture.FilePath(QStringLiteral("CARD/VORLIX.000"));
        QVERIFY(QDir().mkpath(QFileInfo(upper).path()));
        QVERIFY(QFile::copy(first, upper));
        // 2 MiB at a stride of 1 MiB make two parts, so the second has to be copied as well for
        // the new card to be complete.
        QVERIFY(QFile::copy(CardImageFixture::Parts(QFileInfo(first).path()).at(1),
                            fixture.FilePath(QStringLiteral("CARD/VORLIX.001"))));
        QString other;
        QVERIFY(iTable->MountEXT3(upper, other, false));
        QCOMPARE(other, QStringLiteral("ext01:/"));
        // The mode belongs to the volume: the first one stays read-only while this one can be
        // written.
        QVERIFY(!iTable->IsReadOnly(other));

        // Mounts are not counted: one unmount removes the volume.
        iTable->UnmountEXT3(volume, false);
        QVERIFY(!iTable->IsVolumeMounted(volume));
    }

    void limitOf255()
    {
        CardImageFixture fixture;
        UnmountAll unmount; // before the fixture's folder goes
        const QString image = fixture.FilePath(QStringLiteral("card.img"));
        QVERIFY(CardImageFixture::MakeImage(image, 2 * kMiB, 1024, QString()));
        // Links in place of copies: 256 images of 2 MiB would need 512 MiB, this way they share
        // the space of one. There is one more than the table can hold.
        for (int i = 0; i < 256; ++i)
            QVERIFY(HardLink(image, fixture.FilePath(QStringLiteral("card-%1.img").arg(i))));
        for (int i = 0; i < 255; ++i) {
            QString volume;
            QVERIFY(iTable->MountEXT3(fixture.FilePath(QStringLiteral("card-%1.img").arg(i)), volume, true));
            // The number is written as two hexadecimal digits with a leading zero, so the names
            // run from ext00 to extfe, 254 being fe.
            QCOMPARE(volume, QStringLiteral("ext%1:/").arg(i, 2, 16, QLatin1Char('0')));
        }
        // The text is there to be wiped: a failing mount must clear the name, so that a caller
        // cannot go on with an old one.
        QString volume = QStringLiteral("unchanged");
        QVERIFY(!iTable->MountEXT3(fixture.FilePath(QStringLiteral("card-255.img")), volume, true));
        QVERIFY(volume.isEmpty());
        QCOMPARE(iTable->Drives().size(), 255);
        QVERIFY(!iTable->IsVolumeMounted(QStringLiteral("extff:/")));
        // Frees number 127 in the middle of a full table; the image refused before must now get
        // exactly this name.
        iTable->UnmountEXT3(QStringLiteral("ext7f:/"), false);
        QVERIFY(iTable->MountEXT3(fixture.FilePath(QStringLiteral("card-255.img")), volume, true));
        QCOMPARE(volume, QStringLiteral("ext7f:/"));
    }

    void lookupsByExactName()
    {
        CardImageFixture fixture;
        UnmountAll unmount; // before the fixture's folder goes
        QString volume = QStringLiteral("unchanged");
        // An empty path fails like a missing image and adds nothing to the table.
        QVERIFY(!iTable->MountEXT3(QString(), volume, true));
        QVERIFY(volume.isEmpty());
        QVERIFY(!iTable->MountEXT3(fixture.FilePath(QStringLiteral("none/VORLIX.000")), volume, true));
        QVERIFY(iTable->Drives().isEmpty());

        const QString first = fixture.MakeCard(SmallCard(), 2 * kMiB, kMiB);
        QVERIFY(iTable->MountEXT3(first, volume, false));
        QCOMPARE(volume, QStringLiteral("ext00:/"));
        // GetDeviceName, IsVolumeMounted and UnmountEXT3 want the exact name "ext00:/".
        // GetRootEXT2 takes a path on the volume, with or without the slash, and works out the
        // volume from it.
        QVERIFY(iTable->GetDeviceName(QStringLiteral("ext00:")).isEmpty());
        QVERIFY(!iTable->IsVolumeMounted(QStringLiteral("ext00:")));
        QVERIFY(iTable->GetRootEXT2(QStringLiteral("ext00:")));
        QVERIFY(iTable->GetRootEXT2(QStringLiteral("ext00:/device/device.dat")));
        QVERIFY(!iTable->GetRootEXT2(QStringLiteral("ext01:/x")));
        QVERIFY(!iTable->IsReadOnly(QStringLiteral("ext00:/rsid.dat")));
        // A volume that is not mounted does not count as read-only here, so false does not prove
        // that a path can be written.
        QVERIFY(!iTable->IsReadOnly(QStringLiteral("ext05:/x")));
        // An inexact or unknown name is passed over without effect, as the unchanged list below
        // shows.
        iTable->UnmountEXT3(QStringLiteral("ext00:"), false);
        iTable->UnmountEXT3(QStringLiteral("ext09:/"), false);
        QCOMPARE(iTable->Drives(), QStringList(QStringLiteral("ext00:/")));

        // Qt's permission flags for mode 0644: read and write for the owner (0x6000), the same
        // again for the user (0x0600), and read for group (0x0040) and others (0x0004).
        QCOMPARE(int(VLFSFileSystem::GetPermissions(QStringLiteral("ext00:/rsid.dat"))), 0x6644);
        QCOMPARE(VLFSFileSystem::GetPermissions(QStringLiteral("ext00:")),
                 VLFSFileSystem::GetPermissions(QStringLiteral("ext00:/")));
        QVERIFY(VLFSFileSystem::GetPermissions(QStringLiteral("ext00:/")) & QFileDevice::ExeOwner);
        // No flags at all is the answer for a missing file, an unmounted volume and a native path
        // alike.
        QCOMPARE(int(VLFSFileSystem::GetPermissions(QStringLiteral("ext00:/missing"))), 0);
        QCOMPARE(int(VLFSFileSystem::GetPermissions(QStringLiteral("ext01:/rsid.dat"))), 0);
        QCOMPARE(int(VLFSFileSystem::GetPermissions(fixture.Path())), 0);
    }

    void unmountDetachesNodes()
    {
        CardImageFixture fixture;
        UnmountAll unmount; // before the fixture's folder goes
        const QString first = fixture.MakeCard(SmallCard(), 2 * kMiB, kMiB);
        QString volume;
        QVERIFY(iTable->MountEXT3(first, volume, false));
        VLFSFile file(volume + QStringLiteral("notes.txt"), VLFS::WriteMode);
        // The file stays open on purpose, so the unmount finds a node with written data that
        // nobody has closed.
        QVERIFY(file.open(VLFS::WriteMode));
        quint32 count = 0;
        // 26 is the length of the text without its closing zero.
        QVERIFY(file.write("written before the unmount", 26, count));
        VLFSDir folder(volume + QStringLiteral("device"), VLFS::ReadMode);
        QVERIFY(folder.exists());

        iTable->UnmountEXT3(volume, false);
        // Unmounting reaches into the live nodes: it closes the file and takes the file system
        // pointer away, since that pointer would otherwise lead to freed memory.
        QVERIFY(!file.fs());
        QVERIFY(!file.isOpen());
        QVERIFY(!folder.exists());
        QVERIFY(folder.entryList().isEmpty());
        QCOMPARE(VLFS::toString(folder.lastError()), VLFS::toString(VLFS::NoVLFS));
        // Without a file system the node counts as missing, so opening for writing tries to create
        // it and reports CreateFailed, not NoVLFS.
        QVERIFY(!file.open(VLFS::WriteMode));
        QCOMPARE(VLFS::toString(file.lastError()), VLFS::toString(VLFS::CreateFailed));

        // What was written before reached the card; the file system is
        // whole.
        const QString joined = fixture.Joined();
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /notes.txt")),
                 QByteArray("written before the unmount"));
        QByteArray report;
        // The report is the failure message, so e2fsck's own words appear in the log.
        QVERIFY2(CardImageFixture::Fsck(joined, &report) == 0, report.constData());
    }

    void keptOpenAndVanishedImages_data()
    {
        QTest::addColumn<bool>("keepOpen");
        // In both cases the volume leaves the table but the file system stays open: once because
        // the caller asks for it, once because the parts are gone.
        QTest::newRow("kept open") << true;
        QTest::newRow("image removed") << false;
    }
    void keptOpenAndVanishedImages()
    {
        QFETCH(bool, keepOpen);
        CardImageFixture fixture;
        UnmountAll unmount; // before the fixture's folder goes
        const QString first = fixture.MakeCard(SmallCard(), 2 * kMiB, kMiB);
        QString volume;
        // The pointer is kept because the table forgets the file system below, and the test then
        // has to close it.
        ext2_filsys fs = iTable->MountEXT3(first, volume, true);
        QVERIFY(fs);
        {
            // The node holds the file system pointer, so this block makes sure that the node is
            // gone before the file system is closed.
            VLFSFile file(volume + QStringLiteral("device/device.dat"), VLFS::ReadMode);
            if (!keepOpen) {
                const QStringList parts = CardImageFixture::Parts(QFileInfo(first).path());
                // On Linux a removed file stays readable through handles that are already open,
                // which is what the reads below rely on.
                for (const QString& part : parts)
                    QVERIFY(QFile::remove(part));
            }
            iTable->UnmountEXT3(volume, keepOpen);
            QVERIFY(!iTable->IsVolumeMounted(volume));
            // The node still works on the file system that stayed open.
            QCOMPARE(file.fs(), fs);
            QVERIFY(file.open(VLFS::ReadMode));
            QCOMPARE(ReadAll(file), SmallCard().value(QStringLiteral("device/device.dat")));
            file.close();
            // The name is free again.
            if (keepOpen) {
                QString again;
                // The image can be mounted a second time while the first file system is still
                // open. It gets the old name but a file system of its own, so both must be closed
                // separately.
                QVERIFY(iTable->MountEXT3(first, again, true));
                QCOMPARE(again, volume);
                QVERIFY(iTable->GetRootEXT2(again) != fs);
                iTable->UnmountEXT3(again, false);
            }
        }
        // Nothing in the table closes it any more.
        VLFSFileSystem::Close(fs);
    }

    // A read-only mount refuses every change, with the node's error, and
    // leaves every byte of the parts as it was.
    void readOnlyRefusesWrites()
    {
        CardImageFixture fixture;
        UnmountAll unmount; // before the fixture's folder goes
        const QString first = fixture.MakeCard(SmallCard(), 2 * kMiB, kMiB);
        const QStringList parts = CardImageFixture::Parts(QFileInfo(first).path());
        // The raw bytes of the parts are the reference; comparing them at the end also catches
        // changes that no error code would tell of.
        const QByteArray before = CardImageFixture::Content(parts);
        QString volume;
        QVERIFY(iTable->MountEXT3(first, volume, true));
        const QString existing = volume + QStringLiteral("device/device.dat");

        VLFSFile file(existing, VLFS::ReadWriteMode);
        QVERIFY(!file.open(VLFS::ReadWriteMode));
        // The code depends on how far the call gets: opening an existing file gives OpenFailed, a
        // missing one CreateFailed, and create itself FileSystemReadOnly.
        QCOMPARE(VLFS::toString(file.lastError()), VLFS::toString(VLFS::OpenFailed));
        VLFSFile missing(volume + QStringLiteral("new.txt"), VLFS::WriteMode);
        QVERIFY(!missing.open(VLFS::WriteMode));
        QCOMPARE(VLFS::toString(missing.lastError()), VLFS::toString(VLFS::CreateFailed));
        QVERIFY(!missing.create());
        QCOMPARE(VLFS::toString(missing.lastError()), VLFS::toString(VLFS::FileSystemReadOnly));
        QVERIFY(!file.remove());
        QCOMPARE(VLFS::toString(file.lastError()), VLFS::toString(VLFS::FileSystemReadOnly));
        // Rename does not report FileSystemReadOnly; it fails at entering the new name, hence
        // LinkFailed.
        QVERIFY(!file.rename(volume + QStringLiteral("device/other.dat")));
        QCOMPARE(VLFS::toString(file.lastError()), VLFS::toString(VLFS::LinkFailed));
        // Mode changes fail at writing the inode back, and setReadOnly reports the same code as
        // chmod.
        QVERIFY(!file.chmod(0600));
        QCOMPARE(VLFS::toString(file.lastError()), VLFS::toString(VLFS::WriteiNodeFailed));
        QVERIFY(!file.setReadOnly(true));
        QCOMPARE(VLFS::toString(file.lastError()), VLFS::toString(VLFS::WriteiNodeFailed));
        QVERIFY(!file.setSize(10));
        QCOMPARE(VLFS::toString(file.lastError()), VLFS::toString(VLFS::SetFileSizeFailed));
        QVERIFY(!file.hardLink(QStringLiteral("/device/link.dat")));
        // After all the refusals the node can still be opened for reading.
        QVERIFY(file.open(VLFS::ReadMode));
        quint32 count = 0;
        // The file is open, but for reading, and count must tell that no byte was written.
        QVERIFY(!file.write("x", 1, count));
        QCOMPARE(count, 0u);
        file.close();
        VLFSDir folder(volume + QStringLiteral("newfolder"), VLFS::WriteMode);
        QVERIFY(!folder.create());
        QCOMPARE(VLFS::toString(folder.lastError()), VLFS::toString(VLFS::FileSystemReadOnly));
        VLFSDir empty(volume + QStringLiteral("empty"), VLFS::WriteMode);
        QVERIFY(!empty.remove());
        QCOMPARE(VLFS::toString(empty.lastError()), VLFS::toString(VLFS::FileSystemReadOnly));
        QVERIFY(!empty.rename(volume + QStringLiteral("renamed/")));

        // Closing could still write, a superblock for instance, so the bytes are compared after
        // the unmount.
        iTable->UnmountEXT3(volume, false);
        QCOMPARE(CardImageFixture::Content(parts), before);
    }

    void freeSpaceAsDumpe2fsTellsIt_data()
    {
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("stride");
        // 8 MiB at a stride of 1 MiB are eight parts; the two rows differ just in block size.
        QTest::newRow("1024-byte blocks") << 1024 << 8 * kMiB << kMiB;
        QTest::newRow("4096-byte blocks") << 4096 << 8 * kMiB << kMiB;
        // Free and used bytes above 4 GiB (sparse parts).
        QTest::newRow("6 GiB in three parts") << 4096 << 6 * 1024 * kMiB << 2 * 1024 * kMiB;
    }
    void freeSpaceAsDumpe2fsTellsIt()
    {
        QFETCH(int, blockSize);
        QFETCH(qint64, bytes);
        QFETCH(qint64, stride);
        CardImageFixture fixture;
        UnmountAll unmount; // before the fixture's folder goes
        const QString first = fixture.MakeCard(SmallCard(), bytes, stride, blockSize);
        // Joined before the mount, so dumpe2fs reads the numbers of the untouched card.
        const QString joinedBefore = fixture.Joined(QStringLiteral("card"));
        const qint64 freeBlocks = CardImageFixture::SuperblockField(joinedBefore, QStringLiteral("Free blocks"));
        const qint64 blocks = CardImageFixture::SuperblockField(joinedBefore, QStringLiteral("Block count"));
        QCOMPARE(CardImageFixture::SuperblockField(joinedBefore, QStringLiteral("Block size")), qint64(blockSize));
        QString volume;
        QVERIFY(iTable->MountEXT3(first, volume, false));
        {
            VLFSDir root(volume, VLFS::ReadMode);
            QCOMPARE(root.blockSize(), quint64(blockSize));
            QCOMPARE(root.freeBytes(), quint64(freeBlocks * blockSize));
            // usedBytes is compared with block count times block size, the size of the whole file
            // system; the free blocks are not taken off.
            QCOMPARE(root.usedBytes(), quint64(blocks * blockSize));
            VLFSFile file(volume + QStringLiteral("fill.bin"), VLFS::WriteMode);
            QVERIFY(file.open(VLFS::WriteMode));
            const QByteArray written = PatternBytes(300 * 1024, 5);
            quint32 count = 0;
            QVERIFY(file.write(written.constData(), quint32(written.size()), count));
            file.close();
            // Says that at least the 307200 bytes written are gone from the free space: 300 blocks
            // of 1024 bytes or 75 of 4096. It may be more, because the file needs blocks for its
            // block map too.
            QVERIFY(root.freeBytes() < quint64(freeBlocks * blockSize) - quint64(written.size()) + 1);
        }
        quint64 reported = 0;
        {
            VLFSDir root(volume, VLFS::ReadMode);
            // Read while the volume is still mounted, to be held against the superblock after the
            // unmount: the count in memory and the one on the card must agree.
            reported = root.freeBytes();
        }
        iTable->UnmountEXT3(volume, false);
        const QString joined = fixture.Joined();
        QCOMPARE(reported, quint64(CardImageFixture::SuperblockField(joined, QStringLiteral("Free blocks")) * blockSize));
        QByteArray report;
        QVERIFY2(CardImageFixture::Fsck(joined, &report) == 0, report.constData());
    }

    void imagePathOutsideAscii()
    {
        CardImageFixture fixture;
        UnmountAll unmount; // before the fixture's folder goes
        // The folder of the card is named with umlauts and Japanese characters, so the path goes
        // through encodings of one, two and three bytes a character.
        const QString name = QStringLiteral("Karte \u00c4\u00f6\u00fc \u65e5\u672c");
        const QString first = fixture.MakeCard(SmallCard(), 2 * kMiB, kMiB, 1024, name);
        QVERIFY(first.contains(name));
        QString volume;
        QVERIFY(iTable->MountEXT3(first, volume, false));
        QCOMPARE(iTable->GetDeviceName(volume), first);
        {
            // Here the name on the card itself is outside ASCII; debugfs finds it below by the
            // same characters.
            VLFSFile file(volume + QStringLiteral("\u00e9t\u00e9.txt"), VLFS::WriteMode);
            QVERIFY(file.open(VLFS::WriteMode));
            quint32 count = 0;
            QVERIFY(file.write("summer", 6, count));
            file.close();
            QVERIFY(VLFSFileInfo(volume + QStringLiteral("\u00e9t\u00e9.txt")).isFile());
        }
        QString same;
        // The path must be recognised as already mounted; the writable volume is returned although
        // read-only was asked for.
        QCOMPARE(iTable->MountEXT3(first, same, true), iTable->GetRootEXT2(volume));
        iTable->UnmountEXT3(volume, false);
        const QString joined = fixture.Joined(name);
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /\u00e9t\u00e9.txt")), QByteArray("summer"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file included below
// holds the code for the Q_OBJECT class defined in this source file.
QTEST_GUILESS_MAIN(tst_VLFSVolumeTable)
#include "tst_VLFSVolumeTable.moc"
