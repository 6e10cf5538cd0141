// Files, folder listings and file information on a mounted card image:
// opening (and creating), reading, writing, appending, seeking, resizing,
// the listing's records and what a looked-up record says; results read back
// with debugfs from the joined parts, which must pass e2fsck -fn.
#include "MountedCard.h"
#include "VLFSDir.h"
#include "VLFSFile.h"
#include "VLFSFileInfo.h"

#include <QDateTime>

namespace
{
// The folder device holds files of known size and a subfolder for the listing tests, the umlaut
// names test the conversion of names, and "empty/" is a folder with no entries of its own.
QMap<QString, QByteArray> Content()
{
    return {{QStringLiteral("rsid.dat"), QByteArrayLiteral("RSID\n")},
            {QStringLiteral("device/device.dat"), PatternBytes(5000, 1)},
            {QStringLiteral("device/version.dat"), QByteArrayLiteral("1.2.3")},
            {QStringLiteral("device/sub/"), QByteArray()},
            {QStringLiteral("\u00fcber/gr\u00fc\u00dfe.txt"), QByteArrayLiteral("hallo")},
            {QStringLiteral("empty/"), QByteArray()}};
}

// Maps the path of a symbolic link to its target. The target is relative to the link's folder, so
// device/link.dat points to device/device.dat.
QMap<QString, QString> Links()
{
    return {{QStringLiteral("device/link.dat"), QStringLiteral("device.dat")}};
}

// A short write counts as a failure: besides the result of write(), the number of bytes written
// must match the number asked for.
bool Write(VLFSFile& aFile, const QByteArray& aBytes)
{
    quint32 count = 0;
    return aFile.write(aBytes.constData(), quint32(aBytes.size()), count) && count == quint32(aBytes.size());
}

// Reads from the current position, not from the start, and leaves the file at its end. A failed
// read ends the loop just like the end of the file, so callers compare the content to notice
// missing bytes.
QByteArray ReadAll(VLFSFile& aFile)
{
    QByteArray content;
    // The chunk may stay uninitialized because just the first count bytes of it are appended.
    QByteArray chunk(1000, Qt::Uninitialized);
    quint32 count = 0;
    while (aFile.read(chunk.data(), quint32(chunk.size()), count) && count > 0)
        content += chunk.left(int(count));
    return content;
}

// Sorted, so the comparisons don't depend on the order in which the card stores its entries.
QStringList Names(const QList<VLFSFileInfo>& aEntries)
{
    QStringList names;
    for (const VLFSFileInfo& entry : aEntries)
        names << entry.GetFilename();
    names.sort();
    return names;
}
} // namespace

class tst_VLFSFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        for (const char* tool : {"mke2fs", "debugfs", "e2fsck"})
            QVERIFY2(!CardImageFixture::Tool(QLatin1String(tool)).isEmpty(), tool);
    }

    void cleanup() { QVERIFY(VLFSFileSystem::GetInstance()->Drives().isEmpty()); }

    void openAndCreate()
    {
        MountedCard card(Content());
        QVERIFY(card.IsMounted());
        VLFSFile missing(card.Path(QStringLiteral("new/deeper/n.txt")), VLFS::ReadMode);
        // Opening a missing file for reading fails and creates nothing, not even the parent folder
        // "new", which is checked below.
        QVERIFY(!missing.open(VLFS::ReadMode));
        QCOMPARE_ERROR(missing.lastError(), VLFS::WritePermRequired);
        QVERIFY(!missing.exists());
        QVERIFY(!VLFSFileInfo(card.Path(QStringLiteral("new"))).Exists());
        // The same object opened for writing creates the file together with its missing parents
        // new and deeper.
        QVERIFY(missing.open(VLFS::WriteMode));
        QCOMPARE(missing.size(), 0u);
        QVERIFY(missing.canWrite());
        // Opening a file that is already open returns true and leaves it open. The hint is in
        // lastError(), so that value alone does not mean the call failed.
        QVERIFY(missing.open(VLFS::WriteMode));
        QCOMPARE_ERROR(missing.lastError(), VLFS::FileOpen);
        QVERIFY(missing.close());
        QVERIFY(!missing.isOpen());

        VLFSFile closed(card.Path(QStringLiteral("rsid.dat")), VLFS::ReadMode);
        char buffer[8];
        // Starts at 7 to show that a failed read sets the count to 0 and does not leave the old
        // value in place.
        quint32 count = 7;
        QVERIFY(!closed.read(buffer, 8, count));
        QCOMPARE(count, 0u);
        QCOMPARE_ERROR(closed.lastError(), VLFS::FileNotOpen);
        // On a closed file 0 is not a position but the answer given along with the error
        // FileNotOpen.
        QCOMPARE(closed.tell(), 0u);
        QCOMPARE_ERROR(closed.lastError(), VLFS::FileNotOpen);
        QVERIFY(!closed.seek(1, 0));
        QVERIFY(!closed.canRead());
        // The file has 5 bytes on the card, yet its size reads as 0 until it is opened.
        QCOMPARE(closed.size(), 0u);

        QVERIFY(closed.open(VLFS::ReadMode));
        QVERIFY(closed.canRead());
        QVERIFY(!closed.canWrite());
        QCOMPARE(closed.size(), 5u);
        // The second argument selects where the offset counts from. The unknown value 9 is treated
        // like the start of the file, so the position becomes 2, and the rest of "RSID\n" from
        // there is "ID\n".
        QVERIFY(closed.seek(2, 9));
        QCOMPARE(closed.tell(), 2u);
        QCOMPARE(ReadAll(closed), QByteArray("ID\n"));
        // Reading at the end succeeds with a count of 0. This is what ends the loop in ReadAll()
        // normally.
        QVERIFY(closed.read(buffer, 8, count));
        QCOMPARE(count, 0u);
        // With 2 the offset counts from the end: 5 + 1 gives position 6. A position past the end
        // is allowed.
        QVERIFY(closed.seek(1, 2));
        QCOMPARE(closed.tell(), 6u);
        closed.close();

        card.Unmount();
        const QString joined = card.Joined();
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("stat /new/deeper/n.txt")).contains("Size: 0"), true);
        QVERIFY_CLEAN(card);
    }

    // A file read on a card mounted read-write leaves the parts as they were.
    void readingWritesNothing()
    {
        MountedCard card(Content());
        QVERIFY(card.IsMounted());
        const QStringList parts = CardImageFixture::Parts(QFileInfo(card.First()).path());
        // Taken after mounting, so the comparison covers opening, reading, closing and unmounting,
        // but not the mount itself.
        const QByteArray before = CardImageFixture::Content(parts);
        VLFSFile file(card.Path(QStringLiteral("rsid.dat")), VLFS::ReadMode);
        QVERIFY(file.open(VLFS::ReadMode));
        char buffer[8];
        quint32 count = 0;
        QVERIFY(file.read(buffer, 8, count));
        QVERIFY(file.close());
        // The unmount comes before the comparison so that anything written back at that late point
        // would show as well.
        card.Unmount();
        QCOMPARE(CardImageFixture::Content(parts), before);
    }

    void writeAppendAndResize()
    {
        MountedCard card(Content());
        QVERIFY(card.IsMounted());
        const QString path = card.Path(QStringLiteral("notes/n.bin"));
        {
            VLFSFile file(path, VLFS::WriteMode);
            QVERIFY(file.open(VLFS::WriteMode));
            QVERIFY(Write(file, "0123456789"));
            QVERIFY(file.close());
            // ReadWriteMode keeps the content and starts at position 0. Writing "abcd" over
            // "0123456789" therefore gives "abcd456789", still 10 bytes.
            QVERIFY(file.open(VLFS::ReadWriteMode));
            QCOMPARE(file.size(), 10u);
            QVERIFY(Write(file, "abcd"));
            file.close();
            QVERIFY(file.open(VLFS::WriteAppendMode));
            // Moves to the end, so "XYZ" follows the 10 bytes there and the file ends up with 13.
            QVERIFY(file.seek(0, 2));
            QVERIFY(Write(file, "XYZ"));
            file.close();
        }
        // Shortened while open, after a write past the old end: the new
        // size holds at close.
        const QString cut = card.Path(QStringLiteral("notes/cut.bin"));
        {
            VLFSFile file(cut, VLFS::WriteMode);
            QVERIFY(file.open(VLFS::ReadWriteMode));
            QVERIFY(Write(file, PatternBytes(20000, 4)));
            // The write has moved the end to 20000 when the size is cut to 5. If close() stored
            // the end of the write again, the file would grow back, so the size is checked once
            // more after reopening.
            QVERIFY(file.setSize(5));
            QCOMPARE(file.size(), 5u);
            file.close();
            QVERIFY(file.open(VLFS::ReadMode));
            QCOMPARE(file.size(), 5u);
            file.close();
        }
        // Resized while closed: opened for the change and closed again, the
        // node's mode as before.
        const QString grown = card.Path(QStringLiteral("device/version.dat"));
        {
            VLFSFile file(grown, VLFS::ReadMode);
            // The object is closed and in ReadMode, but the change still succeeds. The 5 bytes
            // "1.2.3" stay, and the 2995 new ones must read as zeros.
            QVERIFY(file.setSize(3000));
            QCOMPARE_ERROR(file.lastError(), VLFS::NoError);
            QVERIFY(!file.isOpen());
            QCOMPARE(file.openMode(), VLFS::ReadMode);
            VLFSFile missing(card.Path(QStringLiteral("nothing.bin")), VLFS::ReadMode);
            // Unlike opening for writing, resizing a missing file does not create it.
            QVERIFY(!missing.setSize(10));
            QCOMPARE_ERROR(missing.lastError(), VLFS::NodeDoesNotExist);
            QVERIFY(!missing.exists());
        }
        // A large file over many parts, rewritten in the middle.
        const QByteArray big = PatternBytes(1500 * 1024, 8);
        const QByteArray patch = PatternBytes(70000, 9);
        {
            VLFSFile file(card.Path(QStringLiteral("big.bin")), VLFS::WriteMode);
            QVERIFY(file.open(VLFS::WriteMode));
            QVERIFY(Write(file, big));
            // The offset is 614403, three bytes past a multiple of 1024, and the patch ends at
            // 684403, which is no multiple either. Both ends thus fall inside a block of that
            // size, whose other bytes must be kept.
            QVERIFY(file.seek(600 * 1024 + 3, 0));
            QVERIFY(Write(file, patch));
            file.flush();
            QCOMPARE_ERROR(file.lastError(), VLFS::NoError);
            // The patch lies wholly within the 1536000 bytes, so the size must not change.
            QCOMPARE(file.size(), quint64(big.size()));
            file.close();
        }

        card.Unmount();
        const QString joined = card.Joined();
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /notes/n.bin")), QByteArray("abcd456789XYZ"));
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /notes/cut.bin")), PatternBytes(20000, 4).left(5));
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /device/version.dat")),
                 QByteArray("1.2.3") + QByteArray(3000 - 5, '\0'));
        QByteArray expected = big;
        // Replaces as many bytes as it puts in, which models overwriting in place and not
        // inserting.
        expected.replace(600 * 1024 + 3, patch.size(), patch);
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /big.bin")), expected);
        QVERIFY_CLEAN(card);
    }

    void listings()
    {
        MountedCard card(Content(), true, 4 * 1024 * 1024, 512 * 1024, Links());
        QVERIFY(card.IsMounted());
        VLFSDir empty(card.Path(QStringLiteral("empty")), VLFS::ReadMode);
        const QList<VLFSFileInfo> dots = empty.entryList();
        // An existing folder lists at least these two entries. A list with nothing in it, as for
        // the missing folder further down, means that the listing failed.
        QCOMPARE(Names(dots), QStringList({QStringLiteral("."), QStringLiteral("..")}));
        for (const VLFSFileInfo& entry : dots) {
            QVERIFY(entry.isDir());
            // Records from a listing don't know their folder: their path is "/" plus the name, and
            // their block size is 0. A record looked up by its path carries the volume, the folder
            // and the block size, as fileInformation() shows.
            QCOMPARE(entry.GetAbsolutePath(), QStringLiteral("/"));
            QCOMPARE(entry.blockSize(), 0u);
        }

        // Files and folders; the symbolic link is left out.
        VLFSDir device(card.Path(QStringLiteral("device")), VLFS::ReadMode);
        const QList<VLFSFileInfo> entries = device.entryList();
        QCOMPARE(Names(entries), QStringList({QStringLiteral("."), QStringLiteral(".."), QStringLiteral("device.dat"),
                                              QStringLiteral("sub"), QStringLiteral("version.dat")}));
        quint64 total = 0;
        for (const VLFSFileInfo& entry : entries) {
            QCOMPARE(entry.GetAbsolutePath(), QStringLiteral("/"));
            QCOMPARE(entry.GetPath(), QLatin1Char('/') + entry.GetFilename());
            // The sum takes in the two dot entries and the subfolder, because the size of a
            // VLFSDir is the total over its listed records.
            total += entry.size();
            if (entry.GetFilename() == QLatin1String("device.dat")) {
                QVERIFY(entry.isFile());
                QCOMPARE(entry.size(), 5000u);
                QCOMPARE(entry.GetPermissionsString(), QStringLiteral("-rw-r--r--"));
            } else if (entry.GetFilename() == QLatin1String("sub")) {
                QVERIFY(entry.isDir());
                QCOMPARE(entry.GetPermissionsString(), QStringLiteral("drwxr-xr-x"));
            }
        }
        QCOMPARE(device.size(), total);
        VLFSDir umlauts(card.Path(QStringLiteral("\u00fcber")), VLFS::ReadMode);
        QVERIFY(Names(umlauts.entryList()).contains(QStringLiteral("gr\u00fc\u00dfe.txt")));

        VLFSDir missing(card.Path(QStringLiteral("missing")), VLFS::ReadMode);
        QVERIFY(missing.entryList().isEmpty());
        // The error separates the two kinds of empty result: NodeDoesNotExist for a missing folder
        // on a mounted card, NoVLFS for a volume that is not mounted.
        QCOMPARE_ERROR(missing.lastError(), VLFS::NodeDoesNotExist);
        VLFSDir notMounted(QStringLiteral("ext7d:/device"), VLFS::ReadMode);
        QVERIFY(notMounted.entryList().isEmpty());
        QCOMPARE_ERROR(notMounted.lastError(), VLFS::NoVLFS);
    }

    void fileInformation()
    {
        MountedCard card(Content(), true, 4 * 1024 * 1024, 512 * 1024, Links());
        QVERIFY(card.IsMounted());
        const QString volumeName = card.Volume().left(card.Volume().size() - 1);
        const VLFSFileInfo file(card.Path(QStringLiteral("device/device.dat")));
        QVERIFY(file.Exists());
        QVERIFY(file.isFile());
        QVERIFY(!file.isDir());
        QVERIFY(file.isReadable());
        QVERIFY(file.isWritable());
        QCOMPARE(file.size(), 5000u);
        QCOMPARE(file.blockSize(), 1024u);
        QCOMPARE(file.GetFilename(), QStringLiteral("device.dat"));
        QCOMPARE(file.GetAbsolutePath(), volumeName + QStringLiteral("/device"));
        QCOMPARE(file.GetPath(), volumeName + QStringLiteral("/device/device.dat"));
        // Owner and user both carry 6, group and others 4. The getters below return these digits
        // one by one.
        QCOMPARE(int(file.GetPermissions()), 0x6644);
        QCOMPARE(file.GetPermissionsString(), QStringLiteral("-rw-r--r--"));
        QCOMPARE(file.GetOwnerPermissions(), 6);
        QCOMPARE(file.GetGroupPermissions(), 4);
        QCOMPARE(file.GetOtherPermissions(), 4);
        const QFileInfo source(card.Fixture().FilePath(QStringLiteral("card.content/device/device.dat")));
        // Compared with the source file the card was filled from, in whole seconds since the
        // epoch.
        QCOMPARE(qint64(file.GetModifiedTime()), source.lastModified().toSecsSinceEpoch());
        // The owner is kept in 16 bits, so the id of the source is cut the same way: 70000 would
        // become 4464.
        QCOMPARE(file.ownerId(), quint16(source.ownerId()));
        QCOMPARE(file.GetSymbolLinkFilePath(), QStringLiteral("/"));
        QVERIFY(file.GetSymbolLinkPath().isEmpty());
        QVERIFY(!file.isSymLink());

        const VLFSFileInfo copy = file;
        QCOMPARE(copy.blockSize(), 1024u);
        QCOMPARE(copy.GetNodeNumber(), file.GetNodeNumber());

        const VLFSFileInfo root(card.Volume());
        QVERIFY(root.Exists());
        QVERIFY(root.isDir());
        // Inode 2 is the root folder in ext file systems. It has no name of its own, so the
        // filename is empty while the path is the volume.
        QCOMPARE(root.GetNodeNumber(), 2u);
        QCOMPARE(root.GetFilename(), QString());
        QCOMPARE(root.GetPath(), card.Volume());
        QCOMPARE(root.GetPermissionsString(), QStringLiteral("drwxr-xr-x"));

        // The trailing slash does not end up in the name. For an entry directly below the root the
        // absolute path is the volume with its slash, whereas device.dat above gets its folder
        // without one.
        const VLFSFileInfo folder(card.Path(QStringLiteral("device/")));
        QVERIFY(folder.isDir());
        QCOMPARE(folder.GetFilename(), QStringLiteral("device"));
        QCOMPARE(folder.GetAbsolutePath(), card.Volume());

        // A symbolic link counts as absent, like a missing name, a missing parent folder and a
        // volume that is not mounted. Such a record is neither file nor folder, so the type
        // character of its permission string is a blank.
        for (const QString& absent : {card.Path(QStringLiteral("device/link.dat")), card.Path(QStringLiteral("nothing")),
                                      card.Path(QStringLiteral("nothing/x")), QStringLiteral("ext7d:/device/device.dat")}) {
            const VLFSFileInfo record(absent);
            QVERIFY2(!record.Exists(), qPrintable(absent));
            QVERIFY(!record.isFile());
            QCOMPARE(record.size(), 0u);
            QCOMPARE(record.GetPermissionsString(), QStringLiteral(" ---------"));
        }
        QVERIFY(VLFSFileInfo(card.Path(QStringLiteral("\u00fcber/gr\u00fc\u00dfe.txt"))).isFile());
        // Names are case-sensitive, also beyond ASCII: with a capital R and U umlaut the file is
        // not found.
        QVERIFY(!VLFSFileInfo(card.Path(QStringLiteral("\u00fcber/GR\u00dc\u00dfe.txt"))).Exists());

        // Still readable after the volume is gone.
        card.Unmount();
        // The record holds its own data from the time of the lookup, whereas a new lookup needs
        // the mounted volume and finds nothing.
        QCOMPARE(file.size(), 5000u);
        QVERIFY(!VLFSFileInfo(card.Path(QStringLiteral("device/device.dat"))).Exists());
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_VLFSFiles)
#include "tst_VLFSFiles.moc"
