// The preferences window's DOWNLOADS page and Clear Cache on an X server:
// when the cache deletion dialog is shown for a typed, browsed or emptied
// folder, its answer written through to prefs.ini at once, emptying the
// folder, the cache and schedule rules, the busy lock, and Clear Cache.
#include "PreferencesDialogTestSupport.h"

#include "CacheDeletionDialog.h"
#include "FakeKeychain.h"
#include "PlatformFactory.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimeEdit>

namespace {
using Fixture = SettingsDialogFixture;

// Answers every cache deletion dialog and folder chooser that shows up:
// the dialog by its button (ticking "Don't show this message anymore."
// first when asked), the chooser by typing the folder and pressing Return.
class Answerer : public QObject
{
public:
    // The poll must already be running before the click that opens a dialog, because the tests
    // compare the counts straight after that click. aFolder matters only for the chooser; tests
    // that never browse leave it empty.
    Answerer(const char* aButton, bool aTick, const QString& aFolder = QString())
        : iButton(QLatin1String(aButton))
        , iTick(aTick)
        , iFolder(aFolder)
    {
        connect(&iTimer, &QTimer::timeout, this, &Answerer::Check);
        iTimer.start(20);
    }
    int dialogs = 0;
    int choosers = 0;
    QString message;

private:
    void Check()
    {
        // The preferences window is a top-level widget too. It matches neither cast below, so it
        // is passed over without being marked or counted.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || widget->property("answered").toBool())
                continue;
            if (auto* dialog = qobject_cast<CacheDeletionDialog*>(widget)) {
                // Marked before any click is sent. The widget can still be visible on the next
                // tick 20 ms later, and without the mark it would be counted and clicked again.
                widget->setProperty("answered", true);
                ++dialogs;
                // The text is copied out before the button is pressed, since the label need not
                // outlive the answered dialog.
                message = dialog->findChild<QLabel*>(QStringLiteral("labelCacheMessage"))->text();
                if (iTick)
                    Fixture::Click(dialog->findChild<QCheckBox*>(QStringLiteral("checkBoxNoWarning")));
                QTest::mouseClick(dialog->findChild<QPushButton*>(iButton), Qt::LeftButton);
            } else if (auto* chooser = qobject_cast<QFileDialog*>(widget)) {
                widget->setProperty("answered", true);
                ++choosers;
                // The folder as if pasted into the name field, then Return.
                auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                // fileNameEdit is the object name inside Qt's own widget-based chooser, so this
                // branch depends on that chooser being used rather than a native one.
                name->setText(iFolder);
                QTest::keyClick(name, Qt::Key_Return);
            }
        }
    }
    QString iButton;
    bool iTick;
    QString iFolder;
    QTimer iTimer;
};

// Creates the folder with its missing parents, then one single-byte file per name. An existing
// folder is kept and gains the files; an existing file of the same name is overwritten.
void MakeFiles(const QString& aFolder, const QStringList& aNames)
{
    QDir().mkpath(aFolder);
    for (const QString& name : aNames) {
        QFile file(QDir(aFolder).filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write("x");
    }
}
} // namespace

// Qt Test runs init and cleanup around every test function, and around every data row of the two
// tests with a _data function, so no row sees preferences or files set up by the one before. The
// fake keychain is the exception: it is one object for the whole run.
class tst_PreferencesDownloads : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void deletionDialogShown_data();
    void deletionDialogShown();
    void answerWrittenThrough();
    void typedFolderCancelledOrSame();
    void emptyFolder();
    void cacheAndScheduleRules();
    void busyLock();
    void clearCache_data();
    void clearCache();

private:
    // Writes the preferences a test starts from, opens the window on them and brings the DOWNLOADS
    // page to the front. Anything the window should find at start-up has to be set before this
    // call.
    std::unique_ptr<PreferencesDialog> Open(bool aSchedule, bool aAutoCaching = false);

    Platform::FakeKeychain iKeychain;
    std::unique_ptr<Platform::ScopedFactory<Platform::IKeychain>> iKeychainGuard;
    std::unique_ptr<Fixture> iFixture;
    PasswordStorage iStorage;
    QString iFolder;
};

void tst_PreferencesDownloads::init()
{
    // The keychain factory is replaced first so that it is in place before the fixture, the
    // password storage and any window are created.
    iKeychainGuard = std::make_unique<Platform::ScopedFactory<Platform::IKeychain>>(iKeychain);
    iFixture = std::make_unique<Fixture>();
    iFixture->SetHelper(Fixture::Helper::LoginItem);
    iStorage = MakePasswordStorage();
    iFolder = iFixture->Path(QStringLiteral("Downloads"));
    // One cache file to begin with. The tests that press pushButtonCacheEmpty need it, as the
    // button is disabled when the folder holds nothing to delete.
    MakeFiles(iFolder, {QStringLiteral("content1")});
}

// Tears down in the reverse order of init, so the storage goes while the fixture and the fake
// keychain are still in place.
void tst_PreferencesDownloads::cleanup()
{
    iStorage.reset();
    iFixture.reset();
    iKeychainGuard.reset();
}

std::unique_ptr<PreferencesDialog> tst_PreferencesDownloads::Open(bool aSchedule, bool aAutoCaching)
{
    iFixture->SetPref(QStringLiteral("App"), QStringLiteral("autodownloads"), QStringLiteral("http://127.0.0.1:9/a"));
    iFixture->SetPref(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsReset"), QStringLiteral("true"));
    iFixture->SetPref(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsEnabled"), IniFile::ToString(aSchedule));
    iFixture->SetPref(QStringLiteral("Cache"), QStringLiteral("CacheFolder"), iFolder);
    PreferencesOptions options;
    options.autoCaching = aAutoCaching;
    auto dialog = OpenPreferences(*iFixture, iStorage.get(), options);
    ClickTab(dialog.get(), QStringLiteral("DOWNLOADS"));
    return dialog;
}

void tst_PreferencesDownloads::deletionDialogShown_data()
{
    QTest::addColumn<bool>("schedule");
    QTest::addColumn<QString>("warning"); // "-" absent
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("shown");
    const QStringList actions = {"typed", "browsed", "emptied"};
    // The three flags follow the order of actions. With no stored value the schedule alone
    // decides. A stored "false" silences the dialog even with the schedule on, while a stored
    // "true" with the schedule off brings it up for browsing only: the second entry gives the row
    // "schedule 0, warning true, browsed", which expects a dialog.
    const QList<std::tuple<bool, QString, QList<bool>>> rows = {{false, "-", {false, false, false}},
                                                                 {false, "true", {false, true, false}},
                                                                 {true, "-", {true, true, true}},
                                                                 {true, "false", {false, false, false}}};
    for (const auto& row : rows) {
        // The index picks both the action and its flag, so each flag list needs as many entries as
        // actions.
        for (int i = 0; i < actions.size(); ++i)
            QTest::addRow("schedule %d, warning %s, %s", std::get<0>(row), qPrintable(std::get<1>(row)),
                          qPrintable(actions.at(i)))
                << std::get<0>(row) << std::get<1>(row) << actions.at(i) << std::get<2>(row).at(i);
    }
}

void tst_PreferencesDownloads::deletionDialogShown()
{
    QFETCH(bool, schedule);
    QFETCH(QString, warning);
    QFETCH(QString, action);
    QFETCH(bool, shown);
    if (warning != QLatin1String("-"))
        iFixture->SetPref(QStringLiteral("Cache"), QStringLiteral("CacheDeletionWarning"), warning);
    auto dialog = Open(schedule);
    const QString other = iFixture->Path(QStringLiteral("Other"));
    QDir().mkpath(other);
    Answerer answer("pushButtonOK", false, other);
    // The answerer above always presses OK, so a changed folder is expected to stick whether or
    // not the dialog came up.
    auto* edit = Find<QLineEdit>(dialog.get(), "lineEditCacheFolder");
    QSignalSpy emptied(dialog.get(), &PreferencesDialog::emptyCache);
    if (action == QLatin1String("typed")) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, other);
        QTest::keyClick(edit, Qt::Key_Return);
    } else if (action == QLatin1String("browsed")) {
        Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonCacheBrowse"));
        QCOMPARE(answer.choosers, 1);
    } else {
        Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonCacheEmpty"));
        // The signal is expected exactly once in all four emptied rows, with the dialog confirmed
        // or never shown.
        QCOMPARE(emptied.count(), 1);
    }
    // An exact count, so a typed folder that asked a second time after Return would fail here as
    // well.
    QCOMPARE(answer.dialogs, shown ? 1 : 0);
    if (shown)
        QVERIFY(answer.message.startsWith(action == QLatin1String("emptied") ? QStringLiteral("Emptying the folder")
                                                                             : QStringLiteral("Changing the download folder")));
    // The field shows native separators while the fixture's path uses forward slashes, so the text
    // is converted before comparing.
    if (action != QLatin1String("emptied"))
        QCOMPARE(QDir::fromNativeSeparators(edit->text()), other);
}

void tst_PreferencesDownloads::answerWrittenThrough()
{
    auto dialog = Open(true);
    {
        // The inner scope ends this answerer before the next one starts. Two polling together
        // would compete for the same dialog, and only the first to see it would count it.
        Answerer answer("pushButtonOK", true);
        Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonCacheEmpty"));
        QCOMPARE(answer.dialogs, 1);
    }
    // In the file at once, and kept when the window is cancelled.
    QCOMPARE(iFixture->Pref(QStringLiteral("Cache"), QStringLiteral("CacheDeletionWarning")), QStringLiteral("false"));
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonExit"));
    QCOMPARE(iFixture->Pref(QStringLiteral("Cache"), QStringLiteral("CacheDeletionWarning")), QStringLiteral("false"));
    // Confirmed without the tick: asked again next time.
    MakeFiles(iFolder, {QStringLiteral("content2")});
    // The first emptying removed content1, so content2 was added to give the new window something
    // to empty.
    auto second = Open(true);
    // Set after the window has opened, when the file still said "false" from the first half. The
    // dialog must still appear, so the stored value in force at the click counts, not the one at
    // opening.
    iFixture->SetPref(QStringLiteral("Cache"), QStringLiteral("CacheDeletionWarning"), QStringLiteral("true"));
    Answerer again("pushButtonOK", false);
    Fixture::Click(Find<QPushButton>(second.get(), "pushButtonCacheEmpty"));
    QCOMPARE(again.dialogs, 1);
    QCOMPARE(iFixture->Pref(QStringLiteral("Cache"), QStringLiteral("CacheDeletionWarning")), QStringLiteral("true"));
}

void tst_PreferencesDownloads::typedFolderCancelledOrSame()
{
    auto dialog = Open(true);
    auto* edit = Find<QLineEdit>(dialog.get(), "lineEditCacheFolder");
    {
        // Ticks the box and then cancels. The cancel has to win over the tick: the old folder
        // returns to the field and no answer is stored, which Pref reports as "<missing>".
        Answerer answer("pushButtonCancel", true);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("/tmp/elsewhere"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(answer.dialogs, 1);
        QCOMPARE(edit->text(), QDir::toNativeSeparators(iFolder));
        QCOMPARE(iFixture->Pref(QStringLiteral("Cache"), QStringLiteral("CacheDeletionWarning")), QStringLiteral("<missing>"));
    }
    Answerer none("pushButtonOK", false);
    edit->selectAll();
    // The same folder in capitals is not a change. The schedule is on and no answer is stored, so
    // a folder seen as different would have brought up the dialog.
    QTest::keyClicks(edit, iFolder.toUpper());
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(none.dialogs, 0);
}

void tst_PreferencesDownloads::emptyFolder()
{
    // Together with content1 from init, seven of these files must go. notes.txt and content3.txt
    // stay, so a name that merely begins like a cache file is not enough.
    MakeFiles(iFolder, {"cache-status.xml", "cache-status.xml.tmp", "content3", "response3", "content3.md5",
                        "content3.md5x", "notes.txt", "content3.txt"});
    // A directory whose name matches the cache pattern; only files may be deleted, so it must
    // survive.
    QDir(iFolder).mkdir(QStringLiteral("content4"));
    // With the schedule off and no stored answer emptying does not ask, so no answerer is needed
    // here.
    auto dialog = Open(false);
    QSignalSpy emptied(dialog.get(), &PreferencesDialog::emptyCache);
    auto* empty = Find<QPushButton>(dialog.get(), "pushButtonCacheEmpty");
    QVERIFY(empty->isEnabled());
    Fixture::Click(empty);
    QCOMPARE(emptied.count(), 1);
    // Three entries are still in the folder, so the button follows the presence of cache files,
    // not whether the folder is empty.
    QVERIFY(!empty->isEnabled());
    QStringList left = QDir(iFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(left, QStringList({"content3.txt", "content4", "notes.txt"}));

    // A folder without cache files (or none at all): nothing to empty.
    auto* edit = Find<QLineEdit>(dialog.get(), "lineEditCacheFolder");
    edit->selectAll();
    QTest::keyClicks(edit, iFixture->Path(QStringLiteral("missing")));
    QTest::keyClick(edit, Qt::Key_Return);
    // Off and on again, which makes the page work out its enabled controls afresh and ends with
    // the cache on. Switching it back on must not enable the button for a folder that does not
    // exist.
    Fixture::Click(Find<QCheckBox>(dialog.get(), "checkBoxCacheEnabled"));
    Fixture::Click(Find<QCheckBox>(dialog.get(), "checkBoxCacheEnabled"));
    QVERIFY(!empty->isEnabled());
}

void tst_PreferencesDownloads::cacheAndScheduleRules()
{
    auto dialog = Open(true, true);
    auto* cache = Find<QCheckBox>(dialog.get(), "checkBoxCacheEnabled");
    auto* schedule = Find<QCheckBox>(dialog.get(), "checkBoxScheduleAutoDownloads");
    auto* disable = Find<QCheckBox>(dialog.get(), "checkBoxDisableAutoDownload");
    auto* days = Find<QLineEdit>(dialog.get(), "lineEditInActivity");
    // The days field depends on checkBoxDisableAutoDownload, which starts unchecked but available
    // while the schedule is on.
    QVERIFY(schedule->isChecked() && disable->isEnabled() && !days->isEnabled());
    Fixture::Click(disable);
    QVERIFY(days->isEnabled());
    QTest::keyClicks(days, QStringLiteral("0"));
    QCOMPARE(days->text(), QStringLiteral("100")); // 1000 is out of range

    // Downloads running: the warning first; Cancel keeps the schedule.
    {
        // Each clicker lives in its own block, so its box count starts from zero for the next
        // step.
        BoxClicker clicker(QStringLiteral("Cancel"));
        Fixture::Click(schedule);
        QCOMPARE(clicker.boxes, 1);
        QCOMPARE(clicker.text,
                 QStringLiteral("Switching off automatic downloads will also stop any download that is currently in progress."));
        QCOMPARE(clicker.defaultButton, QStringLiteral("Cancel"));
        QVERIFY(schedule->isChecked());
    }
    {
        // Switching the cache off unchecks and disables the schedule; the
        // warning's Cancel leaves it checked but disabled.
        BoxClicker clicker(QStringLiteral("Cancel"));
        Fixture::Click(cache);
        QCOMPARE(clicker.boxes, 1);
        QVERIFY(schedule->isChecked() && !schedule->isEnabled());
    }
    // Without auto caching there is no running download to warn about, so the same click unchecks
    // the schedule at once and no clicker is needed.
    auto calm = Open(true, false);
    // Only schedule is moved to the new window; cache, disable and days still point into the first
    // one.
    schedule = Find<QCheckBox>(calm.get(), "checkBoxScheduleAutoDownloads");
    Fixture::Click(Find<QCheckBox>(calm.get(), "checkBoxCacheEnabled"));
    QVERIFY(!schedule->isChecked() && !schedule->isEnabled());
    QVERIFY(!Find<QTimeEdit>(calm.get(), "timeEditStart")->isEnabled());
    QVERIFY(!Find<QCheckBox>(calm.get(), "checkBoxDisableAutoDownload")->isEnabled());
    QVERIFY(!Find<QLineEdit>(calm.get(), "lineEditCacheFolder")->isEnabled());
    iFixture->Screenshot(calm.get(), QStringLiteral("preferences-downloads-cache-off.png"));
}

void tst_PreferencesDownloads::busyLock()
{
    auto dialog = Open(true);
    // The first argument sets and lifts the lock; the second stays false in both calls.
    dialog->EnableApplicationRestartOptions(true, false);
    for (const char* name : {"tabDizidovions", "frameCache01", "frameCacheEmpty", "frameCacheFolder"})
        QVERIFY2(!Find<QWidget>(dialog.get(), name)->isEnabled(), name);
    // The schedule stays usable during the lock, so automatic downloads can still be switched off
    // while one is running.
    QVERIFY(Find<QCheckBox>(dialog.get(), "checkBoxScheduleAutoDownloads")->isEnabled());
    QVERIFY(Find<QCheckBox>(dialog.get(), "checkBoxPreventSleep")->isEnabled());
    iFixture->Screenshot(dialog.get(), QStringLiteral("preferences-downloads-busy.png"));
    dialog->EnableApplicationRestartOptions(false, false);
    for (const char* name : {"tabDizidovions", "frameCache01", "frameCacheEmpty", "frameCacheFolder"})
        QVERIFY2(Find<QWidget>(dialog.get(), name)->isEnabled(), name);
}

void tst_PreferencesDownloads::clearCache_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("emitted");
    QTest::newRow("Cancel") << "Cancel" << 0;
    QTest::newRow("Ok") << "Ok" << 1;
}

void tst_PreferencesDownloads::clearCache()
{
    QFETCH(QString, button);
    QFETCH(int, emitted);
    auto dialog = Open(false);
    // Taken after Open, which writes preferences of its own and would otherwise make the final
    // comparison fail.
    const QByteArray before = iFixture->PrefsText();
    ClickTab(dialog.get(), QStringLiteral("GENERAL"));
    QSignalSpy clear(dialog.get(), &PreferencesDialog::clearAppCache);
    BoxClicker clicker(button);
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonClearCache"));
    QCOMPARE(clicker.boxes, 1);
    QCOMPARE(clicker.text, QStringLiteral("Logging out and closing Rovanta Dizidov. You need to relaunch Rovanta Dizidov to "
                                          "use it again."));
    QCOMPARE(clicker.defaultButton, QStringLiteral("Cancel"));
    // The window only emits the signal, and only after Ok; in this test nothing but the spy is
    // connected to it.
    QCOMPARE(clear.count(), emitted);
    QCOMPARE(iFixture->PrefsText(), before); // nothing saved
}

// Supplies main with the application object the widgets need. The moc output is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_PreferencesDownloads)
#include "tst_PreferencesDownloads.moc"
