// Damaged and crafted card images are outside input: mounting them, walking
// every folder, reading every file and changing them must end with an
// answer (a refusal or a result), never with a crash or a hang. The cards are
// made by mke2fs and then damaged with debugfs or by overwriting bytes.
#include "MountedCard.h"
#include "VLFSDir.h"
#include "VLFSFile.h"
#include "VLFSFileInfo.h"
#include "VLFSFileSystemManager.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace
{
// With the 1024-byte blocks passed to MakeImage this gives 4096 blocks, far fewer than the block
// numbers written by the out-of-range case.
constexpr qint64 kImageBytes = 4 * 1024 * 1024;

QMap<QString, QByteArray> Content()
{
    // The sizes pick the structures on the card. big.bin fills 400 blocks, more than the 12 an
    // ext2 inode addresses directly, so it has an indirect block to damage. Each entry of "many"
    // takes 20 bytes, so 60 of them plus "." and ".." need 1224 bytes and spill into a second
    // block.
    QMap<QString, QByteArray> files{{QStringLiteral("rsid.dat"), QByteArrayLiteral("RSID\n")},
                                    {QStringLiteral("device/device.dat"), PatternBytes(5000, 1)},
                                    {QStringLiteral("device/sub/deep.txt"), QByteArrayLiteral("deep")},
                                    {QStringLiteral("maps/big.bin"), PatternBytes(400 * 1024, 2)},
                                    {QStringLiteral("empty/"), QByteArray()}};
    for (int i = 0; i < 60; ++i)
        files.insert(QStringLiteral("many/entry-%1.txt").arg(i), QByteArray::number(i));
    return files;
}

// Runs debugfs -w with the commands on an image.
bool Craft(const QString& aImage, const QStringList& aCommands, const QString& aFolder)
{
    const QString script = aFolder + QStringLiteral("/commands.txt");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(aCommands.join(QLatin1Char('\n')).toUtf8() + '\n');
    // Closing writes out the buffered script; debugfs opens the file by name and has to find all
    // the commands in it.
    file.close();
    return CardImageFixture::Run(CardImageFixture::Tool(QStringLiteral("debugfs")),
                                 {QStringLiteral("-w"), QStringLiteral("-f"), script, aImage})
           == 0;
}

// Overwrites aCount bytes at aOffset with random bytes.
bool Scramble(const QString& aImage, qint64 aOffset, int aCount, quint32 aSeed)
{
    QFile file(aImage);
    // ReadWrite keeps the image as it is; WriteOnly alone would truncate it to nothing before the
    // seek.
    if (!file.open(QIODevice::ReadWrite) || !file.seek(aOffset))
        return false;
    // The seed fixes the bytes, so a failing row damages its card the same way on the next run.
    QRandomGenerator random{aSeed};
    QByteArray bytes(aCount, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.generate());
    return file.write(bytes) == aCount;
}

// The first block number of a field of "debugfs -R 'stat ...'", such as
// "(IND):1234" or the first data block "(0):1234".
qint64 BlockOf(const QString& aImage, const QString& aPath, const QString& aField)
{
    const QString stat = QString::fromUtf8(CardImageFixture::Debugfs(aImage, QStringLiteral("stat ") + aPath));
    // Escaping makes the parentheses of the field match literally. From "(IND):1234" the capture
    // is 1234; without a match the answer is -1, which the callers catch with block > 0.
    const QRegularExpression pattern(QRegularExpression::escape(aField) + QStringLiteral("(?:-\\d+)?:(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(stat);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

qint64 InodeTable(const QString& aImage)
{
    // The exit status is not looked at: if dumpe2fs fails, the pattern finds nothing and -1 is
    // returned. With several block groups the first table listed is taken.
    QByteArray output;
    CardImageFixture::Run(CardImageFixture::Tool(QStringLiteral("dumpe2fs")), {aImage}, &output);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Inode table at (\\d+)")).match(QString::fromUtf8(output));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// Walks every folder (to a bounded depth) and reads every file (to a
// bounded size); answers the number of entries seen.
int Walk(const QString& aFolder, int aDepth)
{
    // Calls start at depth 0, so folders are listed on seven levels, 0 to 6. This is what ends the
    // walk on a card where a folder contains itself.
    if (aDepth > 6)
        return 0;
    VLFSDir folder(aFolder, VLFS::ReadMode);
    const QList<VLFSFileInfo> entries = folder.entryList();
    int seen = entries.size();
    for (const VLFSFileInfo& entry : entries) {
        const QString name = entry.GetFilename();
        // "." and ".." would lead straight back to this folder and its parent. The 5000 limit uses
        // the count of this call, which includes what the subfolders returned, and stops further
        // descent and reading without leaving the loop.
        if (name == QLatin1String(".") || name == QLatin1String("..") || seen > 5000)
            continue;
        const QString path = aFolder + QLatin1Char('/') + name;
        const VLFSFileInfo record(path);
        if (entry.isDir()) {
            seen += Walk(path, aDepth + 1);
            continue;
        }
        VLFSFile file(path, VLFS::ReadMode);
        if (!file.open(VLFS::ReadMode))
            continue;
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        quint32 count = 0;
        // Reads at most 8 * 64 KiB = 512 KiB, so a file with a huge damaged size ends the loop
        // too. A sound big.bin of 400 KiB takes seven reads, and the eighth finds nothing.
        for (int i = 0; i < 8 && file.read(chunk.data(), quint32(chunk.size()), count) && count > 0; ++i) {
        }
        // Tries a read that begins five bytes behind the recorded end. The size comes from the
        // record looked up by path and may itself be damaged; the answers are ignored, because the
        // calls just have to return.
        file.seek(quint64(record.size()) + 5, 0);
        file.read(chunk.data(), 16, count);
        file.close();
    }
    return seen;
}

// Changes on the damaged card: each may fail, none may crash.
void Change(const QString& aVolume)
{
    VLFSFile created(aVolume + QStringLiteral("many/new.txt"), VLFS::WriteMode);
    if (created.open(VLFS::WriteMode)) {
        quint32 count = 0;
        created.write("new", 3, count);
        created.close();
    }
    for (const QString& path : {QStringLiteral("maps/big.bin"), QStringLiteral("device/device.dat"),
                                QStringLiteral("rsid.dat"), QStringLiteral("many/entry-7.txt")}) {
        VLFSFile file(aVolume + path, VLFS::WriteMode);
        // Ten bytes lengthen rsid.dat (5 bytes) and entry-7.txt (1 byte) but shorten the other
        // two, so blocks are both allocated and released from damaged structures. Rename and
        // remove follow whatever the step before answered.
        file.setSize(10);
        file.rename(aVolume + path + QStringLiteral(".old"));
        file.remove();
    }
    VLFSDir folder(aVolume + QStringLiteral("device/sub"), VLFS::WriteMode);
    // On a card whose folders are still readable, device/sub holds deep.txt, so this asks to
    // remove a folder that is not empty.
    folder.remove();
    VLFSDir made(aVolume + QStringLiteral("made/here"), VLFS::WriteMode);
    made.create();
    VLFSFileSystemManager::freeBytes(aVolume);
}
} // namespace

class tst_VLFSDamagedImages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        for (const char* tool : {"mke2fs", "debugfs", "dumpe2fs"})
            QVERIFY2(!CardImageFixture::Tool(QLatin1String(tool)).isEmpty(), tool);
    }

    // Runs after each row, so a volume left mounted is reported at the row that left it and not at
    // a later one.
    void cleanup() { QVERIFY(VLFSFileSystemManager::DriveList().isEmpty()); }

    void damaged_data()
    {
        // The text selects the branch in damaged(), and a text that matches none of them ends in
        // its last branch, as "metadata bytes" does. The seed matters just where random bytes are
        // written from it.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("seed");
        QTest::newRow("superblock magic") << "superblock magic" << 0;
        QTest::newRow("block size exponent") << "block size exponent" << 0;
        QTest::newRow("group descriptors") << "group descriptors" << 1;
        QTest::newRow("inode table") << "inode table" << 2;
        QTest::newRow("root folder block") << "root folder block" << 3;
        QTest::newRow("big folder block") << "big folder block" << 4;
        QTest::newRow("indirect block") << "indirect block" << 5;
        QTest::newRow("folder that holds itself") << "folder that holds itself" << 0;
        QTest::newRow("symbolic link loop") << "symbolic link loop" << 0;
        QTest::newRow("sizes and block numbers out of range") << "sizes and block numbers out of range" << 0;
        QTest::newRow("device entries") << "device entries" << 0;
        for (int seed = 10; seed < 22; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("metadata bytes, seed %1").arg(seed))) << "metadata bytes" << seed;
    }
    void damaged()
    {
        QFETCH(QString, damage);
        QFETCH(int, seed);
        CardImageFixture fixture;
        const QString source = fixture.FilePath(QStringLiteral("content"));
        const QString image = fixture.FilePath(QStringLiteral("card.img"));
        QVERIFY(CardImageFixture::Populate(source, Content()));
        QVERIFY(CardImageFixture::MakeImage(image, kImageBytes, 1024, source));

        if (damage == QLatin1String("superblock magic")) {
            // The superblock starts at byte 1024 whatever the block size, and its two magic bytes
            // lie at offset 56.
            QVERIFY(Scramble(image, 1024 + 56, 2, 1));
        } else if (damage == QLatin1String("block size exponent")) {
            QFile file(image);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(1024 + 24));
            // The field is a little-endian exponent: 0x1f is 31, and 1024 << 31 is 2 TiB, which no
            // longer fits in 32 bits. The length is given because the literal contains zero bytes.
            QVERIFY(file.write("\x1f\0\0\0", 4) == 4);
        } else if (damage == QLatin1String("group descriptors")) {
            // With 1024-byte blocks the superblock is block 1 and the group descriptors begin in
            // block 2, at byte 2048.
            QVERIFY(Scramble(image, 2048, 1024, quint32(seed)));
        } else if (damage == QLatin1String("inode table")) {
            const qint64 table = InodeTable(image);
            QVERIFY(table > 0);
            QVERIFY(Scramble(image, table * 1024, 8 * 1024, quint32(seed)));
        } else if (damage == QLatin1String("root folder block")) {
            const qint64 block = BlockOf(image, QStringLiteral("/"), QStringLiteral("(0)"));
            QVERIFY(block > 0);
            // The first 24 bytes are the entries "." and "..", 12 each, and stay intact. 24 + 1000
            // = 1024, so the damage ends with the block.
            QVERIFY(Scramble(image, block * 1024 + 24, 1000, quint32(seed)));
        } else if (damage == QLatin1String("big folder block")) {
            const qint64 block = BlockOf(image, QStringLiteral("/many"), QStringLiteral("(0)"));
            QVERIFY(block > 0);
            QVERIFY(Scramble(image, block * 1024, 1024, quint32(seed)));
        } else if (damage == QLatin1String("indirect block")) {
            const qint64 block = BlockOf(image, QStringLiteral("/maps/big.bin"), QStringLiteral("(IND)"));
            QVERIFY(block > 0);
            // The block is an array of 1024 / 4 = 256 block numbers, and all of them become
            // random.
            QVERIFY(Scramble(image, block * 1024, 1024, quint32(seed)));
        } else if (damage == QLatin1String("folder that holds itself")) {
            // These are hard links to folders, so they look like ordinary subfolders:
            // device/sub/loop leads back to device, and empty/root to the root.
            QVERIFY(Craft(image, {QStringLiteral("ln /device /device/sub/loop"), QStringLiteral("ln / /empty/root")},
                          fixture.Path()));
        } else if (damage == QLatin1String("symbolic link loop")) {
            QVERIFY(Craft(image, {QStringLiteral("symlink /a /b"), QStringLiteral("symlink /b /a"),
                                  QStringLiteral("symlink /device/up /device")},
                          fixture.Path()));
        } else if (damage == QLatin1String("sizes and block numbers out of range")) {
            // The claimed size is 2^40 - 1 bytes for a file that holds five. Both block numbers
            // lie far beyond the image, a folder in use has no links, and a folder's size is no
            // multiple of the block size.
            QVERIFY(Craft(image, {QStringLiteral("sif /rsid.dat size 0xFFFFFFFFFF"),
                                  QStringLiteral("sif /device/device.dat block[0] 0xFFFFFFF0"),
                                  QStringLiteral("sif /device/device.dat block[IND] 0x7FFFFFFF"),
                                  QStringLiteral("sif /many links_count 0"),
                                  QStringLiteral("sif /empty size 1")},
                          fixture.Path()));
        } else if (damage == QLatin1String("device entries")) {
            // The device number is kept where a file has its first block number: major 1, minor 3
            // is stored as 1 * 256 + 3 = 259. Changing the mode to a regular file makes that
            // number count as a data block.
            QVERIFY(Craft(image, {QStringLiteral("mknod /device/null c 1 3"), QStringLiteral("mknod /device/fifo p"),
                                  QStringLiteral("set_inode_field /device/null mode 0100644")},
                          fixture.Path()));
        } else {
            const qint64 table = InodeTable(image);
            QVERIFY(table > 0);
            QRandomGenerator random{quint32(seed)};
            for (int i = 0; i < 24; ++i) {
                // Hits land between the superblock and the end of the 64th block of the inode
                // table. With the table at block 40, offsets run from 1024 to 104 * 1024 - 1 =
                // 106495.
                const qint64 offset = 1024 + qint64(random.bounded(int((table + 64) * 1024 - 1024)));
                // Seeds do not repeat between hits or rows: row 10 uses 1000 to 1023, row 11 uses
                // 1100 to 1123.
                QVERIFY(Scramble(image, offset, 1 + int(random.bounded(8)), quint32(seed * 100 + i)));
            }
        }
        const QStringList parts = CardImageFixture::Split(image, fixture.FilePath(QStringLiteral("card")), 256 * 1024);
        QVERIFY(!parts.isEmpty());

        // Read-only comes first, so the walk meets the damage as it was made; the writable pass
        // then changes the same parts.
        for (bool readOnly : {true, false}) {
            const QString volume = VLFSFileSystemManager::MountEXT3(parts.first(), readOnly);
            // A refused mount is an accepted answer, so the row still passes.
            if (volume.isEmpty())
                continue;
            // Walk puts its own '/' before each name, so the one that ends the volume name is cut
            // off.
            Walk(volume.left(volume.size() - 1), 0);
            if (!readOnly)
                Change(volume);
            QVERIFY(!VLFSFileSystemManager::UnmountEXT3(volume, false).isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(tst_VLFSDamagedImages)
#include "tst_VLFSDamagedImages.moc"
