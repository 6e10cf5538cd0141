// The core manager's content checks against a local service: the
// device-status peek and its skip rules, the peek answers, the package list
// handed to a real download cache, the new-items evaluation of a real
// two-device series, the automatic-download schedule and its stamps, and the
// cache signals with the user's cancel.
#include "tst_CaretakerManagerContent.h"

#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "CheckForNewItems.h"
#include "DeviceNav.h"
#include "DeviceStatusInlineServer.h"
#include "EtagInfo.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "RegisteredTimer.h"
#include "ServerRequest.h"
#include "SystemConfig.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

// Runs once before the test functions. The state type must be known to Qt's meta-object system
// before the first QSignalSpy is built, because a spy can only store arguments of registered
// types; emptyCache later reads an ApplicationState back out of one.
void tst_CaretakerManagerContent::initTestCase()
{
    qRegisterMetaType<ApplicationState>("ApplicationState");
    QVERIFY(iPackages.listen());
}

// Qt Test calls this before each data row as well as before each plain test, so no row sees a
// manager, server or clock changed by the row before it. The server has to listen first, since its
// port goes into the devicestatus address at the end.
void tst_CaretakerManagerContent::init()
{
    iSetup = new CacheTestSetup;
    QVERIFY(iSetup->IsValid());
    iServer = new TestHttpServer;
    QVERIFY(iServer->listen());
    // A path that a test doesn't set up answers 404. inactivityCutOff relies on this: its request
    // to /auto/M1 fails, and the failure must still clear the pending bit.
    iServer->setDefaultResponse(TestHttpServer::Response::withStatus(404));
    iSetup->SetInternetSite(iServer->url(QStringLiteral("/internet")));
    iServer->setResponse(QStringLiteral("/internet"), TestHttpServer::Response::ok("up"));

    iManager = new CaretakerManager(QStringLiteral("Rovanta Dizidov"));
    // The peer hands out references to the manager's members, so tests assign to them directly, as
    // in iPeer->State() = BusyCaching. That skips the manager's own setters and emits no signal by
    // itself.
    iPeer = new CaretakerManagerTestPeer(*iManager);
    iPeer->NetworkAccess() = iSetup->Access();
    iPeer->Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
    iPeer->Locale() = QStringLiteral("de_DE");
    CaretakerManager::Timings timings;
    // Three of the waits are ten minutes long, so those timers can be seen armed but don't fire
    // within a test. Only the resume step is short, at 20 ms, because resumeWaitsForRequests lets
    // several of them pass.
    timings.peekWaitMs = 600000;
    timings.autoDownloadsWaitMs = 600000;
    timings.resumeCachingMs = 20;
    timings.interruptedRetryMs = 600000;
    iManager->SetTimings(timings);
    // The manager's time stands still at noon until a test moves iNow; the lambda reads the member
    // anew on each call. Noon lies before the 16:00 start of the download window most tests use,
    // which keeps automatic downloads out of a timer tick.
    iNow = QDateTime(QDate(2026, 3, 10), QTime(12, 0, 0));
    iManager->SetClock([this]() { return iNow; });
    iRandom = 0;
    // The draw is whatever the test last put in iRandom, with 0 meaning no random delay. Tests of
    // a limit choose it so that age plus draw falls exactly on the limit or one second short of
    // it.
    iManager->SetRandomSource([this]() { return iRandom; });
    // arg() replaces only %1 here. The %LoCaLe% part survives because %L counts as a place marker
    // only when a digit follows, so the manager receives the mixed-case placeholder and has to
    // fill it in itself.
    SetPreference(QStringLiteral("App"), QStringLiteral("devicestatus"),
                  QStringLiteral("http://127.0.0.1:%1/ods/%LoCaLe%").arg(iServer->port()));
}

// The peer goes before the manager it refers to, and the manager before the cache and server it
// was using. iCache is reset because only some tests create one; a stale pointer would be deleted
// a second time after a test without a cache.
void tst_CaretakerManagerContent::cleanup()
{
    delete iPeer;
    delete iManager;
    delete iCache;
    iCache = nullptr;
    delete iServer;
    delete iSetup;
}

// Builds a device record and puts the device straight into the manager's member through the peer.
// The group decides the protocol variant: 0x1000 is the in-dash unit of the peek tests, 0x564C the
// ordinary one. The returned pointer lets a test change the device's state later.
RecordingNavUnitManager* tst_CaretakerManagerContent::AddDevice(unsigned long aGroup, const QString& aMuid,
                                                                DeviceState aState)
{
    DeviceNav record(aMuid.toStdWString(), L"usb-1", 0x091E, 0x2000);
    record.SetState(aState);
    auto* device = new RecordingNavUnitManager(record, aGroup, iManager);
    iPeer->DeviceManager() = device;
    return device;
}

// Writes through the manager's own preferences object, so the value is there at its next lookup
// without a file being reloaded.
void tst_CaretakerManagerContent::SetPreference(const QString& aGroup, const QString& aKey, const QString& aValue)
{
    iPeer->Preferences().SetKeyValue(aGroup, aKey, aValue);
}

// Creates the missing parent directories and replaces an existing file. A failed open or a short
// write gives false, and the QFile destructor closes the file before the caller goes on to read
// it.
static bool ZipFixtureFreeWrite(const QString& aPath, const QByteArray& aData)
{
    QDir().mkpath(QFileInfo(aPath).absolutePath());
    QFile file(aPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(aData) == aData.size();
}

// Sends one peek and runs the event loop until its whole exchange is over. A failed check in here
// leaves only this helper, not the test that called it, so callers must look at
// QTest::currentTestFailed() straight afterwards.
void tst_CaretakerManagerContent::RunPeek()
{
    iManager->SendPeekAndNewItemsRequests(false);
    // The bits are set during the call itself. Without this check a peek that was skipped would
    // pass the wait below at once, since 0 is also the idle value.
    QVERIFY2(iPeer->PendingRequests() != 0, "no request went out");
    // The package-list bit is up from the start, so 0 is reached only when the list has been
    // answered too or was found not to be needed.
    QTRY_COMPARE_WITH_TIMEOUT(iPeer->PendingRequests(), 0, 15000);
}

// --- the peek request --------------------------------------------------------

void tst_CaretakerManagerContent::peekRequest_data()
{
    QTest::addColumn<unsigned long>("group");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QByteArray>("target");
    // The base has no slash at its end, so one is put before the MUID. The locale de_DE goes into
    // the path in lower case, as de_de.
    QTest::newRow("protocol 3/4, slash added") << 0x564CUL << "/ods/%LOCALE%" << QByteArray("/ods/de_de/AB12CD34/peek?api=1.0");
    // Here the base already ends in a slash, which must not be doubled, and the placeholder is
    // found in lower case too.
    QTest::newRow("locale in any case") << 0x564CUL << "/x/%locale%/y/" << QByteArray("/x/de_de/y/AB12CD34/peek?api=1.0");
    QTest::newRow("in-dash unit asks to prepare") << 0x1000UL << "/ods/"
                                                  << QByteArray("/ods/AB12CD34/peek?api=1.0&prepare=true");
}

// Checks the state right after the call, before the event loop has run, and then the request as
// the server saw it. The first half shows what is recorded on sending, whatever the answer turns
// out to be.
void tst_CaretakerManagerContent::peekRequest()
{
    QFETCH(unsigned long, group);
    QFETCH(QString, base);
    QFETCH(QByteArray, target);
    // The base is appended after arg() has run, so its percent signs take no part in the
    // substitution.
    SetPreference(QStringLiteral("App"), QStringLiteral("devicestatus"),
                  QStringLiteral("http://127.0.0.1:%1").arg(iServer->port()) + base);
    AddDevice(group);
    iServer->setDefaultResponse(TestHttpServer::Response::withStatus(204));
    QSignalSpy states(iManager, &CaretakerManager::applicationStateChanged);

    iManager->SendPeekAndNewItemsRequests(false);
    // Both bits go up together although the list can only be asked for once the peek is answered.
    // This keeps other work that waits on pending requests from slipping in between the two.
    QCOMPARE(iPeer->PendingRequests(), int(CaretakerManager::PeekRequest | CaretakerManager::PackageListRequest));
    QCOMPARE(iManager->State(), ContactingVorlix);
    QVERIFY(iPeer->WaitOnStateChangeTimer());
    QCOMPARE(iPeer->WaitOnStateChangeTimer()->interval(), 600000);
    // The check is stamped when the request is sent, not when it is answered, and is saved at once
    // as seconds since the epoch.
    QCOMPARE(iPeer->LastCheckForUpdates(), iNow);
    QString stamp;
    QVERIFY(iPeer->Preferences().GetKeyValue(QStringLiteral("Environment"), QStringLiteral("LastCheckForUpdates"), stamp));
    QCOMPARE(stamp, QString::number(iNow.toSecsSinceEpoch()));

    QVERIFY(iServer->waitForRequests(1));
    const TestHttpServer::Request request = iServer->requests().at(0);
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, target);
    // No ETag is known for this device yet, so the request must not be conditional.
    QVERIFY(!request.hasHeader("if-none-match"));
    QTRY_COMPARE(iPeer->PendingRequests(), 0);
    QVERIFY(!iManager->JobsWaitingOnODS());
    QCOMPARE(iServer->requests().size(), 1); // 204: no package list
}

// Rows name one reason each for not contacting the service. Only the critical-update row still
// records the time of the check; the others leave it unset, so the peek stays due.
void tst_CaretakerManagerContent::skipRules_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<bool>("stamped");
    QTest::addColumn<QString>("logged");
    QTest::newRow("environment changed") << "environment" << false << "|Environment changed";
    QTest::newRow("critical update") << "critical" << true << "|Critical updated waiting so don't contact ODS";
    QTest::newRow("no device manager") << "none" << false << "|No device manager so don't contact ODS";
    QTest::newRow("empty MUID") << "empty" << false << "|Muid is empty";
    QTest::newRow("waiting for the MUID") << "waitonmuid" << false << "|WaitOnMUID";
    QTest::newRow("MUID with other characters") << "invalid" << false << "|Invalid MUID";
}

void tst_CaretakerManagerContent::skipRules()
{
    QFETCH(QString, rule);
    QFETCH(bool, stamped);
    QFETCH(QString, logged);
    LogCapture log;
    log.Text();
    // The "none" rule has no branch of its own: leaving out AddDevice is the whole set-up, and the
    // manager then has no device manager to ask.
    if (rule == QLatin1String("environment")) {
        AddDevice(0x564C);
        iPeer->EnvironmentChanged() = true;
    } else if (rule == QLatin1String("critical")) {
        AddDevice(0x564C);
        iPeer->State() = CriticalUpdateAvailable;
    } else if (rule == QLatin1String("empty")) {
        AddDevice(0x564C, QString());
    } else if (rule == QLatin1String("waitonmuid")) {
        AddDevice(0x564C, kMuid, WaitOnMUID);
    } else if (rule == QLatin1String("invalid")) {
        AddDevice(0x564C, QStringLiteral("AB-12"));
    }
    iManager->SendPeekAndNewItemsRequests(false);
    QCOMPARE(iPeer->PendingRequests(), 0);
    QCOMPARE(iPeer->LastCheckForUpdates().isValid(), stamped);
    // The changed-environment mark works once. The skipped peek uses it up, so the next call is
    // free to go out.
    QVERIFY(!iPeer->EnvironmentChanged());
    QVERIFY2(log.Text().contains(logged), qPrintable(logged));
    // Requests leave through the event loop, so a stray one would only reach the server during
    // this wait. Counting straight away would prove nothing.
    QTest::qWait(50);
    QCOMPARE(iServer->requests().size(), 0);
}

// The limit is 950400 s, which is eleven days of 86400 s. A peek goes out while age plus the draw
// modulo 1800 stays below it: 949400 + 999 = 950399 passes, 949400 + 1000 = 950400 does not. A
// draw of 2799 counts as 999 and passes.
void tst_CaretakerManagerContent::disconnectedDevicePeek_data()
{
    QTest::addColumn<qint64>("secondsAgo"); // -1: no valid date
    QTest::addColumn<int>("random");
    QTest::addColumn<bool>("peeked");
    QTest::newRow("no date") << qint64(-1) << 0 << false;
    QTest::newRow("well inside") << qint64(950400 - 1800) << 1799 << true;
    QTest::newRow("edge, small draw") << qint64(950400 - 1000) << 999 << true;
    QTest::newRow("edge, large draw") << qint64(950400 - 1000) << 1000 << false;
    QTest::newRow("draw taken modulo 1800") << qint64(950400 - 1000) << 1800 + 999 << true;
    QTest::newRow("eleven days") << qint64(950400) << 0 << false;
}

// A disconnected device is still peeked for a limited time after its last date. The -1 row leaves
// that date invalid, which counts as too long ago rather than as recent.
void tst_CaretakerManagerContent::disconnectedDevicePeek()
{
    QFETCH(qint64, secondsAgo);
    QFETCH(int, random);
    QFETCH(bool, peeked);
    AddDevice(0x564C, kMuid, Disconnected);
    if (secondsAgo >= 0)
        iPeer->LastDizidovionDate() = iNow.addSecs(-secondsAgo);
    iRandom = random;
    iServer->setDefaultResponse(TestHttpServer::Response::withStatus(204));
    iManager->SendPeekAndNewItemsRequests(false);
    QCOMPARE(iPeer->PendingRequests() != 0, peeked);
    if (!peeked)
        QCOMPARE(iManager->State(), DeviceIsUpToDate); // from UnknownState, no update offered
}

// --- the peek answer and the package list ------------------------------------------

void tst_CaretakerManagerContent::peekAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("cacheEnabled");
    QTest::addColumn<unsigned long>("group");
    QTest::addColumn<bool>("jobs");
    QTest::addColumn<bool>("listAsked");
    QTest::newRow("200") << 200 << true << 0x564CUL << true << true;
    QTest::newRow("202") << 202 << true << 0x564CUL << true << true;
    QTest::newRow("200, caching off") << 200 << false << 0x564CUL << true << false;
    QTest::newRow("200, caching off, in-dash") << 200 << false << 0x1000UL << true << true;
    QTest::newRow("304") << 304 << true << 0x564CUL << false << false;
    QTest::newRow("404") << 404 << true << 0x564CUL << false << false;
    QTest::newRow("500 reported") << 500 << true << 0x564CUL << false << false;
    QTest::newRow("418 reported") << 418 << true << 0x564CUL << false << false;
    QTest::newRow("401") << 401 << true << 0x564CUL << false << false;
}

// Runs one peek per status and looks at what follows from it: the jobs mark, a second request for
// the list, the log and, for 401, the state.
void tst_CaretakerManagerContent::peekAnswer()
{
    QFETCH(int, status);
    QFETCH(bool, cacheEnabled);
    QFETCH(unsigned long, group);
    QFETCH(bool, jobs);
    QFETCH(bool, listAsked);
    AddDevice(group);
    iPeer->CacheEnabled() = cacheEnabled;
    const QByteArray longBody(5000, 'b');
    // The handler holds references to locals of this function, so requests must be answered before
    // it returns. RunPeek makes sure of that by waiting for both requests.
    iServer->setHandler([&](const TestHttpServer::Request& aRequest) {
        if (aRequest.target.contains("/peek"))
            return TestHttpServer::Response::withStatus(status, longBody);
        return TestHttpServer::Response::ok("<downloads/>", "application/xml");
    });
    LogCapture log;
    log.Text();
    RunPeek();
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(iManager->JobsWaitingOnODS(), jobs);
    // The targets are searched rather than the requests counted, so the check also proves that the
    // list is asked for under the device's MUID and with the right query.
    bool asked = false;
    for (const TestHttpServer::Request& request : iServer->requests())
        asked = asked || request.target.endsWith("/AB12CD34/downloads.xml?api=1.0");
    QCOMPARE(asked, listAsked);
    const QString text = log.Text();
    // Of the statuses in the table only 500 and 418 are logged as unhandled. 304, 404 and 401 are
    // answers the manager expects, and a log line for them would fail the test.
    const bool reported = status == 500 || status == 418;
    QCOMPARE(text.contains(QStringLiteral("ODS 'peek' returned unhandled status code: %1").arg(status)), reported);
    if (reported)
        QVERIFY(!text.contains(QString::fromLatin1(longBody))); // quoted bodies are capped
    if (status == 401)
        QCOMPARE(iManager->State(), CheckInternetDizidovion);
}

// Rows pair a list document with the files that must and must not reach the cache. Each %1 is a
// place for the server address, which is known only when the test runs.
void tst_CaretakerManagerContent::packageListToCache_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<int>("cancelStatus");
    QTest::addColumn<QStringList>("cached");
    QTest::addColumn<QStringList>("notCached");
    // One list holds several cases: an address wrapped in spaces and a line break, an empty one,
    // an ftp one, and a.bin a second time, which must do no harm.
    const QByteArray list = "<downloads><package><url>  %1/a.bin\n</url></package><url></url>"
                            "<url>ftp://elsewhere/x.bin</url><url>%1/b.bin</url><url>%1/a.bin</url></downloads>";
    QTest::newRow("urls trimmed, empty and non-http skipped") << list << 0 << QStringList{"a.bin", "b.bin"}
                                                              << QStringList{};
    // The wrong closing tag lies inside the second url, so the text of b.bin is never completed.
    // What was read before the error is kept, and c.bin behind it is not reached.
    QTest::newRow("read up to the first XML error")
        << QByteArray("<downloads><url>%1/a.bin</url><url>%1/b.bin</bad></url><url>%1/c.bin</url>") << 0
        << QStringList{"a.bin"} << QStringList{"b.bin", "c.bin"};
    // This document is well formed, but a url may hold only text. The nested element ends the
    // reading just as a syntax error does, so a.bin stays and c.bin is lost along with b.bin.
    QTest::newRow("element inside url is an error")
        << QByteArray("<d><url>%1/a.bin</url><url><x/>%1/b.bin</url><url>%1/c.bin</url></d>") << 0
        << QStringList{"a.bin"} << QStringList{"b.bin", "c.bin"};
    // While a cancel is in one of these states the same list must put nothing in the cache;
    // otherwise the peek would bring back the downloads the user is cancelling. Status 6 below
    // lets them in again.
    for (int status : {1, 2, 3})
        QTest::newRow(qPrintable(QStringLiteral("cancel under way %1").arg(status)))
            << list << status << QStringList{} << QStringList{"a.bin", "b.bin"};
    QTest::newRow("cancel done") << list << 6 << QStringList{"a.bin", "b.bin"} << QStringList{};
}

// Takes a list through the peek, the list request and the parser into a real download cache, and
// then asks the cache for each address by its full text.
void tst_CaretakerManagerContent::packageListToCache()
{
    QFETCH(QByteArray, list);
    QFETCH(int, cancelStatus);
    QFETCH(QStringList, cached);
    QFETCH(QStringList, notCached);
    AddDevice(0x564C);
    iCache = iSetup->NewCache();
    iPeer->DownloadCache() = iCache;
    iPeer->CancelDownloadsStatus() = RVL_GLOBALS::CancelDownloadsStatus(cancelStatus);
    const QByteArray base = iServer->url(QStringLiteral("/pkg")).toEncoded();
    const QByteArray body = list.replace("%1", base);
    // Three kinds of request arrive here: the peek, the list, and the packages themselves, which
    // the cache may start to fetch. The last kind gets 1000 bytes so that a download can succeed.
    iServer->setHandler([&](const TestHttpServer::Request& aRequest) {
        if (aRequest.target.contains("/peek"))
            return TestHttpServer::Response::withStatus(200);
        if (aRequest.target.contains("/downloads.xml"))
            return TestHttpServer::Response::ok(body, "application/xml");
        return TestHttpServer::Response::ok(QByteArray(1000, 'p'), "application/octet-stream");
    });
    RunPeek();
    QVERIFY(!QTest::currentTestFailed());
    // Nothing waits for the files to arrive. An entry must be there as soon as the list has been
    // read, whether or not its download is done.
    for (const QString& name : cached)
        QVERIFY2(iCache->GetCachedItem(QString::fromLatin1(base) + QLatin1Char('/') + name), qPrintable(name));
    for (const QString& name : notCached)
        QVERIFY2(!iCache->GetCachedItem(QString::fromLatin1(base) + QLatin1Char('/') + name), qPrintable(name));
    QVERIFY(!iCache->GetCachedItem(QStringLiteral("ftp://elsewhere/x.bin")));
}

// The answer's ETag, date and status are kept in the shared EtagInfo object. Since that object
// outlives a single peek, the second half also shows that a later answer replaces the earlier
// values.
void tst_CaretakerManagerContent::peekHeadersForTheRelay()
{
    AddDevice(0x564C);
    EtagInfo* info = EtagInfo::GetInstance();
    TestHttpServer::Response answer = TestHttpServer::Response::withStatus(204);
    answer.headers = {{"ETag", "\"v42\""}, {"Date", "Tue, 10 Mar 2026 11:00:00 GMT"}};
    iServer->setDefaultResponse(answer);
    RunPeek();
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(info->GetETag(), QByteArray("\"v42\""));
    QCOMPARE(info->Date(), QByteArray("Tue, 10 Mar 2026 11:00:00 GMT"));
    QCOMPARE(info->GetStatusCode(), 204);

    // Without a Date header the local time stands in.
    iServer->setDefaultResponse(TestHttpServer::Response::withStatus(304));
    // Puts back the state that the first peek changed, so that the second one starts from the same
    // point.
    iPeer->State() = UnknownState;
    RunPeek();
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(info->Date(), iNow.toString().toUtf8());
    QCOMPARE(info->GetStatusCode(), 304);
}

// Covers a device that goes away while its peek is on the way. The status is 200, which with a
// device present would mark jobs and ask for the list.
void tst_CaretakerManagerContent::peekAnswerWithoutDeviceManager()
{
    AddDevice(0x564C);
    TestHttpServer::Response slow = TestHttpServer::Response::withStatus(200);
    // The delay leaves time to remove the device between sending and the answer.
    slow.delayMs = 300;
    iServer->setDefaultResponse(slow);
    iManager->SendPeekAndNewItemsRequests(false);
    QCOMPARE(iPeer->PendingRequests(), 5);
    // The delete goes through a reference to the manager's raw pointer, which doesn't become null
    // by itself. The manager can only notice the missing device once the pointer is cleared as
    // well.
    delete iPeer->DeviceManager();
    iPeer->DeviceManager() = nullptr;
    // The answer is dropped, but its request and both bits go with it.
    QTRY_COMPARE(iPeer->PendingRequests(), 0);
    QTRY_VERIFY(iManager->findChildren<ServerRequest*>().isEmpty());
    QCOMPARE(iServer->requests().size(), 1);
}

// The in-dash unit's prepare cycle over several peeks: an ETag not seen
// before means new jobs (the unit's encrypted jobs marked changed, the ETag
// kept, the package list asked); once the unit reports the prepare document
// processed, the next peek sends the ETag back and the same ETag asks for
// nothing; a new ETag clears the processed mark and starts over.
void tst_CaretakerManagerContent::inDashPrepareCycle()
{
    AddDevice(0x1000);
    iPeer->CacheEnabled() = false; // the in-dash unit asks for its list anyway
    // The handler reads these two by reference, so the loop changes the server's next answer just
    // by assigning to them.
    int peekStatus = 200;
    QByteArray peekEtag;
    iServer->setHandler([&](const TestHttpServer::Request& aRequest) {
        if (!aRequest.target.contains("/peek"))
            return TestHttpServer::Response::ok("<downloads/>", "application/xml");
        TestHttpServer::Response response = TestHttpServer::Response::withStatus(peekStatus);
        response.headers << qMakePair(QByteArray("ETag"), peekEtag);
        return response;
    });
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();

    // One step is what happens before the peek, the server's answer, and what must be sent and
    // stored as a result.
    struct Step
    {
        const char* name;
        bool reportProcessed; // the unit reports the prepare document processed first
        int status;
        QByteArray etag;
        QByteArray sentEtag; // If-None-Match of the peek; empty: none
        bool jobs;
        bool processedAfter;
        QString storedAfter;
    };
    // The mark decides whether the stored ETag is sent. After "new ETag" e2 is stored but not
    // processed, so the next peek sends no If-None-Match, and the same e2 means jobs again. Only
    // after the unit's report is e2 sent back and does it ask for nothing.
    const Step steps[] = {
        {"first peek", false, 200, "\"e1\"", "", true, false, "\"e1\""},
        {"processed, not modified", true, 304, "\"e1\"", "\"e1\"", false, true, "\"e1\""},
        {"processed, same ETag", false, 200, "\"e1\"", "\"e1\"", false, true, "\"e1\""},
        {"new ETag", false, 200, "\"e2\"", "\"e1\"", true, false, "\"e2\""},
        {"not yet processed", false, 200, "\"e2\"", "", true, false, "\"e2\""},
        {"processed again", true, 200, "\"e2\"", "\"e2\"", false, true, "\"e2\""},
    };
    for (const Step& step : steps) {
        const QByteArray name(step.name);
        if (step.reportProcessed)
            iManager->onProcessedPrepareXML(true);
        peekStatus = step.status;
        peekEtag = step.etag;
        // The encrypted-jobs mark lives in a shared store and stays set, so it is cleared before
        // each peek; otherwise a step without jobs would find the mark of an earlier one.
        store->SetEncryptedJobsChanged(kMuid, false);
        // Emptying the record makes the first request of this step its peek, and lets the request
        // count below tell one request from two.
        iServer->clearRequests();
        RunPeek();
        QVERIFY2(!QTest::currentTestFailed(), name.constData());

        const QList<TestHttpServer::Request> requests = iServer->requests();
        QVERIFY2(!requests.isEmpty(), name.constData());
        const TestHttpServer::Request& peek = requests.first();
        QVERIFY2(peek.target.endsWith("/AB12CD34/peek?api=1.0&prepare=true"), name.constData());
        QVERIFY2(peek.header("if-none-match") == step.sentEtag, name.constData());
        // The comparison above can't by itself tell a missing header from one sent with an empty
        // value, so its presence is checked separately.
        QVERIFY2(peek.hasHeader("if-none-match") == !step.sentEtag.isEmpty(), name.constData());
        QVERIFY2(iManager->JobsWaitingOnODS() == step.jobs, name.constData());
        QVERIFY2((requests.size() == 2) == step.jobs, name.constData()); // the package list
        QVERIFY2(store->HasEncryptedJobsChanged(kMuid) == step.jobs, name.constData());
        QVERIFY2(IniFile::ToBool(iManager->GetLastDizidovedDeviceSetting(kMuid, "ProcessedPrepareXML"))
                     == step.processedAfter,
                 name.constData());
        QVERIFY2(iManager->GetLastDizidovedDeviceSetting(kMuid, "ETagForPrepare") == step.storedAfter,
                 name.constData());
    }
    // Other tests use the same MUID and the same store, so the mark must not outlast this one.
    store->SetEncryptedJobsChanged(kMuid, false);
}

// --- new items -----------------------------------------------------------------------

void tst_CaretakerManagerContent::newItemsSeries_data()
{
    QTest::addColumn<int>("firstStatus");
    QTest::addColumn<QByteArray>("firstBody");
    QTest::addColumn<int>("secondStatus");
    QTest::addColumn<QByteArray>("secondBody");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("asked");
    QTest::addColumn<ApplicationState>("state");
    QTest::addColumn<QString>("error");
    QTest::newRow("second has three") << 200 << QByteArray("0") << 200 << QByteArray("3") << 1 << 2 << NewItemsAvailable << QString();
    QTest::newRow("first has two") << 200 << QByteArray(" 2\n") << 200 << QByteArray("0") << 1 << 1 << NewItemsAvailable << QString();
    // An empty body reads as no items, so the second device is asked as well. NewItemsAvailable in
    // this row is the state set before the report, which is left alone when nothing is found and
    // nothing failed.
    QTest::newRow("empty answer, then none") << 200 << QByteArray() << 200 << QByteArray("0") << 0 << 2 << NewItemsAvailable << QString();
    QTest::newRow("not a number") << 200 << QByteArray("lots") << 200 << QByteArray("1") << 0 << 1 << UnknownState
                                  << "Server did not return an integer as expected, response: lots";
    QTest::newRow("unavailable") << 503 << QByteArray() << 200 << QByteArray("1") << 0 << 1 << NewItemsFailed << QString();
    QTest::newRow("authentication") << 401 << QByteArray() << 200 << QByteArray("1") << 0 << 1 << CheckInternetDizidovion << QString();
    QTest::newRow("proxy authentication") << 407 << QByteArray() << 200 << QByteArray("1") << 0 << 1 << CheckInternetDizidovion << QString();
    // The 401 in the expected text is not an HTTP status. It is the value of
    // QNetworkReply::InternalServerError, the error Qt gives for a status of 500, which the
    // message quotes after it.
    QTest::newRow("other failure") << 500 << QByteArray("oops") << 200 << QByteArray("1") << 0 << 1 << UnknownState
                                   << "CSL 'newitems' returned an error. code: 401, status code 500";
}

// Runs a series of its own against the local server and then gives the finished object to the
// manager, which turns the result into a count, a state and a log line.
void tst_CaretakerManagerContent::newItemsSeries()
{
    QFETCH(int, firstStatus);
    QFETCH(QByteArray, firstBody);
    QFETCH(int, secondStatus);
    QFETCH(QByteArray, secondBody);
    QFETCH(int, count);
    QFETCH(int, asked);
    QFETCH(ApplicationState, state);
    QFETCH(QString, error);
    iServer->setResponse(QStringLiteral("/update/M1/count"), TestHttpServer::Response::withStatus(firstStatus, firstBody));
    iServer->setResponse(QStringLiteral("/update/M2/count"), TestHttpServer::Response::withStatus(secondStatus, secondBody));
    // The device identifiers come as one text with colons between them; each has its own address,
    // /update/M1/count and /update/M2/count.
    CheckForNewItems items(iSetup->Access(), iServer->url(QStringLiteral("/update")).toString(), QStringLiteral("M1:M2"), nullptr);
    QSignalSpy done(&items, &CheckForNewItems::done);
    items.SendNextRequest(true);
    QVERIFY(done.wait(15000));
    QCOMPARE(iServer->requests().size(), asked);

    LogCapture log;
    log.Text();
    // A known state set first makes it visible whether the report changes it or leaves it as it
    // was.
    iPeer->State() = NewItemsAvailable;
    QVERIFY(!iManager->ReportNewItems(items));
    QCOMPARE(iManager->NewItemsCount(), count);
    QCOMPARE(iManager->State(), state);
    const QString text = log.Text();
    if (!error.isEmpty())
        QVERIFY2(text.contains(error), qPrintable(text));
    // The main program's read of the count is traced with the count.
    QVERIFY2(text.contains(QStringLiteral("|CaretakerManager::NewItemsCount|iNewItemsCount: %1").arg(count)), qPrintable(text));
}

// --- traffic summary ------------------------------------------------------------------

void tst_CaretakerManagerContent::trafficSummary()
{
    const QString feedUrl = QStringLiteral("https://ck.vorlix.com/ck/configuration");
    auto entry = [](const QString& aId, const QString& aLink, const QString& aMore = QString()) {
        return QStringLiteral("<entry><id>%1</id><link href=\"%2\"/>%3</entry>").arg(aId, aLink, aMore);
    };
    auto feed = [&](const QString& aMenu) {
        // Both values go in with a single arg() call, so percent signs inside the inserted entries
        // are not taken for further place markers.
        return QStringLiteral("<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><id>%1</id>%2</feed>")
            .arg(feedUrl,
                 entry(QStringLiteral("service:traffic"), iServer->url(QStringLiteral("/tr")).toString())
                     + entry(aMenu, QStringLiteral("http://page"))
                     + entry(QStringLiteral("table:locale"), QString(),
                             QStringLiteral("<content><country locale=\"de_DE\" code=\"DE\"/></content>")))
            .toUtf8();
    };
    // Supplies the access key, which must then appear in the request path but not in the manager's
    // log lines.
    QVERIFY(ZipFixtureFreeWrite(SystemConfig::GetApplicationIniPath(), "[App]\nTrafficAccessKey=0000aaaa-1111-2222-3333-444455556666\n"));
    const QByteArray path = "/tr/summary/1/xml/de/0000aaaa-1111-2222-3333-444455556666";
    // Three regions, of which the second has no length at all. It is passed over without a signal,
    // while the unreadable "abc" still gives one with 0, so a single answer makes two signals.
    iServer->setResponse(QString::fromLatin1(path),
                         TestHttpServer::Response::ok("<traffic><region totalLengthMeters=\"1200\"/><region/>"
                                                      "<region totalLengthMeters=\"abc\"/></traffic>",
                                                      "application/xml"));
    // Without a traffic menu entry nothing is asked.
    CaretakerConfiguration plain(QStringLiteral("de_DE"), QStringLiteral("1.0"), nullptr);
    QCOMPARE(plain.Parse(feed(QStringLiteral("menuitem:3:news:")), feedUrl), 0);
    plain.ProcessItems(iPeer->Preferences(), QString());
    // The manager only borrows this pointer to a local object, so it has to be cleared again
    // before the function ends.
    iPeer->Configuration() = &plain;
    iManager->SendTrafficRequest();
    QTest::qWait(100);
    QCOMPARE(iServer->requests().size(), 0);

    CaretakerConfiguration configuration(QStringLiteral("de_DE"), QStringLiteral("1.0"), nullptr);
    QCOMPARE(configuration.Parse(feed(QStringLiteral("menuitem:3:traffic:")), feedUrl), 0);
    configuration.ProcessItems(iPeer->Preferences(), QString());
    iPeer->Configuration() = &configuration;
    QSignalSpy traffic(iManager, &CaretakerManager::traffic);
    LogCapture log;
    log.Text();
    iManager->SendTrafficRequest();
    QTRY_COMPARE(traffic.size(), 2); // one per region with a length; "abc" reads 0
    QCOMPARE(traffic.at(0).at(0).toInt(), 1200);
    QCOMPARE(traffic.at(1).at(0).toInt(), 0);
    QCOMPARE(iServer->requests().size(), 1);
    QCOMPARE(iServer->requests().at(0).target, path);
    QCOMPARE(iServer->requests().at(0).header("accept"), QByteArray("application/xml"));
    QCOMPARE(iPeer->LastTrafficUpdate(), iNow);

    // Within 120 s the remembered length is reported at once.
    iNow = iNow.addSecs(120);
    iManager->SendTrafficRequest();
    QCOMPARE(traffic.size(), 3);
    QCOMPARE(iServer->requests().size(), 1);
    iNow = iNow.addSecs(1);
    iManager->SendTrafficRequest();
    QTRY_COMPARE(iServer->requests().size(), 2);
    QTRY_COMPARE(traffic.size(), 5);
    // No line of the manager quotes the key.
    for (const QString& line : log.Text().split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("CaretakerManager::")))
            QVERIFY2(!line.contains(QStringLiteral("0000aaaa-1111")), qPrintable(line));
    }
    // Cleanup destroys the manager after this function's locals are gone, so the borrowed pointer
    // is taken back here.
    iPeer->Configuration() = nullptr;
    QFile::remove(SystemConfig::GetApplicationIniPath());
}

// --- automatic downloads ---------------------------------------------------------------

void tst_CaretakerManagerContent::canStartAutoDownloads_data()
{
    QTest::addColumn<int>("pending");     // random delay already picked (0: none)
    QTest::addColumn<QTime>("target");    // its target
    QTest::addColumn<int>("sinceLastRun");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<int>("random");
    QTest::addColumn<bool>("fires");
    QTest::addColumn<QTime>("targetAfter");
    // An invalid time means that no target has been picked.
    const QTime none;
    QTest::newRow("before the window") << 0 << none << 90000 << QTime(15, 59) << 100 << false << none;
    // 16:00 plus a draw of 100 s gives 16:01:40. That is more than 10 s off, so the call only
    // remembers the target and a later one has to fire.
    QTest::newRow("window opens: target picked") << 0 << none << 90000 << QTime(16, 0) << 100 << false << QTime(16, 1, 40);
    QTest::newRow("no draw: fires at once") << 0 << none << 90000 << QTime(16, 0) << 0 << true << QTime(16, 0);
    // A time since the last run of 0 means never, not just now. The draw of 1900 counts as 100
    // after the modulo, giving 17:01:40.
    QTest::newRow("never run before") << 0 << none << 0 << QTime(17, 0) << 1800 + 100 << false << QTime(17, 1, 40);
    QTest::newRow("target within 10 s fires") << 0 << none << 0 << QTime(17, 0) << 5 << true << QTime(17, 0, 5);
    QTest::newRow("ran an hour ago") << 0 << none << 3600 << QTime(17, 0) << 5 << false << none;
    QTest::newRow("84599 is still today") << 0 << none << 84599 << QTime(17, 0) << 5 << false << none;
    // A run counts as another day's from 84600 s, which is 86400 less the largest delay of 1800. A
    // run that was held back by its random delay therefore doesn't push the next day's run out of
    // its turn.
    QTest::newRow("84600 is another day") << 0 << none << 84600 << QTime(17, 0) << 100 << false << QTime(17, 1, 40);
    // With a delay already picked the time since the last run no longer matters: 3600 s would
    // forbid a new target, yet the pending one fires at 16:10:20 for 16:10:30.
    QTest::newRow("pending fires 10 s early") << 600 << QTime(16, 10, 30) << 3600 << QTime(16, 10, 20) << 0 << true << QTime(16, 10, 30);
    QTest::newRow("pending, 11 s early") << 600 << QTime(16, 10, 30) << 3600 << QTime(16, 10, 19) << 0 << false << QTime(16, 10, 30);
    // A target picked near the end may lie past 20:00 and is still honoured, but only through its
    // own minute: 20:25:59 fires for 20:25:30, while 20:26:00 does not and leaves the target as it
    // was.
    QTest::newRow("pending past the window's end") << 1790 << QTime(20, 25, 30) << 90000 << QTime(20, 25, 59) << 0 << true << QTime(20, 25, 30);
    QTest::newRow("pending, minute passed") << 1790 << QTime(20, 25, 30) << 90000 << QTime(20, 26, 0) << 0 << false << QTime(20, 25, 30);
    QTest::newRow("end minute passed") << 0 << none << 90000 << QTime(20, 1) << 5 << false << none;
    QTest::newRow("after the window") << 0 << none << 90000 << QTime(21, 0) << 5 << false << none;
}

// The call both decides and, when it picks a target, stores it, so the target is checked even
// where nothing fires. The time comes in as an argument; the manager's clock is not moved.
void tst_CaretakerManagerContent::canStartAutoDownloads()
{
    QFETCH(int, pending);
    QFETCH(QTime, target);
    QFETCH(int, sinceLastRun);
    QFETCH(QTime, now);
    QFETCH(int, random);
    QFETCH(bool, fires);
    QFETCH(QTime, targetAfter);
    iPeer->AutoDownloadsStart() = QTime(16, 0);
    iPeer->AutoDownloadsEnd() = QTime(20, 0);
    iPeer->AutoDownloadsRandomDelay() = pending;
    iPeer->AutoDownloadsTargetTime() = target;
    iRandom = random;
    QCOMPARE(iManager->CanStartAutoDownloads(sinceLastRun, now), fires);
    QCOMPARE(iPeer->AutoDownloadsTargetTime(), targetAfter);
}

// The window is 16:10 to 20:40. A run inside it is stamped with its real time, one outside with
// 16:25 of the same day, a quarter of an hour after the start, even if that is still ahead, as at
// 10:00.
void tst_CaretakerManagerContent::autoDownloadStamp_data()
{
    QTest::addColumn<QTime>("now");
    QTest::addColumn<QTime>("stamp");
    QTest::newRow("inside") << QTime(17, 30, 5) << QTime(17, 30, 5);
    QTest::newRow("start minute") << QTime(16, 15) << QTime(16, 15);
    QTest::newRow("before the start minute") << QTime(16, 5) << QTime(16, 25);
    QTest::newRow("morning") << QTime(10, 0) << QTime(16, 25);
    QTest::newRow("end hour, minute inside") << QTime(20, 10) << QTime(20, 10);
    QTest::newRow("evening") << QTime(22, 0) << QTime(16, 25);
}

// The stamp is written even though no request can go out here, because no service address is set.
// The test thus sees the bookkeeping without any network traffic.
void tst_CaretakerManagerContent::autoDownloadStamp()
{
    QFETCH(QTime, now);
    QFETCH(QTime, stamp);
    AddDevice(0x564C);
    iPeer->AutoDownloadsStart() = QTime(16, 10);
    iPeer->AutoDownloadsEnd() = QTime(20, 40);
    iPeer->AutoDownloadsEnabled() = true;
    // A value other than 0, so that the reset checked below can be seen.
    iPeer->AutoDownloadsRandomDelay() = 77;
    iNow.setTime(now);
    LogCapture log;
    log.Text();
    iManager->SendAutomaticDownloadsRequests();
    const QDateTime expected(iNow.date(), stamp);
    QCOMPARE(iPeer->LastCheckForAutoDownloads(), expected);
    QString saved;
    QVERIFY(iPeer->Preferences().GetKeyValue(QStringLiteral("Environment"), QStringLiteral("LastCheckAutoDownloads"), saved));
    QCOMPARE(saved, QString::number(expected.toSecsSinceEpoch()));
    QCOMPARE(iPeer->AutoDownloadsRandomDelay(), 0);
    // No service address: the feature switches itself off.
    QVERIFY(!iPeer->AutoDownloadsEnabled());
    QVERIFY(log.Text().contains(QStringLiteral("Configuration is missing URL for Auto downloads Service")));
    // The wait timer is armed even when nothing was sent.
    QVERIFY(iPeer->WaitOnStateChangeTimer());
}

// The limit applies only when the first setting reads true, in either case. An unreadable limit
// falls back to 90 days, which the rows at 91 and 89 days enclose. With the cut-off on, a missing
// activity date counts as idle.
void tst_CaretakerManagerContent::inactivityCutOff_data()
{
    QTest::addColumn<QString>("disabled"); // empty: key absent
    QTest::addColumn<QString>("limit");
    QTest::addColumn<int>("daysIdle");     // -1: no recorded activity
    QTest::addColumn<bool>("sent");
    QTest::newRow("no cut-off") << QString() << QString() << 200 << true;
    QTest::newRow("idle 100 of 90 days") << "true" << "90" << 100 << false;
    QTest::newRow("idle 30 of 90 days") << "true" << "90" << 30 << true;
    QTest::newRow("no activity recorded") << "true" << "90" << -1 << false;
    QTest::newRow("bad limit reads 90") << "TRUE" << "abc" << 91 << false;
    QTest::newRow("bad limit, 89 days") << "true" << "abc" << 89 << true;
    QTest::newRow("cut-off off") << "false" << "1" << 500 << true;
}

// An address and at least one associated MUID are set in each row, so that the cut-off alone
// decides whether a request goes out.
void tst_CaretakerManagerContent::inactivityCutOff()
{
    QFETCH(QString, disabled);
    QFETCH(QString, limit);
    QFETCH(int, daysIdle);
    QFETCH(bool, sent);
    AddDevice(0x564C);
    iPeer->AutoDownloadsStart() = QTime(16, 0);
    iPeer->AutoDownloadsEnd() = QTime(20, 0);
    iPeer->AutoDownloadsEnabled() = true;
    SetPreference(QStringLiteral("App"), QStringLiteral("autodownloads"), iServer->url(QStringLiteral("/auto")).toString());
    SetPreference(QStringLiteral("AssociatedDevices"), QStringLiteral("MUIDs"), QStringLiteral("M1"));
    if (!disabled.isEmpty())
        SetPreference(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsDisabledByInactivity"), disabled);
    if (!limit.isEmpty())
        SetPreference(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsUserInactivity"), limit);
    if (daysIdle >= 0)
        iPeer->LastCommunication() = iNow.addDays(-daysIdle);
    iManager->SendAutomaticDownloadsRequests();
    // Compared for equality, so the new-items bit must be the only one set; automatic downloads
    // don't start a peek.
    QCOMPARE(iPeer->PendingRequests() == CaretakerManager::NewItemsRequest, sent);
    if (sent) {
        QCOMPARE(iManager->State(), ContactingVorlix);
        QTRY_COMPARE(iPeer->PendingRequests(), 0); // the failed answer (404) still clears the bit
        QCOMPARE(iServer->requests().last().target, QByteArray("/auto/M1"));
    }
}

// Frequencies 0, 1 and 2 stand for a day, a week and 30 days, and a peek is due when age plus draw
// reaches the period: 86300 + 100 = 86400 is due, 86300 + 99 is not. Frequency 3 has no period, so
// even a year is not enough.
void tst_CaretakerManagerContent::periodicPeek_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<int>("random");
    QTest::addColumn<bool>("due");
    QTest::newRow("daily, a day less 100 s, draw 100") << 0 << qint64(86400 - 100) << 100 << true;
    QTest::newRow("daily, a day less 100 s, draw 99") << 0 << qint64(86400 - 100) << 99 << false;
    QTest::newRow("weekly, a week less 100 s, draw 100") << 1 << qint64(604800 - 100) << 100 << true;
    QTest::newRow("weekly, a week less 100 s, draw 99") << 1 << qint64(604800 - 100) << 99 << false;
    QTest::newRow("monthly, 30 days") << 2 << qint64(2592000) << 0 << true;
    QTest::newRow("monthly, 29 days") << 2 << qint64(2505600) << 1799 << false;
    QTest::newRow("other frequency, a year") << 3 << qint64(31536000) << 0 << false;
}

// Leaves the age of the last peek as the only thing that can make the tick act.
void tst_CaretakerManagerContent::periodicPeek()
{
    QFETCH(int, frequency);
    QFETCH(qint64, secondsAgo);
    QFETCH(int, random);
    QFETCH(bool, due);
    AddDevice(0x564C);
    iServer->setDefaultResponse(TestHttpServer::Response::withStatus(204));
    // In UnknownState a tick peeks without regard to the frequency, as feedTickDoesNothingElse
    // shows, so the state is set to one that waits for the period.
    iPeer->State() = DeviceIsUpToDate;
    iPeer->UpdateFrequency() = frequency;
    // A feed check that was due would take the whole tick and no peek would follow, so it is made
    // only 10 s old.
    iPeer->LastCheckForConfigurationFeed() = iNow.addSecs(-10);
    iPeer->LastCheckForUpdates() = iNow.addSecs(-secondsAgo);
    iPeer->AutoDownloadsStart() = QTime(16, 0);
    iPeer->AutoDownloadsEnd() = QTime(20, 0);
    iRandom = random;
    iManager->onTimerUpdate();
    QCOMPARE(iPeer->LastCheckForUpdates() == iNow, due);
    QCOMPARE(iPeer->PendingRequests() != 0, due);
}

// Shows the order of work within a tick: the feed first and alone, then the automatic-download
// target, then the peek. The window is set around noon so that all three could happen.
void tst_CaretakerManagerContent::feedTickDoesNothingElse()
{
    AddDevice(0x564C);
    iServer->setDefaultResponse(TestHttpServer::Response::withStatus(204));
    iPeer->AutoDownloadsStart() = QTime(12, 0);
    iPeer->AutoDownloadsEnd() = QTime(13, 0);
    iRandom = 600;
    // The feed is 23 h 50 min old: with a draw of 600 s it is due, and the
    // tick does nothing else.
    iPeer->LastCheckForConfigurationFeed() = iNow.addSecs(-(86400 - 600));
    iManager->onTimerUpdate();
    QVERIFY(!iPeer->LastCheckForUpdates().isValid());
    QCOMPARE(iPeer->AutoDownloadsRandomDelay(), 0);
    // With a draw of 599 it is not: the automatic-download target is picked
    // first, then the peek goes out (UnknownState).
    iRandom = 599;
    iManager->onTimerUpdate();
    QCOMPARE(iPeer->AutoDownloadsRandomDelay(), 599);
    QCOMPARE(iPeer->LastCheckForUpdates(), iNow);
    QCOMPARE(iPeer->PendingRequests(), 5);
    // Stopped: ticks do nothing.
    iPeer->Stopped() = true;
    // Cleared so that a new stamp, and with it a peek in spite of the stop, would show.
    iPeer->LastCheckForUpdates() = QDateTime();
    iManager->onTimerUpdate();
    QVERIFY(!iPeer->LastCheckForUpdates().isValid());
}

// --- cache signals ----------------------------------------------------------------------

void tst_CaretakerManagerContent::interruptedDownloads_data()
{
    QTest::addColumn<ApplicationState>("state");
    QTest::addColumn<int>("retries");
    QTest::addColumn<ApplicationState>("stateAfter");
    QTest::addColumn<int>("retriesAfter");
    QTest::addColumn<bool>("retryArmed");
    QTest::newRow("caching, first") << BusyCaching << 0 << DownLoadCacheInterrupted << 1 << true;
    QTest::newRow("auto caching, seventh") << BusyAutoCaching << 7 << DownLoadCacheInterrupted << 8 << true;
    QTest::newRow("caching, ninth") << BusyCaching << 8 << DownLoadCacheInterrupted << 0 << false;
    QTest::newRow("up to date") << DeviceIsUpToDate << 3 << InstallInterrupted << 3 << false;
    QTest::newRow("already interrupted") << DownLoadCacheInterrupted << 3 << DownLoadCacheInterrupted << 3 << false;
    QTest::newRow("paused") << PausedDownloads << 3 << PausedDownloads << 3 << false;
}

// No device is added, so the outcome depends on the state and the retry count alone.
void tst_CaretakerManagerContent::interruptedDownloads()
{
    QFETCH(ApplicationState, state);
    QFETCH(int, retries);
    QFETCH(ApplicationState, stateAfter);
    QFETCH(int, retriesAfter);
    QFETCH(bool, retryArmed);
    iPeer->State() = state;
    iPeer->RetryCount() = retries;
    // Jobs and new items are set beforehand, so that the row which must clear them differs visibly
    // from those which must keep them.
    iPeer->JobsWaitingOnODS() = true;
    iPeer->NewItemsCount() = 2;
    iManager->onDownloadsInterrupted();
    QCOMPARE(iManager->State(), stateAfter);
    QCOMPARE(iPeer->RetryCount(), retriesAfter);
    const QList<RegisteredTimer*> timers = iManager->findChildren<RegisteredTimer*>();
    QCOMPARE(!timers.isEmpty(), retryArmed);
    if (retryArmed)
        QCOMPARE(timers.first()->interval(), 600000);
    const bool cleared = state == DeviceIsUpToDate;
    QCOMPARE(iManager->JobsWaitingOnODS(), !cleared);
    QCOMPARE(iManager->NewItemsCount(), cleared ? 0 : 2);
}

// The flag chooses between the two caching states, but an installation that is running or about to
// start keeps its state, whichever kind of download begins.
void tst_CaretakerManagerContent::cacheStarted_data()
{
    QTest::addColumn<ApplicationState>("state");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<ApplicationState>("stateAfter");
    QTest::newRow("device jobs") << DeviceIsUpToDate << false << BusyCaching;
    QTest::newRow("automatic downloads") << NewItemsAvailable << true << BusyAutoCaching;
    QTest::newRow("automatic while installing") << BusyInstalling << true << BusyInstalling;
    QTest::newRow("device jobs while waiting to install") << WaitOnStartInstall << false << WaitOnStartInstall;
}

void tst_CaretakerManagerContent::cacheStarted()
{
    QFETCH(ApplicationState, state);
    QFETCH(bool, automatic);
    QFETCH(ApplicationState, stateAfter);
    iPeer->State() = state;
    iManager->onCacheStarted(automatic);
    QCOMPARE(iManager->State(), stateAfter);
}

// Emptying the cache must also drop an application update on offer and the state that announced
// it, since the files behind them are gone.
void tst_CaretakerManagerContent::emptyCache()
{
    iCache = iSetup->NewCache();
    iPeer->DownloadCache() = iCache;
    iCache->AddCachedItem(iServer->url(QStringLiteral("/a.bin")).toString(), kMuid, RVL_GLOBALS::ODS, QString(), false);
    CaretakerUpdater updater(QStringLiteral("en_GB"), QStringLiteral("1.0.0.0"), false, nullptr);
    updater.SetSystemInfoSource([](QString& aOs, QString& aVersion, QString& aDetails) {
        aOs = QStringLiteral("MacOSX");
        aVersion = QStringLiteral("10.12");
        aDetails = QStringLiteral("intel_x86_64");
    });
    updater.Parse(QStringLiteral("<c><update os=\"MacOSX\" detail=\"intel\" deployment=\"10.12\" version=\"2.0.0.0\" "
                                 "critical=\"true\" url=\"https://ck.vorlix.com/u.zip\"/></c>"));
    // Makes sure that there is an update to lose; otherwise the check after emptying would pass
    // without meaning anything.
    QVERIFY(updater.IsUpdateAvailable());
    iPeer->Updater() = &updater;
    iPeer->State() = CriticalUpdateAvailable; // SetState would keep it
    QSignalSpy states(iManager, &CaretakerManager::applicationStateChanged);
    iManager->onEmptyCache();
    QVERIFY(iCache->GetCachedItems().isEmpty());
    QVERIFY(!updater.IsUpdateAvailable());
    QCOMPARE(states.size(), 1);
    QCOMPARE(states.at(0).at(0).value<ApplicationState>(), UnknownState);
    // The updater is a local object that the manager only borrows, so it is detached before the
    // function ends.
    iPeer->Updater() = nullptr;

    // Items waiting for the device are gone with the cache.
    iPeer->State() = ItemsToInstall;
    iManager->onEmptyCache();
    QCOMPARE(iManager->State(), UnknownState);
}

// The slot is driven by a repeating timer and ends the waiting by getting rid of that timer once
// the device no longer installs. The QPointer turns null when the timer is destroyed, which is how
// the test sees it.
void tst_CaretakerManagerContent::retryApplicationUpdate()
{
    RecordingNavUnitManager* device = AddDevice(0x564C, kMuid, Installing);
    QPointer<QTimer> timer = new QTimer(iManager);
    connect(timer, SIGNAL(timeout()), iManager, SLOT(onRetryApplicationUpdate()));
    timer->start(10);
    // Long enough for the 10 ms timer to fire several times, so that the timer survives real calls
    // of the slot and not just the lack of one.
    QTest::qWait(60);
    QVERIFY(timer && timer->isActive()); // the device installs: keep waiting
    device->SetState(Dizidoved);
    QTRY_VERIFY(!timer);
}

// Walks through the conditions for a cancel one after the other: a device, its word on whether it
// can cancel, and the right kind of caching. A refusal is answered at once with false; an accepted
// cancel gives no answer yet.
void tst_CaretakerManagerContent::cancelRequests()
{
    QSignalSpy answers(iManager, &CaretakerManager::cancelDownloadsRequestSuccessful);
    // No device at all: refused at once.
    iManager->onRequestCancelDownload();
    QCOMPARE(answers.size(), 1);
    // takeFirst() also empties the spy, so the next size check counts from zero again.
    QCOMPARE(answers.takeFirst().at(0).toBool(), false);

    // A device that has not said whether it can cancel: the cancel waits for
    // its hello.
    RecordingNavUnitManager* device = AddDevice(0x564C, kMuid, Dizidoving);
    iCache = iSetup->NewCache();
    iPeer->DownloadCache() = iCache;
    iPeer->State() = BusyCaching;
    iManager->RequestCancelDownload(false);
    QCOMPARE(answers.size(), 0);
    QCOMPARE(iManager->CancelDownloadsStatus(), 0);

    // Connected without cancel support: refused.
    device->SetState(Dizidoved);
    iManager->RequestCancelDownload(false);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.takeFirst().at(0).toBool(), false);

    // With cancel support, only while caching the device's own jobs.
    DeviceStatusInlineServer::GetInstance()->SetCancelDownloadsSupported(device->Device(), true);
    iPeer->State() = BusyAutoCaching;
    iManager->RequestCancelDownload(false);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.takeFirst().at(0).toBool(), false);
    QVERIFY(!iCache->HasUserCancelledDownloading());

    // Created only now, so that it records the accepted cancel and none of the earlier attempts.
    QSignalSpy cancelled(iCache, &DownloadFileCache::cancelled);
    iPeer->State() = BusyCaching;
    iManager->RequestCancelDownload(false);
    QCOMPARE(answers.size(), 0);
    // Status 1 is the first of those that keep a package list out of the cache in
    // packageListToCache, so a peek can't refill it from here on.
    QCOMPARE(iManager->CancelDownloadsStatus(), 1);
    QVERIFY(iCache->HasUserCancelledDownloading());
    QCOMPARE(cancelled.size(), 1);
    QCOMPARE(cancelled.at(0).at(0).toBool(), false);
    DeviceStatusInlineServer::GetInstance()->SetCancelDownloadsSupported(device->Device(), false);
}

// Resuming is put off in short steps as long as a request is pending, because the answer may still
// change what there is to download.
void tst_CaretakerManagerContent::resumeWaitsForRequests()
{
    AddDevice(0x564C);
    iCache = iSetup->NewCache();
    iPeer->DownloadCache() = iCache;
    iCache->SuspendCache(RVL_GLOBALS::AUTO, false);
    QVERIFY(iCache->IsSuspended());
    iPeer->PendingRequests() = CaretakerManager::NewItemsRequest;
    iManager->ResumeCaching();
    // Lets the resume come round several times with the bit set; the cache must stay suspended
    // through all of them.
    QTest::qWait(100); // several 20 ms steps
    QVERIFY(iCache->IsSuspended());
    iPeer->PendingRequests() = 0;
    QTRY_VERIFY(!iCache->IsSuspended());
    // Each step's timer is cleaned up.
    QTRY_VERIFY(iManager->findChildren<RegisteredTimer*>().isEmpty());

    // Without a device the cache stays suspended.
    iCache->SuspendCache(RVL_GLOBALS::AUTO, false);
    // Deleted and cleared by hand, so that the next resume finds no device and has nothing to
    // resume for.
    delete iPeer->DeviceManager();
    iPeer->DeviceManager() = nullptr;
    iManager->ResumeCaching();
    QVERIFY(iCache->IsSuspended());
}

// Short checks of the manager's plain queries, first without a device and then with one, since the
// device supplies some of the values.
void tst_CaretakerManagerContent::accessors()
{
    // Without a device there is nobody to ask, and 10000 is returned in place of the device's own
    // code.
    QCOMPARE(iManager->StatusErrorCode(), 10000);
    QCOMPARE(iManager->CancelDownloadsStatusToString(RVL_GLOBALS::CDDeviceRequestSent), QStringLiteral("CD: device request sent"));
    // 9 is no named status; such a value gives a fixed text instead of failing.
    QCOMPARE(iManager->CancelDownloadsStatusToString(RVL_GLOBALS::CancelDownloadsStatus(9)), QStringLiteral("CD: Unknown status"));
    // The first part of the pair says whether the setting exists at all, which the text alone
    // couldn't show when it is empty.
    QCOMPARE(iManager->AssociatedDevices(), qMakePair(false, QString()));
    SetPreference(QStringLiteral("AssociatedDevices"), QStringLiteral("MUIDs"), QString());
    QCOMPARE(iManager->AssociatedDevices(), qMakePair(true, QString())); // present, even empty
    RecordingNavUnitManager* device = AddDevice(0x564C);
    device->statusErrorCode = 42;
    QCOMPARE(iManager->StatusErrorCode(), 42);
    QVERIFY(!iManager->DownloadActive());
    // The jobs mark and the installing state are set together before a download counts as active.
    iPeer->JobsWaitingOnODS() = true;
    device->SetState(Installing);
    QVERIFY(iManager->DownloadActive());
    QSignalSpy resume(iManager, &CaretakerManager::downloadsResume);
    iManager->onDownloadsResume();
    QCOMPARE(resume.size(), 1);
    // The signal names the device by its MUID, so a receiver needn't ask the manager which one is
    // meant.
    QCOMPARE(resume.at(0).at(0).toString(), kMuid);
}

// Provides a main() with a QCoreApplication: there is an event loop for the network and the
// timers, but no display is needed.
QTEST_GUILESS_MAIN(tst_CaretakerManagerContent)
