// The trigger and goodbye exchanges against the device peer: the trigger
// document byte for byte, when a trigger is not sent, how its replies are
// read and retried, and the goodbye's query. Runs with TZ=UTC.
#include "ConnectorTestSupport.h"

namespace
{
const QString kTrigger = QStringLiteral("/mpnd/trigger");
const QString kGoodbye = QStringLiteral("/ck/goodbye");

// Builds one scripted answer for the peer. The status defaults to 200, so a row that names just a
// body tests how the body is read, and a row that names a status tests the status check.
QVariantMap Reply(const QString& aBody, int aStatus = 200)
{
    return {{QStringLiteral("body"), aBody}, {QStringLiteral("status"), aStatus}};
}
} // namespace

// Each test builds a connector, scripts the peer's answers with Script, sends, and waits for a
// named event. It then compares three records: the requests the peer received, the events the
// connector raised, and the log text. The peer and the log are shared by the tests, so they rely
// on the reset in init() to count requests from zero.
class tst_TriggerExchange : public ConnectorTestBase
{
    Q_OBJECT

private slots:
    void initTestCase() { StartBase(); }
    // QtTest calls this before each test function and again before each data row, so request
    // counts such as at(0) start afresh for a row.
    void init() { ResetBase(); }
    void cleanupTestCase() { StopBase(); }

    void triggerDocument_data()
    {
        QTest::addColumn<QString>("muid");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QByteArray>("body");
        // The MUID goes out in upper case whatever its spelling in the device. The date becomes
        // the seconds of its midnight in UTC: 2023-11-14 00:00:00 gives 1699920000.
        QTest::newRow("lower-case MUID") << "abc123" << QDate(2023, 11, 14) << false
                                         << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                       "<trigger xmlns=\"http://www.vorlix.com/ns/device/\" deviceid=\"ABC123\" canceldownloads=\"false\">\n"
                                                       "    <timestamp>1699920000</timestamp>\n"
                                                       "</trigger>\n");
        QTest::newRow("cancel downloads") << "ABC123" << QDate(1970, 1, 2) << true
                                          << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                        "<trigger xmlns=\"http://www.vorlix.com/ns/device/\" deviceid=\"ABC123\" canceldownloads=\"true\">\n"
                                                        "    <timestamp>86400</timestamp>\n"
                                                        "</trigger>\n");
        // An invalid date still sends a timestamp: 4294967295, which is -1 held in 32 unsigned
        // bits.
        QTest::newRow("no date") << "ABC123" << QDate() << false
                                 << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                               "<trigger xmlns=\"http://www.vorlix.com/ns/device/\" deviceid=\"ABC123\" canceldownloads=\"false\">\n"
                                               "    <timestamp>4294967295</timestamp>\n"
                                               "</trigger>\n");
    }

    void triggerDocument()
    {
        QFETCH(QString, muid);
        QFETCH(QDate, date);
        QFETCH(bool, cancel);
        QFETCH(QByteArray, body);
        auto connector = Connector(Device(muid));
        // A new connector starts with today's date, so the row's date must be set before sending.
        QCOMPARE(connector->TriggerDate(), QDate::currentDate());
        connector->SetTriggerDate(date);
        connector->SendTrigger(true, cancel);
        QVERIFY(iPeer.WaitForRequests(kTrigger, 1));
        const PeerRequest trigger = iPeer.Requests(kTrigger).at(0);
        QCOMPARE(trigger.query, QStringLiteral("api=2.0"));
        QCOMPARE(trigger.body, body);
        // Nothing is scripted here: the peer's default answer counts as accepted and ends the
        // exchange with the trigger event.
        QVERIFY(connector->WaitFor(QStringLiteral("trigger")));
    }

    void oneTriggerAtATime()
    {
        auto connector = Connector(Device());
        // The 200 ms delay keeps the first request open while the second call is made; with a
        // prompt answer the overlap would not be certain.
        QVERIFY(iPeer.Script(kTrigger, {{QStringLiteral("fault"), QStringLiteral("delay")}, {QStringLiteral("delayMs"), 200}}));
        connector->SendTrigger(false, false);
        connector->SendTrigger(false, true);
        QVERIFY(connector->WaitFor(QStringLiteral("trigger")));
        // The second call is dropped, not queued: even after the first exchange has ended, and
        // although it asked to cancel downloads, no request follows.
        QCOMPARE(iPeer.Requests(kTrigger).size(), 1);
        QVERIFY(iLog->Text().contains(
            QLatin1String("|Information|DeviceWebServerDizidovor::SendTrigger|prevented to send extra trigger pending current request")));
    }

    void noTriggerWithoutRemoteAccess()
    {
        DeviceWebServerDizidovor::RemoteAccessDetails details;
        auto connector = Connector(Device(), details);
        connector->SendTrigger(false, false);
        // There is no event to wait for when nothing is sent, so an unwanted request gets 100 ms
        // to show up in the peer's log.
        QTest::qWait(100);
        QVERIFY(iPeer.Log().isEmpty());
        QVERIFY(iLog->Text().contains(QLatin1String("|Information|DeviceWebServerDizidovor::SendTrigger|no remote network access")));
    }

    void replies_data()
    {
        QTest::addColumn<bool>("rescueBefore");
        QTest::addColumn<QVariantMap>("reply");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("rescue");
        QTest::addColumn<int>("attempts");
        // The attribute's value is read without regard to case. The URL filters are added before
        // the trigger event, and the two earlier failures are forgotten.
        QTest::newRow("accepted, rescue on") << false << Reply(QStringLiteral("<trigger rescue=\"TRUE\"/>"))
                                             << QStringList{"addUrlFilters(1,ABC123)", "trigger"} << true << 0;
        // A reply of "false" does not clear a rescue mode that was already set; it just adds no
        // filters.
        QTest::newRow("accepted, rescue stays on") << true << Reply(QStringLiteral("<trigger rescue=\"false\"/>"))
                                                   << QStringList{"trigger"} << true << 0;
        // The text is recognised by its beginning or a part of it, as more words follow here. The
        // counter goes from 2 to 1, not to 3.
        QTest::newRow("throttled") << false << Reply(QStringLiteral("Request throttled! try later"))
                                   << QStringList{"resendTrigger"} << false << 1;
        QTest::newRow("other text") << false << Reply(QStringLiteral("OK")) << QStringList{"resendTrigger"} << false << 3;
        QTest::newRow("not found") << false << Reply(QStringLiteral("<trigger/>"), 404) << QStringList{"resendTrigger"}
                                   << false << 3;
        // A well-formed trigger document is not enough: with status 201 it counts as a failure
        // just as with 404, taking the counter from 2 to 3.
        QTest::newRow("created") << false << Reply(QStringLiteral("<trigger/>"), 201) << QStringList{"resendTrigger"}
                                 << false << 3;
    }

    void replies()
    {
        QFETCH(bool, rescueBefore);
        QFETCH(QVariantMap, reply);
        QFETCH(QStringList, events);
        QFETCH(bool, rescue);
        QFETCH(int, attempts);
        const DeviceNavEthernet device = Device();
        auto connector = Connector(device);
        Store()->SetRescueMode(device, rescueBefore);
        // Two failed replies first: a good or a throttled reply resets the
        // counter, any other counts on.
        QVERIFY(iPeer.Script(kTrigger, Reply(QStringLiteral("failed")), 2));
        QVERIFY(iPeer.Script(kTrigger, reply));
        for (int i = 1; i <= 2; ++i) {
            connector->SendTrigger(false, false);
            // Waits for the i-th resendTrigger since the events accumulate. Sending again before
            // the reply is handled would be refused as an extra trigger.
            QVERIFY(connector->WaitFor(QStringLiteral("resendTrigger"), i));
        }
        QCOMPARE(connector->AttemptsCount(), 2);
        // Drops the events of the two failures, so the comparison below covers the third reply
        // alone.
        connector->events.clear();
        connector->SendTrigger(false, false);
        QVERIFY(connector->WaitFor(events.last()));
        QCOMPARE(connector->events.join(QLatin1Char(' ')), events.join(QLatin1Char(' ')));
        QCOMPARE(Store()->IsInRescueMode(device), rescue);
        QCOMPARE(connector->AttemptsCount(), attempts);
        // Two failures and the row's reply make three requests. The connector itself merely
        // signals resendTrigger; without a receiver that sends, no retry goes out.
        QCOMPARE(iPeer.Requests(kTrigger).size(), 3);
    }

    // A device that keeps answering "Request throttled!" is asked again and
    // again; eleven failed replies in a row report it, without a twelfth
    // request.
    void throttledNeverCountsFailuresDo()
    {
        auto connector = Connector(Device());
        // Plays the part of the connector's owner by answering resendTrigger with a new trigger,
        // which closes the retry loop.
        connect(connector.get(), &DeviceWebServerDizidovor::resendTrigger, connector.get(),
                [&connector] { connector->SendTrigger(false, false); });
        // Twelve throttled replies are one more than the eleven failures that would be reported.
        // The thirteenth request gets the default answer, which is accepted and sets the counter
        // back for the second half.
        QVERIFY(iPeer.Script(kTrigger, Reply(QStringLiteral("Request throttled!")), 12));
        connector->SendTrigger(false, false);
        QVERIFY(connector->WaitFor(QStringLiteral("trigger"), 1, 10000));
        QCOMPARE(connector->events.count(QStringLiteral("resendTrigger")), 12);
        QVERIFY(!connector->events.contains(QStringLiteral("unresponsive(0)")));

        connector->events.clear();
        // With -1 the failed reply does not run out, so a twelfth request would be answered too
        // and would show in the counts below.
        QVERIFY(iPeer.Script(kTrigger, Reply(QStringLiteral("failed")), -1));
        connector->SendTrigger(false, false);
        QVERIFY(connector->WaitFor(QStringLiteral("unresponsive(0)"), 1, 10000));
        // Four retry delays leave time for a wrongly scheduled retry to arrive before counting.
        QTest::qWait(4 * connector->GetTimings().retryMs);
        // Failures 1 to 10 each ask for a resend; the eleventh raises unresponsive(0) instead.
        QCOMPARE(connector->events.count(QStringLiteral("resendTrigger")), 10);
        // The first half made 12 throttled requests and 1 accepted one, the second half 11 failed
        // ones: 24 in all.
        QCOMPARE(iPeer.Requests(kTrigger).size(), 13 + 11);
    }

    // A reply arriving after the device has gone reports and schedules
    // nothing.
    void replyAfterTheDeviceWent()
    {
        auto connector = Connector(Device());
        QVERIFY(iPeer.Script(kTrigger, {{QStringLiteral("fault"), QStringLiteral("delay")}, {QStringLiteral("delayMs"), 200},
                                        {QStringLiteral("body"), QStringLiteral("failed")}}));
        connector->SendTrigger(false, false);
        // The request must have reached the peer before the device disconnects, so that its
        // delayed reply is still on the way.
        QVERIFY(iPeer.WaitForRequests(kTrigger, 1));
        connector->onState(Disconnected);
        // No event marks this reply, so the count of handled trigger requests shows that it was
        // processed. Without this wait the empty event list below would prove nothing.
        QTRY_COMPARE(connector->handled.value(DeviceRequestItem::ETrigger), 1);
        QTest::qWait(4 * connector->GetTimings().retryMs);
        QCOMPARE(connector->events, QStringList());
        // The body "failed" would have made this 1 on a connected device.
        QCOMPARE(connector->AttemptsCount(), 0);
        QVERIFY(iLog->Text().contains(QLatin1String("ParseTrigger|Device is not connected, hence no need to send trigger")));
    }

    // The goodbye names the API version, also where the protocol's own query
    // has none, and ends in goodbye().
    void goodbyeNamesTheApiVersion()
    {
        auto connector = Connector(Device());
        connector->emptyApiQuery = true;
        QVERIFY(iPeer.Script(QStringLiteral("/ck/hello"),
                             Reply(QStringLiteral("<hello xmlns=\"http://www.vorlix.com/ns/device/2.7\" deviceid=\"ABC123\"/>"))));
        connector->SendSayHello();
        // The version 2.7 comes from the end of the namespace in the hello reply, so the hello
        // must be handled before the goodbye is sent.
        QVERIFY(connector->WaitFor(QStringLiteral("hello(ABC123)")));
        connector->SendTrigger(false, false);
        connector->SendGoodbye();
        QVERIFY(connector->WaitFor(QStringLiteral("goodbye")));
        // Shows that the emptied protocol query was in effect, so the version in the goodbye below
        // has another source.
        QCOMPARE(iPeer.Requests(kTrigger).at(0).query, QString());
        QCOMPARE(iPeer.Requests(kGoodbye).at(0).query, QStringLiteral("api=2.7"));
        QCOMPARE(iPeer.Requests(kGoodbye).at(0).method, QStringLiteral("GET"));

        // Device text in the version stays inside the query value.
        connector->SetVersionApi(QStringLiteral("2.0&x=1 #"));
        connector->SendGoodbye();
        QVERIFY(connector->WaitFor(QStringLiteral("goodbye"), 2));
        const QUrlQuery query(iPeer.Requests(kGoodbye).at(1).query);
        // Unescaped, the "&" would split off a second item x=1 and the "#" would end the query.
        // One item that decodes to the whole text shows that both were encoded.
        QCOMPARE(query.queryItems().size(), 1);
        QCOMPARE(query.queryItemValue(QStringLiteral("api"), QUrl::FullyDecoded), QStringLiteral("2.0&x=1 #"));
    }
};

QTEST_GUILESS_MAIN(tst_TriggerExchange)
#include "tst_TriggerExchange.moc"
