// Whole-file checksum validation: the step-wise validator and its thread.

#include "BackgroundMd5.h"
#include "CachedItemValidator.h"
#include "ChecksumFixture.h"
#include "ValidationThread.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Drives checksum validation at three levels: CachedItemValidator stepped by hand,
// ValidationThread run to its end, and the digest worker BackgroundMd5 alone. One content file and
// its reference digest are prepared once and then only read, while the tests write their own
// checksum files beside it. The validator's data rows hold keywords, which the test body turns
// into real files before stepping. All paths lie in one temporary directory, so tests that use the
// same checksum name replace each other's file.
class tst_CacheValidation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void validator_data();
    void validator();
    void stopDuringReads();
    void threadReportsOutcome();
    void threadAbortedBeforeItsFirstStep();
    void backgroundDigest();

private:
    QString Write(const QString& aName, const QByteArray& aData);
    QTemporaryDir iDir;
    QString iContent;
    // Lower-case hex text, not the 16 raw bytes, so a raw result needs toHex() before it is
    // compared with this.
    QByteArray iDigest;
};

// Gives the path only if every byte was accepted, otherwise a null string. Empty data passes,
// since 0 bytes written equals size 0. The local QFile closes on return, which flushes its buffer
// before a validator opens the path.
QString tst_CacheValidation::Write(const QString& aName, const QByteArray& aData)
{
    const QString path = iDir.filePath(aName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(aData) != aData.size())
        return QString();
    return path;
}

void tst_CacheValidation::initTestCase()
{
    QVERIFY(iDir.isValid());
    iContent = iDir.filePath(QStringLiteral("content1"));
    QVERIFY(ChecksumFixture::WriteContent(iContent, 100000, 3));
    iDigest = ChecksumFixture::Md5Hex(iContent);
    QCOMPARE(iDigest.size(), 32);
}

void tst_CacheValidation::validator_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QByteArray>("checksum");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<unsigned>("error");

    QTest::newRow("md5sum line") << QString() << QByteArray() << true << 0u;
    QTest::newRow("upper case") << QString() << QByteArray("UPPER") << true << 0u;
    QTest::newRow("md5x whole-file line") << QString() << QByteArray("MD5X") << true << 0u;
    QTest::newRow("31 digits") << QString() << QByteArray("SHORT") << false << 6u;
    QTest::newRow("not hex") << QString() << QByteArray("NOTHEX") << false << 6u;
    QTest::newRow("md5x starting with an option") << QString() << QByteArray("OPTIONFIRST") << false << 6u;
    QTest::newRow("other digest") << QString() << QByteArray("OTHER") << false << 8u;
    QTest::newRow("no content file") << QStringLiteral("missing") << QByteArray() << false << 4u;
    QTest::newRow("no checksum file") << QString() << QByteArray("NOFILE") << false << 4u;
    QTest::newRow("empty content") << QStringLiteral("empty") << QByteArray("EMPTY") << true << 0u;
}

void tst_CacheValidation::validator()
{
    QFETCH(QString, content);
    QFETCH(QByteArray, checksum);
    QFETCH(bool, valid);
    QFETCH(unsigned, error);

    QString contentPath = iContent;
    if (content == QLatin1String("missing"))
        contentPath = iDir.filePath(QStringLiteral("nothing-here"));
    else if (content == QLatin1String("empty"))
        contentPath = Write(QStringLiteral("empty"), QByteArray());

    // The missing-content row keeps this matching text, so its error 4 comes from the content file
    // and not from the checksum.
    QByteArray text = ChecksumFixture::Md5SumLine(iContent);
    // SHORT cuts the 32 digits to 31. NOTHEX swaps the first digit for an x and keeps the length
    // at 32. OTHER is 32 well-formed digits, so it passes the format check and fails with 8
    // instead of 6.
    if (checksum == "UPPER")
        text = iDigest.toUpper() + "\n";
    else if (checksum == "MD5X")
        text = ChecksumFixture::MakeMd5x(iContent, 30000);
    else if (checksum == "SHORT")
        text = iDigest.left(31) + "\n";
    else if (checksum == "NOTHEX")
        text = "x" + iDigest.mid(1) + "\n";
    else if (checksum == "OPTIONFIRST")
        text = "debughash\tremoveonechunk\n" + ChecksumFixture::MakeMd5x(iContent, 30000);
    else if (checksum == "OTHER")
        text = QByteArray(32, 'a') + "\n";
    else if (checksum == "EMPTY")
        text = "d41d8cd98f00b204e9800998ecf8427e  empty\n";
    QString checksumPath = Write(QStringLiteral("checksum"), text);
    if (checksum == "NOFILE")
        checksumPath = iDir.filePath(QStringLiteral("no-checksum"));

    CachedItemValidator validator(contentPath, checksumPath, 10240);
    int steps = 0;
    // ExecuteStep() returns true once the work is over. The bound turns a validator that never
    // ends into a failure at the 1000th unfinished step instead of a hang.
    while (!validator.ExecuteStep())
        QVERIFY(++steps < 1000);
    QCOMPARE(validator.IsValid(), valid);
    QCOMPARE(validator.GetError(), error);
    // Error 8 is a mismatch found after hashing, so the computed digest is there; errors 4 and 6
    // leave it empty.
    if (valid || error == 8)
        QCOMPARE(validator.ComputedMd5Hex().size(), 32);
    else
        QVERIFY(validator.ComputedMd5Hex().isEmpty());
    // The empty file is left out because its digest is right but differs from iDigest.
    if (valid && content.isEmpty())
        QCOMPARE(validator.ComputedMd5Hex(), iDigest);
}

void tst_CacheValidation::stopDuringReads()
{
    const QString checksum = Write(QStringLiteral("checksum"), ChecksumFixture::Md5SumLine(iContent));
    CachedItemValidator validator(iContent, checksum, 10240);
    QVERIFY(!validator.ExecuteStep()); // prepares
    QVERIFY(!validator.ExecuteStep()); // reads the first step
    // Stopping between two steps must make the next call finish with error 3 rather than read on.
    validator.Stop();
    QVERIFY(validator.ExecuteStep());
    QCOMPARE(validator.GetError(), 3u);
    QVERIFY(!validator.IsValid());
}

void tst_CacheValidation::threadReportsOutcome()
{
    const QString checksum = Write(QStringLiteral("checksum-bad"), QByteArray(32, 'b') + "\n");
    ValidationThread thread(iContent, checksum, 0, nullptr);
    QSignalSpy finished(&thread, &QThread::finished);
    thread.start();
    QVERIFY(finished.wait(10000));
    QVERIFY(!thread.IsValid());
    QCOMPARE(thread.GetError(), 8);
    QCOMPARE(thread.OriginalMd5Hex(), QByteArray(32, 'b'));
    QCOMPARE(thread.ComputedMd5Hex(), iDigest);
    // The two-argument arg() fills both places in one pass, so a percent sign in the content path
    // is not taken for a placeholder.
    QCOMPARE(thread.ErrorString(), QStringLiteral("The validation failed with error: 8; %1, md5file: %2.").arg(iContent, checksum));
}

void tst_CacheValidation::threadAbortedBeforeItsFirstStep()
{
    const QString checksum = Write(QStringLiteral("checksum"), ChecksumFixture::Md5SumLine(iContent));
    ValidationThread thread(iContent, checksum, 20, nullptr);
    QSignalSpy finished(&thread, &QThread::finished);
    // The abort request has to survive start(): the thread still runs and emits finished, but
    // reports error 2 and the abort text, not the 3 of a stopped validator.
    thread.Abort();
    thread.start();
    QVERIFY(finished.wait(10000));
    QVERIFY(!thread.IsValid());
    QCOMPARE(thread.GetError(), 2);
    QCOMPARE(thread.ErrorString(), QStringLiteral("The validation aborted: %1, md5file: %2.").arg(iContent, checksum));
}

void tst_CacheValidation::backgroundDigest()
{
    QFile file(iContent);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // The parts that follow are 1, 4, 13, 40, 121 bytes and so on, wrapping below 7920; qMin()
    // shortens the last one to what is left.
    BackgroundMd5 digest;
    // Parts of uneven sizes, hashed in order on the other thread.
    for (int at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 7919 + 1)
        digest.AddData(data.constData() + at, qMin(step, data.size() - at));
    QCOMPARE(digest.Result().toHex(), iDigest);
    // A new stream after the result; Reset forgets what was added.
    digest.AddData("abc", 3);
    digest.Reset();
    digest.AddData("def", 3);
    QCOMPARE(digest.Result(), QCryptographicHash::hash("def", QCryptographicHash::Md5));
    // Nothing was added since the previous Result(), so this is the digest of no data and shows
    // that Result() itself starts a new stream.
    QCOMPARE(digest.Result(), QCryptographicHash::hash(QByteArray(), QCryptographicHash::Md5));

    // Digests asked for without waiting: one for each stretch of data since
    // the last, in order, each stretch starting a new stream. Points told
    // of on the way neither end nor change a stream.
    QList<QByteArray> digests;
    const auto keep = [&digests](const QByteArray& aDigest) { digests << aDigest; };
    digest.AddData(QByteArray("abc"));
    digest.ResultLater(keep);
    digest.AddData(data.left(1000));
    digest.WhenHashed([&digests]() { digests << QByteArray("reached"); });
    digest.AddData(data.mid(1000));
    digest.ResultLater(keep);
    digest.AddData(QByteArray("def"));
    // Must come before digests is looked at, as the answers may still be pending until Result()
    // returns. Its own digest is returned and not passed to keep.
    QCOMPARE(digest.Result(), QCryptographicHash::hash("def", QCryptographicHash::Md5)); // waits for all answers
    QCOMPARE(digests.size(), 3);
    // Taking out the marker at index 1 moves the content digest from index 2 to 1.
    QCOMPARE(digests.takeAt(1), QByteArray("reached"));
    QCOMPARE(digests.at(0), QCryptographicHash::hash("abc", QCryptographicHash::Md5));
    QCOMPARE(digests.at(1).toHex(), iDigest);
}

QTEST_GUILESS_MAIN(tst_CacheValidation)
#include "tst_CacheValidation.moc"
