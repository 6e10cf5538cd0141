// The multi-part image channel: card images split over numbered part files
// of many layouts (one of 6 GiB whose files lie past 4 GiB among them) are
// read and written through libext2fs byte-for-byte as debugfs sees the
// joined image; layouts that would shift or lose blocks (a part size that
// is no whole number of the file system's blocks among them) are refused
// without writing anything; parts that are links, pipes or folders are refused
// without a byte of another file read or written; and the channel's own
// answers at part boundaries, at the end of the image, at the 2 GiB part
// limit, at byte offsets past 4 GiB and past the end of a part cut while it
// is open.
#include "CardImageFixture.h"
#include "VLFSFile.h"
#include "VLFSFileSystem.h"
#include "VLFSIO.h"

#include <QtTest>

#include <ext2fs/ext2fs.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kTwoGiB = Q_INT64_C(0x80000000);

// The content of every test card: a small file, a file spanning several
// parts, and a file in a folder.
QMap<QString, QByteArray> CardContent()
{
    return {{QStringLiteral("rsid.dat"), QByteArrayLiteral("RSID-0001\n")},
            {QStringLiteral("maps/big.bin"), PatternBytes(int(700 * 1024), 7)},
            {QStringLiteral("device/device.dat"), PatternBytes(3000, 3)}};
}

// Reads a whole file of a mounted volume through a file node.
QByteArray ReadFile(const QString& aPath)
{
    VLFSFile file(aPath, VLFS::ReadMode);
    if (!file.open(VLFS::ReadMode))
        return QByteArray("<not opened: ") + VLFS::toString(file.lastError()).toUtf8() + '>';
    QByteArray content;
    QByteArray chunk(65536, Qt::Uninitialized);
    quint32 count = 0;
    while (file.read(chunk.data(), quint32(chunk.size()), count) && count > 0)
        content += chunk.left(int(count));
    file.close();
    return content;
}

bool WriteFile(const QString& aPath, qint64 aOffset, const QByteArray& aBytes)
{
    VLFSFile file(aPath, VLFS::ReadWriteMode);
    if (!file.open(VLFS::ReadWriteMode) || !file.seek(quint64(aOffset), 0))
        return false;
    quint32 count = 0;
    const bool written = file.write(aBytes.constData(), quint32(aBytes.size()), count) && count == quint32(aBytes.size());
    file.close();
    return written && file.lastError() == VLFS::NoError;
}

void WriteSparse(const QString& aPath, qint64 aSize, const QByteArray& aHead, const QByteArray& aTail)
{
    QFile file(aPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.resize(aSize));
    QVERIFY(file.write(aHead) == aHead.size());
    QVERIFY(file.seek(aSize - aTail.size()));
    QVERIFY(file.write(aTail) == aTail.size());
}

// A card whose mount is refused, read-only and read-write: no volume is
// given or added, and no byte of its parts changes.
void VerifyMountRefused(const QString& aFirst, const QStringList& aParts, const QByteArray& aBefore)
{
    VLFSFileSystem* table = VLFSFileSystem::GetInstance();
    const QStringList mountedBefore = table->Drives();
    for (bool readOnly : {true, false}) {
        QString volume = QStringLiteral("unchanged");
        QVERIFY(!table->MountEXT3(aFirst, volume, readOnly));
        QVERIFY(volume.isEmpty());
    }
    QCOMPARE(table->Drives(), mountedBefore);
    QCOMPARE(CardImageFixture::Content(aParts), aBefore);
}

struct Channel
{
    io_channel io = nullptr;
    errcode_t error = 0;
    Channel(const QString& aName, int aFlags)
    {
        const QByteArray name = QFile::encodeName(aName);
        error = image_io_manager->open(name.constData(), aFlags, &io);
    }
    ~Channel()
    {
        if (io)
            io->manager->close(io);
    }
};
} // namespace

class tst_VLFSImageChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        for (const char* tool : {"mke2fs", "debugfs", "e2fsck"})
            QVERIFY2(!CardImageFixture::Tool(QLatin1String(tool)).isEmpty(), tool);
        QCOMPARE(QString::fromLatin1(image_io_manager->name), QStringLiteral("Multi Files Image I/O Manager"));
        QCOMPARE(image_io_manager->magic, errcode_t(EXT2_ET_MAGIC_IO_MANAGER));
    }

    void layouts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("stride");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<int>("parts");
        QTest::newRow("one part") << 4 * kMiB << 4 * kMiB << 1024 << 1;
        QTest::newRow("2 parts") << 4 * kMiB << 2 * kMiB << 1024 << 2;
        QTest::newRow("16 parts") << 4 * kMiB << 256 * 1024LL << 1024 << 16;
        QTest::newRow("17 parts, past 00F to 010") << 17 * 256 * 1024LL << 256 * 1024LL << 1024 << 17;
        QTest::newRow("256 parts") << 4 * kMiB << 16 * 1024LL << 1024 << 256;
        QTest::newRow("last part shorter") << 4 * kMiB + 512 << kMiB << 1024 << 5;
        QTest::newRow("last part shorter by blocks") << 4 * kMiB + 3 * 1024 << 640 * 1024LL << 1024 << 7;
        QTest::newRow("4096-byte blocks") << 8 * kMiB << 192 * 1024LL << 4096 << 43;
        // Three full parts; the files lie in block groups past 4 GiB.
        QTest::newRow("6 GiB, files past 4 GiB") << 3 * kTwoGiB << kTwoGiB << 4096 << 3;
    }
    void layouts()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, stride);
        QFETCH(int, blockSize);
        QFETCH(int, parts);
        CardImageFixture fixture;
        const QMap<QString, QByteArray> content = CardContent();
        const bool large = bytes > 2 * kTwoGiB;
        const QString first = large ? fixture.MakeLargeCard(content, bytes, stride, QStringLiteral("card"))
                                    : fixture.MakeCard(content, bytes, stride, blockSize);
        QVERIFY(!first.isEmpty());
        if (large) {
            const QString joined = fixture.Joined();
            QVERIFY(CardImageFixture::Debugfs(joined, QStringLiteral("bmap /maps/big.bin 0")).trimmed().toLongLong()
                        * blockSize
                    > 2 * kTwoGiB);
        }
        const QStringList partFiles = CardImageFixture::Parts(fixture.FilePath(QStringLiteral("card")));
        QCOMPARE(partFiles.size(), parts);
        if (parts > 10)
            QVERIFY(partFiles.at(10).endsWith(QLatin1String("VORLIX.00A")));
        if (parts > 16)
            QVERIFY(partFiles.at(16).endsWith(QLatin1String("VORLIX.010")));

        // Read-only: every file as written, and not one byte changed.
        const QByteArray before = CardImageFixture::Content(partFiles);
        VLFSFileSystem* table = VLFSFileSystem::GetInstance();
        QString volume;
        QVERIFY(table->MountEXT3(first, volume, true));
        for (auto it = content.constBegin(); it != content.constEnd(); ++it)
            QVERIFY2(ReadFile(volume + it.key()) == it.value(), qPrintable(it.key()));
        table->UnmountEXT3(volume, false);
        QCOMPARE(CardImageFixture::Content(partFiles), before);

        // Read-write: writes that cross part boundaries, then the joined
        // image read back by debugfs and checked by e2fsck.
        QVERIFY(table->MountEXT3(first, volume, false));
        // Each longer than a part where parts are small.
        const QByteArray patch = PatternBytes(int(qMin(stride + 5000, 300 * 1024LL)), 11);
        const QByteArray fresh = PatternBytes(int(qMin(2 * stride + 1234, 900 * 1024LL)), 13);
        QVERIFY(WriteFile(volume + QStringLiteral("maps/big.bin"), 100 * 1024 + 17, patch));
        QVERIFY(WriteFile(volume + QStringLiteral("fresh/new.bin"), 0, fresh));
        table->UnmountEXT3(volume, false);
        QCOMPARE(CardImageFixture::Parts(fixture.FilePath(QStringLiteral("card"))).size(), parts);

        const QString joined = fixture.Joined();
        QVERIFY(!joined.isEmpty());
        QByteArray expected = content.value(QStringLiteral("maps/big.bin"));
        expected.replace(100 * 1024 + 17, patch.size(), patch);
        expected.truncate(qMax(content.value(QStringLiteral("maps/big.bin")).size(), 100 * 1024 + 17 + patch.size()));
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /maps/big.bin")), expected);
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /fresh/new.bin")), fresh);
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /rsid.dat")), content.value(QStringLiteral("rsid.dat")));
        QByteArray report;
        QVERIFY2(CardImageFixture::Fsck(joined, &report) == 0, report.constData());
    }

    // Layouts whose blocks would land in the wrong place, or whose file
    // system reaches past its parts: refused at mount, read-only and
    // read-write, without a byte written.
    void refusedLayouts_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("missing middle part") << "missing middle part";
        QTest::newRow("257th part") << "257th part";
        QTest::newRow("part over 2 GiB") << "part over 2 GiB";
        QTest::newRow("empty part") << "empty part";
        QTest::newRow("first part not whole blocks") << "first part not whole blocks";
        QTest::newRow("first part smaller than a block") << "first part smaller than a block";
        QTest::newRow("stride below the block size") << "stride below the block size";
        QTest::newRow("middle part of another size") << "middle part of another size";
    }
    void refusedLayouts()
    {
        QFETCH(QString, fault);
        CardImageFixture fixture;
        qint64 bytes = 4 * kMiB;
        qint64 stride = kMiB;
        int blockSize = 1024;
        // Two parts: the first of this size, the second the rest.
        qint64 firstPart = 0;
        if (fault == QLatin1String("257th part")) {
            bytes = 257 * 16 * 1024LL;
            stride = 16 * 1024;
        } else if (fault == QLatin1String("first part not whole blocks")) {
            firstPart = kMiB + 512;
        } else if (fault == QLatin1String("first part smaller than a block")) {
            firstPart = 512;
        } else if (fault == QLatin1String("stride below the block size")) {
            bytes = 8 * kMiB;
            blockSize = 4096;
            firstPart = 2048;
        }
        if (firstPart)
            stride = bytes;
        const QString first = fixture.MakeCard(CardContent(), bytes, stride, blockSize);
        QVERIFY(!first.isEmpty());
        const QString folder = fixture.FilePath(QStringLiteral("card"));
        QStringList parts = CardImageFixture::Parts(folder);
        if (fault == QLatin1String("missing middle part")) {
            QVERIFY(QFile::remove(parts.at(2)));
        } else if (fault == QLatin1String("257th part")) {
            QCOMPARE(parts.size(), 257);
            QVERIFY(parts.last().endsWith(QLatin1String("/VORLIX.100")));
        } else if (firstPart) {
            QFile whole(parts.at(0));
            QVERIFY(whole.open(QIODevice::ReadWrite));
            const QByteArray image = whole.readAll();
            QVERIFY(whole.resize(firstPart));
            QFile rest(folder + QStringLiteral("/VORLIX.001"));
            QVERIFY(rest.open(QIODevice::WriteOnly));
            QVERIFY(rest.write(image.mid(int(firstPart))) == image.size() - firstPart);
        } else if (fault == QLatin1String("part over 2 GiB")) {
            QFile last(parts.last());
            QVERIFY(last.resize(kTwoGiB + 1));
        } else if (fault == QLatin1String("empty part")) {
            QFile last(parts.last());
            QVERIFY(last.resize(0));
        } else if (fault == QLatin1String("middle part of another size")) {
            QFile second(parts.at(1));
            QVERIFY(second.open(QIODevice::Append));
            QVERIFY(second.write(QByteArray(1024, 'x')) == 1024);
        }
        parts = QDir(folder).entryList(QDir::Files, QDir::Name);
        for (QString& part : parts)
            part = folder + QLatin1Char('/') + part;
        VerifyMountRefused(first, parts, CardImageFixture::Content(parts));
    }

    // The part size against the file system's block size. A part size that is
    // no whole number of blocks (a whole number of KiB among them) is refused
    // by the channel, by libext2fs's open over it and by a mount, read-only
    // and read-write, without a byte written; one of whole blocks mounts,
    // reads every file and takes a new one.
    void partSizeAgainstBlockSize_data()
    {
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<qint64>("stride");
        for (int blockSize : {1024, 2048, 4096}) {
            for (int extra : {512, 1024, 2048, 3072, 4096}) {
                QTest::addRow("%d KiB blocks, parts of 1 MiB + %d bytes", blockSize / 1024, extra)
                    << blockSize << kMiB + extra;
            }
        }
    }
    void partSizeAgainstBlockSize()
    {
        QFETCH(int, blockSize);
        QFETCH(qint64, stride);
        CardImageFixture fixture;
        const QMap<QString, QByteArray> content = CardContent();
        const QString first = fixture.MakeCard(content, 4 * kMiB, stride, blockSize);
        QVERIFY(!first.isEmpty());
        const QStringList parts = CardImageFixture::Parts(fixture.FilePath(QStringLiteral("card")));
        QCOMPARE(parts.size(), 4);
        const QByteArray before = CardImageFixture::Content(parts);
        VLFSFileSystem* table = VLFSFileSystem::GetInstance();

        if (stride % blockSize != 0) {
            for (int flags : {0, EXT2_FLAG_RW}) {
                ext2_filsys fs = nullptr;
                const errcode_t error =
                    ext2fs_open2(QFile::encodeName(first).constData(), nullptr, flags, 0, 0, image_io_manager, &fs);
                if (!error)
                    ext2fs_close2(fs, 0);
                QCOMPARE(error, errcode_t(EXT2_ET_UNEXPECTED_BLOCK_SIZE));
            }
            VerifyMountRefused(first, parts, before);
            return;
        }
        QString volume;
        QVERIFY(table->MountEXT3(first, volume, false));
        for (auto it = content.constBegin(); it != content.constEnd(); ++it)
            QVERIFY2(ReadFile(volume + it.key()) == it.value(), qPrintable(it.key()));
        const QByteArray fresh = PatternBytes(3 * blockSize + 7, 5);
        QVERIFY(WriteFile(volume + QStringLiteral("fresh.bin"), 0, fresh));
        table->UnmountEXT3(volume, false);
        const QString joined = fixture.Joined();
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /fresh.bin")), fresh);
        QByteArray report;
        QVERIFY2(CardImageFixture::Fsck(joined, &report) == 0, report.constData());
    }

    // The channel alone: a 2 GiB first part (sparse) and a transfer across
    // its end, parts of exactly and just over 2 GiB, a gap in the numbering.
    void twoGiBParts()
    {
        CardImageFixture fixture;
        const QString first = fixture.FilePath(QStringLiteral("VORLIX.000"));
        const QByteArray tail = PatternBytes(4096, 21);
        const QByteArray head = PatternBytes(4096, 22);
        WriteSparse(first, kTwoGiB, QByteArray(1024, 'a'), tail);
        WriteSparse(fixture.FilePath(QStringLiteral("VORLIX.001")), 8192, head, QByteArray(1024, 'z'));
        {
            Channel channel(first, 0);
            QCOMPARE(channel.error, errcode_t(0));
            QCOMPARE(VLFSIO::AddressableBytes(channel.io), quint64(kTwoGiB + 8192));
            QByteArray buffer(8 * 1024, '?');
            const unsigned long block = (kTwoGiB / 1024) - 4;
            QCOMPARE(channel.io->manager->read_blk(channel.io, block, 8, buffer.data()), errcode_t(0));
            QCOMPARE(buffer, tail + head);
            // -100 is a byte count.
            QByteArray bytes(200, '?');
            QCOMPARE(channel.io->manager->read_blk(channel.io, 0, -100, bytes.data()), errcode_t(0));
            QCOMPARE(bytes, QByteArray(100, 'a') + QByteArray(100, '?'));
            // Past the last part: a short read, the buffer zero-filled.
            QByteArray beyond(2048, '?');
            const unsigned long end = (kTwoGiB + 8192) / 1024;
            QCOMPARE(channel.io->manager->read_blk(channel.io, end - 1, 2, beyond.data()),
                     errcode_t(EXT2_ET_SHORT_READ));
            QCOMPARE(beyond, QByteArray(1024, 'z') + QByteArray(1024, '\0'));
            QCOMPARE(channel.io->manager->set_option(channel.io, "cache", "off"), errcode_t(EXT2_ET_INVALID_ARGUMENT));
            // A larger block size keeps the 2 GiB stride whole.
            QCOMPARE(channel.io->manager->set_blksize(channel.io, 4096), errcode_t(0));
        }
        {
            QFile second(fixture.FilePath(QStringLiteral("VORLIX.001")));
            QVERIFY(second.resize(kTwoGiB + 1));
            Channel channel(first, 0);
            QCOMPARE(channel.error, errcode_t(EXT2_ET_LLSEEK_FAILED));
            QVERIFY(!channel.io);
        }
        {
            QVERIFY(QFile::rename(fixture.FilePath(QStringLiteral("VORLIX.001")), fixture.FilePath(QStringLiteral("VORLIX.002"))));
            Channel channel(first, 0);
            QCOMPARE(channel.error, errcode_t(0));
            QCOMPARE(VLFSIO::AddressableBytes(channel.io), quint64(kTwoGiB));
        }
    }

    void namesAndSmallParts()
    {
        CardImageFixture fixture;
        // Not numbered: one file is the whole image, whatever lies beside it.
        const QString single = fixture.FilePath(QStringLiteral("card.img"));
        WriteSparse(single, 64 * 1024, "s", "e");
        WriteSparse(fixture.FilePath(QStringLiteral("card.imh")), 4096, "x", "x");
        {
            Channel channel(single, IO_FLAG_RW);
            QCOMPARE(channel.error, errcode_t(0));
            QCOMPARE(VLFSIO::AddressableBytes(channel.io), quint64(64 * 1024));
            const QByteArray block(1024, 'w');
            QCOMPARE(channel.io->manager->write_blk(channel.io, 63, 1, block.constData()), errcode_t(0));
            QCOMPARE(channel.io->manager->write_blk(channel.io, 64, 1, block.constData()),
                     errcode_t(EXT2_ET_SHORT_WRITE));
            QCOMPARE(channel.io->manager->write_byte(channel.io, 10, 3, "abc"), errcode_t(0));
            QCOMPARE(channel.io->manager->flush(channel.io), errcode_t(0));
        }
        QFile written(single);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray all = written.readAll();
        QCOMPARE(all.size(), 64 * 1024);
        QCOMPARE(all.mid(10, 3), QByteArray("abc"));
        QCOMPARE(all.right(1024), QByteArray(1024, 'w'));

        // A missing first part, an empty name, a first part below one block.
        QCOMPARE(Channel(fixture.FilePath(QStringLiteral("VORLIX.000")), 0).error, errcode_t(ENOENT));
        io_channel none = nullptr;
        QCOMPARE(image_io_manager->open("", 0, &none), errcode_t(EXT2_ET_BAD_DEVICE_NAME));
        QCOMPARE(image_io_manager->open(nullptr, 0, &none), errcode_t(EXT2_ET_BAD_DEVICE_NAME));
        WriteSparse(fixture.FilePath(QStringLiteral("tiny.000")), 1000, "t", "t");
        QCOMPARE(Channel(fixture.FilePath(QStringLiteral("tiny.000")), 0).error, errcode_t(EXT2_ET_UNEXPECTED_BLOCK_SIZE));
    }

    // A part cut by another program while the channel holds it: transfers
    // past its new end fail (a read is no zeros taken for data, a write does
    // not extend the part again), and the channel names the part.
    void partCutWhileOpen()
    {
        CardImageFixture fixture;
        const QString first = fixture.FilePath(QStringLiteral("VORLIX.000"));
        const QString second = fixture.FilePath(QStringLiteral("VORLIX.001"));
        WriteSparse(first, 64 * 1024, "a", "b");
        WriteSparse(second, 64 * 1024, "c", "d");
        WriteSparse(fixture.FilePath(QStringLiteral("VORLIX.002")), 64 * 1024, "e", "f");
        Channel channel(first, IO_FLAG_RW);
        QCOMPARE(channel.error, errcode_t(0));
        QCOMPARE(VLFSIO::ResizedPart(channel.io), -1);
        QVERIFY(QFile::resize(second, 32 * 1024));
        QCOMPARE(VLFSIO::ResizedPart(channel.io), 1);
        QCOMPARE(VLFSIO::PartName(channel.io, 1), QFile::encodeName(second));
        QCOMPARE(VLFSIO::PartName(channel.io, 3), QByteArray());

        const QByteArray block(1024, 'w');
        // Blocks 64..95 are the second part's kept half, 96..127 its cut one.
        QCOMPARE(channel.io->manager->write_blk(channel.io, 95, 1, block.constData()), errcode_t(0));
        QCOMPARE(channel.io->manager->write_blk(channel.io, 100, 1, block.constData()),
                 errcode_t(EXT2_ET_SHORT_WRITE));
        QCOMPARE(channel.io->manager->write_byte(channel.io, 127 * 1024, 3, "xyz"), errcode_t(EXT2_ET_SHORT_WRITE));
        QByteArray read(1024, '?');
        QCOMPARE(channel.io->manager->read_blk(channel.io, 100, 1, read.data()), errcode_t(EXT2_ET_SHORT_READ));
        QCOMPARE(channel.io->manager->flush(channel.io), errcode_t(0));
        QCOMPARE(QFileInfo(second).size(), 32 * 1024);
        // The parts around it are as they were.
        QCOMPARE(channel.io->manager->write_blk(channel.io, 128, 1, block.constData()), errcode_t(0));
        QCOMPARE(QFileInfo(fixture.FilePath(QStringLiteral("VORLIX.002"))).size(), 64 * 1024);
    }

    // Byte addressing (block size 1), as the checker's view uses the channel:
    // block numbers past 4 GiB go through libext2fs's 64-bit calls to the
    // right part and offset.
    void offsetsPast4GiB()
    {
        CardImageFixture fixture;
        const QString first = fixture.FilePath(QStringLiteral("VORLIX.000"));
        const QByteArray endOfSecond = PatternBytes(4096, 31);
        const QByteArray startOfThird = PatternBytes(4096, 32);
        WriteSparse(first, kTwoGiB, "a", "b");
        WriteSparse(fixture.FilePath(QStringLiteral("VORLIX.001")), kTwoGiB, "c", endOfSecond);
        WriteSparse(fixture.FilePath(QStringLiteral("VORLIX.002")), kTwoGiB, startOfThird, QByteArray(16, 'z'));
        {
            Channel channel(first, IO_FLAG_RW);
            QCOMPARE(channel.error, errcode_t(0));
            QCOMPARE(VLFSIO::AddressableBytes(channel.io), quint64(3 * kTwoGiB));
            QCOMPARE(io_channel_set_blksize(channel.io, 1), errcode_t(0));
            QByteArray buffer(8192, '?');
            QCOMPARE(io_channel_read_blk64(channel.io, 2 * kTwoGiB - 4096, -8192, buffer.data()), errcode_t(0));
            QCOMPARE(buffer, endOfSecond + startOfThird);
            QCOMPARE(io_channel_write_blk64(channel.io, 3 * kTwoGiB - 16, -16, "0123456789abcdef"), errcode_t(0));
            QCOMPARE(io_channel_write_byte(channel.io, 2 * kTwoGiB + kMiB, 3, "xyz"), errcode_t(0));
            QByteArray tail(16, '?');
            QCOMPARE(io_channel_read_blk64(channel.io, 3 * kTwoGiB - 16, -16, tail.data()), errcode_t(0));
            QCOMPARE(tail, QByteArray("0123456789abcdef"));
            // At the end of the image: a short read, zero-filled.
            QByteArray beyond(32, '?');
            QCOMPARE(io_channel_read_blk64(channel.io, 3 * kTwoGiB - 16, -32, beyond.data()),
                     errcode_t(EXT2_ET_SHORT_READ));
            QCOMPARE(beyond, QByteArray("0123456789abcdef") + QByteArray(16, '\0'));
        }
        QFile third(fixture.FilePath(QStringLiteral("VORLIX.002")));
        QVERIFY(third.open(QIODevice::ReadOnly));
        QVERIFY(third.seek(kMiB));
        QCOMPARE(third.read(3), QByteArray("xyz"));
        QVERIFY(third.seek(kTwoGiB - 16));
        QCOMPARE(third.read(16), QByteArray("0123456789abcdef"));
        // Nothing else moved: the other parts keep their bytes.
        QFile second(fixture.FilePath(QStringLiteral("VORLIX.001")));
        QVERIFY(second.open(QIODevice::ReadOnly));
        QVERIFY(second.seek(kTwoGiB - 4096));
        QCOMPARE(second.read(4096), endOfSecond);
    }

    // A part that is a link (to a user's file), a named pipe or a folder ends
    // the image at open, read-only and read-write, at once; neither a channel
    // nor a mount reads or writes the user's file.
    void partsOtherThanFiles_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("readOnlyError");
        QTest::addColumn<int>("readWriteError");
        QTest::newRow("second part a link") << "VORLIX.001" << "link" << int(ELOOP) << int(ELOOP);
        QTest::newRow("first part a link") << "VORLIX.000" << "link" << int(ELOOP) << int(ELOOP);
        QTest::newRow("second part a dangling link") << "VORLIX.001" << "dangling" << int(ELOOP) << int(ELOOP);
        QTest::newRow("second part a named pipe") << "VORLIX.001" << "pipe" << int(EINVAL) << int(EINVAL);
        QTest::newRow("second part a folder") << "VORLIX.001" << "folder" << int(EINVAL) << int(EISDIR);
    }
    void partsOtherThanFiles()
    {
        QFETCH(QString, part);
        QFETCH(QString, kind);
        QFETCH(int, readOnlyError);
        QFETCH(int, readWriteError);
        CardImageFixture fixture;
        const QString first = fixture.MakeCard(CardContent(), 4 * kMiB, 2 * kMiB);
        QVERIFY(!first.isEmpty());
        const QString odd = QFileInfo(first).path() + QLatin1Char('/') + part;
        // The user's file holds what the part held, so through a link the
        // card would look whole.
        const QString users = fixture.FilePath(QStringLiteral("users-file"));
        QVERIFY(QFile::copy(odd, users));
        QVERIFY(QFile::remove(odd));
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(users, odd));
        else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(fixture.FilePath(QStringLiteral("gone")), odd));
        else if (kind == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(QFile::encodeName(odd).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkpath(odd));
        const QByteArray before = CardImageFixture::Bytes({users});
        const QDateTime changed = QFileInfo(users).lastModified();

        QCOMPARE(Channel(first, 0).error, errcode_t(readOnlyError));
        QCOMPARE(Channel(first, IO_FLAG_RW).error, errcode_t(readWriteError));
        VLFSFileSystem* table = VLFSFileSystem::GetInstance();
        for (bool readOnly : {true, false}) {
            QString volume;
            QVERIFY(!table->MountEXT3(first, volume, readOnly));
        }
        QCOMPARE(CardImageFixture::Bytes({users}), before);
        QCOMPARE(QFileInfo(users).lastModified(), changed);
    }

    void readOnlyPartRefusedForWriting()
    {
        if (::geteuid() == 0)
            QSKIP("root opens a read-only part for writing all the same");
        CardImageFixture fixture;
        const QString first = fixture.FilePath(QStringLiteral("VORLIX.000"));
        WriteSparse(first, 8192, "a", "b");
        QVERIFY(QFile::setPermissions(first, QFileDevice::ReadOwner));
        QCOMPARE(Channel(first, 0).error, errcode_t(0));
        QCOMPARE(Channel(first, IO_FLAG_RW).error, errcode_t(EACCES));
    }
};

QTEST_GUILESS_MAIN(tst_VLFSImageChannel)
#include "tst_VLFSImageChannel.moc"
