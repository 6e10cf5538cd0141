// ServerRequest against the local test server: bytes on the wire, status and
// error mapping, done()/unresponsive() exactly once, the first-response
// time-out, the whole reply's deadline, an answer refused as it arrives,
// abort, the request or its manager going mid-exchange, 304, redirects (bounded, same scheme, credentials kept to
// their origin), TLS with the shipped root certificate, the response cache
// and what reaches the log.
#include "LogCapture.h"
#include "NetworkAccessManager.h"
#include "ServerRequest.h"
#include "SystemConfig.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "TestProcess.h"
#include "TlsTrust.h"

#include <QNetworkReply>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest/QtTest>

using Response = TestHttpServer::Response;
// Lets a Response be a test data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(TestHttpServer::Response)

namespace
{
// Runs one exchange and counts the signals.
struct Exchange
{
    // The spies are connected before a request is sent, so a signal emitted from inside
    // SendRequest is counted as well.
    explicit Exchange(ServerRequest* request)
        : r(request)
        , done(request, &ServerRequest::done)
        , unresponsive(request, &ServerRequest::unresponsive)
    {
        // Notes how many unresponsive() signals had come by the time of done(), which the final
        // counts cannot tell. The connection lasts as long as the request, so done() must not come
        // once the Exchange is gone.
        QObject::connect(request, &ServerRequest::done, [this] { unresponsiveAtDone = unresponsive.count(); });
    }
    // Takes method, body, follow and accept in this order, whereas SendRequest wants accept before
    // method. Both are const char*, so the compiler does not notice a swap.
    bool Send(NetworkAccessManager* manager, const QUrl& url, const char* method = nullptr,
              const QByteArray& body = QByteArray(), bool follow = false, const char* accept = nullptr)
    {
        r->SendRequest(manager, url, accept, method, body, follow);
        // The count is checked first because wait() only sees signals that come after it is
        // called. A result of false means that done() did not come within 10 seconds.
        return done.count() > 0 || done.wait(10000);
    }
    ServerRequest* r;
    QSignalSpy done;
    QSignalSpy unresponsive;
    // Stays at -1 until done() has come, which keeps "no done() yet" apart from "done() without
    // unresponsive()", which is 0.
    int unresponsiveAtDone = -1;
};

// Records the chunk sizes and the body size at each call.
class ChunkRecorder : public ServerRequest
{
public:
    using ServerRequest::ServerRequest;
    QList<QPair<qint64, int>> calls;
    using ServerRequest::onError;

protected:
    // Body() is read during the call, so the second number shows whether the piece had already
    // been appended by then.
    void ReportBytesRead(qint64 aBytes) override { calls << qMakePair(aBytes, Body().size()); }
};

// Keeps copies of what it was shown, because the reply is not there any more when a test looks at
// the results after done().
class Inspector : public IServerRequestInspector
{
public:
    bool InspectRequest(const QDateTime& aSendTime, QNetworkReply* aReply, const QByteArray& aBody, bool) override
    {
        sendTime = aSendTime;
        url = aReply->url();
        body = aBody;
        return true;
    }
    QDateTime sendTime;
    QUrl url;
    QByteArray body;
};

// Counts the replies the manager still owns as children. Replies given up with deleteLater() would
// linger until the event loop gets to them, so those deletions are carried out first; what is then
// left has not been released.
int RepliesLeft(QObject* manager)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return manager->findChildren<QNetworkReply*>().size();
}
} // namespace

// Each test and data row gets a new manager and a new server from init(), so connections, cache
// and recorded requests start empty. The data directory with its Resources folder is shared by the
// whole class, so a test that puts a root certificate there must remove it again.
class tst_ServerRequest : public QObject
{
    Q_OBJECT

    QTemporaryDir iRoot;
    std::unique_ptr<NetworkAccessManager> iManager;
    // Made from the manager in init() and forgotten in cleanup() right after the manager is reset,
    // so it is valid only within one test.
    TestHttpServer* iServer = nullptr;

    // The TLS test copies its root here. QFile::copy does not create directories, which is why
    // initTestCase() makes Resources.
    QString RootCertificatePath() const
    {
        return iRoot.filePath(QStringLiteral("Resources/") + QLatin1String(ServerRequest::kRootCertificateFile));
    }

    static constexpr int kShortTimeout = 150;

    // Runs the event loop past kShortTimeout from now: until an exchange
    // started now with that time-out, against a path that never answers,
    // has timed out.
    void RunPastTimeout()
    {
        // The sentinel starts after the exchange under test and has the same time-out, so when its
        // done() arrives the earlier timer has had its chance to fire. This follows the real
        // timers where a fixed pause would have to guess.
        iServer->setResponse("/never", Response::withFault(TestHttpServer::Fault::Stall));
        ServerRequest sentinel(nullptr);
        sentinel.SetTimeout(kShortTimeout);
        QSignalSpy done(&sentinel, &ServerRequest::done);
        sentinel.SendRequest(iManager.get(), iServer->url("/never"), nullptr, nullptr, QByteArray(), false);
        // A failed check returns from this helper only; the calling test is marked as failed but
        // goes on.
        QVERIFY(done.wait(5000));
        QCOMPARE(sentinel.ErrorCode(), int(QNetworkReply::TimeoutError));
    }

private slots:
    void initTestCase()
    {
        // A proxy named in the environment of the person running the tests could otherwise take
        // the requests away from the local server.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy"})
            qunsetenv(name);
        SystemConfig::SetTestPath(iRoot.path());
        QVERIFY(QDir(iRoot.path()).mkpath(QStringLiteral("Resources")));
    }

    void init()
    {
        // A manager per test also keeps an earlier test's response cache out:
        // responseCacheAnswersAllowedUrls expects to start without one.
        iManager.reset(new NetworkAccessManager(nullptr));
        iManager->SetChainedProxy(ProxyChain());
        iServer = new TestHttpServer(iManager.get());
        QVERIFY(iServer->listen());
    }

    void cleanup()
    {
        // The manager goes first, then the pointer to the server that was built on it is cleared,
        // so that it does not dangle between tests.
        iManager.reset();
        iServer = nullptr;
    }

    void headersGoOutInOrder()
    {
        iServer->setResponse("/h", Response::ok("x"));
        ServerRequest request(nullptr);
        // Before anything is sent the request must read as neutral: no status, no error and no
        // response.
        QCOMPARE(request.StatusCode(), 0);
        QCOMPARE(request.ErrorCode(), 0);
        QVERIFY(request.ErrorString().isEmpty());
        QVERIFY(!request.ResponseReceived());
        // X-Zeta is added before X-Alpha but expected after it on the wire, and X-Alpha is added
        // twice to show that the later value replaces the earlier one.
        request.AddHeader("X-Zeta", "1");
        request.AddHeader("X-Alpha", "first");
        request.AddHeader("X-Alpha", "second");
        request.SetLastModified("Tue, 02 Jan 2024 03:04:05 GMT");
        Exchange exchange(&request);
        QVERIFY(exchange.Send(iManager.get(), iServer->url("/h")));
        const TestHttpServer::Request sent = iServer->lastRequest();
        QList<QByteArray> names = sent.headerNames();
        // Ours first, in this order; the network layer's own follow.
        const QList<QByteArray> ours = {"User-Agent", "Accept", "If-Modified-Since", "X-Alpha", "X-Zeta"};
        // Headers of the network layer are skipped and the order of the rest is kept. A header
        // sent twice would appear twice here and fail the comparison.
        QList<QByteArray> seen;
        for (const QByteArray& n : names) {
            if (ours.contains(n))
                seen << n;
        }
        QCOMPARE(seen, ours);
        QCOMPARE(sent.header("user-agent"), SystemConfig::UserAgent().toUtf8());
        // No accept value was passed to Send, so this is the default; methods() covers an explicit
        // one.
        QCOMPARE(sent.header("accept"), QByteArray("application/xml"));
        QCOMPARE(sent.header("x-alpha"), QByteArray("second"));
        QCOMPARE(sent.header("if-modified-since"), QByteArray("Tue, 02 Jan 2024 03:04:05 GMT"));
        QVERIFY(request.ResponseReceived());
        QCOMPARE(request.Body(), QByteArray("x"));
    }

    void methods_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("onTheWire");
        QTest::addColumn<QByteArray>("bodyOnTheWire");
        // The method is matched by case: "post" and even "posting" go out as POST, "head" as HEAD,
        // while "POST" and "Head" fall back to GET. The body is expected on the wire for POST
        // only.
        QTest::newRow("post") << QByteArray("post") << QByteArray("POST") << QByteArray("payload");
        QTest::newRow("posting") << QByteArray("posting") << QByteArray("POST") << QByteArray("payload");
        QTest::newRow("POST in capitals") << QByteArray("POST") << QByteArray("GET") << QByteArray();
        QTest::newRow("head") << QByteArray("head") << QByteArray("HEAD") << QByteArray();
        QTest::newRow("Head") << QByteArray("Head") << QByteArray("GET") << QByteArray();
        QTest::newRow("get with a body") << QByteArray("get") << QByteArray("GET") << QByteArray();
        // A null array becomes a null pointer in the test, which is different from passing an
        // empty string.
        QTest::newRow("null") << QByteArray() << QByteArray("GET") << QByteArray();
    }

    void methods()
    {
        QFETCH(QByteArray, method);
        iServer->setResponse("/m", Response::ok("answer"));
        ServerRequest request(nullptr);
        Exchange exchange(&request);
        // The same payload is handed over in each row, so the rows with an empty body show that it
        // was dropped and not merely absent.
        QVERIFY(exchange.Send(iManager.get(), iServer->url("/m"), method.isNull() ? nullptr : method.constData(),
                              "payload", false, "text/plain"));
        QTEST(iServer->lastRequest().method, "onTheWire");
        QTEST(iServer->lastRequest().body, "bodyOnTheWire");
        QCOMPARE(iServer->lastRequest().header("accept"), QByteArray("text/plain"));
    }

    void outcomes_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("unresponsive");
        QTest::addColumn<bool>("received");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("200") << Response::ok("fine") << false << 200 << 0 << false << true << QByteArray("fine");
        // A 404 does not count as unresponsive, since the server did answer, whereas the 500 below
        // does. In both cases ResponseReceived() is false although the body is kept.
        QTest::newRow("404 is a content error") << Response::withStatus(404, "missing") << false << 404 << 203 << false
                                                << false << QByteArray("missing");
        QTest::newRow("500 is a server error") << Response::withStatus(500, "oops") << false << 500 << 401 << true
                                               << false << QByteArray("oops");
        // The response is a mere filler here: the request goes to the closed port and does not
        // reach the test server.
        QTest::newRow("connection refused") << Response() << true << 0 << 1 << true << false << QByteArray();
        // The connection drops after 4 of the 10 bytes. The headers had arrived, so the status is
        // 200 next to error 2, and the 4 bytes remain in the body.
        QTest::newRow("closed mid-body") << Response::withFault(TestHttpServer::Fault::DropInBody, "0123456789", 4)
                                         << false << 200 << 2 << true << false << QByteArray("0123");
        QTest::newRow("malformed status line") << Response::rawBytes("NOT-HTTP garbage\r\n\r\n") << false << 0 << 2
                                               << true << false << QByteArray();
        // A line without a colon among the headers is tolerated: the Content-Length after it still
        // counts and the 2 bytes of body arrive.
        QTest::newRow("header line without colon")
            << Response::rawBytes("HTTP/1.1 200 OK\r\nthis is not a header\r\nContent-Length: 2\r\n\r\nok") << false
            << 200 << 0 << false << true << QByteArray("ok");
    }

    void outcomes()
    {
        QFETCH(Response, response);
        QFETCH(bool, closedPort);
        QFETCH(int, error);
        iServer->setResponse("/o", response);
        QUrl url = iServer->url("/o");
        // Made in each row but used only when closedPort is set. It lives to the end of the test,
        // beyond the exchange that needs its port.
        const ClosedPort closed;
        if (closedPort)
            url.setPort(closed.port());
        ServerRequest request(nullptr);
        Exchange exchange(&request);
        QVERIFY(exchange.Send(iManager.get(), url));
        QTEST(request.StatusCode(), "status");
        QCOMPARE(request.ErrorCode(), error);
        QTEST(request.Body(), "body");
        QTEST(request.ResponseReceived(), "received");
        // Compares whether there was exactly one signal with the column. Two signals would read as
        // false here and could pass in a row that expects none, so the next check limits the
        // count.
        QTEST(exchange.unresponsive.count() == 1, "unresponsive");
        QVERIFY(exchange.unresponsive.count() <= 1);
        // Equal counts mean that no unresponsive() followed done(); a late one would make the
        // final count larger than the one noted.
        QCOMPARE(exchange.unresponsiveAtDone, exchange.unresponsive.count()); // before done()
        QCOMPARE(request.ErrorString().isEmpty(), error == 0);
        // Nothing more arrives later: a second exchange on another object ends first.
        iServer->setResponse("/next", Response::ok("n"));
        // The second exchange keeps the event loop running, which gives a stray signal of the
        // first one time to show up before the counts are compared.
        ServerRequest next(nullptr);
        QVERIFY(Exchange(&next).Send(iManager.get(), iServer->url("/next")));
        QCOMPARE(exchange.done.count(), 1);
        QCOMPARE(RepliesLeft(iManager.get()), 0);
    }

    void firstResponseTimeout()
    {
        iServer->setResponse("/stall", Response::withFault(TestHttpServer::Fault::Stall));
        ServerRequest request(nullptr);
        // The server accepts the request and stays silent, so only this limit can end the
        // exchange; the 10 seconds in Send are far away.
        request.SetTimeout(150);
        Exchange exchange(&request);
        QVERIFY(exchange.Send(iManager.get(), iServer->url("/stall")));
        QCOMPARE(request.ErrorCode(), 4);
        QCOMPARE(ServerRequest::UserFriendlyErrorString(QNetworkReply::NetworkError(request.ErrorCode())),
                 QStringLiteral("Timeout Error"));
        QCOMPARE(exchange.unresponsive.count(), 1);
        QCOMPARE(exchange.unresponsiveAtDone, 1);
        QCOMPARE(exchange.done.count(), 1);
        QCOMPARE(RepliesLeft(iManager.get()), 0);
    }

    void startedTransferDoesNotTimeOut()
    {
        iServer->setResponse("/slow", Response::withFault(TestHttpServer::Fault::StallInBody, "0123456789", 3));
        ServerRequest request(nullptr);
        // The wait below lasts six times as long as this time-out. The first 3 bytes of the body
        // came, so the time-out must have been called off.
        request.SetTimeout(100);
        Exchange exchange(&request);
        // Sent directly and not through Send, which would wait for a done() that is not supposed
        // to come.
        request.SendRequest(iManager.get(), iServer->url("/slow"), nullptr, nullptr, QByteArray(), false);
        QVERIFY(!exchange.done.wait(600));
        QCOMPARE(exchange.unresponsive.count(), 0);
        QCOMPARE(request.Body(), QByteArray("012"));
        // The server would hold the body back for good, so the test ends the exchange itself.
        request.Abort();
    }

    // The first-answer time-out stops at the headers; a deadline bounds the
    // whole exchange, so a server that trickles or stalls its body (with or
    // without a length) cannot hold it open. An answer that ends in time is
    // not touched.
    void replyDeadlineEndsTheExchange_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<bool>("inTime");
        Response trickle = Response::withFault(TestHttpServer::Fault::Trickle, QByteArray(400, 't'));
        // 400 bytes at one every 20 ms make the 8 s, twenty times the deadline of 400 ms, so a
        // slow machine cannot finish the body in time by chance.
        trickle.trickleMs = 20; // 8 s for the whole body
        Response trickleNoLength = trickle;
        trickleNoLength.noContentLength = true;
        QTest::newRow("trickled body") << trickle << false;
        QTest::newRow("trickled body without length") << trickleNoLength << false;
        QTest::newRow("stalled body") << Response::withFault(TestHttpServer::Fault::StallInBody, "0123456789", 3) << false;
        QTest::newRow("in time") << Response::ok(QByteArray(100000, 'o')) << true;
    }

    void replyDeadlineEndsTheExchange()
    {
        QFETCH(Response, response);
        QFETCH(bool, inTime);
        iServer->setResponse("/slow", response);
        ServerRequest request(nullptr);
        // Far above the deadline, so a TimeoutError after about 400 ms can only be the deadline's.
        request.SetTimeout(5000);
        request.SetReplyDeadline(400);
        Exchange exchange(&request);
        QVERIFY(exchange.Send(iManager.get(), iServer->url("/slow")));
        QCOMPARE(exchange.done.count(), 1);
        // The headers arrived in each row, so the status stays 200 even when the deadline ends the
        // exchange.
        QCOMPARE(request.StatusCode(), 200);
        if (inTime) {
            QCOMPARE(request.ErrorCode(), 0);
            QCOMPARE(exchange.unresponsiveAtDone, 0);
            QCOMPARE(request.Body().size(), 100000);
        } else {
            QCOMPARE(request.ErrorCode(), int(QNetworkReply::TimeoutError));
            QCOMPARE(request.ErrorString(), QStringLiteral("The answer did not end within 400 ms"));
            QCOMPARE(exchange.unresponsiveAtDone, 1);
            QVERIFY(!request.ResponseReceived());
            // Less than the full 400 bytes of the trickled body; the stalled row has at most 3.
            QVERIFY(request.Body().size() < 400);
        }
        // Longer than the deadline itself. In the "in time" row this shows that the deadline's
        // timer was stopped with the answer and does not end it a second time.
        QVERIFY(!exchange.done.wait(600)); // nothing more after it
        QCOMPARE(exchange.unresponsive.count(), inTime ? 0 : 1);
        QCOMPARE(RepliesLeft(iManager.get()), 0);
    }

    // A subclass that judges the body as it arrives can refuse it: nothing
    // more of it is read, the refused piece is not kept, and the exchange
    // ends as an unanswered one.
    void refusedChunkEndsTheExchange()
    {
        // A non-empty string from CheckChunk refuses the piece and becomes the error text; an
        // empty one lets it through. With full pieces of 1024 bytes the third ends at 3072, beyond
        // 3000, and is refused, leaving a body of 2048 bytes.
        class Refuser : public ServerRequest
        {
        public:
            using ServerRequest::ServerRequest;
            QList<QPair<qint64, qint64>> pieces; // offset, size

        protected:
            QString CheckChunk(qint64 aOffset, const char*, qint64 aCount) override
            {
                pieces << qMakePair(aOffset, aCount);
                return aOffset + aCount > 3000 ? QStringLiteral("enough") : QString();
            }
        };
        // 4 MiB is far more than the 3000 bytes accepted, so most of the answer is still to come
        // when the piece is refused.
        iServer->setResponse("/large", Response::ok(QByteArray(4 << 20, 'l')));
        Refuser request(nullptr);
        Exchange exchange(&request);
        QVERIFY(exchange.Send(iManager.get(), iServer->url("/large")));
        QVERIFY(!request.pieces.isEmpty());
        // Each piece must start where the one before it ended, so the offsets have neither gaps
        // nor repeats.
        qint64 offset = 0;
        for (const auto& piece : request.pieces) {
            QCOMPARE(piece.first, offset);
            offset += piece.second;
        }
        QVERIFY(offset > 3000);
        // The last piece is the refused one. Its offset is the sum of the pieces before it, so
        // equality shows that they were kept and it was not. Comparing with the offset allows for
        // pieces smaller than 1024 bytes.
        QCOMPARE(qint64(request.Body().size()), request.pieces.last().first);
        QCOMPARE(request.ErrorCode(), int(QNetworkReply::UnknownContentError));
        QCOMPARE(request.ErrorString(), QStringLiteral("enough"));
        QCOMPARE(exchange.unresponsiveAtDone, 1);
        QCOMPARE(exchange.done.count(), 1);
        QCOMPARE(RepliesLeft(iManager.get()), 0);
    }

    void abortIsSilent()
    {
        iServer->setResponse("/stall", Response::withFault(TestHttpServer::Fault::Stall));
        ServerRequest idle(nullptr);
        // Aborting a request that was never sent must do nothing, not even set the cancelled
        // error.
        idle.Abort();
        QCOMPARE(idle.ErrorCode(), 0);

        ServerRequest request(nullptr);
        request.SetTimeout(100);
        Exchange exchange(&request);
        request.SendRequest(iManager.get(), iServer->url("/stall"), nullptr, nullptr, QByteArray(), false);
        // Makes sure that the request has reached the server, so that Abort() meets an exchange
        // under way.
        QVERIFY(iServer->waitForRequests(1));
        request.Abort();
        // 5 is OperationCanceledError: the caller can read that the exchange was aborted, though
        // no signal tells of it.
        QCOMPARE(request.ErrorCode(), 5);
        QVERIFY(!exchange.done.wait(400)); // past the time-out: nothing
        QCOMPARE(exchange.unresponsive.count(), 0);
        QCOMPARE(RepliesLeft(iManager.get()), 0);
    }

    // A reply aborted around its failure ends once (the framework's warning
    // about a second end fails the test): aborted while the failure the
    // network layer queued for it is on its way (a scheme the network layer
    // does not know fails by a call queued on this thread, so that the
    // failure surely is), or once it has failed and its end is on its way
    // (unresponsive() comes from the failure, before the end).
    void abortAroundItsFailure_data()
    {
        QTest::addColumn<bool>("afterFailure");
        QTest::newRow("failure on its way") << false;
        QTest::newRow("failed, its end on its way") << true;
    }

    void abortAroundItsFailure()
    {
        QFETCH(bool, afterFailure);
        ServerRequest request(nullptr);
        Exchange exchange(&request);
        if (!afterFailure) {
            request.SendRequest(iManager.get(), QUrl(QStringLiteral("nosuch://127.0.0.1/status")), nullptr, nullptr,
                                QByteArray(), false);
            // Called before the event loop runs again, so the queued failure has not been
            // delivered yet; processEvents() then delivers it to a request already aborted.
            request.Abort();
            QCoreApplication::processEvents();
        } else {
            // Listening and closing at once yields a port number on which nobody answers, so the
            // connection is refused.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            // Runs Abort() from inside the unresponsive() signal, which comes after the failure
            // and before done(). The spy was connected earlier and so has counted the signal by
            // then.
            connect(&request, &ServerRequest::unresponsive, &request, &ServerRequest::Abort);
            request.SendRequest(iManager.get(), QUrl(QStringLiteral("http://127.0.0.1:%1/status").arg(port)), nullptr,
                                nullptr, QByteArray(), false);
            QVERIFY(exchange.unresponsive.wait(10000));
        }
        QCOMPARE(request.ErrorCode(), int(QNetworkReply::OperationCanceledError));
        QCOMPARE(RepliesLeft(iManager.get()), 0);
        // An aborted exchange stays without done(), even when its failure had already been
        // signalled.
        QCOMPARE(exchange.done.count(), 0);
    }

    // The owner of the network access manager goes mid-exchange and takes
    // the answer with it, while the request lives on: the exchange ends once,
    // from the event loop, as one that could not be sent, whether its first
    // answer was awaited or its body stalled; nothing follows at the
    // time-out.
    void managerGoesFirst_data()
    {
        QTest::addColumn<Response>("response");
        // The status to wait for before the manager is deleted: 0 while no headers have come, 200
        // once they have and the body stalls.
        QTest::addColumn<int>("status");
        QTest::newRow("before the headers") << Response::withFault(TestHttpServer::Fault::Stall) << 0;
        QTest::newRow("in the body") << Response::withFault(TestHttpServer::Fault::StallInBody, "0123456789", 3) << 200;
    }

    void managerGoesFirst()
    {
        QFETCH(Response, response);
        QFETCH(int, status);
        iServer->setResponse("/owned", response);
        // Only the manager hangs on this owner. The server was made from iManager and survives the
        // deletion, and the request has no parent at all.
        auto* owner = new QObject;
        auto* manager = new NetworkAccessManager(owner);
        manager->SetChainedProxy(ProxyChain());
        ServerRequest request(nullptr);
        request.SetTimeout(kShortTimeout);
        Exchange exchange(&request);
        request.SendRequest(manager, iServer->url("/owned"), nullptr, nullptr, QByteArray(), false);
        QVERIFY(iServer->waitForRequests(1));
        // Polls until the exchange has reached the stage the row asks for. With 0 it passes at
        // once; with 200 it waits for the headers, so that the deletion really falls into the
        // body.
        QTRY_COMPARE(request.StatusCode(), status);
        delete owner;
        // A done() sent from within the deletion could run a handler that uses the half-destroyed
        // manager, so it has to wait for the event loop.
        QCOMPARE(exchange.done.count(), 0); // not from inside the manager's end
        QVERIFY(exchange.done.wait(5000));
        QCOMPARE(request.ErrorCode(), int(QNetworkReply::UnknownNetworkError));
        QCOMPARE(exchange.unresponsiveAtDone, 1);
        // The request still exists and its own time-out has now passed; the counts below must stay
        // at one each.
        RunPastTimeout();
        QCOMPARE(exchange.done.count(), 1);
        QCOMPARE(exchange.unresponsive.count(), 1);
        request.Abort(); // nothing left to abort
        // The server still holds the exchange it was told to stall, so its connection is closed
        // here.
        iServer->closeConnections();
    }

    // The request goes mid-exchange (its owner was deleted): no signal, its
    // answer is aborted rather than left running for the manager, and its
    // time-out never fires.
    void requestGoesFirst_data() { managerGoesFirst_data(); }

    void requestGoesFirst()
    {
        QFETCH(Response, response);
        QFETCH(int, status);
        iServer->setResponse("/owned", response);
        auto* owner = new QObject;
        // Here the request has the parent and the manager stays, the reverse of managerGoesFirst.
        auto* request = new ServerRequest(owner);
        request->SetTimeout(kShortTimeout);
        QSignalSpy done(request, &ServerRequest::done);
        QSignalSpy unresponsive(request, &ServerRequest::unresponsive);
        request->SendRequest(iManager.get(), iServer->url("/owned"), nullptr, nullptr, QByteArray(), false);
        QVERIFY(iServer->waitForRequests(1));
        QTRY_COMPARE(request->StatusCode(), status);
        // The request pointer dangles from here on. The spies are separate objects and keep their
        // counts, so only they and the manager are asked afterwards.
        delete owner;
        // A reply left running would still be a child of the manager here.
        QCOMPARE(RepliesLeft(iManager.get()), 0);
        RunPastTimeout();
        QCOMPARE(done.count(), 0);
        QCOMPARE(unresponsive.count(), 0);
        iServer->closeConnections();
    }

    void notModified()
    {
        iServer->setResponse("/same", Response::withStatus(304));
        ServerRequest request(nullptr);
        request.SetLastModified("Mon, 01 Jan 2024 00:00:00 GMT");
        Exchange exchange(&request);
        QVERIFY(exchange.Send(iManager.get(), iServer->url("/same")));
        QCOMPARE(request.StatusCode(), 304);
        // A 304 brings no new content, so it does not count as a received response even though the
        // server answered.
        QVERIFY(!request.ResponseReceived());
        QVERIFY(request.Body().isEmpty());
        // The date set by the caller is kept, since the answer carries none and the known copy is
        // still good; a 200 without a date clears it instead.
        QCOMPARE(request.LastModified(), QStringLiteral("Mon, 01 Jan 2024 00:00:00 GMT"));
        ServerRequest next(nullptr);
        iServer->setResponse("/next", Response::ok("n"));
        QVERIFY(Exchange(&next).Send(iManager.get(), iServer->url("/next")));
        QCOMPARE(exchange.done.count(), 1);
        QCOMPARE(RepliesLeft(iManager.get()), 0); // the given-up reply is freed
    }

    void lastModifiedComesFromTheAnswer()
    {
        Response dated = Response::ok("d");
        dated.headers << qMakePair(QByteArray("Last-Modified"), QByteArray("Wed, 03 Jan 2024 10:00:00 GMT"));
        iServer->setResponse("/dated", dated);
        iServer->setResponse("/undated", Response::ok("u"));
        ServerRequest a(nullptr), b(nullptr);
        // This date must not survive the answer: the new content came without one, and keeping the
        // old date would attach it to content it does not describe.
        b.SetLastModified("Mon, 01 Jan 2024 00:00:00 GMT");
        QVERIFY(Exchange(&a).Send(iManager.get(), iServer->url("/dated")));
        QVERIFY(Exchange(&b).Send(iManager.get(), iServer->url("/undated")));
        QCOMPARE(a.LastModified(), QStringLiteral("Wed, 03 Jan 2024 10:00:00 GMT"));
        QCOMPARE(b.LastModified(), QString());
    }

    void redirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location"); // "@" is replaced by the server's origin
        QTest::addColumn<bool>("follow");
        QTest::addColumn<bool>("followed");
        // Following is expected for 301, 302 and 307 when asked for and when the target is an
        // absolute URL of the same scheme. In the other rows the redirect itself is the final
        // answer.
        QTest::newRow("301 followed") << 301 << QByteArray("@/target") << true << true;
        QTest::newRow("302 followed") << 302 << QByteArray("@/target") << true << true;
        QTest::newRow("307 followed") << 307 << QByteArray("@/target") << true << true;
        QTest::newRow("303 is an answer") << 303 << QByteArray("@/target") << true << false;
        QTest::newRow("not asked to follow") << 301 << QByteArray("@/target") << false << false;
        QTest::newRow("to https refused") << 302 << QByteArray("https://127.0.0.1:1/target") << true << false;
        QTest::newRow("relative refused") << 302 << QByteArray("/target") << true << false;
        QTest::newRow("no location") << 302 << QByteArray() << true << false;
    }

    void redirects()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QFETCH(bool, follow);
        QFETCH(bool, followed);
        // The port is known only at run time, so "@/target" becomes the server's origin followed
        // by /target here.
        location.replace('@', iServer->url("").toEncoded());
        Response moved = Response::withStatus(status, "moved");
        if (!location.isEmpty())
            moved.headers << qMakePair(QByteArray("Location"), location);
        iServer->setResponse("/start", moved);
        iServer->setResponse("/target", Response::ok("arrived"));
        LogCapture log;
        ServerRequest request(nullptr);
        Exchange exchange(&request);
        // Sends a POST with a body and its own accept value, so that a followed redirect can be
        // checked for repeating all three.
        QVERIFY(exchange.Send(iManager.get(), iServer->url("/start"), "post", "the body", follow, "text/x-test"));
        QCOMPARE(exchange.done.count(), 1);
        // A redirect that is not followed is no error either: the caller gets its status and its
        // body, "moved".
        QCOMPARE(request.ErrorCode(), 0);
        if (followed) {
            QCOMPARE(iServer->requests().size(), 2);
            const TestHttpServer::Request second = iServer->requests().at(1);
            QCOMPARE(second.method, QByteArray("POST"));
            QCOMPARE(second.body, QByteArray("the body"));
            QCOMPARE(second.header("accept"), QByteArray("text/x-test"));
            QCOMPARE(request.StatusCode(), 200);
            QCOMPARE(request.Body(), QByteArray("arrived"));
            // After a redirect the request reports the address it ended at, not the one it was
            // sent to.
            QCOMPARE(request.URl(), QString::fromLatin1(location));
        } else {
            QCOMPARE(iServer->requests().size(), 1);
            QCOMPARE(request.StatusCode(), status);
            QCOMPARE(request.Body(), QByteArray("moved"));
            QCOMPARE(request.URl(), iServer->url("/start").toString());
            // The warning is looked for only where following was asked for and refused because of
            // the location. A 303 or an exchange not asked to follow has no attempt to report.
            if (follow && status != 303)
                QVERIFY(log.Text().contains(QStringLiteral("|Warning|ServerRequest::onMetaDataChanged|Failed to redirect from %1 to %2")
                                                .arg(iServer->url("/start").toString(), QString::fromLatin1(location))));
        }
        QCOMPARE(RepliesLeft(iManager.get()), 0);
    }

    void redirectLoopStopsAfterTen()
    {
        // The page redirects to itself, so only the request's own limit can end the exchange.
        iServer->setRedirect("/loop", iServer->url("/loop").toEncoded(), 302);
        ServerRequest request(nullptr);
        Exchange exchange(&request);
        QVERIFY(exchange.Send(iManager.get(), iServer->url("/loop"), nullptr, QByteArray(), true));
        // The first request comes on top of the redirects allowed, hence the 1. A server that sees
        // one more or one fewer means that the limit is off by one.
        QCOMPARE(iServer->requests().size(), 1 + ServerRequest::kMaxRedirects);
        QCOMPARE(request.ErrorCode(), int(QNetworkReply::TooManyRedirectsError));
        QCOMPARE(exchange.done.count(), 1);
        QVERIFY(!request.ResponseReceived());
        QCOMPARE(RepliesLeft(iManager.get()), 0);
    }

    void credentialsStayWithTheirOrigin_data()
    {
        QTest::addColumn<bool>("otherOrigin");
        QTest::newRow("same origin") << false;
        QTest::newRow("other origin") << true;
    }

    void credentialsStayWithTheirOrigin()
    {
        QFETCH(bool, otherOrigin);
        TestHttpServer other;
        QVERIFY(other.listen());
        // Both servers run on the local host and differ in the port, which is enough to make
        // another origin.
        TestHttpServer* target = otherOrigin ? &other : iServer;
        target->setResponse("/landing", Response::ok("landed"));
        iServer->setRedirect("/post", target->url("/landing").toEncoded(), 307);
        ServerRequest request(nullptr);
        request.AddHeader("Authorization", "Bearer abc123");
        request.AddHeader("Cookie", "session=s1");
        request.AddHeader("X-Auth-Token", "t0k3n");
        // An ordinary header must travel to either origin, so that the missing ones are known to
        // be dropped for being credentials and not because all headers were lost.
        request.AddHeader("X-Device", "kept");
        Exchange exchange(&request);
        QVERIFY(exchange.Send(iManager.get(), iServer->url("/post"), "post", "secret form", true));
        QCOMPARE(request.Body(), QByteArray("landed"));
        const TestHttpServer::Request arrived = target->lastRequest();
        QCOMPARE(arrived.header("x-device"), QByteArray("kept"));
        QCOMPARE(arrived.hasHeader("authorization"), !otherOrigin);
        QCOMPARE(arrived.hasHeader("cookie"), !otherOrigin);
        QCOMPARE(arrived.hasHeader("x-auth-token"), !otherOrigin);
        // The body may hold secrets as well, so at another origin the POST turns into a GET
        // without one. Within the same origin the 307 repeats method and body.
        QCOMPARE(arrived.method, otherOrigin ? QByteArray("GET") : QByteArray("POST"));
        QCOMPARE(arrived.body, otherOrigin ? QByteArray() : QByteArray("secret form"));
    }

    void responseHeaders()
    {
        Response r = Response::ok("<a>hello</a>", "text/xml");
        r.headers << qMakePair(QByteArray("Set-Cookie"), QByteArray("sid=very-secret"));
        iServer->setResponse("/xml", r);
        ServerRequest request(nullptr);
        QVERIFY(Exchange(&request).Send(iManager.get(), iServer->url("/xml")));
        QCOMPARE(request.GetHeader("Content-Type"), QByteArray("text/xml"));
        // Header names are found whatever their case.
        QCOMPARE(request.GetHeader("CONTENT-TYPE"), QByteArray("text/xml"));
        QCOMPARE(request.GetHeader("X-Missing"), QByteArray());
        const QByteArray report = request.ReportAllHeaders();
        // The length 12 is that of <a>hello</a>: 3, 5 and 4 characters. Names come in lower case,
        // and the cookie header is listed while its value must not show.
        QVERIFY2(report.startsWith("[content-length:12] [content-type:text/xml] [set-cookie:"), report.constData());
        QVERIFY(report.endsWith("] "));
        QVERIFY(!report.contains("very-secret"));
        QCOMPARE(request.ContentLength(), qint64(0)); // the reply is given up before done()
    }

    void readsInChunksOfAtMost1024()
    {
        iServer->setResponse("/big", Response::ok(QByteArray(2500, 'b')));
        ChunkRecorder request(nullptr);
        QVERIFY(Exchange(&request).Send(iManager.get(), iServer->url("/big")));
        qint64 total = 0;
        // Full pieces would be 1024, 1024 and 452, together 2500. The network may deliver smaller
        // ones, so the test checks the limit and the sum and not the exact sizes.
        for (const auto& call : request.calls) {
            QVERIFY(call.first > 0 && call.first <= 1024);
            QCOMPARE(qint64(call.second), total); // reported before it is appended
            total += call.first;
        }
        QCOMPARE(total, qint64(2500));
        QCOMPARE(request.Body(), QByteArray(2500, 'b'));
    }

    // An answer beyond the limit is refused as soon as that shows: at its
    // headers when it announces its length (nothing of the body is read),
    // else at the byte that passes the limit. Either way the exchange ends
    // as an unanswered one.
    void bodyBeyondTheLimitEndsTheExchange_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("refused");
        // An upper bound for the bytes read, since how many arrive before a refusal depends on the
        // network. Zero is exact, though: the announced length must be judged before the body is
        // read.
        QTest::addColumn<qint64>("mostRead");
        Response announced = Response::ok(QByteArray(200000, 'h'));
        Response unannounced = announced;
        unannounced.noContentLength = true;
        QTest::newRow("announced length") << announced << QByteArray("get") << true << qint64(0);
        QTest::newRow("no length") << unannounced << QByteArray("get") << true << qint64(50000);
        // Exactly 50000 bytes against a limit of 50000 must pass, so the limit itself is still
        // allowed.
        QTest::newRow("at the limit") << Response::ok(QByteArray(50000, 'h')) << QByteArray("get") << false << qint64(50000);
        // A HEAD's length is that of a body that does not come.
        QTest::newRow("head") << announced << QByteArray("head") << false << qint64(0);
    }

    void bodyBeyondTheLimitEndsTheExchange()
    {
        QFETCH(Response, response);
        QFETCH(QByteArray, method);
        QFETCH(bool, refused);
        QFETCH(qint64, mostRead);
        iServer->setResponse("/huge", response);
        ChunkRecorder request(nullptr);
        // The announced 200000 bytes are four times this limit, so the refusal does not hang on a
        // byte more or less.
        request.SetMaximumBodySize(50000);
        Exchange exchange(&request);
        QVERIFY(exchange.Send(iManager.get(), iServer->url("/huge"), method.constData()));
        qint64 read = 0;
        for (const auto& call : request.calls)
            read += call.first;
        QVERIFY2(read <= mostRead, qPrintable(QString::number(read)));
        QCOMPARE(request.BodyTooLarge(), refused);
        QCOMPARE(exchange.done.count(), 1);
        QCOMPARE(exchange.unresponsiveAtDone, refused ? 1 : 0);
        if (refused) {
            QCOMPARE(request.ErrorCode(), int(QNetworkReply::UnknownContentError));
            QVERIFY(!request.ResponseReceived());
        } else {
            QCOMPARE(request.ErrorCode(), 0);
            // Each byte reported was kept. For the HEAD both sides are 0.
            QCOMPARE(request.Body().size(), int(read));
        }
        QCOMPARE(RepliesLeft(iManager.get()), 0);
    }

    // An answer given up is dropped by the network layer too: a host's
    // connections are few (six), and a refused answer that kept its
    // connection busy left the seventh request to wait for ever.
    void refusedAnswersFreeTheirConnections()
    {
        // 8 MiB against a limit of 1000 bytes: the server is still sending when the answer is
        // refused, so its connection is free again only if the reply is really dropped.
        iServer->setResponse("/large", Response::ok(QByteArray(8 << 20, 'l')));
        // Eight exchanges through one manager go past the six connections, so connections that
        // stay busy would show by the seventh.
        for (int i = 0; i < 8; ++i) {
            ServerRequest request(nullptr);
            // A request left waiting for a connection would end with this time-out, and the
            // failure message would then show its number and error code.
            request.SetTimeout(5000);
            request.SetMaximumBodySize(1000);
            Exchange exchange(&request);
            QVERIFY(exchange.Send(iManager.get(), iServer->url("/large")));
            QVERIFY2(request.BodyTooLarge(), qPrintable(QStringLiteral("exchange %1: error %2").arg(i).arg(request.ErrorCode())));
        }
    }

    void contentErrorsDoNotSignalUnresponsive_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("unresponsive");
        // Codes 201 and 299 stand right outside the quiet range: of the content errors tried, 202
        // to 298 give no signal, while these two do.
        for (int code : {1, 4, 99, 105, 201, 299, 301, 401})
            QTest::newRow(qPrintable(QString::number(code))) << code << true;
        for (int code : {202, 203, 204, 298})
            QTest::newRow(qPrintable(QString::number(code))) << code << false;
    }

    void contentErrorsDoNotSignalUnresponsive()
    {
        QFETCH(int, code);
        // Used for making onError callable from outside. No exchange takes place; the error is
        // handed in directly.
        ChunkRecorder request(nullptr);
        QSignalSpy unresponsive(&request, &ServerRequest::unresponsive);
        request.onError(QNetworkReply::NetworkError(code));
        QCOMPARE(request.ErrorCode(), code);
        QTEST(unresponsive.count() == 1, "unresponsive");
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "No Error";
        QTest::newRow("1") << 1 << "Dizidovion Refused Error";
        QTest::newRow("6") << 6 << "Ssl Handshake Failed Error";
        // 10, 400 and 12345 have no text of their own and share the general one, while 299, 399
        // and 499 have texts for their groups.
        QTest::newRow("10") << 10 << "Unknown Error";
        QTest::newRow("105") << 105 << "Proxy Authentication Required Error";
        QTest::newRow("203") << 203 << "Content Not Found Error";
        QTest::newRow("299") << 299 << "Unknown Content Error";
        QTest::newRow("399") << 399 << "Protocol Failure";
        QTest::newRow("400") << 400 << "Unknown Error";
        QTest::newRow("499") << 499 << "Unknown Server Error";
        QTest::newRow("12345") << 12345 << "Unknown Error";
    }

    void errorTexts()
    {
        QFETCH(int, code);
        QTEST(ServerRequest::UserFriendlyErrorString(QNetworkReply::NetworkError(code)), "text");
    }

    void inspectorHook()
    {
        Inspector first, second;
        QVERIFY(ServerRequestInspectorHook::RegisterInspector(&first));
        // There is one place for an inspector: a second one is refused and the first stays in
        // charge until it is unregistered.
        QVERIFY(!ServerRequestInspectorHook::RegisterInspector(&second));
        QCOMPARE(ServerRequestInspectorHook::GetInspector(), &first);
        iServer->setResponse("/i", Response::ok("inspected"));
        ServerRequest request(nullptr);
        QVERIFY(Exchange(&request).Send(iManager.get(), iServer->url("/i")));
        QCOMPARE(first.url, iServer->url("/i"));
        QCOMPARE(first.body, QByteArray("inspected"));
        QVERIFY(first.sendTime.isValid());
        ServerRequestInspectorHook::UnregisterInspector();
        QVERIFY(ServerRequestInspectorHook::RegisterInspector(&second));
        // The inspectors are local variables, so the hook must be empty before they go; otherwise
        // the next exchange in another test would call into a destroyed object.
        ServerRequestInspectorHook::UnregisterInspector();
        QCOMPARE(ServerRequestInspectorHook::GetInspector(), nullptr);
    }

    void tlsTrustsTheShippedRootOnly_data()
    {
        QTest::addColumn<QString>("root"); // "ca", "other" or "" (no file)
        QTest::addColumn<int>("error");
        QTest::newRow("shipped root signs the server") << "ca" << 0;
        QTest::newRow("unrelated root") << "other" << 6;
        // Without the file the handshake must fail: there is no falling back to other roots.
        QTest::newRow("no root file") << "" << 6;
    }

    void tlsTrustsTheShippedRootOnly()
    {
        QFETCH(QString, root);
        QFETCH(int, error);
        TestCertificates certs;
        QVERIFY2(certs.create(), qPrintable(certs.errorText()));
        // QFile::copy does not overwrite, so a root left from an earlier row would make the copy
        // fail.
        QFile::remove(RootCertificatePath());
        if (root == QLatin1String("ca"))
            QVERIFY(QFile::copy(certs.caCertificate(), RootCertificatePath()));
        else if (root == QLatin1String("other"))
            QVERIFY(QFile::copy(certs.otherCaCertificate(), RootCertificatePath()));
        TlsTrust::Reload(); // the shipped root is read once
        TestHttpServer https;
        QVERIFY(https.enableTls(certs.serverCertificate(), certs.serverKey()));
        // The server asks for a client certificate, so the good row can also check that the
        // request's own certificate was presented.
        https.requestClientCertificate(certs.caCertificate());
        QVERIFY(https.listen());
        https.setResponse("/secure", Response::ok("over tls"));

        LogCapture log;
        ServerRequest request(nullptr);
        QFile keyFile(certs.clientKey());
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        // value(0) gives a null certificate when the file yields none, where an index would run
        // out of range.
        request.AddSSLCertificate(QSslCertificate::fromPath(certs.clientCertificate()).value(0),
                                  QSslKey(keyFile.readAll(), QSsl::Ec));
        Exchange exchange(&request);
        QVERIFY(exchange.Send(iManager.get(), https.url("/secure")));
        QCOMPARE(request.ErrorCode(), error);
        QCOMPARE(exchange.done.count(), 1);
        if (error == 0) {
            QCOMPARE(request.Body(), QByteArray("over tls"));
            // The name the server read from the certificate shows that it was sent and accepted
            // along with its key.
            QCOMPARE(https.lastRequest().clientCertificate, QStringLiteral("rd-test-client"));
        } else {
            QCOMPARE(exchange.unresponsive.count(), 1);
            // The request must not leave before the handshake has succeeded, so neither headers
            // nor body reach a server that is not trusted.
            QVERIFY(https.requests().isEmpty()); // nothing was sent to the untrusted server
            QVERIFY(log.Text().contains("|Warning|ServerRequest::onSSLError|The error is "));
        }
        QFile::remove(RootCertificatePath());
    }

    void responseCacheAnswersAllowedUrls()
    {
        Response page = Response::ok("cacheable");
        // Ten minutes of freshness, so the second request can be answered without asking the
        // server.
        page.headers << qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=600"));
        iServer->setResponse("/c", page);
        // The manager starts without a cache; the first request made with the flag brings it in,
        // as the check after it shows.
        QVERIFY(!iManager->cache());
        ServerRequest first(true, nullptr);
        QVERIFY(Exchange(&first).Send(iManager.get(), iServer->url("/c")));
        QVERIFY(iManager->cache());
        ServerRequest second(true, nullptr);
        QVERIFY(Exchange(&second).Send(iManager.get(), iServer->url("/c")));
        QCOMPARE(second.Body(), QByteArray("cacheable"));
        // Two answers but one request at the server: the second body came from the cache.
        QCOMPARE(iServer->requests().size(), 1);
        // A request without the flag takes the URL off the list: it goes out again.
        ServerRequest plain(nullptr);
        QVERIFY(Exchange(&plain).Send(iManager.get(), iServer->url("/c")));
        QCOMPARE(iServer->requests().size(), 2);
    }

    void secretsStayOutOfTheLog()
    {
        iServer->setResponse("/stall", Response::withFault(TestHttpServer::Fault::Stall));
        LogCapture log;
        ServerRequest request(nullptr);
        // The server stalls, so the exchange ends in the time-out, whose log lines in onTimer
        // describe the request and are the ones at risk of leaking.
        request.SetTimeout(100);
        request.AddHeader("Authorization", "Basic c2MbpeX1HTD0kCu=");
        request.AddHeader("Cookie", "sid=cookie-value-7");
        // One secret and one harmless parameter in the query: the token must vanish from the log
        // while page=2 stays readable.
        QUrl url = iServer->url("/stall?token=query-token-9&page=2");
        Exchange exchange(&request);
        QVERIFY(exchange.Send(iManager.get(), url, "post", "password=body-secret-5"));
        const QString text = log.Text();
        for (const char* secret : {"c2MbpeX1HTD0kCu=", "cookie-value-7", "query-token-9", "body-secret-5"})
            QVERIFY2(!text.contains(QLatin1String(secret)), secret);
        QVERIFY(text.contains("Header. Authorization: <redacted"));
        // The body appears as its size only: "password=" has 9 characters and "body-secret-5" has
        // 13, together 22.
        QVERIFY(text.contains("|ServerRequest::onTimer|Data: 22 bytes"));
        QVERIFY(text.contains("page=2"));
    }
};

QTEST_GUILESS_MAIN(tst_ServerRequest)
#include "tst_ServerRequest.moc"
