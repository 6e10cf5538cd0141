// The preferences window on an X server: the form and its pages (each one
// screenshot), what opening loads and shows, the save with its restart
// decision (prefs.ini read back as a file, also after a concurrent write),
// the version and legal texts, the change of language, Cancel and Escape,
// and a preferences file that cannot be written.
#include "PreferencesDialogTestSupport.h"
#include "LabelLink.h"
#include "MakersLogo.h"

#include "DeviceStatusInlineServer.h"
#include "FakeKeychain.h"
#include "LogCapture.h"
#include "PlatformFactory.h"
#include "TestHttpServer.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimeEdit>

namespace {
using Fixture = SettingsDialogFixture;

CommonPreferencesDialog::RestartOptions Option(const QSignalSpy& aSpy)
{
    return aSpy.at(0).at(0).value<CommonPreferencesDialog::RestartOptions>();
}
} // namespace

class tst_PreferencesDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pagesAndScreenshots();
    void backupPage_data();
    void backupPage();
    void proxyPageByMethod_data();
    void proxyPageByMethod();
    void openingLoadsWithoutFiringSlots();
    void saveAndRestart_data();
    void saveAndRestart();
    void saveKeepsConcurrentWrites();
    void unchangedPasswordIsNoChange();
    void notInProductionNotice();
    void versionAndLinks();
    void languageChange();
    void cancelAndEscape();
    void unwritablePreferences();

private:
    Platform::FakeKeychain iKeychain;
    std::unique_ptr<Platform::ScopedFactory<Platform::IKeychain>> iKeychainGuard;
    std::unique_ptr<Fixture> iFixture;
    PasswordStorage iStorage;
};

void tst_PreferencesDialog::init()
{
    iKeychainGuard = std::make_unique<Platform::ScopedFactory<Platform::IKeychain>>(iKeychain);
    iFixture = std::make_unique<Fixture>();
    iFixture->SetHelper(Fixture::Helper::LoginItem);
    iStorage = MakePasswordStorage();
}

void tst_PreferencesDialog::cleanup()
{
    iStorage.reset();
    iFixture.reset();
    iKeychainGuard.reset();
}

void tst_PreferencesDialog::pagesAndScreenshots()
{
    iFixture->SetPref(QStringLiteral("LastDizidovedDevice"), QStringLiteral("ProductId"), QStringLiteral("4096"));
    iFixture->SetPref(QStringLiteral("App"), QStringLiteral("autodownloads"), QStringLiteral("http://127.0.0.1:9/a"));
    iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("Method"), QStringLiteral("Manual"));
    iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("Hostname"), QStringLiteral("proxy.example.test"));
    iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("Port"), QStringLiteral("3128"));
    PreferencesOptions options;
    options.locales = {AvailableLocales::LocalePair{{QStringLiteral("United Kingdom"), QStringLiteral("English"), {}, {}},
                                                    QStringLiteral("en_GB")}};
    auto dialog = OpenPreferences(*iFixture, iStorage.get(), options);
    QCOMPARE(dialog->objectName(), QStringLiteral("PreferencesDialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Rovanta Dizidov"));
    // The maker's logo, its own window icon.
    QVERIFY(CarriesMakersLogo(dialog.get()));
    QVERIFY(dialog->width() <= 786);
    QCOMPARE(Find<QLabel>(dialog.get(), "label")->text(), QStringLiteral("SETTINGS"));
    QCOMPARE(Find<QLabel>(dialog.get(), "labelCurrentVersion")->width(), 714);
    QCOMPARE(Find<QLabel>(dialog.get(), "labelCacheClear")->width(), 714);
    QCOMPARE(Find<QPushButton>(dialog.get(), "pushButtonStore")->text(), QStringLiteral("Save settings"));
    QCOMPARE(Find<QPushButton>(dialog.get(), "pushButtonExit")->text(), QStringLiteral("Cancel"));
    QCOMPARE(Find<QPushButton>(dialog.get(), "pushButtonClearCache")->toolTip(),
             QStringLiteral("Use this button to clear the application cache of Rovanta Dizidov "));
    QVERIFY(Find<QWidget>(dialog.get(), "frameLogMarker")->isHidden());
    QVERIFY(Find<QWidget>(dialog.get(), "labelUploadLogs")->isHidden());
    QVERIFY(!Find<QPushButton>(dialog.get(), "pushButtonTest")->isEnabled());
    QVERIFY(Find<QWidget>(dialog.get(), "comboBoxCacheInterval")->isHidden());

    const QStringList titles = {"GENERAL", "DIZIDOVIONS", "DOWNLOADS", "BACKUP", "ABOUT"};
    auto* tabs = Find<QTabWidget>(dialog.get(), "tabWidget");
    QCOMPARE(tabs->count(), 5);
    for (int i = 0; i < titles.size(); ++i) {
        QCOMPARE(tabs->tabText(i), titles.at(i));
        ClickTab(dialog.get(), titles.at(i));
        iFixture->Screenshot(dialog.get(), QStringLiteral("preferences-%1.png").arg(titles.at(i).toLower()));
    }
    // The port edit takes five characters.
    ClickTab(dialog.get(), QStringLiteral("DIZIDOVIONS"));
    auto* port = Find<QLineEdit>(dialog.get(), "lineEditPort");
    port->selectAll();
    QTest::keyClicks(port, QStringLiteral("1234567"));
    QCOMPARE(port->text(), QStringLiteral("12345"));
    QVERIFY(Find<QLineEdit>(dialog.get(), "linePasswordEdit")->echoMode() == QLineEdit::Password);
}

void tst_PreferencesDialog::backupPage_data()
{
    QTest::addColumn<QString>("productId"); // "-" absent
    QTest::addColumn<QString>("backup");    // "-" absent
    QTest::addColumn<QString>("checked");   // "" no BACKUP page
    QTest::newRow("no product") << "-" << "Always" << "";
    QTest::newRow("not a number") << "abc" << "Always" << "";
    QTest::newRow("other product") << "4097" << "Always" << "";
    QTest::newRow("Always") << "4096" << "Always" << "radioButtonAlways";
    QTest::newRow("Never") << "4096" << "Never" << "radioButtonNever";
    QTest::newRow("absent") << "4096" << "-" << "radioButtonBackupLimit";
    QTest::newRow("lower case") << "4096" << "always" << "radioButtonBackupLimit";
    QTest::newRow("empty") << "4096" << "" << "radioButtonBackupLimit";
}

void tst_PreferencesDialog::backupPage()
{
    QFETCH(QString, productId);
    QFETCH(QString, backup);
    QFETCH(QString, checked);
    if (productId != QLatin1String("-"))
        iFixture->SetPref(QStringLiteral("LastDizidovedDevice"), QStringLiteral("ProductId"), productId);
    if (backup != QLatin1String("-"))
        iFixture->SetPref(QStringLiteral("Rollback"), QStringLiteral("EnableBackup"), backup);
    auto dialog = OpenPreferences(*iFixture, iStorage.get());
    auto* tabs = Find<QTabWidget>(dialog.get(), "tabWidget");
    if (checked.isEmpty()) {
        QCOMPARE(tabs->count(), 4);
        QCOMPARE(tabs->tabText(3), QStringLiteral("ABOUT"));
        return;
    }
    QCOMPARE(tabs->count(), 5);
    QVERIFY(dialog->findChild<QRadioButton*>(checked)->isChecked());
    // One exclusive choice; a changed one is saved and asks for a restart.
    ClickTab(dialog.get(), QStringLiteral("BACKUP"));
    auto* never = Find<QRadioButton>(dialog.get(), "radioButtonNever");
    Fixture::Click(never);
    QVERIFY(!Find<QRadioButton>(dialog.get(), "radioButtonBackupLimit")->isChecked());
    QVERIFY(!Find<QRadioButton>(dialog.get(), "radioButtonAlways")->isChecked());
    QSignalSpy store(dialog.get(), &CommonPreferencesDialog::store);
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonStore"));
    QCOMPARE(store.count(), 1);
    QCOMPARE(Option(store), backup == QLatin1String("Never") ? CommonPreferencesDialog::NoRestart
                                                              : CommonPreferencesDialog::RestartApplication);
    QCOMPARE(iFixture->Pref(QStringLiteral("Rollback"), QStringLiteral("EnableBackup")), QStringLiteral("Never"));
}

void tst_PreferencesDialog::proxyPageByMethod_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<bool>("hostShown");
    QTest::addColumn<bool>("userShown");
    QTest::addColumn<bool>("hostEnabled");
    QTest::addColumn<bool>("userEnabled");
    QTest::newRow("Direct") << "Direct" << "radioButtonDirect" << false << false << false << false;
    QTest::newRow("AutoDetect") << "AutoDetect" << "radioButtonSystemSettings" << false << true << false << true;
    QTest::newRow("Manual") << "Manual" << "radioButtonManual" << true << true << true << true;
    // Stored only: nothing changes the form, which checks Direct.
    QTest::newRow("Automatic") << "Automatic" << "radioButtonDirect" << true << true << false << true;
}

void tst_PreferencesDialog::proxyPageByMethod()
{
    QFETCH(QString, method);
    QFETCH(QString, checked);
    QFETCH(bool, hostShown);
    QFETCH(bool, userShown);
    QFETCH(bool, hostEnabled);
    QFETCH(bool, userEnabled);
    const auto open = [this](const QString& aMethod) {
        iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("Method"), aMethod);
        iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("Hostname"), QStringLiteral("LocalHost"));
        iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("Port"), QStringLiteral("8080"));
        iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("Username"), QStringLiteral("alice"));
        return OpenPreferences(*iFixture, iStorage.get());
    };
    const int manualHeight = open(QStringLiteral("Manual"))->findChild<QWidget*>(QStringLiteral("tabDizidovions"))->height();
    auto dialog = open(method);
    ClickTab(dialog.get(), QStringLiteral("DIZIDOVIONS"));
    QVERIFY(dialog->findChild<QRadioButton*>(checked)->isChecked());
    auto* host = Find<QLineEdit>(dialog.get(), "lineEditHostname");
    auto* user = Find<QLineEdit>(dialog.get(), "lineUsernameEdit");
    QCOMPARE(host->isVisible(), hostShown);
    QCOMPARE(Find<QLabel>(dialog.get(), "labelPort")->isVisible(), hostShown);
    QCOMPARE(user->isVisible(), userShown);
    QCOMPARE(Find<QLineEdit>(dialog.get(), "linePasswordEdit")->isVisible(), userShown);
    QCOMPARE(host->isEnabled(), hostEnabled);
    QCOMPARE(user->isEnabled(), userEnabled);
    // The host as entered; the page keeps the height it has with every row.
    QCOMPARE(host->text(), QStringLiteral("LocalHost"));
    QCOMPARE(Find<QLineEdit>(dialog.get(), "lineEditPort")->text(), QStringLiteral("8080"));
    QCOMPARE(dialog->findChild<QWidget*>(QStringLiteral("tabDizidovions"))->height(), manualHeight);
    QVERIFY(Find<QWidget>(dialog.get(), "frameMarker")->isHidden());
    if (method == QLatin1String("Automatic")) {
        // Saved as Direct.
        QSignalSpy store(dialog.get(), &CommonPreferencesDialog::store);
        Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonStore"));
        QCOMPARE(store.count(), 1);
        QCOMPARE(iFixture->Pref(QStringLiteral("Proxy"), QStringLiteral("Method")), QStringLiteral("Direct"));
    }
}

void tst_PreferencesDialog::openingLoadsWithoutFiringSlots()
{
    iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("Method"), QStringLiteral("Manual"));
    iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("Hostname"), QStringLiteral("proxy.example.test"));
    iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("Port"), QStringLiteral("3128"));
    iFixture->SetPref(QStringLiteral("Cache"), QStringLiteral("PreventSleep"), QStringLiteral("FALSE"));
    iFixture->SetPref(QStringLiteral("Environment"), QStringLiteral("EnableLimitedLogging_Max"), QStringLiteral("True"));
    iFixture->SetPref(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsUserInactivity"), QStringLiteral("121"));
    LogCapture log;
    auto dialog = OpenPreferences(*iFixture, iStorage.get());
    const QString text = log.Text();
    // No slot ran while the controls were loaded: the page is verified.
    QVERIFY(dialog->IsDizidovionVerified());
    QCOMPARE(Find<QPushButton>(dialog.get(), "pushButtonStore")->text(), QStringLiteral("Save settings"));
    QVERIFY2(!text.contains(QStringLiteral("put checkbox back")), qPrintable(text));
    QVERIFY(!Find<QCheckBox>(dialog.get(), "checkBoxPreventSleep")->isChecked());
    QVERIFY(Find<QCheckBox>(dialog.get(), "checkBoxEnableLogging_Max")->isChecked());
    QVERIFY(!Find<QCheckBox>(dialog.get(), "checkBoxEnableAlerts")->isChecked());
    QCOMPARE(Find<QLineEdit>(dialog.get(), "lineEditInActivity")->text(), QStringLiteral("100"));
    QVERIFY(!Find<QCheckBox>(dialog.get(), "checkBoxBeta")->isChecked());
    QVERIFY(Find<QLabel>(dialog.get(), "notProductionEnvironment")->isHidden());
}

void tst_PreferencesDialog::saveAndRestart_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("option");
    QTest::newRow("nothing") << "" << int(CommonPreferencesDialog::NoRestart);
    QTest::newRow("beta") << "beta" << int(CommonPreferencesDialog::NoRestart);
    QTest::newRow("logging") << "logging" << int(CommonPreferencesDialog::NoRestart);
    QTest::newRow("start at log-in") << "boot" << int(CommonPreferencesDialog::NoRestart);
    QTest::newRow("folder in other letter case") << "folder" << int(CommonPreferencesDialog::RestartApplication);
    QTest::newRow("cache off") << "cache" << int(CommonPreferencesDialog::RestartApplication);
    QTest::newRow("cache off, in-dash unit") << "cache4096" << int(CommonPreferencesDialog::RestartApplication);
}

void tst_PreferencesDialog::saveAndRestart()
{
    QFETCH(QString, change);
    QFETCH(int, option);
    const QString folder = iFixture->Path(QStringLiteral("Downloads"));
    iFixture->SetPref(QStringLiteral("Cache"), QStringLiteral("CacheFolder"), folder);
    iFixture->SetPref(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsStart"), QStringLiteral("9:5"));
    if (change == QLatin1String("cache4096"))
        iFixture->SetPref(QStringLiteral("LastDizidovedDevice"), QStringLiteral("ProductId"), QStringLiteral("4096"));
    auto dialog = OpenPreferences(*iFixture, iStorage.get());
    iFixture->ForgetHelperCalls();
    if (change == QLatin1String("beta")) {
        ClickTab(dialog.get(), QStringLiteral("ABOUT"));
        Fixture::Click(Find<QCheckBox>(dialog.get(), "checkBoxBeta"));
    } else if (change == QLatin1String("logging")) {
        Fixture::Click(Find<QCheckBox>(dialog.get(), "checkBoxEnableLogging_Max"));
    } else if (change == QLatin1String("boot")) {
        Fixture::Click(Find<QCheckBox>(dialog.get(), "checkBoxStartOnBoot"));
    } else if (change == QLatin1String("folder")) {
        ClickTab(dialog.get(), QStringLiteral("DOWNLOADS"));
        auto* edit = Find<QLineEdit>(dialog.get(), "lineEditCacheFolder");
        edit->selectAll();
        QTest::keyClicks(edit, folder.toUpper());
    } else if (change.startsWith(QLatin1String("cache"))) {
        ClickTab(dialog.get(), QStringLiteral("DOWNLOADS"));
        Fixture::Click(Find<QCheckBox>(dialog.get(), "checkBoxCacheEnabled"));
    }
    QSignalSpy store(dialog.get(), &CommonPreferencesDialog::store);
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonStore"));
    QCOMPARE(store.count(), 1);
    QCOMPARE(int(Option(store)), option);
    QCOMPARE(store.at(0).at(1).toString(), QString());

    QCOMPARE(iFixture->Pref(QStringLiteral("Environment"), QStringLiteral("Beta")),
             IniFile::ToString(change == QLatin1String("beta")));
    QCOMPARE(iFixture->Pref(QStringLiteral("Environment"), QStringLiteral("EnableLimitedLogging_Max")),
             IniFile::ToString(change == QLatin1String("logging")));
    QCOMPARE(iFixture->Pref(QStringLiteral("Cache"), QStringLiteral("CacheEnabled")),
             IniFile::ToString(change != QLatin1String("cache")));
    QCOMPARE(iFixture->Pref(QStringLiteral("Cache"), QStringLiteral("CacheFolder")),
             change == QLatin1String("folder") ? folder.toUpper() : folder);
    QCOMPARE(iFixture->Pref(QStringLiteral("Notifications"), QStringLiteral("StartAtBoot")),
             IniFile::ToString(change != QLatin1String("boot")));
    QCOMPARE(iFixture->HelperCalls(), QStringList(change == QLatin1String("boot") ? "disable" : "enable"));
    // Times "H:M" unpadded, the other keys of the table.
    QCOMPARE(iFixture->Pref(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsStart")), QStringLiteral("9:5"));
    QCOMPARE(iFixture->Pref(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsEnd")), QStringLiteral("20:0"));
    QCOMPARE(iFixture->Pref(QStringLiteral("Cache"), QStringLiteral("PreventSleep")), QStringLiteral("true"));
    QCOMPARE(iFixture->Pref(QStringLiteral("Cache"), QStringLiteral("AutoDownloadsUserInactivity")), QStringLiteral("100"));
    QCOMPARE(iFixture->Pref(QStringLiteral("Notifications"), QStringLiteral("EnableAlerts")), QStringLiteral("false"));
    // Opened without [Proxy] Method: the six proxy keys are written.
    QCOMPARE(iFixture->Pref(QStringLiteral("Proxy"), QStringLiteral("Method")), QStringLiteral("Direct"));
    QCOMPARE(iFixture->Pref(QStringLiteral("Proxy"), QStringLiteral("Port")), QStringLiteral("0"));
    QCOMPARE(iFixture->Pref(QStringLiteral("Proxy"), QStringLiteral("ProxyRequiresPassword")), QStringLiteral("false"));
}

void tst_PreferencesDialog::saveKeepsConcurrentWrites()
{
    iFixture->SetPref(QStringLiteral("LastDizidovedDevice"), QStringLiteral("MUID"), QStringLiteral("OLD"));
    iFixture->SetPref(QStringLiteral("Environment"), QStringLiteral("Beta"), QStringLiteral("false"));
    auto dialog = OpenPreferences(*iFixture, iStorage.get());
    // The core manager and the log upload write while the window is open.
    iFixture->SetPref(QStringLiteral("LastDizidovedDevice"), QStringLiteral("MUID"), QStringLiteral("NEW"));
    iFixture->SetPref(QStringLiteral("LastDizidovedDevice"), QStringLiteral("ProductId"), QStringLiteral("4096"));
    iFixture->SetPref(QStringLiteral("Logs"), QStringLiteral("UploadCount"), QStringLiteral("2"));
    ClickTab(dialog.get(), QStringLiteral("ABOUT"));
    Fixture::Click(Find<QCheckBox>(dialog.get(), "checkBoxBeta"));
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonStore"));
    QCOMPARE(iFixture->Pref(QStringLiteral("LastDizidovedDevice"), QStringLiteral("MUID")), QStringLiteral("NEW"));
    QCOMPARE(iFixture->Pref(QStringLiteral("LastDizidovedDevice"), QStringLiteral("ProductId")), QStringLiteral("4096"));
    QCOMPARE(iFixture->Pref(QStringLiteral("Logs"), QStringLiteral("UploadCount")), QStringLiteral("2"));
    QCOMPARE(iFixture->Pref(QStringLiteral("Environment"), QStringLiteral("Beta")), QStringLiteral("true"));
}

void tst_PreferencesDialog::unchangedPasswordIsNoChange()
{
    iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("Method"), QStringLiteral("Manual"));
    iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("Hostname"), QStringLiteral("proxy.example.test"));
    iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("Port"), QStringLiteral("3128"));
    iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("Username"), QStringLiteral("alice"));
    iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("ProxyRequiresPassword"), QStringLiteral("true"));
    iFixture->SetPref(QStringLiteral("Proxy"), QStringLiteral("PAC"), QString());
    iStorage->StorePassword(QStringLiteral("alice"), QStringLiteral("s3cret"));
    for (int round = 0; round < 2; ++round) {
        auto dialog = OpenPreferences(*iFixture, iStorage.get());
        QCOMPARE(Find<QLineEdit>(dialog.get(), "linePasswordEdit")->text(), QStringLiteral("s3cret"));
        QSignalSpy store(dialog.get(), &CommonPreferencesDialog::store);
        Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonStore"));
        QCOMPARE(store.count(), 1);
        QCOMPARE(Option(store), CommonPreferencesDialog::NoRestart);
    }
    QVERIFY(!iFixture->PrefsText().contains("s3cret"));
}

void tst_PreferencesDialog::notInProductionNotice()
{
    iFixture->SetPref(QStringLiteral("LastDizidovedDevice"), QStringLiteral("MUID"), QStringLiteral("0xTEST"));
    iFixture->SetPref(QStringLiteral("Config"), QStringLiteral("ConfigurationFeedURL"),
                      QStringLiteral("https://user:hidden@feed.example.test:8443/feed.xml"));
    DeviceStatusInlineServer::GetInstance()->SetIsNotProductionEnvironment(QStringLiteral("0xTEST"), true);
    auto dialog = OpenPreferences(*iFixture, iStorage.get());
    ClickTab(dialog.get(), QStringLiteral("ABOUT"));
    auto* notice = Find<QLabel>(dialog.get(), "notProductionEnvironment");
    QVERIFY(notice->isVisible());
    // Host and port only: the address's user information is not shown.
    QCOMPARE(notice->text(),
             QStringLiteral("Rovanta Dizidov is not pointing to Production, URL: feed.example.test:8443"));
    iFixture->Screenshot(dialog.get(), QStringLiteral("preferences-about-not-production.png"));
    DeviceStatusInlineServer::GetInstance()->SetIsNotProductionEnvironment(QStringLiteral("0xTEST"), false);
}

void tst_PreferencesDialog::versionAndLinks()
{
    PreferencesOptions options;
    options.version.currentVersion = QStringLiteral("2.0.1.7");
    options.version.runningBeta = true;
    auto dialog = OpenPreferences(*iFixture, iStorage.get(), options);
    ClickTab(dialog.get(), QStringLiteral("ABOUT"));
    QCOMPARE(Find<QLabel>(dialog.get(), "labelCurrentVersion")->text(),
             QStringLiteral("Rovanta Dizidov Beta Version 2.0.1.7"));
    QSignalSpy links(dialog.get(), &PreferencesDialog::linkClicked);
    emit Find<QLabel>(dialog.get(), "label_betamessage")->linkActivated(QStringLiteral("http://vldownloadpage/"));
    auto* legal = Find<QLabel>(dialog.get(), "labelLegal");
    QVERIFY(legal->text().contains(QStringLiteral("Privacy Policy")));
    QVERIFY(!legal->text().contains(QStringLiteral("<body style")));
    QVERIFY(!legal->text().contains(QStringLiteral("OpenSSL")));
    // A real click on the first link of the legal text, found in the
    // label's own layout.
    QString target;
    const QPoint first = LinkIn(legal, target);
    QVERIFY(!first.isNull());
    QVERIFY(legal->rect().contains(first));
    QTest::mouseClick(legal, Qt::LeftButton, Qt::NoModifier, first);
    QTRY_COMPARE(links.count(), 2);
    QCOMPARE(links.at(0).at(0).toString(), QStringLiteral("http://vldownloadpage/"));
    QVERIFY(links.at(1).at(0).toString().startsWith(QStringLiteral("https://www.vorlix.com/")));

    options.version.runningBeta = false;
    auto release = OpenPreferences(*iFixture, iStorage.get(), options);
    QCOMPARE(Find<QLabel>(release.get(), "labelCurrentVersion")->text(), QStringLiteral("Rovanta Dizidov Version 2.0.1.7"));
    QVERIFY(Find<QLabel>(release.get(), "label_betamessage")->isHidden());
}

void tst_PreferencesDialog::languageChange()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(QStringLiteral("/de_DE.qm"), TestHttpServer::Response::withStatus(404));
    iFixture->SetPref(QStringLiteral("Environment"), QStringLiteral("Locale"), QStringLiteral("ru_RU"));
    iFixture->SetPref(QStringLiteral("Environment"), QStringLiteral("de_DE.TranslationVersion"), QStringLiteral("3"));
    PreferencesOptions options;
    const auto pair = [&](const char* aCountry, const char* aLocale) {
        return AvailableLocales::LocalePair{
            {QLatin1String(aCountry), QStringLiteral("Language"),
             {server.url(QLatin1Char('/') + QLatin1String(aLocale) + QStringLiteral(".qm")).toString()}, QStringLiteral("1")},
            QLatin1String(aLocale)};
    };
    options.locales = {pair("United Kingdom", "en_GB"), pair("Russia", "ru_RU"), pair("Deutschland", "de_DE")};
    auto dialog = OpenPreferences(*iFixture, iStorage.get(), options);
    auto* locales = Find<QComboBox>(dialog.get(), "comboBoxLocales");
    auto* save = Find<QPushButton>(dialog.get(), "pushButtonStore");
    QCOMPARE(locales->currentData().toString(), QStringLiteral("ru_RU"));

    // A language whose file cannot be fetched: Save waits for the download,
    // and the save keeps the old language.
    locales->setFocus();
    QTest::keyClick(locales, Qt::Key_Down);
    QCOMPARE(locales->currentData().toString(), QStringLiteral("de_DE"));
    QVERIFY(!save->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), 20000);
    LogCapture log;
    QSignalSpy store(dialog.get(), &CommonPreferencesDialog::store);
    Fixture::Click(save);
    QCOMPARE(store.count(), 1);
    QCOMPARE(store.at(0).at(1).toString(), QString());
    QCOMPARE(iFixture->Pref(QStringLiteral("Environment"), QStringLiteral("Locale")), QStringLiteral("ru_RU"));
    QVERIFY(log.Text().contains(QStringLiteral("Attempted change of locale to de_DE but the languagefile has not been downloaded")));
    QCOMPARE(iFixture->Pref(QStringLiteral("Environment"), QStringLiteral("de_DE.TranslationVersion")),
             QStringLiteral("<missing>"));

    // English is built in: ready at once, stored, and sent with store.
    auto second = OpenPreferences(*iFixture, iStorage.get(), options);
    locales = Find<QComboBox>(second.get(), "comboBoxLocales");
    locales->setFocus();
    QTest::keyClick(locales, Qt::Key_Up);
    QCOMPARE(locales->currentData().toString(), QStringLiteral("en_GB"));
    QVERIFY(Find<QPushButton>(second.get(), "pushButtonStore")->isEnabled());
    QSignalSpy secondStore(second.get(), &CommonPreferencesDialog::store);
    Fixture::Click(Find<QPushButton>(second.get(), "pushButtonStore"));
    QCOMPARE(secondStore.at(0).at(1).toString(), QStringLiteral("en_GB"));
    QCOMPARE(Option(secondStore), CommonPreferencesDialog::NoRestart);
    QCOMPARE(iFixture->Pref(QStringLiteral("Environment"), QStringLiteral("Locale")), QStringLiteral("en_GB"));
}

void tst_PreferencesDialog::cancelAndEscape()
{
    const QByteArray before = iFixture->PrefsText();
    auto dialog = OpenPreferences(*iFixture, iStorage.get());
    QSignalSpy closed(dialog.get(), &RoundDialog::closeDialog);
    QSignalSpy store(dialog.get(), &CommonPreferencesDialog::store);
    Fixture::Click(Find<QCheckBox>(dialog.get(), "checkBoxEnableLogging_Max"));
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonExit"));
    QCOMPARE(closed.count(), 1);
    dialog->close();
    QCOMPARE(closed.count(), 1);
    auto second = OpenPreferences(*iFixture, iStorage.get());
    QSignalSpy secondClosed(second.get(), &RoundDialog::closeDialog);
    QTest::keyPress(second.get(), Qt::Key_Escape);
    QTest::keyRelease(second.get(), Qt::Key_Escape);
    QCOMPARE(secondClosed.count(), 1);
    QCOMPARE(store.count(), 0);
    QCOMPARE(iFixture->PrefsText(), before);
}

void tst_PreferencesDialog::unwritablePreferences()
{
    auto dialog = OpenPreferences(*iFixture, iStorage.get());
    QVERIFY(QFile::remove(iFixture->PrefsPath()) || !QFile::exists(iFixture->PrefsPath()));
    QVERIFY(QDir().mkpath(iFixture->PrefsPath()));
    QSignalSpy store(dialog.get(), &CommonPreferencesDialog::store);
    BoxClicker clicker(QStringLiteral("Ok"));
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonStore"));
    QCOMPARE(clicker.boxes, 1);
    QVERIFY(clicker.text.startsWith(QStringLiteral("Rovanta Dizidov could not save your settings.")));
    QCOMPARE(store.count(), 0);
    QVERIFY(dialog->isVisible());
    QVERIFY(Find<QPushButton>(dialog.get(), "pushButtonStore")->isEnabled());
    QSignalSpy closed(dialog.get(), &RoundDialog::closeDialog);
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonExit"));
    QCOMPARE(closed.count(), 1);
}

QTEST_MAIN(tst_PreferencesDialog)
#include "tst_PreferencesDialog.moc"
