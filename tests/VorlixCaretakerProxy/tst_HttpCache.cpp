// The in-memory response cache: what it keeps (allowed URLs, bodies up to
// 102400 bytes, at most 10 responses, oldest evicted), what it hands out, and
// how a network access manager uses it through the adapter.
#include "CacheFile.h"
#include "HttpCache.h"
#include "LogCapture.h"
#include "NetworkDiskCache.h"
#include "TestHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QtTest/QtTest>

namespace
{
// The metadata is valid, savable and has a fixed date, so a refusal by the cache comes from what a
// test changes or from the URL list. The fixed UTC date also makes stored metadata comparable.
QNetworkCacheMetaData Meta(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers = {})
{
    QNetworkCacheMetaData meta;
    meta.setUrl(url);
    meta.setSaveToDisk(true);
    meta.setLastModified(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    meta.setRawHeaders(headers);
    return meta;
}

QUrl Url(int i)
{
    return QUrl(QStringLiteral("http://example.test/item%1").arg(i));
}

// Prepares, fills and inserts one response; returns whether a body device was handed out.
bool Store(HttpCache* cache, const QUrl& url, const QByteArray& body,
           const QList<QPair<QByteArray, QByteArray>>& headers = {})
{
    // The order is Prepare(), write, Insert(). A null device means that the response was refused,
    // and then nothing may be written or inserted. After Insert() the device is no longer used
    // here.
    QIODevice* device = cache->Prepare(Meta(url, headers));
    if (!device)
        return false;
    device->write(body);
    cache->Insert(device);
    return true;
}

QByteArray ReadAll(HttpCache* cache, const QUrl& url)
{
    // The caller owns the device that Data() returns. The marker text for a missing entry keeps it
    // apart from a stored empty body.
    std::unique_ptr<QIODevice> device(cache->Data(url));
    return device ? device->readAll() : QByteArray("<none>");
}
} // namespace

class tst_HttpCache : public QObject
{
    Q_OBJECT

private slots:
    // All tests use the one instance from GetInstance(). Without a cleanup before each function
    // and data row, responses and allowed URLs would carry over, and the first check below would
    // find item1 already on the list.
    void init() { HttpCache::Cleanup(); }
    void cleanupTestCase() { HttpCache::Cleanup(); }

    void keepsOnlyAllowedValidResponses()
    {
        HttpCache* cache = HttpCache::GetInstance();
        QVERIFY(!cache->Prepare(Meta(Url(1)))); // not on the list
        cache->AddUrl(Url(1));
        QNetworkCacheMetaData notToSave = Meta(Url(1));
        notToSave.setSaveToDisk(false);
        QVERIFY(!cache->Prepare(notToSave));
        // Metadata without a URL isn't valid and is refused before any body can be written.
        QVERIFY(!cache->Prepare(QNetworkCacheMetaData()));
        QVERIFY(Store(cache, Url(1), "one"));
        QCOMPARE(ReadAll(cache, Url(1)), QByteArray("one"));
        QCOMPARE(cache->MetaData(Url(1)).lastModified(), Meta(Url(1)).lastModified());
        // Another query or fragment is another URL.
        QCOMPARE(ReadAll(cache, QUrl("http://example.test/item1?x=1")), QByteArray("<none>"));
        QCOMPARE(ReadAll(cache, QUrl("http://example.test/item1#top")), QByteArray("<none>"));
        QVERIFY(!cache->MetaData(QUrl("http://example.test/item1?x=1")).isValid());
    }

    void evictsTheOldestBeyondTen()
    {
        HttpCache* cache = HttpCache::GetInstance();
        // The list of allowed URLs may be longer than the ten responses that are kept; being
        // allowed reserves no place.
        for (int i = 0; i < 12; ++i)
            cache->AddUrl(Url(i));
        for (int i = 0; i < 10; ++i)
            QVERIFY(Store(cache, Url(i), QByteArray::number(i)));
        // A refreshed response counts as the newest.
        cache->UpdateMetaData(Meta(Url(0), {{"ETag", "\"new\""}}));
        // The update replaces the headers but keeps the body, which is still "0".
        QCOMPARE(cache->MetaData(Url(0)).rawHeaders().value(0).second, QByteArray("\"new\""));
        QCOMPARE(ReadAll(cache, Url(0)), QByteArray("0"));

        // The eleventh response forces one out. By age the order is now 1 to 9 and then 0, as the
        // update made 0 the newest, so item 1 goes.
        QVERIFY(Store(cache, Url(10), "10"));
        QCOMPARE(cache->StoredCount(), 10);
        QCOMPARE(ReadAll(cache, Url(1)), QByteArray("<none>")); // prepared earliest, not refreshed
        QCOMPARE(ReadAll(cache, Url(0)), QByteArray("0"));
        QCOMPARE(ReadAll(cache, Url(10)), QByteArray("10"));

    }

    void responsePreparedBeforeAllOthersEvictsItself()
    {
        HttpCache* cache = HttpCache::GetInstance();
        for (int i = 0; i < 11; ++i)
            cache->AddUrl(Url(i));
        // Age counts from Prepare(), not from Insert(). This response is prepared first and
        // inserted last, so it is the oldest of eleven when it arrives and is dropped itself,
        // while items 0 to 9 stay.
        QIODevice* early = cache->Prepare(Meta(Url(10)));
        QVERIFY(early);
        for (int i = 0; i < 10; ++i)
            QVERIFY(Store(cache, Url(i), QByteArray::number(i)));
        early->write("late");
        cache->Insert(early);
        QCOMPARE(cache->StoredCount(), 10);
        QCOMPARE(ReadAll(cache, Url(10)), QByteArray("<none>"));
        QCOMPARE(ReadAll(cache, Url(0)), QByteArray("0"));
    }

    void bodySizeLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("stored");
        QTest::newRow("exactly the limit") << 102400 << true;
        QTest::newRow("one byte more") << 102401 << false;
    }

    void bodySizeLimit()
    {
        QFETCH(int, size);
        QFETCH(bool, stored);
        HttpCache* cache = HttpCache::GetInstance();
        cache->AddUrl(Url(1));
        QIODevice* device = cache->Prepare(Meta(Url(1)));
        QVERIFY(device);
        // Written in chunks, as the network layer does.
        const QByteArray chunk(1000, 'x');
        qint64 result = 0;
        int left = size;
        // For 102400 bytes this makes 102 chunks of 1000 and one of 400, and every write succeeds.
        // With 102401 the last chunk has 401 bytes and crosses the limit, so that write returns
        // -1.
        while (left > 0 && result >= 0) {
            const int n = qMin(left, chunk.size());
            result = device->write(chunk.constData(), n);
            left -= n;
        }
        QCOMPARE(result >= 0, stored);
        if (!stored) {
            // Once the limit was crossed, even a short write is refused. Otherwise later chunks
            // could follow a gap and a damaged body would look complete.
            QCOMPARE(device->write("more"), qint64(-1)); // overflowed for good
            QVERIFY(!qobject_cast<CacheFile*>(device)->IsValid());
        }
        // An overflowed device is still passed to Insert(), which must take it without storing
        // anything.
        cache->Insert(device);
        QCOMPARE(cache->StoredCount(), stored ? 1 : 0);
        // The 6 is the length of the marker that ReadAll() returns for a missing entry.
        QCOMPARE(ReadAll(cache, Url(1)).size(), stored ? size : 6);
    }

    void sizeAndListChanges()
    {
        HttpCache* cache = HttpCache::GetInstance();
        for (int i = 0; i < 3; ++i) {
            cache->AddUrl(Url(i));
            QVERIFY(Store(cache, Url(i), QByteArray(i + 1, 'a')));
        }
        // Each response counts with the full limit of 102400 bytes, whatever its body: the three
        // bodies have only 1, 2 and 3 bytes, yet the size is 3 * 102400.
        QCOMPARE(cache->CacheSize(), qint64(307200));

        // Taking a URL off the list only hides its response from lookups. Adding it again brings
        // the old body back, without a new download.
        cache->RemoveUrl(Url(1));
        QVERIFY(!cache->MetaData(Url(1)).isValid());
        QCOMPARE(ReadAll(cache, Url(1)), QByteArray("<none>"));
        QCOMPARE(cache->CacheSize(), qint64(307200)); // still stored and counted
        cache->AddUrl(Url(1));
        QCOMPARE(ReadAll(cache, Url(1)), QByteArray("aa"));

        // Remove() really drops the response, so the second call finds nothing and returns false,
        // and the size falls to 2 * 102400.
        QVERIFY(cache->Remove(Url(2)));
        QVERIFY(!cache->Remove(Url(2)));
        QCOMPARE(cache->CacheSize(), qint64(204800));

        // A device the store never handed out is ignored.
        QBuffer foreign;
        // The buffer lives on the stack, so Insert() must not delete it or keep a pointer to it
        // either.
        foreign.open(QIODevice::WriteOnly);
        cache->Insert(&foreign);
        QCOMPARE(cache->StoredCount(), 2);

        // The adapter's clear() removes nothing.
        NetworkDiskCache adapter(nullptr);
        adapter.clear();
        QCOMPARE(cache->StoredCount(), 2);
        // Unlike the adapter's clear(), the store's own Clear() does empty it.
        cache->Clear();
        QCOMPARE(cache->StoredCount(), 0);
    }

    void dataCopiesAreIndependent()
    {
        HttpCache* cache = HttpCache::GetInstance();
        cache->AddUrl(Url(1));
        QVERIFY(Store(cache, Url(1), "abcdef"));
        std::unique_ptr<QIODevice> first(cache->Data(Url(1)));
        std::unique_ptr<QIODevice> second(cache->Data(Url(1)));
        QVERIFY(first && second && first.get() != second.get());
        QVERIFY(!first->isWritable());
        // Each device has its own read position. Taking four bytes from the first leaves the
        // second at its start, and the first goes on with "ef".
        QCOMPARE(first->read(4), QByteArray("abcd"));
        QCOMPARE(second->readAll(), QByteArray("abcdef"));
        QCOMPARE(first->readAll(), QByteArray("ef"));
    }

    void updateThatCannotBeKeptDropsTheEntry()
    {
        HttpCache* cache = HttpCache::GetInstance();
        cache->AddUrl(Url(1));
        QVERIFY(Store(cache, Url(1), "body"));
        QNetworkCacheMetaData noSave = Meta(Url(1));
        noSave.setSaveToDisk(false);
        // The new metadata forbids saving. The stored response is dropped rather than kept with
        // its old headers.
        cache->UpdateMetaData(noSave);
        QCOMPARE(cache->StoredCount(), 0);
        QCOMPARE(ReadAll(cache, Url(1)), QByteArray("<none>"));
    }

    void cachedSecretsStayOutOfTheLog()
    {
        // The capture has to exist before the cache is used, or the lines logged while storing
        // would be missed.
        LogCapture log;
        HttpCache* cache = HttpCache::GetInstance();
        cache->AddUrl(Url(1));
        QVERIFY(Store(cache, Url(1), "x", {{"Set-Cookie", "session=cookie-secret-1"}, {"X-Plain", "visible"}}));
        // The result isn't needed; the call puts whatever a lookup logs under the same check.
        cache->MetaData(Url(1));
        const QString text = log.Text();
        // Shows that headers do reach the log. Without this the missing cookie value would prove
        // nothing, as an empty log has none either. The cookie's name may appear, its value may
        // not.
        QVERIFY(text.contains("Header. X-Plain: visible"));
        QVERIFY(text.contains("Header. Set-Cookie: "));
        QVERIFY2(!text.contains("cookie-secret-1"), qPrintable(text));
    }

    // The network layer stores and answers through the adapter.
    void networkAccessManagerUsesTheStore()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        TestHttpServer::Response page = TestHttpServer::Response::ok("cached page");
        page.headers << qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=3600"))
                     << qMakePair(QByteArray("Last-Modified"), QByteArray("Tue, 02 Jan 2024 03:04:05 GMT"));
        server.setResponse("/page", page);
        server.setResponse("/other", page);

        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        // The manager takes ownership of its cache in setCache(), so the adapter must be on the
        // heap and isn't deleted here.
        auto* adapter = new NetworkDiskCache(&manager);
        manager.setCache(adapter);
        adapter->AddUrl(server.url("/page"));

        auto fetch = [&](const QString& path) {
            QNetworkRequest request(server.url(path));
            // With PreferNetwork a cached response is used only while it is fresh. The max-age of
            // 3600 seconds keeps the page fresh for the second fetch.
            request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
            std::unique_ptr<QNetworkReply> reply(manager.get(request));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            // The result of the wait isn't checked: after a timeout the body stays empty and the
            // comparison of the returned pair fails.
            finished.wait(5000);
            return qMakePair(reply->readAll(), reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool());
        };
        QCOMPARE(fetch("/page"), qMakePair(QByteArray("cached page"), false));
        QCOMPARE(fetch("/page"), qMakePair(QByteArray("cached page"), true));
        // Two fetches but one request: the server confirms that the second answer never left the
        // process.
        QCOMPARE(server.requests().size(), 1);
        // Not on the list: always from the network.
        QCOMPARE(fetch("/other"), qMakePair(QByteArray("cached page"), false));
        QCOMPARE(fetch("/other"), qMakePair(QByteArray("cached page"), false));
        // One request for the cached page and two for the other one, which has the same headers
        // and differs only in not being on the list.
        QCOMPARE(server.requests().size(), 3);
    }
};

QTEST_GUILESS_MAIN(tst_HttpCache)
#include "tst_HttpCache.moc"
