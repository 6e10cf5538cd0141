// The device's display name from the device-type service (a local server),
// and the last-connected-device settings: per-device keys, the remembered
// device rebuilt at start, and when the web page opens for a device.
#include "CaretakerConfiguration.h"
#include "HostileXml.h"
#include "LogCapture.h"
#include "ServerRequest.h"
#include "SessionHarness.h"
#include "TestHttpServer.h"

#include <QSignalSpy>
#include <QtTest>

namespace
{
using Response = TestHttpServer::Response;

// Builds an answer whose only possible header is Content-Type. The headers that come with the
// response are cleared first, so an empty type gives an answer with no Content-Type at all, which
// the "no type" row of answers() needs.
Response Answer(int aStatus, const QByteArray& aContentType, const QByteArray& aBody)
{
    Response response = Response::withStatus(aStatus, aBody);
    response.headers.clear();
    if (!aContentType.isEmpty())
        response.headers << qMakePair(QByteArray("Content-Type"), aContentType);
    return response;
}
} // namespace

// Tests the manager against a local HTTP server and a session of its own. Every test but
// productNames() builds its own SessionHarness, sets preferences through SetPref() and the
// manager's inner state through the references that h.peer returns, then calls one manager method
// and checks signals, stored preferences and the calls recorded by the attached device manager. Qt
// Test pairs each _data() slot with the slot of the same name and runs that slot once per row.
class tst_CaretakerManagerDeviceName : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, so the process-wide set-up is in place when the first
    // SessionHarness is made.
    void initTestCase() { SessionHarness::InitProcess(); }

    void requestOnTheWire();
    void noRequest_data();
    void noRequest();
    void answers_data();
    void answers();
    void hostileAnswers_data();
    void hostileAnswers();
    void nameIsCleanedBeforeUse();
    void productNames_data();
    void productNames();

    void perDeviceKeysIgnoreMuidCase();
    void badStoredValuesGiveDefaults();
    void rememberedDeviceRebuiltAtStart();
    void rememberedInDashUnitGetsItsVehicle();
    void nothingRememberedShowsNoDevice();
    void connectedDeviceIsNotReplacedAtStart();
    void webPageOpensOncePerConnection_data();
    void webPageOpensOncePerConnection();
};

// Follows one request from the preference to the stored name: the URL and query sent, the Accept
// header, then the name handed to the device manager, written to the preferences and readable from
// the cache.
void tst_CaretakerManagerDeviceName::requestOnTheWire()
{
    SessionHarness h;
    TestHttpServer service;
    QVERIFY(service.listen());
    service.setDefaultResponse(Answer(200, "application/xml", "<devicetype><name>Nav 7</name></devicetype>"));
    // The address is stored without a slash at its end, yet the path expected below is
    // "/ck/devicetype/?muid=...": the manager adds the slash. The other tests store the address
    // with the slash.
    h.SetPref("App", "devicetype", service.url(QStringLiteral("/ck/devicetype")).toString());
    h.peer->Locale() = QStringLiteral("de_DE");
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    QSignalSpy ui(h.manager.get(), &CaretakerManager::updateUI);
    h.manager->SendDeviceNameRequest(QStringLiteral("AB12"));
    // updateUI is the sign that the answer has been processed. The checks below need no waiting of
    // their own once it has arrived.
    QTRY_COMPARE(ui.count(), 1);
    const TestHttpServer::Request request = service.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QByteArray("/ck/devicetype/?muid=AB12&locale=de_DE"));
    QCOMPARE(request.header("Accept"), QByteArray("application/xml"));
    QCOMPARE(m->calls, QStringList{QStringLiteral("SetName(Nav 7)")});
    QCOMPARE(h.Pref("LastDizidovedDevice", "AB12.name"), QStringLiteral("Nav 7"));
    // Asked in lower case for a name stored under AB12: the lookup ignores the case of the MUID.
    QCOMPARE(h.manager->GetCachedDeviceName(QStringLiteral("ab12")), QStringLiteral("Nav 7"));
    // The request object goes away some time after its answer, not within it, so this check has to
    // poll.
    QTRY_VERIFY(h.manager->findChildren<ServerRequest*>().isEmpty());
}

void tst_CaretakerManagerDeviceName::noRequest_data()
{
    QTest::addColumn<QString>("muid");
    QTest::addColumn<int>("pending");
    QTest::addColumn<QString>("logLine");

    // An ampersand would start a new parameter in the query string, so such a MUID must not reach
    // the URL. The empty logLine means that this row checks no particular log text.
    QTest::newRow("ampersand") << QStringLiteral("AB&12") << 0 << QString();
    QTest::newRow("empty") << QString() << 0 << QStringLiteral("|device has no muid");
    QTest::newRow("requests pending") << QStringLiteral("AB12") << 1 << QStringLiteral("|pending requests");
}

void tst_CaretakerManagerDeviceName::noRequest()
{
    QFETCH(QString, muid);
    QFETCH(int, pending);
    QFETCH(QString, logLine);
    SessionHarness h;
    LogCapture log;
    TestHttpServer service;
    QVERIFY(service.listen());
    h.SetPref("App", "devicetype", service.url(QStringLiteral("/ck/devicetype/")).toString());
    h.peer->PendingRequests() = pending;
    // The result is dropped on purpose: this read takes what the set-up logged, so the next one
    // covers the call under test.
    log.Text();
    h.manager->SendDeviceNameRequest(muid);
    const QString text = log.Text();
    QVERIFY(!text.contains(QStringLiteral("sending request to")));
    if (!logLine.isEmpty())
        QVERIFY(text.contains(logLine));
    // A request sent by mistake would need the event loop to reach the server. Without this wait
    // the empty list below would prove nothing.
    QTest::qWait(50);
    QVERIFY(service.requests().isEmpty());
}

// The answer by status, content type and body: the name taken (or none), the
// error reported, the state afterwards.
void tst_CaretakerManagerDeviceName::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("state");

    // Three rules in one row: the content type is compared without regard to case, a prefixed
    // x:name counts as a name, and the last name in the document wins.
    QTest::newRow("type in capitals, two names") << 200 << QByteArray("APPLICATION/XML")
                                                 << QByteArray("<a><name>First</name><b><x:name xmlns:x=\"u\">Second</x:name></b></a>")
                                                 << QStringLiteral("Second") << QString() << int(DeviceIsUpToDate);
    // The type must match as a whole: with "; charset=utf-8" after it the body is not used, and
    // the same error is reported as for an answer without a type.
    QTest::newRow("type with a parameter") << 200 << QByteArray("application/xml; charset=utf-8")
                                           << QByteArray("<a><name>N</name></a>") << QString()
                                           << QString::number(0x02000096) << int(DeviceIsUpToDate);
    QTest::newRow("no type") << 200 << QByteArray() << QByteArray("<a><name>N</name></a>") << QString()
                             << QString::number(0x02000096) << int(DeviceIsUpToDate);
    // A name read before the parser fails is kept, and the parse error is reported as well.
    // hostileAnswers() expects the same report but no name.
    QTest::newRow("malformed after a name") << 200 << QByteArray("application/xml")
                                            << QByteArray("<a><name>Kept</name><b>") << QStringLiteral("Kept")
                                            << QString::number(0x02000098) << int(DeviceIsUpToDate);
    // The answer is well formed, so nothing is reported, but a name made of blanks counts as none:
    // no SetName call and no updateUI.
    QTest::newRow("blank name") << 200 << QByteArray("application/xml") << QByteArray("<a><name>  </name></a>")
                                << QString() << QString() << int(DeviceIsUpToDate);
    // The report joins the error number in decimal and the HTTP status: 0x02000097 is 33554583, so
    // the id is "33554583_404". A 500 in the next row reports nothing.
    QTest::newRow("not found") << 404 << QByteArray("text/plain") << QByteArray("no such device") << QString()
                               << QStringLiteral("%1_404").arg(0x02000097) << int(DeviceIsUpToDate);
    QTest::newRow("server error") << 500 << QByteArray("text/plain") << QByteArray("oops") << QString() << QString()
                                  << int(DeviceIsUpToDate);
    // The one row that moves the application state: a 407 is treated as a connection problem on
    // this side, not as an answer about the device.
    QTest::newRow("proxy authentication") << 407 << QByteArray("text/plain") << QByteArray() << QString()
                                          << QString() << int(CheckInternetDizidovion);
}

void tst_CaretakerManagerDeviceName::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, name);
    QFETCH(QString, report);
    QFETCH(int, state);
    SessionHarness h;
    TestHttpServer service;
    QVERIFY(service.listen());
    service.setDefaultResponse(Answer(status, contentType, body));
    h.SetPref("App", "devicetype", service.url(QStringLiteral("/ck/devicetype/")).toString());
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    // A known state to start from, so that the rows expecting DeviceIsUpToDate show that the
    // answer left the state alone.
    h.peer->State() = DeviceIsUpToDate;
    QSignalSpy ui(h.manager.get(), &CaretakerManager::updateUI);
    h.manager->SendDeviceNameRequest(QStringLiteral("AB12"));
    // Must come before the check for leftover requests: had nothing been sent, that check would
    // pass at once.
    QVERIFY(service.waitForRequests(1));
    // The request deletes itself after its answer.
    QTRY_VERIFY(h.manager->findChildren<ServerRequest*>().isEmpty());
    QCOMPARE(ui.count(), name.isEmpty() ? 0 : 1);
    QCOMPARE(h.manager->GetCachedDeviceName(QStringLiteral("AB12")), name);
    QCOMPARE(m->calls.filter("SetName").size(), name.isEmpty() ? 0 : 1);
    QCOMPARE(SessionHarness::Reports().Ids(), report.isEmpty() ? QStringList() : QStringList{report});
    QCOMPARE(int(h.manager->State()), state);
}

// A hostile answer (entities, an internal subset, nesting hidden by the
// encoding) with a name before its hostile part: no name is taken, the parse
// error is reported.
void tst_CaretakerManagerDeviceName::hostileAnswers_data()
{
    // The first part holds a complete name and stops inside the start tag of x, and the second
    // closes the document. A parser that hands out names as it reads would therefore have "Kept"
    // before it meets the hostile part.
    HostileXml::AddRows({"<a><name>Kept</name><x", "</x></a>"});
}

void tst_CaretakerManagerDeviceName::hostileAnswers()
{
    QFETCH(QByteArray, document);
    SessionHarness h;
    TestHttpServer service;
    QVERIFY(service.listen());
    service.setDefaultResponse(Answer(200, "application/xml", document));
    h.SetPref("App", "devicetype", service.url(QStringLiteral("/ck/devicetype/")).toString());
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    h.peer->State() = DeviceIsUpToDate;
    h.manager->SendDeviceNameRequest(QStringLiteral("AB12"));
    QVERIFY(service.waitForRequests(1));
    QTRY_VERIFY(h.manager->findChildren<ServerRequest*>().isEmpty());
    QCOMPARE(h.manager->GetCachedDeviceName(QStringLiteral("AB12")), QString());
    QCOMPARE(m->calls.filter("SetName").size(), 0);
    // 0x02000098 is the id that a plainly malformed answer gets too. It must be the only report.
    QCOMPARE(SessionHarness::Reports().Ids(), QStringList{QString::number(0x02000098)});
}

// Covers SetDeviceName() without a device manager, with a name that needs cleaning, and with its
// second argument false.
void tst_CaretakerManagerDeviceName::nameIsCleanedBeforeUse()
{
    SessionHarness h;
    LogCapture log;
    h.manager->SetDeviceName(QStringLiteral("Nav"), true); // no manager: logged only
    QVERIFY(log.Text().contains(QStringLiteral("|CaretakerManager::SetDeviceName|Name: Nav")));
    QVERIFY(h.Pref("LastDizidovedDevice", "AB12.name").isEmpty());

    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    // 310 characters go in: two blanks, a control character inside "My Nav", a line break and 300
    // times x. The stored name must begin with "My Nav" and have at most 128 characters. The blank
    // after \x01 also ends the escape; a hex digit there would become part of it.
    h.manager->SetDeviceName(QStringLiteral("  My\x01 Nav\n") + QString(300, QLatin1Char('x')), true);
    const QString stored = h.Pref("LastDizidovedDevice", "AB12.name");
    QVERIFY(stored.startsWith(QStringLiteral("My Nav")));
    QVERIFY(stored.size() <= 128);
    // The manager gets the cleaned name, exactly as stored, not the raw input.
    QCOMPARE(m->calls, QStringList{QStringLiteral("SetName(%1)").arg(stored)});

    // With false the name is still trimmed and given to the manager, but the preference keeps the
    // earlier value.
    h.manager->SetDeviceName(QStringLiteral(" Trimmed "), false);
    QCOMPARE(m->calls.last(), QStringLiteral("SetName(Trimmed)"));
    QCOMPARE(h.Pref("LastDizidovedDevice", "AB12.name"), stored);
}

void tst_CaretakerManagerDeviceName::productNames_data()
{
    QTest::addColumn<unsigned>("product");
    QTest::addColumn<QString>("name");
    QTest::newRow("mass storage") << 0x0001u << QStringLiteral("NAV2");
    QTest::newRow("in-dash") << 0x1000u << QStringLiteral("InDashV3");
    QTest::newRow("protocol 3/4") << 0x564Cu << QStringLiteral("NAV3/NAV4");
    QTest::newRow("protocol 4") << 0x5456u << QStringLiteral("NAV4");
    // 0x5A01 and 0x5A05 share their high byte, so the low byte has to tell protocol 5 from
    // protocol 6.
    QTest::newRow("protocol 5") << 0x5A01u << QStringLiteral("NAV5");
    QTest::newRow("protocol 6") << 0x5A05u << QStringLiteral("NAV6");
    QTest::newRow("other") << 0x2000u << QStringLiteral("NAVX");
}

void tst_CaretakerManagerDeviceName::productNames()
{
    QFETCH(unsigned, product);
    QFETCH(QString, name);
    QCOMPARE(CaretakerManager::ProductIDToString(product), name);
}

// Settings kept per device are stored under "<MUID>.<key word>" with the MUID in capitals, so a
// write as ab12cd and a read as AB12CD meet at the key AB12CD.RSID.
void tst_CaretakerManagerDeviceName::perDeviceKeysIgnoreMuidCase()
{
    SessionHarness h;
    h.manager->SetLastDizidovedDeviceSetting(QStringLiteral("ab12cd"), "RSID", QStringLiteral("r1"));
    QCOMPARE(h.manager->GetLastDizidovedDeviceSetting(QStringLiteral("AB12CD"), "RSID"), QStringLiteral("r1"));
    h.manager->SetLastDizidovedDeviceSetting(QStringLiteral("EF34"), "name", QStringLiteral("n"));
    QCOMPARE(h.manager->GetLastDizidovedDeviceSetting(QStringLiteral("ef34"), "name"), QStringLiteral("n"));
    QCOMPARE(h.Pref("LastDizidovedDevice", "AB12CD.RSID"), QStringLiteral("r1"));

    // No key for what is not a MUID, and none without a key word.
    for (const QString& muid : {QString(), QStringLiteral("../x"), QStringLiteral("AB 12"), QStringLiteral("A/B")})
    {
        // The write has to be refused without a sign: the read gives an empty value, and the count
        // at the end shows that no key was left behind.
        h.manager->SetLastDizidovedDeviceSetting(muid, "name", QStringLiteral("bad"));
        QVERIFY(h.manager->GetLastDizidovedDeviceSetting(muid, "name").isEmpty());
    }
    h.manager->SetLastDizidovedDeviceSetting(QStringLiteral("AB12CD"), "", QStringLiteral("bad"));
    QVERIFY(h.manager->GetLastDizidovedDeviceSetting(QStringLiteral("AB12CD"), "").isEmpty());
    // Reads the preferences file directly instead of asking the manager, since a getter that
    // rejects a bad MUID would hide a key written for it.
    const QStringList keys = QSettings(SystemConfig::GetPrefsIniPath(), QSettings::IniFormat)
                                 .allKeys()
                                 .filter(QStringLiteral("LastDizidovedDevice/"));
    // The two are AB12CD.RSID and EF34.name. Any refused write that got through would make it
    // three.
    QCOMPARE(keys.size(), 2);
}

void tst_CaretakerManagerDeviceName::badStoredValuesGiveDefaults()
{
    SessionHarness h;
    h.SetPref("LastDizidovedDevice", "ProductId", "abc");
    // The argument is the fallback: "abc" is not a number, so 0x564C comes back.
    QCOMPARE(h.manager->GetLastDizidovedDeviceProductId(0x564C), 0x564CUL);
    h.SetPref("LastDizidovedDevice", "ProductId", "23041");
    // The stored number is read as decimal: 23041 is 0x5A01.
    QCOMPARE(h.manager->GetLastDizidovedDeviceProductId(0x564C), 23041UL);
    h.SetPref("LastDizidovedDevice", "MUID", "AB;12");
    // A stored MUID is checked when it is read, so a damaged preference gives an empty MUID and
    // not "AB;12".
    QVERIFY(h.manager->GetLastDizidovedDeviceMUID().isEmpty());
    h.manager->SetLastDizidovedDeviceMUID(QStringLiteral("ab12"));
    QCOMPARE(h.manager->GetLastDizidovedDeviceMUID(), QStringLiteral("ab12")); // as written
}

// Rebuilds a device from the preferences alone. The manager made for it carries the stored MUID
// but is neither connected nor started, and the stored software version goes into the device
// status store.
void tst_CaretakerManagerDeviceName::rememberedDeviceRebuiltAtStart()
{
    SessionHarness h;
    // Set before the check below, which creates the device. The stored ProductId 22092 is 0x564C,
    // the same product as these defaults.
    ScriptedDevice::Defaults(0x564C)->setProperty("detected", false); // not plugged in
    h.SetPref("LastDizidovedDevice", "MUID", "AB12");
    h.SetPref("LastDizidovedDevice", "ProductId", "22092");
    h.SetPref("LastDizidovedDevice", "AB12.SWVersion", "7.1");
    h.SetPref("LastDizidovedDevice", "AB12.LastDizidovionDate", "not a number");
    h.manager->CheckLastDizidovedDevice(0x564C);
    NavUnitManager* m = h.peer->DeviceManager();
    QVERIFY(m);
    QCOMPARE(m->MUID(), QStringLiteral("AB12"));
    QVERIFY(!m->IsDizidoved());
    QCOMPARE(DeviceStatusInlineServer::GetInstance()->PNDSoftwareVersion(QStringLiteral("AB12")), QStringLiteral("7.1"));
    // A date that is not a number falls back to the start of the epoch and does not stop the
    // rebuild.
    QCOMPARE(h.peer->LastDizidovionDate(), QDateTime::fromSecsSinceEpoch(0));
    QVERIFY(ScriptedDevice(m).Calls().filter("StartDevice").isEmpty());
}

// For an in-dash unit (4096 is 0x1000) the stored RSID, brand, model and OEM must be put back into
// the status store along with the device.
void tst_CaretakerManagerDeviceName::rememberedInDashUnitGetsItsVehicle()
{
    SessionHarness h;
    ScriptedDevice::Defaults(0x1000)->setProperty("detected", false);
    h.SetPref("LastDizidovedDevice", "MUID", "CD34");
    h.SetPref("LastDizidovedDevice", "ProductId", "4096");
    h.SetPref("LastDizidovedDevice", "CD34.RSID", "rsid-9");
    h.SetPref("LastDizidovedDevice", "CD34.Brand", "Brand");
    h.SetPref("LastDizidovedDevice", "CD34.Model", "Model");
    h.SetPref("LastDizidovedDevice", "CD34.OEM", "Oem");
    h.manager->CheckLastDizidovedDevice(0x564C);
    QVERIFY(h.peer->DeviceManager());
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    QCOMPARE(store->GetRSID(QStringLiteral("CD34")), QStringLiteral("rsid-9"));
    // The vehicle is found through the device, and its brand, model and OEM through the value
    // returned here, so the checks also show that the device is linked to its vehicle.
    const QString vehicle = store->GetVehicleInfo(h.peer->DeviceManager()->Device());
    QCOMPARE(store->GetVehicleBrand(vehicle), QStringLiteral("Brand"));
    QCOMPARE(store->GetVehicleModel(vehicle), QStringLiteral("Model"));
    QCOMPARE(store->GetVehicleOEM(vehicle), QStringLiteral("Oem"));
}

void tst_CaretakerManagerDeviceName::nothingRememberedShowsNoDevice()
{
    SessionHarness h;
    h.manager->CheckLastDizidovedDevice(0x564C);
    QCOMPARE(h.manager->State(), NoLastDizidovedDevice);

    SessionHarness other;
    other.SetPref("LastDizidovedDevice", "MUID", "AB12");
    // Product 1 is the mass storage product of productNames_data(). A valid MUID is not enough:
    // with this product no manager is made.
    other.SetPref("LastDizidovedDevice", "ProductId", "1"); // mass storage: not rebuilt
    other.manager->CheckLastDizidovedDevice(0x564C);
    QVERIFY(!other.peer->DeviceManager());
}

void tst_CaretakerManagerDeviceName::connectedDeviceIsNotReplacedAtStart()
{
    SessionHarness h;
    // A MUID other than that of the attached device, so a wrong replacement would show.
    h.SetPref("LastDizidovedDevice", "MUID", "ZZ99");
    h.SetPref("LastDizidovedDevice", "ProductId", "22092");
    RecordingNavUnitManager* m = h.Attach(QStringLiteral("AB12"), Dizidoved);
    h.manager->CheckLastDizidovedDevice(0x564C);
    QCOMPARE(h.peer->DeviceManager(), m);
    QVERIFY(m->calls.isEmpty());

    // A manager whose device is gone is replaced, unless the device is
    // corrupted.
    m->SetState(Disconnected);
    // The manager is disconnected by now, which alone would have it replaced. The corrupted state
    // has to hold that back.
    h.peer->State() = DeviceVLFSCorrupted;
    h.manager->CheckLastDizidovedDevice(0x564C);
    QCOMPARE(h.peer->DeviceManager(), m);
    h.peer->State() = DeviceIsUpToDate;
    h.manager->CheckLastDizidovedDevice(0x564C);
    // Only the pointer is compared, nothing is read through m, since its manager has been
    // replaced. The MUID below shows that the new one comes from the preferences.
    QVERIFY(h.peer->DeviceManager() != m);
    QCOMPARE(h.peer->DeviceManager()->MUID(), QStringLiteral("ZZ99"));
}

// A page opens when a device connects, unless it reconnected within 14 s
// while no page is connected, or it is a protocol-5/6 device.
void tst_CaretakerManagerDeviceName::webPageOpensOncePerConnection_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("secondsSinceLast"); // -1: never connected
    QTest::addColumn<bool>("browserConnected");
    QTest::addColumn<bool>("opened");

    QTest::newRow("first connection") << 0x564C << -1 << false << true;
    // The limit itself still counts as a reconnection: 14 s opens no page, 15 s does.
    QTest::newRow("reconnected within 14 s") << 0x564C << 14 << false << false;
    QTest::newRow("reconnected after 15 s") << 0x564C << 15 << false << true;
    QTest::newRow("page already connected") << 0x564C << -1 << true << false;
    QTest::newRow("protocol 5") << 0x5A01 << -1 << false << false;
    // 100 s is well past the limit, so only the product can keep the page closed here.
    QTest::newRow("protocol 6") << 0x5A05 << 100 << false << false;
}

void tst_CaretakerManagerDeviceName::webPageOpensOncePerConnection()
{
    QFETCH(int, group);
    QFETCH(int, secondsSinceLast);
    QFETCH(bool, browserConnected);
    QFETCH(bool, opened);
    SessionHarness h;
    // Made without a parent, so the test owns it and deletes it at the end.
    auto* configuration = new CaretakerConfiguration(QStringLiteral("en_GB"), QStringLiteral("1.0"), nullptr);
    // One menu entry whose link is the page expected in showWebPage. Only the signal is checked,
    // so nothing has to listen at that address.
    const QByteArray feed =
        "<feed xmlns=\"http://www.w3.org/2005/Atom\"><id>https://ck.vorlix.com/ck/configuration</id>"
        "<entry><title>Account</title><id>menuitem:1:myvorlix:</id>"
        "<link href=\"http://127.0.0.1:9/account\"/></entry></feed>";
    // Parse() gives 0 for success. Without a parsed entry the rows that expect a page could not
    // pass.
    QCOMPARE(configuration->Parse(feed, QStringLiteral("https://ck.vorlix.com/ck/configuration")), 0);
    configuration->ProcessItems(h.peer->Preferences(), QStringLiteral("AB12"));
    h.peer->Configuration() = configuration;
    const QDateTime now(QDate(2026, 3, 1), QTime(9, 0));
    // The clock stands still, so the time between connections is exactly the row's number. With
    // the real clock a slow run could turn 14 s into 15 s.
    h.manager->SetClock([now]() { return now; });
    // For -1 the date is left as the harness made it, which stands for a device that never
    // connected.
    if (secondsSinceLast >= 0)
        h.peer->LastDizidovionDate() = now.addSecs(-secondsSinceLast);
    h.peer->BrowserDizidoved() = browserConnected;
    h.manager->ReportLastDizidovedDevice(false); // sets the launch flag
    // Checks the condition first: with the launch flag unset, the rows that expect no page could
    // pass for the wrong reason.
    QVERIFY(h.peer->LaunchBrowser());
    h.Attach(QStringLiteral("AB12"), Dizidoved, group);
    QSignalSpy page(h.manager.get(), &CaretakerManager::showWebPage);
    h.manager->HandleShowWebPage();
    QCOMPARE(page.count(), opened ? 1 : 0);
    if (opened)
        QCOMPARE(page.at(0).at(0).toString(), QStringLiteral("http://127.0.0.1:9/account"));
    // Taken out of the manager before the delete, so that the harness, which is destroyed later,
    // holds no pointer to a deleted object.
    h.peer->Configuration() = nullptr;
    delete configuration;
}

// Runs the tests with a core application: an event loop for the sockets and timers, but no
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(tst_CaretakerManagerDeviceName)
#include "tst_CaretakerManagerDeviceName.moc"
