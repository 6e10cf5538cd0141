// Packages served from the download cache over relayed links: the cache is
// filled from a real nginx first (and, for made-up hosts, from a status file
// of its own), then the device peer asks for them through the relay agent.
#include "CacheTestSetup.h"
#include "CachedItem.h"
#include "DevicePeer.h"
#include "DownloadFileCache.h"
#include "EtagInfo.h"
#include "NginxServer.h"
#include "PerfInfo.h"
#include "ProxyChannel.h"
#include "RelayHarness.h"
#include "RelayTargetPolicy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace
{
// These two lines follow Content-Length in each expected head. The answers are compared byte for
// byte, so their order and spelling count.
const QByteArray kHeadEnd = "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n";

// Builds the exact head the cache is expected to send: a status line without a reason phrase, then
// the headers in fixed order. Head(200, 1000) is 100 bytes long, so the whole answer for the
// 1000-byte package is 1100.
QByteArray Head(int aStatus, qint64 aLength, const QByteArray& aRange = QByteArray())
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(aStatus) + "\r\nContent-Length: " + QByteArray::number(aLength)
        + "\r\n" + kHeadEnd;
    // Without a range the header is left out, even for a 206: the rows for a start at or beyond
    // the size and for HEAD expect it that way.
    if (!aRange.isEmpty())
        head += "Content-Range: bytes " + aRange + "\r\n";
    return head + "\r\n";
}

// Sends the request and reads until the expected number of bytes came.
QJsonObject Ask(const QByteArray& aRequest, qint64 aExpected)
{
    QJsonObject script = DevicePeer::request(aRequest);
    // The count covers head and body. The peer has to end the link itself once it has them,
    // because a cache answer does not close it. Nothing is sent here; Run or the test queues the
    // script.
    script.insert(QStringLiteral("read"), QJsonObject{{QStringLiteral("until"), aExpected}});
    return script;
}

// Open descriptors of this process that name the file.
int OpenHandles(const QString& aPath)
{
    int count = 0;
    // The links in /proc name resolved paths, so the path must be resolved too before comparing. A
    // file that does not exist yields an empty string, so it has to be there first.
    const QString target = QFileInfo(aPath).canonicalFilePath();
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files);
    for (const QString& entry : entries) {
        // A descriptor that another thread closes between the listing and this look has no target
        // any more and is simply not counted.
        if (QFileInfo(QStringLiteral("/proc/self/fd/") + entry).symLinkTarget() == target)
            ++count;
    }
    return count;
}
} // namespace

// The site, the filled cache and the device peer are set up once and shared by the tests; the
// relay is new for each test and the peer is reset with it. The expected answers are computed from
// iSmall and iBig, the same bytes nginx serves.
class tst_RelayCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void answers_data();
    void answers();
    void largePackage();
    void refusedAndIncomplete();
    void urlMustMatchExactly();
    void trailingDotIsRepaired();
    void furtherRequestsOnOneLink();
    void deviceThatStopsReading();
    void lookupsWhileTheMainThreadWorks();

private:
    QByteArray Run(const QJsonObject& aScript, QJsonObject* aLink = nullptr);
    QString Url(const QString& aPath) const { return iNginx->url(aPath).toString(); }
    // Writes the request as a proxy client does, with the absolute URL in the request line.
    // aHeaders must be empty or whole lines each ending in CRLF, since the blank line that ends
    // the head follows directly.
    QByteArray Get(const QString& aUrl, const QByteArray& aHeaders = QByteArray(), const char* aMethod = "GET") const
    {
        return QByteArray(aMethod) + ' ' + aUrl.toLatin1() + " HTTP/1.1\r\nHost: " + iNginx->url().authority().toLatin1()
            + "\r\nAccept-Encoding: identity\r\n" + aHeaders + "\r\n";
    }

    std::unique_ptr<RelayTargetPolicy::Scoped> iPolicy;
    CacheTestSetup* iSetup = nullptr;
    NginxServer* iNginx = nullptr;
    DownloadFileCache* iCache = nullptr;
    DevicePeer* iDevice = nullptr;
    // Lives for one test and uses the cache it was given, so it must be deleted before that cache.
    RelayHarness* iRelay = nullptr;
    QByteArray iSmall;
    QByteArray iBig;
    // The id the next link will get. The peer counts from 0 after a reset, so the two are always
    // reset together; a test that queues scripts without Run does not advance it.
    int iLinks = 0;
};

void tst_RelayCache::initTestCase()
{
    // Skipping here leaves the pointers null, so the deletes in cleanupTestCase do nothing.
    if (!NginxServer::isAvailable())
        QSKIP("nginx is not installed");
    iPolicy.reset(new RelayTargetPolicy::Scoped([](const QHostAddress&) { return true; }));
    iSetup = new CacheTestSetup;
    QVERIFY(iSetup->IsValid());
    iNginx = new NginxServer;
    iSmall = DevicePeer::pattern(1000);
    // 3145745 bytes, an odd size, so the body does not end on an even block boundary.
    iBig = DevicePeer::pattern(3 * 1024 * 1024 + 17);
    iNginx->addFile(QStringLiteral("index.html"), "up");
    iNginx->addFile(QStringLiteral("pkg/a.bin"), iSmall);
    iNginx->addFile(QStringLiteral("pkg/big.bin"), iBig);
    iNginx->addFile(QStringLiteral("pkg/empty.bin"), QByteArray());
    // 64 MiB, so that a device that reads nothing leaves most of the body unsent in
    // deviceThatStopsReading.
    QVERIFY(iNginx->addSparseFile(QStringLiteral("pkg/huge.bin"), 64 * 1024 * 1024));
    // The cache meets this status while it is being filled; refusedAndIncomplete expects it to be
    // passed on to the device.
    iNginx->addConfig(QStringLiteral("location = /pkg/fails.bin { return 502; }"));
    QVERIFY2(iNginx->start(), qPrintable(iNginx->errorText()));
    iSetup->SetInternetSite(iNginx->url(QStringLiteral("/index.html")));
    iCache = iSetup->NewCache(QStringLiteral("cache"));
    iCache->StartCache({Url(QStringLiteral("/pkg/a.bin")), Url(QStringLiteral("/pkg/big.bin")),
                        Url(QStringLiteral("/pkg/empty.bin")), Url(QStringLiteral("/pkg/huge.bin")),
                        Url(QStringLiteral("/pkg/fails.bin"))},
                       QStringLiteral("DEV1"), false);
    QVERIFY(CacheTestSetup::WaitForComplete(iCache, 60000));
    // The wait also ends well with fails.bin in the list, so it does not prove that a given
    // package has its content; this one is checked by itself.
    QVERIFY(iCache->GetCachedItem(Url(QStringLiteral("/pkg/big.bin")))->IsComplete());
    // Listed, never downloaded.
    iCache->AddCachedItem(QStringLiteral("http://127.0.0.1:1/pkg/later.bin"));
    iDevice = new DevicePeer;
    QVERIFY2(iDevice->start(), qPrintable(iDevice->errorText()));
}

void tst_RelayCache::cleanupTestCase()
{
    delete iDevice;
    delete iCache;
    delete iNginx;
    delete iSetup;
}

void tst_RelayCache::init()
{
    // No cache means initTestCase ended early, and then there is no device peer to reset either.
    if (!iCache)
        return;
    QVERIFY(iDevice->reset());
    iRelay = new RelayHarness(QStringLiteral("127.0.0.1"), iDevice->reversePort(), iCache, ProxyChain());
    // The spy has to exist before the start, or a quick connection could be reported unseen.
    QSignalSpy up(iRelay, &RelayHarness::reverseServerDizidov);
    iRelay->start();
    QVERIFY(up.wait());
    // The signal tells only the relay's side. The peer must have the control link as well before a
    // test can send a request byte on it.
    QVERIFY(iDevice->waitForControl());
    iLinks = 0;
}

void tst_RelayCache::cleanup()
{
    // Runs after failed tests too. A test that deleted the relay itself has set the pointer to
    // null, which makes this a no-op.
    delete iRelay;
    iRelay = nullptr;
}

QByteArray tst_RelayCache::Run(const QJsonObject& aScript, QJsonObject* aLink)
{
    // One script makes one link: the script is queued first, then a single 0x01 on the control
    // link makes the relay open the link that plays it. The result is all the bytes the device
    // received, once the link has closed.
    const int id = iLinks++;
    // The text returned on failure equals no expected answer, so the caller's comparison fails and
    // shows it.
    if (!iDevice->queue({aScript}) || !iDevice->sendControl(QByteArray(1, '\x01')))
        return "<no link>";
    const QJsonObject link = iDevice->waitForClosed(id, 30000);
    if (aLink)
        *aLink = link;
    return DevicePeer::received(link);
}

void tst_RelayCache::answers_data()
{
    // The columns from and length select the part of iSmall expected as the body; a length of 0
    // means a head alone.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("length");

    QTest::newRow("whole") << "/pkg/a.bin" << QByteArray() << QByteArray("GET") << Head(200, 1000) << 0 << 1000;
    QTest::newRow("from the middle") << "/pkg/a.bin" << QByteArray("Range: bytes=500-\r\n") << QByteArray("GET")
                                     << Head(206, 500, "500-999/1000") << 500 << 500;
    // Only the start of a range counts: for 100-199 the answer runs to the end of the package,
    // 1000 - 100 = 900 bytes.
    QTest::newRow("range with an end") << "/pkg/a.bin" << QByteArray("Range: bytes=100-199\r\n") << QByteArray("GET")
                                       << Head(206, 900, "100-999/1000") << 100 << 900;
    QTest::newRow("last byte") << "/pkg/a.bin" << QByteArray("Range: bytes=999-\r\n") << QByteArray("GET")
                               << Head(206, 1, "999-999/1000") << 999 << 1;
    // A start at the size leaves nothing to send: 206 with length 0 and no Content-Range, not a
    // 416.
    QTest::newRow("at the size") << "/pkg/a.bin" << QByteArray("Range: bytes=1000-\r\n") << QByteArray("GET")
                                 << Head(206, 0) << 0 << 0;
    QTest::newRow("beyond the size") << "/pkg/a.bin" << QByteArray("Range: bytes=5000-\r\n") << QByteArray("GET")
                                     << Head(206, 0) << 0 << 0;
    // A range without a start is treated as no range: the whole package with 200.
    QTest::newRow("suffix range") << "/pkg/a.bin" << QByteArray("Range: bytes=-500\r\n") << QByteArray("GET")
                                  << Head(200, 1000) << 0 << 1000;
    // The header name is matched with its case, so this range goes unnoticed and the whole package
    // is sent.
    QTest::newRow("header in another case") << "/pkg/a.bin" << QByteArray("range: bytes=100-\r\n") << QByteArray("GET")
                                            << Head(200, 1000) << 0 << 1000;
    // The method, unlike the header name, is recognised in any mix of case. The length is that of
    // the range, 1000 - 500 = 500, but no body follows.
    QTest::newRow("head with range") << "/pkg/a.bin" << QByteArray("Range: bytes=500-\r\n") << QByteArray("HeAd")
                                     << Head(206, 500) << 0 << 0;
    QTest::newRow("head") << "/pkg/a.bin" << QByteArray() << QByteArray("HEAD") << Head(200, 1000) << 0 << 0;
    QTest::newRow("empty package") << "/pkg/empty.bin" << QByteArray() << QByteArray("GET") << Head(200, 0) << 0 << 0;
}

void tst_RelayCache::answers()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, head);
    QFETCH(int, from);
    QFETCH(int, length);
    const QByteArray expected = head + iSmall.mid(from, length);
    QJsonObject link;
    QCOMPARE(Run(Ask(Get(Url(path), headers, method.constData()), expected.size()), &link), expected);
    // The cache's answer leaves the link open: the device ended it.
    QCOMPARE(link.value(QStringLiteral("closed_by")).toString(), QStringLiteral("peer"));
}

void tst_RelayCache::largePackage()
{
    const QByteArray head = Head(200, iBig.size());
    QJsonObject link;
    Run(Ask(Get(Url(QStringLiteral("/pkg/big.bin"))), head.size() + iBig.size()), &link);
    // The peer's length and MD5 cover everything it received, so head and body are checked
    // together without comparing megabytes of recorded data.
    QCOMPARE(link.value(QStringLiteral("received_len")).toInt(), head.size() + iBig.size());
    QCOMPARE(link.value(QStringLiteral("received_md5")).toString().toLatin1(),
             QCryptographicHash::hash(head + iBig, QCryptographicHash::Md5).toHex());
}

void tst_RelayCache::refusedAndIncomplete()
{
    // A bare head without a Server line: the relay's own answer from the recorded status, not one
    // forwarded from nginx.
    const QByteArray refused = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    QCOMPARE(Run(Ask(Get(Url(QStringLiteral("/pkg/fails.bin"))), refused.size())), refused);
    const QByteArray unavailable = "HTTP/1.1 503 Service unavailable\r\n\r\n";
    // Listed but without content, the package is answered with 503 at once instead of being
    // fetched from its host.
    QCOMPARE(Run(Ask(Get(QStringLiteral("http://127.0.0.1:1/pkg/later.bin")), unavailable.size())), unavailable);
}

void tst_RelayCache::urlMustMatchExactly()
{
    // Another letter case is another URL: it goes to the server, which knows
    // no such file.
    QJsonObject script = DevicePeer::request(Get(Url(QStringLiteral("/PKG/a.bin"))));
    QJsonObject link;
    const QByteArray answer = Run(script, &link);
    QVERIFY2(answer.startsWith("HTTP/1.1 404 Not Found\r\n"), answer.constData());
    // This header shows that the answer came from the server. A forwarded answer is also closed by
    // the relay, while one from the cache leaves the link open.
    QVERIFY(answer.contains("Server: nginx"));
    QCOMPARE(link.value(QStringLiteral("closed_by")).toString(), QStringLiteral("relay"));
}

void tst_RelayCache::trailingDotIsRepaired()
{
    // A cache of its own whose package comes from a host without a port.
    const QString folder = iSetup->Path(QStringLiteral("dotted"));
    QVERIFY(QDir().mkpath(folder));
    QFile status(folder + QStringLiteral("/cache-status.xml"));
    QVERIFY(status.open(QIODevice::WriteOnly));
    // The lengths must agree with iSmall, 1000 bytes, for the package to count as complete.
    status.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urls><url index=\"1\" href=\"http://localhost/pkg/dot.bin\" "
                 "contentLength=\"1000\" cacheLength=\"1000\" statusCode=\"200\"><muid type=\"ODS\">DEV1</muid></url></urls>\n");
    // Closing writes out the buffered text, which has to be on disk before the cache below reads
    // it.
    status.close();
    for (const char* name : {"content1", "response1"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(iSmall);
    }
    std::unique_ptr<DownloadFileCache> dotted(iSetup->NewCache(QStringLiteral("dotted")));
    QVERIFY(dotted->GetCachedItem(QStringLiteral("http://localhost/pkg/dot.bin")));
    // The relay made by init serves iCache; it is replaced by one on the new cache, with the peer
    // and the link count starting over.
    delete iRelay;
    QVERIFY(iDevice->reset());
    iRelay = new RelayHarness(QStringLiteral("127.0.0.1"), iDevice->reversePort(), dotted.get(), ProxyChain());
    iLinks = 0;
    QSignalSpy up(iRelay, &RelayHarness::reverseServerDizidov);
    iRelay->start();
    QVERIFY(up.wait());
    QVERIFY(iDevice->waitForControl());
    const QByteArray request = "GET http://localhost./pkg/dot.bin HTTP/1.1\r\nHost: localhost.\r\nAccept-Encoding: x\r\n\r\n";
    const QByteArray expected = Head(200, 1000) + iSmall;
    QCOMPARE(Run(Ask(request, expected.size())), expected);
    // The relay has to go before the local cache it uses, which is destroyed when this function
    // returns.
    delete iRelay;
    iRelay = nullptr;
}

void tst_RelayCache::furtherRequestsOnOneLink()
{
    // The three answers take 1100, 143 and 100 bytes. The device waits for the first 1100 before
    // it sends the other two requests, and ends the link at 1343.
    const QByteArray first = Head(200, 1000) + iSmall;
    const QByteArray second = Head(206, 10, "990-999/1000") + iSmall.mid(990);
    const QByteArray headOnly = Head(200, 1000);
    // After the first answer; then two heads at once: each answered in turn,
    // none twice.
    QJsonObject script{
        {QStringLiteral("steps"),
         QJsonArray{QJsonObject{{QStringLiteral("send"), QString::fromLatin1(Get(Url(QStringLiteral("/pkg/a.bin"))))}},
                    QJsonObject{{QStringLiteral("wait_received"), first.size()}},
                    QJsonObject{{QStringLiteral("send"),
                                 QString::fromLatin1(Get(Url(QStringLiteral("/pkg/a.bin")), "Range: bytes=990-\r\n")
                                                     + Get(Url(QStringLiteral("/pkg/a.bin")), QByteArray(), "HEAD"))}}}},
        {QStringLiteral("read"), QJsonObject{{QStringLiteral("until"), first.size() + second.size() + headOnly.size()}}}};
    QCOMPARE(Run(script), first + second + headOnly);
    // Nothing more came behind them.
    QTest::qWait(200);
    QCOMPARE(iDevice->link(iLinks - 1).value(QStringLiteral("received_len")).toInt(),
             first.size() + second.size() + headOnly.size());
}

void tst_RelayCache::deviceThatStopsReading()
{
    const QString content = iCache->GetCachedDataFilePath(Url(QStringLiteral("/pkg/huge.bin")), false);
    QVERIFY(!content.isEmpty());
    // Only the difference counts, as the process may hold the file open already.
    const int handlesBefore = OpenHandles(content);
    QJsonObject script = DevicePeer::request(Get(Url(QStringLiteral("/pkg/huge.bin"))));
    // With a device that never reads, the system's socket buffers fill up and the rest has to wait
    // in the relay. Run is not used, since it would wait for the link to close.
    script.insert(QStringLiteral("read"), QStringLiteral("none"));
    QVERIFY(iDevice->queue({script}));
    QVERIFY(iDevice->sendControl(QByteArray(1, '\x01')));
    QVERIFY(iDevice->waitForLinks(1));
    qint64 most = 0;
    bool serving = false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2000) {
        // The channels belong to the relay's thread, so they are looked at there and not from this
        // one.
        iRelay->run([&](RelayAgent* aAgent) {
            for (ProxyChannel* channel : aAgent->findChildren<ProxyChannel*>()) {
                most = qMax(most, channel->bytesToWrite());
                serving = serving || channel->IsServingFromCache();
            }
        });
        QTest::qWait(5);
    }
    QVERIFY(serving);
    // bytesToWrite counts what Qt still holds, not the system's buffers. Above 0 shows that the
    // link really was backed up; the limit of 102400 shows that the file is read piece by piece
    // and not loaded whole.
    QVERIFY2(most > 0 && most <= 102400, QByteArray::number(most).constData());
    QCOMPARE(OpenHandles(content), handlesBefore + 1);
    // The device goes away mid-body: the content file is let go.
    QVERIFY(iDevice->closeLinks());
    QTRY_COMPARE(iRelay->connectionCount(), 0);
    QTRY_COMPARE(OpenHandles(content), handlesBefore);
}

void tst_RelayCache::lookupsWhileTheMainThreadWorks()
{
    // Relay threads look packages up and apply the peek rules while the main
    // thread changes the cache's items and writes the shared records.
    const QByteArray expected = Head(200, 1000) + iSmall;
    QJsonArray scripts;
    const int packages = 40;
    const int peeks = 20;
    for (int i = 0; i < packages + peeks; ++i) {
        // Every third request is a peek: i = 2, 5, ... 59 gives 20 of the 60, matching the
        // constants above. Their query makes a URL the cache does not list, and without
        // Accept-Encoding the relay fetches it on the device's behalf.
        if (i % 3 == 2)
            scripts << DevicePeer::request("GET " + Url(QStringLiteral("/index.html?peek=%1").arg(i)).toLatin1()
                                           + " HTTP/1.1\r\nHost: " + iNginx->url().authority().toLatin1() + "\r\n\r\n");
        else
            scripts << Ask(Get(Url(QStringLiteral("/pkg/a.bin"))), expected.size());
    }
    QVERIFY(iDevice->queue(scripts));
    QVERIFY(iDevice->sendControl(QByteArray(packages + peeks, '\x01')));
    EtagInfo* etag = EtagInfo::GetInstance();
    PerfInfo* perf = PerfInfo::GetInstance();
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; clock.elapsed() < 1500; ++round) {
        // Seven URLs are added and removed in turn, so the list keeps changing while the relay
        // searches it for a.bin.
        const QString url = QStringLiteral("http://127.0.0.1:1/pkg/churn%1.bin").arg(round % 7);
        iCache->AddCachedItem(url);
        iCache->RemoveCachedItemsForUrl(url);
        etag->SetETag(QByteArray::number(round));
        etag->SetDate(QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1());
        etag->SetStatusCode(200 + round % 3);
        perf->SetMUID(QStringLiteral("M%1").arg(round));
        perf->IncreaseHelloRequests();
        perf->toString();
        // The loop would otherwise hold back whatever the relay's thread delivers to this one.
        QCoreApplication::processEvents();
    }
    QVERIFY(iDevice->wait(QStringLiteral("all_closed"), QJsonObject(), 30000).value(QStringLiteral("ok")).toBool());
    const QJsonArray all = iDevice->state().value(QStringLiteral("links")).toArray();
    QCOMPARE(all.size(), packages + peeks);
    int answeredPeeks = 0;
    for (const QJsonValue& link : all) {
        const QByteArray got = DevicePeer::received(link.toObject());
        // The status line tells the two kinds apart: the cache sends no reason phrase, a peek's
        // answer has one.
        if (got.startsWith("HTTP/1.1 200 \r\n") || got.startsWith("HTTP/1.1 200\r\n"))
            QCOMPARE(got, expected);
        else if (got.startsWith("HTTP/1.1 200 OK\r\n") || got.startsWith("HTTP/1.1 204 No Content\r\n"))
            ++answeredPeeks;
        else
            QFAIL(got.left(40).constData());
    }
    // Any other answer has failed above, so 20 peeks among 60 links leave exactly the 40 packages.
    QCOMPARE(answeredPeeks, peeks);
}

QTEST_GUILESS_MAIN(tst_RelayCache)
#include "tst_RelayCache.moc"
