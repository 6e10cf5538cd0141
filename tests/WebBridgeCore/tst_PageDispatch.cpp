// How the channel answers each page message: the answer it sends at once,
// the signal it emits instead, and lastCommunication after every message.

#include "ChannelTestSupport.h"
#include "LogCapture.h"
#include "SignalLog.h"

#include <QCoreApplication>

#include <memory>

namespace
{
// Builds a device in the given state. The product id has a default because these tests look at the
// state and the muid, not at the category.
DeviceNav Device(const wchar_t* aMUID, DeviceState aState, unsigned long aProductId = 0x564C)
{
    DeviceNav device(aMUID, L"usb-1", 0x7E2D, aProductId);
    device.SetState(aState);
    return device;
}
} // namespace

// Posts messages as the page would and checks three results: what goes back to the page, which
// signals the channel emits, and how often lastCommunication comes. The dispatch rows use a fresh
// channel with a stored device; the version and handshake tests cover what depends on construction
// or on earlier messages. The last test shows that content the channel cannot use does not stop it
// from answering the next message.
class tst_PageDispatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dispatch_data();
    void dispatch();
    void version_data();
    void version();
    void handshakes();
    void nextMessageIsAnsweredAfterBadInput();

private:
    std::unique_ptr<LogCapture> iLog;
};

void tst_PageDispatch::initTestCase()
{
    iLog.reset(new LogCapture);
    // Must be set before a channel is built, as the channel keeps the version it finds then. The
    // VERS row needs a version with a dot, or the answer would be RUKM.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3.456"));
}

// "answers" holds what goes to the page and "expected" the signals other than lastCommunication,
// written as calls. No row has both: a message is either answered or turned into a signal, or it
// leads to neither.
void tst_PageDispatch::dispatch_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QStringList>("answers"); // "TYPE id" sent to the page
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("lastCommunication");

    const QStringList none;
    QTest::newRow("PING") << "PING" << 7u << "" << QStringList{"PONG 7"} << none << 1;
    QTest::newRow("PING with content") << "PING" << 8u << "<x/>" << QStringList{"PONG 8"} << none << 1;
    // The one row that counts two lastCommunication signals. The content of the request plays no
    // part.
    QTest::newRow("VERS") << "VERS" << 12u << "ignored" << QStringList{"VERS 12"} << none << 2;
    // Types are compared with their case, so "ping" is unknown and gets RUKM with its own id.
    QTest::newRow("lower case") << "ping" << 9u << "" << QStringList{"RUKM 9"} << none << 1;
    QTest::newRow("empty type") << "" << 10u << "" << QStringList{"RUKM 10"} << none << 1;
    QTest::newRow("non-ASCII type") << "P\u00cfNG" << 11u << "" << QStringList{"RUKM 11"} << none << 1;
    QTest::newRow("five letters") << "PINGS" << 12u << "" << QStringList{"RUKM 12"} << none << 1;
    // These are types the channel uses for its own messages or does not know; coming from the
    // page, they are unknown.
    for (const char* type : {"PONG", "RUKM", "DEST", "ASSA", "TOKR", "LOGN", "APUP", "CAVA", "ICST", "WSUS"})
        QTest::newRow(type) << type << 13u << "" << QStringList{"RUKM 13"} << none << 1;

    // From here on the messages get no answer; their effect is the signal.
    QTest::newRow("LIST") << "LIST" << 1u << "" << none << QStringList{"trigger()"} << 1;
    QTest::newRow("REFU") << "REFU" << 1u << "" << none << QStringList{"refreshNewItems()"} << 1;
    QTest::newRow("PAUS") << "PAUS" << 1u << "" << none << QStringList{"downloadsPause()"} << 1;
    QTest::newRow("RESM") << "RESM" << 1u << "" << none << QStringList{"downloadsResume()"} << 1;
    QTest::newRow("LOCH") << "LOCH" << 1u << "" << none << QStringList{"localeChange()"} << 1;
    QTest::newRow("CHIC") << "CHIC" << 1u << "" << none << QStringList{"checkInternetDizidovion()"} << 1;
    QTest::newRow("BWTF") << "BWTF" << 1u << "" << none << QStringList{"bringWindowToFront()"} << 1;

    // The stored device is "M1".
    QTest::newRow("JOBS for another device") << "JOBS" << 3u << R"(<job-status interval="1000" muid="M2"/>)" << none
                                             << QStringList{"accountSelected(M2)", "statusStart(1000)"} << 1;
    // The muid is compared without regard to case: "m1" matches the stored "M1", so no account is
    // selected.
    QTest::newRow("JOBS, muid in other case") << "JOBS" << 3u << R"(<job-status interval="5" muid="m1"/>)" << none
                                              << QStringList{"statusStart(5)"} << 1;
    // A missing muid reads as empty. That differs from "M1", so the account is selected with an
    // empty name before the reports start.
    QTest::newRow("JOBS without muid") << "JOBS" << 3u << R"(<job-status interval="5"/>)" << none
                                       << QStringList{"accountSelected()", "statusStart(5)"} << 1;
    // Interval 0 asks for no reports, and the matching muid selects no account, so no signal is
    // left.
    QTest::newRow("JOBS interval 0") << "JOBS" << 3u << R"(<job-status interval="0" muid="M1"/>)" << none << none << 1;
    QTest::newRow("JOBS empty") << "JOBS" << 3u << "" << none << none << 1;
    // The element is job-status here as well; the type JOBP alone leads to progressStart.
    QTest::newRow("JOBP named job-status") << "JOBP" << 4u << R"(<job-status interval="250" muid="M1"/>)" << none
                                           << QStringList{"progressStart(250)"} << 1;
    QTest::newRow("ASSO") << "ASSO" << 5u << R"(<association-check userid="42" muid="M1"/>)" << none
                          << QStringList{"deviceAssociate(42)"} << 1;
    // The user id is passed on as text, not as a number. The missing muid does not select an
    // account here, unlike in JOBS.
    QTest::newRow("ASSO with letters in the user id") << "ASSO" << 5u << R"(<association-check userid="12a"/>)" << none
                                                      << QStringList{"deviceAssociate(12a)"} << 1;
    QTest::newRow("ASSO empty") << "ASSO" << 5u << "" << none << none << 1;
    // The muid becomes the deviceid attribute, while level and lifetime become child elements in a
    // new document, which the signal carries as text.
    QTest::newRow("TOKN") << "TOKN" << 6u << R"(<login-token muid="M1" level="2" lifetime="60"/>)" << none
                          << QStringList{QStringLiteral("authenticationSubstitutionTokenRequest(%1)")
                                             .arg("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                  "<logintoken xmlns=\"http://www.vorlix.com/ns/device/1.0\" deviceid=\"M1\">\n"
                                                  "    <level>2</level>\n"
                                                  "    <lifetime>60</lifetime>\n"
                                                  "</logintoken>\n")}
                          << 1;
    // Without a lifetime no request is made, not even a partial one.
    QTest::newRow("TOKN incomplete") << "TOKN" << 6u << R"(<login-token muid="M1" level="2"/>)" << none << none << 1;
    QTest::newRow("MUID") << "MUID" << 7u << R"(<device muid="M1" category="ethernet"/>)" << none
                          << QStringList{"accountSelected(M1)"} << 1;
    QTest::newRow("USRA") << "USRA" << 8u << R"(<user-authorization token="abc"/>)" << none
                          << QStringList{"authorizationTokenRecieved(abc)"} << 1;
    // The signal comes even without the element, with an empty token. ASSO with empty content, by
    // contrast, emits nothing.
    QTest::newRow("USRA without element") << "USRA" << 8u << "<other/>" << none
                                          << QStringList{"authorizationTokenRecieved()"} << 1;
    // The value is read without regard to case, so "TRUE" cancels. The next row shows that "yes"
    // does not.
    QTest::newRow("CADO cancel") << "CADO" << 9u << R"(<downloads cancel="TRUE"/>)" << none
                                 << QStringList{"requestCancelDownloads()"} << 1;
    QTest::newRow("CADO yes") << "CADO" << 9u << R"(<downloads cancel="yes"/>)" << none << none << 1;
    // The muids are joined with a colon, and a device without one leaves no gap: A1, none, C3
    // gives "A1:C3".
    QTest::newRow("DEVI") << "DEVI" << 10u << R"(<devices><device muid="A1"/><device/><device muid="C3"/></devices>)"
                          << none << QStringList{"associatedDevices(A1:C3)"} << 1;
    // Empty content still reports a list, an empty one, while the malformed content of the next
    // row reports none.
    QTest::newRow("DEVI empty") << "DEVI" << 10u << "" << none << QStringList{"associatedDevices()"} << 1;
    // Two top-level elements are not a document. The error discards the muid already read, so no
    // partial list is reported.
    QTest::newRow("DEVI malformed") << "DEVI" << 10u << R"(<device muid="A1"/><device muid="B2"/>)" << none << none << 1;
    QTest::newRow("STWS start") << "STWS" << 11u << R"(<websocket-server action="start"/>)" << none
                                << QStringList{"startWebsocketServer()"} << 1;
    // The last action wins and gives one signal; the start before it is not reported.
    QTest::newRow("STWS start then stop")
        << "STWS" << 11u << R"(<r><websocket-server action="start"/><websocket-server action="stop"/></r>)" << none
        << QStringList{"stopWebsocketServer()"} << 1;
    // The action is compared with its case, unlike the cancel value of CADO.
    QTest::newRow("STWS Start") << "STWS" << 11u << R"(<websocket-server action="Start"/>)" << none << none << 1;
}

// Posts one message to a channel that knows device "M1" and compares all three results.
void tst_PageDispatch::dispatch()
{
    QFETCH(QString, type);
    QFETCH(quint32, id);
    QFETCH(QString, content);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, expected);
    QFETCH(int, lastCommunication);

    WebKitChannel channel(nullptr);
    // Gives the JOBS rows a muid to compare with. The false keeps it from sending a DEST, and it
    // runs before the spies exist, so it leaves no trace in the counts.
    channel.DeviceStateChanged(Device(L"M1", Dizidoved), false, QString(), QString(), QString(), false);
    PageRecorder page(channel);
    // lastCommunication is left out of the log because it is counted by its own spy below.
    SignalLog emitted(&channel, {QStringLiteral("lastCommunication")});
    QSignalSpy communication(&channel, &WebKitChannel::lastCommunication);

    channel.WebDizidovion()->onPostMessage(id, type, content);

    QCOMPARE(page.Heads(), answers);
    for (const PageMessage& message : qAsConst(page.messages)) {
        // VERS is the one answer with content, and the version test compares that content.
        if (message.type != QLatin1String("VERS"))
            QVERIFY(message.content.isEmpty());
    }
    QCOMPARE(emitted.Take(), expected);
    QCOMPARE(communication.count(), lastCommunication);
}

void tst_PageDispatch::version_data()
{
    QTest::addColumn<QString>("applicationVersion");
    QTest::addColumn<QString>("answer");
    QTest::newRow("four parts") << "1.2.3.456"
                                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<application version=\"1.2.3\" build=\"456\"/>\n";
    // The dot is the last character, so the build is empty, but the answer is still a VERS.
    QTest::newRow("ends in a dot") << "1.2." << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                "<application version=\"1.2\" build=\"\"/>\n";
    // Both halves hold a character that must be escaped in an attribute.
    QTest::newRow("escaped") << "1&2.\"3" << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                             "<application version=\"1&amp;2\" build=\"&quot;3\"/>\n";
    // Without a dot there is no build to report, and the request is answered as an unknown type.
    QTest::newRow("no dot") << "7" << "";
    QTest::newRow("empty") << "" << "";
}

void tst_PageDispatch::version()
{
    QFETCH(QString, applicationVersion);
    QFETCH(QString, answer);
    const QString before = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(applicationVersion);
    WebKitChannel channel(nullptr);
    // Restoring the version before the request shows that the channel took its copy when it was
    // built. It also comes before the first check, so a failing row cannot leave its version
    // behind for later tests.
    QCoreApplication::setApplicationVersion(before);
    PageRecorder page(channel);

    channel.WebDizidovion()->onPostMessage(77, QStringLiteral("VERS"), QString());

    QCOMPARE(page.messages.size(), 1);
    QCOMPARE(page.messages.at(0).id, 77u);
    // The id of the request comes back in both cases, with VERS or with RUKM.
    QCOMPARE(page.messages.at(0).type, answer.isEmpty() ? QStringLiteral("RUKM") : QStringLiteral("VERS"));
    QCOMPARE(page.messages.at(0).content, answer);
}

// Walks one channel through its first and second HAND, then uses a fresh one to separate the
// effect of DEVI from that of repeated HANDs.
void tst_PageDispatch::handshakes()
{
    WebKitChannel channel(nullptr);
    PageRecorder page(channel);
    QSignalSpy triggers(&channel, &WebKitChannel::trigger);
    QSignalSpy communication(&channel, &WebKitChannel::lastCommunication);
    const auto post = [&channel](const char* aType, quint32 aId, const QString& aContent = QString()) {
        channel.WebDizidovion()->onPostMessage(aId, QLatin1String(aType), aContent);
    };

    QVERIFY(!channel.HandshakeRecieved());
    // Sent before the first HAND, so that the later trigger can be traced to a DEVI followed by a
    // second HAND.
    post("DEVI", 1, QStringLiteral("<device muid=\"A1\"/>"));
    post("HAND", 5);
    QVERIFY(channel.HandshakeRecieved());
    // The first HAND never triggers, even after a DEVI.
    QCOMPARE(page.Heads(), QStringList({"HAND 131072", "DEST 20"}));
    // The HAND answer carries no XML, so there is no root to name.
    QCOMPARE(XmlView::Of(page.messages.at(0).content).root, QString());
    QCOMPARE(triggers.count(), 0);
    // The DEVI counts once, and the HAND twice, for its answer and for the DEST.
    QCOMPARE(communication.count(), 1 + 2);

    // While the device waits on install: the handshake form, then the
    // normal form.
    channel.DeviceStateChanged(Device(L"M1", WaitOnInstall), false, QString(), QString(), QString(), false);
    // Only what the second HAND causes should be compared next; the device report just before it
    // did not send anything.
    page.messages.clear();
    post("HAND", 6);
    QCOMPARE(page.Heads(), QStringList({"HAND 131072", "DEST 20", "DEST 20"}));
    QCOMPARE(XmlView::Of(page.messages.at(1).content).attributes.at(1), QStringLiteral("status=connected"));
    QCOMPARE(XmlView::Of(page.messages.at(2).content).attributes.at(1), QStringLiteral("status=waitoninstall"));
    // The first trigger on this channel: the earlier HAND gave none, this one does because a DEVI
    // has come.
    QCOMPARE(triggers.count(), 1);

    // A DEST sent on the device's own report is always the normal form.
    page.messages.clear();
    // The channel has shaken hands by now, which shows that the form depends on what caused the
    // DEST and not on that state.
    channel.DeviceStateChanged(Device(L"M1", WaitOnInstall), true, QString(), QString(), QString(), false);
    QCOMPARE(page.Heads(), QStringList({"DEST 20"}));
    QCOMPARE(XmlView::Of(page.messages.at(0).content).attributes.at(1), QStringLiteral("status=waitoninstall"));

    // Without any DEVI, repeated HANDs never trigger.
    WebKitChannel fresh(nullptr);
    QSignalSpy freshTriggers(&fresh, &WebKitChannel::trigger);
    for (quint32 i = 0; i < 3; ++i)
        fresh.WebDizidovion()->onPostMessage(i, QStringLiteral("HAND"), QString());
    QCOMPARE(freshTriggers.count(), 0);
    // A DEVI, even an empty one, makes every later HAND trigger.
    fresh.WebDizidovion()->onPostMessage(9, QStringLiteral("DEVI"), QString());
    fresh.WebDizidovion()->onPostMessage(9, QStringLiteral("HAND"), QString());
    QCOMPARE(freshTriggers.count(), 1);
}

// Pairs five contents with nine message types and follows each with a PING. The PONG shows that
// the channel still works after input it could not use.
void tst_PageDispatch::nextMessageIsAnsweredAfterBadInput()
{
    WebKitChannel channel(nullptr);
    PageRecorder page(channel);
    // Each entity from b to e repeats the one before it, so the short text stands for a very long
    // muid once expanded.
    const QString nested = QStringLiteral(
        "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
        "<devices><device muid=\"&e;\"/></devices>");
    // Well-formed but large: a mebibyte of spaces before the one device.
    const QString huge = QStringLiteral("<devices>") + QString(1024 * 1024, QLatin1Char(' '))
                         + QStringLiteral("<device muid=\"Z9\"/></devices>");
    // The first two are no XML and cut short within a tag. The last is a long run of opening
    // brackets, none of which starts a valid tag.
    const QStringList contents = {QStringLiteral("not xml at all"), QStringLiteral("<devices><device muid=\"A1\""),
                                  nested, huge, QString(1024 * 1024, QLatin1Char('<'))};
    // Types whose content the channel reads. PING and the plain signals take none, so bad content
    // would tell nothing there.
    const char* const types[] = {"DEVI", "JOBS", "JOBP", "ASSO", "TOKN", "MUID", "USRA", "CADO", "STWS"};
    quint32 id = 100;
    for (const QString& content : contents) {
        for (const char* type : types) {
            page.messages.clear();
            channel.WebDizidovion()->onPostMessage(id, QLatin1String(type), content);
            channel.WebDizidovion()->onPostMessage(id + 1, QStringLiteral("PING"), QString());
            // Exactly one message may arrive: the bad one gets no answer, not even RUKM, because
            // its type is known.
            QCOMPARE(page.Heads(), QStringList(QStringLiteral("PONG %1").arg(id + 1)));
            // Each pair takes two ids, 100 and 101, then 102 and 103, so a late PONG of an earlier
            // pair could not pass for the current one.
            id += 2;
        }
    }
}

QTEST_GUILESS_MAIN(tst_PageDispatch)
#include "tst_PageDispatch.moc"
