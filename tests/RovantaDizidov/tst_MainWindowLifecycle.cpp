// The main window's life: construction and form, the start sequence (made
// once, a second start adds nothing), the exit paths, Stop (twice harmless),
// the in-process restart and its limits, the hourly collector and the
// update kind for the web UI.
#include "MainWindowFixture.h"

#include "FlashChannel.h"
#include "GarbageCollector.h"
#include "IniFile.h"
#include "MainWindowUi.h"
#include "RecordingNavUnitManager.h"
#include "SystemTrayIcon.h"
#include "TestDeviceServer.h"
#include "UnitController.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>

// Each test function builds its own MainWindowFixture and drives the window mostly by calling its
// slots directly, then reads the outcome from accessors such as Manager(), Controller(),
// TrayIcon() and IsClosing(). A function whose name ends in _data supplies rows to the function of
// the same name, whose body runs anew, with a new fixture, for each row. Settings go into the
// preferences file before the call that is to see them. No event loop runs between the statements
// of a test, so tests that count child objects first deliver the pending deferred deletions by
// hand.
class tst_MainWindowLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void startMakesEverythingOnce();
    void updateDeviceOption_data();
    void updateDeviceOption();
    void protocolPort_data();
    void protocolPort();
    void exitWithoutDevice();
    void exitWaitsForTheGoodbyeOnlyAWhile_data();
    void exitWaitsForTheGoodbyeOnlyAWhile();
    void goodbyeOutsideAnExitIsIgnored();
    void stopTwiceIsHarmless();
    void restartRecreatesTheManager();
    void managerRestartLimit();
    void internetTestRestartLimit_data();
    void internetTestRestartLimit();
    void garbageCollectorRenewal();
    void applicationUpdateKind();
};

void tst_MainWindowLifecycle::construction()
{
    MainWindowFixture fixture;
    MainWindow& window = *fixture.window;
    // The parent makes the window the manager's owner, so Qt deletes a remaining manager along
    // with the window. restartRecreatesTheManager() needs the same parentage to find the new
    // manager with findChildren.
    QCOMPARE(fixture.Manager().parent(), &window);
    QCOMPARE(int(window.LastApplicationState()), 29);
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    // Masking with the one flag keeps the other window flags out of the comparison.
    QCOMPARE(window.windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
    QCOMPARE(window.size(), QSize(138, 80));
    QCOMPARE(window.Form()->label->text(), QStringLiteral("Rovanta Dizidov"));
    QCOMPARE(window.Form()->pushButtonClose->text(), QStringLiteral("Exit"));
    QVERIFY(window.SingleClickTimer().isSingleShot());
    // The Exit button takes the exit path of the core manager's exitApp.
    window.Form()->pushButtonClose->click();
    // click() runs the connected slot before it returns, and there is no device to wait for, so
    // the exit has already let the manager go here.
    QVERIFY(window.IsExiting());
    QVERIFY(!window.Manager());
}

void tst_MainWindowLifecycle::startMakesEverythingOnce()
{
    MainWindowFixture fixture;
    // Port 0 lets the system choose a free port for a listening server, so the test does not
    // depend on a fixed one. The key has to be in the file before onStart() leads to the server.
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("Ports"), QStringLiteral("TestDevice"), QStringLiteral("0"));
    MainWindow& window = *fixture.window;
    window.onStart();
    QVERIFY(window.IsStarted());
    QVERIFY(window.Controller());
    QVERIFY(window.TrayIcon());
    QVERIFY(window.Collector());
    // The server may appear only after some event processing, so this check polls. The controller,
    // the icon and the collector must exist as soon as onStart() returns.
    QTRY_VERIFY(window.DeviceServer());
    QCOMPARE(window.DeviceServer()->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    UnitController* controller = window.Controller();
    SystemTrayIcon* icon = window.TrayIcon();
    // The receiver count shows what the pointers cannot: a second start that kept the objects but
    // connected them again would raise it.
    const int receivers = SignalReceivers::Of(fixture.Manager(), SIGNAL(goodbye()));

    window.onStart(); // "Already started": nothing doubled
    QCOMPARE(window.Controller(), controller);
    QCOMPARE(window.TrayIcon(), icon);
    QCOMPARE(SignalReceivers::Of(fixture.Manager(), SIGNAL(goodbye())), receivers);
    // Counting the children finds an extra icon that TrayIcon() does not point to.
    QCOMPARE(window.findChildren<SystemTrayIcon*>().size(), 1);
}

void tst_MainWindowLifecycle::updateDeviceOption_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("after");
    // Of the four values, 2 alone is rewritten by the start; 0, an empty value and a text come
    // back as they went in.
    QTest::newRow("2 becomes 0") << "2" << "0";
    QTest::newRow("0 stays") << "0" << "0";
    QTest::newRow("empty stays") << "" << "";
    QTest::newRow("text stays") << "monthly" << "monthly";
}

void tst_MainWindowLifecycle::updateDeviceOption()
{
    QFETCH(QString, value);
    QFETCH(QString, after);
    MainWindowFixture fixture;
    IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("Environment"), QStringLiteral("UpdateDeviceOption"), value);
    fixture.window->onStart();
    QString stored;
    // Read back through a new IniFile after the start, so the comparison is with what the
    // preferences hold now and not with an object from before onStart().
    IniFile(SystemConfig::GetPrefsIniPath()).GetKeyValue(QStringLiteral("Environment"), QStringLiteral("UpdateDeviceOption"), stored);
    QCOMPARE(stored, after);
}

void tst_MainWindowLifecycle::protocolPort_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("port");
    // A null string stands for a missing key; the test then writes nothing and expects the default
    // of 4000.
    QTest::newRow("absent") << QString() << 4000;
    QTest::newRow("5000") << "5000" << 5000;
    // 70000 is above 65535, the highest port number. It must give the default and not be cut to 16
    // bits, which would make it 70000 - 65536 = 4464.
    QTest::newRow("70000") << "70000" << 4000;
    QTest::newRow("not a number") << "port" << 4000;
}

void tst_MainWindowLifecycle::protocolPort()
{
    QFETCH(QString, value);
    QFETCH(int, port);
    MainWindowFixture fixture;
    if (!value.isNull())
        IniFile(SystemConfig::GetPrefsIniPath()).SetKeyValue(QStringLiteral("Ports"), QStringLiteral("FlashDizidovion"), value);
    // The manager's preferences have to read the file again after the key was written, or
    // ReadProtocolPort() would not see it.
    fixture.Peer().Preferences().SetFilePath(SystemConfig::GetPrefsIniPath());
    QCOMPARE(int(fixture.window->ReadProtocolPort()), port);
}

void tst_MainWindowLifecycle::exitWithoutDevice()
{
    MainWindowFixture fixture;
    MainWindow& window = *fixture.window;
    window.onStart();
    QTRY_VERIFY(window.Controller());
    // With no device manager set there is no goodbye to wait for: icon, manager and controller are
    // gone and the window is closing when this call returns.
    window.onExitApplication(false);
    QVERIFY(window.IsExiting());
    QVERIFY(!window.TrayIcon());
    QVERIFY(!window.Manager());
    QVERIFY(!window.Controller());
    QVERIFY(window.IsClosing());
}

// A connected device is told goodbye before the program ends, and its
// goodbye ends the program; one that never says goodbye holds the end up
// only for the goodbye wait.
void tst_MainWindowLifecycle::exitWaitsForTheGoodbyeOnlyAWhile_data()
{
    QTest::addColumn<bool>("answers");
    QTest::newRow("the device says goodbye") << true;
    QTest::newRow("the device never says goodbye") << false;
}

void tst_MainWindowLifecycle::exitWaitsForTheGoodbyeOnlyAWhile()
{
    // The recording device manager stands in for a device and sends no goodbye of its own, so the
    // test decides whether one comes by emitting the manager's signal itself.
    QFETCH(bool, answers);
    MainWindowFixture fixture;
    MainWindow& window = *fixture.window;
    MainWindow::Timings timings;
    // Short enough to keep the test quick, long enough to tell an answered exit from one that
    // waited. It must be set before the exit begins.
    timings.goodbyeWaitMs = 600;
    window.SetTimings(timings);
    window.onStart();
    QTRY_VERIFY(window.Controller());
    DeviceNav record(L"tb0000k00001", L"usbid", 0x7E2D, 0x564C);
    record.SetState(Dizidoved);
    // Owned by the core manager and deleted with it, so its calls have to be read while the exit
    // is still waiting.
    auto* device = new RecordingNavUnitManager(record, 0x564C, &fixture.Manager());
    fixture.Peer().DeviceManager() = device;
    // Taken before the exit starts. The pointer is still good at the emit because the manager
    // lives on during the wait.
    CaretakerManager* manager = &fixture.Manager();
    QElapsedTimer clock;
    clock.start();
    window.onExitApplication(false);
    QVERIFY(device->calls.contains(QStringLiteral("StopDevice(1)")));
    QVERIFY(!window.IsClosing()); // waiting for the goodbye
    if (answers)
        emit manager->goodbye(); // the device manager's goodbye, passed on
    QTRY_VERIFY_WITH_TIMEOUT(window.IsClosing(), 5000);
    QVERIFY(!window.Manager());
    // With an answer the end must come before the 600 ms wait could run out, hence under 500.
    // Without one it must come from the wait; 550 leaves room for a coarse timer, which Qt lets
    // fire up to 5 percent early, here 30 ms.
    QVERIFY2(answers ? clock.elapsed() < 500 : clock.elapsed() >= 550, qPrintable(QString::number(clock.elapsed())));
}

void tst_MainWindowLifecycle::goodbyeOutsideAnExitIsIgnored()
{
    MainWindowFixture fixture;
    fixture.window->onStart();
    // The same signal ends the program in the test above. Here no exit is under way, so the
    // manager and the icon must stay.
    emit fixture.Manager().goodbye();
    QVERIFY(fixture.window->Manager());
    QVERIFY(fixture.window->TrayIcon());
}

void tst_MainWindowLifecycle::stopTwiceIsHarmless()
{
    MainWindowFixture fixture;
    fixture.window->onStart();
    fixture.window->Stop();
    fixture.window->Stop();
    QVERIFY(!fixture.window->Manager());
    QVERIFY(!fixture.window->TrayIcon());
    // Objects released with deleteLater() remain children until this delivers their deletion;
    // without it the counts below would still include them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(fixture.window->findChildren<SystemTrayIcon*>().size(), 0);
    QCOMPARE(fixture.window->findChildren<UnitController*>().size(), 0);
}

void tst_MainWindowLifecycle::restartRecreatesTheManager()
{
    MainWindowFixture fixture;
    MainWindow& window = *fixture.window;
    window.onStart();
    // (The window's Stop disconnects every signal of the manager it lets go,
    // destroyed() too: a guarded pointer sees its end.)
    QPointer<CaretakerManager> first = window.Manager();
    int descendants = 0;
    for (int i = 0; i < 5; ++i) {
        window.onRestartApplication();
        // The old manager, icon and controller must really be gone before the children are
        // counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Nothing piles up from one restart to the next (the tray menu and
        // its entries go with the icon).
        if (i == 1)
            descendants = window.findChildren<QObject*>().size();
        // Passes 2, 3 and 4 are compared with the count taken in pass 1, so what the first
        // restarts settle does not matter, but one object left over per restart does.
        if (i > 1)
            QCOMPARE(window.findChildren<QObject*>().size(), descendants);
    }
    QVERIFY(first.isNull());
    // Five restarts give five: the manager made with the window is not counted.
    QCOMPARE(fixture.managersMade, 5);
    QVERIFY(window.LastRestartTime().isValid());
    QCOMPARE(window.findChildren<CaretakerManager*>().size(), 1);
    QCOMPARE(window.findChildren<SystemTrayIcon*>().size(), 1);
    QCOMPARE(window.findChildren<UnitController*>().size(), 1);
    QCOMPARE(window.findChildren<QMenu*>().size(), 1);
    QCOMPARE(window.TrayIcon()->contextMenu()->actions().size(), 4);
    // The constructor's connections reach the new manager too.
    QVERIFY(SignalReceivers::Of(*window.Manager(), SIGNAL(showRVLDownloadPage(bool, uint, QString))) > 0);
    QVERIFY(SignalReceivers::Of(*window.Manager(), SIGNAL(exitApp())) > 0);
}

void tst_MainWindowLifecycle::managerRestartLimit()
{
    MainWindowFixture fixture;
    // The restart limit follows the number of usable interfaces, so two are set here to make it
    // small and known.
    fixture.SetUsableInterfaces(2);
    MainWindow& window = *fixture.window;
    window.onStart();
    // The core manager's request compares, then counts: two restarts.
    window.onCaretakerMgrRequestRestartApplication(false);
    window.onCaretakerMgrRequestRestartApplication(false);
    // Counts of 0 and 1 are below 2 and restart. The third request finds 2, makes no manager and
    // leaves the present one in CheckInternetDizidovion.
    QCOMPARE(fixture.managersMade, 2);
    window.onCaretakerMgrRequestRestartApplication(false);
    QCOMPARE(fixture.managersMade, 2);
    QCOMPARE(fixture.Manager().State(), CheckInternetDizidovion);
    // A network-session error restarts whatever the count.
    window.onCaretakerMgrRequestRestartApplication(true);
    QCOMPARE(fixture.managersMade, 3);
}

void tst_MainWindowLifecycle::internetTestRestartLimit_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("restarts");
    QTest::newRow("8: one restart of two interfaces") << 8 << 1;
    QTest::newRow("99") << 99 << 1;
    // For this code no restart comes even at a count of 1, which is enough for codes 8 and 99.
    QTest::newRow("5 never restarts") << 5 << 0;
}

void tst_MainWindowLifecycle::internetTestRestartLimit()
{
    QFETCH(int, code);
    QFETCH(int, restarts);
    MainWindowFixture fixture;
    fixture.SetUsableInterfaces(2);
    MainWindow& window = *fixture.window;
    window.onStart();
    // The test's slots count first, then compare.
    for (int i = 0; i < 2; ++i) {
        // Done here as the slots do it. The first pass compares 1 with 2 and restarts, the second
        // compares 2 with 2 and does not: one restart, where the manager's own requests get two.
        window.SetRestartCount(window.RestartCount() + 1);
        window.RequestRestartApplication(false, code);
    }
    QCOMPARE(fixture.managersMade, restarts);
}

void tst_MainWindowLifecycle::garbageCollectorRenewal()
{
    MainWindowFixture fixture;
    fixture.window->onStart();
    GarbageCollector* first = fixture.window->Collector();
    fixture.window->onGarbageCleanUp();
    QVERIFY(fixture.window->Collector() != first);
    GarbageCollector* second = fixture.window->Collector();
    RoundDialog dialog(false, false, false);
    fixture.window->SetCurrentDialog(&dialog);
    fixture.window->onGarbageCleanUp();
    // While a dialog is current the clean-up leaves the collector as it is; without one it has
    // just replaced it.
    QCOMPARE(fixture.window->Collector(), second);
    // The dialog is on the stack and is destroyed before the fixture, so the window must forget it
    // first.
    fixture.window->SetCurrentDialog(nullptr);
}

void tst_MainWindowLifecycle::applicationUpdateKind()
{
    MainWindowFixture fixture;
    // Without an updater: none.
    QCOMPARE(fixture.window->GetApplicationUpdate(), UiFacadeDefs::NoUpdate);
}

QTEST_MAIN(tst_MainWindowLifecycle)
#include "tst_MainWindowLifecycle.moc"
