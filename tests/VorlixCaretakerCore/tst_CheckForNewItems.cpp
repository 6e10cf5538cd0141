// The new-items series (count mode) and the automatic-download series
// against a local server: the requests sent (URLs, Accept), how status and
// errorKind build up over the series, when it stops, the contents found,
// and Stop() without done().
#include "AutoDownloadsContent.h"
#include "CheckForNewItems.h"
#include "HostileXml.h"
#include "NetworkAccessManager.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"

#include <QTemporaryDir>
#include <QtTest/QtTest>

using Response = TestHttpServer::Response;
// Lets a Response and a list of them travel through QVariant, which the data columns and QFETCH
// below use.
Q_DECLARE_METATYPE(TestHttpServer::Response)
Q_DECLARE_METATYPE(QList<TestHttpServer::Response>)

namespace
{
// A file that cannot be opened gives an empty array and no failure here, so a missing fixture
// shows up only in the rows built from it.
QByteArray Fixture(const char* aName)
{
    QFile file(QStringLiteral(RD_SOURCE_DIR "/tests/fixtures/feeds/") + QLatin1String(aName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A plain-text answer of the count series; the status defaults to 200, so rows name one only for
// other cases.
Response Count(const QByteArray& aBody, int aStatus = 200)
{
    Response r = Response::withStatus(aStatus, aBody);
    r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/plain"));
    return r;
}

Response Feed(const QByteArray& aBody)
{
    return Response::ok(aBody, "application/atom+xml");
}

// Frees the contents a series handed over (as their owner does).
struct Contents
{
    // Runs on an early return as well, so a QCOMPARE that fails halfway through a test does not
    // leak the contents.
    ~Contents() { qDeleteAll(list); }
    QList<AutoDownloadsContent*> list;
};
} // namespace

// A test scripts the server with Answer(), drives a series to its end with Run(), then compares
// the server's request log and the series' result. The manager and server are made anew around
// each test function and data row, so no request log or handler carries over.
class tst_CheckForNewItems : public QObject
{
    Q_OBJECT

    QTemporaryDir iRoot;
    // A series gets this as a raw pointer. The series are locals of the test functions, so they
    // are gone before cleanup() drops the manager.
    std::unique_ptr<NetworkAccessManager> iManager;
    std::unique_ptr<TestHttpServer> iServer;

    // Answers the i-th request of the series with aAnswers[i].
    void Answer(const QList<Response>& aAnswers)
    {
        // The handler outlives this call, so the counter is on the heap. Sharing it also lets a
        // lambda that is not mutable advance it, and copies of the handler keep one common count.
        auto count = std::make_shared<int>(0);
        iServer->setHandler([aAnswers, count](const TestHttpServer::Request&) {
            // Past the end of the list value() gives status 599, so a request too many gets an
            // error instead of a valid answer.
            return aAnswers.value((*count)++, Response::withStatus(599));
        });
    }

    // In the order of arrival, with the percent-encoding as sent; the encoded MUID row relies on
    // that.
    QStringList Paths() const
    {
        QStringList paths;
        for (const auto& request : iServer->requests())
            paths << QString::fromLatin1(request.path);
        return paths;
    }

    // Runs a series to its done(); false unless done() came exactly once.
    bool Run(CheckForNewItems& aCheck, bool aCount)
    {
        // The spy must exist before the first send, or a done() emitted during that call would be
        // missed.
        QSignalSpy done(&aCheck, &CheckForNewItems::done);
        if (aCount)
            aCheck.SendNextRequest(true);
        else
            aCheck.SendNextAutoRequest(true);
        // wait() looks only for a further emission. Without the isEmpty() test, a done() that came
        // during the send would cost the full ten seconds and then count as a failure.
        if (done.isEmpty() && !done.wait(10000))
            return false;
        // Keeps the event loop turning a little longer, so that a second done() can show up and be
        // counted.
        QTest::qWait(50);
        return done.size() == 1;
    }

private slots:
    void initTestCase()
    {
        // Proxy settings from the environment must not come between the requests and the local
        // server.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "no_proxy"})
            qunsetenv(name);
        SystemConfig::SetTestPath(iRoot.path());
        qRegisterMetaType<Response>();
    }

    void init()
    {
        iManager.reset(new NetworkAccessManager(nullptr));
        iManager->SetChainedProxy(ProxyChain());
        iServer.reset(new TestHttpServer);
        QVERIFY(iServer->listen());
    }

    void cleanup()
    {
        iServer.reset();
        iManager.reset();
    }

    // As the rows show, status is 0 for nothing new, 1 for new items and 3 for a failure. A
    // statusCode of 0 means that no request was answered. The response body is expected back only
    // in failing rows.
    void countSeries_data()
    {
        QTest::addColumn<QString>("muids");
        QTest::addColumn<QList<Response>>("answers");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("errorKind");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QByteArray>("response");
        // With nothing to ask, the series must still emit done(), as Run() insists on it.
        QTest::newRow("no MUIDs") << "" << QList<Response>{} << QStringList{} << 0 << 0 << 0 << QByteArray();
        // The empty piece between the colons is not skipped: it is asked for as "/update//count",
        // and the series goes on to B.
        QTest::newRow("empty MUID in the middle")
            << "A::B" << QList<Response>{Count("0"), Count("0"), Count("0")}
            << QStringList{"/update/A/count", "/update//count", "/update/B/count"} << 0 << 0 << 200 << QByteArray();
        QTest::newRow("third has new items") << "A:B:C" << QList<Response>{Count("0"), Count("0"), Count("5")}
                                             << QStringList{"/update/A/count", "/update/B/count", "/update/C/count"} << 1
                                             << 0 << 200 << QByteArray();
        // The first count above zero ends the series, so B and C are never asked.
        QTest::newRow("first has new items stops") << "A:B:C" << QList<Response>{Count("2")} << QStringList{"/update/A/count"}
                                                   << 1 << 0 << 200 << QByteArray();
        QTest::newRow("blanks around the number") << "A" << QList<Response>{Count(" 12\n")} << QStringList{"/update/A/count"}
                                                  << 1 << 0 << 200 << QByteArray();
        // A valid integer that is not above zero counts as nothing new, not as an error.
        QTest::newRow("negative") << "A" << QList<Response>{Count("-3")} << QStringList{"/update/A/count"} << 0 << 0 << 200
                                  << QByteArray();
        // The whole body has to be a number: "12 items" is not read as 12 but ends the series with
        // errorKind 1 before B is asked.
        QTest::newRow("not an integer") << "A:B" << QList<Response>{Count("12 items")} << QStringList{"/update/A/count"} << 3
                                        << 1 << 200 << QByteArray("12 items");
        QTest::newRow("empty body is nothing new") << "A:B" << QList<Response>{Count(""), Count("0")}
                                                   << QStringList{"/update/A/count", "/update/B/count"} << 0 << 0 << 200
                                                   << QByteArray();
        // An empty body with 200 passes as nothing new, but 204 is a failure although it is a
        // success code in HTTP.
        QTest::newRow("204 fails") << "A:B" << QList<Response>{Count("", 204)} << QStringList{"/update/A/count"} << 3 << 3 << 204
                                   << QByteArray();
        // 401, 407 and 503 set status 3 but leave errorKind at 0, whereas 500 sets it to 3.
        QTest::newRow("401 keeps the kind") << "A:B" << QList<Response>{Count("who?", 401)} << QStringList{"/update/A/count"} << 3
                                            << 0 << 401 << QByteArray("who?");
        QTest::newRow("407 keeps the kind") << "A:B" << QList<Response>{Count("", 407)} << QStringList{"/update/A/count"} << 3
                                            << 0 << 407 << QByteArray();
        QTest::newRow("500") << "A:B" << QList<Response>{Count("oops", 500)} << QStringList{"/update/A/count"} << 3 << 3 << 500
                             << QByteArray("oops");
        QTest::newRow("503 keeps the kind") << "A:B" << QList<Response>{Count("busy", 503)} << QStringList{"/update/A/count"} << 3
                                            << 0 << 503 << QByteArray("busy");
        // The slash, question mark and hash become %2F, %3F and %23, and the accented letter its
        // two UTF-8 bytes %C3%A9. Unencoded, they would split the path or begin a query or
        // fragment.
        QTest::newRow("MUID is one encoded segment")
            << QStringLiteral("AB/..?x#\u00e9") << QList<Response>{Count("0")} << QStringList{"/update/AB%2F..%3Fx%23%C3%A9/count"}
            << 0 << 0 << 200 << QByteArray();
    }

    void countSeries()
    {
        QFETCH(QString, muids);
        QFETCH(QList<Response>, answers);
        QFETCH(QStringList, paths);
        QFETCH(int, status);
        QFETCH(int, errorKind);
        QFETCH(int, statusCode);
        QFETCH(QByteArray, response);
        Answer(answers);
        CheckForNewItems check(iManager.get(), iServer->url("/update").toString(), muids, nullptr);
        QVERIFY(Run(check, true));
        QCOMPARE(Paths(), paths);
        for (const auto& request : iServer->requests())
            QCOMPARE(request.header("accept"), QByteArray("text/plain"));
        const CheckForNewItems::Result& result = check.NewItemsStatus();
        QCOMPARE(result.status, status);
        QCOMPARE(result.errorKind, errorKind);
        QCOMPARE(result.statusCode, statusCode);
        QCOMPARE(result.response, response);
        // errorCode is zero exactly when no answer came or its status is below 300. The 204 row
        // therefore fails with errorCode 0, and the 401 row with a nonzero one.
        QCOMPARE(result.errorCode == 0, statusCode == 0 || statusCode < 300);
        QVERIFY(check.UrlsToDownload().isEmpty());
    }

    void serviceUrlWithSlash()
    {
        // The slash at the end of the service URL must not be doubled in the path.
        Answer({Count("0")});
        CheckForNewItems check(iManager.get(), iServer->url("/update/").toString(), "A", nullptr);
        QVERIFY(Run(check, true));
        QCOMPARE(Paths(), QStringList{"/update/A/count"});
    }

    // No first answer within the wait: a failed request (error 4).
    void timeOut()
    {
        iServer->setDefaultResponse(Response::withFault(TestHttpServer::Fault::Stall));
        CheckForNewItems check(iManager.get(), iServer->url("/update").toString(), "A:B", nullptr);
        // Far below the ten seconds Run() waits, so the series' own limit ends the request.
        check.SetRequestTimeout(200);
        QVERIFY(Run(check, true));
        // The failure ends the series: B is not asked.
        QCOMPARE(iServer->requests().size(), 1);
        QCOMPARE(check.NewItemsStatus().errorCode, 4);
        QCOMPARE(check.NewItemsStatus().status, 3);
        QCOMPARE(check.NewItemsStatus().errorKind, 3);
        iServer->closeConnections();
    }

    void autoSeries_data()
    {
        QTest::addColumn<QList<Response>>("answers");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("errorKind");
        QTest::addColumn<QStringList>("contents"); // "<MUID> <type> <number of URLs>"
        const QByteArray feed = Fixture("autodownloads.xml");
        // The tag itself is 10 characters, so the cut falls 10 bytes after it, inside the voice
        // content and behind the complete map content.
        const QByteArray cut = feed.left(feed.indexOf("<ad:voice>") + 20);
        const QByteArray empty = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>none</title></feed>";
        // M1 and M3 get the same feed, so the MUID in a content follows from the request, not from
        // the document. Here status 2 stands for contents found, and a content without URLs is
        // listed too.
        QTest::newRow("all found") << QList<Response>{Feed(feed), Feed(empty), Feed(feed)} << 3 << 2 << 0
                                   << QStringList{"M1 map 2", "M1 voice 0", "M3 map 2", "M3 voice 0"};
        QTest::newRow("nothing") << QList<Response>{Feed(empty), Feed(empty), Feed(empty)} << 3 << 0 << 0 << QStringList{};
        // Unlike the count series, this one goes on after a 500. Status 3 outlasts the good third
        // answer, whose contents are still collected.
        QTest::newRow("500 in the middle goes on") << QList<Response>{Feed(feed), Response::withStatus(500), Feed(feed)} << 3 << 3
                                                   << 3 << QStringList{"M1 map 2", "M1 voice 0", "M3 map 2", "M3 voice 0"};
        QTest::newRow("503 keeps the kind") << QList<Response>{Feed(empty), Response::withStatus(503), Feed(feed)} << 3 << 3 << 0
                                            << QStringList{"M3 map 2", "M3 voice 0"};
        QTest::newRow("401 stops") << QList<Response>{Response::withStatus(401)} << 1 << 3 << 4 << QStringList{};
        // 401 and 407 end this series with errorKind 4, where the count series leaves 0. What M1
        // gave before is kept.
        QTest::newRow("407 after a find stops") << QList<Response>{Feed(feed), Response::withStatus(407)} << 2 << 3 << 4
                                                << QStringList{"M1 map 2", "M1 voice 0"};
        // The map read before the break is kept although the feed counts as unreadable.
        QTest::newRow("feed cut off") << QList<Response>{Feed(cut), Feed(empty), Feed(empty)} << 3 << 3 << 2
                                      << QStringList{"M1 map 2"};
        QTest::newRow("not XML") << QList<Response>{Feed("{}"), Feed(empty), Feed(empty)} << 3 << 3 << 2 << QStringList{};
        QTest::newRow("entity expansion") << QList<Response>{Feed(Fixture("entity-expansion.xml")), Feed(empty), Feed(empty)} << 3
                                          << 3 << 2 << QStringList{};
    }

    void autoSeries()
    {
        QFETCH(QList<Response>, answers);
        QFETCH(int, requests);
        QFETCH(int, status);
        QFETCH(int, errorKind);
        QFETCH(QStringList, contents);
        Answer(answers);
        CheckForNewItems check(iManager.get(), iServer->url("/auto").toString(), "M1:M2:M3", nullptr);
        QVERIFY(Run(check, false));
        Contents found;
        // Taken over before the first comparison, so that a failing one still frees the contents.
        found.list = check.UrlsToDownload();
        QCOMPARE(iServer->requests().size(), requests);
        QCOMPARE(Paths().value(0), QStringLiteral("/auto/M1"));
        for (const auto& request : iServer->requests())
            QCOMPARE(request.header("accept"), QByteArray("application/atom+xml"));
        QCOMPARE(check.NewItemsStatus().status, status);
        QCOMPARE(check.NewItemsStatus().errorKind, errorKind);
        QStringList described;
        for (const AutoDownloadsContent* content : found.list)
            described << QStringLiteral("%1 %2 %3").arg(content->MUID(), content->ContentType()).arg(content->URLs().size());
        QCOMPARE(described, contents);
        if (!found.list.isEmpty() && found.list.first()->ContentType() == QLatin1String("map")) {
            QCOMPARE(found.list.first()->URLs(),
                     (QStringList{"https://cdn.vorlix.com/map.part1", "https://cdn.vorlix.com/map.part2"}));
        }
    }

    // A hostile feed (entities, an internal subset, nesting hidden by the
    // encoding) holding contents that would be found: an unreadable feed,
    // nothing found in it, and the series goes on.
    void hostileFeeds_data()
    {
        const QByteArray feed = Fixture("autodownloads.xml");
        const int root = feed.indexOf("<feed");
        // The fixture's contents come first, then an element whose start tag is left open at "<x";
        // the text a row puts between the two pieces has to complete it.
        HostileXml::AddRows({feed.mid(root, feed.lastIndexOf("</feed>") - root) + "<x", "</x></feed>"});
    }

    void hostileFeeds()
    {
        QFETCH(QByteArray, document);
        const QByteArray empty = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>none</title></feed>";
        Answer({Feed(document), Feed(empty), Feed(empty)});
        CheckForNewItems check(iManager.get(), iServer->url("/auto").toString(), "M1:M2:M3", nullptr);
        QVERIFY(Run(check, false));
        Contents found;
        found.list = check.UrlsToDownload();
        QCOMPARE(iServer->requests().size(), 3);
        QCOMPARE(check.NewItemsStatus().status, 3);
        QCOMPARE(check.NewItemsStatus().errorKind, 2);
        // Stricter than for the feed cut off, where the map ahead of the break survives: here the
        // contents ahead of the hostile part must not be handed over.
        QVERIFY(found.list.isEmpty());
    }

    // Stop() ends the series silently; nothing arrives later.
    void stop()
    {
        Response slow = Count("3");
        slow.delayMs = 200;
        iServer->setDefaultResponse(slow);
        CheckForNewItems check(iManager.get(), iServer->url("/update").toString(), "A:B", nullptr);
        QSignalSpy done(&check, &CheckForNewItems::done);
        QVERIFY(check.SendNextRequest(true));
        // Stop() has to hit a request the server has already received, while its answer is held
        // back for 200 ms.
        QVERIFY(iServer->waitForRequests(1));
        check.Stop();
        // Twice the delay, so a late answer would have had time to arrive.
        QTest::qWait(400);
        QCOMPARE(done.size(), 0);
        // The held-back count of 3 would have made this 1.
        QCOMPARE(check.NewItemsStatus().status, 0);
        QCOMPARE(iServer->requests().size(), 1);
    }
};

// Runs on a QCoreApplication, so the test needs an event loop but no display.
QTEST_GUILESS_MAIN(tst_CheckForNewItems)
#include "tst_CheckForNewItems.moc"
