// Package downloads through the cache against a real nginx: checksum phases,
// chunk and whole-file validation, the status file, the job status, resuming
// after a restart, the last-modified check and the request limits.

#include "BackgroundMd5.h"
#include "CacheTestSetup.h"
#include "CachedItem.h"
#include "ChecksumFixture.h"
#include "ChunkPipeline.h"
#include "DownloadFileCache.h"
#include "NetworkAccessManager.h"
#include "NginxServer.h"

#include <QDir>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// The figures read from one job status document. The numbers start at -1, which no finished or
// running job reports in these tests, so an element that is absent shows up as a failed comparison
// instead of passing for 0. A finished job has 10000 in both, so 2500 would be a quarter.
struct JobStatus {
    QString status;
    int progress = -1;
    int percentage = -1;
    QString deviceId;
};

// Walks the start elements and picks the attributes by element name, whatever the nesting.
// Malformed XML ends the loop, since atEnd() turns true on an error, and what was read until then
// is returned. An element that is present but lacks its number gives 0 by toInt(), not -1.
JobStatus ParseJobStatus(const QByteArray& aDocument)
{
    JobStatus result;
    QXmlStreamReader reader(aDocument);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() == QLatin1String("jobstatus"))
            result.deviceId = attributes.value(QStringLiteral("deviceid")).toString();
        else if (reader.name() == QLatin1String("job")) {
            result.status = attributes.value(QStringLiteral("status")).toString();
            result.progress = attributes.value(QStringLiteral("progress")).toInt();
        } else if (reader.name() == QLatin1String("proxystatus"))
            result.percentage = attributes.value(QStringLiteral("percentage")).toInt();
    }
    return result;
}

} // namespace

// Checks the cache from both sides: its items, signals and files on one, the access log of nginx
// on the other. One nginx and one CacheTestSetup serve all the tests, while init() gives each test
// a cache folder of its own. The document root and the log are therefore shared: a package name
// used by two tests would disturb the request counts, and a test that repeats requests must
// compare with a count taken before.
class tst_CacheDownloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void downloadsPackageList();
    void progressWhileDownloading();
    void answerReadAfterItsEnd();
    void resumesAfterRestart();
    void lastModifiedCheck();
    void requestLimits();
    void lastModifiedChecksPerPass();
    void emptyFile();
    void mandatoryValidation();

private:
    // A package of aSize bytes under www/aName with, by aChecksum, a ".md5x"
    // of aChunk-byte chunks, a ".md5", or no checksum file.
    QByteArray AddPackage(const QString& aName, qint64 aSize, const QString& aChecksum, qint64 aChunk = 65536);
    // Asks the current cache for its folder, so it cannot be used while iCache is null between two
    // caches.
    QString CacheFile(const QString& aName) const { return QDir(iCache->CacheFolder()).filePath(aName); }
    QByteArray Ping();

    CacheTestSetup* iSetup = nullptr;
    NginxServer* iNginx = nullptr;
    DownloadFileCache* iCache = nullptr;
    // Raised before each package is written, so packages differ in their bytes and a mixed-up
    // content file shows as a wrong digest.
    quint32 iSeed = 1;
};

void tst_CacheDownloads::initTestCase()
{
    // A skip here skips every test. The three pointers are still null then, and deleting null in
    // the clean-up does nothing.
    if (!NginxServer::isAvailable())
        QSKIP("nginx is not installed");
    iSetup = new CacheTestSetup;
    QVERIFY(iSetup->IsValid());
    iNginx = new NginxServer;
    iNginx->addFile(QStringLiteral("index.html"), "up");
    // nginx applies the limit to each answer by itself: 800000 bytes at 400k (409600 bytes) a
    // second take about two seconds, which gives a test time to look at a download under way.
    iNginx->addConfig(QStringLiteral("location /slow/ { limit_rate 400k; }"));
    QVERIFY2(iNginx->start(), qPrintable(iNginx->errorText()));
    iSetup->SetInternetSite(iNginx->url(QStringLiteral("/index.html")));
}

void tst_CacheDownloads::cleanupTestCase()
{
    delete iNginx;
    delete iSetup;
}

void tst_CacheDownloads::init()
{
    // The folder carries the name of the running test function. The tests that restart the cache
    // spell that name out again to open the same folder, so renaming such a function means
    // changing the string in it too.
    iCache = iSetup->NewCache(QStringLiteral("cache-%1").arg(QString::fromLatin1(QTest::currentTestFunction())));
}

void tst_CacheDownloads::cleanup()
{
    delete iCache;
    iCache = nullptr;
}

// Returns the MD5 of the content as hex, or an empty array when the content could not be written.
// The checksum file is made from the file on disk, so the content has to be written first. With
// 65536-byte chunks, 300000 bytes give four full chunks (262144) and a last one of 37856.
QByteArray tst_CacheDownloads::AddPackage(const QString& aName, qint64 aSize, const QString& aChecksum, qint64 aChunk)
{
    const QString path = QDir(iNginx->documentRoot()).filePath(aName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!ChecksumFixture::WriteContent(path, aSize, ++iSeed))
        return QByteArray();
    if (aChecksum == QLatin1String("md5x"))
        iNginx->addFile(aName + QStringLiteral(".md5x"), ChecksumFixture::MakeMd5x(path, aChunk));
    else if (aChecksum == QLatin1String("md5"))
        iNginx->addFile(aName + QStringLiteral(".md5"), ChecksumFixture::Md5SumLine(path));
    return ChecksumFixture::Md5Hex(path);
}

QByteArray tst_CacheDownloads::Ping()
{
    QSignalSpy status(iCache, &DownloadFileCache::downloadStatus);
    // The slot is called by name and, cache and test being on one thread, runs before
    // invokeMethod() returns. The answer has to be emitted within that call: one sent later would
    // miss the spy, and the result would be empty.
    QMetaObject::invokeMethod(iCache, "onCacheStatusPing");
    return status.isEmpty() ? QByteArray() : status.first().first().toByteArray();
}

void tst_CacheDownloads::downloadsPackageList()
{
    const QByteArray chunked = AddPackage(QStringLiteral("list/chunked.bin"), 300000, QStringLiteral("md5x"));
    const QByteArray whole = AddPackage(QStringLiteral("list/whole.bin"), 150000, QStringLiteral("md5"));
    const QByteArray plain = AddPackage(QStringLiteral("list/plain.bin"), 70000, QString());
    const QStringList urls{iNginx->url(QStringLiteral("/list/chunked.bin")).toString(),
                           iNginx->url(QStringLiteral("/list/whole.bin")).toString(),
                           iNginx->url(QStringLiteral("/list/plain.bin")).toString()};

    QSignalSpy started(iCache, &DownloadFileCache::started);
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    QSignalSpy validating(iCache, &DownloadFileCache::validating);
    iCache->StartCache(urls, QStringLiteral("DEV1"), false);
    // Read without waiting, so the signal must be sent before StartCache() returns.
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.first().first().toBool(), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 20000);

    // In the order of urls, since the loop uses one index for both.
    const QByteArray expected[] = {chunked, whole, plain};
    for (int i = 0; i < urls.size(); ++i) {
        const CachedItem* item = iCache->GetCachedItem(urls.at(i));
        QVERIFY(item);
        QVERIFY(item->IsComplete());
        QCOMPARE(item->StatusCode(), 200);
        QCOMPARE(iSetup->Md5OfFile(CacheFile(QStringLiteral("content%1").arg(item->Index()))), expected[i]);
        QVERIFY(QFile::exists(CacheFile(QStringLiteral("response%1").arg(item->Index()))));
    }
    const CachedItem* chunkedItem = iCache->GetCachedItem(urls.at(0));
    QVERIFY(chunkedItem->Md5XValidation());
    QVERIFY(chunkedItem->Md5Validated()); // by its chunks, without the validation thread
    QVERIFY(QFile::exists(CacheFile(QStringLiteral("content%1.md5x").arg(chunkedItem->Index()))));
    const CachedItem* wholeItem = iCache->GetCachedItem(urls.at(1));
    QVERIFY(wholeItem->Md5Validated());
    QCOMPARE(wholeItem->ComputedMd5Hex(), whole);
    QVERIFY(QFile::exists(CacheFile(QStringLiteral("content%1.md5").arg(wholeItem->Index()))));
    const CachedItem* plainItem = iCache->GetCachedItem(urls.at(2));
    QVERIFY(!plainItem->Md5Validated());
    // A checksum file the server does not have is no failure here: the package is complete with
    // status 200 and merely stays unvalidated.
    QCOMPARE(plainItem->Md5StatusCode(), 404);

    // One validation series, for the ".md5" package.
    QCOMPARE(validating.count(), 2);
    QCOMPARE(validating.at(0).first().toBool(), true);
    QCOMPARE(validating.at(1).first().toBool(), false);

    // The status file lists the three with their checksum state.
    const QByteArray status = iSetup->ReadFile(CacheFile(QStringLiteral("cache-status.xml")));
    QCOMPARE(status.count("<url "), 3);
    QCOMPARE(status.count("statusCode=\"200\" timestamp"), 3);
    QVERIFY(status.contains("<md5x "));
    // The chunked and the whole package; the one without a checksum file must not claim to be
    // checked.
    QCOMPARE(status.count("md5checked=\"true\""), 2);
    QVERIFY(status.contains("<muid type=\"ODS\">DEV1</muid>"));

    const JobStatus job = ParseJobStatus(Ping());
    QCOMPARE(job.status, QStringLiteral("success"));
    QCOMPARE(job.progress, 10000);
    QCOMPARE(job.percentage, 10000);
    QCOMPARE(job.deviceId, QStringLiteral("DEV1"));

    // Starting the same list again finds everything complete and current.
    iCache->StartCache(urls, QStringLiteral("DEV1"), false);
    // The spy counts from the start of the test, so 2 means one more signal for the second pass.
    // It comes although no package had to be fetched again.
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 2, 10000);
}

void tst_CacheDownloads::progressWhileDownloading()
{
    const QByteArray digest = AddPackage(QStringLiteral("slow/progress.bin"), 800000, QStringLiteral("md5x"), 100000);
    const QString url = iNginx->url(QStringLiteral("/slow/progress.bin")).toString();
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({url}, QStringLiteral("DEV1"), false);
    const CachedItem* item = iCache->GetCachedItem(url);
    // 150000 bytes lie in the second of eight chunks, so the download is well begun and, at the
    // limited rate, more than a second from its end when the status is asked for.
    QTRY_VERIFY_WITH_TIMEOUT(item->CacheLength() > 150000, 10000);

    const JobStatus job = ParseJobStatus(Ping());
    QCOMPARE(job.status, QStringLiteral("in-progress"));
    // Both bounds are strict: 0 would mean that partial bytes are not counted, 10000 that the job
    // passes for finished.
    QVERIFY2(job.progress > 0 && job.progress < 10000, qPrintable(QString::number(job.progress)));
    QCOMPARE(job.percentage, job.progress);
    QCOMPARE(job.deviceId, QStringLiteral("DEV1"));

    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 20000);
    QCOMPARE(iSetup->Md5OfFile(CacheFile(QStringLiteral("content%1").arg(item->Index()))), digest);
}

void tst_CacheDownloads::answerReadAfterItsEnd()
{
    // One chunk larger than the bytes the cache holds unhashed in memory:
    // with the digests held back (as when their threads get no CPU), the
    // reads stop at that bound, and the rest of the answer arrives and ends
    // while they wait.
    constexpr qint64 kSize = ChunkPipeline::kInFlight + 4 * 1024 * 1024;
    const QString name = QStringLiteral("held.bin");
    // A sparse file gives the size without filling the disk. Its checksum file has a single chunk
    // row, as the chunk is as large as the file, so no digest can be finished before the last byte
    // is read.
    iNginx->addSparseFile(name, kSize);
    const QString path = QDir(iNginx->documentRoot()).filePath(name);
    iNginx->addFile(name + QStringLiteral(".md5x"), ChecksumFixture::MakeMd5x(path, kSize));
    const QByteArray digest = ChecksumFixture::Md5Hex(path);
    const QString url = iNginx->url(QLatin1Char('/') + name).toString();
    const QString whole = QStringLiteral("\"GET /%1 HTTP/1.1\" 200 %2 ").arg(name).arg(kSize);

    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    bool answerEnded = false;
    // Connected before the download starts so that the end cannot be missed. The signal comes for
    // every reply of this access manager, the checksum file's too, hence the comparison of the
    // path; the "or" keeps a later reply from setting the flag back.
    const QMetaObject::Connection watch = connect(iSetup->Access(), &QNetworkAccessManager::finished, this,
                                                  [&](QNetworkReply* aReply) {
        answerEnded = answerEnded || aReply->url().path() == QLatin1Char('/') + name;
    });
    BackgroundMd5::ScopedHold hold(10000);
    iCache->StartCache({url}, QStringLiteral("DEV1"), false);
    QTRY_VERIFY_WITH_TIMEOUT(answerEnded, 10000);
    // The lambda holds references to locals of this function, while its context object outlives
    // the function.
    disconnect(watch);
    // Looked up before the hold is released: nginx has logged the full length as sent while the
    // digests were still held back.
    QVERIFY(QString::fromLatin1(iNginx->accessLog()).contains(whole));
    hold.Release();

    // What waited in the ended answer was read, checked and stored: one
    // request, nothing asked again.
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 30000);
    const CachedItem* item = iCache->GetCachedItem(url);
    QVERIFY(item->IsComplete());
    QCOMPARE(item->StatusCode(), 200);
    QVERIFY(item->Md5Validated());
    QCOMPARE(iSetup->Md5OfFile(CacheFile(QStringLiteral("content%1").arg(item->Index()))), digest);
    // The closing part of the pattern keeps the request for the ".md5x" file, whose path begins
    // the same, out of the count.
    QCOMPARE(QString::fromLatin1(iNginx->accessLog()).count(QStringLiteral("\"GET /%1 HTTP/1.1\"").arg(name)), 1);
}

void tst_CacheDownloads::resumesAfterRestart()
{
    const QByteArray digest = AddPackage(QStringLiteral("slow/restart.bin"), 1000000, QStringLiteral("md5x"), 100000);
    const QString url = iNginx->url(QStringLiteral("/slow/restart.bin")).toString();
    iCache->StartCache({url}, QStringLiteral("DEV1"), false);
    const CachedItem* item = iCache->GetCachedItem(url);
    // Stopped part way into the third chunk, once the first two are checked
    // (the bytes may arrive faster than their digests).
    QTRY_VERIFY_WITH_TIMEOUT(item->CacheLength() > 250000 && item->ValidatedChunk() >= 2, 10000);
    // Copied now, because the item is not used once its cache is deleted; it is looked up anew in
    // the next cache.
    const int index = item->Index();
    iCache->Stop(false);
    delete iCache;
    // Set to null so that cleanup() does not delete the cache a second time if a check fails
    // before the new one is made.
    iCache = nullptr;

    // What the stopped cache kept: whole chunks only.
    const qint64 kept = QFileInfo(iSetup->Path(QStringLiteral("cache-resumesAfterRestart/content%1").arg(index))).size();
    // A lower bound, because the third chunk may also get finished before the stop takes hold:
    // 200000 and 300000 are both right, 250000 is not.
    QVERIFY(kept >= 200000);
    QCOMPARE(kept % 100000, qint64(0));

    iCache = iSetup->NewCache(QStringLiteral("cache-resumesAfterRestart"));
    item = iCache->GetCachedItem(url);
    QVERIFY(item);
    // Read before StartCache(), so status and length come from what the folder holds. An item
    // stored in part has 206 where a whole one has 200.
    QCOMPARE(item->StatusCode(), 206);
    QCOMPARE(item->CacheLength(), kept);
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({url}, QStringLiteral("DEV1"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 20000);
    // The resumed download goes on in the same content file instead of taking a new index.
    QCOMPARE(item->Index(), index);
    QCOMPARE(iSetup->Md5OfFile(CacheFile(QStringLiteral("content%1").arg(index))), digest);

    // nginx answered the resumed request with the rest of the file only.
    const QString log = QString::fromLatin1(iNginx->accessLog());
    const QRegularExpression partial(QStringLiteral("GET /slow/restart.bin HTTP/1.1\" 206 (\\d+)"));
    const QRegularExpressionMatch match = partial.match(log);
    QVERIFY2(match.hasMatch(), qPrintable(log));
    // The size nginx logs is that of the partial answer: with 300000 bytes kept it must be 700000.
    // More would mean that stored chunks were fetched again.
    QCOMPARE(match.captured(1).toLongLong(), 1000000 - kept);
}

void tst_CacheDownloads::lastModifiedCheck()
{
    const QString name = QStringLiteral("checked.bin");
    AddPackage(name, 50000, QString());
    const QString url = iNginx->url(QLatin1Char('/') + name).toString();
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({url}, QStringLiteral("DEV1"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);

    // Unchanged on the server: a conditional HEAD, answered 304, no download.
    iCache->StartCache({url}, QStringLiteral("DEV1"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 2, 10000);
    const QString log = QString::fromLatin1(iNginx->accessLog());
    QCOMPARE(log.count(QStringLiteral("\"HEAD /checked.bin HTTP/1.1\" 304")), 1);
    QCOMPARE(log.count(QStringLiteral("\"GET /checked.bin HTTP/1.1\" 200")), 1);

    // Gone from the server: an error answer says nothing about the stored
    // package, which stays complete.
    const QString path = QDir(iNginx->documentRoot()).filePath(name);
    QVERIFY(QFile::rename(path, path + QStringLiteral(".away")));
    iCache->StartCache({url}, QStringLiteral("DEV1"), false);
    // The pass ends with its signal even though the check was answered with an error.
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 3, 10000);
    const CachedItem* item = iCache->GetCachedItem(url);
    QVERIFY(item->IsComplete());
    QCOMPARE(item->StatusCode(), 200);
    QCOMPARE(QFileInfo(CacheFile(QStringLiteral("content%1").arg(item->Index()))).size(), qint64(50000));

    // Changed on the server (newer date, other ETag): downloaded again.
    QVERIFY(QFile::rename(path + QStringLiteral(".away"), path));
    const QByteArray digest = AddPackage(name, 60000, QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // HTTP dates count whole seconds, and both versions may be written within the same one. A date
    // a minute ahead makes the new version plainly newer.
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    iCache->StartCache({url}, QStringLiteral("DEV1"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 4, 10000);
    QCOMPARE(iSetup->Md5OfFile(CacheFile(QStringLiteral("content%1").arg(item->Index()))), digest);
}

void tst_CacheDownloads::requestLimits()
{
    QStringList urls;
    for (int i = 0; i < 6; ++i) {
        AddPackage(QStringLiteral("slow/limit%1.bin").arg(i), 200000, QString());
        urls << iNginx->url(QStringLiteral("/slow/limit%1.bin").arg(i)).toString();
    }
    // Sampled at every change of the item list's requests.
    int maxGets = 0;
    int maxAll = 0;
    auto sample = [&]() {
        // The first number counts the GETs for packages, the second the other requests: a pair of
        // 2 and 2 gives 2 for maxGets and 4 for maxAll.
        const QPair<int, int> active = iCache->GetActiveDownloads();
        maxGets = qMax(maxGets, active.first);
        maxAll = qMax(maxAll, active.first + active.second);
    };
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache(urls, QStringLiteral("DEV1"), false);
    sample();
    // Six packages are wanted, but the first requests go out within StartCache() and already stop
    // at the limits.
    QCOMPARE(iCache->GetActiveDownloads(), qMakePair(2, 2));
    // Samples at the moment an item finishes, when a waiting one may take its place; the timer
    // below covers the time between.
    for (const QString& url : urls)
        connect(iCache->GetCachedItem(url), &CachedItem::finished, this, sample, Qt::DirectConnection);
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, sample);
    sampler.start(5);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 30000);
    // Compared for equality: a higher peak breaks the limit, a lower one means that downloads wait
    // without need.
    QCOMPARE(maxGets, 2);
    QCOMPARE(maxAll, 4);
}

void tst_CacheDownloads::lastModifiedChecksPerPass()
{
    QStringList urls;
    for (int i = 0; i < 5; ++i) {
        AddPackage(QStringLiteral("head%1.bin").arg(i), 1000, QString());
        urls << iNginx->url(QStringLiteral("/head%1.bin").arg(i)).toString();
    }
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache(urls, QStringLiteral("DEV1"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);

    // Five complete packages need their check: four go out, and no GET.
    const int headsBefore = QString::fromLatin1(iNginx->accessLog()).count(QStringLiteral("\"HEAD /head"));
    iCache->StartCache(urls, QStringLiteral("DEV1"), false);
    // Taken right after the call, before the event loop runs and an answer could free a place for
    // the fifth check.
    QCOMPARE(iCache->GetActiveDownloads(), qMakePair(0, 4));
    QVERIFY(!iCache->GetCachedItem(urls.last())->IsBusy());
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 2, 10000);
    // The fifth check follows once a place is free, so the signal stands for all five packages and
    // not just the first four.
    QCOMPARE(QString::fromLatin1(iNginx->accessLog()).count(QStringLiteral("\"HEAD /head")) - headsBefore, 5);
    // Needs no count from before: a 304 answers a conditional request, and in the first pass there
    // was no stored package to ask about.
    QCOMPARE(QString::fromLatin1(iNginx->accessLog()).count(QRegularExpression(QStringLiteral("HEAD /head\\d.bin HTTP/1.1\" 304"))), 5);
}

void tst_CacheDownloads::emptyFile()
{
    iNginx->addFile(QStringLiteral("empty.bin"), QByteArray());
    iNginx->addFile(QStringLiteral("empty-x.bin"), QByteArray());
    // A single row for the whole file; a size of 0 leaves no chunk rows to follow.
    iNginx->addFile(QStringLiteral("empty-x.bin.md5x"), "d41d8cd98f00b204e9800998ecf8427e\t0\n");
    const QString plain = iNginx->url(QStringLiteral("/empty.bin")).toString();
    const QString checked = iNginx->url(QStringLiteral("/empty-x.bin")).toString();
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({plain, checked}, QStringLiteral("DEV1"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
    for (const QString& url : {plain, checked}) {
        const CachedItem* item = iCache->GetCachedItem(url);
        QVERIFY(item->IsComplete());
        QCOMPARE(item->StatusCode(), 200);
        // Received bytes over size would be 0 / 0 here, so an empty package needs its own answer,
        // and that is 100.
        QCOMPARE(item->Percentage(), 100);
        QCOMPARE(QFileInfo(CacheFile(QStringLiteral("content%1").arg(item->Index()))).size(), qint64(0));
        QCOMPARE(iCache->StatusCode(url), 200);
    }
    QVERIFY(iCache->GetCachedItem(checked)->Md5Validated());

    // Still whole after a restart.
    delete iCache;
    // The folder is the one init() named after this test. No StartCache() follows, so the item's
    // state comes from the stored files alone.
    iCache = iSetup->NewCache(QStringLiteral("cache-emptyFile"));
    QVERIFY(iCache->GetCachedItem(plain)->IsComplete());
}

void tst_CacheDownloads::mandatoryValidation()
{
    AddPackage(QStringLiteral("static/ck/versions/Setup.pkg"), 40000, QStringLiteral("md5"));
    const QString url = iNginx->url(QStringLiteral("/static/ck/versions/Setup.pkg")).toString();
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    // The last argument asks for mandatory validation. A ".md5" file, enough for the package list
    // above, does not satisfy it.
    iCache->StartCache({url}, QStringLiteral("CK"), true);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
    const CachedItem* item = iCache->GetCachedItem(url);
    QCOMPARE(item->StatusCode(), 500);
    // Complete means that nothing is left to fetch, not that the package may be used: a refused
    // one is complete with status 500, so the status has to be looked at as well.
    QVERIFY(item->IsComplete());
    QString text;
    QVERIFY(iCache->DizidovionRefused(url, text));
    QCOMPARE(text, QStringLiteral("500 Internal Server Error"));
    // The refused package is not copied, and no empty or partial target file may be left behind
    // either.
    QVERIFY(!iCache->CopyContentData(url, iSetup->Path(QStringLiteral("Setup.pkg"))));
    QVERIFY(!QFile::exists(iSetup->Path(QStringLiteral("Setup.pkg"))));

    // With its ".md5x", the same update downloads, validates and can be copied.
    const QByteArray digest = AddPackage(QStringLiteral("static/ck/versions/Setup2.pkg"), 40000, QStringLiteral("md5x"), 10000);
    const QString url2 = iNginx->url(QStringLiteral("/static/ck/versions/Setup2.pkg")).toString();
    iCache->StartCache({url2}, QStringLiteral("CK"), true);
    // The second signal of this test; the refused package above gave the first.
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 2, 10000);
    QVERIFY(iCache->GetCachedItem(url2)->Md5Validated());
    const QString updates = iSetup->Path(QStringLiteral("Updates"));
    QVERIFY(QDir().mkpath(updates));
    const QString target = DownloadFileCache::InstallerTargetPath(updates, url2);
    QVERIFY(iCache->CopyContentData(url2, target));
    QCOMPARE(iSetup->Md5OfFile(target), digest);
}

// Provides a QCoreApplication, which is enough for the event loop behind the network and timers
// and needs no display.
QTEST_GUILESS_MAIN(tst_CacheDownloads)
#include "tst_CacheDownloads.moc"
