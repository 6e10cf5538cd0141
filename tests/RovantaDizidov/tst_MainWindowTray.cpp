// The tray of the main window: the icon's creation, the state table of
// Update (image, tooltip, the texts for the web UI), the notice rules, the
// login rule, the menu and the click handling.
#include "MainWindowFixture.h"

#include "IniFile.h"
#include "MacNotificationDialog.h"
#include "RecordingNavUnitManager.h"
#include "SystemTrayIcon.h"

#include <QAction>
#include <QMenu>

namespace {
// Builds the device a test hands to Update. The default id is lower case on purpose: the
// not-connected tooltip in stateTable shows it as TB0000K00001, and loginRule associates it in the
// other case.
DeviceNav Device(DeviceState aState, unsigned long aProductId = 0x564C, const wchar_t* aMUID = L"tb0000k00001")
{
    DeviceNav device(aMUID, L"usbid", 0x7E2D, aProductId);
    device.SetState(aState);
    return device;
}
// First line of nearly every expected tooltip. A state with a text of its own appends "\r\n" and
// that text; a state without one leaves the bare name.
const QString kName = QStringLiteral("Rovanta Dizidov");
} // namespace

// Each test builds its own MainWindowFixture and reads the result back from the tray icon or the
// manager. The login flag lives in the preferences file, so a test whose outcome depends on it
// writes it first.
class tst_MainWindowTray : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the _data slot of the same name and runs it once per row, so the
    // two names must be changed together.
    void iconFollowsTheSystemVersion_data();
    void iconFollowsTheSystemVersion();
    void stateReachedBeforeTheIcon_data();
    void stateReachedBeforeTheIcon();
    void stateTable_data();
    void stateTable();
    void connectingDeviceKeepsTheAnimation();
    void inDashCompletionWaits();
    void stateChangeClosesANotice();
    void loginRule_data();
    void loginRule();
    void menuEntries();
    void clicks();
    void richText();
};

// Image by system version. The plain default.png is expected for 10.14 and 10.16, the _mac_5_5
// image for 10.13 and again for 11.0. The last row fails if the rule becomes a simple "10.14 or
// later".
void tst_MainWindowTray::iconFollowsTheSystemVersion_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("image");
    QTest::newRow("10.13") << 10 << 13 << ":/images/icons/default_mac_5_5.png";
    QTest::newRow("10.14") << 10 << 14 << ":/images/icons/default.png";
    QTest::newRow("10.16") << 10 << 16 << ":/images/icons/default.png";
    QTest::newRow("11.0") << 11 << 0 << ":/images/icons/default_mac_5_5.png";
}

void tst_MainWindowTray::iconFollowsTheSystemVersion()
{
    // QFETCH looks a column up by name and type, so both must match the addColumn call, here int
    // for both version parts.
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, image);
    MainWindowFixture fixture;
    // The version is set before the icon is made, because the test reads the image directly after
    // CreateTrayIcon, with no Update in between.
    fixture.iFacts->osVersion = qMakePair(major, minor);
    fixture.window->CreateTrayIcon();
    QVERIFY(fixture.window->TrayIcon());
    QCOMPARE(fixture.window->TrayIcon()->CurrentImagePath(), image);
    QVERIFY(fixture.window->TrayIcon()->isVisible());
    // The count includes the entry that is hidden; menuEntries checks what the four are.
    QCOMPARE(fixture.window->TrayIcon()->contextMenu()->actions().size(), 4);
}

// The core manager may reach its state while it starts, before the window
// makes its icon: the new icon shows that state, not the bare default.
void tst_MainWindowTray::stateReachedBeforeTheIcon_data()
{
    // The state goes in as int and is cast back in the test, which spares registering the enum as
    // a meta type.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("update available, logged out") << int(UpdateAvailable) << ":/images/icons/default_mac_5_5.png"
                                                  << kName + "\r\nPlease login to see items available.";
    QTest::newRow("no internet") << int(CheckInternetDizidovion) << ":/images/icons/attention_mac_5_5.png"
                                 << kName + "\r\nPlease check your internet connection.";
    // A busy state shows an animation, so the row expects the marker, which the test puts in place
    // of the frame's path.
    QTest::newRow("caching") << int(BusyCaching) << QString::fromLatin1(SystemTrayIcon::kBusyMarker)
                             << kName + "\r\nDownloading updates";
    // Without a state the tooltip stays empty; not even the program name is set.
    QTest::newRow("no state yet") << int(UnknownState) << ":/images/icons/default_mac_5_5.png" << QString();
}

void tst_MainWindowTray::stateReachedBeforeTheIcon()
{
    QFETCH(int, state);
    QFETCH(QString, image);
    QFETCH(QString, tooltip);
    MainWindowFixture fixture;
    // Written before the icon is made, since the UpdateAvailable row expects the text that asks
    // for a login.
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("User"), QStringLiteral("LoggedIn"),
                                                         QStringLiteral("false"));
    // Only the manager's member is set and Update is not called, so the image and tooltip can come
    // from nothing but CreateTrayIcon reading the state.
    fixture.Peer().State() = ApplicationState(state);
    fixture.window->CreateTrayIcon();
    // While the animation runs, the current path is one under the busy prefix. It is folded to the
    // marker so that the row need not name a frame; other paths are compared as they are.
    QCOMPARE(fixture.window->TrayIcon()->CurrentImagePath().startsWith(QLatin1String(":/images/icons/mac/busy"))
                 ? QLatin1String(SystemTrayIcon::kBusyMarker)
                 : fixture.window->TrayIcon()->CurrentImagePath(),
             image);
    QCOMPARE(fixture.window->TrayIcon()->toolTip(), tooltip);
}

// One row per state: the inputs of Update, then the image, the tooltip, the message text and the
// progress text. An empty text column is also checked, so it means that the state must leave that
// text empty.
void tst_MainWindowTray::stateTable_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("deviceState");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("progress");

    const QString login = QStringLiteral("Please login to see items available.");
    const QString busy = QLatin1String(SystemTrayIcon::kBusyMarker);
    // The login text needs LoggedIn to be false; the same preference is true in the other rows.
    QTest::newRow("update available, logged out") << int(UpdateAvailable) << int(Dizidoved) << false
                                                  << ":/images/icons/default_mac_5_5.png" << kName + "\r\n" + login << "" << "";
    QTest::newRow("new items, logged in") << int(NewItemsAvailable) << int(Dizidoved) << true
                                          << ":/images/icons/updates_mac_5_5.png"
                                          << kName + "\r\nThere are new items available." << "" << "";
    // The device is given as tb0000k00001 and must appear in upper case. With the device
    // disconnected, the tooltip gains a third line that asks for it.
    QTest::newRow("items to install, not connected") << int(ItemsToInstall) << int(Disconnected) << true
                                                     << ":/images/icons/attention_mac_5_5.png"
                                                     << kName + "\r\nNew items waiting for installation.\r\nPlease connect your TB0000K00001."
                                                     << "" << "";
    // The counterpart with a device present: the icon is busy and the tooltip warns against
    // unplugging, although the state is only waiting for the install to start.
    QTest::newRow("wait on install, connected") << int(WaitOnStartInstall) << int(Dizidoved) << true << busy
                                                << kName + "\r\nBusy...\r\nDo not disconnect your device." << "" << "";
    // The %1 stays in the progress text unfilled; the value is put in later, so a translation or
    // rewording has to keep the placeholder.
    QTest::newRow("caching") << int(BusyCaching) << int(Dizidoved) << true << busy << kName + "\r\nDownloading updates" << ""
                             << "Downloading updates...<br/>%1";
    // The progress text begins with a closing span tag, so it is a fragment meant to follow an
    // opening one, not markup that stands alone.
    QTest::newRow("installing") << int(BusyInstalling) << int(Dizidoved) << true << busy
                                << kName + "\r\nBusy...\r\nDo not disconnect your device." << "" << "</span><br/>%1";
    QTest::newRow("no disk space") << int(BusyCachingNoDiskSpace) << int(Dizidoved) << true
                                   << ":/images/icons/attention_mac_5_5.png"
                                   << kName + "\r\nPlease free up disk space on your computer to resume."
                                   << "No disk space available on your computer for caching. Please free up disk space to resume."
                                   << "";
    QTest::newRow("not responding") << int(DeviceNotResponsing) << int(Dizidoved) << true
                                    << ":/images/icons/broken_mac_5_5.png"
                                    << kName + "\r\nCommunication failure with your device" << "" << "";
    QTest::newRow("no internet") << int(CheckInternetDizidovion) << int(Dizidoved) << true
                                 << ":/images/icons/attention_mac_5_5.png"
                                 << kName + "\r\nPlease check your internet connection."
                                 << "Please check your internet connection." << "";
    // The broken image goes with a request to reconnect in both texts; the message for the web UI
    // is worded longer than the tooltip.
    QTest::newRow("interrupted, device gone") << int(InstallInterrupted) << int(Disconnected) << true
                                              << ":/images/icons/broken_mac_5_5.png"
                                              << kName + "\r\nInstallation interrupted.\r\nPlease reconnect your device."
                                              << "Installation interrupted. Please reconnect your navigation device." << "";
    // The tooltip is the bare name here, while the message alone carries the reason, so the two
    // texts cannot be derived from each other.
    QTest::newRow("port in use") << int(ApplicationError) << int(Dizidoved) << true
                                 << ":/images/icons/attention_mac_5_5.png" << kName
                                 << "Rovanta Dizidov can not use the webconnector port 4000. Please select another port via Settings"
                                 << "";
    // This row and the next two pin states that have no text of their own. The image is still
    // chosen by state: default for the first two, broken for the third.
    QTest::newRow("cool items: name only") << int(CoolItemsAvailable) << int(Dizidoved) << true
                                           << ":/images/icons/default_mac_5_5.png" << kName << "" << "";
    QTest::newRow("install failed: name only") << int(InstallFailed) << int(Dizidoved) << true
                                               << ":/images/icons/default_mac_5_5.png" << kName << "" << "";
    QTest::newRow("corrupted card of another group") << int(DeviceVLFSCorrupted) << int(Dizidoved) << true
                                                     << ":/images/icons/broken_mac_5_5.png" << kName << "" << "";
    // The one row in which tooltip, message and progress all have different texts.
    QTest::newRow("rescue") << int(DeviceInRescueMode) << int(Dizidoved) << true << busy
                            << kName + "\r\nBusy repairing your device." << "Restoring your device"
                            << "Restoring your device %1. Do not disconnect your device.";
    // A number cast to the enum that has no text or image of its own must fall back to the default
    // image and the name.
    QTest::newRow("beyond the last state") << 30 << int(Dizidoved) << true << ":/images/icons/default_mac_5_5.png" << kName
                                           << "" << "";
}

void tst_MainWindowTray::stateTable()
{
    QFETCH(int, state);
    QFETCH(int, deviceState);
    QFETCH(bool, loggedIn);
    QFETCH(QString, image);
    QFETCH(QString, tooltip);
    QFETCH(QString, message);
    QFETCH(QString, progress);
    MainWindowFixture fixture;
    // The flag is written in both directions, so a row does not depend on what the preferences
    // held before.
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("User"), QStringLiteral("LoggedIn"),
                                                         loggedIn ? QStringLiteral("true") : QStringLiteral("false"));
    fixture.window->CreateTrayIcon();
    // The state is set in the manager as well as passed to Update, so code that asks the manager
    // and code that uses the argument see the same value.
    fixture.Peer().State() = ApplicationState(state);
    fixture.window->Update(Device(DeviceState(deviceState)), ApplicationState(state), false, true);
    QCOMPARE(fixture.window->TrayIcon()->CurrentImagePath().startsWith(QLatin1String(":/images/icons/mac/busy"))
                 ? QLatin1String(SystemTrayIcon::kBusyMarker)
                 : fixture.window->TrayIcon()->CurrentImagePath(),
             image);
    QCOMPARE(fixture.window->TrayIcon()->toolTip(), tooltip);
    // The default tooltip has to follow as well, so that going back to it later does not bring up
    // the text of an earlier state.
    QCOMPARE(fixture.window->TrayIcon()->DefaultTooltip(), tooltip);
    // Both texts for the web UI end up in the manager, not in the window.
    QCOMPARE(fixture.Manager().MessageAreaText(), message);
    QCOMPARE(fixture.Manager().ProgressText(), progress);
}

void tst_MainWindowTray::connectingDeviceKeepsTheAnimation()
{
    MainWindowFixture fixture;
    fixture.window->CreateTrayIcon();
    // The animation is started by hand, so the test does not depend on a busy state having come
    // first.
    fixture.window->SetTrayIconImage(QLatin1String(SystemTrayIcon::kBusyMarker));
    // A device in the state Dizidoving must not stop the animation. The image for
    // NewItemsAvailable is stored as the previous one instead of being shown.
    fixture.window->Update(Device(Dizidoving), NewItemsAvailable, false, true);
    QVERIFY(fixture.window->TrayIcon()->IsBusy());
    QCOMPARE(fixture.window->TrayIcon()->PreviousImage(), QStringLiteral(":/images/icons/updates_mac_5_5.png"));
    // Ending the animation shows the stored image, which proves that the state change was kept and
    // not lost.
    fixture.window->TrayIcon()->ResetImageToPrevious();
    QCOMPARE(fixture.window->TrayIcon()->CurrentImagePath(), QStringLiteral(":/images/icons/updates_mac_5_5.png"));
}

void tst_MainWindowTray::inDashCompletionWaits()
{
    MainWindowFixture fixture;
    MainWindow::Timings timings;
    // Long enough that the calls below, made without returning to the event loop, all fall within
    // the delay.
    timings.installCompletedDelayMs = 100;
    fixture.window->SetTimings(timings);
    fixture.window->CreateTrayIcon();
    fixture.window->Update(Device(Dizidoved), BusyInstalling, false, true);
    // The tooltip of the running install is the reference: while the completion waits, it must not
    // change.
    const QString before = fixture.window->TrayIcon()->toolTip();
    // For the device with product id 0x1000, InstallCompleted starts a timer instead of taking
    // effect at once.
    fixture.window->Update(Device(Dizidoved, 0x1000), InstallCompleted, true, true);
    QVERIFY(fixture.window->InstallCompletedTimer());
    QTimer* timer = fixture.window->InstallCompletedTimer();
    fixture.window->Update(Device(Dizidoved, 0x1000), InstallCompleted, true, true);
    QCOMPARE(fixture.window->InstallCompletedTimer(), timer); // no second timer
    QCOMPARE(fixture.window->TrayIcon()->toolTip(), before);
    // Another state within the delay cancels it.
    fixture.window->Update(Device(Dizidoved, 0x1000), BusyInstalling, true, true);
    // The accessor gives null again, so a completion overtaken by a new install cannot be shown
    // late.
    QVERIFY(!fixture.window->InstallCompletedTimer());
}

void tst_MainWindowTray::stateChangeClosesANotice()
{
    MainWindowFixture fixture;
    fixture.window->CreateTrayIcon();
    // The QPointer turns null when the dialog is deleted, which lets the end of the test tell
    // "forgotten by the window" from "really gone".
    QPointer<MacNotificationDialog> notice = new MacNotificationDialog(fixture.window.get());
    fixture.window->SetCurrentDialog(notice);
    // Without the notification settings read, the notice stays.
    fixture.window->Update(Device(Dizidoved), DeviceIsUpToDate, false, true);
    QCOMPARE(fixture.window->CurrentDialog(), notice.data());
    // The third argument is now true and the state differs from the one before; together they
    // close the notice.
    fixture.window->Update(Device(Dizidoved), NewItemsAvailable, true, true);
    QVERIFY(!fixture.window->CurrentDialog());
    // The window drops its pointer at once, but the dialog itself goes only once events are
    // processed, hence the waiting check.
    QTRY_VERIFY(!notice);
}

// With the LoggedIn flag off, the user still counts as logged in if the associated devices are
// exactly the connected one, ignoring case. A second id, or even an empty part before a leading
// colon, makes the answer false.
void tst_MainWindowTray::loginRule_data()
{
    QTest::addColumn<QString>("associated");
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("the connected device, other case") << "TB0000K00001" << true;
    QTest::newRow("another device") << "OTHER1" << false;
    QTest::newRow("two devices") << "tb0000k00001:OTHER1" << false;
    QTest::newRow("leading separator") << ":tb0000k00001" << false;
    QTest::newRow("none") << "" << false;
}

void tst_MainWindowTray::loginRule()
{
    QFETCH(QString, associated);
    QFETCH(bool, loggedIn);
    MainWindowFixture fixture;
    IniFile preferences(SystemConfig::GetPrefsIniPath());
    preferences.SetKeyValue(QStringLiteral("User"), QStringLiteral("LoggedIn"), QStringLiteral("false"));
    // The "none" row writes no key at all, so it covers a missing entry and not an empty one.
    if (!associated.isEmpty())
        preferences.SetKeyValue(QStringLiteral("AssociatedDevices"), QStringLiteral("MUIDs"), associated);
    // The connected device is the one of the manager's device manager.
    const DeviceNav connected = Device(Dizidoved);
    // Must be in place before the question is asked, because the ids in the preferences are
    // compared with the device this object reports.
    fixture.Peer().DeviceManager() = new RecordingNavUnitManager(connected, 0x564C, &fixture.Manager());
    QCOMPARE(fixture.window->IsUserLoggedIn(), loggedIn);
}

void tst_MainWindowTray::menuEntries()
{
    MainWindowFixture fixture;
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("User"), QStringLiteral("LoggedIn"), QStringLiteral("true"));
    fixture.window->CreateTrayIcon();
    // These pointers are used again after UpdateContextMenu, so the update has to change the
    // existing actions and not build new ones.
    const QList<QAction*> actions = fixture.window->TrayIcon()->contextMenu()->actions();
    QCOMPARE(actions.size(), 4);
    QStringList texts;
    QList<bool> visible;
    for (QAction* action : actions) {
        texts << action->text();
        visible << action->isVisible();
        // Holds for the hidden entry too, so it is ready should it be shown.
        QVERIFY(!action->icon().isNull());
        // Qt disables an action it hides; the visible ones can be chosen.
        QCOMPARE(action->isEnabled(), action->isVisible());
    }
    QCOMPARE(texts, QStringList({QStringLiteral("Open Rovanta Dizidov"), QStringLiteral("Manage community content"),
                                 QStringLiteral("Settings"), QStringLiteral("Quit")}));
    // Only the community content entry is hidden in this situation.
    QCOMPARE(visible, QList<bool>({true, false, true, true}));
    // Each action carries its position as data, so the order of the entries and these numbers have
    // to change together.
    for (int i = 0; i < actions.size(); ++i)
        QCOMPARE(actions.at(i)->data().toInt(), i);

    // The first entry's text depends on state and login: logged in with new items it reads "View
    // updates".
    fixture.Peer().State() = NewItemsAvailable;
    fixture.window->UpdateContextMenu();
    QCOMPARE(actions.first()->text(), QStringLiteral("View updates"));
    // The state stays NewItemsAvailable here, so the changed text shows that a missing login takes
    // precedence over it.
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("User"), QStringLiteral("LoggedIn"), QStringLiteral("false"));
    fixture.window->UpdateContextMenu();
    QCOMPARE(actions.first()->text(), QStringLiteral("Login to Rovanta Dizidov"));
}

void tst_MainWindowTray::clicks()
{
    MainWindowFixture fixture;
    MainWindow::Timings timings;
    timings.singleClickMs = 275;
    fixture.window->SetTimings(timings);
    // A single click is not acted on at once. It starts a timer, so that a double click can still
    // take its place.
    fixture.window->iconActivated(QSystemTrayIcon::Trigger);
    QVERIFY(fixture.window->SingleClickTimer().isActive());
    QCOMPARE(fixture.window->SingleClickTimer().interval(), 275);
    // The double click stops the pending single click, so that one gesture does not cause both
    // actions.
    fixture.window->iconActivated(QSystemTrayIcon::DoubleClick);
    QVERIFY(!fixture.window->SingleClickTimer().isActive());
    // A double click without a preceding trigger does nothing.
    fixture.window->iconActivated(QSystemTrayIcon::DoubleClick);
    QVERIFY(!fixture.window->SingleClickTimer().isActive());
    // While the lost-focus guard holds, clicks are ignored.
    fixture.window->SetCloseOnLostFocus(true);
    fixture.window->iconActivated(QSystemTrayIcon::Trigger);
    QVERIFY(!fixture.window->SingleClickTimer().isActive());
}

void tst_MainWindowTray::richText()
{
    MainWindowFixture fixture;
    // Empty input stays empty and is not wrapped in an HTML skeleton, so callers can still test
    // the result with isEmpty.
    QCOMPARE(fixture.window->ToRichText(QString()), QString());
    const QString rich = fixture.window->ToRichText(QStringLiteral("a\r\nb\nc"));
    QVERIFY(rich.contains(QLatin1String("a<br/>b<br/>c</span></p></body></html>")));
    QVERIFY(rich.startsWith(QLatin1String("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\"")));
    // "a\r\nb\nc" gives two breaks: "\r\n" counts as one line end. Replacing the two characters
    // separately would give three.
    QCOMPARE(rich.count(QLatin1String("<br/>")), 2);
    QVERIFY(rich.contains(QLatin1String("<span style=\" font-family:'Arial'; font-size:12px; color:#262626;\">")));
    // With the Thai locale the text goes without the span, and so without the fixed Arial font and
    // size.
    fixture.Peer().Locale() = QStringLiteral("th_TH");
    QVERIFY(!fixture.window->ToRichText(QStringLiteral("x")).contains(QLatin1String("<span")));
}

// The test class with Q_OBJECT is defined in this source file, so the moc output has to be
// included below it.
QTEST_MAIN(tst_MainWindowTray)
#include "tst_MainWindowTray.moc"
