// What the device connector does when the device does not answer: peer faults
// against the failure table (what is retried, dropped or reported), the
// watchdog and what disarms it, the hello's and the goodbye's limits (for
// their first answer and their whole reply) and the attempts counter's
// limit.
#include "ConnectorTestSupport.h"
#include "RegisteredTimer.h"

#include <QElapsedTimer>

namespace
{
const QString kHello = QStringLiteral("/ck/hello");
const QString kGoodbye = QStringLiteral("/ck/goodbye");
const QString kTrigger = QStringLiteral("/mpnd/trigger");
const QString kStatus = QStringLiteral("/mpnd/status");
const QString kToken = QStringLiteral("/mpnd/logintoken");

struct Kind
{
    DeviceRequestItem::EDeviceRequest type;
    DeviceRequestItem::EDeviceRequestMethod method;
    QString path;
};

Kind KindOf(const QString& aName)
{
    if (aName == QLatin1String("settings"))
        return {DeviceRequestItem::ESettings, DeviceRequestItem::EHead, QStringLiteral("/mpnd/settings")};
    if (aName == QLatin1String("hello"))
        return {DeviceRequestItem::EHello, DeviceRequestItem::EGet, kHello};
    if (aName == QLatin1String("goodbye"))
        return {DeviceRequestItem::EGoodbye, DeviceRequestItem::EGet, kGoodbye};
    if (aName == QLatin1String("trigger"))
        return {DeviceRequestItem::ETrigger, DeviceRequestItem::EPost, kTrigger};
    if (aName == QLatin1String("status"))
        return {DeviceRequestItem::EStatus, DeviceRequestItem::EGet, kStatus};
    if (aName == QLatin1String("progress"))
        return {DeviceRequestItem::EProgress, DeviceRequestItem::EGet, QStringLiteral("/mpnd/progress")};
    return {DeviceRequestItem::EAuthentication, DeviceRequestItem::EPost, kToken};
}

QVariantMap Fault(const QString& aKind)
{
    return {{QStringLiteral("fault"), aKind}};
}

QVariantMap Status(int aStatus, const QString& aBody = QStringLiteral("no"))
{
    return {{QStringLiteral("status"), aStatus}, {QStringLiteral("body"), aBody}};
}

// A device's error page.
const QString kErrorPage = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Forbidden</title>"
                                          "</head><body><h1>Forbidden</h1><p>No.<br></p></body></html>");

// The same with the document type in lower case, as HTML allows it (the
// bounds refuse it in a document).
QString LowerCase(const QString& aPage)
{
    return QString(aPage).replace(QStringLiteral("DOCTYPE"), QStringLiteral("doctype"));
}
} // namespace

class tst_ConnectorRetries : public ConnectorTestBase
{
    Q_OBJECT

    // Unanswered requests give up after half a second here.
    std::unique_ptr<RecordingConnector> Connector(const DeviceNavEthernet& aDevice)
    {
        auto connector = ConnectorTestBase::Connector(aDevice);
        DeviceWebServerDizidovor::Timings timings = FastTimings();
        timings.requestTimeoutMs = 500;
        connector->SetTimings(timings);
        return connector;
    }

    void Append(DeviceWebServerDizidovor& aConnector, const QString& aName)
    {
        const Kind kind = KindOf(aName);
        aConnector.AppendRequest(kind.type, kind.method, kind.path,
                                 kind.method == DeviceRequestItem::EPost ? QByteArray("<x/>") : QByteArray());
    }

    QStringList Paths()
    {
        QStringList paths;
        const QList<PeerRequest> log = iPeer.Log();
        for (const PeerRequest& request : log)
            paths << request.path;
        return paths;
    }

private slots:
    void initTestCase() { StartBase(); }
    void init() { ResetBase(); }
    void cleanupTestCase() { StopBase(); }

    void unansweredRequests_data()
    {
        QTest::addColumn<QStringList>("queue");
        QTest::addColumn<QString>("faultPath");
        QTest::addColumn<QVariantMap>("fault");
        QTest::addColumn<int>("times");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<int>("unanswered"); // "No response for request" lines

        // An accepted hello is followed by the association and token requests.
        const QStringList resentThenHello{"helloResentToPND", "hello(ABC123)", "association", "tokenRequest"};
        const QStringList hello{"hello(ABC123)", "association", "tokenRequest"};
        QTest::newRow("hello without an answer") << QStringList{"hello"} << kHello << Fault("hang") << 1
                                                 << resentThenHello << QStringList{kHello, kHello} << 1;
        QTest::newRow("hello cut mid-answer") << QStringList{"hello"} << kHello << Fault("cut") << 1
                                              << resentThenHello << QStringList{kHello, kHello} << 1;
        QTest::newRow("everything behind a hello is dropped")
            << QStringList{"hello", "trigger", "progress"} << kHello << Fault("hang") << 1 << resentThenHello
            << QStringList{kHello, kHello} << 3;
        QTest::newRow("500 empties the queue, then a hello")
            << QStringList{"progress", "trigger", "status"} << QStringLiteral("/mpnd/progress") << Status(500) << 1
            << resentThenHello << QStringList{QStringLiteral("/mpnd/progress"), kHello} << 1;
        QTest::newRow("login token refused") << QStringList{"token"} << kToken << Status(403) << 1
                                             << QStringList{"invalidToken(403,Access Denied)"} << QStringList{kToken} << 1;
        QTest::newRow("login token refused with an error page")
            << QStringList{"token"} << kToken << Status(403, kErrorPage) << 1
            << QStringList{"invalidToken(403,Access Denied)"} << QStringList{kToken} << 1;
        QTest::newRow("login token refused with an error page in lower case")
            << QStringList{"token"} << kToken << Status(403, LowerCase(kErrorPage)) << 1
            << QStringList{"invalidToken(403,Access Denied)"} << QStringList{kToken} << 1;
        QTest::newRow("login token sent four times")
            << QStringList{"token"} << kToken << Fault("hang") << -1 << QStringList{"invalidToken(500,Invalid_Token)"}
            << QStringList{kToken, kToken, kToken, kToken} << 4;
        QTest::newRow("repost keeps the queue behind it")
            << QStringList{"token", "hello", "status"} << kToken << Fault("hang") << 1 << hello
            << QStringList{kToken, kToken, kHello, kStatus} << 1;
        QTest::newRow("goodbye ends as if answered") << QStringList{"goodbye"} << kGoodbye << Fault("hang") << 1
                                                     << QStringList{"goodbye"} << QStringList{kGoodbye} << 1;
        QTest::newRow("trigger: the watchdog reports")
            << QStringList{"trigger"} << kTrigger << Fault("hang") << 1 << QStringList{"unresponsive(0)"}
            << QStringList{kTrigger} << 1;
        QTest::newRow("settings: the protocol connector decides")
            << QStringList{"settings", "hello"} << QStringLiteral("/mpnd/settings") << Fault("hang") << 1
            << QStringList{"resendSettings(1,0,4)"} << QStringList{QStringLiteral("/mpnd/settings")} << 2;
    }

    void unansweredRequests()
    {
        QFETCH(QStringList, queue);
        QFETCH(QString, faultPath);
        QFETCH(QVariantMap, fault);
        QFETCH(int, times);
        QFETCH(QStringList, events);
        QFETCH(QStringList, paths);
        QFETCH(int, unanswered);

        auto connector = Connector(Device());
        QVERIFY(iPeer.Script(faultPath, fault, times));
        for (const QString& name : queue)
            Append(*connector, name);
        QVERIFY2(connector->WaitFor(events.last()), qPrintable(connector->events.join(QLatin1Char(' '))));
        // Nothing further: no second resend, no watchdog where another retry
        // was chosen.
        QTest::qWait(connector->GetTimings().watchdogMs + 200);
        QCOMPARE(connector->events.join(QLatin1Char(' ')), events.join(QLatin1Char(' ')));
        QCOMPARE(Paths(), paths);
        QCOMPARE(iLog->Text().count(QLatin1String("|Warning|DeviceWebServerDizidovor::onDeviceNotResponding|No response for request: ")),
                 unanswered);
    }

    // A device whose address is not known cannot be asked: its hello counts
    // as unanswered at once, instead of holding up the queue for good.
    void deviceWithoutAnAddress()
    {
        const DeviceNavEthernet device = Device();
        RecordingConnector connector(device, Reachable());
        DeviceWebServerDizidovor::Timings timings; // production limits: 20 s for an answer
        timings.helloResendMs = 60000;
        connector.SetTimings(timings);
        connector.SendSayHello();
        connector.AppendRequest(DeviceRequestItem::EStatus, DeviceRequestItem::EGet, kStatus, QByteArray());
        QVERIFY(connector.WaitFor(QStringLiteral("helloResentToPND"), 1, 3000));
        QVERIFY(!connector.IsRequestPending(DeviceRequestItem::EHello));
        QVERIFY(!connector.IsRequestPending(DeviceRequestItem::EStatus));
        QVERIFY(iPeer.Log().isEmpty());
        const QString text = iLog->Text();
        QVERIFY(text.contains(QLatin1String("|Warning|DeviceRequest::SendRequest|No IP address for the device, /ck/hello not sent")));
        QCOMPARE(text.count(QLatin1String("No response for request: ")), 2);
    }

    // A second unanswered hello while a resend is armed arms nothing more.
    void oneHelloResendAtATime()
    {
        auto connector = Connector(Device());
        DeviceWebServerDizidovor::Timings timings = connector->GetTimings();
        timings.helloResendMs = 3000;
        connector->SetTimings(timings);
        QVERIFY(iPeer.Script(kHello, Fault("hang"), 2));
        connector->SendSayHello();
        QVERIFY(connector->WaitFor(QStringLiteral("helloResentToPND")));
        connector->SendSayHello();
        QVERIFY(iPeer.WaitForRequests(kHello, 2));
        QString text;
        QTRY_COMPARE((text += iLog->Text()).count(QLatin1String("No response for request: /ck/hello")), 2);
        QTest::qWait(timings.watchdogMs + 100);
        QCOMPARE(connector->events, QStringList{QStringLiteral("helloResentToPND")});
        int armed = 0;
        for (RegisteredTimer* timer : connector->findChildren<RegisteredTimer*>())
            armed += timer->isActive() ? 1 : 0;
        QCOMPARE(armed, 1);
    }

    // One answered request between unanswered ones (a protocol-3 device's
    // job status between its unreadable progress replies) is no sign of
    // life: the watchdog still reports the device. Replies in a row, or an
    // accepted hello, disarm it.
    void answersInARowDisarmTheWatchdog_data()
    {
        QTest::addColumn<QStringList>("answered"); // requests answered after the unanswered trigger
        QTest::addColumn<bool>("reported");
        const auto statuses = [](int aCount) {
            QStringList names;
            for (int i = 0; i < aCount; ++i)
                names << QStringLiteral("status");
            return names;
        };
        const int enough = DeviceWebServerDizidovor::kAnswersToRecover;
        QTest::newRow("one reply") << statuses(1) << true;
        QTest::newRow("one reply short") << statuses(enough - 1) << true;
        QTest::newRow("replies in a row") << statuses(enough) << false;
        QTest::newRow("an accepted hello") << QStringList{"hello"} << false;
    }

    void answersInARowDisarmTheWatchdog()
    {
        QFETCH(QStringList, answered);
        QFETCH(bool, reported);
        auto connector = Connector(Device());
        QVERIFY(iPeer.Script(kTrigger, Fault("hang")));
        Append(*connector, QStringLiteral("trigger"));
        QString text;
        QTRY_VERIFY((text += iLog->Text()).contains(QLatin1String("Schedule timer to check unresponsiveness, call is goodbye 0, or need to repost 0")));
        for (const QString& name : answered)
            Append(*connector, name);
        QVERIFY(WaitUntil([&] { return iPeer.Log().size() == 1 + answered.size(); }, 5000));
        QTest::qWait(connector->GetTimings().watchdogMs + 200);
        QCOMPARE(connector->events.contains(QStringLiteral("unresponsive(%1)").arg(answered.contains("hello") ? 1 : 0)),
                 reported);
    }

    // A device reported unresponsive answers again by the same rule: an
    // accepted hello or trigger, or replies in a row. Then, and only then,
    // answersAgain() says so, once for the report. A reply short of the row,
    // or a trigger the device is too busy for, is no sign.
    void reportedDeviceAnswersAgainByTheRule_data()
    {
        QTest::addColumn<QStringList>("answered"); // requests answered after the report
        QTest::addColumn<int>("said");             // answersAgain() emitted
        QStringList shortRow;
        for (int i = 1; i < DeviceWebServerDizidovor::kAnswersToRecover; ++i)
            shortRow << QStringLiteral("status");
        QTest::newRow("one reply short of the row") << shortRow << 0;
        QTest::newRow("replies in a row, and more") << (shortRow + QStringList{"status", "status", "status"}) << 1;
        QTest::newRow("an accepted hello") << QStringList{"hello"} << 1;
        QTest::newRow("an accepted trigger") << QStringList{"trigger"} << 1;
        QTest::newRow("a trigger the device is too busy for") << QStringList{"throttled"} << 0;
    }

    void reportedDeviceAnswersAgainByTheRule()
    {
        QFETCH(QStringList, answered);
        QFETCH(int, said);
        auto connector = Connector(Device());
        QVERIFY(iPeer.Script(kTrigger, Fault("hang")));
        Append(*connector, QStringLiteral("trigger"));
        QVERIFY(connector->WaitFor(QStringLiteral("unresponsive(0)"), 1, 10000));
        for (const QString& name : answered) {
            if (name == QLatin1String("throttled")) {
                QVERIFY(iPeer.Script(kTrigger, {{QStringLiteral("body"), QStringLiteral("Request throttled!")}}));
                Append(*connector, QStringLiteral("trigger"));
            } else {
                Append(*connector, name);
            }
        }
        QVERIFY(WaitUntil(
            [&] {
                int handled = 0;
                for (int count : connector->handled)
                    handled += count;
                return handled == answered.size();
            },
            5000));
        QCOMPARE(connector->events.count(QStringLiteral("answersAgain")), said);
        QCOMPARE(connector->events.count(QStringLiteral("unresponsive(0)")), 1);
    }

    // A hello and a goodbye are whole within their own answer time, however
    // long the reply deadline of other requests: a device that sends their
    // headers and then trickles the body holds up neither the start nor the
    // program's end.
    void greetingsEndWithinTheirAnswerTime_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("withinMs"); // 0: still waiting then
        QTest::newRow("hello") << QStringLiteral("hello") << QStringLiteral("helloResentToPND") << 1500;
        QTest::newRow("goodbye") << QStringLiteral("goodbye") << QStringLiteral("goodbye") << 300;
        QTest::newRow("other requests keep the reply deadline") << QStringLiteral("status") << QString() << 0;
    }

    void greetingsEndWithinTheirAnswerTime()
    {
        QFETCH(QString, name);
        QFETCH(QString, event);
        QFETCH(int, withinMs);
        auto connector = Connector(Device());
        DeviceWebServerDizidovor::Timings timings = FastTimings();
        timings.requestTimeoutMs = 1500;
        timings.goodbyeTimeoutMs = 300;
        timings.replyDeadlineMs = 20000;
        timings.helloResendMs = 60000;
        connector->SetTimings(timings);
        const Kind kind = KindOf(name);
        QVERIFY(iPeer.Script(kind.path,
                             {{QStringLiteral("fault"), QStringLiteral("trickle")},
                              {QStringLiteral("trickleMs"), 100},
                              {QStringLiteral("body"), QStringLiteral("<x>") + QString(200, QLatin1Char(' '))}}));
        QElapsedTimer clock;
        clock.start();
        Append(*connector, name);
        if (withinMs > 0) {
            QVERIFY2(connector->WaitFor(event, 1, 10000), qPrintable(connector->events.join(QLatin1Char(' '))));
            QVERIFY2(clock.elapsed() >= withinMs - 100 && clock.elapsed() < withinMs + 1000,
                     qPrintable(QString::number(clock.elapsed())));
            QVERIFY(iLog->Text().contains(QStringLiteral("did not end within %1 ms").arg(withinMs)));
        } else {
            QTest::qWait(2500);
            QVERIFY(connector->IsRequestPending(kind.type));
            QCOMPARE(connector->events, QStringList());
        }
        QCOMPARE(iPeer.Requests(kind.path).size(), 1);
    }

    // A goodbye waits one second for its first answer; other requests wait
    // their own limit.
    void goodbyeWaitsOneSecond()
    {
        auto connector = Connector(Device());
        DeviceWebServerDizidovor::Timings timings = FastTimings();
        timings.requestTimeoutMs = 4000;
        timings.goodbyeTimeoutMs = 1000;
        connector->SetTimings(timings);
        QVERIFY(iPeer.Script(kHello, Fault("hang")));
        QVERIFY(iPeer.Script(kGoodbye, Fault("hang")));
        connector->SendSayHello();
        QVERIFY(iPeer.WaitForRequests(kHello, 1));
        QTest::qWait(1500);
        QCOMPARE(connector->events, QStringList()); // the hello still waits
        connector->onClearRequests();
        connector->SendGoodbye();
        QVERIFY(connector->WaitFor(QStringLiteral("goodbye"), 1, 2500));
        QVERIFY(iLog->Text().contains(QLatin1String("Device reported unresponsive, url:/ck/goodbye?api=2.0, error:4")));
    }

    // With the counter at ten, an unanswered goodbye reports the device.
    void atTheLimitAGoodbyeReports()
    {
        auto connector = Connector(Device());
        QVERIFY(iPeer.Script(kTrigger, {{QStringLiteral("body"), QStringLiteral("busy")}}, 10));
        const QMetaObject::Connection core = connect(connector.get(), &DeviceWebServerDizidovor::resendTrigger,
                                                     connector.get(), [&connector] { connector->SendTrigger(false, false); });
        connector->SendTrigger(false, false);
        QVERIFY(iPeer.WaitForRequests(kTrigger, 11));
        QVERIFY(connector->WaitFor(QStringLiteral("trigger")));
        QCOMPARE(connector->events.count(QStringLiteral("resendTrigger")), 10);

        // Ten failed replies, then an accepted one that resets the counter;
        // count again to ten without it.
        QVERIFY(iPeer.Script(kTrigger, {{QStringLiteral("body"), QStringLiteral("busy")}}, 10));
        connector->events.clear();
        disconnect(core);
        for (int i = 0; i < 10; ++i) {
            connector->SendTrigger(false, false);
            QVERIFY(connector->WaitFor(QStringLiteral("resendTrigger"), i + 1));
        }
        QCOMPARE(connector->AttemptsCount(), 10);
        QVERIFY(iPeer.Script(kGoodbye, Fault("hang")));
        connector->SendGoodbye();
        QVERIFY(connector->WaitFor(QStringLiteral("unresponsive(0)"), 1, 3000));
        QVERIFY(!connector->events.contains(QStringLiteral("goodbye")));
        QVERIFY(iLog->Text().contains(QLatin1String("reporting device unresponsive after 10 attempts")));
    }

    // Ten unanswered hellos from a counter of 0 leave the counter at 10 and
    // the device unreported; the eleventh is reported at once.
    void eleventhUnansweredHelloIsReported()
    {
        auto connector = Connector(Device());
        connector->ResetAttemptsCount();
        QVERIFY(iPeer.Script(kHello, Fault("hang"), -1));
        connector->SendSayHello();
        QVERIFY(connector->WaitFor(QStringLiteral("helloResentToPND"), 10, 15000));
        QCOMPARE(connector->AttemptsCount(), 10);
        QVERIFY(!connector->events.contains(QStringLiteral("unresponsive(0)")));
        QVERIFY(connector->WaitFor(QStringLiteral("unresponsive(0)"), 1, 3000));
        QTest::qWait(connector->GetTimings().helloResendMs + connector->GetTimings().requestTimeoutMs);
        QCOMPARE(iPeer.Requests(kHello).size(), 11);
        QCOMPARE(connector->events.count(QStringLiteral("helloResentToPND")), 10);
    }
};

QTEST_GUILESS_MAIN(tst_ConnectorRetries)
#include "tst_ConnectorRetries.moc"
