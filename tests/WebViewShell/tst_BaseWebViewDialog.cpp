// The web-view window base without a web engine: geometry and its settings,
// the page timer, the HEAD probe of a failed page against a local server,
// render failures with their report, the start-up and update screens with
// the update-kind table, the update-bar messages, and the HTTP
// authentication prompt with its remembered and stored credentials.
#include "AuthenticationDialog.h"
#include "CKUpdateSplashScreen.h"
#include "FakeKeychain.h"
#include "IniFormat.h"
#include "LogCapture.h"
#include "NetworkAccessManager.h"
#include "PlatformFactory.h"
#include "RecordingErrorReporter.h"
#include "ScreenTestSupport.h"
#include "SecureStorageFactory.h"
#include "ServerRequest.h"
#include "SplashScreen.h"
#include "TestHttpServer.h"
#include "TestProcess.h"
#include "WebViewTestSupport.h"

#include <QAction>
#include <QAuthenticator>
#include <QCheckBox>
#include <QLabel>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The same string goes to SetCredentialService and to the fake keychain's lookups, so an entry
// that the window stores can be found again by service and item name.
const QString kService = QStringLiteral("Vorlix Rovanta Dizidov");

// Uses the static function that defaultGeometry checks with fixed numbers, so the expected
// rectangle fits whatever screen the tests run on.
QRect DefaultForScreen()
{
    return BaseWebViewDialog::CentredDefaultGeometry(QGuiApplication::primaryScreen()->availableGeometry());
}

// "startup", the update kind of an update screen, or "none".
QString ScreenKind(const BaseWebViewDialog& aDialog)
{
    BaseSplashScreen* screen = aDialog.SplashScreenWidget();
    if (!screen)
        return QStringLiteral("none");
    // The start-up screen has a type of its own and is recognised by it. This test comes before
    // the question for the update kind, as otherwise a start-up screen would be reported by a
    // number and the rows that say "startup" would not match.
    if (qobject_cast<SplashScreen*>(screen))
        return QStringLiteral("startup");
    return QString::number(int(screen->ApplicationUpdateType()));
}

// The content is on disk when this returns, because the QFile goes out of scope and closes. An
// existing file of that name is replaced, as WriteOnly truncates. A failing QVERIFY leaves this
// helper alone; the calling test goes on, though it is marked as failed.
void WriteLog(const QString& aFolder, const char* aName, const QByteArray& aContent)
{
    QDir().mkpath(aFolder + QStringLiteral("/Logs"));
    QFile file(aFolder + QStringLiteral("/Logs/") + QLatin1String(aName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(aContent);
}

// The text must match exactly, including any mnemonic sign. The result is null when no button has
// the text and also when the button that has it is not a QPushButton, so callers check it before
// they click.
QPushButton* ButtonWithText(QMessageBox* aBox, const QString& aText)
{
    for (QAbstractButton* button : aBox->buttons()) {
        if (button->text() == aText)
            return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

} // namespace

// Qt Test runs init, one row of a test and cleanup in turn, so preferences and window levels are
// new for each row, while the keychain fake and the log capture live for the whole run. Most tests
// build a RecordingDialog, call its slots directly and compare the recorded calls and emitted
// signals. Where the window waits on its own timers, the tests run the event loop with QTRY macros
// or QSignalSpy::wait.
class tst_BaseWebViewDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaultGeometry_data();
    void defaultGeometry();
    void savedGeometry_data();
    void savedGeometry();
    void closingSavesGeometryOnlyWhenVisible();
    void geometryInDamagedPrefs_data();
    void geometryInDamagedPrefs();
    void settingsFlags_data();
    void settingsFlags();
    void crashRenderSwitchesItselfOff_data();
    void crashRenderSwitchesItselfOff();
    void activeChildren();

    void pageLoadSupervision();
    void finishedLoadClosesOnlyAnOrdinaryScreen_data();
    void finishedLoadClosesOnlyAnOrdinaryScreen();
    void oneInternetCheckInFlight();
    void headProbe_data();
    void headProbe();
    void headProbeWithoutUrl();
    void renderFailureRelaunchesAndReports();
    void renderFailureAsksAfterARelaunch_data();
    void renderFailureAsksAfterARelaunch();
    void openBoxStopsASecondReport();

    void notifyApplicationUpdate_data();
    void notifyApplicationUpdate();
    void screenButtons_data();
    void screenButtons();
    void updateBarMessages();
    void rescueProgress();
    void suspendAndRestart();

    void promptIsPrefilledAndStoresSecurely_data();
    void promptIsPrefilledAndStoresSecurely();
    void rememberedCredentialsAnswerTheSameServerOnly_data();
    void rememberedCredentialsAnswerTheSameServerOnly();
    void atMostFivePrompts();
    void closingThePromptActsAsCancel();
    void plainPasswordIsMoved();

private:
    std::unique_ptr<PrefsFolder> iPrefs;
    std::unique_ptr<RecordedLevels> iLevels;
    std::unique_ptr<LogCapture> iLog;
    // Declared before the guard that installs it: members are destroyed in reverse order, so the
    // guard lets go of the fake while the fake still exists.
    Platform::FakeKeychain iKeychain;
    // The login items and credentials go to the fake for the whole run.
    Platform::ScopedFactory<Platform::IKeychain> iKeychainInstalled{iKeychain};
};

void tst_BaseWebViewDialog::initTestCase()
{
    // Set before the first window is built. A page-load timeout of 600 ms and an internet-check
    // delay of 300 ms let the tests wait for real timers to run out, well inside the five seconds
    // that QTRY_VERIFY allows by default.
    BaseWebViewDialog::SetDefaultTimings(ShortTimings());
    iLog.reset(new LogCapture);
}

void tst_BaseWebViewDialog::init()
{
    // Relies on cleanup having released the previous folder. reset() builds the new object first
    // and destroys the old one afterwards, and the destructor of PrefsFolder clears the test path,
    // which would undo the path just set.
    iPrefs.reset(new PrefsFolder);
    iLevels.reset(new RecordedLevels);
    iKeychain.Clear();
    iLog->Text();
}

void tst_BaseWebViewDialog::cleanup()
{
    // No credential of the prompts below ever reaches the log.
    const QString log = iLog->Text();
    // These are the passwords that the authentication tests use: one kept in the keychain, one
    // typed into the prompt and one left in the preferences. A test that brings in another
    // password has to add it here to have it covered.
    for (const char* secret : {"s3cret-pw", "typed-pw", "old-plain-pw"})
        QVERIFY2(!log.contains(QLatin1String(secret)), secret);
    // Released in the reverse order of init, and before the next init makes new ones, because the
    // guards inside restore shared state when they are destroyed.
    iLevels.reset();
    iPrefs.reset();
}

// --- geometry and settings --------------------------------------------------

void tst_BaseWebViewDialog::defaultGeometry_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");
    // Both sides have room for 1366x768, so the window is centred: x = (1920 - 1366) / 2 = 277 and
    // y = 23 + (1057 - 768) / 2 = 23 + 144 = 167, the odd half pixel being dropped.
    QTest::newRow("1920x1057 below a menu bar") << QRect(0, 23, 1920, 1057) << QRect(277, 167, 1366, 768);
    // Width and height are handled separately. 1280 is too narrow for 1366, so 50 is left free at
    // either side and 1180 remains; 800 has room for 768, which gives y = 32 / 2 = 16.
    QTest::newRow("1280x800") << QRect(0, 0, 1280, 800) << QRect(50, 16, 1180, 768);
    // The limit is inclusive: a screen of just the default size is filled completely, without the
    // margin of 50.
    QTest::newRow("exactly 1366x768") << QRect(0, 0, 1366, 768) << QRect(0, 0, 1366, 768);
    // Both sides shrink by 100 and the origin moves by 50 from the screen's own corner, not from
    // zero: 10 + 50 = 60 and 20 + 50 = 70.
    QTest::newRow("smaller both ways") << QRect(10, 20, 1000, 600) << QRect(60, 70, 900, 500);
    // Negative screen coordinates must carry through the centring: -1440 + (1440 - 1366) / 2 =
    // -1440 + 37 = -1403.
    QTest::newRow("screen left of the primary") << QRect(-1440, 0, 1440, 900) << QRect(-1403, 66, 1366, 768);
}

void tst_BaseWebViewDialog::defaultGeometry()
{
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    QCOMPARE(BaseWebViewDialog::CentredDefaultGeometry(available), expected);
}

void tst_BaseWebViewDialog::savedGeometry_data()
{
    QTest::addColumn<QVariantMap>("prefs");       // keys under WindowMetrics
    QTest::addColumn<QRect>("savedFrom");         // a window saved at this geometry; null: none
    QTest::addColumn<QRect>("expected");          // null: the centred default

    QTest::newRow("nothing saved") << QVariantMap() << QRect() << QRect();
    QTest::newRow("saved window") << QVariantMap() << QRect(40, 60, 700, 500) << QRect(40, 60, 700, 500);
    // Differs from the row above just in x = 0, and the result is the centred default: a window
    // saved with its left side at the edge is not put back there.
    QTest::newRow("saved at the left edge") << QVariantMap() << QRect(0, 60, 700, 500) << QRect();
    QTest::newRow("garbage geometry")
        << QVariantMap{{QStringLiteral("WebviewRestoreGeometry"), QByteArray("not a geometry at all")}} << QRect()
        << QRect();
    // Size, x and y come from separate keys here and make up the rectangle together, with no saved
    // geometry beside them.
    QTest::newRow("older keys")
        << QVariantMap{{QStringLiteral("Webview_size"), QSize(640, 480)}, {QStringLiteral("Webview_x"), 30},
                       {QStringLiteral("Webview_y"), 40}}
        << QRect() << QRect(30, 40, 640, 480);
    QTest::newRow("older size without position")
        << QVariantMap{{QStringLiteral("Webview_size"), QSize(640, 480)}} << QRect() << QRect();
    // One readable value is not enough: Webview_y holds a valid 40, yet with an unusable size and
    // x the whole set is dropped in favour of the default.
    QTest::newRow("older keys with garbage")
        << QVariantMap{{QStringLiteral("Webview_size"), QStringLiteral("big")}, {QStringLiteral("Webview_x"), QStringLiteral("x")},
                       {QStringLiteral("Webview_y"), 40}}
        << QRect() << QRect();
}

// The preferences are filled first, either with raw keys or by a window that saves itself, and a
// second window then reads them. The final check runs for all rows, so older keys must be gone
// even when their values were garbage and were not used.
void tst_BaseWebViewDialog::savedGeometry()
{
    QFETCH(QVariantMap, prefs);
    QFETCH(QRect, savedFrom);
    QFETCH(QRect, expected);
    for (auto it = prefs.cbegin(); it != prefs.cend(); ++it)
        iPrefs->Set(QStringLiteral("WindowMetrics/") + it.key(), it.value());
    // This window is never shown; SaveWindowGeometry is called directly, as closing a hidden
    // window saves nothing. It is destroyed at the end of the block, before the window under test
    // is built.
    if (!savedFrom.isNull()) {
        RecordingDialog saved;
        saved.setGeometry(savedFrom);
        saved.SaveWindowGeometry();
    }
    // The default depends on the screen, so rows hold a null rectangle for it and the real one is
    // worked out here.
    if (expected.isNull())
        expected = DefaultForScreen();

    RecordingDialog dialog;
    // SetWindowSize both returns the rectangle and applies it, so the return value and the
    // window's actual geometry are checked separately.
    QCOMPARE(dialog.SetWindowSize(), expected);
    QCOMPARE(dialog.geometry(), expected);
    // The older keys are read once only.
    for (const char* key : {"Webview_size", "Webview_x", "Webview_y"})
        QVERIFY(!iPrefs->Get(QStringLiteral("WindowMetrics/") + QLatin1String(key)).isValid());
}

void tst_BaseWebViewDialog::closingSavesGeometryOnlyWhenVisible()
{
    RecordingDialog hidden;
    QSignalSpy hiddenReset(&hidden, &BaseWebViewDialog::resetDialog);
    // Closing a window that was never shown must still emit resetDialog, but must not write a
    // geometry, which would otherwise replace a good one with that of a window nobody saw.
    hidden.close();
    QCOMPARE(hiddenReset.count(), 1);
    QVERIFY(!iPrefs->Get(QStringLiteral("WindowMetrics/WebviewRestoreGeometry")).isValid());

    RecordingDialog shown;
    QSignalSpy shownReset(&shown, &BaseWebViewDialog::resetDialog);
    shown.setGeometry(120, 130, 640, 480);
    shown.show();
    shown.close();
    QCOMPARE(shownReset.count(), 1);
    // The saved value is an opaque byte array, so it is checked by letting a second window restore
    // it from the same preferences.
    RecordingDialog next;
    QCOMPARE(next.SetWindowSize().topLeft(), QPoint(120, 130));
}

// A damaged prefs.ini (a serialized value Qt's own INI layer would decode
// into a crash at the first write) is read and written by the window like
// any other: the whole geometry is saved and restored, the readable keys
// stay.
void tst_BaseWebViewDialog::geometryInDamagedPrefs_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::newRow("date and time in an unknown zone") << "datetime-unknown-zone.ini";
    QTest::newRow("list of 2^31 entries") << "huge-list.ini";
}

void tst_BaseWebViewDialog::geometryInDamagedPrefs()
{
    QFETCH(QString, fixture);
    const QString prefs = SystemConfig::GetPrefsIniPath();
    // QFile::copy does not overwrite, so a preferences file that is already there has to go first.
    QFile::remove(prefs);
    QVERIFY(QFile::copy(QStringLiteral(RD_SOURCE_DIR "/tests/fixtures/damaged-prefs/") + fixture, prefs));
    // A copy takes over the permissions of its source. With a read-only fixture the window could
    // not write its geometry, so the owner gets write access here.
    QVERIFY(QFile::setPermissions(prefs, QFile::ReadOwner | QFile::WriteOwner));

    QByteArray geometry;
    {
        RecordingDialog shown;
        shown.setGeometry(120, 130, 640, 480);
        shown.show();
        // Taken while the window is still open and unchanged, as the exact bytes that close() is
        // expected to store.
        geometry = shown.saveGeometry();
        shown.close();
    }
    // Makes sure the comparison below means something: with a zero byte inside, a value cut off at
    // the first zero on its way through the file would differ.
    QVERIFY(geometry.contains('\0'));
    // Read with the IniFormat helper and not with iPrefs->Get, which opens the file through Qt's
    // own INI layer, the one that the damaged value upsets.
    QSettings settings(prefs, IniFormat::Format());
    QCOMPARE(settings.value(QStringLiteral("WindowMetrics/WebviewRestoreGeometry")).toByteArray(), geometry);
    // This key comes from the fixture; it shows that saving the geometry did not throw away the
    // readable rest of the file.
    QCOMPARE(settings.value(QStringLiteral("Cache/AutoDownloadsStart")).toString(), QStringLiteral("16:30"));
    RecordingDialog next;
    QCOMPARE(next.SetWindowSize().topLeft(), QPoint(120, 130));
}

void tst_BaseWebViewDialog::settingsFlags_data()
{
    // The kind is kept as an int so that a row can also hold 7, which lies beyond the named
    // values. The bar is hidden for 0, 4 and 6 but not for 5 or 7.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("hideBar");
    QTest::newRow("normal update") << 0 << true;
    QTest::newRow("content installing") << 4 << true;
    QTest::newRow("user ignored the message") << 5 << false;
    QTest::newRow("none") << 6 << true;
    QTest::newRow("beyond the names") << 7 << false;
}

void tst_BaseWebViewDialog::settingsFlags()
{
    QFETCH(int, kind);
    QFETCH(bool, hideBar);
    iPrefs->Set(QStringLiteral("Environment/ShowDesktopAppContextMenu"), true);
    // Set to true so that the change shows: building the window must turn it to false, and an
    // untouched preference would fail the check below.
    iPrefs->Set(QStringLiteral("Notifications/StartDesktopApp"), true);
    RecordingDialog dialog{UiFacadeDefs::ApplicationUpdate(kind)};
    QCOMPARE(dialog.HideMessageBar(), hideBar);
    QVERIFY(dialog.ShowContextMenu());
    QCOMPARE(iPrefs->Get(QStringLiteral("Notifications/StartDesktopApp")).toBool(), false);
    dialog.SetStartDesktopApp(true);
    QCOMPARE(iPrefs->Get(QStringLiteral("Notifications/StartDesktopApp")).toBool(), true);
    // A language change forgets the kind, so the next notice counts as new.
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&dialog, &change);
    QCOMPARE(int(dialog.CurrentApplicationUpdate()), 6);
}

void tst_BaseWebViewDialog::crashRenderSwitchesItselfOff_data()
{
    QTest::addColumn<QVariant>("times");
    QTest::addColumn<QList<bool>>("answers");   // for relaunch counts 0, 1, 2, 3, then 0 again
    // With a limit of 3, relaunch counts 0, 1 and 2 are below it and answer true. Count 3 reaches
    // it, answers false and switches the preference off, so the last window answers false although
    // its count is 0 again.
    QTest::newRow("three times") << QVariant(3) << QList<bool>{true, true, true, false, false};
    // Without a usable limit the very first window already answers false, and CrashRender is
    // switched off as well.
    QTest::newRow("missing") << QVariant() << QList<bool>{false, false, false, false, false};
    QTest::newRow("not a number") << QVariant(QStringLiteral("often")) << QList<bool>{false, false, false, false, false};
}

void tst_BaseWebViewDialog::crashRenderSwitchesItselfOff()
{
    QFETCH(QVariant, times);
    QFETCH(QList<bool>, answers);
    iPrefs->Set(QStringLiteral("Environment/CrashRender"), true);
    if (times.isValid())
        iPrefs->Set(QStringLiteral("Environment/CrashRenderXTimes"), times);
    const int counts[] = {0, 1, 2, 3, 0};
    // A new window for each count stands for one relaunch after another. They share nothing but
    // the preferences file, so the switch-off has to be stored there to reach the last one.
    for (int i = 0; i < 5; ++i) {
        RecordingDialog dialog(UiFacadeDefs::NoUpdate, counts[i]);
        QCOMPARE(dialog.CrashRender(), answers.at(i));
    }
    QCOMPARE(iPrefs->Get(QStringLiteral("Environment/CrashRender")).toBool(), false);
}

void tst_BaseWebViewDialog::activeChildren()
{
    RecordingDialog dialog;
    QVERIFY(!dialog.IsChildActiveOrHasFocus(nullptr));
    QVERIFY(!dialog.HasActiveWindowOrFocus());
    // The dialog is never shown or focused, so the answer here turns on the child action alone: a
    // visible one counts as active, a hidden one does not.
    auto* action = new QAction(&dialog);
    action->setVisible(true);
    QVERIFY(dialog.IsChildActiveOrHasFocus(&dialog));
    action->setVisible(false);
    QVERIFY(!dialog.IsChildActiveOrHasFocus(&dialog));
}

// --- page loading, HEAD probe, render failures ---------------------------------

void tst_BaseWebViewDialog::pageLoadSupervision()
{
    RecordingDialog dialog;
    QSignalSpy launched(&dialog, &BaseWebViewDialog::daLaunched);

    // One timer per load; a second start keeps it.
    dialog.Invoke("onLoadStarted");
    // Held in a QPointer, so the comparison after the second start shows that the very same timer
    // object is still in use and was not replaced.
    QPointer<QTimer> timer = dialog.PageTimer();
    QVERIFY(timer && timer->isActive());
    dialog.Invoke("onLoadStarted");
    QCOMPARE(dialog.PageTimer(), timer.data());

    // A failed load announces nothing; the first good one does, once.
    dialog.LoadFinished(false);
    QVERIFY(!dialog.PageTimer());
    QCOMPARE(launched.count(), 0);
    dialog.LoadFinished(true);
    dialog.LoadFinished(true);
    QCOMPARE(launched.count(), 1);

    // A load that never finishes is replaced by the error page, whose own
    // load gets no timeout.
    RecordingDialog slow;
    QSignalSpy slowLaunched(&slow, &BaseWebViewDialog::daLaunched);
    slow.Invoke("onLoadStarted");
    // Waits for the 600 ms page timeout to run out. RecordingDialog's LoadErrorPage returns true
    // without loading anything, so the test itself plays the error page's load with the
    // onLoadStarted and LoadFinished calls below.
    QTRY_VERIFY(slow.calls.contains(QStringLiteral("LoadErrorPage")));
    QVERIFY(slow.ErrorPageLoaded());
    QVERIFY(!slow.PageTimer());
    slow.Invoke("onLoadStarted");
    QVERIFY(!slow.PageTimer());
    slow.LoadFinished(true);
    // The finished load after the error page counts as a launch too and clears the error state, so
    // a later load is timed again as usual.
    QCOMPARE(slowLaunched.count(), 1);
    QVERIFY(!slow.ErrorPageLoaded());

    // While loading is stopped a finished load only ends the timer.
    RecordingDialog stopped;
    QSignalSpy stoppedLaunched(&stopped, &BaseWebViewDialog::daLaunched);
    stopped.ShowSplashScreen(UiFacadeDefs::NoUpdate);
    // Sets the flag directly, without a StopLoadingWebPage call, so the start-up screen is still
    // open when the load finishes. An ordinary finished load would close that screen; here it has
    // to stay.
    stopped.SetLoadingStopped(true);
    stopped.Invoke("onLoadStarted");
    stopped.LoadFinished(true);
    QVERIFY(!stopped.PageTimer());
    QCOMPARE(stoppedLaunched.count(), 0);
    QVERIFY(stopped.IsSplashScreenActive());
}

void tst_BaseWebViewDialog::finishedLoadClosesOnlyAnOrdinaryScreen_data()
{
    // Kinds 6 and 4 close with the page, while the offers 0 and 1 stay until the user answers. The
    // last row has kind 6 like the first and differs in the rescue flag alone, which is enough to
    // keep the screen open.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("rescue");
    QTest::addColumn<bool>("closed");
    QTest::newRow("start-up screen") << 6 << false << true;
    QTest::newRow("content installing") << 4 << false << true;
    QTest::newRow("normal update screen") << 0 << false << false;
    QTest::newRow("critical update screen") << 1 << false << false;
    QTest::newRow("rescue progress") << 6 << true << false;
}

void tst_BaseWebViewDialog::finishedLoadClosesOnlyAnOrdinaryScreen()
{
    QFETCH(int, kind);
    QFETCH(bool, rescue);
    QFETCH(bool, closed);
    RecordingDialog dialog{UiFacadeDefs::ApplicationUpdate(kind)};
    dialog.ShowSplashScreen(UiFacadeDefs::ApplicationUpdate(kind));
    if (rescue)
        dialog.SetRescueProgress(true, QStringLiteral("Restoring"));
    // Opening a screen hides the window. This is checked before the load, as otherwise the
    // visibility check at the end could pass for a window that had been visible all along.
    QVERIFY(dialog.isHidden());
    dialog.LoadFinished(true);
    QCOMPARE(!dialog.IsSplashScreenActive(), closed);
    QCOMPARE(dialog.isVisible(), closed);
}

void tst_BaseWebViewDialog::oneInternetCheckInFlight()
{
    RecordingDialog dialog;
    QSignalSpy checks(&dialog, &BaseWebViewDialog::checkInternetDizidovion);

    // The delay asks once and turns into a page-load timeout.
    dialog.StartTimer();
    // The signal comes after the 300 ms delay. The timer that exists afterwards is the page-load
    // timeout, which takes over while the answer is awaited.
    QVERIFY(checks.wait(5000));
    QVERIFY(dialog.PageTimer());
    // Running out again before an answer asks nothing more.
    dialog.StartTimer();
    // The check from the first delay is still unanswered, so this second run ends at the error
    // page, and the count of checks stays at 1.
    QTRY_VERIFY(dialog.calls.contains(QStringLiteral("LoadErrorPage")));
    QCOMPARE(checks.count(), 1);

    // A connected answer keeps a running timer, a disconnected one ends it;
    // after an answer the next delay asks again.
    dialog.LoadFinished(true);
    dialog.Invoke("onLoadStarted");
    // The argument is the answer, true for connected. Either answer ends the pending state, which
    // is why the StartTimer below asks again and brings the count to 2.
    dialog.StopPageLoadTimer(true);
    QVERIFY(dialog.PageTimer());
    dialog.StopPageLoadTimer(false);
    QVERIFY(!dialog.PageTimer());
    dialog.StartTimer();
    QVERIFY(checks.wait(5000));
    QCOMPARE(checks.count(), 2);
    dialog.StopAllTimers();
    // The second call finds no timer left and must simply do nothing.
    dialog.StopAllTimers();
    QVERIFY(!dialog.PageTimer());
}

void tst_BaseWebViewDialog::headProbe_data()
{
    QTest::addColumn<int>("status");          // 0: nobody listens
    QTest::addColumn<bool>("checkInternet");
    QTest::addColumn<int>("oops");
    QTest::addColumn<int>("checks");
    // A 503 leads to the oops message whatever checkInternet says. Any other outcome in the table
    // leads to an internet check if checkInternet is true and to nothing if it is false; a 404
    // counts as an answer from the server like a 200.
    QTest::newRow("503 after a failed load") << 503 << true << 1 << 0;
    QTest::newRow("503 after a launch") << 503 << false << 1 << 0;
    QTest::newRow("200 after a failed load") << 200 << true << 0 << 1;
    QTest::newRow("404 after a failed load") << 404 << true << 0 << 1;
    QTest::newRow("200 after a launch") << 200 << false << 0 << 0;
    QTest::newRow("no answer after a failed load") << 0 << true << 0 << 1;
}

void tst_BaseWebViewDialog::headProbe()
{
    QFETCH(int, status);
    QFETCH(bool, checkInternet);
    QFETCH(int, oops);
    QFETCH(int, checks);
    TestHttpServer server;
    QVERIFY(server.listen());
    // The reason phrase is the same for all statuses, so the 200 and 404 rows also show that the
    // decision follows the number and not the text. For status 0 the server runs but is not
    // addressed.
    server.setDefaultResponse(TestHttpServer::Response::withStatus(status, "Service Unavailable"));
    ClosedPort closed;
    // Declared before the dialog, which holds a plain pointer to it, so that the dialog is
    // destroyed first.
    NetworkAccessManager manager(nullptr);

    RecordingDialog dialog;
    dialog.manager = &manager;
    dialog.url = status ? server.url(QStringLiteral("/app/start?x=1"))
                        : QUrl(QStringLiteral("http://127.0.0.1:%1/app").arg(closed.port()));
    QSignalSpy oopsSpy(&dialog, &BaseWebViewDialog::showOopsMessage);
    QSignalSpy checkSpy(&dialog, &BaseWebViewDialog::checkInternetDizidovion);
    dialog.CheckForErrorPages(checkInternet);
    // The running probe is a ServerRequest child of the window. Its presence shows that the probe
    // has started, and its disappearance that the answer has been handled, so the signal counts
    // below are final.
    QVERIFY(dialog.findChild<ServerRequest*>());
    QTRY_VERIFY(!dialog.findChild<ServerRequest*>());
    QCOMPARE(oopsSpy.count(), oops);
    QCOMPARE(checkSpy.count(), checks);
    QVERIFY(!dialog.CheckInternetPending());
    if (status) {
        // One request, sent as HEAD, with the query string kept and the user agent taken from the
        // window's UserAgent().
        QCOMPARE(server.requests().size(), 1);
        const TestHttpServer::Request request = server.lastRequest();
        QCOMPARE(request.method, QByteArray("HEAD"));
        QCOMPARE(request.path, QByteArray("/app/start?x=1"));
        QCOMPARE(request.header("user-agent"), QByteArray("TestAgent/1.0"));
        QCOMPARE(request.header("accept"), QByteArray("text/plain"));
    }
    if (status == 503)
        QVERIFY(iLog->Text().contains(QLatin1String("|Warning|BaseWebViewDialog::onErrorCallDone|Rovanta page return status code 503")));
}

void tst_BaseWebViewDialog::headProbeWithoutUrl()
{
    RecordingDialog dialog;
    // Puts the window into the pending state first. Without an address there is nothing to probe,
    // so CheckForErrorPages must neither create a request nor clear that state.
    dialog.Invoke("onCheckInternetDizidovion");
    QVERIFY(dialog.CheckInternetPending());
    dialog.CheckForErrorPages(false);
    QVERIFY(!dialog.findChild<ServerRequest*>());
    QVERIFY(dialog.CheckInternetPending());
}

void tst_BaseWebViewDialog::renderFailureRelaunchesAndReports()
{
    RecordingErrorReporter reports;
    WriteLog(iPrefs->Path(), "qtdiag.log", "Architecture: x86_64\nGPU: a test adapter\n");
    WriteLog(iPrefs->Path(), "graphics.log", "display: 1920x1080\n");
    WriteLog(iPrefs->Path(), "qtdiag.sh", "left by an older version\n");
    // The expected text is read from the same log files before the failure happens, in the order
    // in which the report appends the parts.
    const QString diagnostics = QStringLiteral("\n\r") + SystemConfig::GetQtDialogData() + QStringLiteral("\n\r")
        + SystemConfig::GetQMacSystemProfilertData();
    // Guards the comparisons below: if the files were not picked up, the expected text and the
    // report could both lack them and still agree.
    QVERIFY(diagnostics.contains(QLatin1String("GPU: a test adapter")));

    {
        RecordingDialog dialog;
        dialog.ShowSplashScreen(UiFacadeDefs::NoUpdate);
        dialog.Invoke("onLoadStarted");
        QSignalSpy relaunch(&dialog, &BaseWebViewDialog::relaunchWebView);
        dialog.RenderingFailed(QStringLiteral("render ended with status 2 exit code 11"));
        // With a relaunch count of 0 the window asks for the relaunch at once, without a question,
        // and takes down its screen and page timer. The report is not awaited, as it follows
        // later.
        QCOMPARE(relaunch.count(), 1);
        QVERIFY(!dialog.IsSplashScreenActive());
        QVERIFY(!dialog.PageTimer());
    }
    // Logged once the diagnostics are read, also after the window has gone.
    QTRY_COMPARE(reports.Ids(), QStringList{QStringLiteral("167772230")});
    QCOMPARE(reports.Texts().first(),
             QStringLiteral("render ended with status 2 exit code 11 number of retries 0") + diagnostics);
    // This stored flag is what makes the clean-up in the Logs folder happen once: the first report
    // sets it and removes qtdiag.sh, and the second failure below finds it set and leaves the new
    // qtdiag.sh in place.
    QCOMPARE(iPrefs->Get(QStringLiteral("Environment/LoggedSystemDetails")).toBool(), true);
    QVERIFY(!QFile::exists(iPrefs->Path() + QStringLiteral("/Logs/qtdiag.sh")));

    // The details are reported once: the next failure leaves the folder
    // alone but still carries the diagnostics.
    WriteLog(iPrefs->Path(), "qtdiag.sh", "left by an older version\n");
    reports.Clear();
    // A different window with the same preferences, so the memory of the first report can come
    // from the stored flag alone. Its relaunch count is 0 again, hence "number of retries 0".
    RecordingDialog again;
    again.RenderingFailed(QStringLiteral("render ended with status 3 exit code 9"));
    QTRY_COMPARE(reports.Texts(),
                 QStringList{QStringLiteral("render ended with status 3 exit code 9 number of retries 0") + diagnostics});
    QVERIFY(QFile::exists(iPrefs->Path() + QStringLiteral("/Logs/qtdiag.sh")));
}

void tst_BaseWebViewDialog::renderFailureAsksAfterARelaunch_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("relaunches");
    QTest::newRow("yes") << QStringLiteral("Yes") << 1;
    QTest::newRow("no") << QStringLiteral("No") << 0;
}

void tst_BaseWebViewDialog::renderFailureAsksAfterARelaunch()
{
    QFETCH(QString, answer);
    QFETCH(int, relaunches);
    RecordingErrorReporter reports;
    // A relaunch count of 1 means that the page has been relaunched before, so the window asks the
    // user instead of relaunching by itself.
    RecordingDialog dialog(UiFacadeDefs::NoUpdate, 1);
    QSignalSpy relaunch(&dialog, &BaseWebViewDialog::relaunchWebView);
    QString question;
    // Polls every 10 ms from the event loop and answers the box once it appears below the dialog.
    // The QVERIFY inside returns from the lambda alone, so a missing button leaves the box open
    // and the wait for its end below fails too.
    Answerer<QMessageBox> answerer(&dialog, [&](QMessageBox* aBox) {
        question = aBox->text();
        QPushButton* button = ButtonWithText(aBox, answer);
        QVERIFY(button);
        button->click();
    });
    dialog.RenderingFailed(QStringLiteral("render ended with status 2 exit code 11"));
    // Checked right after the failure: the question is still to come, after its delay of 50 ms,
    // and nothing may be relaunched before the answer.
    QCOMPARE(relaunch.count(), 0);
    QTRY_COMPARE(reports.Texts().size(), 1);
    QVERIFY(reports.Texts().first().startsWith(QLatin1String("render ended with status 2 exit code 11 number of retries 1")));
    QTRY_COMPARE(answerer.Answered(), 1);
    // The relaunch count is read after the box has gone, so that for "No" a count of 0 is the
    // final result and not just an early look.
    QTRY_VERIFY(!dialog.findChild<QMessageBox*>());
    QCOMPARE(question, QStringLiteral("Rendering engine has crashed, do you want to reload the page?"));
    QCOMPARE(relaunch.count(), relaunches);
}

void tst_BaseWebViewDialog::openBoxStopsASecondReport()
{
    RecordingErrorReporter reports;
    RecordingDialog dialog(UiFacadeDefs::NoUpdate, 0);
    QSignalSpy relaunch(&dialog, &BaseWebViewDialog::relaunchWebView);
    // A child of the dialog that the test itself never shows. RenderingFailed must find it and
    // bring it up, instead of relaunching, reporting or adding a question of its own.
    auto* box = new QMessageBox(&dialog);
    box->setText(QStringLiteral("an earlier question"));
    dialog.RenderingFailed(QStringLiteral("render ended with status 2 exit code 11"));
    QVERIFY(box->isVisible());
    QCOMPARE(relaunch.count(), 0);
    // Nor any read of the Logs folder for one.
    QCOMPARE(SystemConfig::RunningReportTools(), 0);
    QVERIFY(reports.Ids().isEmpty());
}

// --- splash screens and application updates -----------------------------------

void tst_BaseWebViewDialog::notifyApplicationUpdate_data()
{
    // Kinds are plain numbers, as in the enum: 5 is an update the user ignored and 6 is none. The
    // screen columns use the words of ScreenKind, and the calls column lists what reaches the view
    // during the notification alone.
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("screen");        // what is open before: none, startup, or an update kind
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("kindAfter");
    QTest::addColumn<QString>("screenAfter");
    QTest::addColumn<bool>("sameScreen");       // the screen open before is still the one open
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("closeDialog");

    const QStringList none;
    const QStringList stop{QStringLiteral("StopLoadingWebPage")};
    const QStringList hideBar{QStringLiteral("HideApplicationUpdateFrame")};
    QTest::newRow("same kind") << 0 << "0" << 0 << 0 << "0" << true << none << 0;
    QTest::newRow("normal offered, nothing open") << 6 << "none" << 0 << 0 << "0" << false << stop << 0;
    QTest::newRow("critical over the start-up screen") << 6 << "startup" << 1 << 1 << "1" << false << stop << 0;
    // The open screen already fits the offer and is kept, yet loading is stopped as for a new one,
    // because the kind changes from 4 to 0.
    QTest::newRow("normal over its own screen") << 4 << "0" << 0 << 0 << "0" << true << stop << 0;
    QTest::newRow("beta over the normal screen") << 2 << "0" << 3 << 3 << "3" << false << stop << 0;
    // The kind follows the notice, but the critical screen stays, so the kind and the screen
    // differ afterwards (0 and "1").
    QTest::newRow("normal while critical") << 1 << "1" << 0 << 0 << "1" << true << none << 0;
    // Once the user has ignored an update, a normal offer changes nothing: the kind stays 5 and no
    // screen opens.
    QTest::newRow("normal after the user ignored it") << 5 << "none" << 0 << 5 << "none" << false << none << 0;
    // When a critical update is withdrawn, its screen goes and the window asks to be closed, the
    // one row that expects closeDialog.
    QTest::newRow("none while critical") << 1 << "1" << 6 << 6 << "none" << false << none << 1;
    QTest::newRow("installing while normal") << 0 << "0" << 4 << 4 << "0" << true << none << 0;
    QTest::newRow("installing after ignoring, screen open") << 5 << "startup" << 4 << 5 << "startup" << true << none << 0;
    QTest::newRow("installing, nothing open") << 6 << "none" << 4 << 4 << "none" << false << hideBar << 0;
    QTest::newRow("installing after ignoring") << 5 << "none" << 4 << 5 << "none" << false << hideBar << 0;
    // A notice of no update ends the ignored state: 5 becomes 6, so a later offer is not
    // swallowed, and the bar is hidden.
    QTest::newRow("none after ignoring") << 5 << "none" << 6 << 6 << "none" << false << hideBar << 0;
    QTest::newRow("ignored") << 6 << "none" << 2 << 2 << "none" << false << none << 0;
    QTest::newRow("beyond the names after ignoring") << 5 << "none" << 7 << 5 << "none" << false << none << 0;
    QTest::newRow("user ignored while normal") << 0 << "0" << 5 << 5 << "0" << true << none << 0;
}

void tst_BaseWebViewDialog::notifyApplicationUpdate()
{
    QFETCH(int, current);
    QFETCH(QString, screen);
    QFETCH(int, next);
    QFETCH(int, kindAfter);
    QFETCH(QString, screenAfter);
    QFETCH(bool, sameScreen);
    QFETCH(QStringList, calls);
    QFETCH(int, closeDialog);

    RecordingDialog dialog{UiFacadeDefs::ApplicationUpdate(current)};
    if (screen == QLatin1String("startup"))
        dialog.ShowSplashScreen(UiFacadeDefs::NoUpdate);
    else if (screen != QLatin1String("none"))
        dialog.ShowSplashScreen(UiFacadeDefs::ApplicationUpdate(screen.toInt()));
    else
        dialog.show();
    // A QPointer, because the screen may be deleted during or after the notification; it then
    // turns null instead of dangling.
    QPointer<BaseSplashScreen> before = dialog.SplashScreenWidget();
    // Drops the calls recorded while the starting state was set up.
    dialog.TakeCalls();
    QSignalSpy closed(&dialog, &BaseWebViewDialog::closeDialog);

    dialog.NotifyApplicationUpdate(UiFacadeDefs::ApplicationUpdate(next));

    QCOMPARE(int(dialog.CurrentApplicationUpdate()), kindAfter);
    QCOMPARE(ScreenKind(dialog), screenAfter);
    // Two null pointers would compare equal, so a screen must exist for this to be true; rows
    // without a screen expect false.
    QCOMPARE(dialog.SplashScreenWidget() && dialog.SplashScreenWidget() == before.data(), sameScreen);
    QCOMPARE(dialog.TakeCalls(), calls);
    QCOMPARE(closed.count(), closeDialog);
    if (screenAfter != QLatin1String("none"))
        QVERIFY(dialog.isHidden());
    // A screen that was let go is gone for good, and silent.
    if (before && !sameScreen) {
        // The signals must be blocked at once, as the deletion itself comes later from the event
        // loop and a late signal from the old screen would still reach the window.
        QVERIFY(before->signalsBlocked());
        QTRY_VERIFY(!before);
    }
}

void tst_BaseWebViewDialog::screenButtons_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("kindAfter");
    QTest::addColumn<QStringList>("signalsSeen");
    QTest::addColumn<bool>("pageShown");   // the page reloaded and the window shown
    QTest::addColumn<bool>("screenLeft");

    // Ignoring an optional offer sets the kind to 5, removes the screen and gives the page back,
    // reloaded and visible. A critical offer has no such way out: closing it asks to close the
    // whole window.
    QTest::newRow("beta ignored") << 3 << "close" << 5 << QStringList{"applicationUpdateIgnored"} << true << false;
    QTest::newRow("normal ignored") << 0 << "close" << 5 << QStringList{"applicationUpdateIgnored"} << true << false;
    QTest::newRow("critical closed") << 1 << "closeDesktopApp" << 1 << QStringList{"closeDialog"} << false << false;
    QTest::newRow("critical update") << 1 << "update" << 1 << QStringList{"updateApplication http://installupdate/"}
                                     << false << false;
    QTest::newRow("beta update") << 3 << "update" << 3 << QStringList{"updateApplication http://installupdate/"}
                                 << false << false;
    QTest::newRow("critical escape") << 1 << "escape" << 1 << QStringList{"closeDialog"} << false << false;
    QTest::newRow("start-up escape") << 6 << "escape" << 6 << QStringList{"closeDialog"} << false << false;
    // With kind 4 or 5 there is no update to install, so the button has no effect and the screen
    // stays.
    QTest::newRow("update button while installing") << 4 << "update" << 4 << QStringList() << false << true;
    QTest::newRow("update button after ignoring") << 5 << "update" << 5 << QStringList() << false << true;
}

void tst_BaseWebViewDialog::screenButtons()
{
    QFETCH(int, kind);
    QFETCH(QString, action);
    QFETCH(int, kindAfter);
    QFETCH(QStringList, signalsSeen);
    QFETCH(bool, pageShown);
    QFETCH(bool, screenLeft);

    RecordingDialog dialog{UiFacadeDefs::ApplicationUpdate(kind)};
    // Kinds without an update screen of their own get the normal one here.
    const int screenKind = (kind == 4 || kind == 5) ? 0 : kind;
    dialog.ShowSplashScreen(UiFacadeDefs::ApplicationUpdate(screenKind));
    BaseSplashScreen* screen = dialog.SplashScreenWidget();
    QVERIFY(screen);
    QStringList seen;
    // The three signals go into one list, so the comparison covers their order and also shows that
    // none of the others was emitted.
    connect(&dialog, &BaseWebViewDialog::applicationUpdateIgnored, this, [&] { seen << "applicationUpdateIgnored"; });
    connect(&dialog, &BaseWebViewDialog::closeDialog, this, [&] { seen << "closeDialog"; });
    connect(&dialog, &BaseWebViewDialog::updateApplication, this,
            [&](const QString& aLink) { seen << QStringLiteral("updateApplication ") + aLink; });
    dialog.TakeCalls();

    // The buttons are stood for by the signals of the screen, while Escape is sent as a real key
    // press, so the screen's own key handling is part of the test.
    if (action == QLatin1String("close"))
        emit screen->closeSplashScreen();
    else if (action == QLatin1String("closeDesktopApp"))
        emit screen->closeDesktopApp();
    else if (action == QLatin1String("update"))
        emit screen->startInstallUpdate(QString::fromLatin1(CKUpdateSplashScreen::kInstallUpdateLink));
    else
        QTest::keyClick(screen, Qt::Key_Escape);

    QCOMPARE(seen, signalsSeen);
    QCOMPARE(int(dialog.CurrentApplicationUpdate()), kindAfter);
    QCOMPARE(dialog.IsSplashScreenActive(), screenLeft);
    QCOMPARE(dialog.calls.contains(QStringLiteral("ReloadPage")), pageShown);
    QCOMPARE(dialog.isVisible(), pageShown);
}

void tst_BaseWebViewDialog::updateBarMessages()
{
    RecordingDialog dialog;
    dialog.SetMessageText(UiFacadeDefs::Message2, QStringLiteral("first"));
    dialog.SetMessageText(UiFacadeDefs::Message3, QStringLiteral("second"));
    // The text is set before the frame is shown, so the bar never appears with the old message.
    // The 0 at the end is aShowLink being false.
    QCOMPARE(dialog.TakeCalls(), (QStringList{"SetUpdateText first", "ShowApplicationUpdateFrame 0",
                                              "SetUpdateText second", "ShowApplicationUpdateFrame 0"}));
    QCOMPARE(int(dialog.CurrentApplicationMessage()), 3);

    // The user closes the bar: no message replaces that until a hide.
    dialog.Invoke("onCloseUpdateMessage");
    QCOMPARE(dialog.TakeCalls(), QStringList{"HideApplicationUpdateFrame"});
    QCOMPARE(int(dialog.CurrentApplicationUpdate()), 5);
    // Closing the bar moves the message to 4 and the update kind to 5. While that holds, even a
    // sticky message is swallowed without a call to the view.
    QCOMPARE(int(dialog.CurrentApplicationMessage()), 4);
    dialog.SetMessageText(UiFacadeDefs::Message2, QStringLiteral("ignored"));
    dialog.SetMessageText(UiFacadeDefs::StickyMessage, QStringLiteral("ignored too"));
    QCOMPARE(dialog.TakeCalls(), QStringList());

    // HideMessage is the way out of the closed state: it is passed on to the view, and the message
    // after it is shown again.
    dialog.SetMessageText(UiFacadeDefs::HideMessage, QString());
    dialog.SetMessageText(UiFacadeDefs::Message1, QStringLiteral("again"));
    QCOMPARE(dialog.TakeCalls(), (QStringList{"HideApplicationUpdateFrame", "SetUpdateText again",
                                              "ShowApplicationUpdateFrame 0"}));
    QCOMPARE(int(dialog.CurrentApplicationMessage()), 1);
}

void tst_BaseWebViewDialog::rescueProgress()
{
    RecordingDialog dialog;
    dialog.show();
    // The end of a rescue that never began must not open a screen.
    dialog.SetRescueProgress(false, QString());
    QVERIFY(!dialog.IsSplashScreenActive());

    dialog.SetRescueProgress(true, QStringLiteral("Restoring the card, 10%"));
    QCOMPARE(ScreenKind(dialog), QStringLiteral("startup"));
    QVERIFY(dialog.SplashScreenInRescueMode());
    QVERIFY(dialog.isHidden());
    // During a rescue, both the question whether the screen may close and the attempt to close it
    // are refused; the end of the rescue is what takes it down.
    QVERIFY(!dialog.CanCloseSplashScreen());
    QVERIFY(!dialog.CloseSplashScreenIfNotApplicationUpdate());
    QVERIFY(dialog.IsSplashScreenActive());

    dialog.TakeCalls();
    dialog.SetRescueProgress(false, QString());
    QVERIFY(!dialog.IsSplashScreenActive());
    QCOMPARE(dialog.TakeCalls(), QStringList{"ReloadPage"});
    QVERIFY(dialog.isVisible());
    // With no screen open, CloseSplashScreen reports false.
    QVERIFY(!dialog.CloseSplashScreen());
}

void tst_BaseWebViewDialog::suspendAndRestart()
{
    RecordingDialog bare;
    // False means that there was nothing to suspend, so the caller can tell whether a restart is
    // due.
    QVERIFY(!bare.SuspendSplashAndTimer());
    QVERIFY(!bare.PageTimer());

    RecordingDialog dialog;
    dialog.ShowSplashScreen(UiFacadeDefs::NoUpdate);
    BaseSplashScreen* screen = dialog.SplashScreenWidget();
    QVERIFY(screen->isVisible());
    dialog.Invoke("onLoadStarted");
    QVERIFY(dialog.SuspendSplashAndTimer());
    QVERIFY(!screen->isVisible());
    // The property stays set while the screen is suspended and is taken back by
    // RestartSplashAndTimer, so the two calls belong together.
    QCOMPARE(screen->property("LockVisibility").toBool(), true);
    QVERIFY(!dialog.PageTimer());

    // Set up before the restart so as not to miss the signal. The restart begins with the
    // internet-check delay, not with the page-load timeout that was running before.
    QSignalSpy checks(&dialog, &BaseWebViewDialog::checkInternetDizidovion);
    dialog.RestartSplashAndTimer();
    QVERIFY(screen->isVisible());
    QCOMPARE(screen->property("LockVisibility").toBool(), false);
    QVERIFY(checks.wait(5000));
}

// --- HTTP authentication --------------------------------------------------------

void tst_BaseWebViewDialog::promptIsPrefilledAndStoresSecurely_data()
{
    QTest::addColumn<bool>("stored");        // a user name and password remembered before
    QTest::addColumn<QString>("button");     // ok or cancel
    QTest::addColumn<bool>("remember");
    QTest::newRow("ok, remembered") << true << "ok" << true;
    QTest::newRow("ok, not remembered") << true << "ok" << false;
    QTest::newRow("first time, remembered") << false << "ok" << true;
    QTest::newRow("cancel") << true << "cancel" << true;
}

void tst_BaseWebViewDialog::promptIsPrefilledAndStoresSecurely()
{
    QFETCH(bool, stored);
    QFETCH(QString, button);
    QFETCH(bool, remember);
    const QString item = BaseWebViewDialog::CredentialItemName();
    if (stored) {
        iPrefs->Set(QStringLiteral("Authentication/Username"), QStringLiteral("alice"));
        iPrefs->Set(QStringLiteral("Authentication/SaveUsername"), true);
        // The password is placed in the keychain alone and the user name in the preferences, the
        // split in which the window has to find and leave them.
        iKeychain.AddGenericPassword(kService, item, QString(), "s3cret-pw");
    }
    RecordingDialog dialog;
    dialog.SetCredentialService(kService);
    // Starts the page timer with 600 ms, so that the 300 ms interval checked after the prompt must
    // come from a newly set timer.
    dialog.Invoke("onLoadStarted");
    QStringList prefilled;
    QString message;
    // AuthenticationRequired does not return until the prompt is closed, so the answer has to come
    // from the event loop while it waits. The prefilled values are noted before they are
    // overwritten.
    Answerer<AuthenticationDialog> answerer(&dialog, [&](AuthenticationDialog* aPrompt) {
        auto* label = aPrompt->findChild<QLabel*>(QStringLiteral("labelMessage"));
        auto* passwordField = aPrompt->findChild<QLineEdit*>(QStringLiteral("lineEditPassword"));
        auto* rememberBox = aPrompt->findChild<QCheckBox*>(QStringLiteral("checkBoxRememberUsername"));
        auto* ok = aPrompt->findChild<QPushButton*>(QStringLiteral("pushButtonOK"));
        auto* cancel = aPrompt->findChild<QPushButton*>(QStringLiteral("pushButtonCancel"));
        QVERIFY(label && passwordField && rememberBox && ok && cancel);
        message = label->text();
        prefilled << aPrompt->Username() << aPrompt->Password()
                  << QString::number(aPrompt->ShouldSaveUsername());
        QCOMPARE(passwordField->echoMode(), QLineEdit::Password);
        aPrompt->SetUsername(QStringLiteral("bob"));
        aPrompt->SetPassword(QStringLiteral("typed-pw"));
        rememberBox->setChecked(remember);
        (button == QLatin1String("ok") ? ok : cancel)->click();
    });
    QAuthenticator authenticator;
    authenticator.setRealm(QStringLiteral("members"));
    dialog.AuthenticationRequired(QUrl(QStringLiteral("http://127.0.0.1:8080/app")), &authenticator, false);

    QCOMPARE(answerer.Answered(), 1);
    QCOMPARE(message, QStringLiteral("A username and password is being requested by 127.0.0.1:8080"));
    QCOMPARE(prefilled, stored ? (QStringList{"alice", "s3cret-pw", "1"}) : (QStringList{"", "", "0"}));
    QVERIFY(!dialog.IsAuthenticaionDialogActive());
    // After the prompt the internet-check delay runs.
    QVERIFY(dialog.PageTimer());
    QCOMPARE(dialog.PageTimer()->interval(), ShortTimings().internetCheckDelayMs);
    QVERIFY(!iPrefs->Get(QStringLiteral("Authentication/Password")).isValid());
    QFile prefs(SystemConfig::GetPrefsIniPath());
    // Searches the raw file, as a password could also have been written under another key. Both
    // passwords used here contain "pw", while the key names do not.
    if (prefs.open(QIODevice::ReadOnly))
        QVERIFY(!prefs.readAll().contains("pw"));

    // After a cancel the authenticator stays empty and the stored login remains as it was. The
    // checks expect "alice", so a cancel row needs stored to be true.
    if (button == QLatin1String("cancel")) {
        QVERIFY(authenticator.user().isEmpty() && authenticator.password().isEmpty());
        QCOMPARE(iPrefs->Get(QStringLiteral("Authentication/Username")).toString(), QStringLiteral("alice"));
        QCOMPARE(iKeychain.Data(kService, item), QByteArray("s3cret-pw"));
        QVERIFY(dialog.AuthenticationData().iUsername.isEmpty());
        return;
    }
    QCOMPARE(authenticator.user(), QStringLiteral("bob"));
    QCOMPARE(authenticator.password(), QStringLiteral("typed-pw"));
    // With remember off, the name and password stored earlier are removed, not just left
    // unchanged.
    QCOMPARE(iPrefs->Get(QStringLiteral("Authentication/Username")).toString(), remember ? QStringLiteral("bob") : QString());
    QCOMPARE(iPrefs->Get(QStringLiteral("Authentication/SaveUsername")).toBool(), remember);
    QCOMPARE(iKeychain.Contains(kService, item), remember);
    if (remember)
        QCOMPARE(iKeychain.Data(kService, item), QByteArray("typed-pw"));
    // The typed login is kept in memory whether or not it is to be remembered, until the 300 ms of
    // forgetCredentialsMs are over.
    QCOMPARE(dialog.AuthenticationData().iUsername, QStringLiteral("bob"));
    // The memory is forgotten after its time.
    QTRY_VERIFY(dialog.AuthenticationData().iUsername.isEmpty());
    QVERIFY(dialog.AuthenticationData().iPassword.isEmpty() && dialog.AuthenticationData().iUrl.isEmpty());
}

void tst_BaseWebViewDialog::rememberedCredentialsAnswerTheSameServerOnly_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("realm");
    QTest::addColumn<bool>("fromMemory");
    // A match needs the same scheme, host, port and realm; path and query do not count. Hosts are
    // compared as written, so localhost does not match 127.0.0.1.
    QTest::newRow("same page") << "http://127.0.0.1:8080/app" << "members" << true;
    QTest::newRow("another page of the server") << "http://127.0.0.1:8080/other?q=1" << "members" << true;
    QTest::newRow("another realm") << "http://127.0.0.1:8080/app" << "admins" << false;
    QTest::newRow("another port") << "http://127.0.0.1:8081/app" << "members" << false;
    QTest::newRow("another host") << "http://localhost:8080/app" << "members" << false;
    QTest::newRow("another scheme") << "https://127.0.0.1:8080/app" << "members" << false;
}

void tst_BaseWebViewDialog::rememberedCredentialsAnswerTheSameServerOnly()
{
    QFETCH(QString, url);
    QFETCH(QString, realm);
    QFETCH(bool, fromMemory);
    RecordingDialog dialog;
    // With the usual 300 ms the memory could run out before the second request and bring up a
    // prompt in rows that expect none; a minute rules that out.
    dialog.SetTimings([] {
        BaseWebViewDialog::Timings timings = ShortTimings();
        timings.forgetCredentialsMs = 60000;
        return timings;
    }());
    dialog.SetCredentialService(kService);
    int prompts = 0;
    // The first prompt is accepted and fills the memory, later ones are cancelled. A request that
    // is not answered from memory therefore keeps its own "someone" and "stale".
    Answerer<AuthenticationDialog> answerer(&dialog, [&](AuthenticationDialog* aPrompt) {
        ++prompts;
        if (prompts == 1) {
            aPrompt->SetUsername(QStringLiteral("bob"));
            aPrompt->SetPassword(QStringLiteral("typed-pw"));
            aPrompt->onCloseDialog();
        } else {
            aPrompt->onCancelDialog();
        }
    });
    QAuthenticator first;
    first.setRealm(QStringLiteral("members"));
    dialog.AuthenticationRequired(QUrl(QStringLiteral("http://127.0.0.1:8080/app")), &first, false);
    QCOMPARE(first.password(), QStringLiteral("typed-pw"));

    // A request that already carries a password may be answered from memory.
    QAuthenticator second;
    second.setRealm(realm);
    second.setUser(QStringLiteral("someone"));
    second.setPassword(QStringLiteral("stale"));
    dialog.AuthenticationRequired(QUrl(url), &second, false);
    QCOMPARE(prompts, fromMemory ? 1 : 2);
    QCOMPARE(second.password(), fromMemory ? QStringLiteral("typed-pw") : QStringLiteral("stale"));
    QCOMPARE(second.user(), fromMemory ? QStringLiteral("bob") : QStringLiteral("someone"));

    // Told to forget, the memory is dropped and the prompt asks again.
    if (fromMemory) {
        QAuthenticator third;
        third.setRealm(realm);
        third.setPassword(QStringLiteral("stale"));
        dialog.AuthenticationRequired(QUrl(url), &third, true);
        QCOMPARE(prompts, 2);
    }
}

void tst_BaseWebViewDialog::atMostFivePrompts()
{
    RecordingDialog dialog;
    Answerer<AuthenticationDialog> answerer(&dialog, [](AuthenticationDialog* aPrompt) { aPrompt->onCancelDialog(); });

    // While loading is stopped a request is not even counted.
    dialog.SetLoadingStopped(true);
    QAuthenticator ignored;
    dialog.AuthenticationRequired(QUrl(QStringLiteral("http://127.0.0.1:8080/a")), &ignored, false);
    QCOMPARE(dialog.AuthenticationCount(), 0);
    dialog.SetLoadingStopped(false);

    // Requests 0 to 4 each bring up a prompt. Request 5 stops loading and shows the error page,
    // and 6 and 7 are counted but bring neither a prompt nor a second error page: 5 prompts, 1
    // error page, 8 requests.
    for (int i = 0; i < 8; ++i) {
        QAuthenticator authenticator;
        // A new address each time, as after a cancelled prompt the same
        // address is not asked about again.
        dialog.AuthenticationRequired(QUrl(QStringLiteral("http://127.0.0.1:8080/a%1").arg(i)), &authenticator, false);
        if (i == 5) {
            QCOMPARE(dialog.calls, (QStringList{"StopLoadingWebPage", "LoadErrorPage"}));
            // StopLoadingWebPage has set the flag, and a request made while it is set is not
            // counted. Without this line the count would end at 6 and the last two requests would
            // test nothing.
            dialog.SetLoadingStopped(false);
        }
    }
    QCOMPARE(answerer.Answered(), 5);
    QCOMPARE(dialog.calls.count(QStringLiteral("LoadErrorPage")), 1);
    QCOMPARE(dialog.AuthenticationCount(), 8);
}

void tst_BaseWebViewDialog::closingThePromptActsAsCancel()
{
    RecordingDialog dialog;
    QSignalSpy opened(&dialog, &BaseWebViewDialog::splashScreenOpened);
    bool activeWhileOpen = false;
    // Fills in both fields but presses neither button, so anything that reached the authenticator
    // would show that the forced closing had been taken for an OK.
    Answerer<AuthenticationDialog> answerer(&dialog, [&](AuthenticationDialog* aPrompt) {
        aPrompt->SetUsername(QStringLiteral("bob"));
        aPrompt->SetPassword(QStringLiteral("typed-pw"));
        activeWhileOpen = dialog.IsAuthenticaionDialogActive();
        // A splash screen opening over the window closes the prompt.
        dialog.ShowSplashScreen(UiFacadeDefs::NoUpdate);
    });
    QAuthenticator authenticator;
    dialog.AuthenticationRequired(QUrl(QStringLiteral("http://127.0.0.1:8080/app")), &authenticator, false);
    QCOMPARE(answerer.Answered(), 1);
    QVERIFY(activeWhileOpen);
    // Shows that the screen really opened from within the prompt's own event loop, and so that the
    // prompt was closed by it.
    QCOMPARE(opened.count(), 1);
    QVERIFY(authenticator.password().isEmpty() && authenticator.user().isEmpty());
    QVERIFY(!dialog.IsAuthenticaionDialogActive());
    QVERIFY(dialog.AuthenticationData().iUsername.isEmpty());
}

void tst_BaseWebViewDialog::plainPasswordIsMoved()
{
    // A login with the password in plain text in the preferences. Once the window exists and knows
    // its keychain service, the password must be in the keychain unchanged and gone from the file,
    // while the user name stays.
    iPrefs->Set(QStringLiteral("Authentication/Username"), QStringLiteral("alice"));
    iPrefs->Set(QStringLiteral("Authentication/Password"), QStringLiteral("old-plain-pw"));
    RecordingDialog dialog;
    dialog.SetCredentialService(kService);
    QVERIFY(!iPrefs->Get(QStringLiteral("Authentication/Password")).isValid());
    QCOMPARE(iKeychain.Data(kService, BaseWebViewDialog::CredentialItemName()), QByteArray("old-plain-pw"));
    QCOMPARE(iPrefs->Get(QStringLiteral("Authentication/Username")).toString(), QStringLiteral("alice"));
}

// Supplies main() with the application object that widgets need. The moc output has to be included
// below, because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_BaseWebViewDialog)
#include "tst_BaseWebViewDialog.moc"
