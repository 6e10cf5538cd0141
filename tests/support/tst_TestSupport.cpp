// Checks the shared test fixtures themselves: each outside server starts on a
// free loopback port, serves what the tests rely on, and is gone (by its
// process id) after stop(); the in-process server's faults reach the wire.
#include "NginxServer.h"
#include "SquidProxy.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QtTest/QtTest>

#include <csignal>

namespace {
// Signal 0 delivers nothing and only asks whether the pid can be signalled. Pids of 0 and below
// are ruled out first because kill() takes them as process groups; a server that never started
// thus counts as not gone, and the test fails.
bool processGone(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0;
}

// Sends a GET and runs the event loop until the reply has finished or 10 seconds have passed. A
// timeout is not reported: the reply comes back as it is, and the caller's comparisons decide. The
// caller owns the reply, hence the unique_ptr around each call.
QNetworkReply* get(QNetworkAccessManager& nam, const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers = {})
{
    QNetworkRequest request(url);
    for (const auto& h : headers)
        request.setRawHeader(h.first, h.second);
    QNetworkReply* reply = nam.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(10000);
    return reply;
}
} // namespace

// Each test builds its servers and managers as locals, so a QVERIFY that fails and returns early
// still runs their destructors, and no state passes from one test to the next.
class tst_TestSupport : public QObject
{
    Q_OBJECT
private slots:
    // A test program fails on a QObject::connect warning and on a network
    // reply's second end (ConnectWarningCheck):
    // non-zero exit, the warning's text in its output; a sound one passes.
    void connectWarningsFailTheTest_data()
    {
        // The column names must match the QFETCH names in the test. "functions" selects what the
        // probe runs, "passes" says whether exit code 0 is expected, and every entry of "output"
        // must appear in the probe's text.
        QTest::addColumn<QStringList>("functions");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QStringList>("output");
        QTest::newRow("sound connection") << QStringList{"soundConnect"} << true
                                          << QStringList{"PASS   : ConnectWarningProbe::soundConnect()"};
        QTest::newRow("no such signal")
            << QStringList{"soundConnect", "brokenConnect"} << false
            << QStringList{"PASS   : ConnectWarningProbe::soundConnect()",
                           "QWARN  : ConnectWarningProbe::brokenConnect() QObject::connect: No such signal "
                           "ConnectWarningProbe::pong()",
                           "FAIL!  : ConnectWarningProbe::brokenConnect() QObject::connect warning: "
                           "QObject::connect: No such signal ConnectWarningProbe::pong()"};
        QTest::newRow("no such slot, another thread")
            << QStringList{"brokenConnectOnAnotherThread"} << false
            << QStringList{"FAIL!  : QObject::connect warning: QObject::connect: No such slot "
                           "QObject::noSuchSlot() (on another thread)"};
        QTest::newRow("network reply ended twice")
            << QStringList{"soundConnect", "replyEndedTwice"} << false
            << QStringList{"FAIL!  : ConnectWarningProbe::replyEndedTwice() network reply warning: "
                           "QNetworkReplyImplPrivate::error: Internal problem, this method must only be called once."};
    }
    void connectWarningsFailTheTest()
    {
        QFETCH(QStringList, functions);
        QFETCH(bool, passes);
        QFETCH(QStringList, output);
        QProcess probe;
        // Puts standard error into the same text as the test results, so one search covers both.
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(RD_TEST_BIN_DIR "/ConnectWarningProbe"), functions);
        QVERIFY2(probe.waitForFinished(60000), qPrintable(probe.errorString()));
        const QString text = QString::fromLocal8Bit(probe.readAll());
        // Checked before the exit code, which means nothing after a crash; otherwise a crashed
        // probe could pass for one of the expected failures.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        // Rows that expect failure accept any non-zero code, since QtTest returns the number of
        // failed tests.
        QVERIFY2((probe.exitCode() == 0) == passes, qPrintable(text));
        for (const QString& line : output)
            QVERIFY2(text.contains(line), qPrintable(line + QStringLiteral("\n---\n") + text));
    }

    void nginxServesRangesAndConditionals()
    {
        NginxServer nginx;
        QVERIFY(nginx.addFile("a/file.bin", QByteArray("0123456789")));
        QVERIFY2(nginx.start(), qPrintable(nginx.errorText()));
        QNetworkAccessManager nam;
        // Goes straight to the loopback server, whatever proxy the application has set.
        nam.setProxy(QNetworkProxy::NoProxy);
        std::unique_ptr<QNetworkReply> whole(get(nam, nginx.url("/a/file.bin")));
        QCOMPARE(whole->readAll(), QByteArray("0123456789"));
        // The tag nginx gave this file is sent back below in If-None-Match, where an unchanged
        // file must answer 304 instead of the body.
        const QByteArray etag = whole->rawHeader("ETag");
        QVERIFY(!etag.isEmpty());
        // Both ends of a byte range are inclusive: 2-4 of "0123456789" is the three bytes "234".
        std::unique_ptr<QNetworkReply> part(get(nam, nginx.url("/a/file.bin"), {{"Range", "bytes=2-4"}}));
        QCOMPARE(part->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
        QCOMPARE(part->readAll(), QByteArray("234"));
        // The last offset of the ten-byte file is 9, so a range starting at 20 cannot be met and
        // gives 416.
        std::unique_ptr<QNetworkReply> outside(get(nam, nginx.url("/a/file.bin"), {{"Range", "bytes=20-"}}));
        QCOMPARE(outside->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 416);
        std::unique_ptr<QNetworkReply> same(get(nam, nginx.url("/a/file.bin"), {{"If-None-Match", etag}}));
        QCOMPARE(same->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 304);
        // Read while the server runs, as the check after stop() needs the old id.
        const qint64 pid = nginx.pid();
        nginx.stop();
        QVERIFY(processGone(pid));
    }

    void squidAsksForCredentials()
    {
        SquidProxy squid;
        QVERIFY(squid.addUser("alice", "right"));
        QVERIFY2(squid.start(), qPrintable(squid.errorText()));
        TestHttpServer origin;
        QVERIFY(origin.listen());
        origin.setResponse("/x", TestHttpServer::Response::ok("through"));

        QNetworkAccessManager good;
        good.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", squid.port(), "alice", "right"));
        std::unique_ptr<QNetworkReply> ok(get(good, origin.url("/x")));
        QCOMPARE(ok->readAll(), QByteArray("through"));
        QCOMPARE(origin.requests().size(), 1);

        // A separate manager, because the first one caches the proxy credentials that worked and
        // could use them again.
        QNetworkAccessManager bad;
        bad.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", squid.port(), "alice", "wrong"));
        std::unique_ptr<QNetworkReply> refused(get(bad, origin.url("/x")));
        QCOMPARE(refused->error(), QNetworkReply::ProxyAuthenticationRequiredError);
        // Still the one request from before: the proxy refused the wrong password itself and
        // passed nothing on to the origin.
        QCOMPARE(origin.requests().size(), 1);
        // Shows that the traffic really went through squid and did not reach the origin directly.
        QVERIFY(squid.accessLog().contains("/x"));

        const qint64 pid = squid.pid();
        squid.stop();
        QVERIFY(processGone(pid));
    }

    void tlsServerTrustedThroughTestCa()
    {
        TestCertificates certs;
        QVERIFY2(certs.create(), qPrintable(certs.errorText()));
        TestHttpServer server;
        QVERIFY(server.enableTls(certs.serverCertificate(), certs.serverKey()));
        QVERIFY(server.listen());
        server.setResponse("/s", TestHttpServer::Response::ok("secure"));
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);

        // Without the test CA among the trusted certificates the handshake itself must fail; this
        // proves that the success further down comes from the added CA.
        std::unique_ptr<QNetworkReply> untrusted(get(nam, server.url("/s")));
        QCOMPARE(untrusted->error(), QNetworkReply::SslHandshakeFailedError);

        QNetworkRequest request(server.url("/s"));
        QSslConfiguration conf = request.sslConfiguration();
        // Replaces the CA list for this request alone; the process-wide default stays as it was.
        conf.setCaCertificates(QSslCertificate::fromPath(certs.caCertificate()));
        request.setSslConfiguration(conf);
        // A new manager: one keeps the TLS settings of its first connection to a host.
        QNetworkAccessManager nam2;
        nam2.setProxy(QNetworkProxy::NoProxy);
        // get() builds its own request from a URL and cannot carry the TLS settings, so its
        // sending and waiting are repeated here.
        std::unique_ptr<QNetworkReply> trusted(nam2.get(request));
        QSignalSpy finished(trusted.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(trusted->error(), QNetworkReply::NoError);
        QCOMPARE(trusted->readAll(), QByteArray("secure"));
    }

    void inProcessServerFaults_data()
    {
        // Both enums travel as int: the fault is cast back for withFault(), and the reply's error
        // is cast to int for the comparison.
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("error");
        QTest::addColumn<QByteArray>("received");
        // The test passes a ten-byte body and the number 5, so the client keeps "01234" and then
        // sees the connection close. The other row ends with the same error but no body at all.
        QTest::newRow("drop in body") << int(TestHttpServer::Fault::DropInBody)
                                      << int(QNetworkReply::RemoteHostClosedError) << QByteArray("01234");
        QTest::newRow("close at once") << int(TestHttpServer::Fault::CloseAtOnce)
                                       << int(QNetworkReply::RemoteHostClosedError) << QByteArray();
    }

    void inProcessServerFaults()
    {
        QFETCH(int, fault);
        QFETCH(int, error);
        QFETCH(QByteArray, received);
        TestHttpServer server;
        QVERIFY(server.listen());
        server.setResponse("/f", TestHttpServer::Response::withFault(TestHttpServer::Fault(fault), "0123456789", 5));
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        std::unique_ptr<QNetworkReply> reply(get(nam, server.url("/f")));
        QCOMPARE(int(reply->error()), error);
        QCOMPARE(reply->readAll(), received);
        // (the network layer may retry an idempotent request once)
        QVERIFY(!server.requests().isEmpty());
        // Relies on the check above, since at(0) needs a non-empty list. Only the first entry is
        // examined, so a retry does no harm.
        QCOMPARE(server.requests().at(0).method, QByteArray("GET"));
    }

    void inProcessServerHonoursOrIgnoresRange()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.setResponse("/r", TestHttpServer::Response::ok("abcdef"));
        TestHttpServer::Response ignoring = TestHttpServer::Response::ok("abcdef");
        // Same body as /r, so the two answers differ only by this switch.
        ignoring.rangeHonoured = false;
        server.setResponse("/i", ignoring);
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        // An open range runs to the end: of the six bytes, offsets 3 to 5 are sent, giving "def"
        // and "bytes 3-5/6".
        std::unique_ptr<QNetworkReply> r(get(nam, server.url("/r"), {{"Range", "bytes=3-"}}));
        QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
        QCOMPARE(r->rawHeader("Content-Range"), QByteArray("bytes 3-5/6"));
        QCOMPARE(r->readAll(), QByteArray("def"));
        std::unique_ptr<QNetworkReply> i(get(nam, server.url("/i"), {{"Range", "bytes=3-"}}));
        QCOMPARE(i->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(i->readAll(), QByteArray("abcdef"));
        // The last request is the one for /i. Its Range header did arrive, so the full body with
        // status 200 comes from the switch and not from a header lost on the way.
        QCOMPARE(server.lastRequest().header("range"), QByteArray("bytes=3-"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_TestSupport)
#include "tst_TestSupport.moc"
