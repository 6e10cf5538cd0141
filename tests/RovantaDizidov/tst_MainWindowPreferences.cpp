// The window's locale, first-run settings and preferences window: swapping
// the translators (made here with lrelease), the first-run decision and
// start at log-in, what the settings dialogs store, opening and replacing
// the preferences window, closing a dialog (dock icon, stray dialogs), the
// lost-focus guard, the proxy settings put back on close, and clearing the
// application cache (only the application's own cache folder).
#include "MainWindowFixture.h"
#include "NullUiFacade.h"

#include "CommonMainDialog.h"
#include "StatusDialogStub.h"
#include "DefaultSettingsDialog.h"
#include "GarbageCollector.h"
#include "IniFile.h"
#include "LogCapture.h"
#include "MainWindowUi.h"
#include "PreferencesDialog.h"
#include "ProgramNames.h"
#include "SystemTrayIcon.h"
#include "UiFacade.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>

namespace {

// A web UI controller that only records how it was closed.
class ClosingUiFacade : public NullUiFacade
{
public:
    explicit ClosingUiFacade(QObject* aParent = nullptr)
        : NullUiFacade(aParent)
    {
    }
    // Kept in call order and compared as a whole list in clearAppCache, so a second close or a
    // different argument fails that test.
    QStringList calls;

    // Emits unloadPlugin after noting the call, but for aUnload true alone. That gives
    // clearAppCache something to look for: if the window did not block the controller's signals
    // first, its spy would count one emission.
    void CloseWebView(bool aUnload) override
    {
        calls << QStringLiteral("CloseWebView(%1)").arg(aUnload ? 1 : 0);
        if (aUnload)
            emit unloadPlugin();
    }
    // Stands for an open web UI. The "web UI open" row of dockIconOnClose passes this controller
    // to the window and expects the dock icon to stay.
    bool IsDesktopAppActive() const override { return true; }
};

// A translation file made with lrelease: one message of one context.
bool MakeTranslation(const QString& aQmPath, const char* aContext, const char* aSource, const char* aTranslation)
{
    // The source lies beside the result: ".../WebViewShell_fr_FR.qm" is made from
    // ".../WebViewShell_fr_FR.qm.ts".
    const QString ts = aQmPath + QStringLiteral(".ts");
    QFile file(ts);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The three strings go into the XML unescaped, so a caller must not pass "&" or "<" in them.
    file.write(QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n<context><name>")
               + aContext + "</name><message><source>" + aSource + "</source><translation>" + aTranslation
               + "</translation></message></context>\n</TS>\n");
    // Closing writes out what QFile still buffers; lrelease reads the file as a separate process
    // and could otherwise find it empty.
    file.close();
    QProcess lrelease;
    lrelease.start(QStringLiteral(RD_LRELEASE), {QStringLiteral("-silent"), ts, QStringLiteral("-qm"), aQmPath});
    // The order matters: the exit code means something only once the process has finished.
    // waitForFinished also returns false when lrelease could not be started or needs longer than
    // 30 seconds. The last check makes sure a file really came out of it.
    return lrelease.waitForFinished(30000) && lrelease.exitCode() == 0 && QFileInfo::exists(aQmPath);
}

// Says what a replaceTranslators row puts on the disk for one German file: nothing, a real
// translation, or a file that exists but cannot be loaded. The rows store it as int, hence the
// casts there and the comparison with an int in the test.
enum FileKind
{
    NoFile,
    GoodFile,
    DamagedFile
};

// Looked up anew on each call through the translators installed at that moment. With none that
// knows the text, translate returns the source "Exit", which is how a test sees that a translator
// was removed.
QString ProgramText()
{
    return QCoreApplication::translate("MainWindow", "Exit");
}

// The same probe for the web UI's translator. Its context differs from the program's, so the two
// files can be told apart although both are installed in the same application.
QString PluginText()
{
    return QCoreApplication::translate("WebViewShell", "Reload");
}

// The tray menu's Settings entry (the third).
QAction* SettingsEntry(MainWindow& aWindow)
{
    // The icon and its menu exist after CreateTrayIcon; before that the helper returns null rather
    // than following a null pointer.
    if (!aWindow.TrayIcon() || !aWindow.TrayIcon()->contextMenu())
        return nullptr;
    // The entry is found by its position, not its text, as the text changes with the language. An
    // entry put in above it would make this return another action; with fewer than three entries
    // the result is null.
    const QList<QAction*> actions = aWindow.TrayIcon()->contextMenu()->actions();
    return actions.size() > 2 ? actions.at(2) : nullptr;
}

// A screenshot into the test's folder (RD_SCREENSHOT_DIR keeps a copy).
void Screenshot(QWidget* aWidget, const QString& aFolder, const QString& aName)
{
    // These macros return from this helper alone. After a failure the test is marked as failed,
    // but the caller goes on with its next statement.
    QTRY_VERIFY(aWidget->isVisible());
    // Lets waiting layout and paint events run, so that the picture shows the finished dialog.
    QCoreApplication::processEvents();
    const QPixmap image = aWidget->grab();
    QVERIFY(!image.isNull());
    // The picture format follows from the suffix of the name, so callers pass a name that ends in
    // ".png".
    QVERIFY(image.save(QDir(aFolder).filePath(aName)));
    // Unset and empty count the same: no copy. The result of the second save is not checked, so a
    // folder that cannot be written does not fail the test.
    const QString keep = qEnvironmentVariable("RD_SCREENSHOT_DIR");
    if (!keep.isEmpty())
        image.save(QDir(keep).filePath(aName));
}

} // namespace

// Each slot is run by Qt Test; one ending in _data fills the table for its namesake, which then
// runs once per row. Tests that need a window build their own MainWindowFixture, so window state
// does not pass from one to the next. Environment variables and the application's names belong to
// the whole process and have to be put back by the test that changes them.
class tst_MainWindowPreferences : public QObject
{
    Q_OBJECT

private slots:
    void replaceTranslators_data();
    void replaceTranslators();
    void localeChangeDisablesSettingsEntry();
    void firstRunDecision_data();
    void firstRunDecision();
    void firstRunDialogStoresAndCloses();
    void storeSettings_data();
    void storeSettings();
    void preferencesArguments_data();
    void preferencesArguments();
    void openPreferencesActivatesOrReplaces();
    void dockIconOnClose_data();
    void dockIconOnClose();
    void strayDialogsGoToTheCollector();
    void proxySettingsBackOnClose();
    void lostFocusGuard();
    void clearAppCache();
    void cacheFolderRule_data();
    void cacheFolderRule();
    void cacheRootIsNeverRemoved();
};

// The two file columns say which German files are written before the switch, the two text columns
// what the lookups return after it. The last column is the name of the file the warning must
// mention; empty means that no such warning may appear.
void tst_MainWindowPreferences::replaceTranslators_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("programFile");
    QTest::addColumn<int>("pluginFile");
    QTest::addColumn<QString>("programText");
    QTest::addColumn<QString>("pluginText");
    QTest::addColumn<QString>("warning");

    // Before each row the French files are installed (Quitter, Recharger).
    QTest::newRow("en_GB removes both") << "en_GB" << int(NoFile) << int(NoFile) << "Exit"
                                         << "Reload" << QString();
    // Both French translators give way to the German ones, without a warning.
    QTest::newRow("both files") << "de_DE" << int(GoodFile) << int(GoodFile) << "Beenden"
                                << "Neu laden" << QString();
    // The program's file decides whether a switch happens at all. Without it even a good web-UI
    // file is not installed, both French texts stay and nothing is reported.
    QTest::newRow("only the web-UI file changes nothing")
        << "de_DE" << int(NoFile) << int(GoodFile) << "Quitter"
        << "Recharger" << QString();
    // Here the switch goes ahead, so the French web-UI translator is removed although nothing can
    // take its place. "Recharger" falls back to the source text "Reload", and the missing file is
    // named in the warning.
    QTest::newRow("only the program file") << "de_DE" << int(GoodFile) << int(NoFile) << "Beenden"
                                           << "Reload" << "WebViewShell_de_DE.qm";
    // A file that exists but does not load still counts as a switch: the French program text goes
    // and "Exit" comes back, while the web UI's file is installed all the same.
    QTest::newRow("damaged program file") << "de_DE" << int(DamagedFile) << int(GoodFile) << "Exit"
                                          << "Neu laden" << "VorlixCaretaker_de_DE.qm";
    QTest::newRow("damaged web-UI file") << "de_DE" << int(GoodFile) << int(DamagedFile) << "Beenden"
                                         << "Reload" << "WebViewShell_de_DE.qm";
    // The locale is part of a file name: one off the pattern names none.
    QTest::newRow("locale off the pattern") << "../de_DE" << int(NoFile) << int(NoFile) << "Quitter"
                                            << "Recharger" << QString();
}

// Installs French first, writes the German files the row asks for, then switches to the row's
// locale. Starting from French makes three outcomes distinct: replaced ("Beenden"), removed
// ("Exit") and untouched ("Quitter").
void tst_MainWindowPreferences::replaceTranslators()
{
    QFETCH(QString, locale);
    QFETCH(int, programFile);
    QFETCH(int, pluginFile);
    QFETCH(QString, programText);
    QFETCH(QString, pluginText);
    QFETCH(QString, warning);

    MainWindowFixture fixture;
    // The window looks for its translation files here, as the path in its warning shows, so they
    // must be in place before each switch.
    const QString folder = SystemConfig::GetUserDataPath();
    QVERIFY(MakeTranslation(folder + QStringLiteral("/VorlixCaretaker_fr_FR.qm"), "MainWindow", "Exit", "Quitter"));
    QVERIFY(MakeTranslation(folder + QStringLiteral("/WebViewShell_fr_FR.qm"), "WebViewShell", "Reload", "Recharger"));
    fixture.window->onStorePreferences(CommonPreferencesDialog::NothingToApply, QStringLiteral("fr_FR"));
    // Confirms the starting point. Without it, a row that expects "Exit" could pass merely because
    // French had never been installed.
    QCOMPARE(ProgramText(), QStringLiteral("Quitter"));
    QCOMPARE(PluginText(), QStringLiteral("Recharger"));

    // Writes one German file as the row demands; NoFile falls through both branches and leaves the
    // disk as it is. A failed check inside returns from the lambda, not from the test.
    const auto make = [&](int aKind, const QString& aPath, const char* aContext, const char* aSource,
                          const char* aTranslation) {
        if (aKind == GoodFile) {
            QVERIFY(MakeTranslation(aPath, aContext, aSource, aTranslation));
        } else if (aKind == DamagedFile) {
            // The file is closed, and with that written out, when this object goes out of scope,
            // before the window tries to load it.
            QFile file(aPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a translation file");
        }
    };
    make(programFile, folder + QStringLiteral("/VorlixCaretaker_de_DE.qm"), "MainWindow", "Exit", "Beenden");
    make(pluginFile, folder + QStringLiteral("/WebViewShell_de_DE.qm"), "WebViewShell", "Reload", "Neu laden");

    // Started after the French switch, so that the log checks below concern the second switch
    // alone.
    LogCapture log;
    fixture.window->onStorePreferences(CommonPreferencesDialog::NothingToApply, locale);
    const QString text = log.Text();
    // This line is expected in every row, also in those that change nothing: for "../de_DE" it is
    // logged although the locale is then refused. The texts, not this line, show whether a switch
    // took place.
    QVERIFY2(text.contains(QStringLiteral("|MainWindow::ReplaceTranslators|Switching to new locale: ") + locale),
             qPrintable(text));
    QCOMPARE(ProgramText(), programText);
    QCOMPARE(PluginText(), pluginText);
    // This flag belongs to the onLocaleChanged and onLocaleReady pair; storing a locale from the
    // preferences leaves it clear.
    QVERIFY(!fixture.window->LocaleChanged());
    if (warning.isEmpty()) {
        // Also holds for the rows where French stays: a missing program file and a refused locale
        // are passed over without this warning.
        QVERIFY2(!text.contains(QStringLiteral("Not able to load the language file")), qPrintable(text));
    } else {
        QVERIFY2(text.contains(QStringLiteral("|Warning|MainWindow::ReplaceTranslators|Not able to load the language file ")
                               + folder + QLatin1Char('/') + warning),
                 qPrintable(text));
    }
    // The window's texts follow the language change (the application posts
    // the change event to its windows).
    QTRY_COMPARE(fixture.window->Form()->pushButtonClose->text(), programText);
}

// The two slots work as a pair: onLocaleChanged raises the LocaleChanged flag and greys out the
// Settings entry, onLocaleReady undoes both and goes on with the start-up.
void tst_MainWindowPreferences::localeChangeDisablesSettingsEntry()
{
    MainWindowFixture fixture;
    fixture.window->CreateTrayIcon();
    // The same action object is watched through the whole change, so it has to be enabled again in
    // place; a rebuilt menu would not satisfy the checks.
    QAction* settings = SettingsEntry(*fixture.window);
    QVERIFY(settings);
    QVERIFY(settings->isEnabled());

    fixture.window->onLocaleChanged();
    QVERIFY(fixture.window->LocaleChanged());
    QVERIFY(!settings->isEnabled());

    LogCapture log;
    fixture.window->onLocaleReady();
    QVERIFY(settings->isEnabled());
    QVERIFY(!fixture.window->LocaleChanged());
    const QString text = log.Text();
    // No first-run keys: start-up is finished at once; the brand font is
    // among the program's resources and loads.
    QVERIFY2(text.contains(QStringLiteral("|MainWindow::FinishApplicationInitialization|Enter.")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("Failed to load Gibson SemiBold font")), qPrintable(text));
    // With neither first-run key in the preferences there is no settings dialog to show.
    QVERIFY(!fixture.window->CurrentDialog());

    // Without a core manager nothing happens.
    fixture.window->onLocaleChanged();
    fixture.window->Stop();
    fixture.window->onLocaleReady();
    // The flag was raised just before Stop. Had onLocaleReady done its work, the flag would be
    // clear as it was above; that it is still set shows the early return.
    QVERIFY(fixture.window->LocaleChanged());
}

// Either key reading true brings up the dialog, whereas start at log-in follows
// FirstAppInstallation alone. The capitals in "TRUE" and "True" check that the value is compared
// without regard to case.
void tst_MainWindowPreferences::firstRunDecision_data()
{
    QTest::addColumn<QString>("firstInstallation"); // "-" absent
    QTest::addColumn<QString>("showSettings");
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<bool>("startAtLogIn");

    QTest::newRow("first installation in capitals") << "TRUE" << "-" << true << true;
    QTest::newRow("settings asked for") << "-" << "true" << true << false;
    QTest::newRow("both") << "true" << "True" << true << true;
    QTest::newRow("neither") << "-" << "-" << false << false;
    QTest::newRow("both false") << "false" << "false" << false << false;
}

// Prepares the helper, the keys and the dock policy before calling onLocaleReady, since that one
// call reads the keys, runs the helper and decides between the dialog and finishing the start-up.
void tst_MainWindowPreferences::firstRunDecision()
{
    QFETCH(QString, firstInstallation);
    QFETCH(QString, showSettings);
    QFETCH(bool, dialog);
    QFETCH(bool, startAtLogIn);

    MainWindowFixture fixture;
    const QString folder = fixture.iFolder.path();
    // The log-in item helper records its arguments.
    QDir().mkpath(folder + QStringLiteral("/Resources"));
    QFile helper(folder + QStringLiteral("/Resources/VorlixCaretakerLoginMac"));
    QVERIFY(helper.open(QIODevice::WriteOnly));
    // Each call appends its arguments as one line, so both the number and the order of calls can
    // be checked. The output is found from the script's own path, one level above Resources, and
    // does not depend on the working directory.
    helper.write("#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/../login-item.txt\"\n");
    // Closed before it is run: the text must have reached the disk, and a system may refuse to
    // execute a file that is still open for writing.
    helper.close();
    helper.setPermissions(helper.permissions() | QFileDevice::ExeOwner);

    IniFile preferences(SystemConfig::GetPrefsIniPath());
    if (firstInstallation != QLatin1String("-"))
        preferences.SetKeyValue(QStringLiteral("Environment"), QStringLiteral("FirstAppInstallation"), firstInstallation);
    if (showSettings != QLatin1String("-"))
        preferences.SetKeyValue(QStringLiteral("Notifications"), QStringLiteral("ShowSettingsOnStartUp"), showSettings);
    // Starts without a dock icon, so that Regular further down can only come from showing the
    // dialog.
    fixture.iShell->policy = Platform::ApplicationShell::Accessory;

    LogCapture log;
    fixture.window->onLocaleReady();
    const QString text = log.Text();

    // The cast gives null both when no dialog is open and when it is of another kind, so the
    // comparison below covers both.
    auto* shown = qobject_cast<DefaultSettingsDialog*>(fixture.window->CurrentDialog());
    QCOMPARE(bool(shown), dialog);
    // The two outcomes exclude each other: while the dialog is open the start-up waits, and
    // without a dialog it is finished within the same call.
    QCOMPARE(text.contains(QStringLiteral("|MainWindow::FinishApplicationInitialization|Enter.")), !dialog);
    // The login item is switched on first; the dialog then asks the helper
    // whether the program is a login item.
    QFile calls(folder + QStringLiteral("/login-item.txt"));
    // Without any helper call the file does not exist. Opening it then fails and readAll returns
    // an empty array, which is just what the "neither" row expects.
    calls.open(QIODevice::ReadOnly);
    // For "TRUE" and "-" this becomes "enable\nstartupItem\n"; for "-" and "true" it is
    // "startupItem\n"; with both keys false it stays empty. A changed order of the two calls fails
    // as well.
    QByteArray expectedCalls = startAtLogIn ? QByteArray("enable\n") : QByteArray();
    if (dialog)
        expectedCalls += "startupItem\n";
    QCOMPARE(calls.readAll(), expectedCalls);
    QString value;
    if (dialog) {
        QCOMPARE(shown->PreferencesPath(), SystemConfig::GetPrefsIniPath());
        QCOMPARE(shown->parent(), fixture.window.get());
        QVERIFY(shown->isVisible());
        QCOMPARE(fixture.iShell->policy, Platform::ApplicationShell::Regular); // icon in the dock
        // The two keys are used up differently: FirstAppInstallation is removed,
        // ShowSettingsOnStartUp is set to "false". The latter is written even in the row where it
        // was absent at first, so the dialog does not come back at the next start.
        QVERIFY(!preferences.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("FirstAppInstallation"), value));
        QVERIFY(preferences.GetKeyValue(QStringLiteral("Notifications"), QStringLiteral("ShowSettingsOnStartUp"), value));
        QCOMPARE(value, QStringLiteral("false"));
        // The next locale ready finishes the start-up.
        fixture.window->CloseAndDeleteDialog(false);
        // The text is taken and dropped here, as the check below is about what the next
        // onLocaleReady logs.
        log.Text();
        fixture.window->onLocaleReady();
        QVERIFY(log.Text().contains(QStringLiteral("|MainWindow::FinishApplicationInitialization|Enter.")));
        QVERIFY(!fixture.window->CurrentDialog());
    } else if (firstInstallation != QLatin1String("-")) {
        // A key that reads false stays as it is.
        QVERIFY(preferences.GetKeyValue(QStringLiteral("Environment"), QStringLiteral("FirstAppInstallation"), value));
    }
}

// Goes through both ways out of the first-run dialog, saving and plain closing, and checks that
// each finishes the start-up and gets rid of the dialog.
void tst_MainWindowPreferences::firstRunDialogStoresAndCloses()
{
    MainWindowFixture fixture;
    IniFile(SystemConfig::GetPrefsIniPath())
        .SetKeyValue(QStringLiteral("Notifications"), QStringLiteral("ShowSettingsOnStartUp"), QStringLiteral("true"));
    fixture.window->onLocaleReady();
    // A QPointer turns null by itself when its object is deleted. That lets the test wait for the
    // deletion, which comes after the window has already let go of the dialog.
    QPointer<DefaultSettingsDialog> dialog = qobject_cast<DefaultSettingsDialog*>(fixture.window->CurrentDialog());
    QVERIFY(dialog);
    Screenshot(dialog, fixture.iFolder.path(), QStringLiteral("first-run-settings.png"));

    // Save: the web UI opens at start from now on, start-up is finished.
    LogCapture log;
    // click runs the connected slots before it returns, so the log and the manager's setting can
    // be read on the next lines without waiting.
    dialog->SaveButton()->click();
    QString text = log.Text();
    QVERIFY(fixture.Manager().IsStartDesktopApp());
    QVERIFY2(text.contains(QStringLiteral("|MainWindow::onStoreDefaultSettings|Enter.")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("|MainWindow::StoreSettings|Finished the application initialization.")),
             qPrintable(text));
    QVERIFY(!fixture.window->CurrentDialog());
    QTRY_VERIFY(!dialog);

    // Closed without storing: start-up is finished all the same.
    fixture.window->SetCurrentDialog(nullptr);
    // Showing the dialog has set this key to "false". It must be true again, or the next
    // onLocaleReady would open nothing and the second half would have no dialog to close.
    IniFile(SystemConfig::GetPrefsIniPath())
        .SetKeyValue(QStringLiteral("Notifications"), QStringLiteral("ShowSettingsOnStartUp"), QStringLiteral("true"));
    fixture.window->onLocaleReady();
    dialog = qobject_cast<DefaultSettingsDialog*>(fixture.window->CurrentDialog());
    QVERIFY(dialog);
    log.Text();
    // Emitting the dialog's own signal takes the path of a user closing it and stores nothing on
    // the way.
    emit dialog->closeDialog();
    text = log.Text();
    QVERIFY2(text.contains(QStringLiteral("|MainWindow::FinishApplicationInitialization|Enter.")), qPrintable(text));
    QVERIFY(!fixture.window->CurrentDialog());
    QTRY_VERIFY(!dialog);
}

// The last two columns hold pieces of log lines that must and must not appear. Together the rows
// pin down who reacts to what: the first run alone reports a finished initialization, option 1
// asks for a restart from either dialog, and the url line needs option 0 from the preferences with
// limited logging switched on.
void tst_MainWindowPreferences::storeSettings_data()
{
    QTest::addColumn<bool>("fromFirstRun");
    QTest::addColumn<int>("option");
    QTest::addColumn<bool>("limitedLogging");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");

    const QString finished = QStringLiteral("|MainWindow::StoreSettings|Finished the application initialization.");
    const QString restart = QStringLiteral("|MainWindow::StoreSettings|Restart the application.");
    const QString url = QStringLiteral("|MainWindow::StoreSettings|Updating url with new logging setting.");
    // Limited logging is on here, yet no url line may appear: on the first run option 0 leads to
    // finishing the start-up instead.
    QTest::newRow("first run, option 0") << true << 0 << true << QStringList{finished} << QStringList{restart, url};
    QTest::newRow("first run, option 1") << true << 1 << false << QStringList{restart} << QStringList{finished};
    QTest::newRow("first run, option 2") << true << 2 << false << QStringList() << QStringList{finished, restart};
    QTest::newRow("preferences, option 0") << false << 0 << false << QStringList() << QStringList{finished, restart, url};
    QTest::newRow("preferences, option 0, limited logging")
        << false << 0 << true << QStringList{url} << QStringList{finished, restart};
    // Limited logging is on here too, but the restart takes precedence and the url is not updated.
    QTest::newRow("preferences, option 1") << false << 1 << true << QStringList{restart} << QStringList{finished, url};
    QTest::newRow("preferences, option 2") << false << 2 << true << QStringList() << QStringList{finished, restart, url};
}

// Calls one of the two store slots directly with a dialog already set as current, so the option
// and the locale are chosen by the row rather than by clicks in the dialog.
void tst_MainWindowPreferences::storeSettings()
{
    QFETCH(bool, fromFirstRun);
    QFETCH(int, option);
    QFETCH(bool, limitedLogging);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);

    MainWindowFixture fixture;
    // Has to be in the preferences before the slot runs, as the slot reads it to decide about the
    // url.
    if (limitedLogging)
        IniFile(SystemConfig::GetPrefsIniPath())
            .SetKeyValue(QStringLiteral("Environment"), QStringLiteral("EnableLimitedLogging_Max"), QStringLiteral("TRUE"));
    // The first-run dialog serves for both slots. They close whatever is set as the current
    // dialog, so its exact kind does not matter here.
    QPointer<CommonPreferencesDialog> dialog = new DefaultSettingsDialog(SystemConfig::GetPrefsIniPath(), {}, fixture.window.get());
    fixture.window->SetCurrentDialog(dialog);

    LogCapture log;
    const auto restartOption = CommonPreferencesDialog::RestartOptions(option);
    if (fromFirstRun)
        fixture.window->onStoreDefaultSettings(restartOption, QString());
    else
        fixture.window->onStorePreferences(restartOption, QString());
    const QString text = log.Text();
    // Every option closes the dialog; an empty locale leaves the translators.
    QVERIFY(!fixture.window->CurrentDialog());
    QTRY_VERIFY(!dialog);
    QVERIFY2(!text.contains(QStringLiteral("Switching to new locale")), qPrintable(text));
    // Storing from the first-run dialog switches on opening the web UI at start, with each of the
    // three options; storing from the preferences leaves the setting off.
    QCOMPARE(fixture.Manager().IsStartDesktopApp(), fromFirstRun);
    // The missing line is put in front of the captured log in the failure message, so it shows at
    // once which of several lines was at fault.
    for (const QString& line : expected)
        QVERIFY2(text.contains(line), qPrintable(line + QStringLiteral("\n") + text));
    for (const QString& line : absent)
        QVERIFY2(!text.contains(line), qPrintable(line + QStringLiteral("\n") + text));
    // Option 1 asks the core manager to restart; without its locales it
    // declines, and no restart is pending.
    if (option == 1) {
        QVERIFY2(text.contains(QStringLiteral("|CaretakerManager::RestartApplication|aborting; locales not initialised")),
                 qPrintable(text));
        QVERIFY(!fixture.window->RestartPending());
    }
}

// The first three states make the window open in its no-internet form, the last two count as busy.
// No row is both, and only BusyAutoCaching sets the autoCaching flag in addition to busy.
void tst_MainWindowPreferences::preferencesArguments_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("noInternet");
    QTest::addColumn<bool>("autoCaching");
    QTest::addColumn<bool>("busy");

    QTest::newRow("CheckInternetDizidovion") << int(CheckInternetDizidovion) << true << false << false;
    QTest::newRow("PausedDownloads") << int(PausedDownloads) << true << false << false;
    QTest::newRow("ApplicationError") << int(ApplicationError) << true << false << false;
    QTest::newRow("BusyCaching") << int(BusyCaching) << false << false << true;
    QTest::newRow("BusyAutoCaching") << int(BusyAutoCaching) << false << true << true;
}

void tst_MainWindowPreferences::preferencesArguments()
{
    QFETCH(int, state);
    QFETCH(bool, noInternet);
    QFETCH(bool, autoCaching);
    QFETCH(bool, busy);

    MainWindowFixture fixture;
    // State returns a reference, so the assignment sets the manager's state directly. It must
    // happen before the window is opened, because its arguments are worked out from the state at
    // that moment.
    fixture.Peer().State() = ApplicationState(state);
    fixture.iShell->policy = Platform::ApplicationShell::Accessory;
    // Created before the call, as a spy counts only what is emitted after it exists.
    QSignalSpy modal(fixture.window.get(), &MainWindow::removeModalState);

    LogCapture log;
    fixture.window->onOpenPreferences(true);
    const QString text = log.Text();
    auto* preferences = qobject_cast<PreferencesDialog*>(fixture.window->CurrentDialog());
    QVERIFY(preferences);
    QCOMPARE(preferences->PreferencesFile(), fixture.Manager().Preferences().GetFileName());
    QVERIFY(preferences->Locales().isEmpty()); // no locales object yet
    // Without an updater: the application version twice, no update.
    const VersionInfo version = preferences->Version();
    QCOMPARE(version.currentVersion, fixture.Manager().ApplicationVersion());
    QCOMPARE(version.latestVersion, fixture.Manager().ApplicationVersion());
    QVERIFY(!version.updateAvailable && !version.betaUpdate && !version.runningBeta);
    QCOMPARE(preferences->BrowserChannelPort(), fixture.window->ReadProtocolPort());
    QVERIFY(preferences->Kept());
    QCOMPARE(preferences->NoInternet(), noInternet);
    QCOMPARE(preferences->ProxyPasswordStorage(), fixture.Manager().ProxyPasswordStorage());
    // Caching keeps the application busy: the restart options are held back.
    QCOMPARE(preferences->ApplicationBusy(), busy);
    QCOMPARE(preferences->AutoCaching(), autoCaching);
    QCOMPARE(preferences->parent(), fixture.window.get());
    // The no-internet view opens on the second tab with the red text.
    QCOMPARE(preferences->Tabs()->currentIndex(), noInternet ? 1 : 0);
    // isHidden asks whether the label itself was hidden. isVisible would also be false for a label
    // on a tab that is not in front, and so would say nothing about the label.
    QCOMPARE(preferences->NoInternetLabel()->isHidden(), !noInternet);
    // Upload Logs is switched off for the no-internet view (its tab may be
    // switched off as a whole while the application is busy).
    QCOMPARE(!preferences->UploadLogsButton()->testAttribute(Qt::WA_ForceDisabled), !noInternet);
    QVERIFY(preferences->isVisible());
    QCOMPARE(fixture.iShell->policy, Platform::ApplicationShell::Regular);
    QCOMPARE(modal.count(), 1);
    // arg replaces both "%1" with the one version. For an application version of 1.2 the text
    // reads "latest version:1.2 current version:1.2, update:0".
    QVERIFY2(text.contains(QStringLiteral("|MainWindow::onEditPreferences|latest version:%1 current version:%1, update:0")
                               .arg(fixture.Manager().ApplicationVersion())),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("|MainWindow::onEditPreferences|calling ShowDialogAndFixGeometry")),
             qPrintable(text));
    // Its signals are wired: emptyCache reaches the core manager, closeDialog
    // the window.
    QCOMPARE(SignalReceivers::Of(*preferences, SIGNAL(emptyCache())), 1);
    QCOMPARE(SignalReceivers::Of(*preferences, SIGNAL(clearAppCache())), 1);
    QCOMPARE(SignalReceivers::Of(*preferences, SIGNAL(requestRestartApplication())), 1);
    QCOMPARE(SignalReceivers::Of(*preferences, SIGNAL(linkClicked(QString))), 1);
    // One row of each look is enough for the pictures: the no-internet view and the ordinary one.
    if (state == int(PausedDownloads))
        Screenshot(preferences, fixture.iFolder.path(), QStringLiteral("preferences-no-internet.png"));
    else if (state == int(BusyCaching))
        Screenshot(preferences, fixture.iFolder.path(), QStringLiteral("preferences.png"));
    QPointer<PreferencesDialog> watch = preferences;
    // The window lets go of the dialog during this call; the object itself is deleted later from
    // the event loop, hence the wait on the QPointer.
    emit preferences->closeDialog();
    QVERIFY(!fixture.window->CurrentDialog());
    QTRY_VERIFY(!watch);
}

void tst_MainWindowPreferences::openPreferencesActivatesOrReplaces()
{
    MainWindowFixture fixture;
    fixture.window->onOpenPreferences(false);
    // A plain pointer kept for comparison. It is valid until the window is closed further down and
    // must not be used after that.
    RoundDialog* first = fixture.window->CurrentDialog();
    QVERIFY(qobject_cast<PreferencesDialog*>(first));

    // Open again: the same window, activated; no second one.
    LogCapture log;
    fixture.window->onOpenPreferences(false);
    QString text = log.Text();
    QCOMPARE(fixture.window->CurrentDialog(), first);
    // Looks through all children of the main window, so a second preferences window would be found
    // even if it were hidden or not the current dialog.
    QCOMPARE(fixture.window->findChildren<PreferencesDialog*>().size(), 1);
    QVERIFY2(text.contains(QStringLiteral("|MainWindow::onOpenPreferences|settings already open, activating window")),
             qPrintable(text));

    // The page's language request opens it too (here: activates it).
    fixture.window->onLocaleClicked();
    QCOMPARE(fixture.window->CurrentDialog(), first);

    // Another dialog is replaced, the dock icon stays.
    fixture.window->CloseAndDeleteDialog(false);
    // Carries out the pending deletion now. Otherwise the closed preferences window would still be
    // a child of the main window when the next part starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QPointer<CommonMainDialog> message = new StatusDialogStub(fixture.window.get());
    fixture.window->SetCurrentDialog(message);
    fixture.iShell->policy = Platform::ApplicationShell::Regular;
    // Forgets the calls made so far, so that the check below sees those of the replacement alone.
    fixture.iShell->calls.clear();
    log.Text();
    fixture.window->onOpenPreferences(false);
    text = log.Text();
    QVERIFY2(text.contains(QStringLiteral("|MainWindow::onOpenPreferences|closing open dialog")), qPrintable(text));
    QVERIFY(qobject_cast<PreferencesDialog*>(fixture.window->CurrentDialog()));
    // Looks at the recorded calls instead of the final policy. Dropping the icon and bringing it
    // back would end at Regular too, although the icon had flickered in between.
    QVERIFY(!fixture.iShell->calls.contains(QStringLiteral("SetActivationPolicy(%1)").arg(int(Platform::ApplicationShell::Accessory))));
    QTRY_VERIFY(!message);
}

// The icon goes in one case: the policy is Regular, no web UI is open and the caller does not ask
// to keep it. Each further row changes one of these conditions and expects the policy to stay as
// it was.
void tst_MainWindowPreferences::dockIconOnClose_data()
{
    QTest::addColumn<bool>("webUi");
    QTest::addColumn<bool>("keepDockIcon");
    QTest::addColumn<int>("policy");
    QTest::addColumn<int>("policyAfter");

    const int regular = Platform::ApplicationShell::Regular;
    const int accessory = Platform::ApplicationShell::Accessory;
    const int prohibited = Platform::ApplicationShell::Prohibited;
    QTest::newRow("last window goes") << false << false << regular << accessory;
    QTest::newRow("replaced") << false << true << regular << regular;
    QTest::newRow("web UI open") << true << false << regular << regular;
    QTest::newRow("background application") << false << false << prohibited << prohibited;
}

void tst_MainWindowPreferences::dockIconOnClose()
{
    QFETCH(bool, webUi);
    QFETCH(bool, keepDockIcon);
    QFETCH(int, policy);
    QFETCH(int, policyAfter);

    MainWindowFixture fixture;
    // Lives on the stack and is destroyed before the fixture, so the window is told to forget it
    // once the dialog is gone.
    ClosingUiFacade facade;
    if (webUi)
        fixture.window->SetUiFacade(&facade);
    fixture.window->onOpenPreferences(false);
    QPointer<RoundDialog> dialog = fixture.window->CurrentDialog();
    QVERIFY(dialog);
    QSignalSpy closed(dialog.data(), &RoundDialog::closeDialog);
    // Set after opening, because showing the preferences window itself switches the policy to
    // Regular and would overwrite the row's value.
    fixture.iShell->policy = Platform::ApplicationShell::ActivationPolicy(policy);
    fixture.iShell->calls.clear();

    fixture.window->CloseAndDeleteDialog(keepDockIcon);
    QCOMPARE(int(fixture.iShell->policy), policyAfter);
    // For a background application an unchanged policy is not enough: the shell must not be called
    // at all.
    if (policy == Platform::ApplicationShell::Prohibited)
        QVERIFY(fixture.iShell->calls.isEmpty());
    QVERIFY(!fixture.window->CurrentDialog());
    // Hidden at once, deleted later, its signals cut (no closeDialog echo).
    QVERIFY(dialog && !dialog->isVisible());
    QCOMPARE(closed.count(), 0);
    QTRY_VERIFY(!dialog);
    fixture.window->SetUiFacade(nullptr);

    // Nothing to close: only a line.
    LogCapture log;
    fixture.window->CloseAndDeleteDialog(false);
    QVERIFY(log.Text().contains(QStringLiteral("|MainWindow::CloseAndDeleteDialog|No dialog to close.")));
}

// Closing the current dialog also sweeps up other CommonMainDialog children of the window that are
// still around. They are handed to the collector by a change of parent, and this test follows
// three dialogs to see which are taken.
void tst_MainWindowPreferences::strayDialogsGoToTheCollector()
{
    MainWindowFixture fixture;
    fixture.window->onGarbageCleanUp(); // makes the collector
    GarbageCollector* collector = fixture.window->Collector();
    QVERIFY(collector);
    QPointer<CommonMainDialog> current = new StatusDialogStub(fixture.window.get());
    QPointer<CommonMainDialog> stray = new StatusDialogStub(fixture.window.get());
    stray->setObjectName(QStringLiteral("stray"));
    // Child of the same window, but of the base kind; it marks the limit of the sweep.
    QPointer<RoundDialog> other = new RoundDialog(false, false, false, fixture.window.get());
    fixture.window->SetCurrentDialog(current);

    fixture.window->CloseAndDeleteDialog(false);
    // The handover happens within CloseAndDeleteDialog, so it can be checked before the event loop
    // runs and deletes the stray.
    QCOMPARE(stray->parent(), collector);
    QCOMPARE(current->parent(), fixture.window.get()); // the closed one is not handed over
    QCOMPARE(other->parent(), fixture.window.get());   // not a CommonMainDialog
    // Both go, by different routes: the stray through the collector, the closed one by its own
    // deferred deletion.
    QTRY_VERIFY(!stray && !current);
    QVERIFY(other);
}

void tst_MainWindowPreferences::proxySettingsBackOnClose()
{
    MainWindowFixture fixture;
    // NetworkAccess returns a reference, so this puts a network manager into the core manager,
    // which is also its parent and deletes it.
    fixture.Peer().NetworkAccess() = new NetworkAccessManager(&fixture.Manager());
    // Runs the close with and without unsaved proxy changes. The line of ResetChainedProxy has to
    // appear in the second round and be missing in the first, so an unconditional reset fails too.
    for (bool unsaved : {false, true}) {
        fixture.window->onOpenPreferences(false);
        auto* preferences = qobject_cast<PreferencesDialog*>(fixture.window->CurrentDialog());
        QVERIFY(preferences);
        preferences->SetProxyUnsaved(unsaved);
        // Created after the preferences window is open, so that a proxy reset made while opening
        // it would not count.
        LogCapture log;
        emit preferences->closeDialog();
        const QString text = log.Text();
        QCOMPARE(text.contains(QStringLiteral("|NetworkAccessManager::ResetChainedProxy|Enter.")), unsaved);
        QVERIFY(!fixture.window->CurrentDialog());
    }
    // A save that stored no proxy change puts the stored proxy back too.
    for (bool unsaved : {false, true}) {
        fixture.window->onOpenPreferences(false);
        auto* preferences = qobject_cast<PreferencesDialog*>(fixture.window->CurrentDialog());
        QVERIFY(preferences);
        preferences->SetProxyUnsaved(unsaved);
        LogCapture log;
        fixture.window->onStorePreferences(CommonPreferencesDialog::NothingToApply, QString());
        QCOMPARE(log.Text().contains(QStringLiteral("|NetworkAccessManager::ResetChainedProxy|Enter.")), unsaved);
        QVERIFY(!fixture.window->CurrentDialog());
    }
    // A stray call with no sender closes what is open and re-applies nothing.
    fixture.window->onCloseDialog();
    fixture.window->onClosePreferencesDialog();
}

void tst_MainWindowPreferences::lostFocusGuard()
{
    MainWindowFixture fixture;
    MainWindow::Timings timings;
    // Short, so that the test can wait for the guard to run out; it must still be long enough for
    // the first tray click to fall within it.
    timings.lostFocusGuardMs = 200;
    fixture.window->SetTimings(timings);
    fixture.window->onOpenPreferences(false);
    QVERIFY(fixture.window->CurrentDialog());

    fixture.window->onCloseOnLostFocus();
    // The dialog closes at once while the flag stays up for the length of the guard. A click on
    // the tray icon can itself take the focus from the window, and the flag tells that click from
    // a new one.
    QVERIFY(fixture.window->CloseOnLostFocus());
    QVERIFY(!fixture.window->CurrentDialog());
    // A tray click within the guard does nothing.
    fixture.window->iconActivated(QSystemTrayIcon::Trigger);
    // A tray click that counts starts this timer. That it is idle shows that the click was dropped
    // right away rather than put off.
    QVERIFY(!fixture.window->SingleClickTimer().isActive());
    // The limit is far above the 200 ms of the guard, so a busy machine does not fail the test.
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.window->CloseOnLostFocus(), 5000);
    fixture.window->iconActivated(QSystemTrayIcon::Trigger);
    // The same click as before now counts, which shows that the guard and nothing else held back
    // the first one.
    QVERIFY(fixture.window->SingleClickTimer().isActive());
}

void tst_MainWindowPreferences::clearAppCache()
{
    QTemporaryDir cacheHome;
    // Moves the framework's cache location into a temporary folder for this process. It has to be
    // set before CacheFolder is asked, as the path is derived from it.
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
    // The names are shared by the whole process and form part of the cache path; the old ones are
    // kept here and put back at the end.
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName(OrganizationName());
    QCoreApplication::setApplicationName(ApplicationDisplayName());
    const QString folder = cacheHome.path() + QStringLiteral("/Vorlix/Rovanta Dizidov");
    // Checked before anything is cleared: if the path did not lead into the temporary folder, the
    // test would stop here and delete nothing.
    QCOMPARE(MainWindow::CacheFolder(), folder);
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/QtWebEngine/Default")));
    // The temporary object creates an empty file and closes it at the end of the statement. The
    // folder is thus not empty, and clearing has to remove it with its contents.
    QFile(folder + QStringLiteral("/QtWebEngine/Default/data")).open(QIODevice::WriteOnly);
    // Next to it, untouched: the cache root's other folders.
    QVERIFY(QDir().mkpath(cacheHome.path() + QStringLiteral("/Vorlix/Other")));
    QVERIFY(QDir().mkpath(cacheHome.path() + QStringLiteral("/other")));

    {
        // The fixture has a scope of its own, because its end is part of the test: the window's
        // destructor clears the cache a second time, and the check for that comes after the
        // closing brace.
        MainWindowFixture fixture;
        MainWindow::Timings timings;
        timings.delayedExitMs = 100;
        fixture.window->SetTimings(timings);
        // Made with new and owned by the window, since clearing the cache deletes it; the QPointer
        // below shows when that has happened.
        auto* facade = new ClosingUiFacade(fixture.window.get());
        QPointer<ClosingUiFacade> watch = facade;
        // Connected before the clearing. This controller does emit unloadPlugin when told to
        // unload, so a count of zero proves that its signals were blocked and not merely unused.
        QSignalSpy unload(facade, &UiFacade::unloadPlugin);
        fixture.window->SetUiFacade(facade);

        LogCapture log;
        fixture.window->onClearAppCache();
        // The web view is closed with its signals blocked: no unload reaches
        // anyone; the controller is dropped.
        QCOMPARE(facade->calls, QStringList{QStringLiteral("CloseWebView(1)")});
        QCOMPARE(unload.count(), 0);
        QVERIFY(!fixture.window->Facade());
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QFileInfo::exists(cacheHome.path() + QStringLiteral("/Vorlix/Other")));
        QVERIFY(QFileInfo::exists(cacheHome.path() + QStringLiteral("/other")));
        // This flag makes the destructor repeat the removal.
        QVERIFY(fixture.window->ClearCacheOnExit());
        QString text = log.Text();
        QVERIFY2(text.contains(QStringLiteral("|MainWindow::ClearCache|Cache folder is ") + folder), qPrintable(text));
        QTRY_VERIFY(!watch);
        // The program ends a moment later.
        QTRY_VERIFY(fixture.window->IsExiting());

        // The web engine writes again before the end; the destructor removes
        // the folder once more.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/late")));
    }
    // The "late" folder was made after the first removal, so its absence shows that the destructor
    // did clear again.
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(QFileInfo::exists(cacheHome.path() + QStringLiteral("/Vorlix/Other")));

    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(application);
    qunsetenv("XDG_CACHE_HOME");
}

// A folder may be removed if its last two parts are exactly the organization's and the
// application's name and something stands above them. The rows try the near misses of that rule.
void tst_MainWindowPreferences::cacheFolderRule_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("removable");

    QTest::newRow("application's folder") << "/var/tmp/u/.cache/Vorlix/Rovanta Dizidov" << true;
    QTest::newRow("with a trailing slash") << "/var/tmp/u/.cache/Vorlix/Rovanta Dizidov/" << true;
    QTest::newRow("cache root") << "/var/tmp/u/.cache" << false;
    QTest::newRow("organization only") << "/var/tmp/u/.cache/Vorlix" << false;
    QTest::newRow("application only") << "/var/tmp/u/.cache/Rovanta Dizidov" << false;
    QTest::newRow("home") << QDir::homePath() << false;
    QTest::newRow("root") << "/" << false;
    QTest::newRow("empty") << "" << false;
    // Both names are right, but nothing lies above them, so this is no folder within a cache
    // location.
    QTest::newRow("only the two folders") << "/Vorlix/Rovanta Dizidov" << false;
    // As plain text the path does end in "Vorlix/Rovanta Dizidov"; the rule has to compare whole
    // parts, and "XVorlix" is another folder.
    QTest::newRow("ending only in text") << "/var/tmp/u/.cache/XVorlix/Rovanta Dizidov" << false;
    // Resolved, this is "/var/tmp/u/.cache/Vorlix", the organization's folder, which may hold the
    // caches of other programs.
    QTest::newRow("dot-dot out of it") << "/var/tmp/u/.cache/Vorlix/Rovanta Dizidov/.." << false;
}

void tst_MainWindowPreferences::cacheFolderRule()
{
    QFETCH(QString, folder);
    QFETCH(bool, removable);
    // The rule judges the path alone and deletes nothing, so the rows can name the home folder and
    // the root without harm.
    QCOMPARE(MainWindow::IsRemovableCacheFolder(folder), removable);
}

void tst_MainWindowPreferences::cacheRootIsNeverRemoved()
{
    // Without organization and application names the framework's cache
    // location is not the application's folder; clearing the cache must
    // leave it and everything beside it, and still end the program.
    QTemporaryDir home;
    const QString root = home.path() + QStringLiteral("/.cache");
    // Stands for another program's cache in the same root; it must still be there at the end.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/other-program")));
    qputenv("XDG_CACHE_HOME", root.toUtf8());
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();

    // A link in the application's place leads elsewhere: left as well.
    QTemporaryDir elsewhere;
    QVERIFY(QDir().mkpath(elsewhere.path() + QStringLiteral("/keep")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/Vorlix")));
    // By its name this path would pass the rule. It is a link, though, and following it would
    // delete what lies in the folder it points to.
    QVERIFY(QFile::link(elsewhere.path(), root + QStringLiteral("/Vorlix/Rovanta Dizidov")));

    // The first round runs without names, the second with the real ones, so that the location is
    // then the link made above.
    for (const auto& names : {qMakePair(QString(), QString()), qMakePair(OrganizationName(), ApplicationDisplayName())}) {
        QCoreApplication::setOrganizationName(names.first);
        QCoreApplication::setApplicationName(names.second);
        // (Without names the framework falls back on the program's file name.)
        const QString location = MainWindow::CacheFolder();
        // The folder must exist, so that a refusal comes from the rule and not from there being
        // nothing to remove.
        QVERIFY(QDir().mkpath(location));
        MainWindowFixture fixture;
        MainWindow::Timings timings;
        timings.delayedExitMs = 50;
        fixture.window->SetTimings(timings);
        LogCapture log;
        fixture.window->onClearAppCache();
        const QString text = log.Text();
        QVERIFY2(text.contains(QStringLiteral("|Warning|MainWindow::ClearCache|Cache folder ")), qPrintable(text));
        // A refused folder must not be tried again later: with this flag clear the destructor
        // leaves it alone too.
        QVERIFY(!fixture.window->ClearCacheOnExit());
        QTRY_VERIFY(fixture.window->IsExiting());
    }
    // Checked after the loop, when both fixtures are gone, so the check covers the destructors as
    // well as the calls to onClearAppCache.
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/other-program")));
    QVERIFY(QFileInfo::exists(elsewhere.path() + QStringLiteral("/keep")));

    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(application);
    qunsetenv("XDG_CACHE_HOME");
}

// Supplies the main function that creates the application and runs the slots. The class with
// Q_OBJECT is declared in a .cpp file, so its generated meta-object code has to be included at the
// end.
QTEST_MAIN(tst_MainWindowPreferences)
#include "tst_MainWindowPreferences.moc"
