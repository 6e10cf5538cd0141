// One CachedItem without a cache: its host is the test's own, its server the
// local test server. A download checked chunk by chunk, and a content file
// left behind by a program that did not stop cleanly: the whole chunks it
// holds beyond the stored length are kept where their digests match, and the
// download resumes after the last of them. An item stopped while its
// request's failure is on its way.
#include "CachedItem.h"
#include "CachedItemHost.h"
#include "ChecksumFixture.h"
#include "NetworkAccessManager.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr qint64 kChunk = 65536;
constexpr qint64 kSize = 4 * kChunk + 1000; // four whole chunks and a short one
constexpr int kIndex = 3;

// A host that keeps the item's files in one folder.
class FolderHost : public CachedItemHost
{
public:
    explicit FolderHost(const QString& aFolder)
        : iFolder(aFolder)
    {
        iTimings.ProgressIntervalMs = 50;
        iTimings.ResendDelayMs = 20;
    }

    const CacheTimings& GetTimings() const override { return iTimings; }
    NetworkAccessManager* NetworkAccess() const override { return iAccess.get(); }
    QString GetContentDataFilePath(int aIndex) const override
    {
        return QDir(iFolder).filePath(QStringLiteral("content%1").arg(aIndex));
    }
    QByteArray GetResponseFromDisk(int aIndex) const override
    {
        QFile file(QDir(iFolder).filePath(QStringLiteral("response%1").arg(aIndex)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QFile* PrepareCache(const QString& aUrl, const QByteArray& aResponse, int aIndex, bool aAppend) override
    {
        const QString suffix = aUrl.endsWith(QLatin1String(".md5x")) ? QStringLiteral(".md5x") : QString();
        QFile response(QDir(iFolder).filePath(QStringLiteral("response%1").arg(aIndex) + suffix));
        if (!response.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return nullptr;
        response.write(aResponse);
        auto* content = new QFile(GetContentDataFilePath(aIndex) + suffix);
        if (!content->open(QIODevice::WriteOnly | QIODevice::Unbuffered | (aAppend ? QIODevice::Append : QIODevice::Truncate))) {
            delete content;
            return nullptr;
        }
        return content;
    }
    bool CheckAvailableFreeDiskSpace() const override { return true; }
    void StoreProgress() override { ++iProgress; }

    int iProgress = 0;

private:
    QString iFolder;
    CacheTimings iTimings;
    std::unique_ptr<NetworkAccessManager> iAccess{new NetworkAccessManager(nullptr)};
};

} // namespace

class tst_CachedItemAlone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void downloadsChunkByChunk();
    void reopenedContentIsChecked_data();
    void reopenedContentIsChecked();
    void stoppedBeforeTheFailureArrives();

private:
    // Runs the item's download until it ends; the requests for the content.
    QList<TestHttpServer::Request> Download(CachedItem* aItem);

    QTemporaryDir iDir;
    QString iPackage;
    QByteArray iPackageMd5;
    TestHttpServer* iServer = nullptr;
    FolderHost* iHost = nullptr;
};

void tst_CachedItemAlone::initTestCase()
{
    QVERIFY(iDir.isValid());
    SystemConfig::SetTestPath(iDir.path());
    iPackage = iDir.filePath(QStringLiteral("pkg.bin"));
    QVERIFY(ChecksumFixture::WriteContent(iPackage, kSize, 11));
    iPackageMd5 = ChecksumFixture::Md5Hex(iPackage);
}

void tst_CachedItemAlone::init()
{
    const QString folder = iDir.filePath(QStringLiteral("cache-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    iHost = new FolderHost(folder);
    iServer = new TestHttpServer;
    QVERIFY(iServer->listen());
    QFile package(iPackage);
    QVERIFY(package.open(QIODevice::ReadOnly));
    TestHttpServer::Response content = TestHttpServer::Response::ok(package.readAll(), "application/octet-stream");
    content.headers << qMakePair(QByteArray("Accept-Ranges"), QByteArray("bytes"));
    iServer->setResponse("/pkg.bin", content);
    iServer->setResponse("/pkg.bin.md5x", TestHttpServer::Response::ok(ChecksumFixture::MakeMd5x(iPackage, kChunk)));
}

void tst_CachedItemAlone::cleanup()
{
    delete iServer;
    iServer = nullptr;
    delete iHost;
    iHost = nullptr;
}

QList<TestHttpServer::Request> tst_CachedItemAlone::Download(CachedItem* aItem)
{
    QSignalSpy finished(aItem, &CachedItem::finished);
    if (!aItem->SendRequest(false))
        return {};
    if (!finished.wait(60000))
        return {};
    QList<TestHttpServer::Request> content;
    for (const TestHttpServer::Request& request : iServer->requests()) {
        if (request.path == "/pkg.bin")
            content << request;
    }
    return content;
}

void tst_CachedItemAlone::downloadsChunkByChunk()
{
    CachedItem item(kIndex, *iHost, iServer->url("/pkg.bin").toString(), 0, 0, 0, 0, false, QByteArray(), false,
                    QString(), nullptr);
    const QList<TestHttpServer::Request> requests = Download(&item);
    QCOMPARE(requests.size(), 1);
    QVERIFY(!requests.first().hasHeader("range"));
    QVERIFY(item.IsComplete());
    QCOMPARE(item.StatusCode(), 200);
    QVERIFY(item.Md5Validated());
    QCOMPARE(item.ValidatedChunk(), 5);
    QCOMPARE(ChecksumFixture::Md5Hex(iHost->GetContentDataFilePath(kIndex)), iPackageMd5);
    // Stored progress was reported as the chunks landed.
    QVERIFY(iHost->iProgress >= 1);
}

void tst_CachedItemAlone::reopenedContentIsChecked_data()
{
    // The content file left behind: its chunks in order ('g' good, 'b' with a
    // damaged byte, 'h' half a chunk), the length the status file recorded,
    // and where the download must resume (-1: from the start, no range).
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<qint64>("resumeAt");
    QTest::newRow("nothing recorded, all whole chunks good") << QByteArray("gggh") << qint64(0) << 3 * kChunk;
    QTest::newRow("nothing recorded, a damaged chunk") << QByteArray("ggbg") << qint64(0) << 2 * kChunk;
    QTest::newRow("first chunk damaged") << QByteArray("bgg") << qint64(0) << qint64(-1);
    QTest::newRow("part recorded, the rest checked") << QByteArray("ggbh") << kChunk << 2 * kChunk;
    QTest::newRow("all recorded: nothing to check") << QByteArray("ggh") << 3 * kChunk << 2 * kChunk;
}

void tst_CachedItemAlone::reopenedContentIsChecked()
{
    QFETCH(QByteArray, left);
    QFETCH(qint64, stored);
    QFETCH(qint64, resumeAt);

    QFile package(iPackage);
    QVERIFY(package.open(QIODevice::ReadOnly));
    const QByteArray source = package.readAll();
    QByteArray kept;
    for (int i = 0; i < left.size(); ++i) {
        QByteArray chunk = source.mid(int(i * kChunk), int(left.at(i) == 'h' ? kChunk / 2 : kChunk));
        if (left.at(i) == 'b')
            chunk[100] = char(chunk.at(100) ^ 0x55);
        kept += chunk;
    }
    QFile content(iHost->GetContentDataFilePath(kIndex));
    QVERIFY(content.open(QIODevice::WriteOnly));
    content.write(kept);
    content.close();

    // As the status file gives the item back: a length other than 0 becomes
    // the content file's size.
    const qint64 cacheLength = stored == 0 ? 0 : kept.size();
    CachedItem item(kIndex, *iHost, iServer->url("/pkg.bin").toString(), stored == 0 ? 0 : kSize, cacheLength,
                    stored == 0 ? 0 : 206, 0, false, QByteArray(), false, QString(), nullptr);
    item.SetStoredLength(stored);
    const QList<TestHttpServer::Request> requests = Download(&item);
    QCOMPARE(requests.size(), 1);
    if (resumeAt < 0)
        QVERIFY(!requests.first().hasHeader("range"));
    else
        QCOMPARE(requests.first().header("range"), QByteArray("bytes=") + QByteArray::number(resumeAt) + '-');
    QVERIFY(item.IsComplete());
    QCOMPARE(item.StatusCode(), 200);
    QCOMPARE(ChecksumFixture::Md5Hex(iHost->GetContentDataFilePath(kIndex)), iPackageMd5);
}

// The item stops its request while the failure the network layer queued for
// it is on its way: the reply ends once (the framework's warning about a
// second end fails the test) and is let go. A scheme the network layer does
// not know fails by a call queued on this thread, so that the failure is
// surely on its way when the item stops.
void tst_CachedItemAlone::stoppedBeforeTheFailureArrives()
{
    CachedItem item(kIndex, *iHost, QStringLiteral("nosuch://127.0.0.1/pkg.bin"), 0, 0, 0, 0, false, QByteArray(),
                    false, QString(), nullptr);
    QVERIFY(item.SendRequest(false));
    QCOMPARE(iHost->NetworkAccess()->findChildren<QNetworkReply*>().size(), 1);
    item.StopCaching();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(iHost->NetworkAccess()->findChildren<QNetworkReply*>().size(), 0);
}

QTEST_GUILESS_MAIN(tst_CachedItemAlone)
#include "tst_CachedItemAlone.moc"
