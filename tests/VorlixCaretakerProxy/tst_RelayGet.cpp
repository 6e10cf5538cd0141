// GETs fetched on the device's behalf through the relay (the device peer
// speaking through the agent, the in-process test server upstream): header
// rules, the rebuilt answer head, the status blocks, the progress watchdog,
// the device environment, the job-list peek rules, and targets on this
// computer refused.
#include "DevicePeer.h"
#include "DownloadFileCache.h"
#include "EtagInfo.h"
#include "HookedSingleton.h"
#include "LogCapture.h"
#include "RelayHarness.h"
#include "RelayTargetPolicy.h"
#include "SingletonHook.h"
#include "TestHttpServer.h"
#include "TestProcess.h"

#include <QJsonArray>
#include <QLocale>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <zlib.h>

using Response = TestHttpServer::Response;

namespace
{
// Starts with the CRLF that ends a status line and finishes with the empty line, so a bare status
// line plus this constant is a whole status block without a body.
const QByteArray kProxyAgent = "\r\nProxy-agent: VorlixProxy/1.0\r\n\r\n";
// The fixed moment that the Date headers of the peek tests are counted from, in UTC so that second
// offsets stay exact in any local zone.
const QDateTime kD(QDate(2024, 3, 4), QTime(10, 0, 0), Qt::UTC);

// Formats through the C locale, because the header needs English day and month names whatever the
// machine's language. The time is turned to UTC first, as GMT is only literal text in the pattern:
// kD gives "Mon, 04 Mar 2024 10:00:00 GMT".
QByteArray HttpDate(const QDateTime& aTime)
{
    return QLocale::c().toString(aTime.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

// Compresses in a single deflate() call. That works because the output buffer is sized for the
// worst case beforehand, so there is no loop for a full buffer.
QByteArray Gzip(const QByteArray& aData)
{
    z_stream stream{};
    // Window bits of 31 are 15 for the largest window plus 16, which makes zlib write a gzip
    // header and trailer in place of its own.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(aData.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aData.constData()));
    stream.avail_in = uInt(aData.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // The buffer was sized by an upper bound. Without cutting it to the bytes produced, zeros
    // would follow the gzip trailer and count as body.
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Makes one chunk with its size in hexadecimal, then the closing chunk of size zero: 26 bytes go
// out under "1a". The data must not be empty, since a first chunk of size 0 would already end the
// body.
QByteArray Chunked(const QByteArray& aData)
{
    return QByteArray::number(aData.size(), 16) + "\r\n" + aData + "\r\n0\r\n\r\n";
}

// An answer of 30 bytes, one every 100 ms.
class SlowServer : public QTcpServer
{
public:
    // No port is given, so the system picks a free one; the test reads it back with serverPort().
    SlowServer() { listen(QHostAddress::LocalHost); }

protected:
    // Takes the descriptor itself, so the connection never enters QTcpServer's pending queue. One
    // timer per connection drives both the reading and the writing.
    void incomingConnection(qintptr aDescriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(aDescriptor);
        // A child of the socket, like the connection below, whose context is the socket as well:
        // the lambda's raw pointers are not used once the socket is gone.
        auto* timer = new QTimer(socket);
        // Minus one means the request head has not been seen yet; from 0 on it is the number of
        // body bytes sent. It is shared because the lambda outlives this call.
        auto sent = std::make_shared<int>(-1);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent]() {
            if (*sent < 0) {
                // Nothing is answered before the empty line that ends the request head. readAll()
                // empties the socket, so each tick looks only at what came since the last one.
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                // The head has a tick of its own, and the body starts with the next. The length of
                // 30 has to agree with the count that stops the timer.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n");
                *sent = 0;
                return;
            }
            // Letters repeat after 26 bytes: byte 25 is 'z', byte 26 is 'a' again and byte 29, the
            // last, is 'd'.
            socket->write(QByteArray(1, char('a' + *sent % 26)));
            // Only the timer stops and the connection stays open, so the relay has to find the end
            // of the answer by its length.
            if (++*sent == 30)
                timer->stop();
        });
        timer->start(100);
    }
};
} // namespace

// The device peer and the cache live for the whole run, while the policy, the server and the relay
// are made afresh for every test and every data row.
class tst_RelayGet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void deviceHeadersGoWithTheGet();
    void onlyARequestLine();
    void answerHeadIsRebuilt();
    void redirectionIsNotFollowed();
    void failures_data();
    void failures();
    void slowBodyIsNotAStall();
    void peekNamesTheDeviceEnvironment();
    void peekRules_data();
    void peekRules();
    void failedPeek_data();
    void failedPeek();
    void targetsOnThisComputerAreRefused_data();
    void targetsOnThisComputerAreRefused();

private:
    // To be called at most once in a test, as cleanup() deletes only the relay held last. Without
    // a cache the peek rules are off.
    void StartRelay(DownloadFileCache* aCache, const RelayTimings& aTimings = RelayTimings());
    QJsonObject Fetch(const QByteArray& aRequest);
    // Each line in aHeaders must bring its own CRLF; the one added here is the empty line that
    // ends the head.
    QByteArray Get(const QString& aUrl, const QByteArray& aHeaders = QByteArray()) const
    {
        return "GET " + aUrl.toLatin1() + " HTTP/1.1\r\n" + aHeaders + "\r\n";
    }

    // While held, it replaces the built-in target policy. Resetting it brings the built-in rule
    // back.
    std::unique_ptr<RelayTargetPolicy::Scoped> iPolicy;
    DevicePeer* iDevice = nullptr;
    TestHttpServer* iServer = nullptr;
    RelayHarness* iRelay = nullptr;
    QTemporaryDir iFolder;
    DownloadFileCache* iCache = nullptr;
    // The number the device peer will give its next link. It has to go back to zero whenever the
    // peer is reset.
    int iLinks = 0;
};

void tst_RelayGet::initTestCase()
{
    // Comes before any init(), which already asks for the EtagInfo singleton.
    HookedSingleton::InstallHook(new SingletonHook());
    iDevice = new DevicePeer;
    QVERIFY2(iDevice->start(), qPrintable(iDevice->errorText()));
    // A relay with a download cache (an empty one): the peek rules apply.
    iCache = new DownloadFileCache(nullptr, iFolder.filePath(QStringLiteral("cache")), nullptr);
}

void tst_RelayGet::cleanupTestCase()
{
    delete iCache;
    delete iDevice;
}

void tst_RelayGet::init()
{
    iPolicy.reset(new RelayTargetPolicy::Scoped([](const QHostAddress&) { return true; }));
    iServer = new TestHttpServer;
    QVERIFY(iServer->listen());
    QVERIFY(iDevice->reset());
    iLinks = 0;
    // This record is shared by the whole process. What one row stored would otherwise decide the
    // peek of the next, so empty values and status 0 stand for nothing stored.
    EtagInfo* etag = EtagInfo::GetInstance();
    etag->SetETag(QByteArray());
    etag->SetDate(QByteArray());
    etag->SetStatusCode(0);
}

// The relay goes first, since it may still hold connections to the server and consult the policy.
// Setting iRelay to null also tells the next Fetch() to start a new one. Deleting null is harmless
// if init() stopped early.
void tst_RelayGet::cleanup()
{
    delete iRelay;
    iRelay = nullptr;
    delete iServer;
    iServer = nullptr;
    iPolicy.reset();
}

void tst_RelayGet::StartRelay(DownloadFileCache* aCache, const RelayTimings& aTimings)
{
    iRelay = new RelayHarness(QStringLiteral("127.0.0.1"), iDevice->reversePort(), aCache, ProxyChain(), aTimings);
    // The spy has to exist before start(), or a signal sent early would be missed and the wait
    // would run out.
    QSignalSpy up(iRelay, &RelayHarness::reverseServerDizidov);
    iRelay->start();
    QVERIFY(up.wait());
    QVERIFY(iDevice->waitForControl());
}

QJsonObject tst_RelayGet::Fetch(const QByteArray& aRequest)
{
    // Tests that need a cache or other timings call StartRelay() themselves first; the rest get a
    // plain relay here.
    if (!iRelay)
        StartRelay(nullptr);
    const int id = iLinks++;
    // The script is queued before the control byte goes out, because that byte makes the relay
    // open a link and the peer must then know what to send. One byte of value 1 brings one link.
    if (!iDevice->queue({DevicePeer::request(aRequest)}) || !iDevice->sendControl(QByteArray(1, '\x01')))
        return QJsonObject();
    // An upper limit of 20 seconds. A failed queue or control write gives an empty object above,
    // which then fails the caller's comparisons.
    return iDevice->waitForClosed(id, 20000);
}

void tst_RelayGet::deviceHeadersGoWithTheGet()
{
    iServer->setResponse(QStringLiteral("/echo"), Response::ok("fine"));
    // One request holds the cases together: a Host that differs from the URL, two connection
    // headers, a repeated Accept and a line without a colon.
    const QJsonObject link =
        Fetch(Get(iServer->url(QStringLiteral("/echo")).toString(),
                  "Host: example.org:8080\r\nProxy-Connection: keep-alive\r\nConnection: keep-alive\r\n"
                  "User-Agent: Dev/1\r\nAccept: a/b\r\nAccept: c/d\r\nNo colon here\r\n"));
    // The relay ends the link although the device asked for keep-alive.
    QCOMPARE(link.value(QStringLiteral("closed_by")).toString(), QStringLiteral("relay"));
    QVERIFY(DevicePeer::received(link).endsWith("\r\n\r\nfine"));
    QCOMPARE(iServer->requests().size(), 1);
    const TestHttpServer::Request request = iServer->lastRequest();
    QCOMPARE(request.header("host"), QByteArray("example.org:8080"));
    // The relay adds its own name behind the device's; without a device name it stands alone, as
    // onlyARequestLine() shows.
    QCOMPARE(request.header("user-agent"), QByteArray("Dev/1 VorlixCK/3.0"));
    // Of two headers with the same name the first one counts. The raw check below makes sure that
    // the second is not sent in any other form.
    QCOMPARE(request.header("accept"), QByteArray("a/b"));
    QVERIFY(!request.hasHeader("proxy-connection"));
    QVERIFY(!request.raw.contains("c/d"));
    QVERIFY(!request.raw.contains("No colon"));
}

void tst_RelayGet::onlyARequestLine()
{
    iServer->setResponse(QStringLiteral("/bare"), Response::ok("x"));
    Fetch(Get(iServer->url(QStringLiteral("/bare")).toString()));
    const TestHttpServer::Request request = iServer->lastRequest();
    QCOMPARE(request.header("user-agent"), QByteArray("VorlixCK/3.0"));
    QCOMPARE(request.header("accept"), QByteArray("*/*"));
}

void tst_RelayGet::answerHeadIsRebuilt()
{
    const QByteArray body = "chunked and compressed, but not for the device";
    // Raw bytes fix the order of the headers. The relay undoes the chunking and the compression
    // and drops the two headers that named them, while X-First and X-Last keep their order. The
    // exact comparison shows that no length is added, so the closing link ends the body.
    iServer->setResponse(QStringLiteral("/packed"),
                         Response::rawBytes("HTTP/1.1 200 OK\r\nX-First: 1\r\nTransfer-Encoding: chunked\r\n"
                                            "Content-Encoding: gzip\r\nX-Last: 2\r\n\r\n"
                                            + Chunked(Gzip(body))));
    const QJsonObject link = Fetch(Get(iServer->url(QStringLiteral("/packed")).toString()));
    QCOMPARE(DevicePeer::received(link), "HTTP/1.1 200 OK\r\nX-First: 1\r\nX-Last: 2\r\n\r\n" + body);

    // Compressed with a length: the length of what the device gets, not of
    // what came.
    Response sized = Response::ok(Gzip(body));
    sized.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"));
    iServer->setResponse(QStringLiteral("/sized"), sized);
    const QByteArray got = DevicePeer::received(Fetch(Get(iServer->url(QStringLiteral("/sized")).toString())));
    QVERIFY2(got.endsWith("\r\n\r\n" + body), got.constData());
    QVERIFY(!got.contains("Content-Encoding"));
    // Rules out only the compressed length. An answer with the unpacked length passes, and so does
    // one without a length.
    QVERIFY(!got.contains("Content-Length: " + QByteArray::number(Gzip(body).size()) + "\r\n"));
}

void tst_RelayGet::redirectionIsNotFollowed()
{
    iServer->setRedirect(QStringLiteral("/old"), "/new", 302);
    iServer->setResponse(QStringLiteral("/new"), Response::ok("new"));
    const QByteArray got = DevicePeer::received(Fetch(Get(iServer->url(QStringLiteral("/old")).toString())));
    QVERIFY2(got.startsWith("HTTP/1.1 302 Found\r\n"), got.constData());
    QVERIFY(got.contains("\r\nLocation: /new\r\n"));
    // A single request upstream proves that /new was never asked for; the 302 is the device's to
    // follow.
    QCOMPARE(iServer->requests().size(), 1);
}

void tst_RelayGet::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("refused") << "refused" << "HTTP/1.1 502 Bad Gateway" + kProxyAgent;
    // A 404 from the server is an answer like others and keeps its body, whereas the rows with
    // kProxyAgent are blocks the relay makes itself.
    QTest::newRow("404 with a body") << "404" << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 12\r\n\r\nmissing page");
    // The watchdog runs out before any head has come, so the relay can still choose a status and
    // sends 400.
    QTest::newRow("no answer") << "stall" << "HTTP/1.1 400 Bad Request" + kProxyAgent;
    // Here the head and five of ten bytes are already with the device, so no status block can
    // follow; the link just ends short.
    QTest::newRow("stops in the body") << "stall in body"
                                       << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234");
}

void tst_RelayGet::failures()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, expected);
    RelayTimings timings;
    // The watchdog looks every 100 ms and gives up after a second without progress, well inside
    // the 20 seconds Fetch() waits.
    timings.getProgressTickMs = 100;
    timings.getStallAfterMs = 1000;
    StartRelay(nullptr, timings);
    ClosedPort closed;
    QString url = iServer->url(QStringLiteral("/f")).toString();
    if (kind == QLatin1String("refused"))
        url = QStringLiteral("http://127.0.0.1:%1/f").arg(closed.port());
    else if (kind == QLatin1String("404"))
        iServer->setResponse(QStringLiteral("/f"), Response::withStatus(404, "missing page"));
    else if (kind == QLatin1String("stall"))
        iServer->setResponse(QStringLiteral("/f"), Response::withFault(TestHttpServer::Fault::Stall));
    else
        iServer->setResponse(QStringLiteral("/f"), Response::withFault(TestHttpServer::Fault::StallInBody, "0123456789", 5));
    const QJsonObject link = Fetch(Get(url));
    QCOMPARE(DevicePeer::received(link), expected);
    QCOMPARE(link.value(QStringLiteral("closed_by")).toString(), QStringLiteral("relay"));
}

void tst_RelayGet::slowBodyIsNotAStall()
{
    // Three seconds of body, a byte at a time, against a one-second limit.
    RelayTimings timings;
    // The limit applies to the time without progress, not to the whole transfer: gaps of 100 ms
    // stay far below 1000 ms although the body takes three seconds.
    timings.getProgressTickMs = 100;
    timings.getStallAfterMs = 1000;
    StartRelay(nullptr, timings);
    SlowServer slow;
    const QJsonObject link = Fetch(Get(QStringLiteral("http://127.0.0.1:%1/slow").arg(slow.serverPort())));
    QCOMPARE(DevicePeer::received(link), QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nabcdefghijklmnopqrstuvwxyzabcd"));
}

void tst_RelayGet::peekNamesTheDeviceEnvironment()
{
    // Without a cache no peek rule applies, but the device's environment is
    // still named, with "pnd" turned into "ck", however the answer ends: by
    // its length or with the connection.
    StartRelay(nullptr);
    // The spies need the relay object, so they come after StartRelay(), and before the first fetch
    // that could emit.
    QSignalSpy environment(iRelay, &RelayHarness::deviceEnv);
    QSignalSpy peek(iRelay, &RelayHarness::jobListPeek);
    Response sized = Response::ok("jobs");
    sized.headers << qMakePair(QByteArray("Date"), HttpDate(kD));
    Response unsized = sized;
    unsized.noContentLength = true;
    iServer->setResponse(QStringLiteral("/csl/peek"), sized);
    iServer->setResponse(QStringLiteral("/csl/peek?open"), unsized);
    for (const QString& path : {QStringLiteral("/csl/peek"), QStringLiteral("/csl/peek?open")}) {
        // The capital in "Pnd" checks that the replacement ignores case. Only the name changes;
        // host and port come through as they are.
        const QString url = QStringLiteral("http://Pnd@127.0.0.1:%1%2").arg(iServer->port()).arg(path);
        const QByteArray got = DevicePeer::received(Fetch(Get(url)));
        QVERIFY2(got.startsWith("HTTP/1.1 200 OK\r\n"), got.constData());
        QVERIFY(got.endsWith("\r\n\r\njobs"));
    }
    // The signal may arrive after the answer has reached the device, so the count is polled.
    QTRY_COMPARE(environment.count(), 2);
    QCOMPARE(environment.at(0).first().toString(), QStringLiteral("ck@127.0.0.1:%1").arg(iServer->port()));
    QCOMPARE(environment.at(1).first().toString(), QStringLiteral("ck@127.0.0.1:%1").arg(iServer->port()));
    QCOMPARE(peek.count(), 0);
}

// Each row sets what the application's own peek stored and what the device's peek gets. The device
// sees 204 when the two differ enough. The first ETag or Date header decides, and the head handed
// on ends with it, which is why X-After is missing from most expected heads.
void tst_RelayGet::peekRules_data()
{
    QTest::addColumn<int>("appStatus");
    QTest::addColumn<int>("appDateOffset"); // seconds from D; INT_MIN: none stored
    QTest::addColumn<QByteArray>("appETag");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("headers"); // "Name: value" lines of the device's answer
    QTest::addColumn<bool>("rewritten");
    QTest::addColumn<QByteArray>("lastHeader");

    const QByteArray e = "\"E\"";
    auto date = [](int aOffset) { return "Date: " + HttpDate(kD.addSecs(aOffset)); };
    // With equal status codes the date is not compared: 5000 seconds later still passes.
    QTest::newRow("equal status") << 200 << 0 << e << 200 << date(5000) + "\r\nX-After: 1" << false << date(5000);
    QTest::newRow("half an hour") << 200 << 0 << e << 202 << date(1800) + "\r\nX-After: 1" << false << date(1800);
    // Exactly 3600 seconds is still within the limit, and the next row's 3601 is over it.
    QTest::newRow("an hour") << 200 << 0 << e << 202 << date(3600) << false << date(3600);
    QTest::newRow("more than an hour") << 200 << 0 << e << 202 << date(3601) + "\r\nX-After: 1" << true << date(3601);
    // An earlier date has no such margin; one second is enough.
    QTest::newRow("earlier") << 200 << 0 << e << 202 << date(-1) << true << date(-1);
    // The matching ETag settles it, so the far later Date behind it is neither judged nor passed
    // on.
    QTest::newRow("same ETag first") << 200 << 0 << e << 202 << "ETag: " + e + "\r\n" + date(9999) << false
                                     << "ETag: " + e;
    // A different ETag counts even though the status codes are equal.
    QTest::newRow("other ETag") << 200 << 0 << e << 200 << QByteArray("ETag: \"F\"\r\nX-After: 1") << true
                                << QByteArray("ETag: \"F\"");
    // A 304 is left out of the rules, so its head arrives whole, up to X-After.
    QTest::newRow("304") << 200 << 0 << e << 304 << date(-1) + "\r\nX-After: 1" << false << QByteArray("X-After: 1");
    // Nothing decides here, so the head runs to its end, where the server puts the length of
    // "jobs".
    QTest::newRow("no ETag or Date") << 200 << 0 << e << 200 << QByteArray("X-After: 1") << false
                                     << QByteArray("Content-Length: 4");
    QTest::newRow("nothing stored, Date") << 0 << INT_MIN << QByteArray() << 200 << date(0) << true << date(0);
    QTest::newRow("nothing stored, ETag") << 0 << INT_MIN << QByteArray() << 202 << QByteArray("ETag: \"x\"") << true
                                          << QByteArray("ETag: \"x\"");
}

void tst_RelayGet::peekRules()
{
    QFETCH(int, appStatus);
    QFETCH(int, appDateOffset);
    QFETCH(QByteArray, appETag);
    QFETCH(int, status);
    QFETCH(QByteArray, headers);
    QFETCH(bool, rewritten);
    QFETCH(QByteArray, lastHeader);
    EtagInfo* etag = EtagInfo::GetInstance();
    etag->SetStatusCode(appStatus);
    etag->SetETag(appETag);
    etag->SetDate(appDateOffset == INT_MIN ? QByteArray() : HttpDate(kD.addSecs(appDateOffset)));

    StartRelay(iCache);
    QSignalSpy peek(iRelay, &RelayHarness::jobListPeek);
    // A 304 carries no body, so "jobs" is left out for it.
    Response answer = Response::withStatus(status, status == 304 ? QByteArray() : QByteArray("jobs"));
    // The columns separate lines with CRLF: the split takes the LF and trimmed() the CR. Only the
    // first colon divides name and value, so the colons within a time survive.
    for (const QByteArray& line : headers.split('\n')) {
        const int colon = line.indexOf(':');
        answer.headers << qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    iServer->setResponse(QStringLiteral("/csl/peek?x=1"), answer);
    const QString url = QStringLiteral("http://pnd@127.0.0.1:%1/csl/peek?x=1").arg(iServer->port());
    const QByteArray got = DevicePeer::received(Fetch(Get(url)));
    const int end = got.indexOf("\r\n\r\n");
    QVERIFY2(end > 0, got.constData());
    const QByteArray head = got.left(end);
    const QByteArray statusLine = head.left(head.indexOf("\r\n"));
    if (rewritten) {
        QCOMPARE(statusLine, QByteArray("HTTP/1.1 204 No Content"));
        QTRY_COMPARE(peek.count(), 1);
        QCOMPARE(peek.first().first().toString(), QStringLiteral("ck@127.0.0.1:%1").arg(iServer->port()));
    } else {
        QVERIFY2(statusLine.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), statusLine.constData());
        // A signal that must not come cannot be waited for, so it gets 50 ms to show up before the
        // count is checked.
        QTest::qWait(50);
        QCOMPARE(peek.count(), 0);
    }
    // The leading CRLF makes the match a whole header line and not the tail of a longer one.
    QVERIFY2(head.endsWith("\r\n" + lastHeader), head.constData());
}

// The upstream refuses the connection in all three rows. With a stored peek older than 3600
// seconds the relay answers from that record; at exactly 3600 it reports the failure.
void tst_RelayGet::failedPeek_data()
{
    QTest::addColumn<int>("appStatus");
    QTest::addColumn<int>("age");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("older than an hour") << 202 << 3601 << "HTTP/1.1 202 Accepted" + kProxyAgent;
    QTest::newRow("an hour") << 202 << 3600 << "HTTP/1.1 502 Bad Gateway" + kProxyAgent;
    // Old enough, but 500 is not a status it can answer with, so the block is 502 all the same.
    QTest::newRow("unknown status") << 500 << 7200 << "HTTP/1.1 502 Bad Gateway" + kProxyAgent;
}

void tst_RelayGet::failedPeek()
{
    QFETCH(int, appStatus);
    QFETCH(int, age);
    QFETCH(QByteArray, expected);
    LogCapture log;
    StartRelay(iCache);
    // Stored at the start of a second, so that the call goes out within it.
    while (QTime::currentTime().msec() > 100)
        QTest::qWait(5);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // An HTTP date has whole seconds only. Stored at age 3600 and compared within the same second,
    // the difference stays 3600; after the next full second it would be 3601 and choose the other
    // branch.
    const QDateTime whole = now.addMSecs(-now.time().msec());
    EtagInfo::GetInstance()->SetStatusCode(appStatus);
    EtagInfo::GetInstance()->SetDate(HttpDate(whole.addSecs(-age)));
    log.Text();
    ClosedPort closed;
    const QJsonObject link = Fetch(Get(QStringLiteral("http://127.0.0.1:%1/csl/peek").arg(closed.port())));
    QCOMPARE(DevicePeer::received(link), expected);
    // The age alone decides about the log line: the row with status 500 gets a 502 and still logs
    // no network error.
    const bool answeredFromOwnPeek = age > 3600;
    QCOMPARE(log.Text().contains(QLatin1String("Network error:")), !answeredFromOwnPeek);
}

// The data function runs before init() has made a server, so the port is a placeholder that the
// test fills in. The rows cover plain GETs, a forwarded POST and tunnels, with the address written
// in different ways.
void tst_RelayGet::targetsOnThisComputerAreRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    const QByteArray port = "%PORT%";
    QTest::newRow("GET loopback") << QByteArray("GET http://127.0.0.1:%PORT%/ HTTP/1.1\r\n\r\n");
    QTest::newRow("GET localhost") << QByteArray("GET http://localhost:%PORT%/ HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QTest::newRow("GET link-local") << QByteArray("GET http://169.254.169.254/ HTTP/1.1\r\n\r\n");
    QTest::newRow("forwarded") << QByteArray("POST http://127.0.0.1:%PORT%/ HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n"
                                             "Content-Length: 2\r\n\r\nhi");
    QTest::newRow("tunnel") << QByteArray("CONNECT 127.0.0.1:%PORT% HTTP/1.1\r\n\r\n");
    QTest::newRow("tunnel IPv6") << QByteArray("CONNECT [::1]:%PORT% HTTP/1.1\r\n\r\n");
    QTest::newRow("tunnel mapped") << QByteArray("CONNECT [::ffff:127.0.0.1]:%PORT% HTTP/1.1\r\n\r\n");
}

void tst_RelayGet::targetsOnThisComputerAreRefused()
{
    QFETCH(QByteArray, request);
    iPolicy.reset(); // the built-in policy
    request.replace("%PORT%", QByteArray::number(iServer->port()));
    const QJsonObject link = Fetch(request);
    QCOMPARE(DevicePeer::received(link), "HTTP/1.1 403 Forbidden" + kProxyAgent);
    QCOMPARE(link.value(QStringLiteral("closed_by")).toString(), QStringLiteral("relay"));
    // The refusal comes before any connection is tried; a 403 after connecting would leave a count
    // here.
    QCOMPARE(iServer->connectionCount(), 0);
}

// Makes a main() with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_RelayGet)
#include "tst_RelayGet.moc"
