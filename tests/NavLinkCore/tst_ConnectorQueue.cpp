// The device connector's queue against the device peer: one request in
// flight, what each request carries on the wire, refused requests, clearing
// and closing the queue, and what the log may show of a login token.
#include "ConnectorTestSupport.h"
#include "DeclaredSignals.h"
#include "DeviceRequest.h"

#include <QLocale>
#include <QRegularExpression>

namespace
{
const QString kHello = QStringLiteral("/ck/hello");
const QString kStatus = QStringLiteral("/mpnd/status");
const QString kTrigger = QStringLiteral("/mpnd/trigger");

// Notes, for each reply, what its handler can read.
class InspectingConnector : public RecordingConnector
{
public:
    using RecordingConnector::RecordingConnector;
    // Takes its note before the base class handles the reply, so nothing the base does can show in
    // it. A missing reply is noted as -1, -1 and an empty body.
    void HandleResponse(DeviceRequestItem::EDeviceRequest aRequest) override
    {
        ServerRequest* reply = Request();
        // The reply being handled is itself still a DeviceRequest child of the connector. A count
        // of one therefore means that nothing else is under way; two would mean the next request
        // was made too early.
        seen << QStringLiteral("%1 %2 %3 %4, %5, %6")
                    .arg(DeviceRequestItem::RequestName(aRequest))
                    .arg(reply ? reply->StatusCode() : -1)
                    .arg(reply ? reply->ErrorCode() : -1)
                    .arg(reply ? QString::fromUtf8(reply->Body()) : QString())
                    .arg(IsRequestPending(DeviceRequestItem::EProgress) ? QStringLiteral("progress queued")
                                                                       : QStringLiteral("none queued"))
                    .arg(findChildren<DeviceRequest*>().size() == 1 ? QStringLiteral("none in flight")
                                                                      : QStringLiteral("another in flight"));
        RecordingConnector::HandleResponse(aRequest);
    }
    // One line for each handled reply, in the order of handling.
    QStringList seen;
};
} // namespace

class tst_ConnectorQueue : public ConnectorTestBase
{
    Q_OBJECT

private slots:
    // helloCarriesAnHttpDate depends on this locale: under an English one, a date wrongly
    // formatted with the user's day and month names could still pass there.
    void initTestCase()
    {
        // Day and month names of the user's language must not reach the
        // device.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        StartBase();
    }
    // QtTest runs this before each test function and each data row. The tests count requests from
    // zero, as in a log size of 1, and rely on it.
    void init() { ResetBase(); }
    void cleanupTestCase() { StopBase(); }

    // The connector's signals in their declaration order; answersAgain,
    // which came later, after all of them.
    void signalOrder()
    {
        const QStringList expected{QStringLiteral("helloResentToPND()"),
                                   QStringLiteral("goodbye()"),
                                   QStringLiteral("hello(QString)"),
                                   QStringLiteral("trigger()"),
                                   QStringLiteral("resendTrigger()"),
                                   QStringLiteral("unresponsive(bool)"),
                                   QStringLiteral("addUrlFilters(bool,QString)"),
                                   QStringLiteral("deviceEnv(QString)"),
                                   QStringLiteral("renewDHCPLease()")};
        // Compares only the leading signals, so one appended after them does not fail the test,
        // while one inserted among them does.
        const QStringList found = DeclaredSignals(DeviceWebServerDizidovor::staticMetaObject);
        QCOMPARE(found.mid(0, expected.size()), expected);
        // indexOf gives -1 for a missing signal, which is also below the nine expected entries, so
        // this checks that the signal exists as well as where it stands.
        QVERIFY(found.indexOf(QStringLiteral("answersAgain()")) >= expected.size());
    }

    // A slow hello keeps the connector busy while a status request is queued behind it; the peer's
    // log then shows whether the second was held back.
    void oneRequestInFlight()
    {
        auto connector = Connector(Device());
        // The 400 ms must outlast the checks up to the log count below, or the status could
        // rightly have been sent by then.
        QVERIFY(iPeer.Script(kHello, {{QStringLiteral("fault"), QStringLiteral("delay")}, {QStringLiteral("delayMs"), 400}}));
        connector->SendSayHello();
        connector->AppendRequest(DeviceRequestItem::EStatus, DeviceRequestItem::EGet, kStatus, QByteArray());
        QVERIFY(iPeer.WaitForRequests(kHello, 1));
        QVERIFY(connector->IsRequestPending(DeviceRequestItem::EHello));
        QVERIFY(connector->IsRequestPending(DeviceRequestItem::EStatus));
        // Both requests count as pending, but only the one in flight has a DeviceRequest object.
        QCOMPARE(connector->findChildren<DeviceRequest*>().size(), 1);
        // Time for a status sent too early to reach the peer, yet well inside the hello's 400 ms
        // delay.
        QTest::qWait(150);
        QCOMPARE(iPeer.Log().size(), 1); // the status waits for the hello's reply

        QVERIFY(iPeer.WaitForRequests(kStatus, 1));
        // The peer sees a request before the connector has its reply, so the end of the pending
        // state has to be waited for separately.
        QTRY_VERIFY(!connector->IsRequestPending(DeviceRequestItem::EStatus));
        const QList<PeerRequest> log = iPeer.Log();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.at(0).path, kHello);
        QCOMPARE(log.at(1).path, kStatus);
        QVERIFY(connector->events.contains(QStringLiteral("hello(ABC123)")));
        QVERIFY(!connector->IsStartupInProgress());
    }

    void helloCarriesAnHttpDate()
    {
        auto connector = Connector(Device());
        // An HTTP date has whole seconds. A hello sent at 12:00:00.900 carries 12:00:00, which
        // would be earlier than an exact start of 12:00:00.850; taking off a second gives
        // 11:59:59.850 and the comparison holds.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        connector->SendSayHello();
        QVERIFY(iPeer.WaitForRequests(kHello, 1));
        const PeerRequest hello = iPeer.Requests(kHello).at(0);
        QCOMPARE(hello.method, QStringLiteral("GET"));
        QCOMPARE(hello.Header(QStringLiteral("Accept")), QStringLiteral("application/xml"));
        QCOMPARE(hello.Header(QStringLiteral("Host")), QStringLiteral("127.0.0.1:%1").arg(iPeer.Port()));
        const QString date = hello.Header(QStringLiteral("Date"));
        // Checks the text itself: English names, a two-digit day and the literal GMT.
        QVERIFY2(QRegularExpression(QStringLiteral("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                                                   "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                                                   "\\d\\d:\\d\\d:\\d\\d GMT$"))
                     .match(date)
                     .hasMatch(),
                 qPrintable(date));
        // The quoted GMT is matched as plain text and sets no time zone, so the parsed value
        // counts as local time. The next line relabels it as UTC without shifting the clock
        // reading; without that, the comparison would be off by the machine's UTC offset.
        QDateTime sent = QLocale::c().toDateTime(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        sent.setTimeSpec(Qt::UTC);
        QVERIFY2(sent >= before && sent <= QDateTime::currentDateTimeUtc().addSecs(1), qPrintable(date));

        // Other requests carry no Date.
        connector->AppendRequest(DeviceRequestItem::EStatus, DeviceRequestItem::EGet, kStatus, QByteArray());
        QVERIFY(iPeer.WaitForRequests(kStatus, 1));
        // HasHeader rather than Header, since an empty Date header would be wrong here too.
        QVERIFY(!iPeer.Requests(kStatus).at(0).HasHeader(QStringLiteral("Date")));
    }

    void postsAreXml()
    {
        auto connector = Connector(Device());
        connector->SendTrigger(false, false);
        QVERIFY(iPeer.WaitForRequests(kTrigger, 1));
        const PeerRequest trigger = iPeer.Requests(kTrigger).at(0);
        QCOMPARE(trigger.method, QStringLiteral("POST"));
        QCOMPARE(trigger.Header(QStringLiteral("Content-Type")), QStringLiteral("application/xml"));
        QCOMPARE(trigger.Header(QStringLiteral("Accept")), QStringLiteral("application/xml"));
        // The checks above cover what was sent; this one shows that the connector also took the
        // peer's answer as a successful trigger.
        QVERIFY(connector->WaitFor(QStringLiteral("trigger")));
    }

    // Each row names a situation to set up, the request to append, whether it may reach the peer,
    // and the log text expected from AppendRequest. The two rescue rows belong together: the mode
    // refuses a hello but lets a trigger through.
    void refusedRequests_data()
    {
        QTest::addColumn<QString>("situation");
        // The enum travels as an int, which needs no metatype registration, and is cast back in
        // the test.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("line");
        QTest::newRow("closed") << "closed" << int(DeviceRequestItem::EHello) << kHello << false
                                << "Dizidovor no longer allowed to handle requests, not sending /ck/hello";
        QTest::newRow("rescue refuses a hello") << "rescue" << int(DeviceRequestItem::EHello) << kHello << false
                                                << "Rescue mode. Not sending /ck/hello";
        QTest::newRow("rescue lets a trigger through") << "rescue" << int(DeviceRequestItem::ETrigger) << kTrigger << true
                                                       << "Sending /mpnd/trigger";
        QTest::newRow("no network access") << "offline" << int(DeviceRequestItem::ETrigger) << kTrigger << false
                                           << "no network access";
    }

    void refusedRequests()
    {
        QFETCH(QString, situation);
        QFETCH(int, type);
        QFETCH(QString, path);
        QFETCH(bool, sent);
        QFETCH(QString, line);
        const DeviceNavEthernet device = Device();
        DeviceWebServerDizidovor::RemoteAccessDetails details = Reachable();
        // Set before the connector is built, because the details are handed over at construction.
        // The other two situations are brought about on the finished connector.
        details.iRemoteAccessAvailable = situation != QLatin1String("offline");
        auto connector = Connector(device, details);
        if (situation == QLatin1String("closed"))
            connector->StopProgressingRequests();
        // The connector already exists, so it has to notice the mode when the request is appended.
        if (situation == QLatin1String("rescue"))
            Store()->SetRescueMode(device, true);
        const auto method = type == DeviceRequestItem::ETrigger ? DeviceRequestItem::EPost : DeviceRequestItem::EGet;
        connector->AppendRequest(DeviceRequestItem::EDeviceRequest(type), method, path,
                                 method == DeviceRequestItem::EPost ? QByteArray("<trigger/>") : QByteArray());
        // Checked without running the event loop in between: a refusal leaves nothing in the queue
        // even for a moment.
        QCOMPARE(connector->IsRequestPending(DeviceRequestItem::EDeviceRequest(type)), sent);
        // A request that must not be sent gives nothing to wait for, so 100 ms are left for a
        // wrong one to arrive before the count of 0 is checked.
        if (sent)
            QVERIFY(iPeer.WaitForRequests(path, 1));
        else
            QTest::qWait(100);
        QCOMPARE(iPeer.Requests(path).size(), sent ? 1 : 0);
        const QString text = iLog->Text();
        QVERIFY2(text.contains(QStringLiteral("|Debug|DeviceWebServerDizidovor::AppendRequest|") + line), qPrintable(text));
    }

    // Closing the queue refuses new requests but lets those already accepted finish, both the one
    // in flight and the one waiting.
    void queuedRequestsOutliveTheClose()
    {
        auto connector = Connector(Device());
        // Holds the hello in flight for 200 ms, so that the close comes while the status is still
        // waiting behind it.
        QVERIFY(iPeer.Script(kHello, {{QStringLiteral("fault"), QStringLiteral("delay")}, {QStringLiteral("delayMs"), 200}}));
        connector->SendSayHello();
        connector->AppendRequest(DeviceRequestItem::EStatus, DeviceRequestItem::EGet, kStatus, QByteArray());
        connector->StopProgressingRequests();
        connector->SendSayHello(); // refused
        QVERIFY(iPeer.WaitForRequests(kStatus, 1));
        // A second hello accepted by mistake would be queued behind the status, so it needs time
        // to show before the hellos are counted.
        QTest::qWait(100);
        QCOMPARE(iPeer.Requests(kHello).size(), 1);
    }

    // Clearing aborts the request in flight without a word from it.
    void clearingIsSilent()
    {
        auto connector = Connector(Device());
        // Changes one value in a copy of the connector's timings, so the others keep their fast
        // settings.
        DeviceWebServerDizidovor::Timings timings = connector->GetTimings();
        // Short, so that a timeout surviving the clear would go off within this test.
        timings.requestTimeoutMs = 500;
        connector->SetTimings(timings);
        // The hello gets no answer, so it is surely still in flight when the queue is cleared.
        QVERIFY(iPeer.Script(kHello, {{QStringLiteral("fault"), QStringLiteral("hang")}}));
        connector->SendSayHello();
        connector->AppendRequest(DeviceRequestItem::EStatus, DeviceRequestItem::EGet, kStatus, QByteArray());
        QVERIFY(iPeer.WaitForRequests(kHello, 1));
        connector->onClearRequests();
        // Checked straight after the clear: the request is let go within the call, not later from
        // the event loop.
        QVERIFY(connector->Request() == nullptr);
        QVERIFY(!connector->IsRequestPending(DeviceRequestItem::EHello));
        // 500 + 300 = 800 ms, past the moment when the cleared hello would have timed out.
        QTest::qWait(connector->GetTimings().requestTimeoutMs + 300);
        // No event at all, so neither the abort nor a late timeout was reported as an unresponsive
        // device.
        QCOMPARE(connector->events, QStringList());
        // The status had been queued but not sent; the clear dropped it too.
        QCOMPARE(iPeer.Requests(kStatus).size(), 0);

        // The queue works on.
        connector->AppendRequest(DeviceRequestItem::EStatus, DeviceRequestItem::EGet, kStatus, QByteArray());
        QVERIFY(iPeer.WaitForRequests(kStatus, 1));
    }

    // A handler reads the finished reply through Request(); a reply with a
    // content error (404) is handed over like any other, and the next
    // request is made only after the handler.
    void handlersSeeTheFinishedReply()
    {
        const DeviceNavEthernet device = Device();
        // The inspecting connector is built by hand here, so the test places the device and sets
        // the fast timings itself.
        Place(device);
        InspectingConnector connector(device, Reachable());
        connector.SetTimings(FastTimings());
        QVERIFY(iPeer.Script(kStatus, {{QStringLiteral("status"), 404}, {QStringLiteral("body"), QStringLiteral("gone")}}));
        connector.AppendRequest(DeviceRequestItem::EStatus, DeviceRequestItem::EGet, kStatus, QByteArray());
        // Appended before the event loop runs, so it is already waiting when the status reply is
        // handled.
        connector.AppendRequest(DeviceRequestItem::EProgress, DeviceRequestItem::EGet, QStringLiteral("/mpnd/progress"),
                                QByteArray());
        QTRY_COMPARE(connector.seen.size(), 2);
        // The 404 arrives as status code 404 with Qt's error 203 (ContentNotFoundError), and the
        // body stays readable. Progress is still queued at this point but has no request object
        // yet.
        QCOMPARE(connector.seen.at(0), QStringLiteral("status 404 203 gone, progress queued, none in flight"));
        // By now progress has left the queue while its own reply is being handled, so a request
        // stops being pending before its handler runs.
        QCOMPARE(connector.seen.at(1), QStringLiteral("progress 200 0 <progress/>, none queued, none in flight"));
        const QString text = iLog->Text();
        QVERIFY(text.contains(QStringLiteral("onDeviceRequest|Error, request /mpnd/status, returned an error 203, status code: 404")));
        // A reply with an error gets the error line instead of the usual response line, not both.
        QVERIFY(!text.contains(QStringLiteral("LogRequest|Request status")));
        QVERIFY(text.contains(QStringLiteral("LogRequest|Request progress, /mpnd/progress, response: \"<progress/>\", status code: 200")));
    }

    // The device's login token shows in no log line, in either direction.
    void loginTokenStaysOutOfTheLog()
    {
        auto connector = Connector(Device());
        // The same text serves as the request's body and as the scripted answer, so one exchange
        // covers both directions.
        const QByteArray token("<logintoken>tok-9f8e7d6c5b4a</logintoken>");
        QVERIFY(iPeer.Script(QStringLiteral("/mpnd/logintoken"), {{QStringLiteral("body"), QString::fromLatin1(token)}}));
        connector->AppendRequest(DeviceRequestItem::EAuthentication, DeviceRequestItem::EPost,
                                 QStringLiteral("/mpnd/logintoken"), token);
        QVERIFY(iPeer.WaitForRequests(QStringLiteral("/mpnd/logintoken"), 1));
        // Only the log is redacted; the device has to receive the token unchanged.
        QCOMPARE(iPeer.Requests(QStringLiteral("/mpnd/logintoken")).at(0).body, token);
        // The response is logged when the reply is handled, so the log may be read only after
        // that.
        QTRY_VERIFY(!connector->IsRequestPending(DeviceRequestItem::EAuthentication));
        const QString text = iLog->Text();
        QVERIFY(!text.contains(QLatin1String("tok-9f8e7d6c5b4a")));
        // The length covers the whole body, tags included: 12 + 16 + 13 = 41, which gives
        // "<redacted, 41 bytes>" for the request and the response alike.
        const QString length = QStringLiteral("<redacted, %1 bytes>").arg(token.size());
        QVERIFY(text.contains(QStringLiteral("AppendRequest|Sending /mpnd/logintoken, Message: ") + length));
        QVERIFY(text.contains(QStringLiteral("LogRequest|Request authentication, /mpnd/logintoken, response: \"%1\", status code: 200")
                                  .arg(length)));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ConnectorQueue)
#include "tst_ConnectorQueue.moc"
