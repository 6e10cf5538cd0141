// The browser channel as a page sees it: messages in, answers and signals
// out, subscriptions, the status documents, and opening the port.
#include "DeviceStatusInlineServer.h"
#include "FlashChannel.h"
#include "FlashDizidovion.h"
#include "FlashMessage.h"
#include "HookedSingleton.h"
#include "HostileXml.h"
#include "LogCapture.h"
#include "PageTestSupport.h"
#include "RecordingCoreManager.h"
#include "SingletonHook.h"
#include "TestHttpServer.h"
#include "TestProcess.h"

#include <QXmlStreamReader>
#include <QtTest>

namespace
{
// Device, association and login-token answers are expected in the 1.0 web-connector namespace, and
// login-request in 1.1. Because Elements() prints xmlns like any other attribute, an answer sent
// in the wrong namespace fails the plain string comparison.
const QString kNs10 = QStringLiteral("http://www.vorlix.com/ns/web-connector/1.0");
const QString kNs11 = QStringLiteral("http://www.vorlix.com/ns/web-connector/1.1");
const QString kNsDevice = QStringLiteral("http://www.vorlix.com/ns/device/1.0");

// Every start element of a document as "name a=v b=w", attributes in order.
QStringList Elements(const QByteArray& aDocument)
{
    QStringList elements;
    QXmlStreamReader reader(aDocument);
    // With namespace processing off, the reader leaves xmlns declarations among the attributes, so
    // they show up in the result. With it on they would be dropped from the list, and the
    // namespace of an answer would go unchecked.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        QString element = reader.name().toString();
        for (const QXmlStreamAttribute& attribute : reader.attributes())
            element += QLatin1Char(' ') + attribute.qualifiedName().toString() + QLatin1Char('=') + attribute.value().toString();
        elements << element;
    }
    // A parse error ends the loop just as the end of the document does. The extra entry keeps a
    // broken document from passing for a shorter correct one: "<a><b>" gives "a", "b" and then an
    // entry starting with "ERROR".
    if (reader.hasError())
        elements << QStringLiteral("ERROR ") + reader.errorString();
    return elements;
}

// Reduces each frame to "type:id", such as "PONG:7", so that one list comparison checks number,
// order, types and ids of the answers together. Payloads are left out and have to be compared
// separately.
QStringList Describe(const QList<ReceivedFrame>& aFrames)
{
    QStringList described;
    for (const ReceivedFrame& frame : aFrames)
        described << QString::fromLatin1(frame.type) + QLatin1Char(':') + QString::number(frame.id);
    return described;
}

// Fixes the second and third constructor arguments, so that tests differ only in MUID, product id
// and state, the values that the expected device attributes follow from.
DeviceNav Device(const wchar_t* aMUID, unsigned long aProductId, DeviceState aState)
{
    DeviceNav device(aMUID, L"usb-1", 0x7E2D, aProductId);
    device.SetState(aState);
    return device;
}

// Gives the first element of a DEST document, which is the device element with its attributes. The
// static DizidovionMessage() hands over a message the caller must delete, hence the unique_ptr. No
// channel has to be open, and a document without elements yields an empty string.
QString DeviceAttributes(const DeviceNav& aDevice)
{
    std::unique_ptr<FlashMessage> message(FlashChannel::DizidovionMessage(aDevice));
    return Elements(*message->GetContent()).value(0);
}
} // namespace

// The parser and device document tests call static functions of FlashChannel directly. The rest
// run a real channel: Open() starts it and wires it to a recording manager, NewPage() connects a
// client socket, SendFrom() delivers frames, and the test compares the frames coming back, the
// manager's recorded calls and iChannelOnly. QtTest runs init() and cleanup() around each data row
// too, so no row sees the channel, pages or log of the one before.
class tst_FlashChannel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void exactAnswers();
    void dispatch_data();
    void dispatch();
    void versionAnswer_data();
    void versionAnswer();
    void subscriptionSteps();
    void statusDocumentsGoToSubscribers();
    void statusParser_data();
    void statusParser();
    void associationParser_data();
    void associationParser();
    void otherParsers();
    void tokenRequest_data();
    void tokenRequest();
    void messagesToEveryConnection();
    void tokenAnswer_data();
    void tokenAnswer();
    void tokensStayOutOfTheLog();
    void listensOnLoopbackOnly();
    void takenPortLeavesNoServer();
    void stopThenListenAgain();
    void deviceStatusWords_data();
    void deviceStatusWords();
    void deviceCategories_data();
    void deviceCategories();
    void deviceStatusPayload();
    void vehicleFragment_data();
    void vehicleFragment();
    void hostilePayloads_data();
    void hostilePayloads();

private:
    // A channel listening on a free port, accepting, wired to the manager.
    void Open();
    // Returns a pointer that iPages owns, valid until cleanup(), or nullptr when the socket cannot
    // connect. Open() must have run first, since the port and the connection count are taken from
    // iChannel.
    PageSocket* NewPage();
    // Sends one frame from a page and waits until the channel has taken it.
    void SendFrom(PageSocket* aPage, const QByteArray& aFrame);

    // Created once for the whole run, unlike the members after it, which are replaced or emptied
    // between tests. The fixture keeps ownership, as InstallHook() is given only the raw pointer.
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
    std::unique_ptr<FlashChannel> iChannel;
    std::unique_ptr<RecordingCoreManager> iManager;
    // Holding pointers rather than the sockets themselves keeps the addresses NewPage() has
    // returned valid when the vector grows for a second page.
    std::vector<std::unique_ptr<PageSocket>> iPages;
    QStringList iChannelOnly; // signals the main window leaves unconnected
};

// QtTest calls this before the first init(), so the hook is installed before init() first asks for
// the DeviceStatusInlineServer instance.
void tst_FlashChannel::initTestCase()
{
    iHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iHook.get());
}

void tst_FlashChannel::cleanupTestCase()
{
    iHook.reset();
}

// DeviceStatusInlineServer is one instance shared by the whole process. Without Clear(), the
// timestamp, cancel flag or vehicle fragment that one test stores for AB12 would turn up in the
// device documents of later tests using the same MUID.
void tst_FlashChannel::init()
{
    iLog.reset(new LogCapture);
    DeviceStatusInlineServer::GetInstance()->Clear();
    iChannelOnly.clear();
}

// The order matters: the client sockets go first, then the channel, then the manager it was wired
// to. The log capture goes last, so it is still in place while the others are torn down.
void tst_FlashChannel::cleanup()
{
    iPages.clear();
    iChannel.reset();
    iManager.reset();
    iLog.reset();
}

// Brings the channel to the state most socket tests start from. Listen() only begins the work: the
// port is open once testDone has arrived, so the wait must come before anything that connects. A
// failing QVERIFY leaves this helper only; the calling test is marked as failed but carries on
// with its next line.
void tst_FlashChannel::Open()
{
    iChannel.reset(new FlashChannel);
    iManager.reset(new RecordingCoreManager);
    // The spy has to exist before Listen() is called, because it records only signals emitted
    // after its creation.
    QSignalSpy done(iChannel.get(), &FlashChannel::testDone);
    iChannel->Listen(TestProcess::freePort());
    QVERIFY(done.wait(5000));
    QVERIFY(iChannel->IsListening());
    iChannel->AcceptDizidovions();
    WireLikeMainWindow(*iChannel, *iManager);
    // The VERS answer is built from this value. versionAnswer() replaces it after Open() to try
    // other forms.
    iChannel->SetApplicationVersion(QStringLiteral("1.2.3.4"));
    // These four signals are recorded here because the wiring above does not take them. The
    // connections end with the channel they come from, so the next Open() starts with a single set
    // and a signal is not written down twice.
    connect(iChannel.get(), &FlashChannel::statusStop, this, [this] { iChannelOnly << QStringLiteral("statusStop"); });
    connect(iChannel.get(), &FlashChannel::progressStop, this, [this] { iChannelOnly << QStringLiteral("progressStop"); });
    connect(iChannel.get(), &FlashChannel::deviceAssociate, this,
            [this](const QString& aUser) { iChannelOnly << QStringLiteral("deviceAssociate(%1)").arg(aUser); });
    connect(iChannel.get(), &FlashChannel::accountSelected, this,
            [this](const QString& aMUID) { iChannelOnly << QStringLiteral("accountSelected(%1)").arg(aMUID); });
}

// A client socket can be connected before the server has accepted it. The function therefore waits
// until the channel's connection count changes; otherwise SendFrom() might find no matching
// connection, or a signal sent to all connections might miss this page.
PageSocket* tst_FlashChannel::NewPage()
{
    iPages.push_back(std::make_unique<PageSocket>());
    PageSocket* page = iPages.back().get();
    // Taken before connecting, as the baseline for the loop below. Comparing with the old count
    // rather than with a fixed number lets the function work for a second page, or after Stop()
    // while an earlier connection is still there.
    const int before = iChannel->Server().DizidovionCount();
    if (!page->Connect(iChannel->GetPort()))
        return nullptr;
    // QTest::qWait() runs the event loop, and the server, living in the same thread, needs that to
    // accept the connection. After five seconds the page is returned even if the count has not
    // moved.
    QElapsedTimer clock;
    clock.start();
    while (iChannel->Server().DizidovionCount() == before && clock.elapsed() < 5000)
        QTest::qWait(5);
    return page;
}

// Returns only after the channel's side has read the frame. Two sockets have no order between
// them, so without this wait a test sending from two pages in turn could not rely on the channel
// handling the messages in that turn.
void tst_FlashChannel::SendFrom(PageSocket* aPage, const QByteArray& aFrame)
{
    FlashDizidovion* connection = nullptr;
    // The server's connection belonging to a page is found by port: what the page calls its local
    // port is the peer port seen from the server.
    for (FlashDizidovion* candidate : iChannel->Server().Dizidovions()) {
        if (candidate->peerPort() == aPage->Socket().localPort())
            connection = candidate;
    }
    QVERIFY(connection);
    // BytesReceived() is a running total for the connection, so the target is worked out before
    // sending. For a 20-byte frame after 40 bytes already read, the wait ends at 60.
    const qint64 target = connection->BytesReceived() + aFrame.size();
    aPage->Send(aFrame);
    QTRY_COMPARE(connection->BytesReceived(), target);
}

// Compares raw bytes, where most other tests go through the helper that takes frames apart. A
// mistake shared by the channel and that helper would show up here.
void tst_FlashChannel::exactAnswers()
{
    Open();
    PageSocket* page = NewPage();
    QVERIFY(page);
    SendFrom(page, Frame("PING", 7));
    SendFrom(page, Frame("ping", 8));
    SendFrom(page, Frame("HAND", 3));
    // An empty frame takes 20 bytes: "VLNC", the four-letter type, the id with its highest byte
    // first, four bytes that are zero here, and "VLVL". The length is passed explicitly because
    // the QByteArray constructor would otherwise stop at the first zero byte.
    const QByteArray ping = QByteArray("VLNCPONG\0\0\0\x07\0\0\0\0VLVL", 20);
    const QByteArray unknown = QByteArray("VLNCRUKM\0\0\0\x08\0\0\0\0VLVL", 20);
    // The answer to HAND does not repeat the request's id 3. Its id bytes are 00 01 00 00, which
    // is 65536, the number dispatch_data() expects as "HAND:65536".
    const QByteArray hand = QByteArray("VLNCHAND\0\x01\0\0\0\0\0\0VLVL", 20);
    // HAND is followed at once by a DEST frame with id 0. No device state has been announced in
    // this test, so the document equals the one for a default-constructed DeviceNav.
    std::unique_ptr<FlashMessage> dest(FlashChannel::DizidovionMessage(DeviceNav()));
    const QByteArray expected = ping + unknown + hand + Frame("DEST", 0, *dest->GetContent());
    QVERIFY(page->WaitForBytes(expected.size()));
    QCOMPARE(page->Received(), expected);
}

// Each row sends one frame and lists the answers to the page, the calls reaching the manager and
// the signals only the channel emits. Lists must match exactly, so an empty one demands that
// nothing happened. An empty "logged" text is different: it means the log is not checked.
void tst_FlashChannel::dispatch_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("managerCalls");
    QTest::addColumn<QStringList>("channelSignals");
    QTest::addColumn<QString>("logged");

    const QStringList none;
    QTest::newRow("PING") << Frame("PING", 7) << QStringList{"PONG:7"} << none << none << QString();
    QTest::newRow("PING in lower case") << Frame("ping", 7) << QStringList{"RUKM:7"} << none << none << QString();
    // The explicit length keeps the zero byte and the G after it in the type. Such a type is
    // answered like any unknown one, with RUKM and the id of the request.
    QTest::newRow("NUL inside the type") << Frame(QByteArray("PI\0G", 4), 7) << QStringList{"RUKM:7"} << none << none
                                         << QString();
    QTest::newRow("VERS") << Frame("VERS", 11) << QStringList{"VERS:11"} << none << none << QString();
    QTest::newRow("HAND") << Frame("HAND", 2) << QStringList{"HAND:65536", "DEST:0"} << none << none << QString();
    QTest::newRow("LIST") << Frame("LIST", 1) << none << QStringList{"onExternalRequestTrigger"} << none << QString();
    QTest::newRow("REFU") << Frame("REFU", 1) << none << QStringList{"onRefreshNewItems"} << none << QString();
    QTest::newRow("PAUS") << Frame("PAUS", 1) << none << QStringList{"downloadsPause"} << none << QString();
    QTest::newRow("RESM") << Frame("RESM", 1) << none << QStringList{"onDownloadsResume"} << none << QString();
    // An empty muid matches the empty MUID of the channel while no device has been announced, so
    // no accountSelected is expected. subscriptionSteps() covers the same message with a device
    // stored.
    QTest::newRow("JOBS") << Frame("JOBS", 5, "<job-status interval=\"500\" muid=\"\"/>") << none
                          << QStringList{"onStatusStart(500)"} << none << QString();
    QTest::newRow("JOBP") << Frame("JOBP", 5, "<job-progress interval=\"250\"/>") << none
                          << QStringList{"onProgressStart(250)"} << none << QString();
    QTest::newRow("ASSO") << Frame("ASSO", 1, "<association-check userid=\"42\" muid=\"M1\"/>") << none << none
                          << QStringList{"deviceAssociate(42)"} << QString();
    // A user id in the wrong format is logged but still passed on. Only a payload that cannot be
    // parsed, as in the rows without payload or not well-formed, keeps deviceAssociate from being
    // emitted.
    QTest::newRow("ASSO, letter in the user id")
        << Frame("ASSO", 1, "<association-check userid=\"4a\"/>") << none << none << QStringList{"deviceAssociate(4a)"}
        << "|33554575|Error|FlashChannel::ParseDeviceAssociateMessage|Device Association UserId in wrong format, XML: "
           "<association-check userid=\"4a\"/>";
    QTest::newRow("ASSO without the element") << Frame("ASSO", 1, "<other/>") << none << none
                                              << QStringList{"deviceAssociate()"} << QString();
    QTest::newRow("ASSO without payload")
        << Frame("ASSO", 1) << none << none << none
        << "|33554574|Error|FlashChannel::onMessageReceived|Parsing Error for the Device Association XML: \n";
    // The payload is four bytes with a zero byte in the middle. The logged text ends before that
    // byte, so the expected line shows only "<a".
    QTest::newRow("ASSO not well-formed")
        << Frame("ASSO", 1, QByteArray("<a\0b", 4)) << none << none << none
        << "|33554574|Error|FlashChannel::onMessageReceived|Parsing Error for the Device Association XML: <a\n";
    QTest::newRow("TOKN") << Frame("TOKN", 1, "<login-token muid=\"M1\" level=\"basic\" lifetime=\"600\"/>") << none
                          << QStringList{"authenticationSubstitutionTokenRequest"} << none << QString();
    // An incomplete token request is dropped silently: the manager is not called, and the page
    // gets neither an answer nor RUKM, since the type itself is known.
    QTest::newRow("TOKN without lifetime") << Frame("TOKN", 1, "<login-token muid=\"M1\" level=\"basic\"/>") << none << none
                                           << none << QString();
    QTest::newRow("MUID") << Frame("MUID", 1, "<device muid=\"AB12\" category=\"ethernet\"/>") << none << none
                          << QStringList{"accountSelected(AB12)"} << QString();
    QTest::newRow("MUID not well-formed") << Frame("MUID", 1, "<device muid=\"AB12\"") << none << none << none << QString();
    QTest::newRow("USRA") << Frame("USRA", 1, "<user-authorization token=\"t0k\"/>") << none
                          << QStringList{"authorizationTokenRecieved(t0k)"} << none << QString();
    // A well-formed payload lacking the expected element still reaches the manager, with an empty
    // token. The next two rows, a document with a DTD and a missing payload, are refused before
    // that point.
    QTest::newRow("USRA without the element") << Frame("USRA", 1, "<x/>") << none
                                              << QStringList{"authorizationTokenRecieved()"} << none << QString();
    QTest::newRow("USRA with a DTD")
        << Frame("USRA", 1, "<!DOCTYPE a [<!ENTITY e \"x\">]><user-authorization token=\"&e;\"/>") << none << none << none
        << QString();
    QTest::newRow("USRA without payload") << Frame("USRA", 1) << none << none << none << QString();
    // PONG, RUKM, DEST, ASSA, TOKR and LOGN are types the channel sends. Coming from a page they
    // count as unknown, just like ZZZZ, and are answered with RUKM carrying the request's id.
    for (const char* type : {"PONG", "RUKM", "DEST", "ASSA", "TOKR", "LOGN", "ZZZZ"})
        QTest::newRow(qPrintable(QStringLiteral("%1 from the page").arg(QLatin1String(type))))
            << Frame(type, 9) << QStringList{"RUKM:9"} << none << none << QString();
}

void tst_FlashChannel::dispatch()
{
    QFETCH(QByteArray, request);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, managerCalls);
    QFETCH(QStringList, channelSignals);
    QFETCH(QString, logged);
    Open();
    PageSocket* page = NewPage();
    QVERIFY(page);
    // Opening the channel and connecting a page may already have caused calls to the manager. They
    // are dropped here so that the exact comparison below sees only what the request caused.
    iManager->calls.clear();
    iLog->Text();
    SendFrom(page, request);
    // A PING after it: its PONG shows that everything before was answered.
    SendFrom(page, Frame("PING", 0xABCD));
    // The number of frames to wait for is the row's answers plus the final PONG. Its id 0xABCD is
    // 43981 in decimal, which is how Describe() prints it.
    QVERIFY(page->WaitForFrames(answers.size() + 1));
    QCOMPARE(Describe(page->Frames()), answers + QStringList{"PONG:43981"});
    QCOMPARE(iManager->calls, managerCalls);
    QCOMPARE(iChannelOnly, channelSignals);
    if (!logged.isEmpty())
        QVERIFY2(iLog->Text().contains(logged), qPrintable(logged));
}

void tst_FlashChannel::versionAnswer_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("answer");
    QTest::newRow("four numbers") << "1.2.3.4" << "application version=1.2.3 build=4";
    QTest::newRow("no dot") << "1234" << "application version= build=";
    QTest::newRow("empty") << "" << "application version= build=";
}

void tst_FlashChannel::versionAnswer()
{
    QFETCH(QString, version);
    QFETCH(QString, answer);
    Open();
    iChannel->SetApplicationVersion(version);
    PageSocket* page = NewPage();
    // The payload is there to show that VERS does not look at it. The answer takes over the
    // request's id, here 77, unlike HAND.
    SendFrom(page, Frame("VERS", 77, "<ignored/>"));
    QVERIFY(page->WaitForFrames(1));
    const ReceivedFrame frame = page->Frames().at(0);
    QCOMPARE(frame.id, 77u);
    // Elements() does not report the XML declaration, so it is checked on the raw payload.
    QVERIFY(frame.payload.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
    QCOMPARE(Elements(frame.payload), QStringList{answer});
}

// Follows one channel through subscribing, unsubscribing and device selection. The steps build on
// each other, as the subscriptions left by one decide whether the next emits a stop signal, so
// they cannot be reordered or split without new expectations.
void tst_FlashChannel::subscriptionSteps()
{
    Open();
    PageSocket* first = NewPage();
    PageSocket* second = NewPage();
    const DeviceNav device = Device(L"AB12", 0x564C, Dizidoved);
    // Makes AB12 the channel's current device. The muid attributes below are compared with it, and
    // a difference other than case would add an accountSelected entry.
    emit iManager->deviceStateChanged(device, QString(), QString(), QString(), false);

    // JOBS with interval 0 from a page that never subscribed, while nobody
    // is subscribed, still stops.
    SendFrom(first, Frame("JOBS", 1, "<job-status interval=\"0\" muid=\"ab12\"/>"));
    QCOMPARE(iChannelOnly, QStringList{"statusStop"});
    // Two pages subscribe; the MUID differs only in case: no selection.
    SendFrom(first, Frame("JOBS", 5, "<job-status interval=\"500\" muid=\"ab12\"/>"));
    SendFrom(second, Frame("JOBP", 6, "<job-progress interval=\"200\" muid=\"AB12\"/>"));
    QCOMPARE(iChannelOnly, QStringList{"statusStop"});
    QCOMPARE(iChannel->Server().SubscriberCount(), 2);
    // One leaves by JOBS 0: the other is still there, no stop.
    SendFrom(second, Frame("JOBS", 7, "<job-status interval=\"0\" muid=\"AB12\"/>"));
    QCOMPARE(iChannelOnly, QStringList{"statusStop"});
    // The first ends its subscription to both kinds with JOBP 0: progressStop.
    SendFrom(first, Frame("JOBP", 8, "<job-progress interval=\"0\" muid=\"AB12\"/>"));
    // The kind of the message that removes the last subscriber decides the signal: this page
    // subscribed with JOBS but leaves with JOBP, so progressStop is expected and not statusStop.
    QCOMPARE(iChannelOnly, QStringList({"statusStop", "progressStop"}));
    QCOMPARE(iChannel->Server().SubscriberCount(), 0);
    // No "muid" while a device is stored: another device is selected. A
    // non-numeric interval counts as 0.
    SendFrom(first, Frame("JOBS", 9, "<job-status interval=\"fast\"/>"));
    // The order is part of the expectation: the new selection is announced before the stop that
    // interval 0 causes.
    QCOMPARE(iChannelOnly, QStringList({"statusStop", "progressStop", "accountSelected()", "statusStop"}));
    // A payload that is not XML changes nothing.
    iChannelOnly.clear();
    SendFrom(first, Frame("JOBS", 10, "interval=500"));
    // Were the entity expanded, the interval would read 500 and start a subscription. The document
    // is refused because it declares an entity at all.
    SendFrom(first, Frame("JOBS", 11, "<!DOCTYPE x [<!ENTITY a \"500\">]><job-status interval=\"&a;\"/>"));
    QVERIFY(iChannelOnly.isEmpty());
    // Over the whole test only the two real subscriptions started polling. Neither the messages
    // with interval 0 nor the two refused payloads added a start call.
    QCOMPARE(iManager->calls.filter(QStringLiteral("Start(")),
             QStringList({"onStatusStart(500)", "onProgressStart(200)"}));
}

void tst_FlashChannel::statusDocumentsGoToSubscribers()
{
    Open();
    PageSocket* subscriber = NewPage();
    PageSocket* bystander = NewPage();
    SendFrom(subscriber, Frame("JOBS", 5, "<job-status interval=\"500\"/>"));
    // Subscribed already: JOBP keeps id 5 and still starts progress polling.
    SendFrom(subscriber, Frame("JOBP", 9, "<job-progress interval=\"300\"/>"));
    QVERIFY(iManager->calls.contains(QStringLiteral("onProgressStart(300)")));

    // The manager delivers both kinds through one status signal. The document decides the frame
    // type: jobstatus goes out as JOBS and jobprogress as JOBP, both with id 5 from the
    // subscription.
    const QByteArray status("<jobstatus><job status=\"in-progress\"/></jobstatus>");
    const QByteArray progress("<jobprogress state=\"processing\"/>");
    emit iManager->status(status);
    emit iManager->status(progress);
    // Each frame adds 20 bytes around its payload, so two frames take 40 bytes more than the two
    // documents together.
    QVERIFY(subscriber->WaitForBytes(2 * 20 + status.size() + progress.size()));
    QCOMPARE(subscriber->Received(), Frame("JOBS", 5, status) + Frame("JOBP", 5, progress));
    // A ping/pong round shows the bystander got nothing before it.
    SendFrom(bystander, Frame("PING", 1));
    QVERIFY(bystander->WaitForFrames(1));
    QCOMPARE(Describe(bystander->Frames()), QStringList{"PONG:1"});
}

void tst_FlashChannel::statusParser_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("muid");
    QTest::addColumn<int>("interval");
    QTest::newRow("job-status") << QByteArray("<job-status interval=\"500\" muid=\"M1\"/>") << true << "M1" << 500;
    QTest::newRow("job-progress in a namespace")
        << QByteArray("<job-progress xmlns=\"urn:x\" interval=\"20\" muid=\"M2\"/>") << true << "M2" << 20;
    // Each matching element overwrites both values, including with defaults for missing
    // attributes. The first sets "A" and 1; the second has no muid and interval 2, so the result
    // is an empty MUID and 2.
    QTest::newRow("the last element counts")
        << QByteArray("<r><job-status interval=\"1\" muid=\"A\"/><job-progress interval=\"2\"/></r>") << true << "" << 2;
    // 99999999999 does not fit in an int, whose largest value is 2147483647 here. It is read as 0,
    // the same as text that is no number, and the document still counts as parsed.
    QTest::newRow("interval too large") << QByteArray("<job-status interval=\"99999999999\"/>") << true << "" << 0;
    QTest::newRow("interval not a number") << QByteArray("<job-status interval=\"5x\"/>") << true << "" << 0;
    QTest::newRow("other element") << QByteArray("<Job-Status interval=\"5\"/>") << true << "" << 0;
    // The muid and interval of rows that fail to parse are not compared, so the 5 here is only a
    // filler.
    QTest::newRow("cut short") << QByteArray("<job-status interval=\"5\">") << false << "" << 5;
    QTest::newRow("not xml") << QByteArray("hello") << false << "" << 0;
}

void tst_FlashChannel::statusParser()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, parsed);
    QFETCH(QString, muid);
    QFETCH(int, interval);
    // Both outputs start with values no row expects, so a parser that leaves one untouched is
    // caught.
    QString readMuid = QStringLiteral("stale");
    int readInterval = -1;
    QCOMPARE(FlashChannel::ParseStatusMessage(&payload, readMuid, readInterval), parsed);
    if (parsed) {
        QCOMPARE(readMuid, muid);
        QCOMPARE(readInterval, interval);
    }
    // A null payload is allowed: the parser reports failure and resets both outputs, so what the
    // previous call left in them does not survive.
    QVERIFY(!FlashChannel::ParseStatusMessage(nullptr, readMuid, readInterval));
    QVERIFY(readMuid.isEmpty());
    QCOMPARE(readInterval, 0);
}

// "wrongFormat" says whether the error line must appear in the log, not what the parser returns. A
// letter or an empty user id is logged yet parsed; a document that is not well-formed fails
// without that line.
void tst_FlashChannel::associationParser_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<bool>("wrongFormat");
    QTest::newRow("digits") << QByteArray("<association-check userid=\"123\" muid=\"M\"/>") << true << "123" << false;
    QTest::newRow("letter") << QByteArray("<association-check userid=\"12a\"/>") << true << "12a" << true;
    // The two bytes are the UTF-8 form of U+0661, a digit in the Unicode sense. It is handed over
    // unchanged but logged as wrong, so only 0 to 9 count as digits.
    QTest::newRow("wide digits") << QByteArray("<association-check userid=\"\xd9\xa1\"/>") << true << QString(QChar(0x0661))
                                 << true;
    QTest::newRow("no element") << QByteArray("<x/>") << true << "" << true;
    QTest::newRow("not well-formed") << QByteArray("<association-check userid=\"1\"") << false << "" << false;
}

void tst_FlashChannel::associationParser()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, parsed);
    QFETCH(QString, userId);
    QFETCH(bool, wrongFormat);
    QString muid;
    QString readUser = QStringLiteral("stale");
    iLog->Text();
    QCOMPARE(FlashChannel::ParseDeviceAssociateMessage(&payload, muid, readUser), parsed);
    if (parsed)
        QCOMPARE(readUser, userId);
    QCOMPARE(iLog->Text().contains(QLatin1String("|33554575|Error|FlashChannel::ParseDeviceAssociateMessage|Device Association "
                                                 "UserId in wrong format, XML: ")),
             wrongFormat);
}

void tst_FlashChannel::otherParsers()
{
    QString muid;
    QString category;
    // The last device element wins here, and its missing category clears the "x" read from the
    // first one.
    const QByteArray devices("<r><device muid=\"A\" category=\"x\"/><device muid=\"B\"/></r>");
    QVERIFY(FlashChannel::ParseMUIDMessage(&devices, muid, category));
    QCOMPARE(muid, QStringLiteral("B"));
    QCOMPARE(category, QString());
    QVERIFY(!FlashChannel::ParseMUIDMessage(nullptr, muid, category));

    // The first user-authorization counts and reading stops there.
    QByteArray token("stale");
    // The broken end of this document does no harm, because the parser stops at the first token.
    // In the second document the break comes before any token, so parsing fails and the old value
    // is cleared.
    const QByteArray twice("<r><user-authorization token=\"first\"/><user-authorization token=\"second\"/><broken");
    QVERIFY(FlashChannel::ParseUserAuthorizationTokenMessage(&twice, token));
    QCOMPARE(token, QByteArray("first"));
    const QByteArray broken("<r><other/");
    QVERIFY(!FlashChannel::ParseUserAuthorizationTokenMessage(&broken, token));
    QVERIFY(token.isEmpty());
}

void tst_FlashChannel::tokenRequest_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("parsed");
    QTest::newRow("complete") << QByteArray("<login-token muid=\"M1\" level=\"basic\" lifetime=\"600\"/>") << true;
    // As with the user token, reading stops at the first login-token: neither the empty second one
    // nor the broken end makes the request fail.
    QTest::newRow("first element counts")
        << QByteArray("<r><login-token muid=\"M1\" level=\"basic\" lifetime=\"600\"/><login-token/><broken") << true;
    QTest::newRow("no lifetime") << QByteArray("<login-token muid=\"M1\" level=\"basic\"/>") << false;
    QTest::newRow("no muid") << QByteArray("<login-token level=\"basic\" lifetime=\"600\"/>") << false;
    QTest::newRow("lifetime not digits") << QByteArray("<login-token muid=\"M1\" level=\"basic\" lifetime=\"-1\"/>") << false;
    // The attribute value decodes to "a<b". The level ends up in the document built for the
    // device, and a value with markup characters is refused instead of being written there.
    QTest::newRow("level with markup")
        << QByteArray("<login-token muid=\"M1\" level=\"a&lt;b\" lifetime=\"600\"/>") << false;
    QTest::newRow("level too long") << QByteArray("<login-token muid=\"M1\" level=\"" + QByteArray(33, 'a') + "\" lifetime=\"1\"/>")
                                    << false;
    QTest::newRow("no element") << QByteArray("<x/>") << false;
}

void tst_FlashChannel::tokenRequest()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, parsed);
    // A refused request must leave the output empty, so the starting text shows whether it was
    // cleared.
    QByteArray request("stale");
    QCOMPARE(FlashChannel::ParseDeviceAuthenticationSubstitutionTokenRequest(&payload, request), parsed);
    if (!parsed) {
        QVERIFY(request.isEmpty());
        return;
    }
    // The page's request is rewritten for the device: muid becomes deviceid, level and lifetime
    // become child elements, and the namespace is the device one. The comparison covers each byte,
    // including indentation and the final line break.
    QCOMPARE(request, QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<logintoken xmlns=\"http://www.vorlix.com/ns/device/1.0\" deviceid=\"M1\">\n"
                                 "    <level>basic</level>\n"
                                 "    <lifetime>600</lifetime>\n"
                                 "</logintoken>\n"));
}

// Neither page has subscribed, yet both receive all four messages in the order of the signals,
// each with id 0. Only status documents depend on a subscription.
void tst_FlashChannel::messagesToEveryConnection()
{
    Open();
    PageSocket* first = NewPage();
    PageSocket* second = NewPage();
    const DeviceNav device = Device(L"AB12", 0x5A01, Installing);
    // The device announced here is remembered. The association and login signals below carry no
    // MUID, and the AB12 in their frames comes from this call.
    emit iManager->deviceStateChanged(device, QStringLiteral("2024"), QStringLiteral("R"), QStringLiteral("<v/>"), true);
    emit iManager->association(true);
    emit iManager->requestUserLogin();
    emit iManager->association(false);
    for (PageSocket* page : {first, second}) {
        QVERIFY(page->WaitForFrames(4));
        const QList<ReceivedFrame> frames = page->Frames();
        QCOMPARE(Describe(frames), QStringList({"DEST:0", "ASSA:0", "LOGN:0", "ASSA:0"}));
        // The extra values passed with the signal leave no trace in this element. The change time
        // and cancel word are read from DeviceStatusInlineServer, which init() has emptied, so
        // they appear as an empty text and "no".
        QCOMPARE(Elements(frames.at(0).payload).value(0),
                 "device xmlns=" + kNs10 + " status=installing connected=true muid=AB12 category=ethernetv5"
                 " devicestatuschanged= canceldownloadssupported=no");
        QCOMPARE(Elements(frames.at(1).payload), QStringList{"association xmlns=" + kNs10 + " muid=AB12 success=true"});
        QCOMPARE(Elements(frames.at(2).payload), QStringList{"login-request xmlns=" + kNs11 + " muid=AB12"});
        QCOMPARE(Elements(frames.at(3).payload), QStringList{"association xmlns=" + kNs10 + " muid=AB12 success=false"});
    }
}

// An empty "sent" means that no TOKR frame may go out. The device's status code does not decide
// this, it is only copied into "code"; both a device id and a token in a well-formed document are
// needed.
void tst_FlashChannel::tokenAnswer_data()
{
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("sent");
    QTest::newRow("token") << 200 << QByteArray("<logintoken deviceid=\"M1\" token=\"tk\"/>")
                           << "login-token xmlns=" + kNs10 + " muid=M1 code=200 token=tk";
    QTest::newRow("error status, still passed on") << 500 << QByteArray("<r><logintoken deviceid=\"M1\" token=\"tk\"/></r>")
                                                   << "login-token xmlns=" + kNs10 + " muid=M1 code=500 token=tk";
    QTest::newRow("no token") << 200 << QByteArray("<logintoken deviceid=\"M1\"/>") << QString();
    QTest::newRow("no device id") << 200 << QByteArray("<logintoken token=\"tk\"/>") << QString();
    QTest::newRow("not well-formed") << 200 << QByteArray("<a><b></a><logintoken deviceid=\"M1\" token=\"tk\"/>") << QString();
    QTest::newRow("empty") << 0 << QByteArray() << QString();
}

void tst_FlashChannel::tokenAnswer()
{
    QFETCH(int, statusCode);
    QFETCH(QByteArray, response);
    QFETCH(QString, sent);
    Open();
    PageSocket* page = NewPage();
    emit iManager->authenticationSubstitutionTokenResponse(statusCode, response);
    emit iManager->requestUserLogin(); // a marker after it
    QVERIFY(page->WaitForFrames(1));
    const QList<ReceivedFrame> frames = page->Frames();
    // Frames on one connection arrive in the order sent. If the login request sent as marker is
    // the first frame, no TOKR was sent before it, and no timeout is needed to show that.
    if (sent.isEmpty()) {
        QCOMPARE(Describe(frames).value(0), QStringLiteral("LOGN:0"));
        return;
    }
    QVERIFY(page->WaitForFrames(2));
    QCOMPARE(Describe(page->Frames()), QStringList({"TOKR:0", "LOGN:0"}));
    QCOMPARE(Elements(page->Frames().at(0).payload), QStringList{sent});
}

void tst_FlashChannel::tokensStayOutOfTheLog()
{
    Open();
    PageSocket* page = NewPage();
    iLog->Text();
    SendFrom(page, Frame("USRA", 1, "<user-authorization token=\"SeCrEtUsErToKeN\"/>"));
    emit iManager->authenticationSubstitutionTokenResponse(200, "<logintoken deviceid=\"M1\" token=\"SeCrEtDeViCeToKeN\"/>");
    QVERIFY(page->WaitForFrames(1));
    // The manager must still receive the real token; only the logged copy is shortened.
    QCOMPARE(iManager->calls.last(), QStringLiteral("authorizationTokenRecieved(SeCrEtUsErToKeN)"));
    const QString log = iLog->Text();
    // The replacement gives the length of the hidden value: the user token has 15 characters.
    QVERIFY(log.contains(QLatin1String("The message is: <user-authorization token=\"<redacted, 15 bytes>\"/>")));
    QVERIFY(log.contains(QLatin1String("|Trace|FlashDizidovion::SendMessage|MessageType: TOKR")));
    // Both tokens begin with the same six letters, so this one search covers the user token as
    // well as the device token.
    QVERIFY(!log.contains(QLatin1String("SeCrEt")));
}

void tst_FlashChannel::listensOnLoopbackOnly()
{
    iChannel.reset(new FlashChannel);
    // Port 4000 is what a new channel reports before Listen() has been called; afterwards
    // GetPort() gives the port that was asked for.
    QCOMPARE(iChannel->GetPort(), quint16(4000));
    QVERIFY(!iChannel->IsListening());
    const quint16 port = TestProcess::freePort();
    QSignalSpy done(iChannel.get(), &FlashChannel::testDone);
    iChannel->Listen(port);
    QVERIFY(!iChannel->IsListening()); // the probe comes first
    QVERIFY(done.wait(5000));
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).value<quint16>(), port);
    QVERIFY(iChannel->IsListening());
    QCOMPARE(iChannel->GetPort(), port);
    QCOMPARE(iChannel->Server().serverAddress(), QHostAddress(QHostAddress::LocalHost));

    QTcpSocket other;
    other.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), port);
    QVERIFY(!other.waitForConnected(5000));
    QCOMPARE(other.error(), QAbstractSocket::ConnectionRefusedError);
}

// testDone is also emitted, with the port asked for, when the port is in use, so it does not mean
// success: callers have to ask IsListening(). The missing "failed to listen" line shows that the
// channel did not even try to bind.
void tst_FlashChannel::takenPortLeavesNoServer()
{
    TestHttpServer taken;
    QVERIFY(taken.listen());
    iChannel.reset(new FlashChannel);
    QSignalSpy done(iChannel.get(), &FlashChannel::testDone);
    iLog->Text();
    iChannel->Listen(taken.port());
    QVERIFY(done.wait(5000));
    QCOMPARE(done.at(0).at(0).value<quint16>(), taken.port());
    QVERIFY(!iChannel->IsListening());
    QVERIFY(!iLog->Text().contains(QLatin1String("failed to listen")));
    // The probe is a bare connection: the other server sees one client but no request from it.
    QTRY_COMPARE(taken.connectionCount(), 1);
    QVERIFY(taken.requests().isEmpty());
}

void tst_FlashChannel::stopThenListenAgain()
{
    Open();
    const quint16 port = iChannel->GetPort();
    NewPage();
    iChannel->Stop();
    QVERIFY(!iChannel->IsListening());
    // Connections already made stay.
    QCOMPARE(iChannel->Server().DizidovionCount(), 1);
    QTcpSocket refused;
    refused.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(!refused.waitForConnected(5000));

    QSignalSpy done(iChannel.get(), &FlashChannel::testDone);
    iChannel->Listen(port);
    QVERIFY(done.wait(5000));
    QVERIFY(iChannel->IsListening());
    // The earlier connection still counts, so NewPage() waits for the count to change from 1. The
    // PING then shows that the reopened channel serves new pages.
    PageSocket* page = NewPage();
    QVERIFY(page);
    SendFrom(page, Frame("PING", 3));
    QVERIFY(page->WaitForFrames(1));
}

void tst_FlashChannel::deviceStatusWords_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("connected");
    // The index is the numeric DeviceState, so the rows must stay in the order of that
    // enumeration. The first column is the status word and the second the connected flag. Several
    // states share a word: 5, 6 and 8 are all "installing", while the preparing and restoring
    // steps have their own.
    const char* rows[][2] = {{"disconnected", "false"},
                             {"dizidov", "false"},
                             {"connecting", "true"},
                             {"disconnected", "false"},
                             {"connected", "true"},
                             {"installing", "true"},
                             {"installing", "true"},
                             {"installingpreparebackup", "true"},
                             {"installing", "true"},
                             {"installingrestorebackup", "true"},
                             {"rebooting", "false"},
                             {"unresponsive", "true"},
                             {"broken", "true"},
                             {"waitoninstall", "true"}};
    for (int state = 0; state < 14; ++state)
        QTest::newRow(DeviceNav::DeviceStateToString(DeviceState(state))) << state << rows[state][0] << rows[state][1];
    // States past the last row must give empty attributes rather than read beyond a table. For an
    // enumeration without a fixed underlying type whose values need four bits, 15 is the largest
    // number that can be converted to it.
    QTest::newRow("outside the table") << 14 << "" << "";
    QTest::newRow("largest the enumeration holds") << 15 << "" << "";
}

void tst_FlashChannel::deviceStatusWords()
{
    QFETCH(int, state);
    QFETCH(QString, status);
    QFETCH(QString, connected);
    const DeviceNav device = Device(L"AB12", 0x564C, DeviceState(state));
    // In the WaitOnMUID state the document leaves the MUID empty although the device object holds
    // one.
    const QString muid = state == WaitOnMUID ? QString() : QStringLiteral("AB12");
    QCOMPARE(DeviceAttributes(device), "device xmlns=" + kNs10 + " status=" + status + " connected=" + connected + " muid="
                                           + muid + " category=ethernet devicestatuschanged= canceldownloadssupported=no");
}

// Only the product id changes between rows. Ids without a category, such as 0x5A05 or 0, still
// produce the attribute, with an empty value.
void tst_FlashChannel::deviceCategories_data()
{
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("category");
    QTest::newRow("mass storage") << 0x0001 << "mass-storage";
    QTest::newRow("in-dash 3") << 0x1000 << "mass-storage3";
    QTest::newRow("protocol 3/4") << 0x564C << "ethernet";
    QTest::newRow("protocol 3/4, other id") << 0x5456 << "ethernet";
    QTest::newRow("protocol 5") << 0x5A01 << "ethernetv5";
    QTest::newRow("protocol 6") << 0x5A05 << "";
    QTest::newRow("in-dash 2") << 0x2000 << "";
    QTest::newRow("none") << 0 << "";
}

void tst_FlashChannel::deviceCategories()
{
    QFETCH(int, productId);
    QFETCH(QString, category);
    const QString attributes = DeviceAttributes(Device(L"", productId, Disconnected));
    // The space after the category is part of the search. Without it "mass-storage" would also
    // match "mass-storage3", and "ethernet" would match "ethernetv5".
    QVERIFY2(attributes.contains(" muid= category=" + category + " "), qPrintable(attributes));
}

void tst_FlashChannel::deviceStatusPayload()
{
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    const DeviceNav device = Device(L"AB12", 0x564C, Dizidoved);
    store->SetDeviceStatusChanged(device, QStringLiteral("1700000000"));
    store->SetCancelDownloadsSupported(device, true);
    std::unique_ptr<FlashMessage> message(FlashChannel::DizidovionMessage(device));
    QCOMPARE(message->GetMessageType(), QStringLiteral("DEST"));
    QCOMPARE(message->GetID(), 0u);
    QCOMPARE(*message->GetContent(),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<device xmlns=\"http://www.vorlix.com/ns/web-connector/1.0\" status=\"connected\" connected=\"true\""
                        " muid=\"AB12\" category=\"ethernet\" devicestatuschanged=\"1700000000\" canceldownloadssupported=\"yes\"/>\n"));
    // In state 3 the cancel word is looked up for the empty MUID.
    const DeviceNav waiting = Device(L"AB12", 0x564C, WaitOnMUID);
    // The change time is still found for the waiting device, while the cancel word falls back to
    // "no" although "yes" was stored for AB12 above.
    QVERIFY(DeviceAttributes(waiting).endsWith(" muid= category=ethernet devicestatuschanged=1700000000 canceldownloadssupported=no"));
}

void tst_FlashChannel::vehicleFragment_data()
{
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QStringList>("children");
    // Prefixes and namespace declarations are dropped when the fragment is copied into the device
    // document: v:vehicle becomes vehicle and v:model becomes model.
    QTest::newRow("element, attributes, text")
        << "<v:vehicle xmlns:v=\"urn:car\" brand=\"B&amp;C\" v:model=\"M\"><oem>O<x>y</x></oem></v:vehicle>"
        << QStringList{"vehicle brand=B&C model=M", "oem", "x"};
    // Only the first top-level element is copied; the reader treats a second one as an error, and
    // what was already written stays.
    QTest::newRow("two top-level elements") << "<vehicle a=\"1\"/><second/>" << QStringList{"vehicle a=1"};
    // Copying stops at the mismatched end tag, and the elements still open are closed. The
    // fragment is broken, but the document sent to the page is not.
    QTest::newRow("not well-formed") << "<vehicle><oem>O</vehicle>" << QStringList{"vehicle", "oem"};
    // Once the prefixes are gone both attributes would be called x, and an element with two
    // attributes of the same name is not well-formed. The first one is kept.
    QTest::newRow("same local name twice") << "<vehicle xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" a:x=\"1\" b:x=\"2\"/>"
                                           << QStringList{"vehicle x=1"};
    // Declared entities are refused with the document: nothing is copied.
    QTest::newRow("entity bomb")
        << "<!DOCTYPE v [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
           "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
           "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><vehicle>&d;&d;&d;&d;</vehicle>"
        << QStringList{};
    QTest::newRow("empty") << QString() << QStringList{};
}

void tst_FlashChannel::vehicleFragment()
{
    QFETCH(QString, fragment);
    QFETCH(QStringList, children);
    const DeviceNav device = Device(L"AB12", 0x1000, Dizidoved);
    DeviceStatusInlineServer::GetInstance()->SetVehicleInfo(device, fragment);
    std::unique_ptr<FlashMessage> message(FlashChannel::DizidovionMessage(device));
    const QStringList elements = Elements(*message->GetContent());
    // Always well-formed, the device element first.
    QVERIFY2(elements.value(0).startsWith(QLatin1String("device xmlns=")), qPrintable(elements.join('\n')));
    // Elements() adds an error entry for a document that is not well-formed, so this comparison
    // also fails if the copied fragment has damaged the surrounding document.
    QCOMPARE(elements.mid(1), children);
    // Bounds the size as well, so entity text expanded inside an element that Elements() lists
    // only by name would still be noticed.
    QVERIFY(message->GetContent()->size() < 4096);
    // Text, escaping and indentation do not appear in the Elements() list, so they are checked on
    // the raw bytes for the first row. Inside oem, which mixes text and elements, no line breaks
    // are inserted.
    if (fragment.startsWith(QLatin1String("<v:vehicle")))
        QVERIFY(message->GetContent()->contains("\n    <vehicle brand=\"B&amp;C\" model=\"M\">\n        <oem>O<x>y</x>"));
}

// Hostile documents (entities, an internal subset, nesting hidden by the
// encoding) holding every element the page's parsers and the device's token
// answer look for before their hostile part: each parser reads nothing and
// says so, and no token answer goes to the page.
void tst_FlashChannel::hostilePayloads_data()
{
    HostileXml::AddRows({"<r><job-status interval=\"500\" muid=\"M\"/><association-check userid=\"1\" muid=\"M\"/>"
                         "<device muid=\"M\" category=\"c\"/><user-authorization token=\"t\"/>"
                         "<login-token muid=\"M\" level=\"basic\" lifetime=\"600\"/>"
                         "<logintoken deviceid=\"M\" token=\"t\"/><x",
                         "</x></r>"});
}

void tst_FlashChannel::hostilePayloads()
{
    QFETCH(QByteArray, document);
    QString muid;
    QString other;
    int interval = -1;
    QByteArray token;
    // The elements ahead of the hostile part are valid for each parser, so a refusal can only be
    // due to that part. This matters most for the two token parsers, which otherwise stop at the
    // first match and ignore what follows: here they must not accept it.
    QVERIFY(!FlashChannel::ParseStatusMessage(&document, muid, interval));
    QCOMPARE(muid, QString());
    QCOMPARE(interval, 0);
    QVERIFY(!FlashChannel::ParseDeviceAssociateMessage(&document, muid, other));
    QCOMPARE(muid + other, QString());
    QVERIFY(!FlashChannel::ParseMUIDMessage(&document, muid, other));
    QCOMPARE(muid + other, QString());
    QVERIFY(!FlashChannel::ParseUserAuthorizationTokenMessage(&document, token));
    QCOMPARE(token, QByteArray());
    QVERIFY(!FlashChannel::ParseDeviceAuthenticationSubstitutionTokenRequest(&document, token));
    QCOMPARE(token, QByteArray());

    Open();
    PageSocket* page = NewPage();
    // Sends the same document by the other route, as the device's answer. It holds a complete
    // logintoken, so TOKR would come before the login request if the document were accepted.
    emit iManager->authenticationSubstitutionTokenResponse(201, document);
    emit iManager->requestUserLogin(); // a marker after it
    QVERIFY(page->WaitForFrames(1));
    QCOMPARE(Describe(page->Frames()).value(0), QStringLiteral("LOGN:0"));
}

// Creates a QCoreApplication, whose event loop the sockets, spies and waits depend on, without
// needing a display.
QTEST_GUILESS_MAIN(tst_FlashChannel)
#include "tst_FlashChannel.moc"
