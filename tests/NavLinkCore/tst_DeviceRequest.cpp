// Device requests: the queue items' names and flags, the reading of a reply's
// Date header, and single exchanges with the device peer (URL, method,
// headers, body) including redirects that leave the device or loop, a
// device whose address is not known, a reply nested too deep, hostile
// replies (entities, encodings that hide their nesting, too many
// attributes) and error pages, which keep their HTTP status.
#include "ConnectorTestSupport.h"
#include "DeviceRequest.h"
#include "DeviceRequestItem.h"
#include "HostileXml.h"
#include "MakerNames.h"
#include "NavLinkCoreGlobals.h"
#include "NetworkAccessManager.h"
#include "TestHttpServer.h"

#include <QSignalSpy>

// Sends single device requests to the scripted peer the base class provides and compares what the
// caller sees (signals, error code, status, body) with what the peer received and what was logged.
// An exchange test makes a device, gives it the peer's address with Place(), scripts the next
// answer, sends, waits for done() and then reads the result. Peer, property store and log belong
// to the base class and are shared by the tests, so init() resets them before each row. The name,
// constant, date text and port tests send nothing.
class tst_DeviceRequest : public ConnectorTestBase
{
    Q_OBJECT

    // Runs one request to its done() signal.
    bool Finish(DeviceRequest& aRequest)
    {
        // The spy is made after the request was sent, so a done() emitted inside the send call
        // would be missed and the wait would run its five seconds. It works because the signal
        // comes from the event loop, which wait() runs.
        QSignalSpy done(&aRequest, &ServerRequest::done);
        return done.wait(5000);
    }

private slots:
    // Qt Test runs StartBase() once, ResetBase() before each data row and StopBase() once at the
    // end, so a script or stored property left by one row must be gone before the next.
    void initTestCase() { StartBase(); }
    void init() { ResetBase(); }
    void cleanupTestCase() { StopBase(); }

    // Type 7 lies within the range of named types and still answers "unknown", the same as 10 and
    // -1 on either side of it.
    void itemsNameTheirRequest_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << "settings";
        QTest::newRow("1") << 1 << "hello";
        QTest::newRow("2") << 2 << "goodbye";
        QTest::newRow("3") << 3 << "trigger";
        QTest::newRow("4") << 4 << "status";
        QTest::newRow("5") << 5 << "progress";
        QTest::newRow("6") << 6 << "progressupdate";
        QTest::newRow("7 progress-update test") << 7 << "unknown";
        QTest::newRow("8") << 8 << "associatepreconfiguration";
        QTest::newRow("9") << 9 << "authentication";
        QTest::newRow("10 outside") << 10 << "unknown";
        QTest::newRow("-1 outside") << -1 << "unknown";
    }

    // Each row checks the name together with the type questions, so two types cannot be confused:
    // type 6 must answer yes to progress update and no to progress, though both names begin alike.
    void itemsNameTheirRequest()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        // The cast carries the row's plain number into the enum type, which is how 10 and -1 reach
        // the item.
        const DeviceRequestItem item(DeviceRequestItem::EDeviceRequest(type), DeviceRequestItem::EHead,
                                     QStringLiteral("/p?q=1"), QByteArray("b"));
        QCOMPARE(item.RequestAsString(), name);
        QCOMPARE(item.IsHelloRequest(), type == 1);
        QCOMPARE(item.IsGoodByeRequest(), type == 2);
        QCOMPARE(item.IsStatusRequest(), type == 4);
        QCOMPARE(item.IsProgressRequest(), type == 5);
        QCOMPARE(item.IsProgressUpdateRequest(), type == 6);
        // Method, URL and body are the same in each row, so these answers must not depend on the
        // type. A new item has neither flush flag set.
        QVERIFY(item.IsRequestMethodHead());
        QVERIFY(!item.IsRequestMethodPost());
        QVERIFY(!item.IsFlushInProgress());
        QVERIFY(!item.IsFlushRequired());
        QCOMPARE(item.URL(), QStringLiteral("/p?q=1"));
        QCOMPARE(item.PostData(), QByteArray("b"));
    }

    void sharedConstants()
    {
        QCOMPARE(QByteArray(RVL_GLOBALS::gApi), QByteArray("api"));
        QCOMPARE(QByteArray(RVL_GLOBALS::gAttributeDeviceID), QByteArray("deviceid"));
        QCOMPARE(QByteArray(RVL_GLOBALS::gAttributeRescue), QByteArray("rescue"));
        QCOMPARE(RVL_GLOBALS::gTimerShortDelay, 200);
        QCOMPARE(RVL_GLOBALS::gTimerLongDelay, 5000);
        // The prefix is compared with the base plus its path, so the two cannot drift apart. It
        // ends in a slash because the API version follows directly, as in the "2.0" of a hello's
        // namespace.
        QCOMPARE(QByteArray(RVL_GLOBALS::gDeviceNamespacePrefix), QByteArray(RVL_GLOBALS::gNamespaceBase) + "/ns/device/");
    }

    void dateTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date");
        QTest::newRow("rfc 1123") << "Sun, 06 Nov 1994 08:49:37 GMT" << QDate(1994, 11, 6);
        QTest::newRow("names ignore case") << "sun, 06 NOV 1994 08:49:37 GMT" << QDate(1994, 11, 6);
        // The year is taken as written: 94 gives the year 94, not 1994. Code that compares such a
        // date with a four-digit one must allow for that.
        QTest::newRow("rfc 850 keeps two digits") << "Sunday, 06-Nov-94 08:49:37 GMT" << QDate(94, 11, 6);
        QTest::newRow("asctime") << "Sun Nov  6 08:49:37 1994" << QDate(1994, 11, 6);
        QTest::newRow("no seconds") << "Sun Nov 6 08:49 1994" << QDate(1994, 11, 6);
        // The year is the sixth word here, the fifth in the two rows above and the fourth in the
        // RFC 1123 form, so it cannot be read from one fixed position.
        QTest::newRow("zone before year") << "Sun Nov 6 08:49 UTC 1994" << QDate(1994, 11, 6);
        // A month name that is not known still gives a valid date, in January, while a day that is
        // no number gives none.
        QTest::newRow("unknown month is January") << "Sun, 06 Foo 1994 08:49:37 GMT" << QDate(1994, 1, 6);
        QTest::newRow("day no number") << "Sun, xx Nov 1994 08:49:37 GMT" << QDate();
        QTest::newRow("no such day") << "Mon, 31 Feb 2020 00:00:00 GMT" << QDate();
        QTest::newRow("too few parts") << "Sun, 06 Nov" << QDate();
        QTest::newRow("garbage") << "\x01\x02 ;;; !!" << QDate();
        QTest::newRow("empty") << "" << QDate();
    }

    // ParseDate() needs no request object, so the texts go in directly. A text it cannot use must
    // give the null date, which is what QDate() compares equal to.
    void dateTexts()
    {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        QCOMPARE(DeviceRequest::ParseDate(text), date);
    }

    void dateFromTheReply_data()
    {
        QTest::addColumn<QVariant>("header");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("line");
        QTest::newRow("dated") << QVariant(QStringLiteral("Tue, 14 Nov 2023 10:00:00 GMT")) << QDate(2023, 11, 14)
                               << "|Warning|DeviceRequest::GetDateFromReply|Parsed date: Tue Nov 14 2023";
        // The null value makes the peer leave the Date header out. The caller then gets a null
        // date, and the log says why.
        QTest::newRow("no Date") << QVariant::fromValue(nullptr) << QDate()
                                 << "|Warning|DeviceRequest::GetDateFromReply|no date in reply";
    }

    void dateFromTheReply()
    {
        QFETCH(QVariant, header);
        QFETCH(QDate, date);
        QFETCH(QString, line);
        const DeviceNavEthernet device = Device();
        Place(device);
        QVERIFY(iPeer.Script(QStringLiteral("/mpnd/status"), {{QStringLiteral("date"), header}}));
        NetworkAccessManager access(nullptr);
        DeviceRequest request(nullptr);
        request.SendRequest(&access, QStringLiteral("/mpnd/status"), device, false);
        QVERIFY(Finish(request));
        // GetDateFromReply() runs before the log is read, since the expected line carries that
        // method's name.
        QCOMPARE(request.GetDateFromReply(), date);
        QVERIFY(iLog->Text().contains(line));
    }

    // Without a stored WebServerPort the answer is 80. Once the property is set, its text is
    // returned, and the port stays a string throughout.
    void webServerPort()
    {
        const DeviceNavEthernet device = Device();
        QCOMPARE(DeviceRequest::GetWebServerPort(device), QStringLiteral("80"));
        Store()->SetProperty(device, QString(), DeviceProperty(QStringLiteral("WebServerPort"), QStringLiteral("8080")));
        QCOMPARE(DeviceRequest::GetWebServerPort(device), QStringLiteral("8080"));
    }

    void methodsReachTheDevice_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // The path carries a query, so this row also shows that the query reaches the device
        // unchanged.
        QTest::newRow("get") << "GET" << "/ck/goodbye?api=2.0" << QByteArray();
        QTest::newRow("head") << "HEAD" << "/mpnd/settings" << QByteArray();
        QTest::newRow("post") << "POST" << "/mpnd/logintoken" << QByteArray("<token>s3cret-value</token>");
    }

    void methodsReachTheDevice()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        const DeviceNavEthernet device = Device();
        Place(device);
        NetworkAccessManager access(nullptr);
        DeviceRequest request(nullptr);
        // A post has its own method because it takes a body. GET and HEAD share SendRequest(),
        // whose last argument selects HEAD.
        if (method == QLatin1String("POST"))
            request.PostRequest(&access, path, device, body);
        else
            request.SendRequest(&access, path, device, method == QLatin1String("HEAD"));
        QVERIFY(Finish(request));
        QCOMPARE(request.ErrorCode(), 0);
        QCOMPARE(request.StatusCode(), 200);

        const QList<PeerRequest> log = iPeer.Log();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.at(0).method, method);
        // The peer logs path and query apart. They are joined with a question mark just where
        // there is a query, so "/ck/goodbye?api=2.0" compares whole and "/mpnd/settings" gets no
        // stray mark.
        QCOMPARE(log.at(0).path + (log.at(0).query.isEmpty() ? QString() : QLatin1Char('?') + log.at(0).query), path);
        QCOMPARE(log.at(0).Header(QStringLiteral("Accept")), QStringLiteral("application/xml"));
        // The header has to name the port too, as the peer does not listen on the default one.
        QCOMPARE(log.at(0).Header(QStringLiteral("Host")), QStringLiteral("127.0.0.1:%1").arg(iPeer.Port()));
        QCOMPARE(log.at(0).body, body);
        // A posted body may be a login token: the log gives its length.
        const QString text = iLog->Text();
        QVERIFY(!text.contains(QLatin1String("s3cret")));
        // Only the post row has a body. Its 27 bytes must show up as "<redacted, 27 bytes>", which
        // proves that the line was written and not merely that the token is absent.
        if (!body.isEmpty())
            QVERIFY(text.contains(QStringLiteral("|DeviceRequest::PostRequest|Data begin sent is <redacted, %1 bytes>")
                                      .arg(body.size())));
    }

    // A device's redirect is followed only while it stays on the device: at
    // its own address and port, over http, not asked before in the exchange,
    // at most three in a row. Anything else sends nothing more (the other
    // host hears nothing) and ends as a reply the device did not give.
    void redirectsStayOnTheDevice_data()
    {
        // The answers of /mpnd/progress in turn, as Location texts: DEVICE is
        // the device's own origin, SECURE the same over https, OTHER a
        // server on another port.
        QTest::addColumn<QStringList>("locations");
        // True where the last request ends in the peer's ordinary 200 reply, false where a
        // redirect is refused.
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("asked"); // requests the device got

        QTest::newRow("to the device itself") << QStringList{"DEVICE/mpnd/status"} << true << 2;
        QTest::newRow("to another port") << QStringList{"OTHER/mpnd/progress"} << false << 1;
        QTest::newRow("to another scheme") << QStringList{"SECURE/mpnd/status"} << false << 1;
        // A relative Location is refused even though it would lead back to the device: the target
        // has to spell out the device's origin.
        QTest::newRow("relative") << QStringList{"/mpnd/status"} << false << 1;
        // The target is the very URL first asked, query included. With another query the same path
        // counts as a new URL, as the first hop of the next row shows.
        QTest::newRow("to itself") << QStringList{"DEVICE/mpnd/progress?api=2.0"} << false << 1;
        // The hop to "?b=1" is followed, which makes two requests. The second answer points back
        // to "?api=2.0", already asked, and is refused.
        QTest::newRow("back and forth") << QStringList{"DEVICE/mpnd/progress?b=1", "DEVICE/mpnd/progress?api=2.0"}
                                        << false << 2;
        // The first request and three followed redirects make four. The fourth request finds no
        // scripted answer left and gets the peer's ordinary reply.
        QTest::newRow("three in a row") << QStringList{"DEVICE/mpnd/progress?n=1", "DEVICE/mpnd/progress?n=2",
                                                       "DEVICE/mpnd/progress?n=3"}
                                        << true << 4;
        // The device again hears four requests, but the fourth answer is one more redirect, which
        // is refused. Only the outcome tells this row from the one above.
        QTest::newRow("four in a row") << QStringList{"DEVICE/mpnd/progress?n=1", "DEVICE/mpnd/progress?n=2",
                                                      "DEVICE/mpnd/progress?n=3", "DEVICE/mpnd/progress?n=4"}
                                       << false << 4;
    }

    void redirectsStayOnTheDevice()
    {
        QFETCH(QStringList, locations);
        QFETCH(bool, answered);
        QFETCH(int, asked);
        const DeviceNavEthernet device = Device();
        Place(device);
        TestHttpServer other;
        QVERIFY(other.listen());
        // The other server would answer with a good document, so a redirect wrongly followed would
        // look like a success. The count of its requests at the end catches that.
        other.setDefaultResponse(TestHttpServer::Response::ok("<progress/>", "application/xml"));
        const QString deviceOrigin = QStringLiteral("http://127.0.0.1:%1").arg(iPeer.Port());
        const QString otherOrigin = QStringLiteral("http://127.0.0.1:%1").arg(other.port());
        // Each pass queues one more answer for the path, and the peer gives them out in this
        // order. It matches on the path alone, so "/mpnd/progress?n=1" takes the next one as well.
        // SECURE keeps the peer's port so that nothing but the scheme differs.
        for (QString location : locations) {
            location.replace(QLatin1String("DEVICE"), deviceOrigin)
                .replace(QLatin1String("SECURE"), QStringLiteral("https://127.0.0.1:%1").arg(iPeer.Port()))
                .replace(QLatin1String("OTHER"), otherOrigin);
            QVERIFY(iPeer.Script(QStringLiteral("/mpnd/progress"),
                                 {{QStringLiteral("status"), 302},
                                  {QStringLiteral("body"), QString()},
                                  {QStringLiteral("headers"), QVariantMap{{QStringLiteral("Location"), location}}}}));
        }
        NetworkAccessManager access(nullptr);
        DeviceRequest request(nullptr);
        QStringList order;
        connect(&request, &ServerRequest::unresponsive, [&order] { order << QStringLiteral("unresponsive"); });
        connect(&request, &ServerRequest::done, [&order] { order << QStringLiteral("done"); });
        request.SendRequest(&access, QStringLiteral("/mpnd/progress?api=2.0"), device, false);
        // Waits for done() alone and compares the list afterwards, so an unexpected "unresponsive"
        // appears in the failure message instead of as a timeout.
        QTRY_VERIFY(order.contains(QStringLiteral("done")));
        if (answered) {
            QCOMPARE(order, QStringList{QStringLiteral("done")});
            QCOMPARE(request.ErrorCode(), 0);
            QCOMPARE(request.StatusCode(), 200);
        } else {
            // A caller hears unresponsive() first and done() after it, so done() marks the end of
            // a refused exchange as well as of a good one.
            QCOMPARE(order, QStringList({QStringLiteral("unresponsive"), QStringLiteral("done")}));
            QCOMPARE(request.ErrorCode(), int(QNetworkReply::UnknownContentError));
            QVERIFY(request.Body().isEmpty());
        }
        QCOMPARE(iPeer.Log().size(), asked);
        QCOMPARE(other.requests().size(), 0);
    }

    // A reply nested deeper than the bounds is refused at the start tag that
    // passes them, while it arrives, with or without a length: nothing more
    // of it is read, and it ends as a reply the device did not give.
    void deepReplyIsRefusedAsItArrives_data()
    {
        // Without a length the client cannot know in advance how much will come, so the refusal
        // has to come from the tags themselves.
        QTest::addColumn<bool>("noLength");
        QTest::newRow("with length") << false;
        QTest::newRow("without length") << true;
    }

    void deepReplyIsRefusedAsItArrives()
    {
        QFETCH(bool, noLength);
        const DeviceNavEthernet device = Device();
        Place(device);
        // The body is 200000 start tags of three bytes, 600000 bytes in total, with no end tag.
        QVERIFY(iPeer.Script(QStringLiteral("/mpnd/progress"),
                             {{QStringLiteral("body"), QStringLiteral("<a>")},
                              {QStringLiteral("repeat"), 200000},
                              {QStringLiteral("noLength"), noLength}}));
        NetworkAccessManager access(nullptr);
        DeviceRequest request(nullptr);
        QStringList order;
        connect(&request, &ServerRequest::unresponsive, [&order] { order << QStringLiteral("unresponsive"); });
        connect(&request, &ServerRequest::done, [&order] { order << QStringLiteral("done"); });
        request.SendRequest(&access, QStringLiteral("/mpnd/progress"), device, false);
        QTRY_COMPARE(order, QStringList({QStringLiteral("unresponsive"), QStringLiteral("done")}));
        QCOMPARE(request.ErrorCode(), int(QNetworkReply::UnknownContentError));
        // The 257th start tag ends at byte 771. A body within 1024 bytes therefore shows that
        // reading stopped there and did not go on through the 600000.
        QVERIFY2(request.Body().size() <= 1024, qPrintable(QString::number(request.Body().size())));
        QVERIFY(iLog->Text().contains(QLatin1String("is unreadable: the document nests more than 256 elements deep, line 1")));
    }

    // A reply that declares entities or an internal subset, hides its
    // nesting in another encoding or has too many attributes or namespaces,
    // is refused as it arrives on its decoded characters, as one too deep in
    // UTF-8 is.
    void hostileReplyIsRefusedAsItArrives_data() { HostileXml::AddRows({"<progress", "</progress>"}); }

    void hostileReplyIsRefusedAsItArrives()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, error);
        const DeviceNavEthernet device = Device();
        Place(device);
        // Some rows are in other encodings, whose bytes would not survive as a QString. Base64
        // hands them to the peer unchanged.
        QVERIFY(iPeer.Script(QStringLiteral("/mpnd/progress"),
                             {{QStringLiteral("bodyBase64"), QString::fromLatin1(document.toBase64())}}));
        NetworkAccessManager access(nullptr);
        DeviceRequest request(nullptr);
        QStringList order;
        connect(&request, &ServerRequest::unresponsive, [&order] { order << QStringLiteral("unresponsive"); });
        connect(&request, &ServerRequest::done, [&order] { order << QStringLiteral("done"); });
        request.SendRequest(&access, QStringLiteral("/mpnd/progress"), device, false);
        QTRY_COMPARE(order, QStringList({QStringLiteral("unresponsive"), QStringLiteral("done")}));
        QCOMPARE(request.ErrorCode(), int(QNetworkReply::UnknownContentError));
        // Refused within the first pieces that arrived.
        QVERIFY2(request.Body().size() <= 16 * 1024, qPrintable(QString::number(request.Body().size())));
        QVERIFY(iLog->Text().contains(QStringLiteral("is unreadable: %1, line 1").arg(error)));
    }

    // An error page is no document: whatever its body (an HTML page, with a
    // document type or markup the bounds refuse in a document), the answer
    // keeps its HTTP status and its body, bounded by its size alone. Only an
    // answer of 2xx is checked as a document.
    void errorPagesKeepTheirStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<qint64>("size"); // the reply bounds' size
        QTest::addColumn<int>("error");   // the network layer's
        // Builds a page that is ordinary HTML but not well-formed XML: meta, br and hr are never
        // closed, so a document check would refuse it.
        const auto page = [](int aStatus, const QByteArray& aDocType) {
            const QByteArray title = QByteArray::number(aStatus) + " Error";
            return aDocType + "\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>"
                + title + "</h1><p>The device cannot serve this.<br>Try again later.</p><hr></body></html>";
        };
        const qint64 bound = DocumentBounds::kMaxSize;
        // Both spellings are tried because XML knows the upper-case one alone, while HTML accepts
        // either.
        for (const QByteArray& docType : {QByteArray("<!DOCTYPE html>"), QByteArray("<!doctype html>")}) {
            const QByteArray kind = docType.startsWith("<!DOCTYPE") ? "" : ", lower-case document type";
            QTest::newRow("401" + kind) << 401 << page(401, docType) << bound
                                        << int(QNetworkReply::AuthenticationRequiredError);
            QTest::newRow("403" + kind) << 403 << page(403, docType) << bound
                                        << int(QNetworkReply::ContentAccessDenied);
            QTest::newRow("404" + kind) << 404 << page(404, docType) << bound
                                        << int(QNetworkReply::ContentNotFoundError);
            QTest::newRow("500" + kind) << 500 << page(500, docType) << bound
                                        << int(QNetworkReply::InternalServerError);
        }
        // The same kind of page under status 200 is checked as a document and refused, which makes
        // the status and not the content decide.
        QTest::newRow("200, lower-case document type: read as a document")
            << 200 << page(200, "<!doctype html>") << bound << int(QNetworkReply::UnknownContentError);
        // The page is longer than 100 bytes, so the size bound ends it. The error changes to
        // UnknownContentError, yet the status stays 403.
        QTest::newRow("403 over the size bound") << 403 << page(403, "<!DOCTYPE html>") << qint64(100)
                                                 << int(QNetworkReply::UnknownContentError);
    }

    void errorPagesKeepTheirStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, page);
        QFETCH(qint64, size);
        QFETCH(int, error);
        const DeviceNavEthernet device = Device();
        Place(device);
        QVERIFY(iPeer.Script(QStringLiteral("/mpnd/logintoken"),
                             {{QStringLiteral("status"), status},
                              {QStringLiteral("bodyBase64"), QString::fromLatin1(page.toBase64())}}));
        NetworkAccessManager access(nullptr);
        DeviceRequest request(nullptr);
        // Size is the one limit changed; the others keep their defaults.
        DocumentBounds::Limits limits;
        limits.size = size;
        request.SetReplyBounds(limits);
        request.PostRequest(&access, QStringLiteral("/mpnd/logintoken"), device, QByteArray("<token/>"));
        QVERIFY(Finish(request));
        QCOMPARE(request.StatusCode(), status);
        QCOMPARE(request.ErrorCode(), error);
        // UnknownContentError marks the two rows whose reply is refused, the 200 page and the one
        // over the size bound. Their body must be empty, while the other rows return the page byte
        // for byte.
        const bool kept = error != int(QNetworkReply::UnknownContentError);
        QCOMPARE(request.Body(), kept ? page : QByteArray());
        // Tells the two refusals apart: true for the 100-byte bound, false for the 200 page, which
        // failed as a document.
        QCOMPARE(request.BodyTooLarge(), size < page.size());
        QCOMPARE(iLog->Text().contains(QLatin1String("is unreadable")), status == 200);
    }

    // Nothing can be sent to a device without an address; the request says
    // so at once instead of leaving its caller waiting for good.
    void deviceWithoutAddressIsUnanswered()
    {
        // Place() is left out on purpose, so the device has no address.
        const DeviceNavEthernet device = Device();
        NetworkAccessManager access(nullptr);
        DeviceRequest request(nullptr);
        QStringList order;
        connect(&request, &ServerRequest::unresponsive, [&order] { order << QStringLiteral("unresponsive"); });
        connect(&request, &ServerRequest::done, [&order] { order << QStringLiteral("done"); });
        request.SendRequest(&access, QStringLiteral("/ck/hello"), device, false);
        QVERIFY(order.isEmpty()); // not from inside the call
        QTRY_COMPARE(order, QStringList({QStringLiteral("unresponsive"), QStringLiteral("done")}));
        // No HTTP answer came, so the status stays 0, and the peer's empty log confirms that
        // nothing was sent.
        QCOMPARE(request.StatusCode(), 0);
        QVERIFY(iPeer.Log().isEmpty());
        QVERIFY(iLog->Text().contains(
            QLatin1String("|Warning|DeviceRequest::SendRequest|No IP address for the device, /ck/hello not sent")));
    }
};

// The tests need an event loop for sockets and signals but no display, so the main function sets
// up a QCoreApplication.
QTEST_GUILESS_MAIN(tst_DeviceRequest)
#include "tst_DeviceRequest.moc"
