// The readers of the page's documents and the login-token relay: which
// element wins, what an XML error does, the device request and the TOKR
// answer, hostile documents, and tokens kept out of the log and the error
// reports.

#include "ChannelTestSupport.h"
#include "HostileXml.h"
#include "LogCapture.h"

#include <memory>

namespace
{
// Log lines and report ids carry the code as a decimal number, so it is converted here once:
// 0x0B000028 becomes "184549416" and 0x0B00002A becomes "184549418".
const QString kErrorUserId = QString::number(0x0B000028);
const QString kErrorToken = QString::number(0x0B00002A);

// Ends in a line feed because loginTokenRequest compares the built document character for
// character, layout included.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
} // namespace

// Each test builds its own channel without a page, feeds a document straight to one reader and
// compares the return value and the outputs. The outputs start with leftover values such as "old"
// or -1, so a reader that forgets to reset them fails. Log and report recorders are shared by all
// tests and rows, which is why init() has to empty them.
class tst_InboundPayloads : public QObject
{
    Q_OBJECT

private slots:
    // The capture is created once, before the first test, and then serves every row of the run.
    void initTestCase() { iLog.reset(new LogCapture); }
    void init()
    {
        // The text itself is not needed; the call is there to use up what earlier rows logged.
        // tokenAnswer compares the complete list of Error lines and the complete list of reports,
        // so one leftover entry from a previous row would fail it.
        iLog->Text();
        iReports.Clear();
    }

    // Qt Test finds a test's rows by name: the slot called like the test plus "_data" runs first,
    // then the test once per row, with init() before each. Rename both together, or QFETCH finds
    // no columns.
    void statusRequest_data();
    void statusRequest();
    void association_data();
    void association();
    void loginTokenRequest_data();
    void loginTokenRequest();
    void deviceSelection();
    void userAuthorization_data();
    void userAuthorization();
    void cancelDownloads_data();
    void cancelDownloads();
    void devices_data();
    void devices();
    void webSocketServer_data();
    void webSocketServer();
    void tokenAnswer_data();
    void tokenAnswer();
    void tokensStayOutOfLogAndReports();
    void hostileDocuments_data();
    void hostileDocuments();

private:
    // Declared before iReports, so it is destroyed after it: the error reporter is unregistered
    // from the logger while the capture still exists.
    std::unique_ptr<LogCapture> iLog;
    // Registers itself with the logger as soon as the fixture is constructed, before initTestCase
    // runs.
    ErrorReports iReports;
};

// ok is false for empty content alone. A document without the element, or with an XML error after
// it, still returns true, so the return value does not say whether anything was found.
void tst_InboundPayloads::statusRequest_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("muid");
    QTest::addColumn<int>("interval");
    QTest::newRow("plain") << R"(<job-status interval="1000" muid="M"/>)" << true << "M" << 1000;
    // The value has to be a number as a whole: the leading 1 of "1s" is not kept and the interval
    // becomes 0.
    QTest::newRow("not a number") << R"(<job-status interval="1s" muid="M"/>)" << true << "M" << 0;
    QTest::newRow("missing") << "<job-progress/>" << true << "" << 0;
    QTest::newRow("last wins, either name")
        << R"(<r><job-status interval="1" muid="A"/><job-progress interval="2" muid="B"/></r>)" << true << "B" << 2;
    QTest::newRow("other namespace") << R"(<w:job-status xmlns:w="http://example.org/1.3" interval="3" muid="C"/>)"
                                     << true << "C" << 3;
    // The mismatched </r> stops the parser after job-status was read, and both values survive with
    // a true result. ParseDevices and ParseWebSocketServer keep their values too, but return
    // false.
    QTest::newRow("kept up to an error") << R"(<r><job-status interval="4" muid="A"/><x></r>)" << true << "A" << 4;
    QTest::newRow("no element") << "<x/>" << true << "" << 0;
    QTest::newRow("names are case-sensitive") << R"(<Job-Status interval="4" muid="A"/>)" << true << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
}

void tst_InboundPayloads::statusRequest()
{
    QFETCH(QString, content);
    QFETCH(bool, ok);
    QFETCH(QString, muid);
    QFETCH(int, interval);
    WebKitChannel channel(nullptr);
    // Neither start value is a possible expectation: rows that find nothing want "" and 0, which
    // shows that the reader resets both outputs itself.
    QString readMuid = QStringLiteral("old");
    int readInterval = -1;
    QCOMPARE(channel.ParseStatusMessage(content, readMuid, readInterval), ok);
    QCOMPARE(readMuid, muid);
    QCOMPARE(readInterval, interval);
}

// logged tells whether the user id breaks the format. ASCII digits pass, while an empty id, a
// sign, a blank or a letter is reported.
void tst_InboundPayloads::association_data()
{
    QTest::addColumn<QString>("userid");
    QTest::addColumn<bool>("logged");
    QTest::newRow("digits") << "42" << false;
    QTest::newRow("letter") << "12a" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("blank inside") << "4 2" << true;
    // A character reference is needed because a plain line feed in an attribute would be
    // normalized to a blank. The row also catches a pattern check ending in $, which matches
    // before a final line feed and would let "42\n" through.
    QTest::newRow("trailing line feed") << "42&#10;" << true;
    QTest::newRow("sign") << "-42" << true;
}

// A badly formed user id is reported but not refused: the reader returns true and hands the id
// over unchanged in every row.
void tst_InboundPayloads::association()
{
    QFETCH(QString, userid);
    QFETCH(bool, logged);
    WebKitChannel channel(nullptr);
    const QString content = QStringLiteral("<association-check userid=\"%1\" muid=\"M\"/>").arg(userid);
    QString muid;
    QString read;
    QVERIFY(channel.ParseDeviceAssociateMessage(content, muid, read));
    QCOMPARE(muid, QStringLiteral("M"));
    // The XML reader resolves the reference, so the one row written with "&#10;" has to come back
    // with a real line feed.
    QCOMPARE(read, userid == QLatin1String("42&#10;") ? QStringLiteral("42\n") : userid);

    const QStringList lines = iLog->Lines();
    // The message quotes the document as it was received, so the "&#10;" row still makes a single
    // log line.
    const QString error = QStringLiteral("|%1|Error|WebKitChannel::ParseDeviceAssociateMessage|"
                                         "Device Association UserId in wrong format, XML: %2")
                              .arg(kErrorUserId, content);
    QCOMPARE(lines.contains(error), logged);
    // Splitting the line at '|' gives "", the code, "Error", the operation and then the text, so
    // section 4 onwards is the text alone. The report arrives from the logging thread, possibly
    // after the log line, hence the retrying comparison.
    QTRY_COMPARE(iReports.Lines().contains(kErrorUserId + QLatin1Char('|') + error.section(QLatin1Char('|'), 4)), logged);
}

// request is the exact document meant for the device, or "" where the reader must refuse. The muid
// turns into the deviceid attribute, level and lifetime into child elements.
void tst_InboundPayloads::loginTokenRequest_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("request");
    const QString ns = Ns("/ns/device/1.0");
    QTest::newRow("complete") << R"(<w:login-token xmlns:w="x" muid="M" level="L" lifetime="T"/>)"
                              << kDeclaration + QStringLiteral("<logintoken xmlns=\"%1\" deviceid=\"M\">\n"
                                                               "    <level>L</level>\n"
                                                               "    <lifetime>T</lifetime>\n"
                                                               "</logintoken>\n")
                                                    .arg(ns);
    // Values are unescaped when read and escaped again when written, so "a&amp;b" must not end up
    // as "a&b" or "a&amp;amp;b". The lifetime of -5 shows that numbers are passed on without a
    // range check.
    QTest::newRow("values copied, escaped") << R"(<login-token muid="a&amp;b" level="&lt;1" lifetime="-5"/>)"
                                            << kDeclaration + QStringLiteral("<logintoken xmlns=\"%1\" deviceid=\"a&amp;b\">\n"
                                                                             "    <level>&lt;1</level>\n"
                                                                             "    <lifetime>-5</lifetime>\n"
                                                                             "</logintoken>\n")
                                                                  .arg(ns);
    QTest::newRow("no lifetime") << R"(<login-token muid="M" level="L"/>)" << "";
    QTest::newRow("empty level") << R"(<login-token muid="M" level="" lifetime="T"/>)" << "";
    // The first login-token decides. It lacks a lifetime, so the request is refused although the
    // second element is complete; the status and device readers would take the last one.
    QTest::newRow("first incomplete, second complete")
        << R"(<r><login-token muid="M" level="L"/><login-token muid="M" level="L" lifetime="T"/></r>)" << "";
    QTest::newRow("error before the element") << R"(<r><x></r><login-token muid="M" level="L" lifetime="T"/>)" << "";
    QTest::newRow("no element") << "<r/>" << "";
    QTest::newRow("empty") << "" << "";
}

void tst_InboundPayloads::loginTokenRequest()
{
    QFETCH(QString, content);
    QFETCH(QString, request);
    WebKitChannel channel(nullptr);
    QByteArray read("old");
    // One column serves both checks: an empty expected request means a false result and also that
    // the "old" bytes were cleared.
    QCOMPARE(channel.ParseDeviceAuthenticationSubstitutionTokenRequest(content, read), !request.isEmpty());
    QCOMPARE(QString::fromUtf8(read), request);
    // A refusal must leave exactly one debug line with the return value, whichever reason caused
    // it.
    if (request.isEmpty())
        QCOMPARE(iLog->Lines().filter(QStringLiteral("|Debug|WebKitChannel::ParseDeviceAuthenticationSubstitutionTokenRequest|the return value: ")).size(), 1);
}

// The last device wins as a whole. B has no category, so the "x" read from A must not remain and
// be paired with B's muid.
void tst_InboundPayloads::deviceSelection()
{
    WebKitChannel channel(nullptr);
    QString muid;
    QString category;
    QVERIFY(channel.ParseMUIDMessage(R"(<r><device muid="A" category="x"/><device muid="B"/></r>)", muid, category));
    QCOMPARE(muid, QStringLiteral("B"));
    QCOMPARE(category, QString());
    // Empty content fails and also clears the muid, which still holds "B" from the call above.
    QVERIFY(!channel.ParseMUIDMessage(QString(), muid, category));
    QCOMPARE(muid, QString());
}

void tst_InboundPayloads::userAuthorization_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("token");
    // Here the first element wins, unlike the status request and the device selection, where a
    // later element replaces an earlier one.
    QTest::newRow("first of two") << R"(<r><user-authorization token="one"/><user-authorization token="two"/></r>)"
                                  << true << QByteArray("one");
    QTest::newRow("Latin-1") << "<user-authorization token=\"\u00e4\u20ac\"/>" << true << QByteArray("\xe4?");
    QTest::newRow("none") << "<r/>" << true << QByteArray();
    QTest::newRow("empty") << "" << false << QByteArray();
}

void tst_InboundPayloads::userAuthorization()
{
    QFETCH(QString, content);
    QFETCH(bool, ok);
    QFETCH(QByteArray, token);
    WebKitChannel channel(nullptr);
    QByteArray read("old");
    QCOMPARE(channel.ParseUserAuthorizationTokenMessage(content, read), ok);
    QCOMPARE(read, token);
}

// The reader returns the flag itself, so a missing element or broken XML cannot be told from
// cancel="false". The word "true" counts in either case; "yes" and "1" do not.
void tst_InboundPayloads::cancelDownloads_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("true") << R"(<downloads cancel="true"/>)" << true;
    QTest::newRow("capitals") << R"(<downloads cancel="TRUE"/>)" << true;
    QTest::newRow("yes") << R"(<downloads cancel="yes"/>)" << false;
    QTest::newRow("1") << R"(<downloads cancel="1"/>)" << false;
    QTest::newRow("no attribute") << "<downloads/>" << false;
    QTest::newRow("last wins") << R"(<r><downloads cancel="true"/><downloads cancel="false"/></r>)" << false;
    QTest::newRow("kept up to an error") << R"(<r><downloads cancel="true"/><x></r>)" << true;
    QTest::newRow("empty") << "" << false;
}

void tst_InboundPayloads::cancelDownloads()
{
    QFETCH(QString, content);
    QFETCH(bool, cancel);
    WebKitChannel channel(nullptr);
    QCOMPARE(channel.ParseCancelDownloads(content), cancel);
}

// The muids come back as one string joined with ':', for example "A1:C3". A muid that contained a
// colon would look like two devices, so such a device is skipped with a warning while the others
// are kept.
void tst_InboundPayloads::devices_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("muids");
    QTest::addColumn<QString>("warning");
    QTest::newRow("skips empty muids") << R"(<r><device muid="A1"/><device/><device muid="C3"/></r>)" << true << "A1:C3" << "";
    QTest::newRow("anywhere, any namespace")
        << R"(<r xmlns="urn:x"><g><device muid="A1"/></g><p:device xmlns:p="urn:y" muid="B2"/></r>)" << true << "A1:B2" << "";
    // A second root element is not well-formed XML, QXmlStreamReader's error 3; a document that
    // ends too early, as in the next row, is error 4. Both return false yet leave A1, read before
    // the error, in the list.
    QTest::newRow("side by side") << R"(<device muid="A1"/><device muid="B2"/>)" << false << "A1" << "XML error 3";
    QTest::newRow("cut short") << R"(<r><device muid="A1"/>)" << false << "A1" << "XML error 4";
    // Empty content counts as an empty device list and succeeds, whereas the status, device
    // selection and user authorization readers return false for it.
    QTest::newRow("empty") << "" << true << "" << "";
    QTest::newRow("no device") << "<r/>" << true << "" << "";
    QTest::newRow("colon in a muid") << R"(<r><device muid="A1:B2"/><device muid="C3"/></r>)" << true << "C3"
                                     << "Skipping a device whose muid holds more than letters and digits: A1:B2";
    QTest::newRow("non-ASCII muid") << "<r><device muid=\"\u00c41\"/></r>" << true << ""
                                    << "Skipping a device whose muid holds more than letters and digits: \u00c41";
}

void tst_InboundPayloads::devices()
{
    QFETCH(QString, content);
    QFETCH(bool, ok);
    QFETCH(QString, muids);
    QFETCH(QString, warning);
    WebKitChannel channel(nullptr);
    QString read = QStringLiteral("old");
    QCOMPARE(channel.ParseDevices(content, read), ok);
    QCOMPARE(read, muids);
    // The complete list of this reader's warnings is compared, so a row without an expected
    // warning also proves that none was logged.
    const QStringList warnings = Plain(iLog->Lines()).filter(QStringLiteral("|Warning|WebKitChannel::ParseDevices|"));
    QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList(QStringLiteral("|Warning|WebKitChannel::ParseDevices|") + warning));
}

// action is the enum's value as a number: 1 after start, 2 after stop, 0 if neither was found.
void tst_InboundPayloads::webSocketServer_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("action");
    QTest::newRow("start") << R"(<websocket-server action="start"/>)" << true << 1;
    QTest::newRow("stop") << R"(<websocket-server action="stop"/>)" << true << 2;
    // The action is case-sensitive, unlike the cancel attribute of downloads.
    QTest::newRow("Start") << R"(<websocket-server action="Start"/>)" << true << 0;
    QTest::newRow("start then stop") << R"(<r><websocket-server action="start"/><websocket-server action="stop"/></r>)" << true << 2;
    // An unknown action is passed over and does not reset the one found before, so stop stays in
    // force.
    QTest::newRow("stop then other") << R"(<r><websocket-server action="stop"/><websocket-server action="x"/></r>)" << true << 2;
    // The unclosed element gives a false result, but the action read from its start tag is still
    // set. A caller has to check the return value before acting on it.
    QTest::newRow("malformed") << R"(<websocket-server action="start">)" << false << 1;
    QTest::newRow("empty") << "" << true << 0;
}

void tst_InboundPayloads::webSocketServer()
{
    QFETCH(QString, content);
    QFETCH(bool, ok);
    QFETCH(int, action);
    WebKitChannel channel(nullptr);
    // Starts as stop, so the rows that expect 0 fail unless the reader resets the action.
    WebKitChannel::WebsocketServerAction read = WebKitChannel::StopWebsocketServer;
    QCOMPARE(channel.ParseWebSocketServer(content, read), ok);
    QCOMPARE(int(read), action);
    QCOMPARE(iLog->Lines().filter(QStringLiteral("|Warning|WebKitChannel::ParseWebSocketServer|XML error 4")).size(), ok ? 0 : 1);
}

// muid and token are what the page must be told. The muid comes from the answer's deviceid, or
// else from the connected device M1; the token is the device's own or an error text in its place.
void tst_InboundPayloads::tokenAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("muid");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("error"); // the error text, "" for none

    const QByteArray good = R"(<logintoken xmlns="urn:d" deviceid="D7" token="T0k"/>)";
    // What the log may show of the good answer: "T0k" is replaced by its length, 3 bytes, and the
    // rest stays readable.
    const QString goodShown = QStringLiteral(R"(<logintoken xmlns="urn:d" deviceid="D7" token="<redacted, 3 bytes>"/>)");
    const QString invalid = QStringLiteral("Invalid response from the device");
    QTest::newRow("201") << 201 << good << "D7" << "T0k" << "";
    QTest::newRow("201, no device id") << 201 << QByteArray(R"(<r><logintoken token="T0k"/></r>)") << "M1" << "T0k" << "";
    // With status 201 a well-formed answer lacking the element is no error: the page gets an empty
    // token and nothing is logged as an error.
    QTest::newRow("201, no element") << 201 << QByteArray("<r/>") << "M1" << "" << "";
    QTest::newRow("201, malformed") << 201 << QByteArray("<r") << "M1" << invalid << invalid + ", response <r";
    QTest::newRow("201, empty") << 201 << QByteArray() << "M1" << invalid << invalid + ", response ";
    // For 403 and 500 the error text starts with "token " and the value sent to the page; for the
    // other failures it starts with the invalid-response text directly.
    QTest::newRow("403, empty") << 403 << QByteArray() << "M1" << "Access Denied" << "token Access Denied, response ";
    // A token that comes with a 403 or 500 still reaches the page, but the answer is logged as an
    // error with the token redacted in both places.
    QTest::newRow("403 with a token") << 403 << good << "D7" << "T0k"
                                      << "token <redacted, 3 bytes>, response " + goodShown;
    QTest::newRow("500 with a token") << 500 << good << "D7" << "T0k"
                                      << "token <redacted, 3 bytes>, response " + goodShown;
    QTest::newRow("500, malformed") << 500 << QByteArray("x") << "M1" << invalid << "token " + invalid + ", response x";
    QTest::newRow("0") << 0 << QByteArray() << "M1" << invalid << invalid + ", response ";
    // For a status other than 201, 403 and 500 the body is not used: the muid stays M1 instead of
    // D7 and T0k is dropped. The body is still quoted in the log, so it needs redacting here too.
    QTest::newRow("404 with a token") << 404 << good << "M1" << invalid << invalid + ", response " + goodShown;
    // The length is given because the literal holds a NUL: 4 bytes of <r/>, the NUL and 25 bytes
    // of element make 30. Reading stops at the NUL, so the token behind it is neither used nor
    // logged.
    QTest::newRow("body up to a NUL") << 500 << QByteArray("<r/>\0<logintoken token=\"T0k\"/>", 30) << "M1" << invalid
                                      << "token " + invalid + ", response <r/>";
}

void tst_InboundPayloads::tokenAnswer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, muid);
    QFETCH(QString, token);
    QFETCH(QString, error);

    WebKitChannel channel(nullptr);
    // M1 is the muid that the rows without a usable deviceid fall back to, so the channel must
    // know this device before the answer arrives.
    DeviceNav device(L"M1", L"usb", 0x7E2D, 0x564C);
    // Called before the recorder is connected, so that anything the state change sends to the page
    // stays out of the list that must hold the one TOKR message.
    channel.DeviceStateChanged(device, false, QString(), QString(), QString(), false);
    PageRecorder page(channel);
    QSignalSpy communication(&channel, &WebKitChannel::lastCommunication);

    channel.AuthenticationSubstitutionTokenResponse(status, body);

    QCOMPARE(page.Heads(), QStringList("TOKR 30"));
    const XmlView view = XmlView::Of(page.messages.at(0).content);
    QCOMPARE(view.root, QStringLiteral("login-token"));
    // The attributes are compared as an ordered list, so an extra, missing or moved attribute
    // fails as well.
    QCOMPARE(view.attributes, QStringList({"xmlns=" + Ns("/ns/web-connector/1.0"), "muid=" + muid,
                                           "code=" + QString::number(status), "token=" + token}));
    // An answer counts as communication with the device whatever its status, failures included.
    QCOMPARE(communication.count(), 1);

    const QStringList errors = iLog->Lines().filter(QStringLiteral("|Error|"));
    if (error.isEmpty()) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    } else {
        // For the empty 403 the log line is "|184549418|Error|", the operation, and "|token Access
        // Denied, response "; the matching report starts with "184549418_403|".
        QCOMPARE(errors, QStringList(QStringLiteral("|%1|Error|WebKitChannel::AuthenticationSubstitutionTokenResponse|%2")
                                         .arg(kErrorToken, error)));
        // Kind 3: the report id carries the status as its number.
        QTRY_COMPARE(iReports.Lines(), QStringList(QStringLiteral("%1_%2|%3").arg(kErrorToken).arg(status).arg(error)));
    }
}

// Sends both tokens along their real routes, the user's from the page and the device's in its
// answer, and then searches everything that was logged or reported.
void tst_InboundPayloads::tokensStayOutOfLogAndReports()
{
    const QString userToken = QStringLiteral("UserTok-5f1e9");
    const QString deviceToken = QStringLiteral("DevTok-77aa3");
    WebKitChannel channel(nullptr);
    PageRecorder page(channel);
    QSignalSpy authorization(&channel, &WebKitChannel::authorizationTokenRecieved);
    QSignalSpy request(&channel, &WebKitChannel::authenticationSubstitutionTokenRequest);

    channel.WebDizidovion()->onPostMessage(
        1, QStringLiteral("USRA"), QStringLiteral("<user-authorization token=\"%1\"/>").arg(userToken));
    channel.WebDizidovion()->onPostMessage(
        2, QStringLiteral("TOKN"), QStringLiteral(R"(<login-token muid="M1" level="1" lifetime="60"/>)"));
    // Both messages must have reached their readers; otherwise the log would be free of tokens
    // merely because nothing was processed.
    QCOMPARE(authorization.count(), 1);
    QCOMPARE(request.count(), 1);
    // The token appears both as an attribute and as element text, so redacting the attribute alone
    // would not be enough.
    const QByteArray answer = QStringLiteral("<logintoken deviceid=\"M1\" token=\"%1\"><token>%1</token></logintoken>")
                                  .arg(deviceToken)
                                  .toUtf8();
    for (int status : {201, 403, 500, 0})
        channel.AuthenticationSubstitutionTokenResponse(status, answer);
    // The text before the token is 33 bytes long, so 40 bytes end after "DevTok-" with no closing
    // quote. Redaction therefore has to cope with an unfinished attribute, and the checks below
    // look for "DevTok" instead of the whole token.
    channel.AuthenticationSubstitutionTokenResponse(201, answer.left(40)); // cut inside the token

    // The page gets the tokens; the log and the reports only their lengths.
    QCOMPARE(page.messages.size(), 5);
    // The first message answers the complete 201, which shows that redaction does not touch what
    // the page receives.
    QVERIFY(page.messages.at(0).content.contains(deviceToken));
    const QString log = iLog->Text();
    // The lengths must be present, 13 for the user's token and 12 for the device's, which proves
    // that the lines were written and redacted, not left out.
    QVERIFY(log.contains(QStringLiteral("<redacted, %1 bytes>").arg(userToken.size())));
    QVERIFY(log.contains(QStringLiteral("<redacted, %1 bytes>").arg(deviceToken.size())));
    QVERIFY2(!log.contains(userToken), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("DevTok")), qPrintable(log));
    // Five answers make four reports: 403, 500, 0 and the cut 201. The complete 201 is a success
    // and adds none.
    QTRY_COMPARE(iReports.Lines().size(), 4);
    for (const QString& report : iReports.Lines())
        QVERIFY2(!report.contains(QStringLiteral("DevTok")) && !report.contains(userToken), qPrintable(report));
}

// Hostile documents (entities, an internal subset, nesting hidden by the
// encoding) holding every element the page's readers and the device's token
// answer look for before their hostile part: each reader finds nothing (as
// in an empty or broken document), and the answer to the page says the
// device's response was invalid.
void tst_InboundPayloads::hostileDocuments_data()
{
    // The first string ends inside an open <x tag and the second closes it, leaving room for the
    // hostile part between them. The valid elements come first on purpose: a reader that kept its
    // values up to an error, as it does for ordinary broken XML, would return them and fail.
    HostileXml::AddRows({"<r><job-status interval=\"500\" muid=\"M\"/><association-check userid=\"1\" muid=\"M\"/>"
                         "<login-token muid=\"M\" level=\"L\" lifetime=\"T\"/><device muid=\"M\" category=\"c\"/>"
                         "<user-authorization token=\"t\"/><downloads cancel=\"true\"/>"
                         "<websocket-server action=\"start\"/><logintoken deviceid=\"D7\" token=\"T0k\"/><x",
                         "</x></r>"});
}

void tst_InboundPayloads::hostileDocuments()
{
    // The same document in two forms: the readers of page messages take the text, the device's
    // answer is handled as raw bytes.
    QFETCH(QByteArray, document);
    QFETCH(QString, text);
    WebKitChannel channel(nullptr);
    QString muid;
    QString other;
    int interval = -1;
    QByteArray token;
    // True with cleared outputs, the same result as for a document without the element, so the
    // return value alone does not reveal that the document was refused.
    QVERIFY(channel.ParseStatusMessage(text, muid, interval));
    QCOMPARE(muid, QString());
    QCOMPARE(interval, 0);
    QVERIFY(channel.ParseDeviceAssociateMessage(text, muid, other));
    // Joining the two outputs checks with one comparison that both are empty.
    QCOMPARE(muid + other, QString());
    QVERIFY(!channel.ParseDeviceAuthenticationSubstitutionTokenRequest(text, token));
    QCOMPARE(token, QByteArray());
    QVERIFY(channel.ParseMUIDMessage(text, muid, other));
    QCOMPARE(muid + other, QString());
    QVERIFY(channel.ParseUserAuthorizationTokenMessage(text, token));
    QCOMPARE(token, QByteArray());
    QVERIFY(!channel.ParseCancelDownloads(text));
    // These two readers do report the refusal: ParseDevices and ParseWebSocketServer return false
    // here, although both return true for empty content.
    QVERIFY(!channel.ParseDevices(text, muid));
    QCOMPARE(muid, QString());
    WebKitChannel::WebsocketServerAction action = WebKitChannel::StopWebsocketServer;
    QVERIFY(!channel.ParseWebSocketServer(text, action));
    QCOMPARE(action, WebKitChannel::NoWebsocketServerAction);

    DeviceNav device(L"M1", L"usb", 0x7E2D, 0x564C);
    channel.DeviceStateChanged(device, false, QString(), QString(), QString(), false);
    PageRecorder page(channel);
    // Status 201 would normally let the token through, so D7 and T0k from the document would show
    // up in the message if any of it were used. The page must get M1 and the error text instead.
    channel.AuthenticationSubstitutionTokenResponse(201, document);
    QCOMPARE(page.Heads(), QStringList("TOKR 30"));
    const XmlView view = XmlView::Of(page.messages.at(0).content);
    QVERIFY(view.attributes.contains(QStringLiteral("muid=M1")));
    QVERIFY(view.attributes.contains(QStringLiteral("token=Invalid response from the device")));
}

// Runs with a QCoreApplication, so no display is needed. The class is declared in this source
// file, so moc's output has to be included after it for the slots to be found.
QTEST_GUILESS_MAIN(tst_InboundPayloads)
#include "tst_InboundPayloads.moc"
