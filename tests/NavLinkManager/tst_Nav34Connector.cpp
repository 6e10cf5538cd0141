// The protocol-3/4 connector against the device peer: the nav3 and nav4
// groups and their requests, the progress polls and the documents they give,
// the settings date, association and login token.
#include "ConnectorTestSupport.h"
#include "Nav34WebServerDizidovor.h"
#include "ProgressDataParser.h"
#include "ProtocolAdapter.h"

#include <QFile>
#include <QXmlStreamReader>

namespace
{
// These paths serve two purposes: a test scripts the peer's next reply for a path with them, and
// reads back the requests that the peer saw on the same path. The version query is not part of a
// path and is checked apart, through the query field of a request.
const QString kSettings = QStringLiteral("/mpnd/settings");
const QString kHello = QStringLiteral("/ck/hello");
const QString kProgress = QStringLiteral("/mpnd/progress");
const QString kUpdate = QStringLiteral("/mpnd/progressupdate");
const QString kStatus = QStringLiteral("/mpnd/status");
const QString kAssociation = QStringLiteral("/mpnd/assocpreconf");
const QString kToken = QStringLiteral("/mpnd/logintoken");
const QString kTrigger = QStringLiteral("/mpnd/trigger");

QByteArray Fixture(const QString& aName)
{
    QFile file(QStringLiteral(RD_SOURCE_DIR "/tests/fixtures/progress/") + aName);
    // qFatal ends the whole run here. Returning an empty array instead would let a test go on with
    // an empty reply and fail somewhere far from the cause.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(aName));
    return file.readAll();
}

QVariantMap Reply(const QByteArray& aBody, int aStatus = 200)
{
    // The body is stored as a string decoded from UTF-8, so only valid UTF-8 comes through
    // unchanged. Tests that need a delay or a Date header build the map themselves with further
    // keys such as "fault", "delayMs" or "date".
    return {{QStringLiteral("body"), QString::fromUtf8(aBody)}, {QStringLiteral("status"), aStatus}};
}

QVariantMap HelloReply(const QString& aApi, const QString& aMuid = QStringLiteral("ABC123"))
{
    // The API version stands only at the end of the namespace, so "2.0" gives ".../ns/device/2.0",
    // and the tests then expect "api=2.0" in the queries. The swversion attribute stays "1.0"
    // whatever the API, so a version read from there would make the nav4 rows fail.
    return Reply(QStringLiteral("<hello xmlns=\"http://www.vorlix.com/ns/device/%1\" deviceid=\"%2\" swversion=\"1.0\"/>")
                     .arg(aApi, aMuid)
                     .toUtf8());
}

// The connector with every signal recorded in order.
class Recorder : public QObject
{
public:
    // Every signal goes into one list as a name with its argument, for instance "association(1)",
    // so that a test can compare the order across different signals. The recorder has to be
    // connected before the first request is sent, or the hello event would be missed.
    explicit Recorder(Nav34WebServerDizidovor& aConnector)
    {
        connect(&aConnector, &Nav34WebServerDizidovor::status, this, [this](const QByteArray& body) {
            events << QStringLiteral("status");
            statuses << body;
        });
        // Bodies are kept apart from the event names: the list of events gives the order, while
        // the last entry here and in statuses gives the documents of the latest poll.
        connect(&aConnector, &Nav34WebServerDizidovor::progress, this, [this](const QByteArray& body) {
            events << QStringLiteral("progress");
            progresses << body;
        });
        connect(&aConnector, &Nav34WebServerDizidovor::association, this,
                [this](bool ok) { events << QStringLiteral("association(%1)").arg(ok ? 1 : 0); });
        connect(&aConnector, &Nav34WebServerDizidovor::authenticationSubstitutionTokenResponse, this,
                [this](int code, const QByteArray& body) {
                    events << QStringLiteral("token(%1)").arg(code);
                    tokenBody = body;
                });
        connect(&aConnector, &Nav34WebServerDizidovor::deviceStateInstalling, this,
                [this] { events << QStringLiteral("installing"); });
        connect(&aConnector, &Nav34WebServerDizidovor::deviceCancelDownloadsResult, this,
                [this](bool ok) { events << QStringLiteral("cancel(%1)").arg(ok ? 1 : 0); });
        connect(&aConnector, &Nav34WebServerDizidovor::sendHelloAfterApiCheck, this,
                [this] { events << QStringLiteral("apiChecked"); });
        connect(&aConnector, &DeviceWebServerDizidovor::hello, this,
                [this](const QString& muid) { events << QStringLiteral("hello(%1)").arg(muid); });
        connect(&aConnector, &DeviceWebServerDizidovor::addUrlFilters, this,
                [this](bool on, const QString&) { events << QStringLiteral("rescue(%1)").arg(on ? 1 : 0); });
        connect(&aConnector, &DeviceWebServerDizidovor::unresponsive, this,
                [this](bool greeted) { events << QStringLiteral("unresponsive(%1)").arg(greeted ? 1 : 0); });
    }

    bool WaitFor(const QString& aEvent, int aCount = 1, int aTimeoutMs = 5000)
    {
        // The count covers the whole record, not just what arrives after the call. An event
        // already recorded satisfies a count of 1 at once, so waiting for a second status means
        // passing 2, unless the test has cleared events in between.
        return WaitUntil([&] { return events.count(aEvent) >= aCount; }, aTimeoutMs);
    }

    QStringList events;
    QList<QByteArray> statuses;
    QList<QByteArray> progresses;
    QByteArray tokenBody;
};
} // namespace

// Each test makes its own connector and recorder, while the peer, the log and the store come from
// the base class. Functions ending in _data supply the rows for the test of the same name, and
// QtTest runs that test once for each row.
class tst_Nav34Connector : public ConnectorTestBase
{
    Q_OBJECT

private slots:
    void initTestCase() { StartBase(); }
    // QtTest calls init before each test function and again before each data row, so this reset
    // also stands between the rows of one test.
    void init() { ResetBase(); }
    void cleanupTestCase() { StopBase(); }

    void productGroupFromHello_data();
    void productGroupFromHello();
    void apiVersionChangesBetweenHellos();
    void nav3PostsGoTwiceTokenOnce();
    void requestsAreNotRepeatedWhilePending();
    void nav4PollsGiveDocuments();
    void deepRepliesAreUnreadable_data();
    void deepRepliesAreUnreadable();
    void controlCharactersLeaveTheStatusWellFormed();
    void updateAfterSessionChangeAsksForFullReply();
    void rescueModeMarksUpdateDocuments();
    void installingAndCancelOrder_data();
    void installingAndCancelOrder();
    void nav3RepliesPassedOn();
    void failedPollsEmitEmptyDocuments();
    void settingsDate_data();
    void settingsDate();
    void association_data();
    void association();
    void loginToken_data();
    void loginToken();
    void resendAfterFailedSettings();
    void personalContent_data();
    void personalContent();

private:
    // A started connector for a placed 0x564C device that has had its hello
    // with the API version.
    std::unique_ptr<Nav34WebServerDizidovor> Greeted(const QString& aApi, std::unique_ptr<Recorder>& aRecorder)
    {
        // The device is placed in the store before the connector is built for it. Callers declare
        // the recorder before the connector, so the connector is destroyed first and the recorder
        // outlives the signals it listens to.
        const DeviceNavEthernet device = Device(QStringLiteral("ABC123"), 0x564C);
        Place(device);
        std::unique_ptr<Nav34WebServerDizidovor> connector(new Nav34WebServerDizidovor(device, Reachable()));
        connector->SetTimings(FastTimings());
        aRecorder.reset(new Recorder(*connector));
        // An empty version skips the greeting and gives a connector that has had no hello, which
        // is what the settings date and personal content tests use. A hello that does not arrive
        // in time gives a null pointer, so each caller checks the result before using it.
        if (!aApi.isEmpty()) {
            iPeer.Script(kHello, HelloReply(aApi));
            connector->SendSayHello();
            if (!aRecorder->WaitFor(QStringLiteral("hello(ABC123)")))
                return nullptr;
        }
        return connector;
    }
    // It has the same id and product number as the device in Greeted, so store lookups made with
    // it reach the device that the connector works for.
    static DeviceNavEthernet TheDevice() { return Device(QStringLiteral("ABC123"), 0x564C); }
};

// API 1.x nav3, 2.x nav4, 3.x nav4 unless HEAD /mpnd/progressupdate fails;
// "?api=" only for nav4.
void tst_Nav34Connector::productGroupFromHello_data()
{
    QTest::addColumn<QString>("api");
    QTest::addColumn<int>("headStatus"); // 0: no test
    QTest::addColumn<bool>("nav4");
    QTest::addColumn<bool>("correctApi");

    // For the two 3.1 rows correctApi is false whatever the test request answers; only the group
    // differs. With 200 the device stays nav4, with 404 it drops to nav3.
    QTest::newRow("1.0") << "1.0" << 0 << false << true;
    QTest::newRow("2.0") << "2.0" << 0 << true << true;
    QTest::newRow("3.1, test answered 200") << "3.1" << 200 << true << false;
    QTest::newRow("3.1, test answered 404") << "3.1" << 404 << false << false;
}

void tst_Nav34Connector::productGroupFromHello()
{
    QFETCH(QString, api);
    QFETCH(int, headStatus);
    QFETCH(bool, nav4);
    QFETCH(bool, correctApi);

    std::unique_ptr<Recorder> recorder;
    const DeviceNavEthernet device = TheDevice();
    Place(device);
    Nav34WebServerDizidovor connector(device, Reachable());
    // A placed device starts in group 0, so the 1 expected further down for nav4 can only come
    // from the hello. For nav3 the value is 0 at both points.
    QCOMPARE(Store()->GetDeviceProductGroup(device), 0);
    connector.SetTimings(FastTimings());
    recorder.reset(new Recorder(connector));
    QVERIFY(iPeer.Script(kHello, HelloReply(api)));
    connector.SendSayHello();
    QVERIFY(recorder->WaitFor(QStringLiteral("hello(ABC123)")));
    QCOMPARE(connector.HasCorrectApiVersion(), correctApi);
    // The group of a 3.x device is settled only once the HEAD request has been answered. Reading
    // IsNav4 before the apiChecked event would see the state from before the answer.
    if (headStatus) {
        QVERIFY(iPeer.Script(kUpdate, Reply(QByteArray(), headStatus)));
        connector.TestProgressUpdateRequest();
        QVERIFY(recorder->WaitFor(QStringLiteral("apiChecked")));
        QCOMPARE(iPeer.Requests(kUpdate).at(0).method, QStringLiteral("HEAD"));
        QCOMPARE(iPeer.Requests(kUpdate).at(0).query, QStringLiteral("api=") + api);
    }
    QCOMPARE(connector.IsNav4(), nav4);
    QCOMPARE(Store()->GetDeviceProductGroup(device), nav4 ? 1 : 0);

    connector.SendProgressUpdateRequest(); // before a full reply: a full one
    connector.SendTrigger(false, false);
    // The trigger is asked for after the progress request, so once it has reached the peer the
    // progress request is there to be read too. Two triggers are awaited for nav3 because its
    // first POST is empty.
    QVERIFY(iPeer.WaitForRequests(kTrigger, nav4 ? 1 : 2));
    const QString query = nav4 ? QStringLiteral("api=") + api : QString();
    QCOMPARE(iPeer.Requests(kProgress).at(0).query, query);
    QCOMPARE(iPeer.Requests(kTrigger).last().query, query);
    connector.SendJobStatusRequest();
    // A nav4 connector sends no job status request and writes an information line instead, so the
    // proof is in the log. A nav3 connector does send it, without a version query.
    if (nav4) {
        const QString log = iLog->Text();
        QVERIFY2(log.contains(QLatin1String(
                     "|Information|Nav34WebServerDizidovor::SendJobStatusRequest|job status no longer supported")),
                 qPrintable(log.right(3000)));
    } else {
        QVERIFY(iPeer.WaitForRequests(kStatus, 1));
        QCOMPARE(iPeer.Requests(kStatus).at(0).query, QString());
    }
    // The goodbye carries the version whatever the group.
    connector.SendGoodbye();
    QVERIFY(iPeer.WaitForRequests(QStringLiteral("/ck/goodbye"), 1));
    QCOMPARE(iPeer.Requests(QStringLiteral("/ck/goodbye")).at(0).query, QStringLiteral("api=") + api);
}

// A device whose API version changes between hellos: the group follows each
// hello whose major version is above 1 (a 1.x hello does not move it back).
void tst_Nav34Connector::apiVersionChangesBetweenHellos()
{
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QStringLiteral("3.1"), recorder);
    QVERIFY(connector);
    // The 404 puts the 3.1 device into the nav3 group first. Without this step the device would
    // already be nav4 and the change made by the 2.0 hello could not be seen.
    QVERIFY(iPeer.Script(kUpdate, Reply(QByteArray(), 404)));
    connector->TestProgressUpdateRequest();
    QVERIFY(recorder->WaitFor(QStringLiteral("apiChecked")));
    QVERIFY(!connector->IsNav4());

    // The second entry expects nav4 to stay although the hello says 1.0. The query still follows
    // the latest hello, so that poll goes out with "api=1.0".
    const QList<QPair<QString, bool>> hellos{{QStringLiteral("2.0"), true}, {QStringLiteral("1.0"), true}};
    int polls = 0;
    for (const auto& hello : hellos) {
        QVERIFY(iPeer.Script(kHello, HelloReply(hello.first)));
        connector->SendSayHello();
        // The hello from Greeted is already in the record. In the first pass polls is 0 and the
        // wait is for the second hello; in the next pass polls is 1 and the wait is for the third.
        QVERIFY(recorder->WaitFor(QStringLiteral("hello(ABC123)"), 2 + polls));
        QCOMPARE(connector->IsNav4(), hello.second);
        connector->SendProgressRequest();
        QVERIFY(iPeer.WaitForRequests(kProgress, ++polls));
        QCOMPARE(iPeer.Requests(kProgress).last().query, QStringLiteral("api=") + hello.first);
    }
}

// A nav3 device gets each POST first empty, then with its data; the login
// token goes once. A nav4 device gets one POST with data.
void tst_Nav34Connector::nav3PostsGoTwiceTokenOnce()
{
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QStringLiteral("1.0"), recorder);
    QVERIFY(connector);
    // The association is posted twice on nav3, so the 201 is scripted for two requests.
    QVERIFY(iPeer.Script(kAssociation, Reply(QByteArray(), 201), 2));
    connector->SendTrigger(false, false);
    // The slots are called by name through the meta-object, so the compiler does not check the
    // names. The result is not looked at here, and a renamed slot would show only as a timeout in
    // the waits below.
    QMetaObject::invokeMethod(connector.get(), "onAssociate", Q_ARG(QString, QStringLiteral("user <1>")));
    QMetaObject::invokeMethod(connector.get(), "onAuthenticationSubstitutionTokenRequest",
                              Q_ARG(QByteArray, QByteArray("<tokenrequest>SECRET-TOKEN-42</tokenrequest>")));
    QVERIFY(recorder->WaitFor(QStringLiteral("token(200)")));
    QVERIFY(recorder->WaitFor(QStringLiteral("association(1)")));

    const QList<PeerRequest> triggers = iPeer.Requests(kTrigger);
    QCOMPARE(triggers.size(), 2);
    QCOMPARE(triggers.at(0).body, QByteArray());
    QVERIFY(triggers.at(1).body.contains("<trigger"));
    const QList<PeerRequest> associations = iPeer.Requests(kAssociation);
    QCOMPARE(associations.size(), 2);
    // The first POST has to be empty and the second has to carry the whole document. The user name
    // holds angle brackets, so the comparison also shows that it is escaped: "user <1>" becomes
    // "user &lt;1&gt;".
    QCOMPARE(associations.at(0).body, QByteArray());
    QCOMPARE(associations.at(1).body,
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<assocpreconf xmlns=\"http://www.vorlix.com/ns/device/1.0\" deviceid=\"ABC123\">\n"
                        "    <userid>user &lt;1&gt;</userid>\n"
                        "</assocpreconf>"));
    QCOMPARE(associations.at(1).query, QString());
    const QList<PeerRequest> tokens = iPeer.Requests(kToken);
    QCOMPARE(tokens.size(), 1);
    QCOMPARE(tokens.at(0).body, QByteArray("<tokenrequest>SECRET-TOKEN-42</tokenrequest>"));
    // The token is logged by its length only.
    const QString log = iLog->Text();
    // This line shows that the token request was logged at all. Without it, the check for the
    // missing token text would also pass on a log that says nothing about the request.
    QVERIFY(log.contains(QLatin1String("Sending TOKN  ")));
    QVERIFY2(!log.contains(QLatin1String("SECRET-TOKEN-42")), qPrintable(log));
}

void tst_Nav34Connector::requestsAreNotRepeatedWhilePending()
{
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QStringLiteral("2.0"), recorder);
    QVERIFY(connector);
    // The peer holds back its answer to this hello for 300 ms, so the calls that follow are made
    // while earlier requests are still waiting. With a quick answer the first progress request
    // might be finished before the second call, which would then rightly be sent.
    QVERIFY(iPeer.Script(kHello, {{QStringLiteral("fault"), QStringLiteral("delay")}, {QStringLiteral("delayMs"), 300}}));
    connector->SendSayHello(); // keeps the queue busy
    connector->SendProgressRequest();
    connector->SendProgressRequest();
    connector->SendSettings();
    connector->SendSettings();
    QVERIFY(iPeer.WaitForRequests(kSettings, 2));
    // WaitForRequests returns as soon as the number is reached. The extra 100 ms give a surplus
    // request time to arrive, so that the exact counts below mean something.
    QTest::qWait(100);
    QCOMPARE(iPeer.Requests(kProgress).size(), 1);
    QCOMPARE(iPeer.Requests(kSettings).size(), 2);
    QCOMPARE(iPeer.Requests(kSettings).at(0).method, QStringLiteral("HEAD"));
}

// A full reply gives the adapter's documents of that reply byte for byte;
// updates are merged by job id keeping each context.
void tst_Nav34Connector::nav4PollsGiveDocuments()
{
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QStringLiteral("2.0"), recorder);
    QVERIFY(connector);
    const QByteArray full = Fixture(QStringLiteral("full-three-jobs.xml"));
    QVERIFY(iPeer.Script(kProgress, Reply(full)));
    QMetaObject::invokeMethod(connector.get(), "onRequestProgress");
    // Status is the last signal of a poll, so once it is recorded the progress document is there
    // as well.
    QVERIFY(recorder->WaitFor(QStringLiteral("status")));
    const ProgressDataParser parsed(full);
    // The expected documents are made by the same parser and adapter, but outside the connector.
    // This comparison shows that the connector passes their output on unchanged; the text of the
    // documents themselves is checked with the literal strings further down.
    const ProtocolAdapter expected(parsed.GetReport(), parsed.GetJobs());
    QCOMPARE(recorder->progresses.last(), expected.GetJobProgress1_0());
    QCOMPARE(recorder->statuses.last(), expected.GetJobStatus1_0());
    // The list is cut after the hello, so the comparison covers exactly what this one poll
    // emitted, in order: the cancel result first, then the two documents.
    QCOMPARE(recorder->events.mid(recorder->events.indexOf(QStringLiteral("hello(ABC123)")) + 1),
             QStringList({QStringLiteral("cancel(1)"), QStringLiteral("progress"), QStringLiteral("status")}));
    // The full reply switches the connector to update mode. From here on the same slot,
    // onRequestProgress, asks for /mpnd/progressupdate instead of /mpnd/progress.
    QVERIFY(connector->IsProgressUpdateMode());

    QVERIFY(iPeer.Script(kUpdate, Reply(Fixture(QStringLiteral("update-two-jobs.xml")))));
    QMetaObject::invokeMethod(connector.get(), "onRequestProgress");
    QVERIFY(recorder->WaitFor(QStringLiteral("status"), 2));
    QCOMPARE(iPeer.Requests(kUpdate).at(0).method, QStringLiteral("GET"));
    QCOMPARE(iPeer.Requests(kUpdate).at(0).query, QStringLiteral("api=2.0"));
    // The status document after an update lists the jobs as merged, not just the ones in the
    // update. The contexts of jobs 1 and 2 must still be there, since clients of the status
    // document read them at every poll.
    const QByteArray merged = recorder->statuses.last();
    QVERIFY2(merged.contains("<job id=\"1\" status=\"success\" statuscode=\"10000\" starttime=\"1386000001\" "
                             "endtime=\"1386000050\" progress=\"10000\" eta=\"0\"><context type=\"map\">Europe</context>\n</job>"),
             merged);
    QVERIFY2(merged.contains("<job id=\"2\" status=\"success\" statuscode=\"10050\" starttime=\"1386000051\" "
                             "endtime=\"1386000190\" progress=\"10000\" eta=\"0\"><context type=\"delete\">"),
             merged);
    QVERIFY2(merged.contains("<job id=\"3\" status=\"in-progress\" statuscode=\"0\" starttime=\"0\" endtime=\"0\" "
                             "progress=\"100\" eta=\"80\"></job>"),
             merged);
    QVERIFY(!merged.contains("id=\"77\""));
    QVERIFY(merged.contains("rescue=\"false\""));
    QVERIFY(recorder->progresses.last().contains("progress=\"5000\""));
    // Two identical polls: both emitted, the second logged short.
    iLog->Text();
    QVERIFY(iPeer.Script(kUpdate, Reply(Fixture(QStringLiteral("update-two-jobs.xml")))));
    QMetaObject::invokeMethod(connector.get(), "onRequestProgress");
    QVERIFY(recorder->WaitFor(QStringLiteral("status"), 3));
    // Merging the same update a second time must change nothing, so the third status document has
    // to equal the second.
    QCOMPARE(recorder->statuses.last(), merged);
    QVERIFY(iLog->Text().contains(QLatin1String("|Debug|Nav34WebServerDizidovor::LogRequest|Cached, request "
                                                "/mpnd/progressupdate?api=2.0, status code: 200")));
}

// A reply beyond the bounds is not given to the DOM reader (which recursed
// into a stack overflow, in the reader at 50,000 levels and in the context's
// serialisation at 10,000), and is not read on once it is too large: it is
// unreadable, and counts as a reply the device did not give. Nothing is
// emitted for it; with nothing readable after it, the watchdog reports the
// device unresponsive.
void tst_Nav34Connector::deepRepliesAreUnreadable_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error");
    const QByteArray head = "<progress xmlns=\"http://www.vorlix.com/ns/device/2.0\" deviceid=\"A\" devicestatuschanged=\"1\" "
                            "sessionid=\"8\" progress=\"1\" progressstate=\"busy\" result=\"\"><jobs><job id=\"1\" "
                            "jobstatus=\"started\"><context>";
    const QByteArray tail = "</context></job></jobs></progress>";
    const QString deep = QStringLiteral("is unreadable: the document nests more than 256 elements deep, line 1");
    QTest::newRow("context nesting 10,000 elements")
        << head + QByteArray("<a>").repeated(10000) + QByteArray("</a>").repeated(10000) + tail << deep;
    // This reply also ends without its closing tags. The expected error is still the one about
    // depth, so the reader has to stop at the limit and not run on to the end of the input.
    QTest::newRow("reply nesting 50,000 elements, not closed") << head + QByteArray("<a>").repeated(50000) << deep;
    // The DOM reader holds some 60 times a document's size.
    QTest::newRow("reply over 2 MiB") << head + QByteArray("<a/>").repeated(600 * 1024) + tail
                                      << QStringLiteral("is larger than 2097152 bytes");
}

void tst_Nav34Connector::deepRepliesAreUnreadable()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QStringLiteral("2.0"), recorder);
    QVERIFY(connector);
    iLog->Text();
    QVERIFY(iPeer.Script(kProgress, Reply(reply)));
    QMetaObject::invokeMethod(connector.get(), "onRequestProgress");
    // The argument is 1 because the device had its hello in Greeted. Waiting for this event also
    // sets the moment for the checks below: by then a document made from the reply would have been
    // recorded.
    QVERIFY(recorder->WaitFor(QStringLiteral("unresponsive(1)")));
    const QString log = iLog->Text();
    QVERIFY2(log.contains(error), qPrintable(log.right(2000)));
    QVERIFY(log.contains(QStringLiteral("No response for request: /mpnd/progress")));
    QVERIFY(!log.contains(QStringLiteral("|Parse|")));
    QVERIFY(!recorder->events.contains(QStringLiteral("status")));
    QVERIFY(!recorder->events.contains(QStringLiteral("progress")));
}

// "&#8;" and the like are taken by the DOM reader; what the status document
// carries of the context must still read as XML.
void tst_Nav34Connector::controlCharactersLeaveTheStatusWellFormed()
{
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QStringLiteral("2.0"), recorder);
    QVERIFY(connector);
    // Characters that XML 1.0 does not allow are put in five places: as references in an attribute
    // and in text, as raw bytes in text and in a CDATA section, and as U+FFFE in an attribute. A
    // hex escape in a C++ string takes in every hex digit that follows, so the character after
    // \x07 and \x08 must not be one.
    const QByteArray reply = "<progress xmlns=\"http://www.vorlix.com/ns/device/2.0\" deviceid=\"A\" devicestatuschanged=\"1\" "
                             "sessionid=\"8\" progress=\"1\" progressstate=\"busy\" result=\"\"><jobs><job id=\"1\" "
                             "jobstatus=\"started\"><context type=\"a&#1;b\">x&#8;y\x07<![CDATA[c\x08]]><m t=\"&#xFFFE;\"/>"
                             "</context></job></jobs></progress>";
    QVERIFY(iPeer.Script(kProgress, Reply(reply)));
    QMetaObject::invokeMethod(connector.get(), "onRequestProgress");
    QVERIFY(recorder->WaitFor(QStringLiteral("status")));
    const QByteArray status = recorder->statuses.last();
    // Only the forbidden characters are dropped and the rest stays in place: "a&#1;b" gives "ab",
    // the text gives "xy", the CDATA section keeps its "c", and the attribute that held nothing
    // else is left empty.
    QVERIFY2(status.contains("<context type=\"ab\">xy<![CDATA[c]]><m t=\"\"/>\n</context>\n</job>"), status);
    QXmlStreamReader reader(status);
    // The reader reports an error only when it gets to the faulty place, so the whole document has
    // to be read before hasError is asked.
    while (!reader.atEnd())
        reader.readNext();
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
}

void tst_Nav34Connector::updateAfterSessionChangeAsksForFullReply()
{
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QStringLiteral("2.0"), recorder);
    QVERIFY(connector);
    // The full reply comes first because it sets the session and the update mode; without it the
    // next poll would not be an update at all.
    QVERIFY(iPeer.Script(kProgress, Reply(Fixture(QStringLiteral("full-three-jobs.xml")))));
    QMetaObject::invokeMethod(connector.get(), "onRequestProgress");
    QVERIFY(recorder->WaitFor(QStringLiteral("status")));
    QVERIFY(iPeer.Script(kUpdate, Reply(Fixture(QStringLiteral("update-new-session.xml")))));
    QMetaObject::invokeMethod(connector.get(), "onRequestProgress");
    QVERIFY(iPeer.WaitForRequests(kUpdate, 1));
    // The peer sees the request before the connector has handled the answer, so the mode is polled
    // until it changes. The short wait after it gives a wrongly emitted status time to show up in
    // the count.
    QTRY_VERIFY(!connector->IsProgressUpdateMode());
    QTest::qWait(50);
    QCOMPARE(recorder->events.count(QStringLiteral("status")), 1);
    QMetaObject::invokeMethod(connector.get(), "onRequestProgress");
    // The first full request is still in the peer's record, so the new one is the second. The
    // update count must stay at 1, which shows that the connector went back to asking for
    // everything.
    QVERIFY(iPeer.WaitForRequests(kProgress, 2));
    QCOMPARE(iPeer.Requests(kUpdate).size(), 1);
}

// Only update documents in rescue mode say rescue="true", and only in the
// root: a job context holding the same text keeps it.
void tst_Nav34Connector::rescueModeMarksUpdateDocuments()
{
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QStringLiteral("2.0"), recorder);
    QVERIFY(connector);
    QVERIFY(iPeer.Script(kProgress, Reply(Fixture(QStringLiteral("full-markup-context.xml")))));
    QMetaObject::invokeMethod(connector.get(), "onRequestProgress");
    QVERIFY(recorder->WaitFor(QStringLiteral("status")));
    // The text up to "><job" ties the match to the root element. The job context in this fixture
    // holds rescue="false" too, and a search for the attribute alone would find that one.
    QVERIFY(recorder->statuses.last().contains("rescue=\"false\"><job"));
    // The update is on its way when the device enters rescue mode (in that
    // mode the queue takes no new request).
    QByteArray update = Fixture(QStringLiteral("update-two-jobs.xml"));
    // The session id is changed to fit the full reply sent before. With a different session the
    // update would lead to a new full request and no status document would be emitted.
    update.replace("sessionid=\"42\"", "sessionid=\"5\"");
    QVERIFY(iPeer.Script(kUpdate, {{QStringLiteral("body"), QString::fromUtf8(update)},
                                   {QStringLiteral("fault"), QStringLiteral("delay")},
                                   {QStringLiteral("delayMs"), 300}}));
    QMetaObject::invokeMethod(connector.get(), "onRequestProgress");
    // Once the request is at the peer, the 300 ms delay leaves time to switch rescue mode on
    // before the answer comes back. The document is then made in the new mode.
    QVERIFY(iPeer.WaitForRequests(kUpdate, 1));
    Store()->SetRescueMode(TheDevice(), true);
    QVERIFY(recorder->WaitFor(QStringLiteral("status"), 2));
    const QByteArray status = recorder->statuses.last();
    QVERIFY2(status.contains("deviceid=\"Ab12Cd\" rescue=\"true\"><job"), status);
    // One match for each value: the root now says "true", and the context keeps its "false". A
    // plain text replacement over the whole document would give 0 and 2.
    QCOMPARE(status.count("rescue=\"false\""), 1); // the context's attribute
    QCOMPARE(status.count("rescue=\"true\""), 1);
}

void tst_Nav34Connector::installingAndCancelOrder_data()
{
    QTest::addColumn<QByteArray>("jobs");
    QTest::addColumn<QStringList>("events");
    // The two jobs show both ways of naming a deletion: "delete" in the text of the context and
    // "delete" as the value of an attribute.
    const QByteArray del = "<job id=\"1\" jobstatus=\"pending\"><context>delete map</context></job>"
                           "<job id=\"2\" jobstatus=\"pending\"><context kind=\"delete\"/></job>";
    QTest::newRow("deletions only") << del
                                    << QStringList{"installing", "cancel(1)", "progress", "status"};
    // "Delete" with a capital letter does not count as a deletion, so this one job is enough to
    // keep the installing event away.
    QTest::newRow("one job not a deletion")
        << del + "<job id=\"3\" jobstatus=\"pending\"><context>Delete</context></job>"
        << QStringList{"cancel(1)", "progress", "status"};
    // An empty job list must not pass as "all jobs are deletions", although no job in it speaks
    // against that.
    QTest::newRow("no jobs") << QByteArray() << QStringList{"cancel(1)", "progress", "status"};
}

void tst_Nav34Connector::installingAndCancelOrder()
{
    QFETCH(QByteArray, jobs);
    QFETCH(QStringList, events);
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QStringLiteral("2.0"), recorder);
    QVERIFY(connector);
    // The hello event is removed so that the whole record can be compared with the row. The reply
    // around the jobs is the same in each row, so the jobs alone decide whether installing comes
    // first.
    recorder->events.clear();
    const QByteArray reply = "<progress xmlns=\"http://www.vorlix.com/ns/device/2.0\" deviceid=\"A\" "
                             "devicestatuschanged=\"1\" sessionid=\"8\" progress=\"1\" progressstate=\"busy\" "
                             "result=\"\" downloadscancelled=\"true\"><jobs>" + jobs + "</jobs></progress>";
    QVERIFY(iPeer.Script(kProgress, Reply(reply)));
    connector->SendProgressRequest();
    QVERIFY(recorder->WaitFor(QStringLiteral("status")));
    QCOMPARE(recorder->events, events);
}

// nav3: status and progress bodies unchanged; a progress reply switches
// rescue mode on but never off.
void tst_Nav34Connector::nav3RepliesPassedOn()
{
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QStringLiteral("1.0"), recorder);
    QVERIFY(connector);
    // Neither body is a proper document of its kind, so they come through unchanged only if the
    // connector passes on the bytes and does not rebuild them. The upper case "TRUE" shows that
    // the rescue value is matched without regard to case.
    const QByteArray status = "<status anything=\"&amp;\"><job statuscode=\"10007\"/></status>";
    const QByteArray on = "<progress rescue=\"TRUE\">not parsed</progress>";
    const QByteArray off = "<progress rescue=\"false\"/>";
    QVERIFY(iPeer.Script(kStatus, Reply(status)));
    QVERIFY(iPeer.Script(kProgress, Reply(on)));
    QMetaObject::invokeMethod(connector.get(), "onRequestProgress");
    // On nav3 one onRequestProgress call leads to both a status and a progress request. The status
    // reply is already recorded when the progress event arrives.
    QVERIFY(recorder->WaitFor(QStringLiteral("progress")));
    QCOMPARE(recorder->statuses, QList<QByteArray>{status});
    QCOMPARE(recorder->progresses, QList<QByteArray>{on});
    QVERIFY(recorder->events.contains(QStringLiteral("rescue(1)")));
    QVERIFY(Store()->IsInRescueMode(TheDevice()));
    QCOMPARE(connector->CachedStatusResponse(), status);
    // In rescue mode nothing but a trigger goes out: leave it to see the
    // next reply switch nothing off.
    Store()->SetRescueMode(TheDevice(), false);
    QVERIFY(iPeer.Script(kProgress, Reply(off)));
    connector->SendProgressRequest();
    QVERIFY(recorder->WaitFor(QStringLiteral("progress"), 2));
    QCOMPARE(recorder->progresses.last(), off);
    QVERIFY(!recorder->events.contains(QStringLiteral("rescue(0)")));
}

void tst_Nav34Connector::failedPollsEmitEmptyDocuments()
{
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QStringLiteral("2.0"), recorder);
    QVERIFY(connector);
    recorder->events.clear();
    QVERIFY(iPeer.Script(kProgress, Reply("gone", 404)));
    connector->SendProgressRequest();
    QVERIFY(recorder->WaitFor(QStringLiteral("status")));
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma in the list would otherwise split it into two macro arguments. The list also shows
    // that a failed poll gives no cancel result.
    QCOMPARE(recorder->events, (QStringList{"progress", "status"}));
    QCOMPARE(recorder->progresses.last(), QByteArray());
    QCOMPARE(recorder->statuses.last(), QByteArray());
    // A failed poll must not switch to update mode, as there is no full reply that an update could
    // be merged into. The next poll is again a full one.
    QVERIFY(!connector->IsProgressUpdateMode());
    // An unreadable reply is converted from the empty report.
    QVERIFY(iPeer.Script(kProgress, Reply("<progress")));
    connector->SendProgressRequest();
    QVERIFY(recorder->WaitFor(QStringLiteral("status"), 2));
    // The empty deviceid shows that the id in the document is taken from the parsed report and not
    // from the connector's device, which is ABC123. Unlike a reply beyond the bounds, a reply that
    // is merely broken does give documents.
    QVERIFY(recorder->statuses.last().contains("<jobstatus xmlns=\"http://www.vorlix.com/ns/device/1.0\" deviceid=\"\" "
                                               "rescue=\"false\"></jobstatus>"));
}

void tst_Nav34Connector::settingsDate_data()
{
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<QDate>("before");
    QTest::addColumn<QDate>("after");
    const QDate today = QDate::currentDate();
    // The starting date is later than the one in the reply, so this row also shows that a 200 may
    // move the trigger date backwards.
    QTest::newRow("200 with a date") << QVariantMap{{"date", "Thu, 14 Jun 2012 10:00:00 GMT"}} << today
                                     << QDate(2012, 6, 14);
    // The reply's date lies before the floor of 9 April 2010 and is not taken over. The result is
    // today, or the floor itself if the computer's clock is set earlier than that.
    QTest::newRow("200 with a date before the floor")
        << QVariantMap{{"date", "Thu, 01 Jan 2009 10:00:00 GMT"}} << today << qMax(today, QDate(2010, 4, 9));
    QTest::newRow("200 without a date") << QVariantMap{{"date", QVariant()}} << QDate(2012, 1, 1) << today;
    // With a 204 the Date header is ignored: the reply says 2013 and the stored 2012 date stays,
    // because it is not before the floor.
    QTest::newRow("204 keeps a valid date") << QVariantMap{{"status", 204}, {"date", "Thu, 14 Jun 2013 10:00:00 GMT"}}
                                            << QDate(2012, 1, 1) << QDate(2012, 1, 1);
    // The stored date is before the floor, so it is replaced by today even though the request
    // failed.
    QTest::newRow("404 mends an early date") << QVariantMap{{"status", 404}} << QDate(2001, 1, 1) << today;
}

void tst_Nav34Connector::settingsDate()
{
    QFETCH(QVariantMap, reply);
    QFETCH(QDate, before);
    QFETCH(QDate, after);
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QString(), recorder);
    QVERIFY(connector);
    connector->SetTriggerDate(before);
    QVERIFY(iPeer.Script(kSettings, reply));
    connector->SendSettings();
    QVERIFY(iPeer.WaitForRequests(kSettings, 1));
    // The peer records the request before the connector has handled the reply, so the date is
    // polled and not read just once.
    QTRY_COMPARE(connector->TriggerDate(), after);
}

void tst_Nav34Connector::association_data()
{
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("errorLine");
    // Only 201 counts as a confirmed association. A 200 is reported as not confirmed but writes no
    // error line, while a 404 does both.
    QTest::newRow("201") << Reply("created", 201) << "association(1)" << false;
    QTest::newRow("200") << Reply(QByteArray(), 200) << "association(0)" << false;
    QTest::newRow("404") << Reply("no", 404) << "association(0)" << true;
}

void tst_Nav34Connector::association()
{
    QFETCH(QVariantMap, reply);
    QFETCH(QString, event);
    QFETCH(bool, errorLine);
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QStringLiteral("2.0"), recorder);
    QVERIFY(connector);
    QVERIFY(iPeer.Script(kAssociation, reply));
    QMetaObject::invokeMethod(connector.get(), "onAssociate", Q_ARG(QString, QStringLiteral("someone")));
    QVERIFY(recorder->WaitFor(event));
    QCOMPARE(iPeer.Requests(kAssociation).size(), 1);
    QCOMPARE(iPeer.Requests(kAssociation).at(0).query, QStringLiteral("api=2.0"));
    QCOMPARE(iLog->Text().contains(QLatin1String("|Error|Nav34WebServerDizidovor::ParsePreConfirmation|Association "
                                                 "PreConf returned an error")),
             errorLine);
    // An empty name sends nothing.
    QMetaObject::invokeMethod(connector.get(), "onAssociate", Q_ARG(QString, QString()));
    // The wait gives a wrongly sent request time to arrive; the count must still be the 1 from the
    // named user.
    QTest::qWait(100);
    QCOMPARE(iPeer.Requests(kAssociation).size(), 1);
}

void tst_Nav34Connector::loginToken_data()
{
    QTest::addColumn<bool>("testSwitch");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("body");
    // The scripted reply is the same 404 in both rows. Without the switch its code and body are
    // passed on as they came; with the switch the connector reports 500 and a document of its own
    // with the token "Invalid_Token".
    QTest::newRow("device answers 404") << false << 404 << QByteArray("<logintoken code=\"404\"/>");
    QTest::newRow("test switch") << true << 500
                                 << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<logintoken "
                                               "xmlns=\"http://www.vorlix.com/ns/device/1.0\" deviceid=\"ABC123\" "
                                               "code=\"500\" token=\"Invalid_Token\"/>\n");
}

void tst_Nav34Connector::loginToken()
{
    QFETCH(bool, testSwitch);
    QFETCH(int, code);
    QFETCH(QByteArray, body);
    std::unique_ptr<Recorder> recorder;
    // Asked before the hello: sent right after it.
    const DeviceNavEthernet device = TheDevice();
    Place(device);
    Store()->SetReport500Error(device, testSwitch);
    Nav34WebServerDizidovor connector(device, Reachable());
    connector.SetTimings(FastTimings());
    recorder.reset(new Recorder(connector));
    QMetaObject::invokeMethod(&connector, "onAuthenticationSubstitutionTokenRequest",
                              Q_ARG(QByteArray, QByteArray("<t>SECRET-TOKEN-77</t>")));
    // The request has to be held back until the hello. The wait lets a request sent too early
    // reach the peer, so that the count of 0 is a real result.
    QTest::qWait(50);
    QCOMPARE(iPeer.Requests(kToken).size(), 0);
    QVERIFY(iPeer.Script(kToken, Reply("<logintoken code=\"404\"/>", 404)));
    connector.SendSayHello();
    QVERIFY(recorder->WaitFor(QStringLiteral("token(%1)").arg(code)));
    QCOMPARE(recorder->tokenBody, body);
    // The held request goes out exactly once after the hello, and by then it carries the version
    // query that was not known when the token was asked for.
    QCOMPARE(iPeer.Requests(kToken).size(), 1);
    QCOMPARE(iPeer.Requests(kToken).at(0).query, QStringLiteral("api=2.0"));
    const QString log = iLog->Text();
    QVERIFY2(!log.contains(QLatin1String("SECRET-TOKEN-77")), qPrintable(log));
    QCOMPARE(log.contains(QLatin1String("|Warning|Nav34WebServerDizidovor::ParseAuthentication|resetting the token "
                                        "return code")),
             testSwitch);
}

// A failed settings request: a hello after the short delay when a hello was
// seen with an HTTP status, else settings and hello after the long one.
void tst_Nav34Connector::resendAfterFailedSettings()
{
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QStringLiteral("2.0"), recorder);
    QVERIFY(connector);
    // The reset clears the hello made by Greeted from the peer's record, so the counts below start
    // at zero.
    QVERIFY(iPeer.Reset());
    QVERIFY(connector->ScheduleReSendingSettings(true, 500, 0));
    QVERIFY(iPeer.WaitForRequests(kHello, 1));
    QCOMPARE(iPeer.Requests(kSettings).size(), 0);
    QVERIFY(iPeer.Reset());
    // Each of these two calls lacks one condition for the short delay: the first has seen no
    // hello, the second has status 0. Both return false, which stands for the long delay with
    // settings and hello.
    QVERIFY(!connector->ScheduleReSendingSettings(false, 500, 0));
    QVERIFY(!connector->ScheduleReSendingSettings(true, 0, 99));
    QVERIFY(iPeer.WaitForRequests(kHello, 2));
    const QList<PeerRequest> log = iPeer.Log();
    // The order matters as well as the presence: on the long path the settings request goes out
    // before the hello.
    QCOMPARE(log.at(0).path, kSettings);
    QCOMPARE(log.at(1).path, kHello);
}

void tst_Nav34Connector::personalContent_data()
{
    QTest::addColumn<QString>("pcmi");
    QTest::addColumn<bool>("enabled");
    // The value is compared as text, not as a number or a general yes or no. "0" switches personal
    // content off, but "00" and "no" leave it on, and so does an empty value.
    QTest::newRow("FALSE") << "FALSE" << false;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("00") << "00" << true;
    QTest::newRow("no") << "no" << true;
    QTest::newRow("empty") << "" << true;
}

void tst_Nav34Connector::personalContent()
{
    QFETCH(QString, pcmi);
    QFETCH(bool, enabled);
    std::unique_ptr<Recorder> recorder;
    auto connector = Greeted(QString(), recorder);
    QVERIFY(connector);
    // The store is first set to the opposite of the expected value, so a SetPCMI that changed
    // nothing would fail in every row.
    Store()->SetPersonalContentEnabled(TheDevice(), !enabled);
    connector->SetPCMI(pcmi);
    QCOMPARE(Store()->IsPersonalContentEnabled(TheDevice()), enabled);
}

// The waits and the network need an event loop but no window system, so a core application is
// enough and the test can run without a display. The moc include below is needed because a class
// with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(tst_Nav34Connector)
#include "tst_Nav34Connector.moc"
