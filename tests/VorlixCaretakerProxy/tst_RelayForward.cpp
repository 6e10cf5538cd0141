// Requests forwarded for the device through the relay: a large POST, a
// tunnel answered once its upstream connection is made (then TLS through
// it), the user's upstream proxy (a real squid) with Basic credentials from
// the first attempt, a wrong password, Digest, the status blocks of socket
// errors, broken upstream answers, answers that have no body (the link ends
// with their head while the upstream connection stays open) and an endless
// head.
#include "DevicePeer.h"
#include "LogCapture.h"
#include "RelayHarness.h"
#include "RelayTargetPolicy.h"
#include "SquidProxy.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "TestProcess.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using Response = TestHttpServer::Response;

namespace
{
// Begins with the line break that ends a status line and closes with the empty line, so a status
// text plus this constant is a complete block. Comparing a whole answer with it also proves that
// nothing follows the block.
const QByteArray kProxyAgent = "\r\nProxy-agent: VorlixProxy/1.0\r\n\r\n";
const QString kUser = QStringLiteral("relay");
const QString kPassword = QStringLiteral("Zq7relaySecret");

// One step is an object with a single key. The steps go into a QJsonArray because their order
// matters, and an object with several keys would not keep it.
QJsonObject Step(const char* aKey, const QJsonValue& aValue)
{
    return QJsonObject{{QString::fromLatin1(aKey), aValue}};
}

// The user name is fixed and the password is passed in, so a run with a wrong password differs
// from a good one in nothing but that password.
ProxyChain Squid(quint16 aPort, const QString& aPassword)
{
    ProxyChain chain;
    chain.SetMethod(ProxyChain::kManual);
    chain.SetHostname(QStringLiteral("127.0.0.1"));
    chain.SetPort(aPort);
    chain.SetUsername(kUser);
    chain.SetPassword(aPassword);
    chain.SetProxyRequiresPassword(true);
    return chain;
}
} // namespace

class tst_RelayForward : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void largePostByteForByte();
    void tunnelAnsweredOnceConnected();
    void tunnelToAClosedPort();
    void squidBasicFromTheFirstAttempt();
    void squidWrongPassword();
    void squidDigest();
    // QtTest runs the slot with the _data suffix first and then this one once per row. init() and
    // cleanup() run around each row, so every row has its own server and relay.
    void brokenUpstreamAnswers_data();
    void brokenUpstreamAnswers();
    void answersWithoutBodyEndTheLink_data();
    void answersWithoutBodyEndTheLink();
    void endlessHead();
    void badHeadsNeverReachUpstream_data();
    void badHeadsNeverReachUpstream();

private:
    // Tests that need the squid proxy call this themselves before Run(). The others leave it to
    // Run(), which uses the default chain.
    void StartRelay(const ProxyChain& aChain = ProxyChain());
    QJsonObject Run(const QJsonObject& aScript, int aTimeoutMs = 30000);

    // Held as a member so that the policy set in initTestCase() stays for the whole run; a local
    // object would end with that function.
    std::unique_ptr<RelayTargetPolicy::Scoped> iPolicy;
    // One device serves the whole run and is reset before each test, while the server and the
    // relay are made anew.
    DevicePeer* iDevice = nullptr;
    TestHttpServer* iServer = nullptr;
    // Null until a relay is started in the current test; Run() relies on that to decide whether it
    // has to start one.
    RelayHarness* iRelay = nullptr;
    TestCertificates iCertificates;
    // Number of the next link in this test. It has to count in step with the device, so it goes
    // back to 0 where the device is reset.
    int iLinks = 0;
};

void tst_RelayForward::initTestCase()
{
    // The predicate accepts every address, including the loopback address on which the servers of
    // these tests are reached.
    iPolicy.reset(new RelayTargetPolicy::Scoped([](const QHostAddress&) { return true; }));
    QVERIFY2(iCertificates.create(), qPrintable(iCertificates.errorText()));
    iDevice = new DevicePeer;
    QVERIFY2(iDevice->start(), qPrintable(iDevice->errorText()));
}

// If initTestCase() fails before the device is created, iDevice is still null and the delete does
// nothing.
void tst_RelayForward::cleanupTestCase()
{
    delete iDevice;
}

void tst_RelayForward::init()
{
    iServer = new TestHttpServer;
    QVERIFY(iServer->listen());
    QVERIFY(iDevice->reset());
    iLinks = 0;
}

void tst_RelayForward::cleanup()
{
    // The relay goes before the server it may still be connected to. Setting the pointer to null
    // is what makes the next Run() start a new relay and not use a deleted one.
    delete iRelay;
    iRelay = nullptr;
    delete iServer;
    iServer = nullptr;
}

void tst_RelayForward::StartRelay(const ProxyChain& aChain)
{
    iRelay = new RelayHarness(QStringLiteral("127.0.0.1"), iDevice->reversePort(), nullptr, aChain);
    // The spy has to exist before start(), or a signal sent early would be missed and wait() would
    // run into its timeout.
    QSignalSpy up(iRelay, &RelayHarness::reverseServerDizidov);
    iRelay->start();
    QVERIFY(up.wait());
    // Run() asks for links over the control connection, so the relay counts as started only when
    // the device has that connection too.
    QVERIFY(iDevice->waitForControl());
}

// Runs one script on one new link and blocks until that link has closed, returning the device's
// record of it. If the script cannot be queued or the control byte not sent, the result is an
// empty object, whose "closed_by" is an empty string, so the callers' checks fail.
QJsonObject tst_RelayForward::Run(const QJsonObject& aScript, int aTimeoutMs)
{
    // A relay that the test has already started, for example one with a proxy chain, is kept;
    // otherwise a direct one is started here.
    if (!iRelay)
        StartRelay();
    const int id = iLinks++;
    // The script is queued first so that it is in place when the control byte goes out. If
    // queueing fails, the || skips the byte. The id has been taken by then, so each call uses up
    // one number.
    if (!iDevice->queue({aScript}) || !iDevice->sendControl(QByteArray(1, '\x01')))
        return QJsonObject();
    return iDevice->waitForClosed(id, aTimeoutMs);
}

void tst_RelayForward::largePostByteForByte()
{
    const int size = 1024 * 1024;
    iServer->setResponse(QStringLiteral("/upload"), Response::ok("stored"));
    // arg() replaces every %1 at once, so the port lands in both the target and the Host line, and
    // %2 becomes 1048576.
    const QByteArray head = QStringLiteral("POST http://127.0.0.1:%1/upload HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n"
                                           "Content-Length: %2\r\n\r\n")
                                .arg(iServer->port())
                                .arg(size)
                                .toLatin1();
    // The script names just the size of the body and the device produces the bytes, which keeps 1
    // MiB out of the JSON. The test builds the same pattern again to compare.
    const QJsonObject link = Run(QJsonObject{
        {QStringLiteral("steps"), QJsonArray{Step("send", QString::fromLatin1(head)), Step("send_pattern", size)}}});
    QCOMPARE(iServer->requests().size(), 1);
    QVERIFY(iServer->lastRequest().body == DevicePeer::pattern(size));
    QVERIFY(DevicePeer::received(link).startsWith("HTTP/1.1 200 OK\r\n"));
    // The empty line directly before "stored" shows that the body arrives whole, with nothing
    // before or after it.
    QVERIFY(DevicePeer::received(link).endsWith("\r\n\r\nstored"));
    QCOMPARE(link.value(QStringLiteral("closed_by")).toString(), QStringLiteral("relay"));
}

void tst_RelayForward::tunnelAnsweredOnceConnected()
{
    QVERIFY(iServer->enableTls(iCertificates.serverCertificate(), iCertificates.serverKey()));
    iServer->setResponse(QStringLiteral("/secret"), Response::ok("through the tunnel"));
    const QString connect = QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n").arg(iServer->port());
    const QJsonObject tls{{QStringLiteral("cafile"), iCertificates.caCertificate()},
                          {QStringLiteral("server_hostname"), QStringLiteral("127.0.0.1")}};
    // "read_head" holds the script until the relay has answered the CONNECT, because the TLS
    // handshake may start only on an established tunnel. "Connection: close" asks the server to
    // end the connection after its answer, which lets the link finish.
    const QJsonObject link = Run(QJsonObject{
        {QStringLiteral("steps"),
         QJsonArray{Step("send", connect), Step("read_head", true), Step("starttls", tls),
                    Step("send", QStringLiteral("GET /secret HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))}}});
    QVERIFY2(link.value(QStringLiteral("tls")).toBool(), qPrintable(link.value(QStringLiteral("error")).toString()));
    const QByteArray got = DevicePeer::received(link);
    // The received bytes hold the relay's plain answer and then the decrypted one. Matching them
    // as one prefix proves that nothing lies between the two heads.
    QVERIFY2(got.startsWith("HTTP/1.1 200 Dizidovion established" + kProxyAgent + "HTTP/1.1 200 OK\r\n"), got.constData());
    QVERIFY(got.endsWith("through the tunnel"));
    QCOMPARE(iServer->requests().size(), 1);
    // Shows that the TLS session ended at the server itself and that the relay passed the bytes
    // through.
    QVERIFY(iServer->lastRequest().tls);
}

void tst_RelayForward::tunnelToAClosedPort()
{
    // No upstream connection: no "established" line, the error block.
    ClosedPort closed;
    const QJsonObject link =
        Run(DevicePeer::request(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(closed.port()).toLatin1()));
    QCOMPARE(DevicePeer::received(link), "HTTP/1.1 502 Bad Gateway" + kProxyAgent);
    QCOMPARE(link.value(QStringLiteral("closed_by")).toString(), QStringLiteral("relay"));
}

void tst_RelayForward::squidBasicFromTheFirstAttempt()
{
    if (!SquidProxy::isAvailable())
        QSKIP("squid is not installed");
    // Created before the relay starts, so that what is logged while the chain with the password is
    // set up is captured too.
    LogCapture log;
    SquidProxy squid;
    QVERIFY(squid.addUser(kUser, kPassword));
    // The name is made known to squid alone, and .test is a reserved domain that public DNS does
    // not resolve. An answer from the origin therefore means that the request went through the
    // proxy.
    squid.addHost(QStringLiteral("origin.test"), QStringLiteral("127.0.0.1"));
    QVERIFY2(squid.start(), qPrintable(squid.errorText()));
    StartRelay(Squid(squid.port(), kPassword));
    iServer->setResponse(QStringLiteral("/upload"), Response::ok("stored"));
    const QByteArray request = QStringLiteral("POST http://origin.test:%1/upload HTTP/1.1\r\nHost: origin.test:%1\r\n"
                                              "Cookie: session=TopSecretCookie\r\nContent-Length: 5\r\n\r\nhello")
                                   .arg(iServer->port())
                                   .toLatin1();
    QJsonObject script = DevicePeer::request(request);
    script.insert(QStringLiteral("read"), QJsonObject{{QStringLiteral("until"), 1}});
    const QJsonObject link = Run(script);
    QVERIFY2(DevicePeer::received(link).startsWith("HTTP/1.1 200 OK"), DevicePeer::received(link).constData());
    // The proxy may write its log line after the device already has the answer, so the line is
    // awaited before the log is read for the checks below.
    QTRY_VERIFY(squid.accessLog().contains(QStringLiteral("POST http://origin.test:%1/upload").arg(iServer->port()).toLatin1()));
    const QByteArray access = squid.accessLog();
    // Had the relay waited for a challenge before sending the credentials, the log would hold a
    // 407 entry ahead of the successful one.
    QVERIFY2(!access.contains("TCP_DENIED/407"), access.constData());
    // With a space on both sides the name matches as a field of its own, the authenticated user,
    // and not as part of a longer word.
    QVERIFY(access.contains(' ' + kUser.toLatin1() + ' '));
    QCOMPARE(iServer->lastRequest().body, QByteArray("hello"));
    // Neither the password nor the device's cookie is logged.
    const QString written = log.Text();
    QVERIFY(!written.contains(kPassword));
    // Basic credentials travel as the base64 form of "user:password". A logged header would not
    // contain the plain password, so this form needs its own check.
    QVERIFY(!written.contains(QString::fromLatin1((kUser + QLatin1Char(':') + kPassword).toUtf8().toBase64())));
    QVERIFY(!written.contains(QLatin1String("TopSecretCookie")));
}

void tst_RelayForward::squidWrongPassword()
{
    if (!SquidProxy::isAvailable())
        QSKIP("squid is not installed");
    SquidProxy squid;
    // The user exists with the right password, so the refusals come from the password and not from
    // an unknown name.
    QVERIFY(squid.addUser(kUser, kPassword));
    squid.addHost(QStringLiteral("origin.test"), QStringLiteral("127.0.0.1"));
    QVERIFY2(squid.start(), qPrintable(squid.errorText()));
    StartRelay(Squid(squid.port(), QStringLiteral("wrong")));
    const QByteArray request = QStringLiteral("POST http://origin.test:%1/upload HTTP/1.1\r\nHost: origin.test:%1\r\n"
                                              "Content-Length: 5\r\n\r\nhello")
                                   .arg(iServer->port())
                                   .toLatin1();
    const QJsonObject link = Run(DevicePeer::request(request));
    // The first attempt and five re-sends; the last refusal reaches the device.
    const QByteArray got = DevicePeer::received(link);
    QVERIFY2(got.startsWith("HTTP/1.1 407 Proxy Authentication Required\r\n"), got.constData());
    QTRY_COMPARE(squid.accessLog().count("TCP_DENIED/407"), 6);
    // No attempt got past the proxy, which is also why this test sets no response on the server.
    QCOMPARE(iServer->requests().size(), 0);
}

void tst_RelayForward::squidDigest()
{
    if (!SquidProxy::isAvailable())
        QSKIP("squid is not installed");
    SquidProxy squid;
    squid.setScheme(SquidProxy::Digest);
    QVERIFY(squid.addUser(kUser, kPassword));
    squid.addHost(QStringLiteral("origin.test"), QStringLiteral("127.0.0.1"));
    QVERIFY2(squid.start(), qPrintable(squid.errorText()));
    StartRelay(Squid(squid.port(), kPassword));

    // A plain request: its absolute-form target is the Digest's URI.
    iServer->setResponse(QStringLiteral("/upload"), Response::ok("stored"));
    const QByteArray request = QStringLiteral("POST http://origin.test:%1/upload HTTP/1.1\r\nHost: origin.test:%1\r\n"
                                              "Content-Length: 5\r\n\r\nhello")
                                   .arg(iServer->port())
                                   .toLatin1();
    QJsonObject script = DevicePeer::request(request);
    script.insert(QStringLiteral("read"), QJsonObject{{QStringLiteral("until"), 1}});
    QJsonObject link = Run(script);
    QVERIFY2(DevicePeer::received(link).startsWith("HTTP/1.1 200 OK"), DevicePeer::received(link).constData());
    QCOMPARE(iServer->lastRequest().body, QByteArray("hello"));

    // A tunnel through the proxy, then TLS to the server.
    TestHttpServer secure;
    QVERIFY(secure.listen());
    QVERIFY(secure.enableTls(iCertificates.serverCertificate(), iCertificates.serverKey()));
    secure.setResponse(QStringLiteral("/secret"), Response::ok("digest tunnel"));
    const QString connect = QStringLiteral("CONNECT origin.test:%1 HTTP/1.1\r\nHost: origin.test:%1\r\n\r\n").arg(secure.port());
    // The TLS name is the one given here and not the host of the CONNECT: the tunnel goes to
    // origin.test, while the certificate is checked for 127.0.0.1.
    const QJsonObject tls{{QStringLiteral("cafile"), iCertificates.caCertificate()},
                          {QStringLiteral("server_hostname"), QStringLiteral("127.0.0.1")}};
    link = Run(QJsonObject{
        {QStringLiteral("steps"),
         QJsonArray{Step("send", connect), Step("read_head", true), Step("starttls", tls),
                    Step("send", QStringLiteral("GET /secret HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))}}});
    const QByteArray got = DevicePeer::received(link);
    QVERIFY2(got.startsWith("HTTP/1.1 200 "), got.constData());
    QVERIFY2(got.endsWith("digest tunnel"), got.constData());
    // Digest needs the nonce from a 407 before it can answer, so each link costs one refusal: one
    // for the POST and one for the CONNECT make 2. A higher count would mean that an answer was
    // rejected.
    QCOMPARE(squid.accessLog().count("TCP_DENIED/407"), 2);
}

void tst_RelayForward::brokenUpstreamAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QByteArray headers = "HTTP/1.1 200 OK\r\n";
    // Each line takes 73 bytes plus the digits of i, so the 3000 lines come to 229,890 bytes.
    for (int i = 0; i < 3000; ++i)
        headers += "X-Header-" + QByteArray::number(i) + ": " + QByteArray(60, 'v') + "\r\n";
    // 70,000 bytes without a single line break: neither a status line nor the end of a head can be
    // found in them.
    QTest::newRow("no head end") << QByteArray(70000, 'j');
    // In this row and the next the length is unusable, so only the closing of the upstream
    // connection marks the end of the body.
    QTest::newRow("length not a number") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nbody");
    QTest::newRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nbody");
    QTest::newRow("huge header block") << headers + "\r\nbody";
    QTest::newRow("garbage status line") << QByteArray("HTTP/1.1 abc\r\n\r\nbody");
}

void tst_RelayForward::brokenUpstreamAnswers()
{
    // Forwarded as they come (the relay reads no more of them than it
    // needs), and the link closes with the upstream connection.
    QFETCH(QByteArray, answer);
    iServer->setResponse(QStringLiteral("/broken"), Response::rawBytes(answer));
    // The Accept-Encoding line keeps the request on the forwarding path; a GET without it is
    // fetched on the device's behalf and would not test the raw bytes.
    const QByteArray request = QStringLiteral("GET http://127.0.0.1:%1/broken HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n"
                                              "Accept-Encoding: identity\r\n\r\n")
                                   .arg(iServer->port())
                                   .toLatin1();
    const QJsonObject link = Run(DevicePeer::request(request));
    // The sizes are compared first because a mismatch then prints two numbers. The contents go
    // through a plain QVERIFY, as the largest answer is about 230 KB.
    QCOMPARE(link.value(QStringLiteral("received_len")).toInt(), answer.size());
    QVERIFY(DevicePeer::received(link) == answer);
    QCOMPARE(link.value(QStringLiteral("closed_by")).toString(), QStringLiteral("relay"));
}

void tst_RelayForward::answersWithoutBodyEndTheLink_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("acceptEncoding"); // without it a GET is fetched on the device's behalf
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("head");     // the answer the device gets, up to the empty line
    QTest::newRow("204 to a POST") << QByteArray("POST") << true << 204 << QByteArray()
                                   << QByteArray("HTTP/1.1 204 No Content\r\n\r\n");
    QTest::newRow("Content-Length 0") << QByteArray("GET") << true << 200 << QByteArray()
                                      << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("304") << QByteArray("GET") << true << 304 << QByteArray()
                         << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\n");
    // The server is given a five-byte body, so the head announces Content-Length: 5 although no
    // body follows a HEAD. A relay that waited for those five bytes would keep the link open.
    QTest::newRow("HEAD") << QByteArray("HEAD") << true << 200 << QByteArray("five!")
                          << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    // This head stops after the status line, so other header lines may follow it; the empty line
    // at the end is still checked by the test.
    QTest::newRow("204 on the device's behalf") << QByteArray("GET") << false << 204 << QByteArray()
                                                << QByteArray("HTTP/1.1 204 No Content\r\n");
}

void tst_RelayForward::answersWithoutBodyEndTheLink()
{
    // The upstream server keeps its connection open after these answers:
    // only their head tells that they are over.
    QFETCH(QByteArray, method);
    QFETCH(bool, acceptEncoding);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, head);
    iServer->setResponse(QStringLiteral("/nobody"), Response::withStatus(status, body));
    QByteArray request = method + ' ' + iServer->url(QStringLiteral("/nobody")).toEncoded() + " HTTP/1.1\r\nHost: "
        + iServer->url().authority().toLatin1() + "\r\n";
    if (acceptEncoding)
        request += "Accept-Encoding: identity\r\n";
    // The four bytes of "data" match the Content-Length. The other methods need just the empty
    // line that ends their head.
    if (method == "POST")
        request += "Content-Length: 4\r\n\r\ndata";
    else
        request += "\r\n";
    const QJsonObject link = Run(DevicePeer::request(request));
    // The server does not close first, so this shows that the relay ended the link from what the
    // head told it.
    QCOMPARE(link.value(QStringLiteral("closed_by")).toString(), QStringLiteral("relay"));
    const QByteArray received = DevicePeer::received(link);
    QVERIFY2(received.startsWith(head), received.constData());
    // Together with the check of the start, this proves that the answer stops at an empty line;
    // for HEAD, a forwarded "five!" would fail here.
    QVERIFY(received.endsWith("\r\n\r\n"));
    QCOMPARE(iServer->requests().size(), 1);
    // One request on one connection: the relay neither repeated the request nor opened a second
    // connection for it.
    QCOMPARE(iServer->connectionCount(), 1);
}

void tst_RelayForward::endlessHead()
{
    // The X-Long line is never finished, so the end of the head cannot arrive and the relay has to
    // refuse by size. The target host does not matter, since the request is not complete enough to
    // forward.
    const QJsonObject link = Run(QJsonObject{
        {QStringLiteral("steps"),
         QJsonArray{Step("send", QStringLiteral("GET http://h.test/ HTTP/1.1\r\nX-Long: ")),
                    Step("send_forever", QString(4096, QLatin1Char('a')))}}});
    // The device reads the block although it never stops sending.
    QCOMPARE(DevicePeer::received(link), "HTTP/1.1 400 Bad Request" + kProxyAgent);
    QCOMPARE(link.value(QStringLiteral("closed_by")).toString(), QStringLiteral("relay"));
}

// A request line that spans a line break sent its header lines upstream
// twice (once inside the target, once as headers); a head longer than
// 64 KiB was forwarded when its end came with the bytes that took it past
// the limit. Both are refused before anything goes upstream.
void tst_RelayForward::badHeadsNeverReachUpstream_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("request line across a line break") << "line";
    QTest::newRow("head finished past 64 KiB") << "long";
}

void tst_RelayForward::badHeadsNeverReachUpstream()
{
    QFETCH(QString, kind);
    // The path has a valid answer, so a head that slipped through would bring back a 200 with
    // "upstream" and fail the comparison with the 400 block.
    iServer->setResponse(QStringLiteral("/a"), Response::ok("upstream"));
    const QString host = QStringLiteral("127.0.0.1:%1").arg(iServer->port());
    QJsonObject script;
    if (kind == QLatin1String("line")) {
        // The line breaks sit between the method and the version, so a parser that looks for "
        // HTTP/1.1" across lines would take "X-Twice: 1" as part of the target.
        script = DevicePeer::request(QStringLiteral("GET http://%1/a\r\nX-Twice: 1\r\nb HTTP/1.1\r\nHost: %1\r\n"
                                                    "Accept-Encoding: identity\r\n\r\n")
                                         .arg(host)
                                         .toLatin1());
    } else {
        // 60,000 bytes of a header, a pause, then 10,000 more with the end.
        script = QJsonObject{
            {QStringLiteral("steps"),
             QJsonArray{Step("send", QStringLiteral("GET http://%1/a HTTP/1.1\r\nHost: %1\r\nAccept-Encoding: identity\r\n"
                                                    "X-Long: ")
                                         .arg(host)),
                        Step("send_pattern", 60000), Step("sleep_ms", 200),
                        Step("send", QString(10000, QLatin1Char('a')) + QStringLiteral("\r\n\r\n"))}}};
    }
    const QJsonObject link = Run(script);
    QCOMPARE(DevicePeer::received(link), "HTTP/1.1 400 Bad Request" + kProxyAgent);
    QCOMPARE(link.value(QStringLiteral("closed_by")).toString(), QStringLiteral("relay"));
    // Checked after the link has closed, when the relay is done with the request, so a count of 0
    // means that it was refused before being forwarded.
    QCOMPARE(iServer->requests().size(), 0);
}

// The guiless main gives the tests an event loop, which the sockets and the signal spy need,
// without requiring a display.
QTEST_GUILESS_MAIN(tst_RelayForward)
#include "tst_RelayForward.moc"
