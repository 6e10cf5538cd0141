// The checker that ships next to the program ("e2fsck" of the application
// folder) on real card images, through the check thread: a multi-part image
// is checked and repaired as one file system, with the repairs landing in the
// parts that hold the blocks; a clean image keeps its files and part sizes; a
// single-file image is a plain run; a read-only run writes nothing. Nothing
// stays mounted afterwards.
#include "Ext3Thread.h"
#include "HookedSingleton.h"
#include "LogCapture.h"
#include "SingletonHook.h"
#include "UnitCard.h"

#include <QProcess>
#include <QtTest>

#include <memory>

namespace
{
const QString kChecker = QStringLiteral(RD_BUNDLE_DIR "/Contents/MacOS/e2fsck");

// 24 MiB of 1 KiB blocks: three block groups of 8 MiB. A few small files
// and one large one whose end lies in the second group.
QMap<QString, QByteArray> SpreadFiles()
{
    QMap<QString, QByteArray> files;
    files.insert(QStringLiteral("big/large.bin"), PatternBytes(12 << 20, 7));
    for (int i = 0; i < 6; ++i)
        files.insert(QStringLiteral("d%1/file.bin").arg(i), PatternBytes(300 * 1024, i));
    files.insert(QStringLiteral("rsid.dat"), "AB12CD\n");
    return files;
}

QList<qint64> Sizes(const QStringList& aParts)
{
    QList<qint64> sizes;
    for (const QString& part : aParts)
        sizes << QFileInfo(part).size();
    return sizes;
}

QList<QByteArray> Digests(const QStringList& aParts)
{
    QList<QByteArray> digests;
    for (const QString& part : aParts)
        digests << CardImageFixture::Content({part});
    return digests;
}

bool ViewMounted()
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    return mounts.open(QIODevice::ReadOnly) && mounts.readAll().contains("vorlix-image");
}
} // namespace

class tst_WholeImageCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanMultiPartCardKeepsItsFiles();
    void damagedMultiPartCardIsRepairedInItsParts();
    void singleFileImageIsAPlainRun();
    void readOnlyRunWritesNothing();
    void cleanup();

private:
    // Builds the image of aFiles, damages it with the debugfs requests made
    // by aDamage (given the image), splits it into parts of aStride in
    // folder aName; the first part.
    QString Card(const QMap<QString, QByteArray>& aFiles, const QString& aName, qint64 aStride,
                 const std::function<QStringList(const QString&)>& aDamage = {});
    int Check(const QString& aImage);

    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
    CardImageFixture iFixture;
};

void tst_WholeImageCheck::initTestCase()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        QSKIP("no /dev/fuse: this kernel offers no FUSE, so a multi-part card cannot be presented as one file");
    QVERIFY2(QFileInfo(kChecker).isExecutable(), qPrintable(kChecker));
    QVERIFY(!CardImageFixture::Tool(QStringLiteral("debugfs")).isEmpty());
    iHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iHook.get());
    iLog.reset(new LogCapture);
}

void tst_WholeImageCheck::cleanup()
{
    QVERIFY2(!ViewMounted(), "the image view is still mounted");
}

QString tst_WholeImageCheck::Card(const QMap<QString, QByteArray>& aFiles, const QString& aName, qint64 aStride,
                                  const std::function<QStringList(const QString&)>& aDamage)
{
    const QString content = iFixture.FilePath(aName + QStringLiteral(".content"));
    const QString image = iFixture.FilePath(aName + QStringLiteral(".img"));
    if (!CardImageFixture::Populate(content, aFiles) || !CardImageFixture::MakeImage(image, 24 << 20, 1024, content))
        return QString();
    if (aDamage) {
        for (const QString& request : aDamage(image)) {
            if (CardImageFixture::Run(CardImageFixture::Tool(QStringLiteral("debugfs")),
                                      {QStringLiteral("-w"), QStringLiteral("-R"), request, image})
                != 0)
                return QString();
        }
    }
    const QStringList parts = CardImageFixture::Split(image, iFixture.FilePath(aName), aStride);
    QFile::remove(image);
    return parts.isEmpty() ? QString() : parts.first();
}

int tst_WholeImageCheck::Check(const QString& aImage)
{
    Ext3Thread::Settings settings;
    settings.checker = kChecker;
    Ext3Thread thread(nullptr, settings);
    thread.Start(aImage);
    thread.wait();
    return thread.State();
}

void tst_WholeImageCheck::cleanMultiPartCardKeepsItsFiles()
{
    const QMap<QString, QByteArray> files = SpreadFiles();
    const QString first = Card(files, QStringLiteral("clean"), 2 << 20);
    QVERIFY(!first.isEmpty());
    const QStringList parts = CardImageFixture::Parts(QFileInfo(first).path());
    QCOMPARE(parts.size(), 12);
    const QList<qint64> sizes = Sizes(parts);

    iLog->Text();
    QCOMPARE(Check(first), int(Ext3Thread::ImageValid));
    QVERIFY(iLog->Text().contains(QStringLiteral("e2fsck application has exited succesfully")));

    QCOMPARE(Sizes(parts), sizes);
    const QString joined = iFixture.Joined(QStringLiteral("clean"));
    QCOMPARE(CardImageFixture::Fsck(joined), 0);
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /%1").arg(it.key())), it.value());
}

void tst_WholeImageCheck::damagedMultiPartCardIsRepairedInItsParts()
{
    const QMap<QString, QByteArray> files = SpreadFiles();
    qint64 freedBlock = -1;
    const QString first = Card(files, QStringLiteral("damaged"), 2 << 20, [&](const QString& aImage) {
        // The last block of the large file is marked free, so the repair
        // rewrites the block bitmap of a later group.
        const int last = (12 << 20) / 1024 - 1;
        freedBlock = CardImageFixture::Debugfs(aImage, QStringLiteral("bmap /big/large.bin %1").arg(last))
                         .trimmed()
                         .toLongLong();
        return QStringList{QStringLiteral("sif /d0/file.bin links_count 5"),
                           QStringLiteral("freeb %1").arg(freedBlock)};
    });
    QVERIFY(!first.isEmpty());
    QVERIFY2(freedBlock > 8192, "no file lies beyond the first block group");
    const QString folder = QFileInfo(first).path();
    const QStringList parts = CardImageFixture::Parts(folder);
    const QList<qint64> sizes = Sizes(parts);
    const QList<QByteArray> before = Digests(parts);
    // Damaged as the card is, a check of the parts as one image finds it.
    QVERIFY(CardImageFixture::Fsck(iFixture.Joined(QStringLiteral("damaged"))) != 0);

    iLog->Text();
    QCOMPARE(Check(first), int(Ext3Thread::ImageValid));
    const QString log = iLog->Text();
    QVERIFY2(log.contains(QStringLiteral("exit code: 1;")), qPrintable(log));

    QCOMPARE(Sizes(parts), sizes);
    const QString joined = iFixture.Joined(QStringLiteral("damaged"));
    QByteArray report;
    QVERIFY2(CardImageFixture::Fsck(joined, &report) == 0, report.constData());
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        QCOMPARE(CardImageFixture::Debugfs(joined, QStringLiteral("cat /%1").arg(it.key())), it.value());
    // The repair of the bitmap landed in the part that holds it.
    const QList<QByteArray> after = Digests(parts);
    const qint64 groupStart = 1 + freedBlock / 8192 * 8192;
    const int holder = int(groupStart * 1024 / (2 << 20));
    QVERIFY(holder > 0);
    QVERIFY2(after.at(holder) != before.at(holder), "the part holding the block group was not repaired");
}

void tst_WholeImageCheck::singleFileImageIsAPlainRun()
{
    const QMap<QString, QByteArray> files = SpreadFiles();
    const QString first = Card(files, QStringLiteral("single"), 24 << 20, [](const QString&) {
        return QStringList{QStringLiteral("sif /d1/file.bin links_count 3")};
    });
    QVERIFY(!first.isEmpty());
    QCOMPARE(CardImageFixture::Parts(QFileInfo(first).path()).size(), 1);
    QCOMPARE(Check(first), int(Ext3Thread::ImageValid));
    QCOMPARE(CardImageFixture::Fsck(first), 0);
    QCOMPARE(CardImageFixture::Debugfs(first, QStringLiteral("cat /d1/file.bin")),
             files.value(QStringLiteral("d1/file.bin")));
}

void tst_WholeImageCheck::readOnlyRunWritesNothing()
{
    const QString first = Card(SpreadFiles(), QStringLiteral("readonly"), 2 << 20, [](const QString&) {
        return QStringList{QStringLiteral("sif /d2/file.bin links_count 4")};
    });
    QVERIFY(!first.isEmpty());
    const QStringList parts = CardImageFixture::Parts(QFileInfo(first).path());
    const QByteArray before = CardImageFixture::Content(parts);
    QProcess checker;
    checker.start(kChecker, {QStringLiteral("-fn"), first});
    QVERIFY(checker.waitForFinished(120000));
    QCOMPARE(checker.exitStatus(), QProcess::NormalExit);
    // 4: errors left uncorrected, as a read-only check of the whole image
    // reports them.
    QCOMPARE(checker.exitCode(), 4);
    QVERIFY(checker.readAllStandardOutput().contains("Inode"));
    QCOMPARE(CardImageFixture::Content(parts), before);
}

QTEST_GUILESS_MAIN(tst_WholeImageCheck)
#include "tst_WholeImageCheck.moc"
