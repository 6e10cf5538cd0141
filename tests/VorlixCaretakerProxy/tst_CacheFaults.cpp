// Downloads through the cache against the scripted fault peer: dropped and
// stalled transfers, servers that ignore ranges, answer 503 or 416, change
// the ETag, serve a bad chunk or lie about the length; a full disk; the
// certificate policy; suspending, cancelling and automatic downloads.

#include "CacheStatusDocument.h"
#include "CacheTestSetup.h"
#include "CachedItem.h"
#include "ChecksumFixture.h"
#include "DownloadFileCache.h"
#include "FaultPeer.h"
#include "LogCapture.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Chunk size of the ".md5x" files and unit of the expected resume offsets. A transfer cut at byte
// b goes on at b rounded down to a multiple of it: 150000 gives "bytes=100000-", 250000 gives
// "bytes=200000-". A change here changes the range strings in the tests.
constexpr qint64 kChunk = 100000;
// Not a multiple of kChunk, so the last chunk is a short one: chunks 0 to 2 are full and chunk 3
// holds the 50000 bytes from 300000 on.
constexpr qint64 kSize = 350000;
}

// Most tests follow one path: put a package on the peer, script its fault, attach the signal
// spies, start the cache, wait for a signal, then compare the stored content with the peer's
// digest and read the peer's request log to see how the cache got there. The setup and the peer
// are shared by the whole run, while init() and cleanup() give each test a cache of its own. Qt
// Test runs the private slots in the order of their declaration.
class tst_CacheFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void resumesAfterDrop();
    void changedEtagRestartsFromZero();
    void badChunkIsFetchedAgain();
    void wrongChunkDigestNeverReachesTheFile();
    void readersSeeCheckedBytesOnly();
    void ignoredRangeRestarts();
    void errorAnswerDuringResume();
    void unsatisfiableRangeRestarts();
    void stallAndTimeOut();
    void shortLengthIsNotWhole();
    void etaCountsWhatIsLeft();
    void resumedThenCompleteIsNoFailure();
    void connectionRefusedIsPassedOn();
    void fullDisk();
    void writeErrorOnRealFileSystem();
    void secretsStayOutOfFilesAndLog();
    void certificatePolicy();
    void pauseAndStart();
    void cancelAndResume();
    void stopDuringValidation();
    void validationOfStoredPackages();
    void automaticDownloads();

private:
    // A package "/<aName>" of kSize bytes with a ".md5x" of kChunk chunks,
    // made with split and md5sum. Returns its MD5.
    QByteArray AddPackage(const QString& aName, qint64 aSize = kSize, bool aMd5x = true);
    QString Url(const QString& aName) const { return iPeer->Url(QLatin1Char('/') + aName).toString(); }
    // The cache names content files by item index, so index 1 is "content1". The path is built
    // from the folder of the current iCache: after iCache is replaced, an item of the earlier
    // cache must not be passed in.
    QString ContentOf(const CachedItem* aItem) const
    {
        return QDir(iCache->CacheFolder()).filePath(QStringLiteral("content%1").arg(aItem->Index()));
    }
    // The peer logs by path, so requests for "/x.bin.md5x" are not among those for "/x.bin". The
    // request counts in the tests therefore mean content transfers alone.
    QJsonArray ContentRequests(const QString& aName) { return iPeer->Requests(QLatin1Char('/') + aName); }

    CacheTestSetup* iSetup = nullptr;
    FaultPeer* iPeer = nullptr;
    DownloadFileCache* iCache = nullptr;
    // Raised before each use, so each package gets its own seed, the first one 101.
    // changedEtagRestartsFromZero relies on this: adding the same name twice has to give two
    // different files.
    quint32 iSeed = 100;
};

// The peer has to run before its URL is handed to the setup, and "index.html" has to exist by
// then, so the internet site the setup is given is a local page that can be served.
void tst_CacheFaults::initTestCase()
{
    iSetup = new CacheTestSetup;
    QVERIFY(iSetup->IsValid());
    iPeer = new FaultPeer;
    QVERIFY2(iPeer->Start(), qPrintable(iPeer->ErrorText()));
    QVERIFY(iPeer->AddFile(QStringLiteral("index.html"), "up"));
    iSetup->SetInternetSite(iPeer->Url(QStringLiteral("/index.html")));
}

// Reverse order of creation. Both pointers start as null, so this also holds when initTestCase()
// stopped before making them.
void tst_CacheFaults::cleanupTestCase()
{
    delete iPeer;
    delete iSetup;
}

// The folder carries the name of the running test, for example "cache-resumesAfterDrop", so no
// test starts with the stored packages of another. Tests that need a second cache choose a further
// name themselves.
void tst_CacheFaults::init()
{
    QVERIFY(iPeer->Reset());
    iCache = iSetup->NewCache(QStringLiteral("cache-%1").arg(QString::fromLatin1(QTest::currentTestFunction())));
}

// Runs after a failed check too, as the check macros merely return from the test function. Tests
// that got rid of the cache themselves leave iCache null, which makes the delete a no-op. The
// cache goes before the peer lets stalled connections drop; otherwise it would see the drop and
// send new requests.
void tst_CacheFaults::cleanup()
{
    delete iCache;
    iCache = nullptr;
    iPeer->Release();
}

// Gives an empty digest when the content cannot be written. The ".md5x" is made from the file just
// written, so adding a name a second time renews both together. With aMd5x false the peer has no
// chunk digests for the package.
QByteArray tst_CacheFaults::AddPackage(const QString& aName, qint64 aSize, bool aMd5x)
{
    const QString path = iPeer->FilePath(aName);
    if (!ChecksumFixture::WriteContent(path, aSize, ++iSeed))
        return QByteArray();
    // Without this file the cache has no digests to check chunks by, and the tests that expect a
    // resume at a multiple of kChunk would not hold.
    if (aMd5x)
        iPeer->AddFile(aName + QStringLiteral(".md5x"), ChecksumFixture::MakeMd5x(path, kChunk));
    return ChecksumFixture::Md5Hex(path);
}

// At the drop chunk 0 is complete and half of chunk 1 has arrived. That half cannot be checked
// against a digest, so it is given up and the resume starts at 100000, not at 150000.
void tst_CacheFaults::resumesAfterDrop()
{
    const QByteArray digest = AddPackage(QStringLiteral("drop.bin"));
    QVERIFY(iPeer->SetFault(QStringLiteral("/drop.bin"), QStringLiteral("drop"), {{QStringLiteral("at"), 150000}}));
    // The spies are attached before StartCache here and in the other tests, so that a signal sent
    // early is counted as well.
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({Url(QStringLiteral("drop.bin"))}, QStringLiteral("dev"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
    const CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("drop.bin")));
    QCOMPARE(iSetup->Md5OfFile(ContentOf(item)), digest);

    // The second request asked for the rest after the last good chunk, on
    // condition that the file is still the same.
    const QJsonArray requests = ContentRequests(QStringLiteral("drop.bin"));
    // The whole request log is the failure message, since a bare wrong count would not show what
    // the cache asked for.
    QVERIFY2(requests.size() == 2, QJsonDocument(requests).toJson().constData());
    // The peer has to log a missing Range header as an explicit JSON null. If the key were left
    // out, the value would be undefined, for which isNull() is false.
    QVERIFY(requests.at(0).toObject().value(QStringLiteral("range")).isNull());
    QCOMPARE(requests.at(1).toObject().value(QStringLiteral("range")).toString(), QStringLiteral("bytes=100000-"));
    // A resume without If-Range could join the end of a changed file to the beginning of the old
    // one. The 206 below shows that the peer took the condition as met.
    QVERIFY(!requests.at(1).toObject().value(QStringLiteral("ifRange")).toString().isEmpty());
    QCOMPARE(requests.at(1).toObject().value(QStringLiteral("status")).toInt(), 206);
    QVERIFY(requests.at(1).toObject().value(QStringLiteral("userAgent")).toString().startsWith(QLatin1String("VorlixCK/")));
}

// The stall holds the first connection open at 150000 so that the file can be exchanged in the
// middle of the transfer. The resumed request then carries the old ETag, and the cache has to drop
// its good chunk 0, which belongs to the old file.
void tst_CacheFaults::changedEtagRestartsFromZero()
{
    AddPackage(QStringLiteral("changing.bin"));
    QVERIFY(iPeer->SetFault(QStringLiteral("/changing.bin"), QStringLiteral("stall"), {{QStringLiteral("at"), 150000}}));
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({Url(QStringLiteral("changing.bin"))}, QStringLiteral("dev"), false);
    const CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("changing.bin")));
    // While a transfer runs, CacheLength() also counts bytes that are not checked yet, so it can
    // reach 150000 with one whole chunk received.
    QTRY_VERIFY_WITH_TIMEOUT(item->CacheLength() >= 150000, 10000);

    // A new file on the server, then the connection drops.
    const QByteArray digest = AddPackage(QStringLiteral("changing.bin"));
    // Content and ETag both have to be in place before Release(): the drop makes the cache resume,
    // and from then on the peer may be asked at any moment.
    QVERIFY(iPeer->SetEtag(QStringLiteral("/changing.bin"), QStringLiteral("\"second\"")));
    QVERIFY(iPeer->Release());
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
    // The digest is that of the second file. A mix of 100000 old bytes and 250000 new ones would
    // have the right size but fail here.
    QCOMPARE(iSetup->Md5OfFile(ContentOf(item)), digest);

    const QJsonArray requests = ContentRequests(QStringLiteral("changing.bin"));
    // At least two, since this test rests on the first resume alone and leaves further requests
    // open.
    QVERIFY(requests.size() >= 2);
    const QJsonObject resumed = requests.at(1).toObject();
    QVERIFY(!resumed.value(QStringLiteral("ifRange")).toString().isEmpty());
    QCOMPARE(resumed.value(QStringLiteral("status")).toInt(), 200); // If-Range failed: the whole new file
}

// Byte 120000 lies in chunk 1, so chunk 0 passes its check and chunk 1 fails. Keeping the good
// part means that the second request starts at 100000 and not at zero.
void tst_CacheFaults::badChunkIsFetchedAgain()
{
    const QByteArray digest = AddPackage(QStringLiteral("corrupt.bin"));
    QVERIFY(iPeer->SetFault(QStringLiteral("/corrupt.bin"), QStringLiteral("corrupt"), {{QStringLiteral("at"), 120000}}));
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({Url(QStringLiteral("corrupt.bin"))}, QStringLiteral("dev"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
    const CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("corrupt.bin")));
    QCOMPARE(iSetup->Md5OfFile(ContentOf(item)), digest);
    // The failure mark has to be gone again once the chunk has been fetched in good order.
    QVERIFY(!item->IsChunkValidationFailed());

    // The ".md5x" was read again and only the bad chunk onwards fetched again.
    QCOMPARE(iPeer->Requests(QStringLiteral("/corrupt.bin.md5x")).size(), 2);
    const QJsonArray requests = ContentRequests(QStringLiteral("corrupt.bin"));
    QVERIFY2(requests.size() == 2, QJsonDocument(requests).toJson().constData());
    QCOMPARE(requests.at(1).toObject().value(QStringLiteral("range")).toString(), QStringLiteral("bytes=100000-"));
}

// Here the content is right and the digest list is wrong, so fetching again cannot help. The cache
// has to give up with downloadError, and the rejected bytes must not stay in the content file.
void tst_CacheFaults::wrongChunkDigestNeverReachesTheFile()
{
    AddPackage(QStringLiteral("wrong.bin"));
    // The ".md5x" names a wrong digest for chunk 1.
    QByteArray md5x = iSetup->ReadFile(iPeer->FilePath(QStringLiteral("wrong.bin.md5x")));
    // One line comes before the chunk digests, so chunk n stands in line n + 1 and chunk 1 in
    // lines[2].
    QList<QByteArray> lines = md5x.split('\n');
    // Keeps the form of a digest line: 32 hexadecimal digits, a tab and the chunk size. The line
    // can thus still be read as a digest, and it is the comparison that fails.
    lines[2] = QByteArray(32, 'c') + '\t' + QByteArray::number(kChunk);
    QVERIFY(iPeer->AddFile(QStringLiteral("wrong.bin.md5x"), lines.join('\n')));

    QSignalSpy failed(iCache, &DownloadFileCache::downloadError);
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({Url(QStringLiteral("wrong.bin"))}, QStringLiteral("dev"), false);
    // The wait is longer than in the tests that succeed, because the cache may try again before it
    // reports the error.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
    QCOMPARE(failed.first().first().toString(), Url(QStringLiteral("wrong.bin")));
    QCOMPARE(complete.count(), 0);
    const CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("wrong.bin")));
    // Only chunk 0 is in the file, and the relay is told nothing is ready.
    const QByteArray source = iSetup->ReadFile(iPeer->FilePath(QStringLiteral("wrong.bin")));
    // Exactly 100000 bytes: neither a part of chunk 1 nor anything after it may be left behind.
    QCOMPARE(iSetup->ReadFile(ContentOf(item)), source.left(kChunk));
    QCOMPARE(iCache->StatusCode(Url(QStringLiteral("wrong.bin"))), 0);
    // With false the caller asks for the whole package and gets null, although chunk 0 is stored.
    // readersSeeCheckedBytesOnly passes true to get the checked part.
    QVERIFY(!iCache->GetCachedData(Url(QStringLiteral("wrong.bin")), false));
}

void tst_CacheFaults::readersSeeCheckedBytesOnly()
{
    // The server stops halfway through chunk 1: chunk 0 is checked, the
    // half of chunk 1 lies unchecked in the content file behind it.
    const QByteArray digest = AddPackage(QStringLiteral("half.bin"));
    QVERIFY(iPeer->SetFault(QStringLiteral("/half.bin"), QStringLiteral("stall"), {{QStringLiteral("at"), 150000}}));
    const QString url = Url(QStringLiteral("half.bin"));
    const QByteArray source = iSetup->ReadFile(iPeer->FilePath(QStringLiteral("half.bin")));
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({url}, QStringLiteral("dev"), false);
    const CachedItem* item = iCache->GetCachedItem(url);
    // The size on disk is the proof that unchecked bytes are there. Without this wait the later
    // checks could pass merely because the second half had not arrived.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(ContentOf(item)).size(), qint64(150000), 10000);
    // Chunk 0 counts once its digest has come back.
    const auto readable = [&]() {
        // The caller owns the file it is given, so each poll closes its own again. Null becomes
        // -1, which differs from a file of size 0 and lets the polling go on.
        QScopedPointer<QFile> file(iCache->GetCachedData(url, true));
        return file ? file->size() : qint64(-1);
    };
    // Digests are computed on another thread, so the 150000 bytes can be on disk a little before
    // chunk 0 counts as readable.
    QTRY_COMPARE_WITH_TIMEOUT(readable(), kChunk, 10000);

    // The relay's file ends at the checked chunk, now and later.
    QScopedPointer<QFile> partial(iCache->GetCachedData(url, true));
    QVERIFY(partial);
    QCOMPARE(partial->size(), kChunk);
    QCOMPARE(partial->bytesAvailable(), kChunk);
    // Ten bytes before the checked end, at 99990. The read must return 10 bytes, while a plain
    // file on the same path would go on for another 50000.
    QVERIFY(partial->seek(kChunk - 10));
    QCOMPARE(partial->readAll(), source.mid(kChunk - 10, 10));
    QVERIFY(partial->atEnd());
    QVERIFY(partial->seek(0));
    QCOMPARE(partial->readAll(), source.left(kChunk));
    QVERIFY(!iCache->GetCachedData(url, false));
    // Copying needs the whole package, as opening with false does, and has to refuse a partial
    // one.
    QVERIFY(!iCache->CopyContentData(url, iSetup->Path(QStringLiteral("half-copy.bin"))));

    // The status file counts the checked chunk only.
    iCache->StoreCacheStatus(true);
    QFile status(QDir(iCache->CacheFolder()).filePath(QStringLiteral("cache-status.xml")));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const CacheStatusDocument::Document document = CacheStatusDocument::Read(&status);
    QCOMPARE(document.urls.size(), 1);
    QCOMPARE(document.urls.first().cacheLength, kChunk);

    // The server ends the answer short: the download goes on from the
    // checked end, not from what the file held.
    QVERIFY(iPeer->Release());
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
    QCOMPARE(iSetup->Md5OfFile(ContentOf(item)), digest);
    const QJsonArray requests = ContentRequests(QStringLiteral("half.bin"));
    QVERIFY2(requests.size() == 2, QJsonDocument(requests).toJson().constData());
    QCOMPARE(requests.at(1).toObject().value(QStringLiteral("range")).toString(), QStringLiteral("bytes=100000-"));
    // The file was opened while one chunk was checked and keeps that end after the download is
    // complete: it still gives 100000 bytes, while the newly opened one gives all 350000.
    QVERIFY(partial->seek(0));
    QCOMPARE(partial->readAll(), source.left(kChunk));
    QScopedPointer<QFile> whole(iCache->GetCachedData(url, false));
    QVERIFY(whole);
    QCOMPARE(whole->readAll(), source);
}

// Two chunks are checked at the drop, so the cache asks for "bytes=200000-" but is sent the file
// from byte 0 with status 200. It has to go by the status and not by what it asked for: appending
// the answer at 200000 would make a file of 550000 bytes.
void tst_CacheFaults::ignoredRangeRestarts()
{
    const QByteArray digest = AddPackage(QStringLiteral("norange.bin"));
    QVERIFY(iPeer->SetFault(QStringLiteral("/norange.bin"), QStringLiteral("drop"), {{QStringLiteral("at"), 250000}}));
    // Both faults hold for the same path side by side. The drop acts on the first answer and does
    // not come back on the second, which runs past 250000 to its end.
    QVERIFY(iPeer->SetFault(QStringLiteral("/norange.bin"), QStringLiteral("ignore-range")));
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({Url(QStringLiteral("norange.bin"))}, QStringLiteral("dev"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
    const CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("norange.bin")));
    QCOMPARE(iSetup->Md5OfFile(ContentOf(item)), digest);
    const QJsonArray requests = ContentRequests(QStringLiteral("norange.bin"));
    QVERIFY2(requests.size() == 2, QJsonDocument(requests).toJson().constData());
    QCOMPARE(requests.at(1).toObject().value(QStringLiteral("range")).toString(), QStringLiteral("bytes=200000-"));
    QCOMPARE(requests.at(1).toObject().value(QStringLiteral("status")).toInt(), 200);
}

// The 503 goes to the request with a Range header. The first request is dropped at 250000, the
// second asks for the rest and gets the 503, and the third asks without a range and is served.
void tst_CacheFaults::errorAnswerDuringResume()
{
    const QByteArray digest = AddPackage(QStringLiteral("busy.bin"));
    QVERIFY(iPeer->SetFault(QStringLiteral("/busy.bin"), QStringLiteral("drop"), {{QStringLiteral("at"), 250000}}));
    QVERIFY(iPeer->SetFault(QStringLiteral("/busy.bin"), QStringLiteral("status"),
                            {{QStringLiteral("status"), 503}, {QStringLiteral("ranged"), true}}));
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({Url(QStringLiteral("busy.bin"))}, QStringLiteral("dev"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
    const CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("busy.bin")));
    QCOMPARE(iSetup->Md5OfFile(ContentOf(item)), digest);
    // After the 503 the download starts over and still ends whole and right.
    const QJsonArray requests = ContentRequests(QStringLiteral("busy.bin"));
    QVERIFY2(requests.size() == 3, QJsonDocument(requests).toJson().constData());
    QCOMPARE(requests.at(1).toObject().value(QStringLiteral("status")).toInt(), 503);
    // No Range on the third request: after an error answer the stored part is not used for another
    // resume.
    QVERIFY(requests.at(2).toObject().value(QStringLiteral("range")).isNull());
}

// A 416 to "bytes=200000-" may mean that nothing is left to fetch, but 200000 stored bytes are
// less than the 350000 of the package. The cache has to tell the two cases apart and start over.
void tst_CacheFaults::unsatisfiableRangeRestarts()
{
    const QByteArray digest = AddPackage(QStringLiteral("stale.bin"));
    QVERIFY(iPeer->SetFault(QStringLiteral("/stale.bin"), QStringLiteral("drop"), {{QStringLiteral("at"), 250000}}));
    QVERIFY(iPeer->SetFault(QStringLiteral("/stale.bin"), QStringLiteral("status"),
                            {{QStringLiteral("status"), 416}, {QStringLiteral("ranged"), true}}));
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    // Counts the starts and ends of the whole-file check. If the part were taken for a whole file,
    // this check would show up here.
    QSignalSpy validating(iCache, &DownloadFileCache::validating);
    iCache->StartCache({Url(QStringLiteral("stale.bin"))}, QStringLiteral("dev"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
    // A 416 for a part that is shorter than the package is no whole file: it
    // is never taken as one (which only the whole-file check would undo).
    const CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("stale.bin")));
    QCOMPARE(validating.count(), 0);
    // Starting over after a 416 is not counted as a restart. validationOfStoredPackages shows the
    // case that does count, a package fetched again because its check failed.
    QCOMPARE(item->RestartCount(), 0);
    QCOMPARE(QFileInfo(ContentOf(item)).size(), kSize);
    QCOMPARE(iSetup->Md5OfFile(ContentOf(item)), digest);
    const QJsonArray requests = ContentRequests(QStringLiteral("stale.bin"));
    QVERIFY2(requests.size() == 3, QJsonDocument(requests).toJson().constData());
    QVERIFY(requests.at(2).toObject().value(QStringLiteral("range")).isNull());
}

// Nobody releases the stall here, so the cache has to notice the silence itself. After 600 ms
// without data it reports a stall, after 1200 ms a time-out, and then it fetches the package anew.
void tst_CacheFaults::stallAndTimeOut()
{
    const QByteArray digest = AddPackage(QStringLiteral("stall.bin"));
    QVERIFY(iPeer->SetFault(QStringLiteral("/stall.bin"), QStringLiteral("stall"), {{QStringLiteral("at"), 50000}}));
    DownloadFileCache::Timings timings = CacheTestSetup::ShortTimings();
    timings.StallAfterMs = 600;
    timings.TimeoutAfterMs = 1200;
    // Has to come before StartCache so that the download runs with these short limits from its
    // beginning.
    iCache->SetTimings(timings);
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({Url(QStringLiteral("stall.bin"))}, QStringLiteral("dev"), false);
    CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("stall.bin")));
    // The item exists only after StartCache, so this spy cannot be attached earlier. Nothing is
    // lost, since the first report is due after 600 ms and no events are handled in between.
    QSignalSpy stalled(item, &CachedItem::stalled);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
    QVERIFY(stalled.count() >= 2);
    QCOMPARE(stalled.at(0).first().toBool(), false); // a stall first, once
    QCOMPARE(stalled.at(1).first().toBool(), true);  // then the time-out
    QCOMPARE(iSetup->Md5OfFile(ContentOf(item)), digest);
}

// The stated length is 349000, so chunks 0 to 2 pass and chunk 3 ends after 49000 of its 50000
// bytes. Bytes received and bytes stated agree, yet the chunk digest shows that the package is not
// whole, and the cache goes on from 300000.
void tst_CacheFaults::shortLengthIsNotWhole()
{
    const QByteArray digest = AddPackage(QStringLiteral("short.bin"));
    // The server states 1000 bytes less than it has: the last chunk never
    // arrives whole.
    QVERIFY(iPeer->SetFault(QStringLiteral("/short.bin"), QStringLiteral("length"), {{QStringLiteral("length"), kSize - 1000}}));
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({Url(QStringLiteral("short.bin"))}, QStringLiteral("dev"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
    const CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("short.bin")));
    QCOMPARE(iSetup->Md5OfFile(ContentOf(item)), digest);
    QVERIFY(item->Md5Validated());
    const QJsonArray requests = ContentRequests(QStringLiteral("short.bin"));
    QVERIFY2(requests.size() == 2, QJsonDocument(requests).toJson().constData());
    QCOMPARE(requests.at(1).toObject().value(QStringLiteral("range")).toString(), QStringLiteral("bytes=300000-"));

    // The other way: more bytes announced than sent.
    const QByteArray digest2 = AddPackage(QStringLiteral("long.bin"));
    QVERIFY(iPeer->SetFault(QStringLiteral("/long.bin"), QStringLiteral("length"), {{QStringLiteral("length"), kSize + 1000}}));
    iCache->StartCache({Url(QStringLiteral("long.bin"))}, QStringLiteral("dev"), false);
    // The spy still holds the signal of the first package, hence two.
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 2, 15000);
    QCOMPARE(iSetup->Md5OfFile(ContentOf(iCache->GetCachedItem(Url(QStringLiteral("long.bin"))))), digest2);
}

void tst_CacheFaults::etaCountsWhatIsLeft()
{
    // 900 kB arrive, the connection drops, the resumed request brings 900
    // bytes more and stalls: 400 bytes are left, not the 900 kB that the
    // resumed request has not brought, so almost no time is left.
    const QByteArray digest = AddPackage(QStringLiteral("eta.bin"), 901300);
    QVERIFY(iPeer->SetFault(QStringLiteral("/eta.bin"), QStringLiteral("drop"), {{QStringLiteral("at"), 900500}}));
    // The offset counts from the start of the file and not from that of the resumed answer: the
    // resume from 900000 brings 900 bytes before it stalls.
    QVERIFY(iPeer->SetFault(QStringLiteral("/eta.bin"), QStringLiteral("stall"), {{QStringLiteral("at"), 900900}}));
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({Url(QStringLiteral("eta.bin"))}, QStringLiteral("DEV"), false);
    const CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("eta.bin")));
    // The first transfer ends at 900500, so a length of 900900 can come from the resumed one
    // alone. ResumeLength() confirms where that one began.
    QTRY_VERIFY_WITH_TIMEOUT(item->ResumeLength() == 900000 && item->CacheLength() == 900900, 10000);

    QSignalSpy status(iCache, &DownloadFileCache::downloadStatus);
    // The slot is called by name instead of waiting for its timer. Cache and test share a thread,
    // so it has run by the time the call returns and the count below needs no waiting.
    QVERIFY(QMetaObject::invokeMethod(iCache, "onCacheStatusPing"));
    QCOMPARE(status.count(), 1);
    const QByteArray document = status.first().first().toByteArray();
    QVERIFY2(document.contains("status=\"in-progress\""), document.constData());
    const QRegularExpression eta(QStringLiteral("eta=\"(\\d+)\""));
    const QRegularExpressionMatch match = eta.match(QString::fromLatin1(document));
    QVERIFY(match.hasMatch());
    // Counting only what the resumed request brought would leave 901300 - 900 = 900400 bytes to
    // fetch, and the time would be far too long.
    QVERIFY2(match.captured(1).toInt() == 0, document.constData());

    QVERIFY(iPeer->Release());
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
    QCOMPARE(iSetup->Md5OfFile(ContentOf(item)), digest);
}

void tst_CacheFaults::resumedThenCompleteIsNoFailure()
{
    // One package needs five resumes and then completes; a later failure of
    // another must not report the first one. The connection drops at fixed
    // offsets rather than on the first five requests: the network layer may
    // repeat a request on its own when the server closes before it has read
    // the answer, and such a request must not use up a drop.
    const QByteArray digest = AddPackage(QStringLiteral("often.bin"), 20000, false);
    AddPackage(QStringLiteral("later.bin"), 20000, false);
    QVERIFY(iPeer->SetFault(QStringLiteral("/often.bin"), QStringLiteral("cut"),
                            {{QStringLiteral("marks"), QVariantList{1000, 2000, 3000, 4000, 5000}}}));
    QVERIFY(iPeer->SetFault(QStringLiteral("/later.bin"), QStringLiteral("stall"), {{QStringLiteral("at"), 1000}}));
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    QSignalSpy failed(iCache, &DownloadFileCache::downloadError);
    iCache->StartCache({Url(QStringLiteral("often.bin")), Url(QStringLiteral("later.bin"))}, QStringLiteral("dev"), false);
    const CachedItem* often = iCache->GetCachedItem(Url(QStringLiteral("often.bin")));
    // Waits for the first package alone, as the second one is still held at 1000 bytes. Its
    // failure has to come after this one is complete.
    QTRY_VERIFY_WITH_TIMEOUT(often->IsComplete(), 15000);
    // One resume for each of the five marks. The message lists the requests, because a repeat made
    // by the network layer would show there.
    QVERIFY2(often->ResumeCount() == 5, qPrintable(QStringLiteral("%1 resumes for %2").arg(often->ResumeCount()).arg(
                                            QString::fromUtf8(QJsonDocument(ContentRequests(QStringLiteral("often.bin"))).toJson(QJsonDocument::Compact)))));
    QCOMPARE(iSetup->Md5OfFile(ContentOf(often)), digest);
    QVERIFY(iPeer->Release()); // the stalled one drops now
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
    QCOMPARE(failed.count(), 0);
}

// A refused connection is not treated as a download error: the item ends as complete and carries a
// mark, and whoever asks for the URL is given the refusal as an HTTP status text.
void tst_CacheFaults::connectionRefusedIsPassedOn()
{
    const ClosedPort closed;
    const QString url = QStringLiteral("http://127.0.0.1:%1/gone.bin").arg(closed.port());
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({url}, QStringLiteral("dev"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 20000);
    const CachedItem* item = iCache->GetCachedItem(url);
    QVERIFY(item->IsComplete());
    QVERIFY(item->HasBadRequestError());
    QString text;
    // Returns true for a refused URL and fills in the text, which would otherwise stay empty.
    QVERIFY(iCache->DizidovionRefused(url, text));
    QCOMPARE(text, QStringLiteral("400 Bad Request"));
}

void tst_CacheFaults::fullDisk()
{
    AddPackage(QStringLiteral("big.bin"));
    // Stands in for the real disk query. With 0 the cache must not begin to write, which is why no
    // content file exists below. It has to be set before StartCache.
    iCache->SetFreeSpaceProvider([](const QString&) { return qint64(0); });
    QSignalSpy freeUp(iCache, &DownloadFileCache::freeUpDiskSpace);
    iCache->StartCache({Url(QStringLiteral("big.bin"))}, QStringLiteral("dev"), false);
    QTRY_VERIFY_WITH_TIMEOUT(freeUp.count() >= 1, 10000);
    const CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("big.bin")));
    QVERIFY(!item->IsComplete());
    QVERIFY(!QFile::exists(ContentOf(item)));

    // With room again, the next start completes.
    iCache->SetFreeSpaceProvider([](const QString&) { return qint64(-1); });
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({Url(QStringLiteral("big.bin"))}, QStringLiteral("dev"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
}

// Goes past the free-space query and lets real writes fail. The file system holds 262144 bytes:
// the 20000 of the first package fit, while the 600000 of the second and the 1000000 of the third
// do not.
void tst_CacheFaults::writeErrorOnRealFileSystem()
{
    // A small file system of its own; where mounting is not allowed, this
    // case is left to the injected free space above.
    const QString mountPoint = iSetup->Path(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountPoint));
    // Any result other than 0 skips the test, be it that mounting is refused or that the program
    // could not be started.
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                    QStringLiteral("size=256k"), QStringLiteral("tmpfs"), mountPoint}) != 0)
        QSKIP("cannot mount a small file system here");
    struct Unmount {
        QString path;
        // A destructor, so that the file system is also detached when a check fails and returns
        // early. With -l this works even if the cache still has files open there, as cleanup()
        // deletes the cache later than this.
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), path}); }
    } unmount{mountPoint};

    const QByteArray small = AddPackage(QStringLiteral("fits.bin"), 20000, false);
    AddPackage(QStringLiteral("toolarge.bin"), 600000, false);
    AddPackage(QStringLiteral("lastchunk.bin"), 10 * kChunk, true);
    // The cache that init() made lies outside the small file system. It has to be deleted here, as
    // the assignment below would lose the pointer to it.
    delete iCache;
    iCache = iSetup->NewCache(QStringLiteral("small/cache"));
    iCache->SetFreeSpaceProvider([](const QString&) { return qint64(-1); }); // let it try
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({Url(QStringLiteral("fits.bin"))}, QStringLiteral("dev"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);

    QSignalSpy writeError(iCache, &DownloadFileCache::cacheWriteError);
    iCache->StartCache({Url(QStringLiteral("toolarge.bin"))}, QStringLiteral("dev"), false);
    QTRY_VERIFY_WITH_TIMEOUT(writeError.count() >= 1, 10000);
    const CachedItem* large = iCache->GetCachedItem(Url(QStringLiteral("toolarge.bin")));
    // The status of a partial package: what could be written is kept as the beginning of the file.
    QCOMPARE(large->StatusCode(), 206);
    QVERIFY(!large->IsComplete());
    // The length has to follow what reached the disk and not what came over the network, or a
    // resume would leave a gap in the file.
    QCOMPARE(large->CacheLength(), QFileInfo(ContentOf(large)).size());
    // The completed package is untouched.
    const CachedItem* fits = iCache->GetCachedItem(Url(QStringLiteral("fits.bin")));
    QVERIFY(fits->IsComplete());
    QCOMPARE(iSetup->Md5OfFile(ContentOf(fits)), small);

    // With chunk validation: the chunk that no longer fits is not counted,
    // so the item is not whole.
    iCache->RemoveEntryFromCache(const_cast<CachedItem*>(large));
    iCache->StartCache({Url(QStringLiteral("lastchunk.bin"))}, QStringLiteral("dev"), false);
    QTRY_VERIFY_WITH_TIMEOUT(writeError.count() >= 2, 10000);
    const CachedItem* chunked = iCache->GetCachedItem(Url(QStringLiteral("lastchunk.bin")));
    QVERIFY(!chunked->IsComplete());
    QCOMPARE(chunked->StatusCode(), 206);
    const qint64 stored = QFileInfo(ContentOf(chunked)).size();
    QCOMPARE(chunked->CacheLength(), stored);
    // A chunk is kept whole or not at all. On this file system that means 200000 bytes at most,
    // since a third chunk would pass the 262144 available.
    QCOMPARE(stored % kChunk, qint64(0));
    QVERIFY(stored < 10 * kChunk);
    // The item itself says 206, but the cache answers 0 for a package that is not ready to be
    // handed out.
    QCOMPARE(iCache->StatusCode(Url(QStringLiteral("lastchunk.bin"))), 0);
    // The cache closes its files before the guard above detaches the file system. The null keeps
    // cleanup() from deleting it a second time.
    delete iCache;
    iCache = nullptr;
}

void tst_CacheFaults::secretsStayOutOfFilesAndLog()
{
    AddPackage(QStringLiteral("cookie.bin"), 20000, false);
    QVERIFY(iPeer->SetFault(QStringLiteral("/cookie.bin"), QStringLiteral("headers"),
                            {{QStringLiteral("headers"), QVariantMap{{QStringLiteral("Set-Cookie"), QStringLiteral("session=s3cret-value")}}}}));
    // Has to exist before the download starts, as it is there to catch the log lines about the
    // answer's headers.
    LogCapture log;
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({Url(QStringLiteral("cookie.bin"))}, QStringLiteral("dev"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
    const CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("cookie.bin")));
    const QByteArray response = iCache->GetResponseFromDisk(item->Index());
    // The header name stays and the value is replaced, so a reader of the file can still see that
    // a cookie was set.
    QVERIFY(response.contains("Set-Cookie: <redacted"));
    QVERIFY(!response.contains("s3cret"));
    // The other headers must be left as they are. An ETag that was lost here could not serve as
    // the condition of a resume.
    QVERIFY(response.contains("ETag: "));
    const QString text = log.Text();
    // Shows that the headers were logged at all. Without this the check for the missing value
    // would also pass on an empty log.
    QVERIFY(text.contains(QStringLiteral("The headers are")));
    QVERIFY(!text.contains(QStringLiteral("s3cret")));
}

// The same URL is fetched three times, each time by a new cache in its own folder, so that no
// result of an earlier round can answer for a later one. The rounds differ in the setting and in
// the last argument of StartCache.
void tst_CacheFaults::certificatePolicy()
{
    TestCertificates certificates;
    QVERIFY2(certificates.create(), qPrintable(certificates.errorText()));
    TestHttpServer server;
    QVERIFY(server.listen());
    QVERIFY(server.enableTls(certificates.serverCertificate(), certificates.serverKey()));
    server.setResponse(QStringLiteral("/tls.bin"), TestHttpServer::Response::ok(QByteArray(5000, 'z'), "application/octet-stream"));
    const QString url = server.url(QStringLiteral("/tls.bin")).toString();
    QVERIFY(url.startsWith(QLatin1String("https://")));

    // The server's authority is unknown: refused while the setting is off.
    QSignalSpy failed(iCache, &DownloadFileCache::downloadError);
    iCache->StartCache({url}, QStringLiteral("dev"), false);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
    QVERIFY(iCache->GetCachedItem(url)->ErrorString().contains(QStringLiteral("SSL error")));

    // With the user's setting the errors of an ordinary package are accepted...
    iSetup->SetPreference(QStringLiteral("Cache"), QStringLiteral("AcceptSSLCacheErrors"), QStringLiteral("TRUE"));
    delete iCache;
    iCache = iSetup->NewCache(QStringLiteral("cache-tls-accepted"));
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({url}, QStringLiteral("dev"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 20000);
    QCOMPARE(iCache->StatusCode(url), 200);

    // ...but never for the application's own update, which must be validated.
    delete iCache;
    iCache = iSetup->NewCache(QStringLiteral("cache-tls-update"));
    QSignalSpy refused(iCache, &DownloadFileCache::showRVLDownloadPage);
    // The setting is still on. The last argument marks the update, and a refused one ends in
    // showRVLDownloadPage instead of complete.
    iCache->StartCache({url}, QStringLiteral("CK"), true);
    QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, 20000);
    QVERIFY(!iCache->GetCachedItem(url)->IsComplete());
    // The setup is shared with the tests that follow, so the setting would carry over to them.
    iSetup->SetPreference(QStringLiteral("Cache"), QStringLiteral("AcceptSSLCacheErrors"), QStringLiteral("false"));
}

void tst_CacheFaults::pauseAndStart()
{
    const QByteArray digest = AddPackage(QStringLiteral("pause.bin"));
    QVERIFY(iPeer->SetFault(QStringLiteral("/pause.bin"), QStringLiteral("stall"), {{QStringLiteral("at"), 150000}}));
    QSignalSpy paused(iCache, &DownloadFileCache::paused);
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({Url(QStringLiteral("pause.bin"))}, QStringLiteral("dev"), false);
    const CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("pause.bin")));
    // Chunk 0 is checked (on the hashing thread) and stored, chunk 1 is partly in.
    QTRY_VERIFY_WITH_TIMEOUT(item->CacheLength() >= 150000 && item->ValidatedChunk() >= 1, 10000);
    QVERIFY(QMetaObject::invokeMethod(iCache, "onDownloadsStop"));
    // The slot runs directly within the call, so the signal has already been counted.
    QCOMPARE(paused.count(), 1);
    QVERIFY(iCache->IsStopped());
    QVERIFY(!item->IsBusy());
    // Stopping cuts the length from 150000 back to the checked end. The next start goes on from
    // there.
    QCOMPARE(item->CacheLength(), kChunk);
    QVERIFY(QMetaObject::invokeMethod(iCache, "onDownloadsStop")); // nothing busy: no second pause
    QCOMPARE(paused.count(), 1);

    // The stall is not released: the new start opens a connection of its own and does not depend
    // on the old one.
    QVERIFY(QMetaObject::invokeMethod(iCache, "onDownloadsStart", Q_ARG(QString, QStringLiteral("dev"))));
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
    QCOMPARE(iSetup->Md5OfFile(ContentOf(item)), digest);
}

// Cancelling differs from pausing in what it leaves behind: the item is suspended with the type
// Cancelled and the cache remembers that the user did it. ResumeCaching has to clear this mark
// before the download can go on.
void tst_CacheFaults::cancelAndResume()
{
    const QByteArray digest = AddPackage(QStringLiteral("cancel.bin"));
    QVERIFY(iPeer->SetFault(QStringLiteral("/cancel.bin"), QStringLiteral("stall"), {{QStringLiteral("at"), 150000}}));
    QSignalSpy cancelled(iCache, &DownloadFileCache::cancelled);
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    iCache->StartCache({Url(QStringLiteral("cancel.bin"))}, QStringLiteral("dev"), false);
    const CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("cancel.bin")));
    QTRY_VERIFY_WITH_TIMEOUT(item->CacheLength() >= 150000, 10000);

    iCache->SuspendCache(RVL_GLOBALS::Cancelled, true);
    QCOMPARE(cancelled.count(), 1);
    // The second argument of SuspendCache comes back as the argument of the signal.
    QCOMPARE(cancelled.first().first().toBool(), true);
    QVERIFY(iCache->HasUserCancelledDownloading());
    QVERIFY(item->IsSuspended());
    QVERIFY(item->IsCacheType(RVL_GLOBALS::Cancelled));
    QVERIFY(iCache->IsStopped());

    iCache->ResumeCaching(QStringLiteral("dev"));
    QVERIFY(!iCache->HasUserCancelledDownloading());
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
    QVERIFY(item->HasMUID(QStringLiteral("dev")));
    QCOMPARE(iSetup->Md5OfFile(ContentOf(item)), digest);
}

void tst_CacheFaults::stopDuringValidation()
{
    // A package with a ".md5" only is checked whole on the validation thread.
    const QString path = iPeer->FilePath(QStringLiteral("whole.bin"));
    // AddPackage would add a ".md5x" and have the file checked chunk by chunk. The size of 3000000
    // bytes gives the whole-file check some work to do.
    QVERIFY(ChecksumFixture::WriteContent(path, 3000000, 9));
    QVERIFY(iPeer->AddFile(QStringLiteral("whole.bin.md5"), ChecksumFixture::Md5SumLine(path)));
    QSignalSpy validating(iCache, &DownloadFileCache::validating);
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    // Stopped the moment the validation thread has started.
    bool busyWhenStarted = false;
    bool stoppedOnce = false;
    connect(iCache, &DownloadFileCache::validating, this, [&](bool aValidating) {
        // The signal is also sent with false when a check ends. stoppedOnce lets the check of the
        // second start run to its end.
        if (!aValidating || stoppedOnce)
            return;
        stoppedOnce = true;
        // Taken down before Stop(), which ends the busy state, and checked later in the test body:
        // a failing check macro in here would leave just this function and not the test.
        busyWhenStarted = iCache->IsBusyValidating() && iCache->IsBusy(QString());
        iCache->Stop(false);
    });
    iCache->StartCache({Url(QStringLiteral("whole.bin"))}, QStringLiteral("dev"), false);
    QTRY_COMPARE_WITH_TIMEOUT(validating.count(), 1, 20000);
    QVERIFY(busyWhenStarted);
    QVERIFY(!iCache->IsBusyValidating());
    const CachedItem* item = iCache->GetCachedItem(Url(QStringLiteral("whole.bin")));
    QVERIFY(!item->Md5Validated());
    QCOMPARE(complete.count(), 0);

    iCache->StartCache({Url(QStringLiteral("whole.bin"))}, QStringLiteral("dev"), false);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 20000);
    // A stopped check is neither passed nor failed. Starting again checks the package afresh and
    // completes it.
    QVERIFY(item->Md5Validated());

    // A cache that goes while its validation thread runs ends it first.
    delete iCache;
    iCache = iSetup->NewCache(QStringLiteral("cache-stopDuringValidation-2"));
    DownloadFileCache::Timings slow = CacheTestSetup::ShortTimings();
    // Stretches the check, so that the deletion asked for at its start falls into the time when
    // the thread is still running.
    slow.ValidationPauseMs = 20;
    iCache->SetTimings(slow);
    // Becomes null when the cache is destroyed, which the wait below uses to see that the deletion
    // has ended.
    QPointer<DownloadFileCache> going(iCache);
    connect(iCache, &DownloadFileCache::validating, iCache, [&](bool aValidating) {
        // A plain delete would destroy the cache in the middle of its own signal. deleteLater()
        // puts it off until control is back in the event loop.
        if (aValidating)
            going->deleteLater();
    });
    iCache->StartCache({Url(QStringLiteral("whole.bin"))}, QStringLiteral("dev"), false);
    QTRY_VERIFY_WITH_TIMEOUT(going.isNull(), 20000);
    // The cache is gone already, and cleanup() would otherwise delete it again.
    iCache = nullptr;
}

// The folder is written by hand as an earlier run would leave it: a status file, and for each
// index the content, the response and a digest file. The new cache reads it at creation, and each
// of the three items then takes another way through the check.
void tst_CacheFaults::validationOfStoredPackages()
{
    // Three complete packages from an earlier run wait for their check.
    const QByteArray a = AddPackage(QStringLiteral("stored-a.bin"), 30000, false);
    const QByteArray b = AddPackage(QStringLiteral("stored-b.bin"), 30000, true);
    const QByteArray c = AddPackage(QStringLiteral("stored-c.bin"), 30000, false);
    iPeer->AddFile(QStringLiteral("stored-c.bin.md5"), ChecksumFixture::Md5SumLine(iPeer->FilePath(QStringLiteral("stored-c.bin"))));
    const QString folder = iSetup->Path(QStringLiteral("cache-stored"));
    QVERIFY(QDir().mkpath(folder));
    auto url = [&](int aIndex, const QString& aName, const QByteArray& aChecksum, const QByteArray& aExtra) {
        // The entry states all 30000 bytes as present with status 200, while md5checked="false"
        // leaves the check still to be done. The URL and the extra attributes go in with a single
        // arg() call, so a percent sign in the URL is not taken for a place marker.
        return QStringLiteral("<url index=\"%1\" href=\"%2\" contentLength=\"30000\" cacheLength=\"30000\" statusCode=\"200\" %3>")
                   .arg(aIndex).arg(Url(aName), QString::fromLatin1(aExtra)).toUtf8()
               + "<" + aChecksum + " contentLength=\"40\" cacheLength=\"40\" statusCode=\"200\" md5checked=\"false\"/>"
               + "<muid type=\"ODS\">DEV</muid></url>";
    };
    QFile status(QDir(folder).filePath(QStringLiteral("cache-status.xml")));
    QVERIFY(status.open(QIODevice::WriteOnly));
    status.write("<urls>" + url(1, QStringLiteral("stored-a.bin"), "md5", QByteArray())
                 + url(2, QStringLiteral("stored-b.bin"), "md5x", "validationMandatory=\"true\"")
                 + url(3, QStringLiteral("stored-c.bin"), "md5", QByteArray()) + "</urls>");
    status.close();
    const QStringList names{QStringLiteral("stored-a.bin"), QStringLiteral("stored-b.bin"), QStringLiteral("stored-c.bin")};
    for (int i = 1; i <= 3; ++i) {
        // Indexes in the status file start at 1 and the list at 0, so "content1" is the first
        // name. The index has to match the one in the entry, as it is what ties the files to it.
        QVERIFY(QFile::copy(iPeer->FilePath(names.at(i - 1)), QDir(folder).filePath(QStringLiteral("content%1").arg(i))));
        QFile response(QDir(folder).filePath(QStringLiteral("response%1").arg(i)));
        // Opening for writing creates the file, and an empty response is enough here.
        QVERIFY(response.open(QIODevice::WriteOnly));
    }
    // a: its digest file is unusable (not a digest); b, which must be
    // validated, likewise; c: the content is gone by the time it is checked.
    QFile(QDir(folder).filePath(QStringLiteral("content1.md5"))).open(QIODevice::WriteOnly);
    QFile garbage(QDir(folder).filePath(QStringLiteral("content2.md5x")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a digest\n");
    garbage.close();
    QFile checksumC(QDir(folder).filePath(QStringLiteral("content3.md5")));
    QVERIFY(checksumC.open(QIODevice::WriteOnly));
    checksumC.write(c + "\n");
    checksumC.close();

    delete iCache;
    iCache = iSetup->NewCache(QStringLiteral("cache-stored"));
    // All three entries have to be accepted as they were written, or the checks below would look
    // at items that were fetched anew.
    QCOMPARE(iCache->GetCachedItems().size(), 3);
    // Removed after the cache has read its folder, so the loss is met by the check and not while
    // loading.
    QVERIFY(QFile::remove(QDir(folder).filePath(QStringLiteral("content3"))));
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    QVERIFY(QMetaObject::invokeMethod(iCache, "onDownloadsStart", Q_ARG(QString, QStringLiteral("DEV"))));
    // One signal for three packages: it has to come after the last of them is settled, as the
    // checks below look at all three without further waiting.
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 20000);

    const CachedItem* itemA = iCache->GetCachedItem(Url(names.at(0)));
    QVERIFY(itemA->Md5Validated());         // passes without a digest...
    QVERIFY(itemA->ComputedMd5Hex().isEmpty());
    QCOMPARE(itemA->RestartCount(), 0);
    const CachedItem* itemB = iCache->GetCachedItem(Url(names.at(1)));
    QCOMPARE(itemB->RestartCount(), 1);     // ...but a mandatory one is fetched again
    QVERIFY(itemB->Md5Validated());
    // The good copy comes from the peer, where the ".md5x" is intact. Only the stored one was
    // unusable.
    QCOMPARE(iSetup->Md5OfFile(ContentOf(itemB)), b);
    const CachedItem* itemC = iCache->GetCachedItem(Url(names.at(2)));
    QCOMPARE(itemC->RestartCount(), 1);     // missing content is fetched again
    QVERIFY(itemC->Md5Validated());
    QCOMPARE(itemC->ComputedMd5Hex(), c);
    QCOMPARE(iSetup->Md5OfFile(ContentOf(itemC)), c);
    Q_UNUSED(a);
}

// Three stages share one cache: automatic content joins a running device download, automatic
// downloads are cancelled, and a new automatic set runs alone. "device.bin" is wanted by both
// sides and "extra.bin" by the automatic side alone, so the first must survive and the second must
// not.
void tst_CacheFaults::automaticDownloads()
{
    AddPackage(QStringLiteral("device.bin"));
    AddPackage(QStringLiteral("extra.bin"));
    QVERIFY(iPeer->SetFault(QStringLiteral("/device.bin"), QStringLiteral("stall"), {{QStringLiteral("at"), 150000}}));
    iCache->StartCache({Url(QStringLiteral("device.bin"))}, QStringLiteral("dev"), false);
    CachedItem* device = iCache->GetCachedItem(Url(QStringLiteral("device.bin")));
    // The stall keeps the device download busy, so the automatic content surely arrives while it
    // runs.
    QTRY_VERIFY_WITH_TIMEOUT(device->CacheLength() >= 150000, 10000);

    // Automatic content arrives while the device's own download runs: only
    // what is wanted for automatic content alone waits.
    AutoDownloadsContent content(QStringLiteral("dev"), QStringLiteral("map"));
    content.AddUrl(Url(QStringLiteral("device.bin")));
    content.AddUrl(Url(QStringLiteral("extra.bin")));
    // Not an HTTP address, so it must be left out and get no entry in the cache.
    content.AddUrl(QStringLiteral("file:///etc/passwd"));
    iCache->AddToAutoCache({&content}, true);
    CachedItem* extra = iCache->GetCachedItem(Url(QStringLiteral("extra.bin")));
    QVERIFY(extra);
    QVERIFY(extra->IsSuspended());
    QVERIFY(!device->IsSuspended());
    QVERIFY(device->IsBusy());
    QCOMPARE(device->MUIDs().size(), 1); // its ODS pair refuses an AUTO pair of the same device
    QVERIFY(iCache->IsSuspended());
    // The type tells a wait for automatic content apart from a user's cancel, which
    // cancelAndResume sees as Cancelled.
    QCOMPARE(iCache->Status().SuspendType, RVL_GLOBALS::AUTO);
    QVERIFY(!iCache->GetCachedItem(QStringLiteral("file:///etc/passwd")));

    // Cancelling automatic downloads removes what only they wanted.
    QSignalSpy cancelled(iCache, &DownloadFileCache::autoDownloadsCanceled);
    iCache->CancelAutodownloads();
    QCOMPARE(cancelled.count(), 1);
    // Looked up again by URL, because the pointer taken above belongs to an entry that has been
    // removed and must not be used.
    QVERIFY(!iCache->GetCachedItem(Url(QStringLiteral("extra.bin"))));
    QVERIFY(iCache->GetCachedItem(Url(QStringLiteral("device.bin"))));
    // The entry stays, but its transfer is stopped as well.
    QVERIFY(!device->IsBusy());

    // Automatic downloads of their own run and complete.
    QSignalSpy started(iCache, &DownloadFileCache::started);
    QSignalSpy complete(iCache, &DownloadFileCache::complete);
    // Another device asks for the package that was just removed, so the cache has to make a new
    // entry for it.
    AutoDownloadsContent second(QStringLiteral("other"), QStringLiteral("map"));
    second.AddUrl(Url(QStringLiteral("extra.bin")));
    iCache->StartAutoCache({&second});
    QCOMPARE(started.count(), 1);
    // The argument is true for a start of automatic downloads, and the signal is sent before
    // StartAutoCache returns.
    QCOMPARE(started.first().first().toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 15000);
    QVERIFY(iCache->UpdatesDownloaded());
}

// Gives the tests an event loop without a GUI, so no display is needed. The class with Q_OBJECT is
// defined in this source file, hence its moc output is included below.
QTEST_GUILESS_MAIN(tst_CacheFaults)
#include "tst_CacheFaults.moc"
