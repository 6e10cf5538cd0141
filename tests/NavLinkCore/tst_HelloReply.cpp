// The device's hello reply, served by the device peer: accepted and refused
// documents, what is stored and signalled (and in which order), the API
// version rules, the device-environment URL, and vehicle descriptions.
#include "ConnectorTestSupport.h"
#include "DeviceStatusDocument.h"
#include "FlashChannel.h"
#include "FlashMessage.h"
#include "HostileXml.h"
#include "MakerNames.h"

#include <QXmlStreamReader>

namespace
{
// Used both to script the peer's answers and to count the hello requests it received, so the two
// cannot name different paths.
const QString kHello = QStringLiteral("/ck/hello");
const QString kNs = QString::fromLatin1(RVL_GLOBALS::gDeviceNamespacePrefix);

QVariantMap Body(const QString& aDocument)
{
    return {{QStringLiteral("body"), aDocument}};
}
} // namespace

// The tests watch a RecordingConnector, which writes what it signals as texts into events, in
// order, and counts the replies it has handled by request type. Most send a real hello through the
// peer with Exchange() and then compare events, property store and log. Those concerned with the
// reader alone call ParseHelloResponse() or SetVersionApi() directly.
class tst_HelloReply : public ConnectorTestBase
{
    Q_OBJECT

    // Serves the document as the next hello reply and waits until its
    // reply has been handled.
    bool Exchange(RecordingConnector& aConnector, const QString& aDocument)
    {
        if (!iPeer.Script(kHello, Body(aDocument)))
            return false;
        // The count is taken before sending, so the loop below waits for this reply and not an
        // earlier one. It rises for refused replies too, but not for one stopped at the document
        // bounds, so such a reply cannot be awaited here.
        const int before = aConnector.handled.value(DeviceRequestItem::EHello);
        aConnector.SendSayHello();
        QElapsedTimer clock;
        clock.start();
        while (aConnector.handled.value(DeviceRequestItem::EHello) == before) {
            if (clock.elapsed() > 10000)
                return false;
            // Waiting this way keeps the event loop running, which the reply needs to arrive at
            // all; a plain sleep would block it.
            QTest::qWait(5);
        }
        return true;
    }

    // Tells whether the property was ever stored, whatever its value: one stored as false is still
    // valid, a missing one is not.
    static bool Stored(const DeviceNav& aDevice, const char* aName)
    {
        return Store()->GetProperty(aDevice, QString(), QString::fromLatin1(aName)).GetValue().isValid();
    }

private slots:
    void initTestCase() { StartBase(); }
    void init() { ResetBase(); }
    void cleanupTestCase() { StopBase(); }

    void acceptedReplies_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("api");
        QTest::addColumn<bool>("group");
        // The software version is filed under the device id from the hello, or under the record's
        // MUID if the hello has none.
        QTest::addColumn<QString>("versionKey");
        QTest::addColumn<QString>("version");

        // The device id is stored and signalled in upper case: "abc12" becomes ABC12. With no
        // namespace to read, the API version stays 2.0 and no product group is stored.
        QTest::newRow("no namespace keeps the version")
            << "<hello deviceid=\"abc12\"/>" << QStringList{"hello(ABC12)", "association", "tokenRequest"} << "2.0"
            << false << "ABC12" << "10.0";
        // Fixes the order a listener may rely on: the URL filters for rescue mode, then the device
        // environment, then the hello, and the association and token request last.
        QTest::newRow("everything, in order")
            << "<hello xmlns=\"" + kNs + "2.0\" deviceid=\"ABC123\" ods=\"pnd.vorlix.com\" swversion=\"12.3\" "
                   "canceldownloadssupported=\"YES\" rescue=\"True\" pcmi=\"on\">"
                   "<vehicle brand=\"Kestrin\"/></hello>"
            << QStringList{"addUrlFilters(1,REC1)", "deviceEnv(http://ck.vorlix.com)", "hello(ABC123)", "association",
                           "tokenRequest"}
            << "2.0" << true << "ABC123" << "12.3";
        QTest::newRow("version 1.0 has no product group")
            << "<hello xmlns=\"" + kNs + "1.0\" deviceid=\"ABC123\"/>"
            << QStringList{"hello(ABC123)", "association", "tokenRequest"} << "1.0" << false << "ABC123" << "10.0";
        // The hello signal then carries an empty id, and version 7 is found under REC1.
        QTest::newRow("no deviceid: the record's MUID")
            << "<hello xmlns=\"" + kNs + "3.0\" swversion=\"7\"/>" << QStringList{"hello()", "association", "tokenRequest"}
            << "3.0" << true << "REC1" << "7";
        // The name "hellox" must not pass for "hello", and neither unknown children nor a comment
        // may end the walk.
        QTest::newRow("other elements anywhere are ignored")
            << "<hello deviceid=\"ABC123\"><a><b><hellox/></b></a><!-- c --><vehicle/><c/></hello>"
            << QStringList{"hello(ABC123)", "association", "tokenRequest"} << "2.0" << false << "ABC123" << "10.0";
    }

    void acceptedReplies()
    {
        QFETCH(QString, document);
        QFETCH(QStringList, events);
        QFETCH(QString, api);
        QFETCH(bool, group);
        QFETCH(QString, versionKey);
        QFETCH(QString, version);
        const DeviceNavEthernet device = Device(QStringLiteral("REC1"));
        auto connector = Connector(device);
        QVERIFY(Exchange(*connector, document));
        // The lists are joined into one text so that a failure prints both sequences whole;
        // comparing the lists would report just the first difference.
        QCOMPARE(connector->events.join(QLatin1Char(' ')), events.join(QLatin1Char(' ')));
        QVERIFY(connector->IsDizidovedToCK());
        QCOMPARE(connector->AttemptsCount(), 0);
        QCOMPARE(connector->ApiVersion(), api);
        QCOMPARE(Stored(device, "deviceproductgroup"), group);
        // The group is 2 for API 2.0 and for 3.0 alike, so it does not simply follow the version
        // number.
        if (group)
            QCOMPARE(Store()->GetDeviceProductGroup(device), 2);
        QCOMPARE(Store()->PNDSoftwareVersion(versionKey), version);
        // Stored for each accepted hello, including those that do not mention the attribute.
        QVERIFY(Stored(device, "canceldownloads"));
        QVERIFY(iLog->Text().contains(QStringLiteral("|Information|DeviceWebServerDizidovor::ParseHello|'hello' response api=") + api));
    }

    // A refused reply counts as a failed hello: what was read before the
    // walk stopped stays, the software version is stored in any case, and
    // the hello goes out again.
    void refusedReplies_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("version");
        // The namespace is judged before the attributes are used: swversion "5" is ignored and the
        // version stays 10.0.
        QTest::newRow("another host's namespace") << "<hello xmlns=\"http://www.example.org/ns/device/2.0\" swversion=\"5\"/>"
                                                  << QStringList() << "10.0";
        QTest::newRow("another path") << "<hello xmlns=\"http://www.vorlix.com/ns/other/2.0\"/>" << QStringList() << "10.0";
        QTest::newRow("version no digit") << "<hello xmlns=\"" + kNs + "a.0\"/>" << QStringList() << "10.0";
        QTest::newRow("hello not the root") << "<x><hello deviceid=\"ABC123\"/></x>" << QStringList() << "10.0";
        // The root is good, so its attributes take effect before the walk meets the misplaced
        // vehicle: the device environment is signalled and version 5.5 is stored, although the
        // reply is then refused.
        QTest::newRow("vehicle below another child")
            << "<hello swversion=\"5.5\" ods=\"pnd.vorlix.com\"><x><vehicle/></x></hello>"
            << QStringList{"deviceEnv(http://ck.vorlix.com)"} << "5.5";
        QTest::newRow("vehicle as the root") << "<vehicle brand=\"b\"/>" << QStringList() << "10.0";
        // The root was read before the text ended, so version 6 is kept, but a document that never
        // closes is not accepted.
        QTest::newRow("cut short") << "<hello swversion=\"6\"><vehicle>" << QStringList() << "6";
        QTest::newRow("no hello") << "<device/>" << QStringList() << "10.0";
        QTest::newRow("empty") << "" << QStringList() << "10.0";
        QTest::newRow("text") << "Hello there" << QStringList() << "10.0";
        // The first hello is complete, and still no hello is signalled: acceptance waits for the
        // end of the document.
        QTest::newRow("two roots") << "<hello/><hello/>" << QStringList() << "10.0";
    }

    void refusedReplies()
    {
        QFETCH(QString, document);
        QFETCH(QStringList, events);
        QFETCH(QString, version);
        const DeviceNavEthernet device = Device(QStringLiteral("REC1"));
        auto connector = Connector(device);
        QVERIFY(Exchange(*connector, document));
        QCOMPARE(connector->events.join(QLatin1Char(' ')), events.join(QLatin1Char(' ')));
        QVERIFY(!connector->IsDizidovedToCK());
        // The refusal is counted here, whereas an accepted reply leaves the count at 0.
        QCOMPARE(connector->AttemptsCount(), 1);
        // Looked up under REC1, since none of the refused documents gives a device id on a root
        // that is accepted.
        QCOMPARE(Store()->PNDSoftwareVersion(QStringLiteral("REC1")), version);
        // The resend gets the peer's own reply, which is accepted.
        QVERIFY(connector->WaitFor(QStringLiteral("hello(ABC123)")));
        // The refused hello and one resend. The scripted document was used up by the first, so the
        // second meets the peer's default.
        QCOMPARE(iPeer.Requests(kHello).size(), 2);
        QVERIFY(!connector->IsStartupInProgress());
    }

    // A hostile hello (entities, an internal subset, nesting hidden by its
    // encoding) is not read at all: no device id, nothing stored, no
    // rescue mode from its root, whatever would have been read before its
    // hostile part.
    void hostileReplies_data()
    {
        // The start tag carries a device id, a version and rescue mode, so reading even the root
        // alone would leave traces that the test can see.
        HostileXml::AddRows(
            {"<hello xmlns=\"" + kNs.toUtf8() + "2.0\" deviceid=\"ABC123\" swversion=\"12.3\" rescue=\"true\"",
             "</hello>"});
    }

    void hostileReplies()
    {
        QFETCH(QByteArray, document);
        const DeviceNavEthernet device = Device(QStringLiteral("REC1"));
        auto connector = Connector(device);
        // The document goes straight to the reader, without the checks a reply passes on arrival,
        // so the reader has to refuse it by itself.
        QVERIFY(!connector->ParseHelloResponse(document));
        QVERIFY(connector->MuidFromHello().isEmpty());
        QCOMPARE(connector->events, QStringList());
        QCOMPARE(Store()->PNDSoftwareVersion(QStringLiteral("REC1")), QStringLiteral("10.0"));
        // This static check takes the document by itself, apart from ParseHelloResponse(), so it
        // has to refuse a hostile one too, even with rescue="true" in its root.
        QVERIFY(!DeviceWebServerDizidovor::IsSettingEnabled(document, QStringLiteral("rescue")));
    }

    // A refused reply from a device that is gone is not retried; eleven in a
    // row from a connected one report the device.
    void refusalsEndInAReport()
    {
        const DeviceNavEthernet gone = Device(QStringLiteral("REC1"), 0x5A01, Disconnected);
        auto connector = Connector(gone);
        QVERIFY(Exchange(*connector, QStringLiteral("<nothello/>")));
        // Waits four retry intervals, so that a resend wrongly scheduled would have reached the
        // peer before the count is taken.
        QTest::qWait(4 * connector->GetTimings().retryMs);
        QCOMPARE(iPeer.Requests(kHello).size(), 1);
        QVERIFY(iLog->Text().contains(QLatin1String("ParseHello|Device is not connected, hence no need to send trigger")));

        // Clears the request from the first half, which would otherwise make the count below
        // twelve.
        iPeer.Reset();
        connector->onState(Dizidoved);
        // Set as the default and not scripted, because a scripted answer serves one request and
        // each resend has to be refused as well.
        QVERIFY(iPeer.SetDefault(kHello, Body(QStringLiteral("<nothello/>"))));
        connector->SendSayHello();
        QVERIFY(connector->WaitFor(QStringLiteral("unresponsive(0)")));
        // The first hello and ten resends; the eleventh refusal gives the report instead of
        // another try.
        QCOMPARE(iPeer.Requests(kHello).size(), 11);
    }

    // The two attributes read their values differently: downloads can be cancelled with "YES" but
    // not with "true", while rescue accepts "True" and takes "1" as off.
    void attributes_data()
    {
        QTest::addColumn<bool>("rescueBefore");
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<bool>("cancelDownloads");
        QTest::addColumn<bool>("rescue");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("YES cancels") << false << "canceldownloadssupported=\"YES\"" << true << false << QStringList();
        QTest::newRow("true does not") << false << "canceldownloadssupported=\"true\"" << false << false << QStringList();
        QTest::newRow("rescue True") << false << "rescue=\"True\"" << false << true
                                     << QStringList{"addUrlFilters(1,REC1)"};
        // Rescue mode was on before, so the value that turns it off also signals the filters
        // again, now with 0.
        QTest::newRow("rescue 1 is off") << true << "rescue=\"1\"" << false << false
                                         << QStringList{"addUrlFilters(0,REC1)"};
        // A missing rescue attribute is not the same as an off value: the mode stays as it was and
        // nothing is signalled.
        QTest::newRow("no rescue keeps it") << true << "" << false << true << QStringList();
    }

    void attributes()
    {
        QFETCH(bool, rescueBefore);
        QFETCH(QString, attributes);
        QFETCH(bool, cancelDownloads);
        QFETCH(bool, rescue);
        QFETCH(QStringList, events);
        const DeviceNavEthernet device = Device(QStringLiteral("REC1"));
        auto connector = Connector(device);
        Store()->SetRescueMode(device, rescueBefore);
        // In rescue mode only triggers go out: put the reply through the
        // reader directly.
        QVERIFY(connector->ParseHelloResponse(QStringLiteral("<hello %1/>").arg(attributes).toUtf8()));
        // The filter event is expected just in the rows that give a rescue attribute.
        QCOMPARE(connector->events.join(QLatin1Char(' ')), events.join(QLatin1Char(' ')));
        QCOMPARE(Store()->IsCancelDownloadsSupported(QStringLiteral("REC1")), cancelDownloads);
        QCOMPARE(Store()->IsInRescueMode(device), rescue);
    }

    void deviceEnvironment_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QString>("url"); // empty: no deviceEnv
        QTest::addColumn<QString>("warning");
        // The leading "pnd" of the host gives way to "ck", and the result gets an http scheme.
        QTest::newRow("device host made the service host") << "ods=\"pnd.vorlix.com\"" << "http://ck.vorlix.com" << "";
        QTest::newRow("pattern, port kept") << "ods=\"pnd.stage.vorlix.com:8443\"" << "http://ck.stage.vorlix.com:8443" << "";
        // Only the port is taken from lodge2: host and scheme still come from ods, 8080 gives way
        // to 81, and the path "/x" is dropped. The warning about the unknown server does not keep
        // its port from being used.
        QTest::newRow("lodge2 port wins")
            << "ods=\"pnd.vorlix.com:8080\" lodge2=\"http://disc.vorlix.com:81/x\"" << "http://ck.vorlix.com:81"
            << "Unknown LODGE2 server detected: http://disc.vorlix.com:81/x";
        // Once lodge2 is present its port decides, even when it names none, so 8080 disappears.
        QTest::newRow("lodge2 without port drops it")
            << "ods=\"pnd.vorlix.com:8080\" lodge2=\"http://disc.vorlix.com/\"" << "http://ck.vorlix.com" << "";
        // A host outside the known pattern is logged but still used, without the change to "ck".
        QTest::newRow("foreign host used as it is")
            << "ods=\"devices.example.org\"" << "http://devices.example.org"
            << "Unknown device ODS url detected: devices.example.org";
        // Without ods there is no host to build on, so lodge2 alone signals nothing and logs
        // nothing.
        QTest::newRow("no ods") << "lodge2=\"http://disc.vorlix.com:81/\"" << "" << "";
        // From here on ods holds more than a host with a valid port, or no host at all. The value
        // is logged and dropped, but the hello itself is still accepted.
        QTest::newRow("path and query refused") << "ods=\"pnd.vorlix.com/evil?x=1\"" << ""
                                                << "Unknown device ODS url detected: pnd.vorlix.com/evil?x=1";
        QTest::newRow("user part refused") << "ods=\"me@pnd.vorlix.com\"" << ""
                                           << "Unknown device ODS url detected: me@pnd.vorlix.com";
        QTest::newRow("scheme refused") << "ods=\"http://pnd.vorlix.com\"" << ""
                                        << "Unknown device ODS url detected: http://pnd.vorlix.com";
        QTest::newRow("port out of range") << "ods=\"pnd.vorlix.com:99999\"" << ""
                                           << "Unknown device ODS url detected: pnd.vorlix.com:99999";
        QTest::newRow("blank") << "ods=\"a b\"" << "" << "Unknown device ODS url detected: a b";
        QTest::newRow("empty") << "ods=\"\"" << "" << "Unknown device ODS url detected: ";
    }

    void deviceEnvironment()
    {
        QFETCH(QString, attributes);
        QFETCH(QString, url);
        QFETCH(QString, warning);
        auto connector = Connector(Device());
        QVERIFY(Exchange(*connector, QStringLiteral("<hello deviceid=\"ABC123\" %1/>").arg(attributes)));
        QStringList expected;
        // The environment comes before the hello in the list, so a listener knows the host by the
        // time the hello is signalled. A refused value leaves the other three events unchanged.
        if (!url.isEmpty())
            expected << QStringLiteral("deviceEnv(%1)").arg(url);
        expected << QStringLiteral("hello(ABC123)") << QStringLiteral("association") << QStringLiteral("tokenRequest");
        QCOMPARE(connector->events, expected);
        const QString text = iLog->Text();
        // Rows without a warning text require that ODSPath logged no warning at all, so a needless
        // one fails them.
        if (!warning.isEmpty())
            QVERIFY2(text.contains(QStringLiteral("|Warning|DeviceWebServerDizidovor::ODSPath|") + warning), qPrintable(text));
        else
            QVERIFY(!text.contains(QLatin1String("|Warning|DeviceWebServerDizidovor::ODSPath|")));
    }

    // Vehicle descriptions are stored as well-formed fragments that read
    // back as the device wrote them.
    void vehicles_data()
    {
        QTest::addColumn<QString>("vehicle");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("brand");
        // The description is written anew and not copied: an empty element comes out as a start
        // and an end tag, and the ampersand is escaped again.
        QTest::newRow("ampersand") << "<vehicle brand=\"A &amp; B\" model=\"M\"/>"
                                   << "<vehicle brand=\"A &amp; B\" model=\"M\"></vehicle>" << "A & B";
        QTest::newRow("quotes") << "<vehicle brand=\"A &quot;B&quot;\"/>" << "<vehicle brand=\"A &quot;B&quot;\"></vehicle>"
                                << "A \"B\"";
        // Character data is turned into escaped text, so "x<y" is stored as "x&lt;y", while the
        // comment and the processing instruction are left out.
        QTest::newRow("text and children")
            << "<vehicle brand=\"K\"><name>Tom &amp; Jerry &lt;3</name><![CDATA[x<y]]><!-- c --><?pi d?></vehicle>"
            << "<vehicle brand=\"K\"><name>Tom &amp; Jerry &lt;3</name>x&lt;y</vehicle>" << "K";
        // Without prefixes both attributes would be called brand, and an element may not have two
        // of one name. The first, "P", is kept.
        QTest::newRow("prefixes dropped")
            << "<v:vehicle xmlns:v=\"urn:v\" v:brand=\"P\" brand=\"Q\"/>" << "<vehicle brand=\"P\"></vehicle>" << "P";
        // The inner end tag already finishes the description: "tail" is missing, and the outer
        // element is closed so that the fragment stays well formed. The brand is then read from
        // the inner vehicle.
        QTest::newRow("nested vehicle ends it") << "<vehicle brand=\"X\"><vehicle brand=\"Y\"/><tail/></vehicle>"
                                                << "<vehicle brand=\"X\"><vehicle brand=\"Y\"></vehicle></vehicle>" << "Y";
        // The reader takes control characters in attribute names; what is
        // stored must stay XML.
        QTest::newRow("attribute name with a control character dropped")
            << QString::fromUtf8("<vehicle brand=\"K\" m\x01" "x=\"1\" model=\"M\"><a b\x7f=\"2\">t</a></vehicle>")
            << "<vehicle brand=\"K\" model=\"M\"><a>t</a></vehicle>" << "K";
    }

    void vehicles()
    {
        QFETCH(QString, vehicle);
        QFETCH(QString, stored);
        QFETCH(QString, brand);
        const DeviceNavEthernet device = Device();
        auto connector = Connector(device);
        QVERIFY(Exchange(*connector, QStringLiteral("<hello deviceid=\"ABC123\">%1</hello>").arg(vehicle)));
        QVERIFY(connector->events.contains(QStringLiteral("hello(ABC123)")));
        const QString text = Store()->GetVehicleInfo(device);
        QCOMPARE(text, stored);
        // The brand is read from the stored text, so the escaping has to survive the way there and
        // back.
        QCOMPARE(Store()->GetVehicleBrand(text), brand);
    }

    // A vehicle cut off by a broken document is stored closed, and the reply
    // refused.
    void brokenVehicleIsStoredWellFormed()
    {
        const DeviceNavEthernet device = Device();
        auto connector = Connector(device);
        // The end tag "y" does not match the open "x", which breaks the document there. What was
        // read so far is kept, with "x" and the vehicle closed in turn.
        QVERIFY(Exchange(*connector, QStringLiteral("<hello><vehicle brand=\"A &amp; B\"><x>t</y></vehicle></hello>")));
        QVERIFY(!connector->events.contains(QStringLiteral("hello(ABC123)")));
        const QString text = Store()->GetVehicleInfo(device);
        QCOMPARE(text, QStringLiteral("<vehicle brand=\"A &amp; B\"><x>t</x></vehicle>"));
        QCOMPARE(Store()->GetVehicleBrand(text), QStringLiteral("A & B"));
    }

    // A reply nesting beyond the document bounds is unreadable: it never
    // reaches the reader, counts as a hello the device did not answer, and
    // the hello goes out again; a vehicle description longer than a stored
    // fragment may be is read to its end and left out, the reply accepted.
    void boundsOfTheReply()
    {
        const DeviceNavEthernet device = Device();
        auto connector = Connector(device);
        const int depth = 200000;
        QString deep = QStringLiteral("<hello deviceid=\"ABC123\">");
        deep += QStringLiteral("<a>").repeated(depth) + QStringLiteral("</a>").repeated(depth);
        deep += QStringLiteral("</hello>");
        iLog->Text();
        QVERIFY(iPeer.Script(kHello, Body(deep)));
        connector->SendSayHello();
        // Exchange() would time out here, as it waits for the handled count to rise and an
        // unreadable reply leaves it at 0. The resend is the sign to wait for.
        QVERIFY(connector->WaitFor(QStringLiteral("helloResentToPND")));
        QCOMPARE(connector->events.count(QStringLiteral("hello(ABC123)")), 0);
        QCOMPARE(connector->handled.value(DeviceRequestItem::EHello), 0);
        const QString log = iLog->Text();
        QVERIFY(log.contains(QLatin1String("is unreadable: the document nests more than 256 elements deep")));
        // This message would mean that the document had reached the hello reader.
        QVERIFY(!log.contains(QLatin1String("hello reply is no XML document")));
        QVERIFY(connector->WaitFor(QStringLiteral("hello(ABC123)"))); // sent again, the peer's own reply

        // An older description is stored first, so the empty result below shows that it was
        // removed and not left standing beside a newer hello.
        Store()->SetVehicleInfo(device, QStringLiteral("<vehicle brand=\"old\"/>"));
        // The text alone is as long as a fragment may be, so with the vehicle's tags around it the
        // limit is passed.
        const QString big = QStringLiteral("x").repeated(DeviceStatusDocument::kMaxFragmentSize);
        QVERIFY(Exchange(*connector, QStringLiteral("<hello deviceid=\"ABC123\"><vehicle brand=\"B\">%1</vehicle>"
                                                    "<after/></hello>").arg(big)));
        // One from the resend above and one from this reply, which is accepted although its
        // vehicle was left out.
        QCOMPARE(connector->events.count(QStringLiteral("hello(ABC123)")), 2);
        QCOMPARE(Store()->GetVehicleInfo(device), QString());
        QVERIFY(iLog->Text().contains(QLatin1String("vehicle description longer than 65536 characters, not stored")));
    }

    // A vehicle fragment nesting N elements made the page's device-status
    // message grow with N squared (each level indented further): 70 KB of
    // hello gave 400 million characters. Deep levels now come out unindented.
    void deepVehicleKeepsTheStatusMessageSmall()
    {
        const DeviceNavEthernet device = Device();
        auto connector = Connector(device);
        // With the hello and the vehicle around them the nesting is 252, below the bound of 256.
        const int depth = 250; // within the bounds
        const QString vehicle = QStringLiteral("<vehicle brand=\"B\">") + QStringLiteral("<a>").repeated(depth)
                                + QStringLiteral("</a>").repeated(depth) + QStringLiteral("</vehicle>");
        QVERIFY(Exchange(*connector, QStringLiteral("<hello deviceid=\"ABC123\">%1</hello>").arg(vehicle)));
        QCOMPARE(connector->events.count(QStringLiteral("hello(ABC123)")), 1);
        const QString stored = Store()->GetVehicleInfo(device);
        // The text comes back unchanged because each element was already written as a start and an
        // end tag, the form in which it is stored.
        QCOMPARE(stored, vehicle);
        // The caller owns the message it is given, so it is put straight into a unique_ptr.
        std::unique_ptr<FlashMessage> message(FlashChannel::DizidovionMessage(device));
        const QByteArray payload = *message->GetContent();
        // Linear: the fragment, the device element and the first levels' indentation.
        QVERIFY2(payload.size() < stored.size() + 2000, qPrintable(QString::number(payload.size())));
        // The first levels are still indented by four spaces each, so the message stays readable
        // where people look first.
        QVERIFY(payload.contains("\n    <vehicle brand=\"B\">\n        <a>\n            <a>"));
        QXmlStreamReader reader(payload);
        int elements = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement)
                ++elements;
        }
        // The loop also ends at an error, so the count below means something only once the reader
        // reports none.
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        // The 250 nested elements, the vehicle and the device element around it: leaving out the
        // indentation lost none of them.
        QCOMPARE(elements, depth + 2);
    }

    void apiVersions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("group");
        QTest::newRow("1.0") << "1.0" << true << false;
        QTest::newRow("2.0") << "2.0" << true << true;
        // The first character alone decides the major version, so "10.0" is treated as 1 and gets
        // no product group.
        QTest::newRow("10.0 is 1.0") << "10.0" << true << false;
        QTest::newRow("a.0") << "a.0" << false << false;
        // The leading 2 is enough to store the group, although the version as a whole is then
        // refused.
        QTest::newRow("2.b") << "2.b" << false << true;
        QTest::newRow("empty") << "" << true << false;
    }

    void apiVersions()
    {
        QFETCH(QString, version);
        QFETCH(bool, accepted);
        QFETCH(bool, group);
        const DeviceNavEthernet device = Device();
        auto connector = Connector(device);
        QCOMPARE(connector->SetVersionApi(version), accepted);
        QCOMPARE(connector->ApiVersion(), version); // stored whatever it says
        QCOMPARE(Stored(device, "deviceproductgroup"), group);
    }

    // The check fails just where both conditions meet: 3.0 passes on the other two products, and
    // 2.9 passes on 0x564C.
    void apiCheck_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("product");
        QTest::addColumn<bool>("correct");
        QTest::newRow("3.0 on 564C") << "3.0" << 0x564C << false;
        QTest::newRow("3.0 on 5A01") << "3.0" << 0x5A01 << true;
        QTest::newRow("3.0 on 5456") << "3.0" << 0x5456 << true;
        QTest::newRow("2.9 on 564C") << "2.9" << 0x564C << true;
    }

    // A device of product 0x564C speaking API 3 or later gets no association
    // and no token request after its hello.
    void apiCheck()
    {
        QFETCH(QString, version);
        QFETCH(int, product);
        QFETCH(bool, correct);
        auto connector = Connector(Device(QStringLiteral("ABC123"), ulong(product)));
        QVERIFY(Exchange(*connector, QStringLiteral("<hello xmlns=\"%1%2\" deviceid=\"ABC123\"/>").arg(kNs, version)));
        QCOMPARE(connector->HasCorrectApiVersion(), correct);
        // Association and token request go together: a failed check holds back both, so neither
        // may appear alone.
        QCOMPARE(connector->events.contains(QStringLiteral("association")), correct);
        QCOMPARE(connector->events.contains(QStringLiteral("tokenRequest")), correct);
    }
};

// Runs on a QCoreApplication, which supplies the event loop these exchanges depend on without
// needing a display.
QTEST_GUILESS_MAIN(tst_HelloReply)
#include "tst_HelloReply.moc"
