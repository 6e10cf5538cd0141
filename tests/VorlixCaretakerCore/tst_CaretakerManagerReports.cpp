// The core manager's web-page addresses (placeholders and query parameters)
// and its diagnostics: the running-state text, the graphics and crash
// reports with their levels, codes and report ids, the wait for the network,
// and the once-per-installation system details.
#include "CaretakerManager.h"
#include "CaretakerManagerTestPeer.h"
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "FakeSystemFacts.h"
#include "PlatformFactory.h"
#include "IErrorReporter.h"
#include "LogCapture.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "RecordingNavUnitManager.h"
#include "RegisteredTimer.h"
#include "SystemConfig.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace
{
const QString kName = QStringLiteral("Rovanta Dizidov");

// Construction makes this the logger's error reporter and destruction sets the reporter to null;
// it does not bring back an earlier one. Keep one alive at a time, and keep it in scope until the
// waits for a report have ended, as reports can arrive after the call that caused them.
class RecordingReporter : public IErrorReporter
{
public:
    RecordingReporter() { Logger::SetErrorReporter(this); }
    ~RecordingReporter() { Logger::SetErrorReporter(nullptr); }
    void ReportError(const QString& aId, const QString& aText) override { reports << qMakePair(aId, aText); }
    QList<QPair<QString, QString>> reports;
};

// Makes the missing parent folders first, since a new test root has no Logs or Resources folder.
// Old content is replaced. A failed open is silent and shows up only in the test's later checks.
void Write(const QString& aPath, const QByteArray& aContent)
{
    QDir().mkpath(QFileInfo(aPath).absolutePath());
    QFile file(aPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(aContent);
}

// A missing file and an empty one both give an empty array, so a retrying comparison can poll a
// file that a tool has not written yet.
QByteArray ReadAll(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A recording device manager for a record made by the device factory.
RecordingNavUnitManager* MakeDevice(unsigned long aProductId, bool aConnected, QObject* aParent)
{
    // A disconnected device is made with an empty path, a connected one with "en7".
    std::unique_ptr<DeviceNav> record(
        DeviceNavFactory::CreateDevice(QStringLiteral("AB12"), aConnected ? QStringLiteral("en7") : QString(), aProductId));
    auto* manager = new RecordingNavUnitManager(*record, aProductId, aParent);
    manager->SetState(aConnected ? Dizidoved : Disconnected);
    // Setting the state above is part of the setup, so the recorded calls are emptied and a test
    // starts from a clean list.
    manager->calls.clear();
    return manager;
}
} // namespace

// Qt Test runs init() and cleanup() around each data row, so every row gets a new root folder, new
// preferences and a new manager. Nothing a row writes to Logs or to the preferences reaches the
// next one.
class tst_CaretakerManagerReports : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pageAddresses_data();
    void pageAddresses();
    void deviceAddress_data();
    void deviceAddress();
    void antiCacheValueIsFresh();
    void runningStateText_data();
    void runningStateText();
    void graphicsReports_data();
    void graphicsReports();
    void crashReport();
    void crashWaitsForTheNetwork();
    void systemDetailsOnce();
    void systemDetailsLine_data();
    void systemDetailsLine();

private:
    // Not reset in cleanup(): the folder stays until the next init() replaces it or the test
    // object goes, so work done while a test function unwinds can still write into it.
    std::unique_ptr<QTemporaryDir> iRoot;
    std::unique_ptr<CaretakerManager> iManager;
    std::unique_ptr<Platform::FakeSystemFacts> iFacts;
    // Built from a reference to *iFacts, so it must be taken down before iFacts is.
    std::unique_ptr<Platform::ScopedFactory<Platform::SystemFacts>> iInstalled;
};

// The order matters: the test path comes first because the manager's files are looked up under it,
// application.ini is written before ReadPreferences(), and the fake facts are installed before the
// manager is constructed.
void tst_CaretakerManagerReports::init()
{
    iRoot.reset(new QTemporaryDir);
    SystemConfig::SetTestPath(iRoot->path());
    Write(iRoot->filePath(QStringLiteral("Resources/application.ini")), "[App]\nVersion=4.0.0.1\n");
    // The report tools write a known text and nothing else runs.
    iFacts.reset(new Platform::FakeSystemFacts);
    // echo ends its output with a newline, so a display report made by this command reads
    // "display: test card\n".
    iFacts->displayReportCommand = QStringList{QStringLiteral("echo"), QStringLiteral("display: test card")};
    iInstalled.reset(new Platform::ScopedFactory<Platform::SystemFacts>(*iFacts));
    iManager.reset(new CaretakerManager(kName));
    QVERIFY(iManager->ReadPreferences());
    // Set in mixed case on purpose: the page addresses are expected to carry "en_gb".
    CaretakerManagerTestPeer(*iManager).Locale() = QStringLiteral("en_GB");
}

// Takes things down in the reverse order of init(): the manager while the fake facts are still
// installed, then the installation, then the facts it refers to.
void tst_CaretakerManagerReports::cleanup()
{
    iManager.reset();
    iInstalled.reset();
    iFacts.reset();
}

void tst_CaretakerManagerReports::pageAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("urlQuery");
    QTest::addColumn<QString>("portQuery");
    QTest::addColumn<QString>("port"); // Ports/FlashDizidovion, null: absent
    QTest::addColumn<QString>("expected");
    const QString page = QStringLiteral("https://page.example.test/p");
    // dcp gets a fresh number (shown as * after masking), locale gets the manager's locale,
    // deviceid is dropped as no device is set, and the unknown x passes through in its place.
    QTest::newRow("parameters by rule") << page + "?dcp=0&locale=xx&deviceid=ABC&x=1" << QString() << QString()
                                        << QString() << page + "?dcp=*&locale=en_gb&x=1";
    // Placeholder names match in any mix of case.
    QTest::newRow("no question mark") << page + "/%LoCaLe%/index" << QString() << QString() << QString()
                                      << page + "/en_gb/index";
    // The page's own logLevel is removed and the preference is added at the end, so a=b moves to
    // the front.
    QTest::newRow("page log level replaced by the preference")
        << page + "?logLevel=INFO&a=b" << "?logLevel=FINER" << QString() << QString() << page + "?a=b&logLevel=FINER";
    // The value x is overwritten as a whole; without a configured port the result uses 4000.
    QTest::newRow("channel port, key absent") << page + "?dwc_settings=x" << QString() << QString() << QString()
                                              << page + "?dwc_settings=port:4000";
    QTest::newRow("channel port, configured") << page + "?dwc_settings=x" << QString() << QString() << "4444"
                                              << page + "?dwc_settings=port:4444";
    // 70000 is above 65535, the largest port number, so it is treated like an absent key and gives
    // 4000, not a truncated number.
    QTest::newRow("channel port beyond 16 bits") << page + "?dwc_settings=x" << QString() << QString() << "70000"
                                                 << page + "?dwc_settings=port:4000";
    // With a port query set, dwc_settings keeps the page's value and the configured 4444 is not
    // used; the query text is appended instead.
    QTest::newRow("channel port query set") << page + "?dwc_settings=x" << QString() << "&dwc=1" << "4444"
                                            << page + "?dwc_settings=x&dwc=1";
    // Three of the four parts go: "flag" has no =, "=v" has no name and "a=" has no value. Only
    // b=2 is left.
    QTest::newRow("parts without a name or =") << page + "?flag&=v&a=&b=2" << QString() << QString() << QString()
                                               << page + "?b=2";
    QTest::newRow("repeated names") << page + "?a=1&a=2" << QString() << QString() << QString() << page + "?a=1&a=2";
    // A part is split at its first =, so the name is a and the value is "1=2"; the second = is
    // then written as %3D.
    QTest::newRow("a value with =") << page + "?a=1=2" << QString() << QString() << QString() << page + "?a=1%3D2";
    // Each further question mark separates parts as & does, and the empty part between the two in
    // a row disappears.
    QTest::newRow("many question marks") << page + "?a=1?b=2??c=3" << QString() << QString() << QString()
                                         << page + "?a=1&b=2&c=3";
    // When no part survives, the question mark goes too.
    QTest::newRow("only ==") << page + "?==" << QString() << QString() << QString() << page;
    QTest::newRow("no device: empty") << page + "/%IPADDRESS%/x" << QString() << QString() << QString() << QString();
    // The address itself becomes empty as in the row above, but the preference query is still
    // appended, so the result is the query alone.
    QTest::newRow("no device, query left alone") << "http://%ipaddress%/x" << "?logLevel=FINER" << QString()
                                                 << QString() << "?logLevel=FINER";
}

void tst_CaretakerManagerReports::pageAddresses()
{
    QFETCH(QString, url);
    QFETCH(QString, urlQuery);
    QFETCH(QString, portQuery);
    QFETCH(QString, port);
    QFETCH(QString, expected);
    CaretakerManagerTestPeer peer(*iManager);
    peer.UrlQuery() = urlQuery;
    peer.WebChannelPortQuery() = portQuery;
    // Only a null port leaves the key out of the preferences, which is how a row asks for the
    // absent case.
    if (!port.isNull())
        peer.Preferences().SetKeyValue(QStringLiteral("Ports"), QStringLiteral("FlashDizidovion"), port);
    iManager->SetRandomSource([] { return 4242; });
    QString result = iManager->ReplaceParametersURL(url);
    // Only the number from the fixed random source is masked. A dcp left at the page's 0, or taken
    // from elsewhere, stays visible and fails the comparison.
    result.replace(QStringLiteral("dcp=4242"), QStringLiteral("dcp=*"));
    QCOMPARE(result, expected);
}

// Only a connected protocol 3/4 device yields an address. An empty expected value stands for an
// address that could not be built.
void tst_CaretakerManagerReports::deviceAddress_data()
{
    QTest::addColumn<unsigned>("productId");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("expected");
    const QString url = QStringLiteral("http://%IPADDRESS%/ck/%LOCALE%?dcp=7&x=1");
    // The dcp=7 of the page survives here, unlike on an ordinary page, where the value is
    // replaced.
    QTest::newRow("protocol 3/4, connected") << 0x564Cu << true << "http://169.254.255.1/ck/en_gb?dcp=7&x=1";
    QTest::newRow("protocol 3/4, disconnected") << 0x564Cu << false << QString();
    QTest::newRow("protocol 5") << 0x5A01u << true << QString();
    QTest::newRow("protocol 6") << 0x5A05u << true << QString();
}

void tst_CaretakerManagerReports::deviceAddress()
{
    QFETCH(unsigned, productId);
    QFETCH(bool, connected);
    QFETCH(QString, expected);
    CaretakerManagerTestPeer peer(*iManager);
    RecordingNavUnitManager* device = MakeDevice(productId, connected, iManager.get());
    peer.DeviceManager() = device;
    // Set in every row, also for the disconnected and the newer devices, so their empty result
    // comes from the state or the protocol and not from a missing address.
    DeviceStatusInlineServer::GetInstance()->SetIPAddress(device->Device(), QStringLiteral("169.254.255.1"));
    // A device page gets the address and the locale, nothing else.
    peer.UrlQuery() = QStringLiteral("?logLevel=FINER");
    // The query preference tells the two outcomes apart: a device page must not carry it, while an
    // address that came out empty leaves just that query.
    QCOMPARE(iManager->ReplaceParametersURL(QStringLiteral("http://%IPADDRESS%/ck/%LOCALE%?dcp=7&x=1")),
             expected.isEmpty() ? QStringLiteral("?logLevel=FINER") : expected);
    // The manager's pointer is cleared before the delete so that it does not point to a destroyed
    // device when cleanup() takes the manager down.
    peer.DeviceManager() = nullptr;
    delete device;
}

// No random source is set here, so the manager's own one is used. Twenty draws must give at least
// two different values; single repeats are allowed.
void tst_CaretakerManagerReports::antiCacheValueIsFresh()
{
    QSet<QString> values;
    for (int i = 0; i < 20; ++i) {
        const QUrlQuery query(QUrl(iManager->ReplaceParametersURL(QStringLiteral("https://p.example.test/?dcp=0"))));
        const QString value = query.queryItemValue(QStringLiteral("dcp"));
        bool number = false;
        // toInt() returns 0 for text that is no number, so the sign check alone would pass. It
        // also has to stand on the left, because it sets the flag that the right side reads.
        QVERIFY(value.toInt(&number) >= 0 && number);
        values << value;
    }
    QVERIFY(values.size() > 1);
}

// The names follow a fixed order and not the bit values: 0xC is 8 + 4 and gives StartUpComplete
// (8) before DaOpened (4). No bits give an empty text, without even the leading words.
void tst_CaretakerManagerReports::runningStateText_data()
{
    QTest::addColumn<qint64>("word");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(0) << QString();
    QTest::newRow("4 and 8") << qint64(0xC) << "Last application runnning state |StartUpComplete|DaOpened|";
    // 0x10A is 0x100 + 0x8 + 0x2: ShuttingDown, StartUpComplete and OpenglCheckDone.
    QTest::newRow("0x10A") << qint64(0x10A)
                           << "Last application runnning state |OpenglCheckDone|StartUpComplete|ShuttingDown|";
    // The shift binds tighter than the |, so bits 32 to 34 are set besides bit 2, and only bit 2
    // is named.
    QTest::newRow("high bits dropped") << (qint64(0x7) << 32 | 4) << "Last application runnning state |DaOpened|";
    QTest::newRow("every bit") << qint64(0x3FF)
                               << "Last application runnning state |starting up|OpenglCheckDone|StartUpComplete|"
                                  "DaOpened|Downloading|DownloadFinished|Installing|InstallFinished|ShuttingDown|ShutDown|";
}

void tst_CaretakerManagerReports::runningStateText()
{
    QFETCH(qint64, word);
    QFETCH(QString, text);
    // Without a network access ReportCrash() starts a wait timer, as crashWaitsForTheNetwork()
    // checks; giving it one first keeps this test to the text.
    CaretakerManagerTestPeer(*iManager).NetworkAccess() = new NetworkAccessManager(iManager.get());
    iManager->ReportCrash(true, word);
    QCOMPARE(iManager->LastApplicationRunningState(), text);
    // Adding and removing bits leaves the word as reported.
    iManager->AddApplicationRunningState(AppShutDown);
    iManager->RemoveApplicationRunningState(AppDaOpened);
    QCOMPARE(iManager->LastApplicationRunningState(), text);
}

// Error kinds also go to the error reporter, warnings only to the log. A report id is a code
// followed by the vendor and device numbers in hexadecimal: 4318 is 10de and 4096 is 1000.
void tst_CaretakerManagerReports::graphicsReports_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("id"); // empty: not reported
    QTest::addColumn<QString>("head");
    // The heads are compared character by character, so the spacing, such as the two spaces before
    // 4096 here, is part of the expected text.
    QTest::newRow("angle") << 0 << "Warning" << QString()
                           << "User is using Angle opengl, graphics vendor id 4318, device id  4096, card GeForce, "
                              "software version 1.2, opengl version NVIDIA GL 2.1 application state ";
    QTest::newRow("software") << 1 << "Warning" << QString()
                              << "User is using software opengl, graphics vendor id 4318, device id 4096, card GeForce, "
                                 "software version 1.2, opengl version NVIDIA GL 2.1 application state ";
    QTest::newRow("crash") << 2 << "Error" << "33554622_10de_1000"
                           << "Application has crashed, graphics vendor 4318, device 4096, card GeForce, software "
                              "version 1.2 opengl version NVIDIA GL 2.1 application state ";
    QTest::newRow("downgrade warning") << 3 << "Warning" << QString()
                                       << "User is downgrading to a Qt 5.3 version, graphics vendor 4318, device 4096, "
                                          "card GeForce, software version 1.2 opengl version NVIDIA GL 2.1 application state ";
    QTest::newRow("no OpenGL 2.0") << 4 << "Error" << "33554623_10de_1000"
                                   << "Graphis card does not support opengl 2.0, graphics vendor 4318, device 4096, card "
                                      "GeForce, software version 1.2 opengl version NVIDIA GL 2.1 application state ";
    // Has the same id as the row above, so these two reports differ only in their text.
    QTest::newRow("downgrade error") << 5 << "Error" << "33554623_10de_1000"
                                     << "User is downgrading to a Qt 5.3 version, graphics vendor 4318, device 4096, "
                                        "card GeForce, software version 1.2 opengl version NVIDIA GL 2.1 application state ";
    QTest::newRow("outside the kinds") << 6 << QString() << QString() << QString();
}

void tst_CaretakerManagerReports::graphicsReports()
{
    QFETCH(int, kind);
    QFETCH(QString, level);
    QFETCH(QString, id);
    QFETCH(QString, head);
    LogCapture log;
    // Text() hands over what was captured so far and empties the capture, so this call drops the
    // lines logged before the test's own steps.
    log.Text();
    RecordingReporter reporter;
    Write(iRoot->filePath(QStringLiteral("Logs/qtdiag.sh")), "old");
    // Only the part before the "Fonts:" heading is expected in the report.
    Write(iRoot->filePath(QStringLiteral("Logs/qtdiag.log")), "GPU: test adapter\nFonts:\n  a dropped section\n");
    // The report is built from the details saved by these two calls, so they must come before it.
    iManager->SaveGraphicsDetails(4318, 4096, QStringLiteral("GeForce"), QStringLiteral("1.2"));
    iManager->SaveOpenGLDetails(QStringLiteral("NVIDIA GL 2.1"));
    iManager->ReportGraphicsError(CaretakerManager::GraphicsCardError(kind));
    // Logged once the Logs folder's files are read, off this thread.
    QTRY_COMPARE(SystemConfig::RunningReportTools(), 0);
    // No running state is set in this test, yet the report is expected to name StartUpComplete.
    const QString state = QStringLiteral("Last application runnning state |StartUpComplete|");
    const QString text = log.Text();
    if (head.isEmpty()) {
        QVERIFY(!text.contains(QLatin1String("graphics vendor")));
    } else {
        // The three texts are filled in by one arg() call, so a percent sign inside one of them
        // would not be taken for a placeholder.
        QVERIFY2(text.contains(QStringLiteral("|%1|CaretakerManager::ReportGraphicsError|%2%3").arg(level, head, state)),
                 qPrintable(text));
        QVERIFY(text.contains(QLatin1String("extra data")));
        QVERIFY(text.contains(QLatin1String("--------Qt Dialog Info -----------")));
        QVERIFY(text.contains(QLatin1String("GPU: test adapter")));
        QVERIFY(!text.contains(QLatin1String("a dropped section")));
    }
    if (id.isEmpty()) {
        QVERIFY(reporter.reports.isEmpty());
    } else {
        QCOMPARE(reporter.reports.size(), 1);
        QCOMPARE(reporter.reports.at(0).first, id);
        QVERIFY(reporter.reports.at(0).second.startsWith(head + state));
        // The start and the end are checked and the middle is left open. The "\n" that ended the
        // line in the log file has become "\r\n" in the report.
        QVERIFY(reporter.reports.at(0).second.endsWith(
            QStringLiteral("extra data\n\r\r\n--------Qt Dialog Info -----------\r\nGPU: test adapter\r\n")));
    }
    // The scripts of earlier versions go in every case.
    QVERIFY(!QFile::exists(iRoot->filePath(QStringLiteral("Logs/qtdiag.sh"))));
}

void tst_CaretakerManagerReports::crashReport()
{
    RecordingReporter reporter;
    iManager->SaveGraphicsDetails(1, 2, QStringLiteral("card"), QStringLiteral("sw"));
    iManager->SaveOpenGLDetails(QStringLiteral("gl"));
    // 0x108 is 0x100 + 0x8, which the text below names as StartUpComplete and ShuttingDown.
    iManager->ReportedLastRunningState(0x108);
    iManager->ReportCrashError();
    // The report arrives after the call has returned, so it is waited for. No network access is
    // set in this test.
    QTRY_COMPARE(reporter.reports.size(), 1);
    // Unlike the graphics reports, this id has no vendor and device part.
    QCOMPARE(reporter.reports.at(0).first, QStringLiteral("33554523"));
    QVERIFY(reporter.reports.at(0).second.startsWith(
        QStringLiteral("Application has crashed, graphics vendor 1, device 2, card card, software version sw opengl "
                       "version gl  \n\r crash state Last application runnning state |StartUpComplete|ShuttingDown|  "
                       "\n\r crash data \n\r \n\rextra data\n\r")));
}

void tst_CaretakerManagerReports::crashWaitsForTheNetwork()
{
    CaretakerManagerTestPeer peer(*iManager);
    // The function is called on the spot, so SetTimings() gets a Timings object whose other values
    // are the defaults.
    iManager->SetTimings([] {
        CaretakerManager::Timings t;
        t.waitForNetworkMs = 20;
        return t;
    }());
    iManager->ReportCrash(false, 4);
    QVERIFY(peer.WaitForNetworkTimer());
    QCOMPARE(peer.WaitForNetworkTimer()->interval(), 20);
    // It checks again and again until the network access exists, then ends.
    QTest::qWait(100);
    // 100 ms is about five intervals of 20 ms, so a timer that fired only once would no longer be
    // active here.
    QVERIFY(peer.WaitForNetworkTimer() && peer.WaitForNetworkTimer()->isActive());
    peer.NetworkAccess() = new NetworkAccessManager(iManager.get());
    QTRY_VERIFY(!peer.WaitForNetworkTimer());
    // The timer's end alone would not show that the report was dealt with, so the pending flag is
    // checked as well.
    QVERIFY(!peer.CrashReportPending());

    // Stopped at shutdown.
    peer.NetworkAccess() = nullptr;
    iManager->ReportCrash(false, 4);
    QVERIFY(peer.WaitForNetworkTimer());
    iManager->StopWaitForNetworkTimer();
    QVERIFY(!peer.WaitForNetworkTimer());
    // The event loop has not run since the stop, so a timer merely waiting for deleteLater() would
    // still be counted here.
    QCOMPARE(iManager->findChildren<RegisteredTimer*>().size(), 0);
}

void tst_CaretakerManagerReports::systemDetailsOnce()
{
    LogCapture log;
    log.Text();
    const QString graphics = iRoot->filePath(QStringLiteral("Logs/graphics.log"));
    // With this log in place only the display report has to be made.
    Write(iRoot->filePath(QStringLiteral("Logs/qtdiag.log")), "diagnostics");
    const QString collected = QStringLiteral("|CaretakerManager::ReportSystemDetails|reporting the system details");

    iManager->ReportSystemDetails();
    // Counted without waiting: on the first collection the line is logged before
    // ReportSystemDetails() returns, and the preference checked below is already written.
    QCOMPARE(log.Text().count(collected), 1);
    QString logged;
    iManager->Preferences().GetKeyValue(QStringLiteral("Environment"), QStringLiteral("LoggedSystemDetails"), logged);
    QCOMPARE(logged, QStringLiteral("true"));
    QTRY_VERIFY(QFileInfo(graphics).size() > 0);
    QTRY_COMPARE(SystemConfig::RunningReportTools(), 0);

    // Collected once: not again while both logs are there (each tool's
    // own process looks, and runs nothing).
    Write(graphics, "first display report");
    iManager->ReportSystemDetails();
    QTRY_COMPARE(SystemConfig::RunningReportTools(), 0);
    QCOMPARE(log.Text().count(collected), 0);
    QCOMPARE(ReadAll(graphics), QByteArray("first display report"));

    // A log gone: collected again (said once), the other one kept.
    QFile::remove(graphics);
    iManager->ReportSystemDetails();
    // Polls until the tool has written the file anew; until then ReadAll() gives an empty array.
    QTRY_COMPARE(ReadAll(graphics), QByteArray("display: test card\n"));
    QTRY_COMPARE(SystemConfig::RunningReportTools(), 0);
    QCOMPARE(log.Text().count(collected), 1);
    QCOMPARE(ReadAll(iRoot->filePath(QStringLiteral("Logs/qtdiag.log"))), QByteArray("diagnostics"));
}

void tst_CaretakerManagerReports::systemDetailsLine_data()
{
    QTest::addColumn<QString>("key"); // Environment/LoggedSystemDetails; null: absent
    QTest::addColumn<bool>("qtdiagThere");
    QTest::addColumn<bool>("graphicsThere");
    // Read only in rows that expect a line, so its value does not matter where lines is 0.
    QTest::addColumn<bool>("beforeTheTools"); // the line comes before the tools start
    // A second report while the first one's display tool still runs: "crash"
    // before that tool's process has looked at its log, "graphics" once it
    // has said the log is missing; empty: none.
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("lines");
    QTest::newRow("first time, both logs there") << QString() << true << true << true << QString() << 1;
    // "false" counts as not collected, just like an absent key.
    QTest::newRow("not collected (false), both gone")
        << QStringLiteral("false") << false << false << true << QString() << 1;
    QTest::newRow("collected, both there") << QStringLiteral("true") << true << true << false << QString() << 0;
    QTest::newRow("collected, the display report gone")
        << QStringLiteral("true") << true << false << false << QString() << 1;
    QTest::newRow("collected, the diagnostics gone")
        << QStringLiteral("true") << false << true << false << QString() << 1;
    // Two logs are missing and two tools find that out, but the report says the line once.
    QTest::newRow("collected, both gone: once") << QStringLiteral("true") << false << false << false << QString() << 1;
    QTest::newRow("display report gone, a crash report before its tool looked")
        << QStringLiteral("true") << true << false << false << QStringLiteral("crash") << 2;
    QTest::newRow("display report gone, a graphics report while its tool runs")
        << QStringLiteral("true") << true << false << false << QStringLiteral("graphics") << 2;
}

// "reporting the system details" is logged once per report that collects
// them: at once (before the tools start) when they were not collected
// before, else once the tools' own processes say that a log has gone. A
// report that finds an earlier report's tool still making the log it lacks
// says it too.
void tst_CaretakerManagerReports::systemDetailsLine()
{
    // Every row ends with the preference at "true" and a display report in place, whatever it
    // started from.
    QFETCH(QString, key);
    QFETCH(bool, qtdiagThere);
    QFETCH(bool, graphicsThere);
    QFETCH(bool, beforeTheTools);
    QFETCH(QString, second);
    QFETCH(int, lines);
    if (!key.isNull())
        CaretakerManagerTestPeer(*iManager).Preferences().SetKeyValue(QStringLiteral("Environment"),
                                                                      QStringLiteral("LoggedSystemDetails"), key);
    if (qtdiagThere)
        Write(iRoot->filePath(QStringLiteral("Logs/qtdiag.log")), "diagnostics");
    if (graphicsThere)
        Write(iRoot->filePath(QStringLiteral("Logs/graphics.log")), "display");
    // The display tool waits for its go file while a second report comes.
    const QString go = iRoot->filePath(QStringLiteral("go"));
    // The path of the go file is passed as $0 of the script, so it needs no quoting inside the
    // script text. The loop looks for the file every 0.05 seconds and prints only once it is
    // there.
    if (!second.isEmpty())
        iFacts->displayReportCommand
            = QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("while [ ! -e \"$0\" ]; do sleep 0.05; done; echo 'display: test card'"), go};
    const QString collected = QStringLiteral("|CaretakerManager::ReportSystemDetails|reporting the system details\n");
    // Logged when the tools start. It has no class name before the function, so it cannot be
    // mistaken for the line above.
    const QString toolsStart = QStringLiteral("|ReportSystemDetails|Enter.\n");

    // The tool ends with the test, failed or not.
    const auto released = qScopeGuard([&go, &second] {
        if (!second.isEmpty())
            Write(go, QByteArray());
    });
    LogCapture log;
    log.Text();
    iManager->ReportSystemDetails();
    QString text;
    if (second == QLatin1String("crash")) {
        // Called with no event loop turn since the first report, so nothing has yet been heard
        // from that report's tools.
        iManager->ReportCrashError();
    } else if (second == QLatin1String("graphics")) {
        // Text() empties the capture, so each poll adds to text; otherwise lines seen here would
        // be missing from the counts and positions below.
        QTRY_VERIFY((text += log.Text()).contains(collected));
        iManager->ReportGraphicsError(CaretakerManager::SoftwareOpenGL);
    }
    if (!second.isEmpty()) {
        // Said for the second report while the first one's tool still runs.
        QTRY_COMPARE((text += log.Text()).count(collected), lines);
        // The go file does not exist yet, so the first display tool cannot have finished. This
        // proves that the second line did not wait for its end.
        QVERIFY(SystemConfig::RunningReportTools() > 0);
        Write(go, QByteArray());
    }
    QTRY_COMPARE(SystemConfig::RunningReportTools(), 0);
    text += log.Text();
    // Counted again after all tools have ended, to catch a line that comes late.
    QCOMPARE(text.count(collected), lines);
    if (lines > 0) {
        QVERIFY2(text.contains(toolsStart), qPrintable(text));
        // Compares the first occurrence of each, so in the rows with two reports the order is that
        // of the earliest lines.
        QCOMPARE(text.indexOf(collected) < text.indexOf(toolsStart), beforeTheTools);
    }
    QString logged;
    iManager->Preferences().GetKeyValue(QStringLiteral("Environment"), QStringLiteral("LoggedSystemDetails"), logged);
    QCOMPARE(logged, QStringLiteral("true"));
    if (!graphicsThere)
        QCOMPARE(ReadAll(iRoot->filePath(QStringLiteral("Logs/graphics.log"))), QByteArray("display: test card\n"));
}

// Runs with a QCoreApplication: no display is needed, while timers and processes still have an
// event loop. The include after it is needed because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(tst_CaretakerManagerReports)
#include "tst_CaretakerManagerReports.moc"
