// Nodes on a mounted card image: creating files and folders, removing,
// renaming and hard-linking them, owner, mode and times, and the refusals
// with their error codes. Every change is read back with debugfs from the
// joined parts, which must then pass e2fsck -fn.
#include "MountedCard.h"
#include "VLFSDir.h"
#include "VLFSFile.h"
#include "VLFSFileInfo.h"

#include <ext2fs/ext2fs.h>

namespace
{
// Keys ending in a slash stand for empty folders. The tests call this again for the expected
// bytes, so PatternBytes has to give the same result for the same length and seed; changing a
// length here changes what renames and hardLinks compare.
QMap<QString, QByteArray> Content()
{
    return {{QStringLiteral("rsid.dat"), QByteArrayLiteral("RSID\n")},
            {QStringLiteral("device/device.dat"), PatternBytes(5000, 1)},
            {QStringLiteral("device/version.dat"), QByteArrayLiteral("1.2.3")},
            {QStringLiteral("a/x"), PatternBytes(2500, 2)},
            {QStringLiteral("b/"), QByteArray()},
            {QStringLiteral("empty/"), QByteArray()}};
}

// Maps a symbolic link to its target, which is written relative to the link's own folder:
// device/link.dat points to device/device.dat.
QMap<QString, QString> Links()
{
    return {{QStringLiteral("device/link.dat"), QStringLiteral("device.dat")}};
}

// The "Links:" and "Mode:" fields, owner and group of debugfs's stat.
QString StatField(const QByteArray& aStat, const QString& aField)
{
    const QString text = QString::fromUtf8(aStat);
    // Takes the first place where the name is followed by a colon. For "Mode:  0440   Flags: 0x0"
    // and the field "Mode" the text after the colon is trimmed and cut at the next white space,
    // which leaves "0440". Without the trim the leading blanks would make the first section empty.
    const int at = text.indexOf(aField + QLatin1Char(':'));
    // A missing field gives a null string, so the caller's comparison fails and shows it.
    if (at < 0)
        return QString();
    return text.mid(at + aField.size() + 1).trimmed().section(QRegularExpression(QStringLiteral("\\s")), 0, 0);
}
} // namespace

// The tests that change a card share one order: mount, work through nodes, unmount, then join the
// parts and ask debugfs. Unmounting comes first because the file system keeps changes in memory
// until it is flushed or closed, and the joined image holds just what has reached the parts.
class tst_VLFSNodes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure in initTestCase keeps QtTest from running the test functions, so a missing
        // tool shows up once, by its name, and not as a row of odd failures.
        for (const char* tool : {"mke2fs", "debugfs", "e2fsck"})
            QVERIFY2(!CardImageFixture::Tool(QLatin1String(tool)).isEmpty(), tool);
    }

    // Runs after the test function has returned and its local card is gone. A volume left in the
    // table would carry over into the next test.
    void cleanup() { QVERIFY(VLFSFileSystem::GetInstance()->Drives().isEmpty()); }

    void unmountedVolume()
    {
        // Building a node on a volume that is not mounted does not fail by itself; the node
        // records NoVLFS and answers its queries with neutral values.
        VLFSFile node(QStringLiteral("ext05:/x"), VLFS::ReadMode);
        QCOMPARE_ERROR(node.lastError(), VLFS::NoVLFS);
        QVERIFY(!node.exists());
        // Inode numbers start at 1 in ext2, so 0 can stand for "no inode".
        QCOMPARE(node.inodeNr(), 0u);
        // fs:0 tells that there is no file system and om is the open mode as a number, 1 for
        // ReadMode. The error part belongs to a failed node: after a successful create the string
        // ends with om:2 and has none.
        QCOMPARE(node.toString(), QStringLiteral("[path:ext05:/x,fs:0,om:1,error:NoVLFS]"));
        QVERIFY(!node.remove());
        QCOMPARE_ERROR(node.lastError(), VLFS::NoVLFS);
        QCOMPARE(node.freeBytes(), 0u);
        // With no file system behind it a node reports itself as read-only.
        QVERIFY(node.readOnly());
    }

    void createFilesAndFolders()
    {
        MountedCard card(Content());
        QVERIFY(card.IsMounted());
        // Neither new nor new/deeper is on the card, so create has to make the missing parent
        // folders before the file.
        VLFSFile file(card.Path(QStringLiteral("new/deeper/c.txt")), VLFS::WriteMode);
        QVERIFY(!file.exists());
        QVERIFY(file.create());
        QVERIFY(file.inodeNr() != 0);
        QCOMPARE(file.toString(), QStringLiteral("[path:%1,fs:1,om:2]").arg(card.Path(QStringLiteral("new/deeper/c.txt"))));
        // The same object is asked twice: the first create must have left the node aware that it
        // now exists.
        QVERIFY(!file.create());
        QCOMPARE_ERROR(file.lastError(), VLFS::NodeExists);

        VLFSDir folder(card.Path(QStringLiteral("made/inner")), VLFS::WriteMode);
        QVERIFY(folder.create());
        QVERIFY(folder.exists());
        QVERIFY(!folder.create());
        QCOMPARE_ERROR(folder.lastError(), VLFS::NodeExists);

        // The volume is writable here, so the refusal comes from the node's own mode. The listing
        // of the root further down shows that no other.txt was left behind.
        VLFSFile readOnly(card.Path(QStringLiteral("other.txt")), VLFS::ReadMode);
        QVERIFY(!readOnly.create());
        QCOMPARE_ERROR(readOnly.lastError(), VLFS::WritePermRequired);
        // A name longer than an entry may hold.
        VLFSFile tooLong(card.Path(QString(256, QLatin1Char('n'))), VLFS::WriteMode);
        // ext2 allows 255 bytes for a name, and 256 letters are one too many. The refusal must
        // also leave no inode without a name, which e2fsck would report at the end.
        QVERIFY(!tooLong.create());
        QCOMPARE_ERROR(tooLong.lastError(), VLFS::CreateFailed);

        card.Unmount();
        const QString joined = card.Joined();
        // Seeing c.txt here proves both parent folders as well, since debugfs has to walk through
        // them.
        QVERIFY(CardImageFixture::Debugfs(joined, QStringLiteral("ls -l /new/deeper")).contains("c.txt"));
        QVERIFY(CardImageFixture::Debugfs(joined, QStringLiteral("ls -l /made")).contains("inner"));
        QVERIFY(!CardImageFixture::Debugfs(joined, QStringLiteral("ls -l /")).contains("other.txt"));
        QVERIFY_CLEAN(card);
    }

    // Folders that must grow: many long names in one folder, files and
    // folders alike.
    void fullFoldersGrow()
    {
        MountedCard card(Content());
        QVERIFY(card.IsMounted());
        // Each name has 62 to 64 characters. With the 8-byte entry header, rounded up to a
        // multiple of 4, that is 72 bytes an entry, and 120 entries take 8640 bytes: more than two
        // blocks even at 4096 bytes a block, so the folder must be extended while it fills.
        for (int i = 0; i < 120; ++i) {
            const QString name = QStringLiteral("many/%1-%2").arg(QString(60, QLatin1Char('f'))).arg(i);
            // Every third entry is a folder: 40 folders and 80 files, so both ways of creating run
            // into a full block. The first one, i = 0, also creates the folder many itself.
            if (i % 3 == 0) {
                VLFSDir folder(card.Path(name), VLFS::WriteMode);
                QVERIFY2(folder.create(), qPrintable(folder.toString()));
            } else {
                VLFSFile file(card.Path(name), VLFS::WriteMode);
                QVERIFY2(file.create(), qPrintable(file.toString()));
            }
        }
        VLFSDir many(card.Path(QStringLiteral("many")), VLFS::ReadMode);
        // The 120 entries plus "." and "..", which entryList reports too.
        QCOMPARE(many.entryList().size(), 122);
        card.Unmount();
        // A name holds a single dash, straight after its run of letters, so "ffff-" matches once
        // per entry.
        QCOMPARE(CardImageFixture::Debugfs(card.Joined(), QStringLiteral("ls /many")).count("ffff-"), 120);
        QVERIFY_CLEAN(card);
    }

    void removeFilesAndFolders()
    {
        MountedCard card(Content(), false, 4 * 1024 * 1024, 512 * 1024, Links());
        QVERIFY(card.IsMounted());
        VLFSFile file(card.Path(QStringLiteral("device/device.dat")), VLFS::WriteMode);
        QVERIFY(file.open(VLFS::ReadMode));
        // Two reasons to refuse hold at this point, as the node is open and has lost its write
        // bit. The code FileOpen shows that the open check comes first.
        QVERIFY(!file.remove());
        QCOMPARE_ERROR(file.lastError(), VLFS::FileOpen);
        QVERIFY(file.close());
        VLFSFile reader(card.Path(QStringLiteral("rsid.dat")), VLFS::ReadMode);
        QVERIFY(!reader.remove());
        QCOMPARE_ERROR(reader.lastError(), VLFS::WritePermRequired);

        VLFSDir full(card.Path(QStringLiteral("device")), VLFS::WriteMode);
        // The folder still holds device.dat, version.dat and the link. The same object is used
        // again below, once they are gone, and its earlier error must not stand in the way.
        QVERIFY(!full.remove());
        QCOMPARE_ERROR(full.lastError(), VLFS::DirNotEmpty);
        // Opening for reading took the write bit away.
        QVERIFY(!file.remove());
        QCOMPARE_ERROR(file.lastError(), VLFS::WritePermRequired);
        // Closing does not bring the write bit back; the mode has to be set again before the node
        // may remove anything.
        file.SetOpenMode(VLFS::WriteMode);
        QVERIFY(file.remove());
        QVERIFY(!file.exists());
        // The symbolic link goes as a file does; the folder is then empty.
        VLFSFile link(card.Path(QStringLiteral("device/link.dat")), VLFS::WriteMode);
        // The target device.dat is already removed, so the link points nowhere now. Removal has to
        // work on the link's own inode and must not try to follow it.
        QVERIFY(link.remove());
        VLFSFile version(card.Path(QStringLiteral("device/version.dat")), VLFS::WriteMode);
        QVERIFY(version.remove());
        QVERIFY(full.remove());
        QVERIFY(!full.exists());

        // The class-level removal meets the other kind of entry.
        QCOMPARE_ERROR(VLFSNode::remove(card.Fs(), QStringLiteral("/rsid.dat"), false), VLFS::MustBeDir);
        // The last argument tells which kind the caller expects, true for a file and false for a
        // folder. A mismatch names the expected kind: /rsid.dat with false gives MustBeDir, /empty
        // with true gives MustBeFile.
        QCOMPARE_ERROR(VLFSNode::remove(card.Fs(), QStringLiteral("/empty"), true), VLFS::MustBeFile);
        // A missing parent folder and a missing name in an existing folder give the same code;
        // lost+found in the next line is the folder mke2fs makes.
        QCOMPARE_ERROR(VLFSNode::remove(card.Fs(), QStringLiteral("/nothing/x"), true), VLFS::NodeDoesNotExist);
        QCOMPARE_ERROR(VLFSNode::remove(card.Fs(), QStringLiteral("/lost+found/x"), true), VLFS::NodeDoesNotExist);
        // Nodes of the wrong kind do not exist.
        VLFSFile fileOnFolder(card.Path(QStringLiteral("empty")), VLFS::WriteMode);
        QVERIFY(!fileOnFolder.exists());
        QVERIFY(!fileOnFolder.remove());
        // NoVLFS is therefore not limited to unmounted volumes: a node whose path holds the other
        // kind of entry reports it as well.
        QCOMPARE_ERROR(fileOnFolder.lastError(), VLFS::NoVLFS);
        // Opening for writing creates a file that does not exist. The node counts as missing, so
        // open tries that and fails because the folder already has the name.
        QVERIFY(!fileOnFolder.open(VLFS::WriteMode));
        QCOMPARE_ERROR(fileOnFolder.lastError(), VLFS::CreateFailed);
        VLFSDir folderOnFile(card.Path(QStringLiteral("rsid.dat")), VLFS::WriteMode);
        QVERIFY(!folderOnFile.exists());
        QVERIFY(!folderOnFile.remove());
        QCOMPARE_ERROR(folderOnFile.lastError(), VLFS::NoVLFS);

        card.Unmount();
        const QByteArray listing = CardImageFixture::Debugfs(card.Joined(), QStringLiteral("ls -l /"));
        QVERIFY(!listing.contains("device"));
        QVERIFY(listing.contains("rsid.dat"));
        QVERIFY_CLEAN(card);
    }

    // An entry of a reserved inode on a crafted card is never removed.
    void reservedInodes()
    {
        MountedCard card(Content());
        QVERIFY(card.IsMounted());
        const QString joined = card.Fixture().FilePath(QStringLiteral("crafted.img"));
        // The parts are joined by hand here, so the unmount must come first for them to be
        // complete.
        card.Unmount();
        QVERIFY(CardImageFixture::Join(CardImageFixture::Parts(card.Fixture().FilePath(QStringLiteral("card"))), joined));
        // Inode 8 is the journal of an ext3 file system and normally has no name. debugfs's ln
        // adds the entry /journal without touching the inode's link count, which therefore stays
        // at 1.
        QCOMPARE(CardImageFixture::Run(CardImageFixture::Tool(QStringLiteral("debugfs")),
                                       {QStringLiteral("-w"), QStringLiteral("-R"), QStringLiteral("ln <8> /journal"), joined}),
                 0);
        QString volume;
        // The crafted image is mounted straight through the volume table, not by a MountedCard, so
        // the test has to unmount it itself.
        QVERIFY(VLFSFileSystem::GetInstance()->MountEXT3(joined, volume, false));
        VLFSFile journal(volume + QStringLiteral("journal"), VLFS::WriteMode);
        QCOMPARE(journal.inodeNr(), 8u);
        // The node is in WriteMode and the volume is writable; the inode number alone is the
        // reason to refuse. Lowering the count from 1 to 0 would give the journal's blocks away.
        QVERIFY(!journal.remove());
        QCOMPARE_ERROR(journal.lastError(), VLFS::UnsupportedOperation);
        // The root folder is refused with the same code.
        QCOMPARE_ERROR(VLFSNode::remove(journal.fs(), QStringLiteral("/"), false), VLFS::UnsupportedOperation);
        VLFSFileSystem::GetInstance()->UnmountEXT3(volume, false);
        // The count is unchanged, so the refusal came before the inode was touched.
        QVERIFY(CardImageFixture::Debugfs(joined, QStringLiteral("stat <8>")).contains("Links: 1"));
    }

    void renames()
    {
        MountedCard card(Content());
        QVERIFY(card.IsMounted());
        const QByteArray data = Content().value(QStringLiteral("device/device.dat"));
        VLFSFile file(card.Path(QStringLiteral("device/device.dat")), VLFS::WriteMode);
        // Renaming a node to its own path succeeds and changes nothing.
        QVERIFY(file.rename(card.Path(QStringLiteral("device/device.dat"))));
        QVERIFY(!file.rename(QStringLiteral("ext7e:/device/other.dat")));
        QCOMPARE_ERROR(file.lastError(), VLFS::WrongDestVolume);
        // A rename stays within one folder; moving to another folder of the same volume is
        // refused.
        QVERIFY(!file.rename(card.Path(QStringLiteral("a/other.dat"))));
        QCOMPARE_ERROR(file.lastError(), VLFS::DirsMustBeSame);
        // The trailing slash marks the new name as a folder's, which a file may not take. Folders
        // follow the opposite rule below.
        QVERIFY(!file.rename(card.Path(QStringLiteral("device/other/"))));
        QCOMPARE_ERROR(file.lastError(), VLFS::MustBeFile);
        // Onto an existing name: refused, both entries stay.
        QVERIFY(!file.rename(card.Path(QStringLiteral("device/version.dat"))));
        QCOMPARE_ERROR(file.lastError(), VLFS::NodeExists);
        QVERIFY(file.open(VLFS::ReadMode));
        QVERIFY(!file.rename(card.Path(QStringLiteral("device/opened.dat"))));
        QCOMPARE_ERROR(file.lastError(), VLFS::FileOpen);
        file.close();
        // Opening for reading took the write bit away, and it is not set again here: unlike
        // remove, rename does not ask for it.
        QVERIFY(file.rename(card.Path(QStringLiteral("device/renamed.dat"))));
        // The node follows its new name, so the same object can be used further.
        QCOMPARE(file.pathName(), QStringLiteral("/device/renamed.dat"));
        QVERIFY(file.exists());

        VLFSDir folder(card.Path(QStringLiteral("device")), VLFS::WriteMode);
        // For a folder the new path must end in a slash: "dev" is refused, "dev/" is accepted.
        QVERIFY(!folder.rename(card.Path(QStringLiteral("dev"))));
        QCOMPARE_ERROR(folder.lastError(), VLFS::MustBeDir);
        QVERIFY(folder.rename(card.Path(QStringLiteral("dev/"))));
        QVERIFY(folder.exists());
        // The class-level call takes paths without the volume and tells three failures apart: a
        // parent folder that is missing, a parent that is a file, and a name that is missing in an
        // existing parent.
        QCOMPARE_ERROR(VLFSNode::rename(card.Fs(), QStringLiteral("/nowhere/a"), QStringLiteral("/nowhere/b")),
                       VLFS::NameNotFound);
        QCOMPARE_ERROR(VLFSNode::rename(card.Fs(), QStringLiteral("/rsid.dat/a"), QStringLiteral("/rsid.dat/b")),
                       VLFS::MustBeDir);
        QCOMPARE_ERROR(VLFSNode::rename(card.Fs(), QStringLiteral("/nothing"), QStringLiteral("/else")),
                       VLFS::NodeDoesNotExist);

        card.Unmount();
        const QString joined = card.Joined();
        // The path uses both new names, so this one read proves the file's rename and the
        // folder's.
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /dev/renamed.dat")), data);
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /dev/version.dat")), QByteArray("1.2.3"));
        const QByteArray listing = CardImageFixture::Debugfs(joined, QStringLiteral("ls -l /dev"));
        QVERIFY(!listing.contains("device.dat"));
        QVERIFY(!CardImageFixture::Debugfs(joined, QStringLiteral("ls -l /")).contains(" device"));
        QVERIFY_CLEAN(card);
    }

    // A second name keeps the inode when the first goes; the inode never
    // carries a deletion time while a name remains.
    void hardLinks()
    {
        MountedCard card(Content());
        QVERIFY(card.IsMounted());
        VLFSFile file(card.Path(QStringLiteral("a/x")), VLFS::WriteMode);
        // hardLink wants a path without the volume; the same place given as a volume path is
        // refused.
        QVERIFY(!file.hardLink(card.Path(QStringLiteral("a/y"))));
        QCOMPARE_ERROR(file.lastError(), VLFS::UnknownError);
        // The name is taken by another file, which must stay as it is.
        QVERIFY(!file.hardLink(QStringLiteral("/device/version.dat")));
        // /b/x is free but carries the source's own name, x, and is refused, while /b/y in the
        // same folder is accepted just below.
        QVERIFY(!file.hardLink(QStringLiteral("/b/x")));
        QVERIFY(file.hardLink(QStringLiteral("/b/y")));
        QVERIFY(file.hardLink(QStringLiteral("/a/z")));
        VLFSFile rootFile(card.Path(QStringLiteral("rsid.dat")), VLFS::WriteMode);
        // A source lying in the root folder is refused, although /b/rsid2.dat is free.
        QVERIFY(!rootFile.hardLink(QStringLiteral("/b/rsid2.dat")));
        VLFSDir folder(card.Path(QStringLiteral("device")), VLFS::WriteMode);
        QVERIFY(!folder.hardLink(QStringLiteral("/b/device2")));
        // With /a/x, /b/y and /a/z the inode has three names; this takes the first away, and the
        // link count must go from 3 to 2.
        QVERIFY(file.remove());
        VLFSFile second(card.Path(QStringLiteral("b/y")), VLFS::ReadMode);
        QVERIFY(second.open(VLFS::ReadMode));
        QByteArray read(4096, '\0');
        quint32 count = 0;
        QVERIFY(second.read(read.data(), 4096, count));
        // The file has 2500 bytes, so one read of 4096 returns it whole, with count telling the
        // length.
        QCOMPARE(read.left(int(count)), Content().value(QStringLiteral("a/x")));
        second.close();

        card.Unmount();
        const QString joined = card.Joined();
        const QByteArray stat = CardImageFixture::Debugfs(joined, QStringLiteral("stat /b/y"));
        QCOMPARE(StatField(stat, QStringLiteral("Links")), QStringLiteral("2"));
        // debugfs prints a dtime line just for an inode whose deletion time is set.
        QVERIFY(!stat.contains("dtime"));
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /a/z")), Content().value(QStringLiteral("a/x")));
        QVERIFY_CLEAN(card);
    }

    void ownerModeAndTimes()
    {
        MountedCard card(Content(), false, 4 * 1024 * 1024, 512 * 1024, Links());
        QVERIFY(card.IsMounted());
        // The node is in ReadMode throughout: owner, times and mode can be changed without the
        // write bit that remove and create ask for.
        VLFSFile file(card.Path(QStringLiteral("device/device.dat")), VLFS::ReadMode);
        QVERIFY(file.chown(1000, 100));
        // The first value is the modification time, the second the access time. debugfs shows them
        // in hexadecimal: 1500000000 is 0x59682f00 and 1600000000 is 0x5f5e1000.
        QVERIFY(file.setTime(1500000000, 1600000000));
        QVERIFY(file.chmod(0640));
        QVERIFY(!file.readOnly());
        // Clears the write bits and leaves the others: 0640 becomes 0440, which the stat below
        // confirms.
        QVERIFY(file.setReadOnly(true));
        QCOMPARE_ERROR(file.lastError(), VLFS::NoError);
        QVERIFY(file.readOnly());
        VLFSDir folder(card.Path(QStringLiteral("empty")), VLFS::ReadMode);
        QVERIFY(folder.chmod(0750));
        // A mode change never turns a symbolic link into a file.
        VLFSFile link(card.Path(QStringLiteral("device/link.dat")), VLFS::ReadMode);
        QVERIFY(link.exists());
        QVERIFY(!link.chmod(0644));
        QCOMPARE_ERROR(link.lastError(), VLFS::ChmodFailed);
        // Opening a symbolic link fails; it is not followed to device.dat, which exists here.
        QVERIFY(!link.open(VLFS::ReadMode));
        QCOMPARE_ERROR(link.lastError(), VLFS::OpenFailed);
        VLFSFile missing(card.Path(QStringLiteral("missing")), VLFS::ReadMode);
        QVERIFY(!missing.chown(1, 1));
        // The same missing file gives different codes: chown reports the node as missing, chmod
        // fails at reading the inode.
        QCOMPARE_ERROR(missing.lastError(), VLFS::NodeDoesNotExist);
        QVERIFY(!missing.chmod(0600));
        QCOMPARE_ERROR(missing.lastError(), VLFS::ReadiNodeFailed);

        card.Unmount();
        const QString joined = card.Joined();
        const QByteArray stat = CardImageFixture::Debugfs(joined, QStringLiteral("stat /device/device.dat"));
        QCOMPARE(StatField(stat, QStringLiteral("User")), QStringLiteral("1000"));
        QCOMPARE(StatField(stat, QStringLiteral("Group")), QStringLiteral("100"));
        QCOMPARE(StatField(stat, QStringLiteral("Mode")), QStringLiteral("0440"));
        QVERIFY(stat.contains("mtime: 0x59682f00"));
        QVERIFY(stat.contains("atime: 0x5f5e1000"));
        QCOMPARE(StatField(CardImageFixture::Debugfs(joined, QStringLiteral("stat /empty")), QStringLiteral("Mode")),
                 QStringLiteral("0750"));
        QVERIFY(CardImageFixture::Debugfs(joined, QStringLiteral("stat /device/link.dat")).contains("Type: symlink"));
        QVERIFY_CLEAN(card);
    }
};

QTEST_GUILESS_MAIN(tst_VLFSNodes)
#include "tst_VLFSNodes.moc"
