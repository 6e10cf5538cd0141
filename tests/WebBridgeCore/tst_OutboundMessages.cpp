// What the channel sends on its own: the device status document (DEST), the
// job reports (JOBS, JOBP) and the seven notices.

#include "ChannelTestSupport.h"

#include <QXmlStreamWriter>

#include <functional>

namespace
{
// Builds the device the tests report. The state comes as a plain int so that data rows can hold
// numbers, and the cast relies on their staying within 0 to 15. The default product id is the one
// whose category reads "ethernet", which the state and notice tests rely on when they pass no id.
DeviceNav Device(const wchar_t* aMUID, int aState, unsigned long aProductId = 0x564C)
{
    DeviceNav device(aMUID, L"usb-1", 0x7E2D, aProductId);
    device.SetState(DeviceState(aState));
    return device;
}

// The line feed belongs to the expected bytes: it is compared as part of whole documents and as
// the start of each notice.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
} // namespace

// Each test builds its own channel without a parent, so no state passes from one test to the next.
// Documents are read either as the return value of DizidovionMessage or, once a PageRecorder
// listens, as messages whose Heads() read "TYPE id". XmlView turns a document into a root, a
// namespace and "name=value" strings in document order, so a change in attribute order fails a
// test too. A slot ending in _data fills the rows for the slot of the same name.
class tst_OutboundMessages : public QObject
{
    Q_OBJECT

private slots:
    void deviceStates_data();
    void deviceStates();
    void categories_data();
    void categories();
    void wholeDocument();
    void emptyDeviceElement();
    void storedDetailsAndSendNow();
    void fragments_data();
    void fragments();
    void jobReports_data();
    void jobReports();
    void notices();
};

// Makes 32 rows, one for each of the 16 states in each of the two forms. States 14 and 15 expect
// both the status and the connected attribute to be present but empty.
void tst_OutboundMessages::deviceStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("handshakeForm");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("connected");
    QTest::addColumn<QString>("muid");
    const struct {
        int state;
        const char* status;
        const char* connected;
    } rows[] = {{0, "disconnected", "false"},    {1, "dizidov", "false"},       {2, "connecting", "true"},
                {3, "disconnected", "false"},    {4, "connected", "true"},      {5, "installing", "true"},
                {6, "installing", "true"},       {7, "installingpreparebackup", "true"},
                {8, "installing", "true"},       {9, "installingrestorebackup", "true"},
                {10, "rebooting", "false"},      {11, "unresponsive", "true"},  {12, "broken", "true"},
                {13, "waitoninstall", "true"},   {14, "", ""},                  {15, "", ""}};
    // (A DeviceState holds 0 to 15; other numbers are no value of it.)
    for (const auto& row : rows) {
        // Both forms run for all states, which shows that the flag changes nothing outside state
        // 13.
        for (bool handshake : {false, true}) {
            // Only state 13 depends on the form: with the flag it reads "connected", without it
            // "waitoninstall". State 4 reads "connected" in both.
            const bool connectedForm = row.state == 13 && handshake;
            // State 3 expects an empty muid although the device is built with "M1". It shares its
            // status and connected values with state 0, so the muid is what tells the two apart in
            // the document.
            QTest::addRow("state %d%s", row.state, handshake ? ", handshake form" : "")
                << row.state << handshake << (connectedForm ? "connected" : row.status) << row.connected
                << (row.state == 3 ? "" : "M1");
        }
    }
}

// Calls DizidovionMessage directly, so neither a page nor a handshake is needed to see the
// document for a state.
void tst_OutboundMessages::deviceStates()
{
    QFETCH(int, state);
    QFETCH(bool, handshakeForm);
    QFETCH(QString, status);
    QFETCH(QString, connected);
    QFETCH(QString, muid);
    WebKitChannel channel(nullptr);
    const XmlView view = XmlView::Of(QString::fromUtf8(channel.DizidovionMessage(Device(L"M1", state), handshakeForm)));
    // A failed check leaves the function, so a broken document is reported here and not as a
    // puzzling difference further down.
    QVERIFY(view.wellFormed);
    QCOMPARE(view.root, QStringLiteral("device"));
    QCOMPARE(view.ns, Ns("/ns/web-connector/1.4"));
    // The whole list is compared, which fixes the order and rules out extra attributes. No
    // DeviceStateChanged has run on this channel, hence the empty date and the "no" at the end.
    QCOMPARE(view.attributes, QStringList({"xmlns=" + Ns("/ns/web-connector/1.4"), "status=" + status,
                                           "connected=" + connected, "muid=" + muid, "category=ethernet",
                                           "devicestatuschanged=", "canceldownloadssupported=no"}));
}

// The category follows from the product id alone. An id without a category still gives the
// attribute, with an empty value.
void tst_OutboundMessages::categories_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("category");
    QTest::newRow("mass storage") << 0x0001 << "mass-storage";
    QTest::newRow("in-dash") << 0x1000 << "mass-storage3";
    QTest::newRow("protocol 3/4") << 0x564C << "ethernet";
    // This id expects no category, unlike the one in the row above, so the two must not be merged
    // into one case.
    QTest::newRow("protocol 3/4, second id") << 0x5456 << "";
    QTest::newRow("protocol 5") << 0x5A01 << "ethernetv5";
    QTest::newRow("protocol 6") << 0x5A05 << "ethernetv6";
    QTest::newRow("older in-dash") << 0x2000 << "";
    QTest::newRow("none") << 0 << "";
}

// The state stays at 4 in all rows, so the product id is the one thing that varies.
void tst_OutboundMessages::categories()
{
    QFETCH(int, product);
    QFETCH(QString, category);
    WebKitChannel channel(nullptr);
    const XmlView view =
        XmlView::Of(QString::fromUtf8(channel.DizidovionMessage(Device(L"M1", 4, unsigned(product)), false)));
    // Index 4 counts from xmlns at 0, then status, connected and muid. A new attribute before
    // category shifts it.
    QCOMPARE(view.attributes.at(4), "category=" + category);
}

// Compares the text character by character, including the indent of four spaces and the last line
// feed, which the XmlView checks elsewhere do not cover.
void tst_OutboundMessages::wholeDocument()
{
    WebKitChannel channel(nullptr);
    PageRecorder page(channel);
    QSignalSpy communication(&channel, &WebKitChannel::lastCommunication);
    // The first flag sends the document at once, and the last one becomes canceldownloadssupported
    // "yes". The vehicle text has two top-level elements and a prefix: the copy keeps the first
    // element, drops the prefix with its declaration, and leaves "&amp;" escaped.
    channel.DeviceStateChanged(Device(L"M1", 4), true, QStringLiteral("2024-05-01T10:00:00"), QStringLiteral("SD-1"),
                               QStringLiteral(R"(<v:vehicle xmlns:v="urn:car" make="Zeta"><model year="2020">Q&amp;7</model></v:vehicle><second/>)"),
                               true);
    QCOMPARE(page.Heads(), QStringList("DEST 20"));
    // One document sent gives one lastCommunication.
    QCOMPARE(communication.count(), 1);
    QCOMPARE(page.messages.at(0).content,
             kDeclaration + QStringLiteral("<device xmlns=\"http://www.vorlix.com/ns/web-connector/1.4\" status=\"connected\" "
                                           "connected=\"true\" muid=\"M1\" category=\"ethernet\" "
                                           "devicestatuschanged=\"2024-05-01T10:00:00\" canceldownloadssupported=\"yes\">\n"
                                           "    <sdcard id=\"SD-1\"/>\n"
                                           "    <vehicle make=\"Zeta\">\n"
                                           "        <model year=\"2020\">Q&amp;7</model>\n"
                                           "    </vehicle>\n"
                                           "</device>\n"));
}

// A default device on a channel without stored details: all attributes are written, even the empty
// ones. With no card id and no vehicle text there are no children, so the element closes itself.
void tst_OutboundMessages::emptyDeviceElement()
{
    WebKitChannel channel(nullptr);
    QCOMPARE(QString::fromUtf8(channel.DizidovionMessage(DeviceNav(), false)),
             kDeclaration + QStringLiteral("<device xmlns=\"http://www.vorlix.com/ns/web-connector/1.4\" status=\"disconnected\" "
                                           "connected=\"false\" muid=\"\" category=\"\" devicestatuschanged=\"\" "
                                           "canceldownloadssupported=\"no\"/>\n"));
}

// Follows one set of details from the report that stores it, through the handshake that sends it,
// to a document built for another device.
void tst_OutboundMessages::storedDetailsAndSendNow()
{
    WebKitChannel channel(nullptr);
    PageRecorder page(channel);
    QSignalSpy communication(&channel, &WebKitChannel::lastCommunication);

    // Kept only: nothing reaches the page until it shakes hands.
    channel.DeviceStateChanged(Device(L"M2", 13, 0x5A01), false, QStringLiteral("d1"), QStringLiteral("S"),
                               QStringLiteral("<car/>"), true);
    QVERIFY(page.messages.isEmpty());
    // Storing alone does not count as communication either.
    QCOMPARE(communication.count(), 0);

    // The page's id 3 is not echoed; the answer carries 131072. Two DEST follow because the stored
    // device is in state 13: first the handshake form, then the normal one.
    channel.WebDizidovion()->onPostMessage(3, QStringLiteral("HAND"), QString());
    QCOMPARE(page.Heads(), QStringList({"HAND 131072", "DEST 20", "DEST 20"}));
    const XmlView first = XmlView::Of(page.messages.at(1).content);
    const XmlView second = XmlView::Of(page.messages.at(2).content);
    QCOMPARE(first.attributes,
             QStringList({"xmlns=" + Ns("/ns/web-connector/1.4"), "status=connected", "connected=true", "muid=M2",
                          "category=ethernetv5", "devicestatuschanged=d1", "canceldownloadssupported=yes"}));
    // The card id "S" gives the sdcard element, which comes before the copied vehicle element.
    QCOMPARE(first.children, QStringList({"sdcard", "car"}));
    // The two forms differ only in the status.
    QStringList differing = second.attributes;
    // Index 1 is the status, after xmlns. Overwriting it in a copy lets one comparison prove that
    // all the other attributes agree.
    differing[1] = QStringLiteral("status=connected");
    QCOMPARE(differing, first.attributes);
    QCOMPARE(second.attributes.at(1), QStringLiteral("status=waitoninstall"));

    // The details always come from the last report, whatever device is
    // passed.
    const XmlView other = XmlView::Of(QString::fromUtf8(channel.DizidovionMessage(Device(L"X9", 4, 0x0001), false)));
    // The muid and category come from the device passed in, while the date "d1" and the "yes" come
    // from the stored report. mid(1) leaves out xmlns.
    QCOMPARE(other.attributes.mid(1), QStringList({"status=connected", "connected=true", "muid=X9", "category=mass-storage",
                                                   "devicestatuschanged=d1", "canceldownloadssupported=yes"}));
}

// Each row pairs a fragment with what must stand inside the element w that the test opens. When
// nothing is copied, w closes itself as "<w/>".
void tst_OutboundMessages::fragments_data()
{
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QString>("copy");
    // The writer ends the document with a line feed.
    QTest::newRow("empty") << "" << "<w/>\n";
    // The prefix goes from elements and attributes alike, p:car to car and p:make to make, and
    // both namespace declarations go with it. The attribute order stays.
    QTest::newRow("local names only") << R"(<p:car xmlns:p="urn:p" xmlns="urn:d" p:make="Z" model="Q"><p:trim/></p:car>)"
                                      << "<w><car make=\"Z\" model=\"Q\"><trim/></car></w>\n";
    QTest::newRow("first top-level element only") << "<a/><b/>" << "<w><a/></w>\n";
    // White space inside the element is kept as it is, including the line feed before the end tag.
    QTest::newRow("text and whitespace") << "<a> x <b>y</b>\n</a>" << "<w><a> x <b>y</b>\n</a></w>\n";
    // Text the reader has not finished when the fragment ends is not seen.
    QTest::newRow("cut short: open elements closed") << R"(<a><b x="1"><c>t)" << "<w><a><b x=\"1\"><c/></b></a></w>\n";
    // The wrong end tag stops the reader while a and b are open. What was copied so far stays,
    // both elements are closed, and c is not reached.
    QTest::newRow("stops at an error") << "<a><b></a><c/>" << "<w><a><b/></a></w>\n";
    // Text outside an element is not copied, so w stays empty.
    QTest::newRow("not XML") << "plain text" << "<w/>\n";
    QTest::newRow("comment, PI, declaration skipped")
        << "<?xml version=\"1.0\"?><!--c--><a><?pi x?><!--d--><b/></a>" << "<w><a><b/></a></w>\n";
    // A document type declares nothing without an internal subset: it is
    // skipped like a comment. A fragment that declares entities is not
    // copied.
    QTest::newRow("document type skipped")
        << "<?xml version=\"1.0\"?><!DOCTYPE a><!--c--><a><?pi x?><!--d--><b/></a>" << "<w><a><b/></a></w>\n";
    // Differs from the row above by the empty "[]" alone. Its presence is enough to reject the
    // fragment, though it declares no entity.
    QTest::newRow("internal subset: nothing copied")
        << "<?xml version=\"1.0\"?><!DOCTYPE a []><!--c--><a><?pi x?><!--d--><b/></a>" << "<w/>\n";
    // The reader decodes entities and CDATA, and the writer escapes the result again. The CDATA
    // section therefore comes back as ordinary escaped text with the same meaning.
    QTest::newRow("special characters") << "<a t=\"&lt;&amp;&quot;\"><![CDATA[<&>]]></a>"
                                        << "<w><a t=\"&lt;&amp;&quot;\">&lt;&amp;&gt;</a></w>\n";
    // Each entity repeats the one before it many times, so expanding them would multiply the text
    // level by level. The internal subset keeps the whole fragment out.
    QTest::newRow("nested entities") << "<!DOCTYPE a [<!ENTITY x \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">"
                                        "<!ENTITY y \"&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;\">"
                                        "<!ENTITY z \"&y;&y;&y;&y;&y;&y;&y;&y;&y;&y;&y;&y;&y;&y;&y;&y;&y;&y;&y;&y;\">]>"
                                        "<a>&z;&z;&z;&z;&z;&z;&z;&z;&z;&z;</a>"
                                     << "<w/>\n";
}

// AddFragmentXML writes into a writer its caller has already opened, so the test supplies the
// outer element w. writeEndDocument then closes w and whatever else is still open.
void tst_OutboundMessages::fragments()
{
    QFETCH(QString, fragment);
    QFETCH(QString, copy);
    WebKitChannel channel(nullptr);
    QByteArray buffer;
    QXmlStreamWriter writer(&buffer);
    writer.writeStartElement(QStringLiteral("w"));
    channel.AddFragmentXML(writer, fragment);
    writer.writeEndDocument();
    QCOMPARE(QString::fromUtf8(buffer), copy);
}

void tst_OutboundMessages::jobReports_data()
{
    // Requests the page makes before the document comes: "S" a JOBS with a
    // non-zero interval (id 31), "s" a JOBS with interval 0 (id 41), "P" a
    // JOBP (id 32), "p" a JOBP with interval 0 (id 42), "R" reporting on.
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("progress");
    QTest::addColumn<QString>("sent");
    QTest::newRow("nothing asked") << "" << false << "";
    // Reporting lets a status document through without a request. No JOBS has given an id yet, so
    // it goes out with 0.
    QTest::newRow("reporting, nothing asked") << "R" << false << "JOBS 0";
    // A progress request holds back status documents even while reporting is on.
    QTest::newRow("reporting, progress asked: status dropped") << "RP" << false << "";
    QTest::newRow("reporting, progress asked: progress sent") << "RP" << true << "JOBP 32";
    QTest::newRow("status asked") << "S" << false << "JOBS 31";
    // The reverse does not hold: a status request does not let a progress document through.
    QTest::newRow("status asked: progress dropped") << "S" << true << "";
    QTest::newRow("status asked and ended") << "Ss" << false << "";
    // A request with interval 0 ends the reports but does not replace the id, so 31 is used and
    // not 41.
    QTest::newRow("status ended, reporting: the id stays") << "SsR" << false << "JOBS 31";
    QTest::newRow("progress asked") << "P" << true << "JOBP 32";
    QTest::newRow("progress asked and ended") << "Pp" << true << "";
    // Once progress has ended, reporting lets status documents through again. The ids 32 and 42
    // belong to JOBP, so JOBS still goes out with 0.
    QTest::newRow("progress ended, reporting") << "PpR" << false << "JOBS 0";
}

// Replays the page's requests, hands one document to Status and checks whether it reaches the
// page, and under which type and id.
void tst_OutboundMessages::jobReports()
{
    QFETCH(QString, before);
    QFETCH(bool, progress);
    QFETCH(QString, sent);
    WebKitChannel channel(nullptr);
    PageRecorder page(channel);
    // Both types send the same job-status element, so it is the message type that tells a status
    // request from a progress request.
    const auto post = [&channel](quint32 aId, const char* aType, int aInterval) {
        channel.WebDizidovion()->onPostMessage(
            aId, QLatin1String(aType), QStringLiteral("<job-status interval=\"%1\"/>").arg(aInterval));
    };
    for (const QChar step : before) {
        switch (step.toLatin1()) {
        case 'S': post(31, "JOBS", 1000); break;
        case 's': post(41, "JOBS", 0); break;
        case 'P': post(32, "JOBP", 1000); break;
        case 'p': post(42, "JOBP", 0); break;
        case 'R': channel.SetReportingState(true); break;
        }
    }
    // Drops whatever the steps above sent. The spy is created after them for the same reason, so
    // both see the one Status call.
    page.messages.clear();
    QSignalSpy communication(&channel, &WebKitChannel::lastCommunication);

    // Status takes bytes and no kind, so the root name is what marks this as progress or status.
    // The non-ASCII letter shows that the bytes reach the page decoded as UTF-8.
    const QByteArray document = progress ? QByteArray("<?xml version=\"1.0\"?>\n<jobprogress percent=\"5000\">\u00e4</jobprogress>\n")
                                         : QByteArray("<?xml version=\"1.0\"?>\n<jobstatus state=\"1\">\u00e4</jobstatus>\n");
    // The length 5 is needed: without it QByteArray would stop at the leading NUL and append
    // nothing.
    channel.Status(document + QByteArray("\0tail", 5));

    // An empty "sent" means no message, which must become an empty list and not a list holding one
    // empty string.
    QCOMPARE(page.Heads(), sent.isEmpty() ? QStringList() : QStringList(sent));
    if (!sent.isEmpty())
        QCOMPARE(page.messages.at(0).content, QString::fromUtf8(document)); // unchanged, up to the NUL
    // Also holds for the rows where the document is dropped: the call itself counts as
    // communication.
    QCOMPARE(communication.count(), 1);
}

// Runs a table of its own instead of data rows, since a row holds a function to call. Each notice
// is checked for type, fixed id, namespace and attributes.
void tst_OutboundMessages::notices()
{
    struct Notice
    {
        const char* name;
        // A function, not a single call, so that a row can prepare the channel first, as the last
        // row does.
        std::function<void(WebKitChannel&)> send;
        const char* head;
        const char* root;
        const char* ns;
        QStringList attributes; // after "xmlns"
    };
    // Holds the characters XML has to escape. The value read back must equal it exactly.
    const QString odd = QStringLiteral("1.2&3\"4<5>'");
    const QList<Notice> table = {
        {"web server URLs", [](WebKitChannel& c) { c.SendWebServerUrls("ws://127.0.0.1:1", "http://127.0.0.1:2"); },
         "WSUS 90", "webserver-urls", "/ns/web-connector/1.6",
         {"websocket-server=ws://127.0.0.1:1", "local-server=http://127.0.0.1:2"}},
        {"internet down", [](WebKitChannel& c) { c.SendInternetStatus(false); }, "ICST 80", "internet-connection",
         "/ns/web-connector/1.5", {"up=false"}},
        {"internet up", [](WebKitChannel& c) { c.SendInternetStatus(true); }, "ICST 80", "internet-connection",
         "/ns/web-connector/1.5", {"up=true"}},
        {"validating", [](WebKitChannel& c) { c.CacheValidation(true); }, "CAVA 70", "cache-validation",
         "/ns/web-connector/1.2", {"validating=true"}},
        {"cancelled", [](WebKitChannel& c) { c.CancelDownloads(true); }, "CADO 100", "downloads", "/ns/web-connector/1.5",
         {"cancelled=true"}},
        {"association, no device yet", [](WebKitChannel& c) { c.DeviceAssociation(true); }, "ASSA 50", "association",
         "/ns/web-connector/1.0", {"muid=", "success=true"}},
        {"update", [](WebKitChannel& c) { c.SendApplicationUpdateAvailableMessage("1.2.3", false); }, "APUP 0",
         "applicationupdate", "/ns/web-connector/1.1", {"critical=false", "version=1.2.3"}},
        {"update, odd version", [odd](WebKitChannel& c) { c.SendApplicationUpdateAvailableMessage(odd, true); },
         "APUP 0", "applicationupdate", "/ns/web-connector/1.1", {"critical=true", "version=" + odd}},
        {"login, no device yet", [](WebKitChannel& c) { c.RequestUserLogin(); }, "LOGN 40", "login-request",
         "/ns/web-connector/1.1", {"muid="}},
        {"device known", [](WebKitChannel& c) {
             // Stores the device without sending a DEST, so the association stays the first
             // message of this row.
             c.DeviceStateChanged(Device(L"M3", 4), false, QString(), QString(), QString(), false);
             c.DeviceAssociation(false);
             // Sends a second message. Its head is not compared, but it takes part in the count of
             // signals at the end of the loop.
             c.RequestUserLogin();
         },
         "ASSA 50", "association", "/ns/web-connector/1.0", {"muid=M3", "success=false"}},
    };

    for (const Notice& notice : table) {
        // A fresh channel for each row keeps the muid empty where the row says no device is known
        // yet.
        WebKitChannel channel(nullptr);
        PageRecorder page(channel);
        QSignalSpy communication(&channel, &WebKitChannel::lastCommunication);
        // A page message with the same id just before does not change the
        // notice's id.
        channel.WebDizidovion()->onPostMessage(80, QStringLiteral("PING"), QString());
        page.messages.clear();
        // Removes the signal of the PING, as the line before removes its PONG, so the counts below
        // cover the notice alone.
        communication.clear();

        notice.send(channel);
        // Must come before the at(0) calls, which need at least one message. The name identifies
        // the row, because Qt Test does not know this table.
        QVERIFY2(!page.messages.isEmpty(), notice.name);
        QCOMPARE(page.Heads().at(0), QLatin1String(notice.head));
        const XmlView view = XmlView::Of(page.messages.at(0).content);
        QVERIFY2(page.messages.at(0).content.startsWith(QLatin1String(kDeclaration)), notice.name);
        QCOMPARE(view.root, QLatin1String(notice.root));
        QCOMPARE(view.ns, Ns(notice.ns));
        QCOMPARE(view.attributes, QStringList("xmlns=" + Ns(notice.ns)) + notice.attributes);
        QVERIFY(view.children.isEmpty());
        // One signal for each message: 1 and 1 for most rows, 2 and 2 for the row that also asks
        // for a login.
        QCOMPARE(communication.count(), page.messages.size());
    }

    // Two in a row: the same fixed id.
    WebKitChannel channel(nullptr);
    PageRecorder page(channel);
    channel.CacheValidation(true);
    channel.CacheValidation(false);
    // A counter would give two different ids here.
    QCOMPARE(page.Heads(), QStringList({"CAVA 70", "CAVA 70"}));
}

// Runs the tests with a QCoreApplication and no GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_OutboundMessages)
#include "tst_OutboundMessages.moc"
