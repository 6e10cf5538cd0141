// The settings dialog base and the first-run settings dialog, on an X
// server: start at log-in through the login-item helper (a stand-in script
// in the resources folder), what Ok writes into prefs.ini (read back as a
// file), the language choice, the cache rule, the time window, Escape and
// closing, a preferences file that cannot be written, placement and the
// header fonts.
#include "SettingsDialogFixture.h"

#include "DefaultSettingsDialog.h"
#include "FontManager.h"
#include "LogCapture.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimeEdit>

namespace {
// Fills the fields by name, so the table below does not depend on the order in which LocalePair
// declares them.
AvailableLocales::LocalePair Pair(const QString& aCountry, const QString& aLanguage, const QString& aLocale)
{
    AvailableLocales::LocalePair pair;
    pair.name = aCountry;
    pair.language = aLanguage;
    pair.locale = aLocale;
    return pair;
}

// The order matters to the tests: en_GB at index 0 is what an unknown locale is expected to fall
// back to, and de_DE directly after ru_RU is what one Down key reaches in languageChoice.
const QList<AvailableLocales::LocalePair> kLocales = {Pair(QStringLiteral("United Kingdom"), QStringLiteral("English"),
                                                           QStringLiteral("en_GB")),
                                                      Pair(QStringLiteral("Russia"), QStringLiteral("Russian"),
                                                           QStringLiteral("ru_RU")),
                                                      Pair(QStringLiteral("Deutschland"), QStringLiteral("Deutsch"),
                                                           QStringLiteral("de_DE"))};

// Finds a widget by type and object name. The callers use the result directly, so the warning is
// what tells which name was not found.
template <class T>
T* Child(QWidget* aDialog, const char* aName)
{
    auto* child = aDialog->findChild<T*>(QLatin1String(aName));
    if (!child)
        qWarning("no child %s", aName);
    return child;
}
} // namespace

// Each test that opens a dialog makes its own SettingsDialogFixture, so preferences and helper
// calls do not carry over from one to the next. Font registration is different: it belongs to the
// whole process.
class tst_DefaultSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void createFont_data();
    void createFont();
    // Has to stay ahead of brandFont. Qt Test runs the slots in the order they are declared, and
    // this one expects Gibson to have no substitute yet, which brandFont then adds for the rest of
    // the run.
    void addFontOfMissingFile();
    void brandFont();
    void startAtLogIn_data();
    void startAtLogIn();
    void realLoginItemHelper();
    void okOnFreshFile();
    void languageChoice_data();
    void languageChoice();
    void cacheRule();
    void timeWindow();
    void escapeAndClose();
    void unwritablePreferences();
    void hiddenIntervalSurvivesLanguageChange();
    void centredAndShown();
};

// Locales that get the fallback family also get bold type, and the others keep the family asked
// for in normal weight. The capitals in EL_GR show that letter case does not matter here, unlike
// in the dialog's language list.
void tst_DefaultSettingsDialog::createFont_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("bold");
    QTest::newRow("el_GR in capitals") << "EL_GR" << "Arial" << true;
    QTest::newRow("th_TH") << "th_TH" << "Arial" << true;
    QTest::newRow("en_GB") << "en_GB" << "Gibson" << false;
    QTest::newRow("empty") << "" << "Arial" << true;
}

void tst_DefaultSettingsDialog::createFont()
{
    QFETCH(QString, locale);
    QFETCH(QString, family);
    QFETCH(bool, bold);
    QFont* font = FontManager::CreateFont(QStringLiteral("Gibson"), locale, QStringLiteral("Arial"), 13);
    // QFont::family returns the name that was asked for, not the face found for it, so this holds
    // whether or not a Gibson font is installed.
    QCOMPARE(font->family(), family);
    QCOMPARE(font->bold(), bold);
    QCOMPARE(font->pointSize(), 13);
    // CreateFont hands over a font that the caller has to delete.
    delete font;
    // Arial is found through the font configuration (a metric-compatible face).
    QVERIFY(!QFontInfo(QFont(QStringLiteral("Arial"))).family().isEmpty());
}

// A file that cannot be loaded must leave no substitution behind, or Gibson would be redirected to
// a family that was not registered.
void tst_DefaultSettingsDialog::addFontOfMissingFile()
{
    QVERIFY(!FontManager::AddFont(QStringLiteral(":/fonts/no-such-font.otf")));
    QCOMPARE(QFont::substitutes(QStringLiteral("Gibson")), QStringList());
}

void tst_DefaultSettingsDialog::brandFont()
{
    // The program's own font file: the dialogs' brand family is then the
    // shipped semi-bold face, also under the brand's old name.
    QVERIFY(FontManager::AddFont(QStringLiteral(":/fonts/Gibson-SemiBold.otf")));
    const QString brand = QLatin1String(FontManager::kBrandFamily);
    const QStringList substitutes = QFont::substitutes(QStringLiteral("Gibson")); // kept in lower case
    // Exactly one entry: the brand family is registered once and nothing else stands in for the
    // old name.
    QCOMPARE(substitutes.size(), 1);
    QCOMPARE(substitutes.first(), brand.toLower());
    // QFontInfo describes the face really used, unlike QFont, which repeats the request. Asking
    // for Gibson must therefore come out as the brand family through the substitution.
    for (const QString& asked : {brand, QStringLiteral("Gibson")}) {
        const QFontInfo info{QFont(asked)};
        QCOMPARE(info.family(), brand);
        QVERIFY2(info.styleName().contains(QLatin1String("Semi")), qPrintable(info.styleName()));
    }
    // de_DE is not a locale with the fallback family, so the brand family must come through
    // CreateFont unchanged. The scoped pointer frees the font even when the comparison leaves the
    // test early.
    QScopedPointer<QFont> header(FontManager::CreateFont(brand, QStringLiteral("de_DE"), QStringLiteral("Arial"), 13));
    QCOMPARE(QFontInfo(*header).family(), brand);
}

// Each row gives the helper's behaviour and the stored value, then the box state expected at
// opening, whether the user clicks it, and what the save must send to the helper and write to the
// file.
void tst_DefaultSettingsDialog::startAtLogIn_data()
{
    QTest::addColumn<int>("helper");
    QTest::addColumn<QString>("stored"); // Notifications/StartAtBoot, "-" absent
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("toggle");     // the user clicks the box
    QTest::addColumn<QString>("change");  // the helper's call at save, "" none
    QTest::addColumn<QString>("written");

    using H = SettingsDialogFixture::Helper;
    // The helper's answer outranks the file: "false" is stored, yet the box is shown checked, and
    // an untouched save sends "enable" and corrects the file to "true".
    QTest::newRow("login item") << int(H::LoginItem) << "false" << true << false << "enable" << "true";
    // The reverse case: "true" is stored, the helper says no, and saving sends "disable" and
    // writes "false".
    QTest::newRow("not a login item") << int(H::NotLoginItem) << "true" << false << false << "disable" << "false";
    // No stored value at all. The box opens unchecked, the click checks it, and the save sends
    // "enable" and writes "true".
    QTest::newRow("switched on by the user") << int(H::NotLoginItem) << "-" << false << true << "enable" << "true";
    // A helper that cannot tell is not taken for "not a login item": the
    // stored choice is shown and the login item is left alone.
    QTest::newRow("helper crashes") << int(H::Crashes) << "true" << true << false << "" << "true";
    QTest::newRow("helper answers 3") << int(H::OddCode) << "false" << false << false << "" << "false";
    QTest::newRow("helper missing") << int(H::Missing) << "true" << true << false << "" << "true";
    // The "disable" here is not compared, since a missing helper can record no call. What counts
    // is that the user's click still reaches the file as "false".
    QTest::newRow("helper missing, user changes") << int(H::Missing) << "true" << true << true << "disable"
                                                  << "false";
}

void tst_DefaultSettingsDialog::startAtLogIn()
{
    QFETCH(int, helper);
    QFETCH(QString, stored);
    QFETCH(bool, shown);
    QFETCH(bool, toggle);
    QFETCH(QString, change);
    QFETCH(QString, written);

    SettingsDialogFixture fixture;
    // The table carries the enum as an int, so it is turned back here. Helper and stored value are
    // both set before the dialog is built, because the dialog takes its opening state from them.
    fixture.SetHelper(SettingsDialogFixture::Helper(helper));
    // A dash leaves the key out of the file, which is a different case from an empty value.
    if (stored != QLatin1String("-"))
        fixture.SetPref(QStringLiteral("Notifications"), QStringLiteral("StartAtBoot"), stored);
    DefaultSettingsDialog dialog(fixture.PrefsPath(), kLocales);
    dialog.ShowDialogAndFixGeometry(QRect());
    auto* box = Child<QCheckBox>(&dialog, "checkBoxStartOnBoot");
    QCOMPARE(box->isChecked(), shown);
    // Opening the dialog must ask the helper exactly once. A missing helper leaves no record to
    // compare.
    if (helper != int(SettingsDialogFixture::Helper::Missing))
        QCOMPARE(fixture.HelperCalls(), QStringList(QStringLiteral("startupItem")));
    // Drops the query made at opening, so the list read after Ok holds just what the save sent.
    fixture.ForgetHelperCalls();
    if (toggle)
        SettingsDialogFixture::Click(box);

    QSignalSpy store(&dialog, &CommonPreferencesDialog::store);
    SettingsDialogFixture::Click(Child<QPushButton>(&dialog, "pushButtonOK"));
    QCOMPARE(store.count(), 1);
    if (helper == int(SettingsDialogFixture::Helper::Missing))
        QCOMPARE(fixture.HelperCalls(), QStringList());
    else
        QCOMPARE(fixture.HelperCalls(), change.isEmpty() ? QStringList() : QStringList(change));
    QCOMPARE(fixture.Pref(QStringLiteral("Notifications"), QStringLiteral("StartAtBoot")), written);
}

// Runs the real helper through a full round: switch on, find it on and switch off, then find it
// off.
void tst_DefaultSettingsDialog::realLoginItemHelper()
{
    // The program's own helper, linked into the resources folder, with the
    // session's autostart entries in a folder of the test's own.
    const QString helper = QStringLiteral(RD_BUNDLE_DIR "/Contents/Resources/VorlixCaretakerLoginMac");
    QVERIFY2(QFileInfo(helper).isExecutable(), qPrintable(helper));
    SettingsDialogFixture fixture;
    QTemporaryDir config;
    const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
    // A child process inherits the environment, so this has to be set before the first dialog
    // starts the helper; otherwise the entry would land in the session's own autostart folder.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QDir().mkpath(fixture.Path(QStringLiteral("Resources")));
    QVERIFY(QFile::link(helper, fixture.Path(QStringLiteral("Resources/VorlixCaretakerLoginMac"))));
    // Opens a new dialog, brings the box to the wanted state and saves. It returns the state shown
    // before the click, which is what the previous round left behind, so each call also checks the
    // one before it.
    const auto saveWith = [&](bool aChecked) {
        DefaultSettingsDialog dialog(fixture.PrefsPath(), kLocales);
        dialog.ShowDialogAndFixGeometry(QRect());
        auto* box = Child<QCheckBox>(&dialog, "checkBoxStartOnBoot");
        const bool shown = box->isChecked();
        if (shown != aChecked)
            SettingsDialogFixture::Click(box);
        SettingsDialogFixture::Click(Child<QPushButton>(&dialog, "pushButtonOK"));
        return shown;
    };
    QCOMPARE(saveWith(true), false); // not a login item yet
    // One file in the autostart folder is the effect of switching on, seen from outside the
    // program.
    QCOMPARE(QDir(config.path() + QStringLiteral("/autostart")).entryList(QDir::Files).size(), 1);
    QCOMPARE(saveWith(false), true);  // now one
    QCOMPARE(saveWith(false), false); // and off again
    QVERIFY(QDir(config.path() + QStringLiteral("/autostart")).entryList(QDir::Files).isEmpty());
    // A variable that was unset comes back as an empty one, which the XDG base directory rules
    // treat as unset.
    qputenv("XDG_CONFIG_HOME", configBefore);
}

// Saves without touching a control, so the values compared below are the dialog's own defaults and
// what it read at opening.
void tst_DefaultSettingsDialog::okOnFreshFile()
{
    SettingsDialogFixture fixture;
    fixture.SetHelper(SettingsDialogFixture::Helper::LoginItem);
    // An address for the service makes automatic downloads available, so the schedule box opens
    // checked and its time fields enabled.
    fixture.SetPref(QStringLiteral("App"), QStringLiteral("autodownloads"), QStringLiteral("http://127.0.0.1:9/auto"));
    DefaultSettingsDialog dialog(fixture.PrefsPath(), kLocales);
    dialog.ShowDialogAndFixGeometry(QRect());
    QVERIFY(Child<QCheckBox>(&dialog, "checkBoxScheduleAutoDownloads")->isChecked());
    QVERIFY(Child<QTimeEdit>(&dialog, "timeEditStart")->isEnabled());
    // Written meanwhile by the core manager: kept by the save.
    fixture.SetPref(QStringLiteral("LastDizidovedDevice"), QStringLiteral("MUID"), QStringLiteral("0123ABCD"));

    QSignalSpy store(&dialog, &CommonPreferencesDialog::store);
    QSignalSpy closed(&dialog, &RoundDialog::closeDialog);
    QTest::keyClick(&dialog, Qt::Key_Return); // the default button
    QCOMPARE(store.count(), 1);
    // A restart is asked for although nobody touched the language box: the locale the dialog chose
    // by itself counts as a change.
    QCOMPARE(store.at(0).at(0).value<CommonPreferencesDialog::RestartOptions>(), CommonPreferencesDialog::RestartApplication);
    QCOMPARE(store.at(0).at(1).toString(), QStringLiteral("en_GB"));

    // Times are written as hour and minute without leading zeros, so four in the afternoon is
    // "16:0" and not "16:00".
    const QList<QPair<QString, QString>> expected = {{"AutoDownloadsReset", "true"},
                                                     {"AutoDownloadsEnabled", "true"},
                                                     {"AutoDownloadsDisabledByInactivity", "true"},
                                                     {"AutoDownloadsUserInactivity", "100"},
                                                     {"AutoDownloadsStart", "16:0"},
                                                     {"AutoDownloadsEnd", "20:0"},
                                                     {"CacheEnabled", "true"}};
    for (const auto& key : expected)
        QCOMPARE(fixture.Pref(QStringLiteral("Cache"), key.first), key.second);
    QCOMPARE(fixture.Pref(QStringLiteral("Environment"), QStringLiteral("Locale")), QStringLiteral("en_GB"));
    QCOMPARE(fixture.Pref(QStringLiteral("Notifications"), QStringLiteral("EnableAlerts")), QStringLiteral("false"));
    QCOMPARE(fixture.Pref(QStringLiteral("Environment"), QStringLiteral("UpdateDeviceOption")), QStringLiteral("0"));
    // Set by the test after the dialog had loaded the file. It would be gone if the save wrote
    // back the state read at opening instead of changing single keys.
    QCOMPARE(fixture.Pref(QStringLiteral("LastDizidovedDevice"), QStringLiteral("MUID")), QStringLiteral("0123ABCD"));
    // Looks at the raw text as well: no blanks around the equals sign and no quotation marks,
    // which reading the value through Pref alone would not show.
    QVERIFY(fixture.PrefsText().contains("AutoDownloadsStart=16:0"));

    // The owner closes it after the save: no closeDialog.
    dialog.close();
    QCOMPARE(closed.count(), 0);
}

// "selected" is the entry shown at opening and "locale" the one saved after the Down keys;
// "option" is the restart option sent with the store signal.
void tst_DefaultSettingsDialog::languageChoice_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("downKeys");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("locale");
    QTest::newRow("stored one kept") << "ru_RU" << 0 << "ru_RU" << 0 << "ru_RU";
    // From ru_RU at index 1, one Down key leads to index 2, so de_DE is saved and the option
    // changes from 0 to 1.
    QTest::newRow("another chosen") << "ru_RU" << 1 << "ru_RU" << 1 << "de_DE";
    // Not offered, or offered only in another letter case: English.
    QTest::newRow("not offered") << "pl_PL" << 0 << "en_GB" << 1 << "en_GB";
    // Letter case counts, so RU_ru does not find ru_RU. The fallback differs from the stored
    // value, and the option is therefore 1 without any key pressed.
    QTest::newRow("other letter case") << "RU_ru" << 0 << "en_GB" << 1 << "en_GB";
}

// Follows a stored locale through the list, the keys and the save, and checks both the signal and
// the file.
void tst_DefaultSettingsDialog::languageChoice()
{
    QFETCH(QString, stored);
    QFETCH(int, downKeys);
    QFETCH(QString, selected);
    QFETCH(int, option);
    QFETCH(QString, locale);

    SettingsDialogFixture fixture;
    fixture.SetHelper(SettingsDialogFixture::Helper::NotLoginItem);
    fixture.SetPref(QStringLiteral("Environment"), QStringLiteral("Locale"), stored);
    DefaultSettingsDialog dialog(fixture.PrefsPath(), kLocales);
    dialog.ShowDialogAndFixGeometry(QRect());
    auto* locales = Child<QComboBox>(&dialog, "comboBoxLocales");
    QCOMPARE(locales->count(), 3);
    QCOMPARE(locales->itemText(1), QStringLiteral("Russia (Russian)"));
    QCOMPARE(locales->currentData().toString(), selected);
    // The initial index is the one really selected, fallback included. For pl_PL it is 0 both
    // before and after, yet option 1 is expected, so the restart decision cannot rest on a changed
    // index alone.
    QCOMPARE(dialog.InitialLocaleIndex(), locales->currentIndex());
    locales->setFocus();
    for (int i = 0; i < downKeys; ++i)
        QTest::keyClick(locales, Qt::Key_Down);

    QSignalSpy store(&dialog, &CommonPreferencesDialog::store);
    SettingsDialogFixture::Click(Child<QPushButton>(&dialog, "pushButtonOK"));
    QCOMPARE(store.count(), 1);
    QCOMPARE(int(store.at(0).at(0).value<CommonPreferencesDialog::RestartOptions>()), option);
    QCOMPARE(store.at(0).at(1).toString(), locale);
    QCOMPARE(fixture.Pref(QStringLiteral("Environment"), QStringLiteral("Locale")), locale);
}

// Automatic downloads depend on the cache, and the time fields depend on the schedule box; the
// clicks below walk down that chain and back.
void tst_DefaultSettingsDialog::cacheRule()
{
    SettingsDialogFixture fixture;
    fixture.SetHelper(SettingsDialogFixture::Helper::NotLoginItem);
    fixture.SetPref(QStringLiteral("App"), QStringLiteral("autodownloads"), QStringLiteral("http://127.0.0.1:9/auto"));
    DefaultSettingsDialog dialog(fixture.PrefsPath(), kLocales);
    dialog.ShowDialogAndFixGeometry(QRect());
    auto* cache = Child<QCheckBox>(&dialog, "checkBoxCacheEnabled");
    auto* schedule = Child<QCheckBox>(&dialog, "checkBoxScheduleAutoDownloads");
    auto* start = Child<QTimeEdit>(&dialog, "timeEditStart");
    auto* end = Child<QTimeEdit>(&dialog, "timeEditEnd");
    QVERIFY(cache->isChecked() && schedule->isChecked() && start->isEnabled());

    // Switching the cache off has to clear the schedule box as well as disable it, or a save would
    // keep downloads on without a cache.
    SettingsDialogFixture::Click(cache);
    QVERIFY(!schedule->isChecked() && !schedule->isEnabled());
    QVERIFY(!start->isEnabled() && !end->isEnabled());
    // Switching the cache on again makes the schedule box usable but does not restore its tick.
    // The time fields stay disabled until the user checks it.
    SettingsDialogFixture::Click(cache);
    QVERIFY(schedule->isEnabled() && !schedule->isChecked());
    QVERIFY(!start->isEnabled());
    SettingsDialogFixture::Click(schedule);
    QVERIFY(start->isEnabled() && end->isEnabled());

    // Without the automatic-downloads service the load step switches them
    // off, but for this dialog the cache rule runs last.
    fixture.SetPref(QStringLiteral("App"), QStringLiteral("autodownloads"), QString());
    // This dialog is not shown before it is checked, so loading the file and applying the cache
    // rule both have to happen in the constructor.
    DefaultSettingsDialog second(fixture.PrefsPath(), kLocales);
    QVERIFY(Child<QCheckBox>(&second, "checkBoxScheduleAutoDownloads")->isEnabled());
}

// The end of the window must lie at least an hour after its start. Near midnight, loading and
// editing treat that hour differently, and both are covered.
void tst_DefaultSettingsDialog::timeWindow()
{
    SettingsDialogFixture fixture;
    fixture.SetHelper(SettingsDialogFixture::Helper::NotLoginItem);
    fixture.SetPref(QStringLiteral("App"), QStringLiteral("autodownloads"), QStringLiteral("http://127.0.0.1:9/auto"));
    fixture.SetPref(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsStart"), QStringLiteral("23:30"));
    // Without leading zeros, the form in which the dialog itself writes times.
    fixture.SetPref(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsEnd"), QStringLiteral("8:5"));
    DefaultSettingsDialog dialog(fixture.PrefsPath(), kLocales);
    dialog.ShowDialogAndFixGeometry(QRect());
    auto* start = Child<QTimeEdit>(&dialog, "timeEditStart");
    auto* end = Child<QTimeEdit>(&dialog, "timeEditEnd");
    QCOMPARE(start->time(), QTime(23, 30));
    // 23:30 plus one hour is 24:30, which as a time of day is 00:30.
    QCOMPARE(end->minimumTime(), QTime(0, 30)); // wraps past midnight at load

    // Keyboard focus moves between the fields just in an active window, and the edits below end by
    // losing focus.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Each pair is a new start and the minimum expected for the end. 23:15 plus an hour would pass
    // midnight, so after an edit the minimum is the start itself; 22:15 still has room and gives
    // 23:15.
    const QList<QPair<QTime, QTime>> edits = {{QTime(23, 15), QTime(23, 15)}, {QTime(22, 15), QTime(23, 15)}};
    for (const auto& edit : edits) {
        QTest::mouseClick(start, Qt::LeftButton);
        // setTime must come after the field has the focus, so that the click on the other field
        // really takes it away and finishes the edit.
        QTRY_VERIFY(start->hasFocus());
        start->setTime(edit.first);
        QTest::mouseClick(end, Qt::LeftButton); // leaving the field ends the edit
        QTRY_COMPARE(end->minimumTime(), edit.second);
    }
    // Lies above the minimum of 23:15 left by the second edit, so the field accepts it as it is.
    end->setTime(QTime(23, 59));
    SettingsDialogFixture::Click(Child<QPushButton>(&dialog, "pushButtonOK"));
    QCOMPARE(fixture.Pref(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsStart")), QStringLiteral("22:15"));
    QCOMPARE(fixture.Pref(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsEnd")), QStringLiteral("23:59"));
    // The plain case away from midnight: 8:05 plus one hour is 9:05.
    QCOMPARE(CommonPreferencesDialog::MinimumTime(QTime(8, 5)), QTime(9, 5));
}

// Both ways of dismissing the dialog report closeDialog once and save nothing.
void tst_DefaultSettingsDialog::escapeAndClose()
{
    SettingsDialogFixture fixture;
    fixture.SetHelper(SettingsDialogFixture::Helper::LoginItem);
    fixture.SetPref(QStringLiteral("Environment"), QStringLiteral("Locale"), QStringLiteral("ru_RU"));
    // Taken before any dialog exists, so the comparison below covers opening, changing the
    // language and dismissing.
    const QByteArray before = fixture.PrefsText();
    {
        DefaultSettingsDialog dialog(fixture.PrefsPath(), kLocales);
        dialog.ShowDialogAndFixGeometry(QRect());
        QSignalSpy closed(&dialog, &RoundDialog::closeDialog);
        QSignalSpy store(&dialog, &CommonPreferencesDialog::store);
        // A pending change of language, so that an unwanted save would show in the file.
        Child<QComboBox>(&dialog, "comboBoxLocales")->setCurrentIndex(0);
        QTest::keyPress(&dialog, Qt::Key_Escape);
        QCOMPARE(closed.count(), 0); // swallowed while pressed
        QVERIFY(dialog.isVisible());
        // The dismissal belongs to the release, so the key does not come up again in whatever
        // window has the focus after the dialog is gone.
        QTest::keyRelease(&dialog, Qt::Key_Escape);
        QCOMPARE(closed.count(), 1);
        // The dialog has already reported its dismissal, so the owner's close that follows must
        // not report it a second time.
        dialog.close(); // the owner closes it
        QCOMPARE(closed.count(), 1);
        QCOMPARE(store.count(), 0);
    }
    QCOMPARE(fixture.PrefsText(), before);
    // The query at opening is the one call allowed: dismissing must not change the login item.
    QCOMPARE(fixture.HelperCalls(), QStringList(QStringLiteral("startupItem")));

    // Closing the window dismisses it too.
    DefaultSettingsDialog dialog(fixture.PrefsPath(), kLocales);
    dialog.ShowDialogAndFixGeometry(QRect());
    QSignalSpy closed(&dialog, &RoundDialog::closeDialog);
    // Here no Escape came first, so close itself has to send the signal that the owner waits for.
    dialog.close();
    QCOMPARE(closed.count(), 1);
}

// A failed save must be told to the user and must leave the dialog open, with no store signal that
// would make the owner go on as if the settings were kept.
void tst_DefaultSettingsDialog::unwritablePreferences()
{
    SettingsDialogFixture fixture;
    fixture.SetHelper(SettingsDialogFixture::Helper::NotLoginItem);
    // A folder where the file should be: nothing can write it, not even root.
    QVERIFY(QDir().mkpath(fixture.PrefsPath()));
    DefaultSettingsDialog dialog(fixture.PrefsPath(), kLocales);
    dialog.ShowDialogAndFixGeometry(QRect());
    QSignalSpy store(&dialog, &CommonPreferencesDialog::store);
    QSignalSpy closed(&dialog, &RoundDialog::closeDialog);

    LogCapture log;
    // Has to exist before Ok is clicked, because the message box opens during that click and needs
    // someone to answer it.
    BoxClicker clicker(QStringLiteral("Ok"));
    SettingsDialogFixture::Click(Child<QPushButton>(&dialog, "pushButtonOK"));
    QCOMPARE(clicker.boxes, 1);
    QVERIFY2(clicker.text.startsWith(QStringLiteral("Rovanta Dizidov could not save your settings.")), qPrintable(clicker.text));
    QCOMPARE(clicker.title, QStringLiteral("Rovanta Dizidov"));
    // The signal stands for a finished save, so it must be missing here.
    QCOMPARE(store.count(), 0);
    QVERIFY(dialog.isVisible());
    QVERIFY(log.Text().contains(QStringLiteral("|DefaultSettingsDialog::WritePreferencesFile|The preferences file ")));
    // Still open and still dismissible.
    QTest::keyPress(&dialog, Qt::Key_Escape);
    QTest::keyRelease(&dialog, Qt::Key_Escape);
    QCOMPARE(closed.count(), 1);
}

// The interval box is hidden from the user but its value is still saved, so a reset during
// retranslation would change the preference unseen.
void tst_DefaultSettingsDialog::hiddenIntervalSurvivesLanguageChange()
{
    SettingsDialogFixture fixture;
    fixture.SetHelper(SettingsDialogFixture::Helper::NotLoginItem);
    fixture.SetPref(QStringLiteral("Environment"), QStringLiteral("UpdateDeviceOption"), QStringLiteral("2"));
    DefaultSettingsDialog dialog(fixture.PrefsPath(), kLocales);
    auto* interval = Child<QComboBox>(&dialog, "comboBoxCacheInterval");
    // isHidden reports an explicit hide and so works before the dialog is shown, when isVisible
    // would be false for every child.
    QVERIFY(interval->isHidden());
    QCOMPARE(interval->currentIndex(), 2);
    QEvent change(QEvent::LanguageChange);
    // Delivered directly, so the dialog has handled it by the next line. Four entries rule out new
    // texts being added to the old ones, and index 2 shows that the choice was carried over.
    QCoreApplication::sendEvent(&dialog, &change);
    QCOMPARE(interval->count(), 4);
    QCOMPARE(interval->currentIndex(), 2);
    dialog.ShowDialogAndFixGeometry(QRect());
    SettingsDialogFixture::Click(Child<QPushButton>(&dialog, "pushButtonOK"));
    QCOMPARE(fixture.Pref(QStringLiteral("Environment"), QStringLiteral("UpdateDeviceOption")), QStringLiteral("2"));
}

void tst_DefaultSettingsDialog::centredAndShown()
{
    SettingsDialogFixture fixture;
    fixture.SetHelper(SettingsDialogFixture::Helper::LoginItem);
    fixture.SetPref(QStringLiteral("App"), QStringLiteral("autodownloads"), QStringLiteral("http://127.0.0.1:9/auto"));
    DefaultSettingsDialog dialog(fixture.PrefsPath(), kLocales);
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Rovanta Dizidov"));
    // The application's icon, as every window has it (the task bar and the
    // window switcher show it).
    QVERIFY(SettingsDialogFixture::CarriesApplicationIcon(&dialog));
    // The rectangle lies in the top left corner and is far smaller than the dialog; the checks
    // below show that the dialog is centred on the screen and not placed by it.
    dialog.ShowDialogAndFixGeometry(QRect(10, 10, 22, 22));
    QVERIFY(dialog.isVisible());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Each half is rounded down separately, which can matter by a pixel: a screen width of 1280
    // and a dialog of 699 give 640 - 349 = 291, while halving the difference would give 290.
    QCOMPARE(dialog.geometry().left(), area.width() / 2 - dialog.width() / 2);
    QCOMPARE(dialog.geometry().top(), area.height() / 2 - dialog.height() / 2);
    QVERIFY(dialog.width() <= 700);
    QCOMPARE(Child<QLabel>(&dialog, "label")->text(), QStringLiteral("WELCOME TO ROVANTA DIZIDOV"));
    // The first-run dialog hides the alerts option, although its value is still written at Ok.
    QVERIFY(Child<QWidget>(&dialog, "frameBoxEableAlerts")->isHidden());
    fixture.Screenshot(&dialog, QStringLiteral("first-run-settings.png"));
}

QTEST_MAIN(tst_DefaultSettingsDialog)
#include "tst_DefaultSettingsDialog.moc"
