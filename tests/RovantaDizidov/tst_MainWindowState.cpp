// The main window's answers to device and application state: the busy test,
// the tray and menu steps of a device announcement, what the web UI is told
// on an application state change (reporting state, no-internet screen and
// its recheck, the web UI around a device's rescue mode, the update bar, the
// update notice), the progress text in rescue mode, the delayed completion
// of an in-dash unit, the community-content entry and the web UI's address.
#include "MainWindowFixture.h"
#include "NullUiFacade.h"

#include "CaretakerConfiguration.h"
#include "DeviceStatusInlineServer.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "PreferencesDialog.h"
#include "RecordingNavUnitManager.h"
#include "RegisteredTimer.h"
#include "SystemTrayIcon.h"
#include "UiFacade.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace {
// The defaults matter to the expectations below: product 0x564C is the one the rescue rows name
// "protocol 3/4", which keeps its web UI after a rescue, and the ID tb0000k00001 comes back in the
// recovery text of updateBar_data.
DeviceNav Device(DeviceState aState, unsigned long aProductId = 0x564C, const wchar_t* aMUID = L"tb0000k00001")
{
    DeviceNav device(aMUID, L"usbid", 0x7E2D, aProductId);
    device.SetState(aState);
    return device;
}

// A web-UI controller that records every operation called on it, each as
// "Operation(arg, arg)" with booleans as 0 or 1 and enumerations as numbers.
class RecordingFacade : public NullUiFacade
{
public:
    explicit RecordingFacade(QObject* aParent = nullptr)
        : NullUiFacade(aParent)
    {
    }

    // Entries stand in call order, and several tests compare the whole list, so the order of the
    // window's calls is part of what is tested. A test clears the list right before the step it
    // wants to judge.
    QStringList calls;
    // Whether the signals were blocked when the web view was closed.
    bool blockedOnClose = false;

    // Pointers are recorded only as set or null, so that the expected strings do not depend on
    // addresses.
    static QString Set(const void* aPointer) { return aPointer ? QStringLiteral("set") : QStringLiteral("null"); }

    // Picks the recorded calls of one operation. The pattern is anchored at the start and ends
    // with the opening bracket, so the name must match in full: "ShowWebView" finds both
    // overloads, "ShowWebView()" and "ShowWebView(, null, ...", but not "CloseWebView(1)". The
    // name goes into the pattern unescaped and must therefore be a plain identifier.
    QStringList Named(const QString& aOperation) const
    {
        return calls.filter(QRegularExpression(QStringLiteral("^%1\\(").arg(aOperation)));
    }

    void ShowWebView(const QString& aUrl, NetworkAccessManager* aNetworkAccess, UiFacadeDefs::ApplicationUpdate aUpdate,
                     const QString& aApplicationName, bool aInternetReconnected, int aRelaunchCount,
                     QWidget* aParent) override
    {
        // The two-argument arg() fills %1 and %2 in one pass; each arg() after it fills the lowest
        // number left, so the chain has to keep the order of the parameters. An empty address
        // leaves nothing before the first comma, as in "ShowWebView(, null, 6, ...".
        calls << QStringLiteral("ShowWebView(%1, %2, %3, %4, %5, %6, %7)")
                     .arg(aUrl, Set(aNetworkAccess))
                     .arg(int(aUpdate))
                     .arg(aApplicationName)
                     .arg(aInternetReconnected ? 1 : 0)
                     .arg(aRelaunchCount)
                     .arg(Set(aParent));
    }
    void ShowWebView() override { calls << QStringLiteral("ShowWebView()"); }
    void SendApplicationUpdateAvailable(const QString& aVersion, bool aCritical) override
    {
        calls << QStringLiteral("SendApplicationUpdateAvailable(%1, %2)").arg(aVersion).arg(aCritical ? 1 : 0);
    }
    void NotifyApplicationUpdate(UiFacadeDefs::ApplicationUpdate aUpdate) override
    {
        calls << QStringLiteral("NotifyApplicationUpdate(%1)").arg(int(aUpdate));
    }
    void CloseWebView(bool aUnload) override
    {
        // Has to be read inside the call: once the window has let go of the controller, a test
        // could no longer tell whether the signals were blocked at the moment of closing.
        blockedOnClose = signalsBlocked();
        calls << QStringLiteral("CloseWebView(%1)").arg(aUnload ? 1 : 0);
    }
    // Answers as an open web UI would, which is what lets rescueWebUi enter rescue mode without a
    // new web view being shown. The query leaves no entry in the list.
    bool IsDesktopAppActive() const override { return true; }
    void ShowNoInternetSplashScreen(QWidget* aParent) override
    {
        calls << QStringLiteral("ShowNoInternetSplashScreen(%1)").arg(Set(aParent));
    }
    void ShowDeviceNotSupportedSplashScreen(UiFacadeDefs::DeviceNotSupported aWhich, QWidget*) override
    {
        calls << QStringLiteral("ShowDeviceNotSupportedSplashScreen(%1)").arg(int(aWhich));
    }
    void CloseDeviceNotSupportedSplashScreen() override { calls << QStringLiteral("CloseDeviceNotSupportedSplashScreen()"); }
    void ActiveSplashSreen() override { calls << QStringLiteral("ActiveSplashSreen()"); }
    void CloseNoInternetSplashScreen() override { calls << QStringLiteral("CloseNoInternetSplashScreen()"); }
    void SetReportingState(bool aOn) override { calls << QStringLiteral("SetReportingState(%1)").arg(aOn ? 1 : 0); }
    void SendInternetStatus(bool aUp) override { calls << QStringLiteral("SendInternetStatus(%1)").arg(aUp ? 1 : 0); }
    void SetRescueProgress(bool aShow, const QString& aMessage) override
    {
        // The message is filled in last, so a placeholder or percent sign inside it, as in "42%",
        // is recorded as it came and is not replaced by a later arg().
        calls << QStringLiteral("SetRescueProgress(%1, %2)").arg(aShow ? 1 : 0).arg(aMessage);
    }
    void SetMessageText(UiFacadeDefs::ApplicationMessage aKind, const QString& aText) override
    {
        calls << QStringLiteral("SetMessageText(%1, %2)").arg(int(aKind)).arg(aText);
    }
    void SetProxyUsernameAndPassword(const QString&, const QString&) override
    {
        // The entry shows that the operation was called but leaves both arguments out.
        calls << QStringLiteral("SetProxyUsernameAndPassword()");
    }
    void SetUrl(const QUrl& aUrl) override { calls << QStringLiteral("SetUrl(%1)").arg(aUrl.toString()); }
};

// A window whose core manager has a device (through a recording device
// manager) and, when asked, a recording web-UI controller.
struct StateFixture : MainWindowFixture
{
    // The base fixture is built first, so the manager and the window exist by the time the body
    // uses them. Without a controller, facade stays null, and the tests for that case must not go
    // through it.
    explicit StateFixture(const DeviceNav& aDevice = Device(Dizidoved), bool aWithFacade = true)
    {
        // The second argument stays 0x564C also for tests whose device has another product, such
        // as 0x5A05 or 0x1000; those pass the product in the device.
        deviceManager = new RecordingNavUnitManager(aDevice, 0x564C, &Manager());
        Peer().DeviceManager() = deviceManager;
        if (aWithFacade) {
            facade = new RecordingFacade(window.get());
            window->SetUiFacade(facade);
        }
    }

    // Moves the window to a state (as the core manager announces it) and
    // forgets the calls that made.
    void Enter(ApplicationState aState)
    {
        // The manager's state is set before the announcement, so that the window finds the same
        // state whether it uses the argument or asks the manager. Calling Enter with the state the
        // window already has would be a repeat, which the window ignores.
        Peer().State() = aState;
        window->onApplicationStateChanged(aState);
        if (facade)
            facade->calls.clear();
    }

    RecordingNavUnitManager* deviceManager = nullptr;
    // A QPointer turns null by itself when the controller is deleted, so a test can see the
    // deletion instead of holding a dangling pointer.
    QPointer<RecordingFacade> facade;
};

// The running registered timers of the window with the interval.
int TimersOf(QObject& aWindow, int aInterval)
{
    // The empty name matches children of any name. Stopped timers are left out, so a timer that
    // still exists but has fired or been stopped does not count.
    int count = 0;
    for (RegisteredTimer* timer : aWindow.findChildren<RegisteredTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (timer->isActive() && timer->interval() == aInterval)
            ++count;
    }
    return count;
}

// Serves both as the id inside the test feed and as the address handed to Parse.
const QString kFeedUrl = QStringLiteral("https://ck.vorlix.com/ck/configuration");
} // namespace

// Qt Test runs the private slots as tests; one whose name ends in _data fills the table for the
// test of the same name and is run once before its rows. Each test builds its own window, so none
// relies on what an earlier one left behind.
class tst_MainWindowState : public QObject
{
    Q_OBJECT

private slots:
    void applicationBusy_data();
    void applicationBusy();
    void applicationBusyFromTheManager();
    void repeatedStateIgnored();
    void reportingState_data();
    void reportingState();
    void internetReconnected_data();
    void internetReconnected();
    void noInternetRecheckOnce();
    void rescueWebUi_data();
    void rescueWebUi();
    void rescueWithoutController();
    void installCompletedResetsTheCacheType();
    void preferencesDialogFollowsTheState();
    void updateBar_data();
    void updateBar();
    void progressOnlyInRescue();
    void deviceStateTray();
    void settingsEntry();
    void communityContentEntry_data();
    void communityContentEntry();
    void communityContentMenuClosesOnChange();
    void updateUrl();
    void installCompletedDelayed();
};

void tst_MainWindowState::applicationBusy_data()
{
    // Enumerations travel through the table as int and are cast back in the test, so they need no
    // registration as meta types.
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("deviceState");
    QTest::addColumn<bool>("busy");
    // A connecting device is enough to make the application busy: the same state with a connected
    // device is not busy, as applicationBusyFromTheManager shows.
    QTest::newRow("update available, device connecting") << int(UpdateAvailable) << int(Dizidoving) << true;
    QTest::newRow("install completed, connected") << int(InstallCompleted) << int(Dizidoved) << false;
    QTest::newRow("auto caching") << int(BusyAutoCaching) << int(Dizidoved) << true;
    QTest::newRow("contacting, no device") << int(ContactingVorlix) << int(Disconnected) << true;
    QTest::newRow("install interrupted") << int(InstallInterrupted) << int(Dizidoved) << false;
    QTest::newRow("waiting on install") << int(WaitOnStartInstall) << int(Dizidoved) << true;
    QTest::newRow("installing") << int(BusyInstalling) << int(Installing) << true;
    QTest::newRow("caching") << int(BusyCaching) << int(Dizidoved) << true;
    QTest::newRow("rescue") << int(DeviceInRescueMode) << int(Dizidoved) << true;
    QTest::newRow("reboot") << int(DeviceInRebootMode) << int(Rebooting) << true;
    // A caching that stopped for lack of disk space does not count as busy, unlike plain
    // BusyCaching above.
    QTest::newRow("no disk space") << int(BusyCachingNoDiskSpace) << int(Dizidoved) << false;
    QTest::newRow("no internet, unresponsive") << int(CheckInternetDizidovion) << int(Unresponsive) << false;
}

void tst_MainWindowState::applicationBusy()
{
    QFETCH(int, state);
    QFETCH(int, deviceState);
    QFETCH(bool, busy);
    MainWindowFixture fixture;
    // This overload gets both states as arguments, so the plain window fixture without a device or
    // controller is enough.
    QCOMPARE(fixture.window->IsApplicationBusy(ApplicationState(state), DeviceState(deviceState)), busy);
}

void tst_MainWindowState::applicationBusyFromTheManager()
{
    LogCapture log;
    StateFixture fixture(Device(Dizidoving), false);
    // The state is set without an announcement: the overload without arguments asks the core
    // manager for the application state and the device state at the time of the call.
    fixture.Peer().State() = UpdateAvailable;
    // Reading the log also empties it. The result is dropped here so that the check below sees
    // just the lines written from now on; the other tests use the same step.
    log.Text();
    QVERIFY(fixture.window->IsApplicationBusy());
    QVERIFY(log.Text().contains(QStringLiteral("IsApplicationBusy|Application state: %1, device state: 2, preferences allowed 1")
                                    .arg(int(UpdateAvailable))));
    // With the device connected, UpdateAvailable alone is not busy; the change to BusyCaching then
    // makes it busy while the device stays connected. Both halves of the test are covered this
    // way.
    fixture.deviceManager->SetState(Dizidoved);
    QVERIFY(!fixture.window->IsApplicationBusy());
    fixture.Peer().State() = BusyCaching;
    QVERIFY(fixture.window->IsApplicationBusy());
}

void tst_MainWindowState::repeatedStateIgnored()
{
    StateFixture fixture;
    // StateFixture sets a device and a controller but announces no state, so this is still the
    // value the window starts with.
    QCOMPARE(int(fixture.window->LastApplicationState()), 29);
    // The first announcement after the start is always handled.
    fixture.Peer().State() = UnknownState;
    fixture.window->onApplicationStateChanged(UnknownState);
    QCOMPARE(fixture.window->LastApplicationState(), UnknownState);
    // The whole list is compared: the reporting state goes out before the update notice, and
    // nothing else is sent.
    QCOMPARE(fixture.facade->calls, (QStringList{QStringLiteral("SetReportingState(0)"), QStringLiteral("NotifyApplicationUpdate(6)")}));
    fixture.facade->calls.clear();
    fixture.window->onApplicationStateChanged(UnknownState);
    QVERIFY(fixture.facade->calls.isEmpty());
    // onUpdateUI always updates the tray, whatever the last state.
    fixture.window->CreateTrayIcon();
    fixture.Peer().State() = CheckInternetDizidovion;
    // The call brings a state other than the last one, yet the last state stays UnknownState, as
    // checked below. A real announcement of CheckInternetDizidovion after it would thus still be
    // handled and not pass for a repeat.
    fixture.window->onUpdateUI(Device(Dizidoved), CheckInternetDizidovion);
    QCOMPARE(fixture.Manager().MessageAreaText(), QStringLiteral("Please check your internet connection."));
    QCOMPARE(fixture.window->LastApplicationState(), UnknownState);
}

void tst_MainWindowState::reportingState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("reporting");
    // The states in this loop must switch reporting on, those in the second loop off. addRow takes
    // a printf format, hence "%s" with the state's name as its argument.
    for (int state : {int(WaitOnStartInstall), int(BusyInstalling), int(BusyCaching), int(InstallInterrupted),
                      int(InstallCompleted), int(InstallFailed), int(DeviceInRebootMode)})
        QTest::addRow("%s", qPrintable(CaretakerManager::ApplicationStateToString(ApplicationState(state)))) << state << true;
    for (int state : {int(UpdateAvailable), int(BusyAutoCaching), int(ContactingVorlix), int(DeviceInRescueMode),
                      int(CheckInternetDizidovion)})
        QTest::addRow("%s", qPrintable(CaretakerManager::ApplicationStateToString(ApplicationState(state)))) << state << false;
}

void tst_MainWindowState::reportingState()
{
    QFETCH(int, state);
    QFETCH(bool, reporting);
    StateFixture fixture;
    // Starts from a state that is in neither loop of the table, so no row is a repeat that the
    // window would ignore. Enter also clears the calls, which lets the check below demand exactly
    // one SetReportingState.
    fixture.Enter(NewItemsAvailable);
    fixture.Peer().State() = ApplicationState(state);
    fixture.window->onApplicationStateChanged(ApplicationState(state));
    QCOMPARE(fixture.facade->Named(QStringLiteral("SetReportingState")),
             QStringList{QStringLiteral("SetReportingState(%1)").arg(reporting ? 1 : 0)});
}

void tst_MainWindowState::internetReconnected_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("shown");
    QTest::newRow("after no internet") << int(CheckInternetDizidovion) << true;
    QTest::newRow("after another state") << int(UpdateAvailable) << false;
}

void tst_MainWindowState::internetReconnected()
{
    QFETCH(int, before);
    QFETCH(bool, shown);
    StateFixture fixture;
    fixture.Enter(ApplicationState(before));
    // The manager's state is left at the one entered before; what decides between the two rows is
    // the state the window handled last.
    fixture.window->onApplicationStateChanged(InternetReconnected);
    const QStringList expected =
        shown ? QStringList{QStringLiteral("CloseNoInternetSplashScreen()"),
                            QStringLiteral("ShowWebView(, null, 6, Vorlix Rovanta Dizidov, 1, 0, set)")}
              : QStringList();
    // Other calls, such as the reporting state, are filtered out. The order of the two that remain
    // counts: the no-internet screen closes before the web view is shown, with an empty address,
    // the reconnected flag 1, a relaunch count of 0 and a parent.
    QCOMPARE(fixture.facade->calls.filter(QRegularExpression(QStringLiteral("^(ShowWebView|CloseNoInternet)"))), expected);
}

void tst_MainWindowState::noInternetRecheckOnce()
{
    StateFixture fixture;
    MainWindow::Timings timings;
    QCOMPARE(timings.internetRecheckMs, 30000);
    // Sets the default timings on the window, so the interval of 30000 checked below is the
    // default just verified. The test looks at the armed timer and does not wait for it.
    fixture.window->SetTimings(timings);

    // Another error, no configuration change: the screen, no recheck.
    fixture.Peer().LastInternetDizidovionError() = 3;
    // Leaves the no-internet state between the announcements; without this step the next
    // CheckInternetDizidovion would be a repeat and be ignored. The same step comes before each of
    // the three announcements.
    fixture.Enter(UpdateAvailable);
    fixture.window->onApplicationStateChanged(CheckInternetDizidovion);
    QCOMPARE(fixture.facade->calls.first(), QStringLiteral("ShowNoInternetSplashScreen(null)"));
    QVERIFY(!fixture.window->RecheckInternetTimer());

    // The catch-all error arms one recheck ...
    fixture.Peer().LastInternetDizidovionError() = 99;
    fixture.Enter(UpdateAvailable);
    LogCapture log;
    log.Text();
    fixture.window->onApplicationStateChanged(CheckInternetDizidovion);
    QTimer* timer = fixture.window->RecheckInternetTimer();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 30000);
    QVERIFY(log.Text().contains(
        QStringLiteral("delaying a recheck on the internet connection, retest on failure 0, error code 99")));
    // ... and a later return while it is pending arms no second one.
    fixture.Enter(UpdateAvailable);
    fixture.window->onApplicationStateChanged(CheckInternetDizidovion);
    QCOMPARE(fixture.window->RecheckInternetTimer(), timer);
    // The pointer alone would not show a second timer that the window started without keeping, so
    // the running timers with this interval are counted too.
    QCOMPARE(TimersOf(*fixture.window, 30000), 1);
}

void tst_MainWindowState::rescueWebUi_data()
{
    // The column tells whether the web UI is closed when the device leaves rescue mode; entering
    // it is expected to look the same for all three products.
    QTest::addColumn<int>("product");
    QTest::addColumn<bool>("closes");
    QTest::newRow("protocol 5") << 0x5A01 << true;
    QTest::newRow("protocol 6") << 0x5A05 << true;
    QTest::newRow("protocol 3/4") << 0x564C << false;
}

void tst_MainWindowState::rescueWebUi()
{
    QFETCH(int, product);
    QFETCH(bool, closes);
    StateFixture fixture(Device(Dizidoved, ulong(product)));
    fixture.Enter(BusyInstalling);
    fixture.Peer().MessageAreaText() = QStringLiteral("Restoring");

    // Entering rescue mode with a web UI open: the rescue progress shows.
    fixture.Peer().State() = DeviceInRescueMode;
    fixture.window->onApplicationStateChanged(DeviceInRescueMode);
    QCOMPARE(fixture.facade->Named(QStringLiteral("SetReportingState")), QStringList{QStringLiteral("SetReportingState(0)")});
    QCOMPARE(fixture.facade->Named(QStringLiteral("SetRescueProgress")).size(), 1);
    // Just the show flag is checked; the text after it is left open.
    QVERIFY(fixture.facade->Named(QStringLiteral("SetRescueProgress")).first().startsWith(QLatin1String("SetRescueProgress(1, ")));
    QVERIFY(fixture.facade->Named(QStringLiteral("ShowWebView")).isEmpty());
    fixture.facade->calls.clear();

    // Leaving it.
    QPointer<RecordingFacade> facade = fixture.facade;
    fixture.Peer().State() = InstallInterrupted;
    fixture.window->onApplicationStateChanged(InstallInterrupted);
    if (closes) {
        // The window has let go of the controller but the object still exists: it is deleted
        // later, through the event loop, not within the announcement that closed it. This is why
        // its calls can still be read here.
        QVERIFY(!fixture.window->Facade());
        QVERIFY(facade);
        QVERIFY(facade->Named(QStringLiteral("CloseWebView")) == QStringList{QStringLiteral("CloseWebView(1)")});
        QVERIFY(facade->blockedOnClose);
        // Nothing reaches the controller after it was closed.
        QCOMPARE(facade->calls.last(), QStringLiteral("CloseWebView(1)"));
        QVERIFY(facade->Named(QStringLiteral("NotifyApplicationUpdate")).isEmpty());
        // No event loop runs at this point, so the pending deletion is carried out by hand; after
        // it the guarded pointer must be null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!facade);
    } else {
        // A product without the rescue web UI keeps the same controller, which then gets the usual
        // update notice for the new state.
        QCOMPARE(fixture.window->Facade(), facade.data());
        QVERIFY(facade->Named(QStringLiteral("CloseWebView")).isEmpty());
        QCOMPARE(facade->Named(QStringLiteral("NotifyApplicationUpdate")), QStringList{QStringLiteral("NotifyApplicationUpdate(6)")});
    }
}

void tst_MainWindowState::rescueWithoutController()
{
    // Without a controller, a rescue-web-UI product asks for one; others do not.
    for (const unsigned long product : {0x5A05ul, 0x564Cul}) {
        LogCapture log;
        // Log and fixture are built anew for each product, so neither the lines nor the last state
        // of the first round reach the second.
        StateFixture fixture(Device(Dizidoved, product), false);
        fixture.Enter(BusyInstalling);
        log.Text();
        fixture.Peer().State() = DeviceInRescueMode;
        fixture.window->onApplicationStateChanged(DeviceInRescueMode);
        const QString text = log.Text();
        QCOMPARE(text.contains(QLatin1String("MainWindow::CreateUiFacade|Enter.")), product == 0x5A05ul);
        // The state is taken over in both cases, so a missing controller does not make the window
        // forget that it is in rescue mode.
        QCOMPARE(fixture.window->LastApplicationState(), DeviceInRescueMode);
    }
}

void tst_MainWindowState::installCompletedResetsTheCacheType()
{
    LogCapture log;
    StateFixture fixture;
    const QString reset = QStringLiteral("CaretakerManager::ResetCacheTypeToPND|");
    fixture.Enter(BusyCaching);
    log.Text();
    // What counts is the state before: a completion that follows caching must leave the cache type
    // alone, one that follows installing must reset it. The Enter in between also keeps the second
    // completion from being a repeat.
    fixture.window->onApplicationStateChanged(InstallCompleted);
    QVERIFY(!log.Text().contains(reset));
    fixture.Enter(BusyInstalling);
    log.Text();
    fixture.window->onApplicationStateChanged(InstallCompleted);
    QVERIFY(log.Text().contains(reset));
}

void tst_MainWindowState::preferencesDialogFollowsTheState()
{
    StateFixture fixture;
    auto* preferences = new PreferencesDialog(QString(), {}, {}, 0, true, false, nullptr, false, false, false);
    fixture.window->SetCurrentDialog(preferences);
    QSignalSpy removeModal(fixture.window.get(), &MainWindow::removeModalState);
    fixture.Enter(UpdateAvailable);
    QCOMPARE(removeModal.count(), 1);
    // Without a controller no modal state is removed.
    fixture.window->SetUiFacade(nullptr);
    fixture.window->onApplicationStateChanged(BusyCaching);
    QCOMPARE(removeModal.count(), 1);

    // A device announcement hands the busy test to the dialog.
    fixture.Peer().State() = BusyAutoCaching;
    fixture.window->onDeviceStateChanged(Device(Dizidoved), QString(), QString(), QString(), false);
    QVERIFY(preferences->ApplicationBusy());
    QVERIFY(preferences->AutoCaching());
    fixture.Peer().State() = UpdateAvailable;
    fixture.window->onDeviceStateChanged(Device(Dizidoved), QString(), QString(), QString(), false);
    QVERIFY(!preferences->ApplicationBusy());
    QVERIFY(!preferences->AutoCaching());
    // The window has to give up the dialog before the test deletes it, or it would keep a pointer
    // to a deleted object.
    fixture.window->SetCurrentDialog(nullptr);
    delete preferences;
}

void tst_MainWindowState::updateBar_data()
{
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("state");
    // The complete list expected for a change from previous to state. In SetMessageText the first
    // argument is 1 for the corrupted card, 2 for no disk space and 3 for an interrupted recovery;
    // 0 with an empty text takes the message away again. "area" is the message text the test puts
    // into the manager.
    QTest::addColumn<QStringList>("calls");
    const QString recovery = QStringLiteral("Device recovery for your device with serial number tb0000k00001 was "
                                            "interrupted. Please connect your device to continue recovery.");
    QTest::newRow("corrupted card") << int(UpdateAvailable) << int(DeviceVLFSCorrupted)
                                    << QStringList{QStringLiteral("SetMessageText(1, area)")};
    QTest::newRow("no disk space") << int(UpdateAvailable) << int(BusyCachingNoDiskSpace)
                                   << QStringList{QStringLiteral("SetMessageText(2, area)")};
    // An interruption asks for recovery when it follows rescue mode, not when it follows a plain
    // installation.
    QTest::newRow("interrupted after installing") << int(BusyInstalling) << int(InstallInterrupted) << QStringList();
    // The order matters: the rescue progress is hidden while the message area still holds the old
    // text, hence "area" in the first call, and the recovery text comes after it.
    QTest::newRow("interrupted after rescue")
        << int(DeviceInRescueMode) << int(InstallInterrupted)
        << QStringList{QStringLiteral("SetRescueProgress(0, area)"), QStringLiteral("SetMessageText(3, %1)").arg(recovery)};
    QTest::newRow("rescue again") << int(DeviceInRescueMode) << int(DeviceInRescueMode)
                                  << QStringList{QStringLiteral("SetRescueProgress(1, area)")};
    QTest::newRow("no internet after no disk space") << int(BusyCachingNoDiskSpace) << int(CheckInternetDizidovion)
                                                     << QStringList{QStringLiteral("SetMessageText(0, )")};
    // The message goes when the state it belongs to is left for one that has no message, which the
    // last three rows show from both sides: with a message to clear and without one.
    QTest::newRow("leaving interrupted") << int(InstallInterrupted) << int(UpdateAvailable)
                                         << QStringList{QStringLiteral("SetMessageText(0, )")};
    QTest::newRow("leaving corrupted card") << int(DeviceVLFSCorrupted) << int(BusyCaching)
                                            << QStringList{QStringLiteral("SetMessageText(0, )")};
    QTest::newRow("no message either side") << int(UpdateAvailable) << int(BusyCaching) << QStringList();
}

void tst_MainWindowState::updateBar()
{
    QFETCH(int, previous);
    QFETCH(int, state);
    QFETCH(QStringList, calls);
    StateFixture fixture;
    fixture.Enter(ApplicationState(previous));
    // Set after Enter, so that nothing done while entering the previous state can replace the text
    // the rows expect.
    fixture.Peer().MessageAreaText() = QStringLiteral("area");
    // Called directly with the new state, while the last state the window handled is still the
    // previous one; the result depends on the two together.
    fixture.window->UpdateDesktopApp(ApplicationState(state));
    QCOMPARE(fixture.facade->calls, calls);
    if (!calls.filter(QStringLiteral("SetMessageText(3")).isEmpty())
        QVERIFY(fixture.Manager().MessageAreaText().startsWith(QLatin1String("Device recovery")));
}

void tst_MainWindowState::progressOnlyInRescue()
{
    LogCapture log;
    StateFixture fixture;
    ProgressReport report;
    report.iType = ProgressReport::kProxyStatusReport;
    report.iProgress = 42;

    // A state without a progress text (the application's own update among
    // them) has no place for the percentage: nothing to format, no warning.
    fixture.Enter(BusyInstalling);
    fixture.Peer().ProgressText().clear();
    // qInstallMessageHandler takes a plain function pointer, so the lambda cannot capture
    // anything; the list and the earlier handler are static to be within its reach. Static data
    // outlives the test, hence the clear().
    static QStringList warnings;
    warnings.clear();
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType aType, const QMessageLogContext& aContext, const QString& aText) {
        if (aType == QtWarningMsg)
            warnings << aText;
        previous(aType, aContext, aText);
    });
    fixture.window->onProgress(report);
    // The earlier handler is put back before the comparisons, because a failing QCOMPARE returns
    // from the test at once and would leave this one installed.
    qInstallMessageHandler(previous);
    QCOMPARE(warnings, QStringList());
    QVERIFY(fixture.facade->calls.isEmpty());

    fixture.Enter(DeviceInRescueMode);
    fixture.Peer().ProgressText() = QStringLiteral("Restoring your device %1. Do not disconnect your device.");
    log.Text();
    fixture.window->onProgress(report);
    // The kind of report decides the flag: the proxy status report shows the progress with 1, the
    // job status report sends 0. The text is the same for both.
    report.iType = ProgressReport::kJobStatusReport;
    fixture.window->onProgress(report);
    // The %1 of the progress text is replaced by the number with its percent sign: a progress of
    // 42 gives "42%".
    const QString text = QStringLiteral("Restoring your device 42%. Do not disconnect your device.");
    QCOMPARE(fixture.facade->calls,
             (QStringList{QStringLiteral("SetRescueProgress(1, %1)").arg(text), QStringLiteral("SetRescueProgress(0, %1)").arg(text)}));
    QVERIFY(log.Text().contains(QStringLiteral("MainWindow::onProgress|the progress message: %1").arg(text)));

    fixture.window->SetUiFacade(nullptr);
    // With no controller to tell, the report ends in a log line.
    fixture.window->onProgress(report);
    QVERIFY(log.Text().contains(QStringLiteral("Caretaker Manager is 0 and Webview is 1, thus no progress")));
}

void tst_MainWindowState::deviceStateTray()
{
    StateFixture fixture;
    fixture.window->CreateTrayIcon();
    SystemTrayIcon* tray = fixture.window->TrayIcon();
    fixture.Peer().State() = NewItemsAvailable;
    fixture.window->Update(Device(Dizidoved), NewItemsAvailable, false, true);
    // The image and the default tooltip are read before the animation starts; they are what the
    // tray has to come back to.
    const QString still = tray->CurrentImagePath();
    const QString defaultTooltip = tray->DefaultTooltip();

    // A connecting device starts the animation, the next announcement
    // while not busy returns to the remembered image.
    fixture.window->onDeviceStateChanged(Device(Dizidoving), QString(), QString(), QString(), false);
    QVERIFY(tray->IsBusy());
    fixture.window->onDeviceStateChanged(Device(Dizidoved), QString(), QString(), QString(), false);
    QVERIFY(!tray->IsBusy());
    QCOMPARE(tray->CurrentImagePath(), still);
    QCOMPARE(tray->toolTip(), defaultTooltip);

    // Busy: the animation goes on.
    fixture.window->onDeviceStateChanged(Device(Dizidoving), QString(), QString(), QString(), false);
    // The same announcement of a connected device that stopped the animation above must not stop
    // it now: the application state alone keeps the tray busy.
    fixture.Peer().State() = BusyCaching;
    fixture.window->onDeviceStateChanged(Device(Dizidoved), QString(), QString(), QString(), false);
    QVERIFY(tray->IsBusy());

    // An unresponsive device: the failure text, not as the default.
    fixture.Peer().State() = NewItemsAvailable;
    fixture.window->onDeviceStateChanged(Device(Unresponsive), QString(), QString(), QString(), false);
    QCOMPARE(tray->toolTip(), QStringLiteral("Rovanta Dizidov\r\nCommunication failure with your device"));
    // The failure text is the shown tooltip only. The default stays as it was, which is what
    // allows the next step to return to it.
    QCOMPARE(tray->DefaultTooltip(), defaultTooltip);
    // While the internet is missing it leaves the default tooltip.
    fixture.Peer().State() = CheckInternetDizidovion;
    fixture.window->onDeviceStateChanged(Device(Unresponsive), QString(), QString(), QString(), false);
    QCOMPARE(tray->toolTip(), defaultTooltip);
}

void tst_MainWindowState::settingsEntry()
{
    StateFixture fixture;
    // Without a tray icon: nothing, no crash.
    fixture.window->EnableSettingsMenuEntry(false);
    fixture.window->CreateTrayIcon();
    QMenu* menu = fixture.window->TrayIcon()->contextMenu();
    // The entries are found by position: 1 is the community content, 2 the settings, 3 quit. A new
    // entry in the tray menu shifts these numbers here and in the tests below.
    QAction* settings = menu->actions().at(2);
    fixture.window->EnableSettingsMenuEntry(false);
    QVERIFY(!settings->isEnabled());
    // A device announcement enables it again while no locale change runs.
    fixture.window->onDeviceStateChanged(Device(Dizidoved), QString(), QString(), QString(), false);
    QVERIFY(settings->isEnabled());

    // With fewer than three entries nothing changes.
    QAction* quit = menu->actions().at(3);
    menu->removeAction(quit);
    menu->removeAction(settings);
    // Position 2 no longer exists in the shortened menu, so the call has to leave everything
    // alone: neither the removed settings entry nor a visible remaining one may end up disabled.
    fixture.window->EnableSettingsMenuEntry(false);
    QVERIFY(settings->isEnabled());
    for (QAction* action : menu->actions())
        QVERIFY(action->isEnabled() || !action->isVisible());
}

void tst_MainWindowState::communityContentEntry_data()
{
    QTest::addColumn<bool>("personal");
    QTest::addColumn<bool>("rescue");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("deviceState");
    QTest::addColumn<bool>("visible");
    QTest::newRow("connected") << true << false << int(UpdateAvailable) << int(Dizidoved) << true;
    QTest::newRow("no personal content") << false << false << int(UpdateAvailable) << int(Dizidoved) << false;
    // While installing, the entry stays although the device is not in the connected state; the
    // last row shows that caching gives no such exception.
    QTest::newRow("installing, device busy") << true << false << int(BusyInstalling) << int(Installing) << true;
    QTest::newRow("waiting on install") << true << false << int(WaitOnStartInstall) << int(Installing) << true;
    // The rescue flag overrides the exception for installing and hides the entry.
    QTest::newRow("rescue while installing") << true << true << int(BusyInstalling) << int(Dizidoved) << false;
    QTest::newRow("connecting, not installing") << true << false << int(BusyCaching) << int(Dizidoving) << false;
}

void tst_MainWindowState::communityContentEntry()
{
    QFETCH(bool, personal);
    QFETCH(bool, rescue);
    QFETCH(int, state);
    QFETCH(int, deviceState);
    QFETCH(bool, visible);
    StateFixture fixture(Device(DeviceState(deviceState)));
    fixture.window->CreateTrayIcon();
    // The store is reached through GetInstance and is not part of the fixture, so its entries
    // would outlive this row; it is filled for the fixture's device and cleared at the end.
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    store->SetPersonalContentEnabled(fixture.Manager().Device(), personal);
    store->SetRescueMode(fixture.Manager().Device(), rescue);
    fixture.Peer().State() = ApplicationState(state);
    // Without an argument the window works out the visibility itself, from the store and the two
    // states. The next test uses the overload that is told the answer.
    fixture.window->SetPCMIVisible();
    QCOMPARE(fixture.window->TrayIcon()->contextMenu()->actions().at(1)->isVisible(), visible);
    store->Clear();
}

void tst_MainWindowState::communityContentMenuClosesOnChange()
{
    StateFixture fixture;
    fixture.window->CreateTrayIcon();
    QMenu* menu = fixture.window->TrayIcon()->contextMenu();
    fixture.window->SetPCMIVisible(true);
    // popup() returns at once, unlike exec(), so the test can go on while the menu is open.
    menu->popup(QPoint(10, 10));
    QTRY_VERIFY(menu->isVisible());
    // Unchanged: the open menu stays open.
    fixture.window->SetPCMIVisible(true);
    QVERIFY(menu->isVisible());
    fixture.window->SetPCMIVisible(false);
    // Changing an entry's visibility closes an open menu, so the user has to open it again to see
    // the new entries.
    QVERIFY(!menu->isVisible());
    QVERIFY(!menu->actions().at(1)->isVisible());
}

void tst_MainWindowState::updateUrl()
{
    StateFixture fixture;
    MainWindow::Timings timings;
    QCOMPARE(timings.updateNoticeDelayMs, 150);
    // Shortened after the default was checked, to keep the waits below short.
    timings.updateNoticeDelayMs = 20;
    fixture.window->SetTimings(timings);
    // Without a configuration nothing is sent.
    fixture.window->UpdateUrl(true);
    QVERIFY(fixture.facade->calls.isEmpty());

    IniFile preferences(SystemConfig::GetPrefsIniPath());
    // A configuration whose only menu item links to the address.
    const auto configure = [&](const QString& aLink) {
        auto* configuration = new CaretakerConfiguration(QStringLiteral("en_GB"), QStringLiteral("4.0.0.0"), &fixture.Manager());
        // The menu item's address comes from the entry's link, and the feed's id equals the
        // address given to Parse. The two-argument arg() fills both in one pass, so percent signs
        // in the first value are not taken for a placeholder.
        const QByteArray feed = QStringLiteral("<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><id>%1</id>"
                                               "<entry><id>menuitem:1:myvorlix:</id><link href=\"%2\"/></entry></feed>")
                                    .arg(kFeedUrl, aLink)
                                    .toUtf8();
        QCOMPARE(configuration->Parse(feed, kFeedUrl), 0);
        configuration->ProcessItems(preferences, QString());
        QCOMPARE(configuration->MenuItems().size(), 1);
        // The old configuration is deleted before its pointer is overwritten; if there is none,
        // delete on null does nothing.
        delete fixture.Peer().Configuration();
        fixture.Peer().Configuration() = configuration;
    };
    configure(QStringLiteral("https://ck.vorlix.com/en/Account"));
    fixture.Enter(UpdateAvailable);

    fixture.window->UpdateUrl(false);
    QCOMPARE(fixture.facade->Named(QStringLiteral("SetUrl")).size(), 1);
    // Compares the beginning only, so the window may add to the address.
    QVERIFY(fixture.facade->Named(QStringLiteral("SetUrl")).first().startsWith(QLatin1String("SetUrl(https://ck.vorlix.com/en/Account")));
    // Three times the shortened delay of 20 ms: a notice sent by mistake would have arrived by
    // now.
    QTest::qWait(60);
    QVERIFY(fixture.facade->Named(QStringLiteral("NotifyApplicationUpdate")).isEmpty());

    fixture.facade->calls.clear();
    fixture.window->UpdateUrl(true);
    // The notice must not go out within the call: it follows after updateNoticeDelayMs, and the
    // next check waits for it.
    QVERIFY(fixture.facade->Named(QStringLiteral("NotifyApplicationUpdate")).isEmpty());
    QTRY_COMPARE(fixture.facade->Named(QStringLiteral("NotifyApplicationUpdate")),
                 QStringList{QStringLiteral("NotifyApplicationUpdate(6)")});

    // The controller gone before the notice: nothing is sent, no crash.
    fixture.window->UpdateUrl(true);
    // The recorder outlives its removal from the window, so the test goes on reading it and later
    // gives it back. Its calls are cleared after the removal, which drops the SetUrl of the call
    // above and leaves just what the pending notice might add.
    RecordingFacade* facade = fixture.facade;
    fixture.window->SetUiFacade(nullptr);
    facade->calls.clear();
    QTest::qWait(60);
    QVERIFY(facade->calls.isEmpty());
    fixture.window->SetUiFacade(facade);

    // A feed address that is not a web address does not reach the web UI.
    configure(QStringLiteral("file:///etc/passwd"));
    // The list is still empty from the check above, so a SetUrl found here could come from the
    // file address alone.
    fixture.window->UpdateUrl(false);
    QVERIFY(facade->Named(QStringLiteral("SetUrl")).isEmpty());
}

void tst_MainWindowState::installCompletedDelayed()
{
    // 0x1000 is the product that tst_MainWindowSleep calls in-dash generation 3; the completion of
    // its installation is shown with a delay.
    StateFixture fixture(Device(Dizidoved, 0x1000));
    MainWindow::Timings timings;
    timings.installCompletedDelayMs = 20;
    fixture.window->SetTimings(timings);
    fixture.window->CreateTrayIcon();
    fixture.Peer().State() = BusyInstalling;
    fixture.window->onApplicationStateChanged(BusyInstalling);
    // The tooltip of the busy state serves as the measure: unchanged right after the completion is
    // announced, different once the delay of 20 ms has passed.
    const QString busyTooltip = fixture.window->TrayIcon()->toolTip();
    fixture.Peer().State() = InstallCompleted;
    fixture.window->onApplicationStateChanged(InstallCompleted);
    QVERIFY(fixture.window->InstallCompletedTimer());
    QCOMPARE(fixture.window->TrayIcon()->toolTip(), busyTooltip);
    // The completion shows once the delay has passed, and the timer is gone.
    QTRY_VERIFY(!fixture.window->InstallCompletedTimer());
    QVERIFY(fixture.window->TrayIcon()->toolTip() != busyTooltip);
    // A null pointer would not prove that the timer has stopped, so the window's running timers
    // with this interval are counted as well.
    QCOMPARE(TimersOf(*fixture.window, 20), 0);
}

// The test class with Q_OBJECT is declared in this source file and not in a header, so the moc
// output has to be included after it, as below.
QTEST_MAIN(tst_MainWindowState)
#include "tst_MainWindowState.moc"
