// vlfs_get_device_size: the block count of a card image split over part
// files, made here as sparse files of the exact sizes; checked against the
// bytes "du -b" counts for the same parts.
#include "VLFSDeviceSize.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <ext2fs/ext2_err.h>

namespace {

// 2 GiB, which is 2097152 blocks of 1024 bytes. It is one more than a signed 32-bit number can
// hold, hence the 64-bit constant.
constexpr qint64 kFullPart = Q_INT64_C(2147483648);
// Put into the count before a call, to show afterwards whether the function wrote to it.
constexpr uint64_t kUntouched = 0xdeadbeef;

bool MakePart(const QString& path, qint64 size)
{
    QFile file(path);
    // resize sets the length without writing data, so even the row with over 20 GiB takes little
    // room on a file system with sparse files.
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// The bytes of the files as "du -b --apparent-size" adds them up.
qint64 DuBytes(const QStringList& files)
{
    QProcess du;
    du.start(QStringLiteral("du"), QStringList{QStringLiteral("-b"), QStringLiteral("-c")} + files);
    // -1 stands for a du that failed or took over 30 seconds; the comparison in layouts() then
    // fails, as no block count matches it.
    if (!du.waitForFinished(30000) || du.exitCode() != 0)
        return -1;
    // -c adds a line with the total at the end. For parts of 2147483648 and 4096 bytes it starts
    // with 2147487744, and a tab ends the number.
    const QList<QByteArray> lines = du.readAllStandardOutput().trimmed().split('\n');
    return lines.last().split('\t').first().toLongLong();
}

} // namespace

class tst_CardImageSize : public QObject
{
    Q_OBJECT

private slots:
    void layouts_data();
    void layouts();
    void refusals();
};

// "counted" is how many of the parts belong to the image, from the first on. "blocks" is the
// expected count in blocks of 1024 bytes, where -1 means that the count must not be written.
void tst_CardImageSize::layouts_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QList<qint64>>("parts");
    QTest::addColumn<int>("counted");
    QTest::addColumn<qint64>("blocks");

    // 1000000 / 1024 is 976.56; the begun block at the end does not count.
    QTest::newRow("one part") << "VORLIX.000" << QList<qint64>{1000000} << 1 << qint64(976);
    QTest::newRow("full part and a short one")
        << "VORLIX.000" << QList<qint64>{kFullPart, 4096} << 2 << qint64(2097156);
    QTest::newRow("full part alone") << "VORLIX.000" << QList<qint64>{kFullPart} << 1 << qint64(2097152);
    // The third part exists, but the short one before it ends the image: 2097152 + 1 blocks.
    QTest::newRow("a short part ends the image")
        << "VORLIX.000" << QList<qint64>{kFullPart, 1024, kFullPart} << 2 << qint64(2097153);
    QList<qint64> eleven;
    for (int i = 0; i < 10; ++i)
        eleven << kFullPart;
    eleven << 2048;
    // Part numbers are hexadecimal, so the eleventh part is 00A and not 010. Ten full parts and
    // 2048 bytes make 20971520 + 2 blocks.
    QTest::newRow("eleven parts, past 009 to 00A") << "VORLIX.000" << eleven << 11 << qint64(20971522);
    // image.001 is made as well, but after a first name without a number the search for further
    // parts must not begin.
    QTest::newRow("no numeric suffix") << "image.zzz" << QList<qint64>{kFullPart, 1024} << 1 << qint64(2097152);
    QTest::newRow("empty first part") << "VORLIX.000" << QList<qint64>{0} << 1 << qint64(-1);
}

void tst_CardImageSize::layouts()
{
    QFETCH(QString, first);
    QFETCH(QList<qint64>, parts);
    QFETCH(int, counted);
    QFETCH(qint64, blocks);

    QTemporaryDir dir;
    QStringList files;
    const QString base = first.left(first.lastIndexOf(QLatin1Char('.')) + 1);
    for (int i = 0; i < parts.size(); ++i) {
        // The number is written with three hexadecimal digits, so 10 gives "00a"; toUpper works on
        // the number alone and leaves the base name as it is.
        const QString name = i == 0 ? first : base + QStringLiteral("%1").arg(i, 3, 16, QLatin1Char('0')).toUpper();
        QVERIFY(MakePart(dir.filePath(name), parts.at(i)));
        // Parts beyond "counted" are made on disk but kept from du, so the comparison fails if the
        // function takes them in.
        if (i < counted)
            files << dir.filePath(name);
    }
    uint64_t count = kUntouched;
    QCOMPARE(vlfs_get_device_size(QFile::encodeName(dir.filePath(first)).constData(), 1024, &count), 0);
    // An empty image returns 0 like a success and leaves the count alone, so a caller has to set
    // the count before the call.
    if (blocks < 0) {
        QCOMPARE(count, kUntouched);
        return;
    }
    QCOMPARE(qint64(count), blocks);
    QCOMPARE(qint64(count), DuBytes(files) / 1024);
}

void tst_CardImageSize::refusals()
{
    QTemporaryDir dir;
    QVERIFY(MakePart(dir.filePath(QStringLiteral("VORLIX.000")), 4096));
    const QByteArray part = QFile::encodeName(dir.filePath(QStringLiteral("VORLIX.000")));
    uint64_t count = kUntouched;
    // Zero and negative block sizes are refused with the same error, before a division by them
    // could happen.
    QCOMPARE(vlfs_get_device_size(part.constData(), 0, &count), int32_t(EXT2_ET_UNEXPECTED_BLOCK_SIZE));
    QCOMPARE(vlfs_get_device_size(part.constData(), -1024, &count), int32_t(EXT2_ET_UNEXPECTED_BLOCK_SIZE));
    QCOMPARE(vlfs_get_device_size(nullptr, 1024, &count), int32_t(EXT2_ET_BAD_DEVICE_NAME));
    const QByteArray missing = QFile::encodeName(dir.filePath(QStringLiteral("NONE.000")));
    QCOMPARE(vlfs_get_device_size(missing.constData(), 1024, &count), int32_t(EXT2_ET_BAD_DEVICE_NAME));
    QCOMPARE(vlfs_get_device_size(QFile::encodeName(dir.path()).constData(), 1024, &count),
             int32_t(EXT2_ET_BAD_DEVICE_NAME));
    // None of the five refused calls may have touched the count.
    QCOMPARE(count, kUntouched);
    // A name that is not ASCII is read as UTF-8.
    QVERIFY(MakePart(dir.filePath(QStringLiteral("Kärtchen.000")), 8192));
    QCOMPARE(vlfs_get_device_size(QFile::encodeName(dir.filePath(QStringLiteral("Kärtchen.000"))).constData(), 4096,
                                  &count),
             0);
    // 8192 bytes in blocks of 4096, so the block size given is really used.
    QCOMPARE(count, uint64_t(2));
}

QTEST_GUILESS_MAIN(tst_CardImageSize)
#include "tst_CardImageSize.moc"
