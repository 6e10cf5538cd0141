// The web UI as the main window drives it, with the test UI plug-in as the
// controller: its creation and the connections that join it to the core
// manager and the window (once per controller, again after the plug-in
// closed), the start at launch with its retry, the gate every page passes,
// bringing the web UI forward, the relaunch after a rendering failure, the
// page's internet check, the reactions to its launch and the plug-in's close;
// asked to show itself without a page, a message.
#include "MainWindowFixture.h"

#include "CaretakerConfiguration.h"
#include "CheckInternetRequest.h"
#include "DefaultSettingsDialog.h"
#include "DeviceMessageBox.h"
#include "HookedSingleton.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "MakerNames.h"
#include "PreferencesDialog.h"
#include "RegisteredTimer.h"
#include "SingletonHook.h"
#include "SystemTrayIcon.h"
#include "TestHttpServer.h"
#include "UiFacade.h"
#include "UiFacadeFactory.h"

#include <QMessageBox>
#include <QSignalSpy>

namespace
{
// The host is in the reserved .test domain, so it names no real site. Most tests use this link as
// the first menu entry or as the page to open.
const QString kFirstPage = QStringLiteral("https://pages.example.test/home");

// Reads what the test plug-in recorded. The controller's class there is not known here, so the
// method is called by name. A null controller gives an empty list, which startBranches relies on
// for rows where none is made.
QStringList Calls(QObject* aFacade)
{
    QStringList calls;
    if (aFacade)
        QMetaObject::invokeMethod(aFacade, "Calls", Q_RETURN_ARG(QStringList, calls));
    return calls;
}

// Used twice for one feed: as the id inside it and as the address passed to Parse.
QString FeedUrl()
{
    return QStringLiteral("https://%1/ck/configuration").arg(QLatin1String(RVL_GLOBALS::gProductionServiceHost));
}

// A parsed feed whose menu holds the given links, in order.
CaretakerConfiguration* Configuration(const QStringList& aLinks, QObject* aParent)
{
    // For two links the ids become menuitem:1:item1: and menuitem:2:item2:, as numbering starts at
    // 1. An empty string gives an entry with an empty href, the "entry without a link" of later
    // tests. Links go in as they are, so they must already be valid inside an XML attribute.
    QString entries;
    for (int i = 0; i < aLinks.size(); ++i)
        entries += QStringLiteral("<entry><id>menuitem:%1:item%1:</id><link href=\"%2\"/></entry>").arg(i + 1).arg(aLinks[i]);
    // The two-argument form of arg fills both places in one pass, so a percent sequence inside the
    // entries is not taken for a placeholder.
    const QByteArray feed = QStringLiteral("<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><id>%1</id>%2</feed>")
                                .arg(FeedUrl(), entries)
                                .toUtf8();
    auto* configuration = new CaretakerConfiguration(QStringLiteral("en_GB"), QStringLiteral("4.0.0.0"), aParent);
    // A rejected feed only warns and the object is still returned, so look for this warning first
    // when a page is unexpectedly missing.
    if (configuration->Parse(feed, FeedUrl()) != 0)
        qWarning("the test feed was not accepted");
    IniFile prefs(SystemConfig::GetPrefsIniPath());
    configuration->ProcessItems(prefs, QString());
    return configuration;
}

// Connections of the manager's, the window's and the controller's signals
// that involve the controller or are made for it.
struct Wiring
{
    // Resolved to the live object by Object() at check time, because the controller is a different
    // one in every round.
    const char* object; // "manager", "window", "facade"
    // Text from the SIGNAL macro starts with a code digit, so "row.signal + 1" in the tests is the
    // bare signature.
    const char* signal;
};
// While a controller exists, each signal here must have exactly one receiver. A count of 0 means a
// lost connection, 2 a connection made again without the old one being removed. A connection added
// to or taken from the window needs its row changed here.
const Wiring kWiring[] = {
    {"facade", SIGNAL(unloadPlugin())},
    {"window", SIGNAL(browserDizidoved())},
    {"window", SIGNAL(browserDisconnected())},
    {"window", SIGNAL(removeModalState())},
    {"facade", SIGNAL(trigger())},
    {"facade", SIGNAL(refreshNewItems())},
    {"facade", SIGNAL(statusStart(int))},
    {"facade", SIGNAL(progressStart(int))},
    {"manager", SIGNAL(deviceStateChanged(DeviceNav, QString, QString, QString, bool))},
    {"facade", SIGNAL(relaunchWebView())},
    {"facade", SIGNAL(applicationUpdateIgnored())},
    {"facade", SIGNAL(downloadsPause())},
    {"window", SIGNAL(downloadsPause())},
    {"facade", SIGNAL(downloadsResume())},
    {"window", SIGNAL(downloadsResume())},
    {"manager", SIGNAL(status(QByteArray))},
    {"manager", SIGNAL(association(bool))},
    {"facade", SIGNAL(deviceAssociate(QString))},
    {"manager", SIGNAL(requestUserLogin())},
    {"facade", SIGNAL(authorizationTokenRecieved(QByteArray))},
    {"manager", SIGNAL(authenticationSubstitutionTokenResponse(int, QByteArray))},
    {"facade", SIGNAL(authenticationSubstitutionTokenRequest(QByteArray))},
    {"manager", SIGNAL(validating(bool))},
    {"facade", SIGNAL(lastCommunication())},
    {"manager", SIGNAL(cancelDownloadsRequestSuccessful(bool))},
    {"facade", SIGNAL(downloadAndInstall())},
    {"facade", SIGNAL(requestCancelDownloads())},
    {"facade", SIGNAL(updateApplication(QString))},
    {"facade", SIGNAL(localeChange())},
    {"facade", SIGNAL(loginStatus(bool))},
    {"manager", SIGNAL(progress(ProgressReport))},
    {"facade", SIGNAL(daLaunched())},
    {"facade", SIGNAL(checkInternetDizidovion())},
    {"facade", SIGNAL(proxyAuthenticationRequired(QNetworkProxy, QAuthenticator*))},
    {"facade", SIGNAL(proxyAuthenticationRequiredWebEngine(QUrl, QAuthenticator*, QString))},
    {"facade", SIGNAL(splashScreenOpened())},
};
} // namespace

// The hook, the log capture and the local site last for the whole run; the fixture with its window
// is made anew for each test and each data row. Tests act on the window or emit the controller's
// signals, then check the plug-in's recorded calls, the log lines and the window's state.
class tst_MainWindowWebUi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls this before every test function and before every data row, so rows cannot
    // influence each other through the window.
    void init();

    void wiringOncePerController();
    void wiringCarriesTheTraffic();
    void noPluginNoController();
    void startBranches_data();
    void startBranches();
    void startRetriesUntilTheFeedArrives();
    void showDesktopApp_data();
    void showDesktopApp();
    void openDesktopApp_data();
    void openDesktopApp();
    void gateRefusals_data();
    void gateRefusals();
    void gateAccepts();
    void gateDropsNonWebUrls_data();
    void gateDropsNonWebUrls();
    void showExistingApp();
    void showExistingAppWithoutAPage_data();
    void showExistingAppWithoutAPage();
    void relaunchRaisesTheCount();
    void pageInternetCheck_data();
    void pageInternetCheck();
    void daLaunched();
    void closePlugin_data();
    void closePlugin();

private:
    // Valid only once init has run; the fixture is null in initTestCase.
    MainWindowFixture& Fixture() { return *iFixture; }
    MainWindow& Window() { return *iFixture->window; }
    // Started window (without the real start sequence), start preference
    // on, a feed with the given menu.
    void Prepare(const QStringList& aLinks = {kFirstPage}, bool aStartPreference = true);
    // Maps the names used in the wiring table to objects.
    QObject* Object(const char* aName);
    bool HasLine(const QString& aFunction, const QString& aText);
    // The internet test's site answers 200 (the default is a closed port).
    void SiteAnswers();

    // Members are destroyed in reverse order, so as the first one declared the hook outlives the
    // log, the fixture and the window in it.
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
    std::unique_ptr<MainWindowFixture> iFixture;
    // Log lines gathered by HasLine during one test, so that a line fetched while looking for
    // another can still be found.
    QStringList iLines;
    TestHttpServer iSite;
};

void tst_MainWindowWebUi::initTestCase()
{
    // Checked up front: without the plug-in file most tests would fail later with the less telling
    // message that there is no controller.
    QVERIFY2(QFileInfo::exists(QStringLiteral(RD_TEST_UI_PLUGIN)), RD_TEST_UI_PLUGIN);
    // The hook is created and installed before the factory is first asked for, and the factory is
    // then requested with that same hook. Later calls pass nullptr and work with the instance set
    // up here.
    iHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iHook.get());
    UiFacadeFactory* factory = UiFacadeFactory::GetInstance(iHook.get());
    QVERIFY(factory);
    factory->SetPluginPath(UiFacadeFactory::kWebUIId, QStringLiteral(RD_TEST_UI_PLUGIN));
    iLog.reset(new LogCapture);
    QVERIFY(iSite.listen());
    // The site gives the same answer to any request, so the internet test succeeds whatever path
    // it asks for.
    iSite.setDefaultResponse(TestHttpServer::Response::ok("ok"));
}

void tst_MainWindowWebUi::cleanupTestCase()
{
    // The fixture goes first, so the window is torn down while the log capture still exists.
    iFixture.reset();
    iLog.reset();
}

void tst_MainWindowWebUi::init()
{
    // The old fixture is destroyed before the new one is built. A single reset with the new object
    // would construct it while the old window still existed.
    iFixture.reset();
    // noPluginNoController leaves the factory pointing at a missing file, so the path is restored
    // for every test.
    UiFacadeFactory::GetInstance(nullptr)->SetPluginPath(UiFacadeFactory::kWebUIId, QStringLiteral(RD_TEST_UI_PLUGIN));
    iFixture.reset(new MainWindowFixture);
    // Any internet test goes to a closed local port, never outside.
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue("Environment", "InternetTestUrl", "http://127.0.0.1:9/");
    // The network access the started manager has. Without one the internet
    // test fails at once with the catch-all error, which with two interfaces
    // restarts the window (a new, started core manager) and drops the
    // controller the page was meant for.
    Fixture().Peer().NetworkAccess() = new NetworkAccessManager(&Fixture().Manager());
    // The text is read and dropped, so that lines logged while the fixture was built cannot
    // satisfy a check of the test.
    iLog->Text();
    iLines.clear();
}

void tst_MainWindowWebUi::Prepare(const QStringList& aLinks, bool aStartPreference)
{
    // The start preference comes first, before the feed step below can look at it.
    Fixture().Manager().SetStartDesktopApp(aStartPreference);
    Fixture().Peer().Configuration() = Configuration(aLinks, &Fixture().Manager());
    // The start sequence's flags, as onStart and the feed would set them.
    QMetaObject::invokeMethod(&Window(), "onConfigurationFeedUpdated");
    // Started is set only after the feed step. With the preference on, Prepare thus leaves no
    // controller behind, which showExistingApp depends on.
    Window().SetStarted(true);
    Window().CreateTrayIcon();
}

// Any name other than "manager" or "window" gives the current controller, which is null when none
// exists. Callers therefore skip the facade rows once the plug-in has closed.
QObject* tst_MainWindowWebUi::Object(const char* aName)
{
    if (qstrcmp(aName, "manager") == 0)
        return &Fixture().Manager();
    if (qstrcmp(aName, "window") == 0)
        return &Window();
    return Window().Facade();
}

void tst_MainWindowWebUi::SiteAnswers()
{
    // Replaces the closed port that init wrote, so it has to be called before the page is
    // requested.
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue("Environment", "InternetTestUrl", iSite.url("/").toString());
}

bool tst_MainWindowWebUi::HasLine(const QString& aFunction, const QString& aText)
{
    // New lines are added to those already fetched, so a line stays findable until iLines is
    // cleared. Clear it before checking that something is logged a second time.
    iLines << iLog->Lines();
    // The filter matches anywhere in the line, so the text may be just the beginning of a message.
    return iLines.filter(QStringLiteral("|%1|%2").arg(aFunction, aText)).size() > 0;
}

void tst_MainWindowWebUi::wiringOncePerController()
{
    MainWindow& window = Window();
    QVERIFY(!window.Facade());
    // Before any controller: only the window's own signals exist, unjoined.
    QCOMPARE(SignalReceivers::Of(Fixture().Manager(), SIGNAL(progress(ProgressReport))), 0);

    // Three rounds, because leftovers show only on repetition: a connection that survived the
    // first close would give two receivers in the second round.
    for (int round = 0; round < 3; ++round) {
        window.CreateUiFacade();
        UiFacade* facade = window.Facade();
        QVERIFY(facade);
        // The window owns the controller through the Qt parent, which is also why tests can count
        // controllers with findChildren.
        QCOMPARE(facade->parent(), &window);
        for (const Wiring& row : kWiring)
            QVERIFY2(SignalReceivers::Of(*Object(row.object), row.signal) == 1,
                     qPrintable(QStringLiteral("round %1: %2 %3 has %4 receivers")
                                    .arg(round)
                                    .arg(row.object, row.signal + 1)
                                    .arg(SignalReceivers::Of(*Object(row.object), row.signal))));
        // Signals of the controller the window leaves alone.
        for (const char* signal : {SIGNAL(close()), SIGNAL(statusStop()), SIGNAL(progressStop()), SIGNAL(testDone(quint16)),
                                   SIGNAL(accountSelected(QString))})
            QCOMPARE(SignalReceivers::Of(*facade, signal), 0);

        // Turns null on deletion, which proves below that the closed controller is really
        // destroyed.
        QPointer<UiFacade> old(facade);
        emit facade->unloadPlugin();
        QVERIFY(!window.Facade());
        // Nothing returns to the event loop here, so the deferred deletion has to be delivered
        // explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(old.isNull());
        // What outlives the controller: the window's signals to the manager
        // and the manager's progress, made once.
        const QStringList outliving{"browserDizidoved()", "browserDisconnected()", "downloadsPause()", "downloadsResume()",
                                    "progress(ProgressReport)"};
        // The facade rows are skipped, since their object no longer exists.
        for (const Wiring& row : kWiring) {
            if (qstrcmp(row.object, "facade") == 0)
                continue;
            // Signals on the list keep their one receiver after the close; the others, such as
            // status(QByteArray) and removeModalState(), must fall back to 0.
            const int expected = outliving.contains(QLatin1String(row.signal + 1)) ? 1 : 0;
            QVERIFY2(SignalReceivers::Of(*Object(row.object), row.signal) == expected, row.signal + 1);
        }
    }
}

void tst_MainWindowWebUi::wiringCarriesTheTraffic()
{
    MainWindow& window = Window();
    window.CreateUiFacade();
    UiFacade* facade = window.Facade();
    QVERIFY(facade);
    // Drops what the plug-in recorded while it was created, so the comparison below can be for the
    // exact list.
    QMetaObject::invokeMethod(facade, "ClearCalls");

    // The manager's notices reach the controller.
    emit Fixture().Manager().status(QByteArray("abc"));
    emit Fixture().Manager().validating(true);
    emit Fixture().Manager().association(false);
    emit Fixture().Manager().cancelDownloadsRequestSuccessful(true);
    emit window.removeModalState();
    // The list is compared whole, which checks the order of delivery as well as the arguments.
    // Flags appear as 1 or 0, and the byte array only by its length.
    QCOMPARE(Calls(facade), (QStringList{"onStatus(3 bytes)", "onValidating(1)", "onDeviceAssociation(0)",
                                         "onCancelDownloadsRequestSuccessful(1)", "onRemoveModalState()"}));
    DeviceNav device(L"tb0000k00001", L"usbid", 0x7E2D, 0x564C);
    QMetaObject::invokeMethod(facade, "ClearCalls");
    emit Fixture().Manager().deviceStateChanged(device, "date", "rsid", "vehicle", true);
    // One call for one signal: a double connection would show up here as two.
    QCOMPARE(Calls(facade).size(), 1);
    QVERIFY(Calls(facade).first().startsWith("onDeviceStateChanged(tb0000k00001"));

    // The page's requests that the manager relays as its own signals.
    QSignalSpy associate(&Fixture().Manager(), SIGNAL(deviceAssociate(QString)));
    QSignalSpy token(&Fixture().Manager(), SIGNAL(authorizationTokenRecieved(QByteArray)));
    QSignalSpy substitution(&Fixture().Manager(), SIGNAL(authenticationSubstitutionTokenRequest(QByteArray)));
    emit facade->deviceAssociate("user");
    emit facade->authorizationTokenRecieved("token");
    emit facade->authenticationSubstitutionTokenRequest("request");
    QCOMPARE(associate.size(), 1);
    QCOMPARE(associate.first().first().toString(), QStringLiteral("user"));
    QCOMPARE(token.size(), 1);
    QCOMPARE(substitution.size(), 1);

    // The page's request to change the language opens the preferences
    // window (its entry line at least, until it is built).
    iLog->Text();
    emit facade->localeChange();
    // The splash screen's opening must also close the graphics message; the last two checks below
    // cover both steps.
    emit facade->splashScreenOpened();
    QVERIFY(HasLine("MainWindow::onLocaleClicked", "Enter."));
    QVERIFY(HasLine("MainWindow::onSplashScreenOpened", "Enter."));
    QVERIFY(HasLine("MainWindow::CloseGraphicsMessage", "Enter."));
}

void tst_MainWindowWebUi::noPluginNoController()
{
    // The loaded producer is dropped and the file is gone: the factory has
    // no controller to give (init points it back at the plug-in).
    UiFacadeFactory* factory = UiFacadeFactory::GetInstance(nullptr);
    // Changing the path alone would not be enough while the producer from the earlier load is
    // still held.
    factory->Clear();
    factory->SetPluginPath(UiFacadeFactory::kWebUIId, Fixture().iFolder.filePath("missing.so"));
    MainWindow& window = Window();
    window.CreateUiFacade();
    QVERIFY(!window.Facade());
    // Without a controller none of its wiring is made; a receiver here would be connected to
    // nothing useful and would be joined again later.
    QCOMPARE(SignalReceivers::Of(window, SIGNAL(browserDizidoved())), 0);
    // At internet loss the start skips its screen.
    Fixture().Manager().SetStartDesktopApp(true);
    window.SetStarted(true);
    Fixture().Peer().State() = CheckInternetDizidovion;
    // The start still reports true, although there is no controller to show the screen on. The "no
    // internet" row of startBranches covers the same state with a controller.
    QVERIFY(window.StartDesktopApp());
    QVERIFY(!window.Facade());
    // The gate still keeps the page for the internet test.
    Fixture().Peer().State() = ApplicationState(29);
    window.onShowUrlInRovanta(kFirstPage);
    // The page is kept in its completed form even though nothing can display it yet.
    QCOMPARE(window.PendingUrl(), Fixture().Manager().ReplaceParametersURL(kFirstPage));
    QVERIFY(!window.Facade());
}

// The columns up to "state" are the conditions, the rest the outcome. "result" is the return
// value, "retry" whether a new timer appears, and "calls" what the controller recorded. An empty
// "line" means that the log is not checked.
void tst_MainWindowWebUi::startBranches_data()
{
    QTest::addColumn<bool>("preference");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("feedError");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<QStringList>("calls");

    const QStringList none;
    // The preference is tested before everything else: the window is ready and started, yet the
    // start answers false. It is the only row that does.
    QTest::newRow("preference off") << false << true << true << false << 29 << false << QString() << false << none;
    // The log line is the evidence of the start here, as the row expects no recorded call.
    QTest::newRow("ready and started") << true << true << true << false << 29 << true << "Starting the desktop app"
                                       << false << none;
    // Missing internet takes precedence over the missing feed: the screen is shown and no retry is
    // set up.
    QTest::newRow("no internet") << true << false << true << false << int(CheckInternetDizidovion) << true
                                 << "No internet showing dialog" << false
                                 << QStringList{"ShowNoInternetSplashScreen(set)"};
    // The two blanks before "are" belong to the logged text. The digits are the two conditions;
    // this row lacks the feed and the next lacks the start, and either one alone causes a retry.
    QTest::newRow("feed awaited")
        << true << false << true << false << 29 << true
        << "delaying the start of the Desktop app as the conditions (CF done 0 Hotfix applied 1)  are not met" << true
        << none;
    QTest::newRow("not started") << true << true << false << false << 29 << true
                                 << "delaying the start of the Desktop app as the conditions (CF done 1 Hotfix applied "
                                    "0)  are not met"
                                 << true << none;
    // A failed download ends the waiting: the conditions are as unmet as in the "feed awaited"
    // row, but no timer is made. The result is still true.
    QTest::newRow("feed failed")
        << true << false << true << true << 29 << true
        << "Desktop app cannot start as the conditions (CF done 0 CF error 1 Hotfix applied 1) are not met" << false
        << none;
}

void tst_MainWindowWebUi::startBranches()
{
    QFETCH(bool, preference);
    QFETCH(bool, ready);
    QFETCH(bool, started);
    QFETCH(bool, feedError);
    QFETCH(int, state);
    QFETCH(bool, result);
    QFETCH(QString, line);
    QFETCH(bool, retry);
    QFETCH(QStringList, calls);

    MainWindow& window = Window();
    // Set before onShowDesktopApp below, which looks at the preference too.
    Fixture().Manager().SetStartDesktopApp(preference);
    // The members the start sequence sets.
    if (ready)
        window.onShowDesktopApp(); // also opens when started: not yet
    if (feedError)
        QMetaObject::invokeMethod(&window, "onConfigurationDownloadError");
    QCOMPARE(window.ConfigurationFeedError(), feedError);
    // Only after the ready step: on a window already started, that step would open the web UI
    // itself and spoil the row.
    if (started)
        window.SetStarted(true);
    Fixture().Peer().State() = ApplicationState(state);
    // Lines from the preparation are dropped, so the check below sees only what StartDesktopApp
    // writes.
    iLog->Text();
    // The timers are counted before and after, so those that exist for other reasons do not
    // matter.
    const int timersBefore = window.findChildren<RegisteredTimer*>().size();

    QCOMPARE(window.StartDesktopApp(), result);
    if (!line.isEmpty())
        QVERIFY2(HasLine("MainWindow::StartDesktopApp", line), qPrintable(iLines.join('\n')));
    QCOMPARE(window.findChildren<RegisteredTimer*>().size() > timersBefore, retry);
    // When no controller was made this compares two empty lists.
    QCOMPARE(Calls(window.Facade()), calls);
}

void tst_MainWindowWebUi::startRetriesUntilTheFeedArrives()
{
    MainWindow& window = Window();
    MainWindow::Timings timings;
    // Short, so that several retries fit into the waiting checks below.
    timings.startDesktopAppRetryMs = 20;
    window.SetTimings(timings);
    Fixture().Manager().SetStartDesktopApp(true);
    window.SetStarted(true);
    iLog->Text();
    QVERIFY(window.StartDesktopApp());
    const QString delaying = QStringLiteral("delaying the start of the Desktop app");
    int delays = 0;
    // The expression is evaluated repeatedly and adds up the lines found since the last read.
    // Three of them prove that a retry sets up the next one, not just a single second attempt.
    QTRY_VERIFY((delays += iLog->Text().count(delaying)) >= 3);
    // The feed arrives: the next retry opens the web UI once and stops.
    Fixture().Peer().Configuration() = Configuration({kFirstPage}, &Fixture().Manager());
    QMetaObject::invokeMethod(&window, "onConfigurationFeedUpdated");
    QTRY_VERIFY(window.Facade());
    // The first wait lets a retry still under way finish, and its lines are dropped. The second
    // spans five retry periods of 20 ms and must stay silent.
    QTest::qWait(100);
    iLog->Text();
    QTest::qWait(100);
    QVERIFY(!iLog->Text().contains(delaying));
    QCOMPARE(window.PendingUrl(), Fixture().Manager().ReplaceParametersURL(kFirstPage));
    // One controller only, although the start was attempted several times.
    QVERIFY(window.findChildren<UiFacade*>().size() == 1);
}

void tst_MainWindowWebUi::showDesktopApp_data()
{
    QTest::addColumn<bool>("preference");
    QTest::addColumn<bool>("localeChanging");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("opens");
    // The page opens only with the preference on and the window started; each of the other two
    // rows takes one of these away.
    QTest::newRow("opens") << true << false << true << true;
    QTest::newRow("preference off") << false << false << true << false;
    QTest::newRow("not started") << true << false << false << false;
}

void tst_MainWindowWebUi::showDesktopApp()
{
    QFETCH(bool, preference);
    QFETCH(bool, localeChanging);
    QFETCH(bool, started);
    QFETCH(bool, opens);
    MainWindow& window = Window();
    Fixture().Manager().SetStartDesktopApp(preference);
    if (started)
        window.SetStarted(true);
    // Set before onShowDesktopApp, which takes the page to open from the menu of this feed.
    Fixture().Peer().Configuration() = Configuration({kFirstPage}, &Fixture().Manager());
    if (localeChanging)
        window.onLocaleChanged();
    window.onShowDesktopApp();
    // True in the rows that do not open as well: the arrival of the feed is remembered whether or
    // not a page may be shown.
    QVERIFY(window.ConfigurationReady());
    QCOMPARE(window.Facade() != nullptr, opens);
    // The pending page and the controller go together: either both are set or neither is.
    QCOMPARE(window.PendingUrl().isEmpty(), !opens);
}

void tst_MainWindowWebUi::openDesktopApp_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<bool>("configuration");
    QTest::addColumn<QString>("line");
    // Two entries, of which only the first is opened.
    QTest::newRow("first menu item") << QStringList{kFirstPage, "https://pages.example.test/second"} << true
                                     << "theLink " + kFirstPage;
    // An empty menu and a missing configuration are handled alike, down to the same log line.
    QTest::newRow("no menu items") << QStringList{} << true
                                   << "Cannot start the DA as either the configuration or menu item is empty.";
    QTest::newRow("no configuration") << QStringList{} << false
                                      << "Cannot start the DA as either the configuration or menu item is empty.";
    // The menu is not empty, so the code gets as far as taking the first link and logs it as
    // empty. This is a different path from the two rows above, with the same outcome for the user.
    QTest::newRow("entries without links") << QStringList{QString(), QString()} << true << "theLink ";
}

void tst_MainWindowWebUi::openDesktopApp()
{
    QFETCH(QStringList, links);
    QFETCH(bool, configuration);
    QFETCH(QString, line);
    MainWindow& window = Window();
    // The configuration is replaced in every row, with null for the last case, so nothing the
    // fixture may have set is used.
    Fixture().Peer().Configuration() = configuration ? Configuration(links, &Fixture().Manager()) : nullptr;
    iLog->Text();
    window.onOpenDesktopApp(false); // not started: nothing
    QVERIFY(!window.Facade());
    window.SetStarted(true);
    window.onOpenDesktopApp(false);
    QVERIFY2(HasLine("MainWindow::OpenDesktopApp", line), qPrintable(iLines.join('\n')));
    // The expected result follows from the first link alone: two entries with empty links give
    // false, just like no entries.
    const bool page = !links.isEmpty() && !links.first().isEmpty();
    QCOMPARE(window.Facade() != nullptr, page);
    // Without a page the menu entry says why none comes.
    const auto messages = window.findChildren<QMessageBox*>(QStringLiteral("NoPageMessage"));
    // The message is found by its object name, so renaming it in the window breaks this check and
    // those of showExistingAppWithoutAPage.
    QCOMPARE(messages.size(), page ? 0 : 1);
    if (!page)
        QVERIFY(messages.first()->isVisible());
}

// "allow" and "box" are the digits expected in the log line. They tell which obstacle was met:
// open first-run settings turn the first to 0, a device message box turns the second to 1. For the
// other rows the state or the empty address is the reason.
void tst_MainWindowWebUi::gateRefusals_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("allow");
    QTest::addColumn<QString>("box");
    QTest::newRow("first-run settings") << kFirstPage << 29 << "settings" << "0" << "0";
    QTest::newRow("device message box") << kFirstPage << 29 << "messagebox" << "1" << "1";
    QTest::newRow("rescue mode") << kFirstPage << int(DeviceInRescueMode) << "" << "1" << "0";
    // The %IPADDRESS% placeholder cannot be filled, and then the whole address becomes empty, not
    // just that part of it.
    QTest::newRow("completes to nothing") << "https://pages.example.test/%IPADDRESS%/x" << 29 << "" << "1" << "0";
    QTest::newRow("empty") << "" << 29 << "" << "1" << "0";
}

void tst_MainWindowWebUi::gateRefusals()
{
    QFETCH(QString, url);
    QFETCH(int, state);
    QFETCH(QString, obstacle);
    QFETCH(QString, allow);
    QFETCH(QString, box);
    MainWindow& window = Window();
    Fixture().Peer().State() = ApplicationState(state);
    // The settings dialog blocks as the window's current dialog, whereas the message box is looked
    // up among its children.
    if (obstacle == "settings")
        window.SetCurrentDialog(new DefaultSettingsDialog(SystemConfig::GetPrefsIniPath(), {}, &window));
    else if (obstacle == "messagebox")
        // Hidden and below another child: still found.
        new DeviceMessageBox(DeviceNav(L"tb0000k00001", L"usbid", 0x7E2D, 0x564C), new QWidget(&window));
    // A known starting policy, so that a refused page that still changed it would be noticed.
    Fixture().iShell->policy = Platform::ApplicationShell::Accessory;
    // Completed through the same manager call the window uses, so the expected line does not
    // repeat the replacement rules.
    const QString completed = Fixture().Manager().ReplaceParametersURL(url);
    if (url.contains("IPADDRESS"))
        QVERIFY(completed.isEmpty());
    iLog->Text();

    window.onShowUrlInRovanta(url);
    // All four values are filled in one pass, so percent escapes in the address cannot be mistaken
    // for placeholders.
    const QString line = QStringLiteral("Desktop application not launched for %1, allow to show the url %2, "
                                        "application state %3 and CKEnvDifferMsgBoxDisplayed %4")
                             .arg(completed, allow, CaretakerManager::ApplicationStateToString(ApplicationState(state)), box);
    QVERIFY2(HasLine("MainWindow::onShowUrlInRovanta", line), qPrintable(iLines.join('\n')));
    QVERIFY(!window.Facade());
    // A refused page is forgotten. That differs from a page that passes the gate but finds no
    // controller, which stays pending in noPluginNoController.
    QVERIFY(window.PendingUrl().isEmpty());
    QCOMPARE(Fixture().iShell->policy, Platform::ApplicationShell::Accessory);
}

void tst_MainWindowWebUi::gateAccepts()
{
    MainWindow& window = Window();
    // The internet test has to succeed here, as the page is handed to the controller only after
    // its answer.
    SiteAnswers();
    Fixture().iShell->policy = Platform::ApplicationShell::Accessory;
    // A preferences window open does not stop a page.
    window.SetCurrentDialog(new PreferencesDialog(QString(), {}, {}, 0, true, false, nullptr, false, false, false, &window));
    // The site is shared by all tests, so its requests are counted from here.
    const int siteRequests = iSite.requests().size();
    window.onShowUrlInRovanta(kFirstPage);
    const QString completed = Fixture().Manager().ReplaceParametersURL(kFirstPage);
    // The first line logs the address as it came in, the second the completed one.
    QVERIFY(HasLine("MainWindow::onShowUrlInRovanta", "opening url in desktop app " + kFirstPage + " "));
    QVERIFY(HasLine("MainWindow::onShowUrlInRovanta", "The URL to open in DA is: " + completed));
    QVERIFY(window.Facade());
    QCOMPARE(window.PendingUrl(), completed);
    // An accepted page switches the application to the regular policy, before the internet test
    // has answered.
    QCOMPARE(Fixture().iShell->policy, Platform::ApplicationShell::Regular);

    // The internet test answers: the page opens in the same controller, and
    // the window was not restarted on the way.
    UiFacade* facade = window.Facade();
    // The answer arrives through the event loop, hence the long limit. The comma after the address
    // selects the call that opens a page, as opposed to the plain ShowWebView() that only brings
    // it forward.
    QTRY_VERIFY_WITH_TIMEOUT(Calls(facade).filter("ShowWebView(" + completed + ", ").size() == 1, 20000);
    QCOMPARE(window.Facade(), facade);
    // Exactly one internet test for one page.
    QCOMPARE(iSite.requests().size(), siteRequests + 1);
    // A restart of the window would have made a new manager, so zero means that the page took the
    // direct way.
    QCOMPARE(Fixture().managersMade, 0);

    // A second page keeps the controller and replaces the page.
    window.onShowUrlInRovanta("https://pages.example.test/other");
    QCOMPARE(window.Facade(), facade);
    QCOMPARE(window.PendingUrl(), Fixture().Manager().ReplaceParametersURL("https://pages.example.test/other"));
    QCOMPARE(window.findChildren<UiFacade*>().size(), 1);
    // The filter uses the new address, so the call recorded for the first page does not count.
    QTRY_VERIFY_WITH_TIMEOUT(Calls(facade).filter("ShowWebView(" + window.PendingUrl() + ", ").size() == 1, 20000);
    QCOMPARE(Fixture().managersMade, 0);
}

void tst_MainWindowWebUi::gateDropsNonWebUrls_data()
{
    QTest::addColumn<QString>("url");
    // Well-formed addresses that are not web pages must be stopped as well as malformed ones. The
    // last two rows fail for other reasons: one has no scheme, the other has the right scheme but
    // no host.
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("javascript") << "javascript:alert(1)";
    QTest::newRow("custom scheme") << "rovanta://open";
    QTest::newRow("relative") << "pages/home";
    QTest::newRow("no host") << "http:///home";
}

void tst_MainWindowWebUi::gateDropsNonWebUrls()
{
    QFETCH(QString, url);
    MainWindow& window = Window();
    // No dialog is open and no special state is set, so the address itself is the only possible
    // reason for the refusal.
    window.onShowUrlInRovanta(url);
    QVERIFY(!window.Facade());
    QVERIFY(window.PendingUrl().isEmpty());
    QVERIFY2(HasLine("MainWindow::onShowUrlInRovanta", "Desktop application not launched: only http and https pages are shown"),
             qPrintable(iLines.join('\n')));
    // Looks for the objects themselves, as Facade() alone would miss a controller that was created
    // and then dropped.
    QCOMPARE(window.findChildren<UiFacade*>().size(), 0);
}

void tst_MainWindowWebUi::showExistingApp()
{
    MainWindow& window = Window();
    // Gives the window a tray icon and a feed with one page, but no controller yet.
    Prepare();
    QVERIFY(window.TrayIcon());
    // Hidden tray icon: nothing.
    window.TrayIcon()->hide();
    window.ShowExistingApp();
    QVERIFY(!window.Facade());
    // Shown, no controller: opens the first menu item.
    window.TrayIcon()->show();
    window.ShowExistingApp();
    QVERIFY(window.Facade());
    QCOMPARE(window.PendingUrl(), Fixture().Manager().ReplaceParametersURL(kFirstPage));
    // With a controller: brought to the front.
    QMetaObject::invokeMethod(window.Facade(), "ClearCalls");
    // Goes through the slot instead of the method, so this way in is covered too.
    QMetaObject::invokeMethod(&window, "onShowExistingApp");
    // A single call without an address: the page already open is brought forward and not loaded
    // again.
    QCOMPARE(Calls(window.Facade()), QStringList{"ShowWebView()"});
}

// Asked from the desktop to show itself before a feed names a page (right
// after the installation, no tray to click): the dialog on the screen comes
// to the front, or else a message says why no page comes; asked before the
// start, once started. A feed of menu entries without links (the default
// feed of a first start) names no page either.
void tst_MainWindowWebUi::showExistingAppWithoutAPage_data()
{
    QTest::addColumn<QStringList>("links"); // the feed's menu entries
    QTest::addColumn<bool>("beforeStart");
    QTest::addColumn<bool>("dialog");
    // The rows vary three things: whether the feed has entries, whether the request came before
    // the start, and whether a dialog is open. An open dialog takes the place of the message in
    // both kinds of feed.
    QTest::newRow("a message") << QStringList() << false << false;
    QTest::newRow("asked before the start: a message once started") << QStringList() << true << false;
    QTest::newRow("a dialog open: that one") << QStringList() << false << true;
    QTest::newRow("entries without links: a message") << QStringList{QString(), QString()} << false << false;
    QTest::newRow("entries without links, a dialog open: that one") << QStringList{QString()} << false << true;
}

void tst_MainWindowWebUi::showExistingAppWithoutAPage()
{
    QFETCH(QStringList, links);
    QFETCH(bool, beforeStart);
    QFETCH(bool, dialog);
    MainWindow& window = Window();
    // Searches anew at each call, so it can be used before and after the message appears.
    const auto messages = [&window] { return window.findChildren<QMessageBox*>(QStringLiteral("NoPageMessage")); };
    if (beforeStart) {
        // Too early to show anything, but the request must be remembered: the start's own step
        // produces the message further down.
        window.ShowExistingApp();
        QVERIFY(messages().isEmpty());
    }
    // The start preference is off, so a message can only come from the request to show the window,
    // not from an automatic start.
    Prepare(links, false);
    // Entries without links still count as menu items, so an empty page is not the same as an
    // empty menu.
    QCOMPARE(Fixture().Manager().Configuration()->MenuItems().size(), links.size());
    // Made in every row but registered as the current dialog only in some. In the others it has to
    // stay hidden, so an unregistered child must not be brought up.
    auto* current = new RoundDialog(false, false, false, &window);
    if (dialog)
        window.SetCurrentDialog(current);
    if (beforeStart)
        QMetaObject::invokeMethod(&window, "onChooseEntryAtStart"); // the start's step
    else
        window.ShowExistingApp();

    QVERIFY(!window.Facade());
    QCOMPARE(current->isVisible(), dialog);
    if (dialog) {
        QVERIFY(messages().isEmpty());
        // The window lets go of the dialog before the fixture is torn down.
        window.SetCurrentDialog(nullptr);
        return;
    }
    QCOMPARE(messages().size(), 1);
    QMessageBox* message = messages().first();
    QVERIFY(message->isVisible());
    // Not modal, so the rest of the program stays usable while the message is up.
    QVERIFY(!message->isModal());
    QCOMPARE(message->windowTitle(), QStringLiteral("Rovanta Dizidov"));
    QCOMPARE(message->text(),
             QStringLiteral("Rovanta Dizidov is running, but its page cannot be shown yet: the program has not received "
                            "its configuration from the Vorlix services. Check the internet connection and try again in "
                            "a moment."));
    // Asked again: the same message.
    window.ShowExistingApp();
    // The lists compare pointers: the message is the same object, and no second one was stacked on
    // it.
    QCOMPARE(messages(), QList<QMessageBox*>{message});
}

void tst_MainWindowWebUi::relaunchRaisesTheCount()
{
    MainWindow& window = Window();
    MainWindow::Timings timings;
    // Short, yet still a timer: the count cannot change before control returns to the event loop,
    // which the check directly after the signal uses.
    timings.relaunchWebViewMs = 10;
    window.SetTimings(timings);
    Prepare();
    window.OpenDesktopApp();
    UiFacade* facade = window.Facade();
    QVERIFY(facade);
    QMetaObject::invokeMethod(facade, "ClearCalls");
    // Two relaunches in a row show that the count adds up and that the same controller serves
    // both.
    for (int count = 1; count <= 2; ++count) {
        emit facade->relaunchWebView();
        QCOMPARE(window.WebViewRelaunchCount(), count - 1); // not before the delay
        QTRY_COMPARE(window.WebViewRelaunchCount(), count);
        QCOMPARE(window.Facade(), facade);
    }
    // One close per relaunch. The view is taken down and shown again inside the controller that
    // stays.
    QCOMPARE(Calls(facade).filter("CloseWebView"), (QStringList{"CloseWebView(0)", "CloseWebView(0)"}));
    // The plug-in closes: the count starts again.
    emit facade->unloadPlugin();
    // A new controller thus starts with no failures held against it.
    QCOMPARE(window.WebViewRelaunchCount(), 0);
}

void tst_MainWindowWebUi::pageInternetCheck_data()
{
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("stateAfter");
    // A working connection is reported as 1 and leaves the state alone.
    QTest::newRow("connected") << true << 29 << "SendInternetStatus(1)" << 29;
    // The site answers, but while the manager's state still says that the internet is missing, the
    // page is told 0 and the state stays.
    QTest::newRow("connected, still waiting for the internet")
        << true << int(CheckInternetDizidovion) << "SendInternetStatus(0)" << int(CheckInternetDizidovion);
    // A failed test also moves the manager into the state for missing internet.
    QTest::newRow("no connection") << false << 29 << "SendInternetStatus(0)" << int(CheckInternetDizidovion);
}

void tst_MainWindowWebUi::pageInternetCheck()
{
    QFETCH(bool, serverUp);
    QFETCH(int, state);
    QFETCH(QString, status);
    QFETCH(int, stateAfter);
    // A server of its own and not the shared one, because a row may have to close it.
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setDefaultResponse(TestHttpServer::Response::ok("ok"));
    QString url = server.url("/").toString();
    if (!serverUp) {
        // The port is read while the server still listens. After the close nothing is expected to
        // answer there, which makes the failure quick and local.
        const quint16 port = server.port();
        server.close();
        url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    }
    // Written before the check is requested, over the address that init put there.
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue("Environment", "InternetTestUrl", url);

    MainWindow& window = Window();
    // The network access the started manager would have.
    if (!Fixture().Peer().NetworkAccess())
        Fixture().Peer().NetworkAccess() = new NetworkAccessManager(&Fixture().Manager());
    window.CreateUiFacade();
    // Guarded, because a restart of the window would delete the controller during the wait.
    QPointer<UiFacade> facade = window.Facade();
    QVERIFY(facade);
    Fixture().Peer().State() = ApplicationState(state);
    QMetaObject::invokeMethod(facade, "ClearCalls");
    emit facade->checkInternetDizidovion();
    // The wait also ends when the controller disappears, so the next check can name that cause
    // instead of running into the time limit.
    QTRY_VERIFY_WITH_TIMEOUT(facade.isNull() || Calls(facade).filter("SendInternetStatus").size() == 1, 20000);
    QVERIFY2(facade, "the controller was dropped (restart?)");
    QCOMPARE(Calls(facade).filter("SendInternetStatus").first(), status);
    // The screen for missing internet belongs to a failed test only. In the row that is still
    // waiting the status is 0 as well, but no new screen is shown.
    QCOMPARE(Calls(facade).contains("ShowNoInternetSplashScreen(set)"), !serverUp);
    QCOMPARE(int(Fixture().Manager().State()), stateAfter);
    if (!serverUp)
        QVERIFY(HasLine("MainWindow::onInternetDizidovionTestedForDA", "Internet connection failed"));
    // The request is gone once its answer was handled.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The request object is deleted later, not inside its own answer, so the pending deletion is
    // delivered first.
    QCOMPARE(window.findChildren<CheckInternetRequest*>().size(), 0);
}

void tst_MainWindowWebUi::daLaunched()
{
    MainWindow& window = Window();
    MainWindow::Timings timings;
    // The graphics check follows the launch after this delay, on a timer.
    timings.graphicsCheckMs = 10;
    window.SetTimings(timings);
    window.CreateUiFacade();
    UiFacade* facade = window.Facade();

    // Nothing in front: the graphics check follows.
    emit facade->daLaunched();
    QVERIFY(HasLine("MainWindow::onDALaunched", "DA has been launched"));
    QTRY_VERIFY(HasLine("MainWindow::onShowGraphicsCheck", "Enter."));
    // The timer removes itself once it has fired. The count must be 0 here, because the second
    // part uses it to show that no new check was scheduled.
    QTRY_COMPARE(window.findChildren<RegisteredTimer*>().size(), 0);

    // The preferences window and a device message box come to the front.
    auto* preferences = new PreferencesDialog(QString(), {}, {}, 0, true, false, nullptr, false, false, false, &window);
    window.SetCurrentDialog(preferences);
    auto* box = new DeviceMessageBox(DeviceNav(L"tb0000k00001", L"usbid", 0x7E2D, 0x564C), &window);
    // Explicitly hidden, so its visibility at the end can only come from the reaction to the
    // launch.
    box->hide();
    // Both the gathered and the unread lines are dropped, or lines from the first launch could
    // satisfy the checks below.
    iLines.clear();
    iLog->Text();
    emit facade->daLaunched();
    QVERIFY(HasLine("MainWindow::AcitivateDialog", "Activating dialog"));
    QVERIFY(HasLine("MainWindow::onDALaunched", "Activating device environment message box"));
    QVERIFY(preferences->isVisible());
    QCOMPARE(preferences->focusPolicy(), Qt::StrongFocus);
    QVERIFY(box->isVisible());
    QCOMPARE(box->focusPolicy(), Qt::StrongFocus);
    // With a dialog to bring forward, the graphics check is not scheduled.
    QCOMPARE(window.findChildren<RegisteredTimer*>().size(), 0);
    box->hide();
    preferences->hide();
}

// "dockRemoved" tells whether closing the web UI gives up the regular policy. The preferences and
// the first-run settings still need it while they are open; another dialog does not keep it.
void tst_MainWindowWebUi::closePlugin_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<bool>("dockRemoved");
    QTest::newRow("no dialog") << "" << true;
    QTest::newRow("preferences") << "preferences" << false;
    QTest::newRow("first-run settings") << "settings" << false;
    QTest::newRow("other dialog") << "round" << true;
}

void tst_MainWindowWebUi::closePlugin()
{
    QFETCH(QString, dialog);
    QFETCH(bool, dockRemoved);
    MainWindow& window = Window();
    // Opened through the gate, since that is what switches the policy to regular; creating the
    // controller directly would not show the change back.
    window.onShowUrlInRovanta(kFirstPage);
    UiFacade* facade = window.Facade();
    QVERIFY(facade);
    QCOMPARE(Fixture().iShell->policy, Platform::ApplicationShell::Regular);
    // The dialog is opened after the page, because open first-run settings would make the gate
    // refuse it.
    if (dialog == "preferences")
        window.SetCurrentDialog(new PreferencesDialog(QString(), {}, {}, 0, true, false, nullptr, false, false, false, &window));
    else if (dialog == "settings")
        window.SetCurrentDialog(new DefaultSettingsDialog(SystemConfig::GetPrefsIniPath(), {}, &window));
    else if (dialog == "round")
        window.SetCurrentDialog(new RoundDialog(false, false, false, &window));
    // The spy is set up before the close, as the signal is sent during it.
    QSignalSpy disconnected(&window, SIGNAL(browserDisconnected()));
    QPointer<UiFacade> old(facade);

    emit facade->unloadPlugin();
    // Deleted later, not while its signal is delivered; it sends nothing more.
    QVERIFY(!old.isNull());
    // The closed controller still exists at this point and sends a signal on purpose. The missing
    // log line below proves that it was already disconnected.
    emit facade->daLaunched();
    QVERIFY(!window.Facade());
    QCOMPARE(window.WebViewRelaunchCount(), 0);
    QCOMPARE(disconnected.size(), 1);
    // Compared as "not regular", so the test does not fix which other policy is chosen.
    QCOMPARE(Fixture().iShell->policy != Platform::ApplicationShell::Regular, dockRemoved);
    QVERIFY(HasLine("MainWindow::ClosePlugin", "deleting controller"));
    QVERIFY(!HasLine("MainWindow::onDALaunched", "DA has been launched"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(old.isNull());

    // A second close without a controller only resets the count.
    window.ClosePlugin();
    // Still one signal in total: the window must not announce a second disconnect for a controller
    // that was already gone.
    QCOMPARE(disconnected.size(), 1);
}

// As the class with Q_OBJECT is defined in this source file, its moc output is included after it.
QTEST_MAIN(tst_MainWindowWebUi)
#include "tst_MainWindowWebUi.moc"
