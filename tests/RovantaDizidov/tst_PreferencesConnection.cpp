// The preferences window's connection test against real peers: a local site
// as the test target (never a public one), a real squid without and with
// Basic authentication, and the proxy password in a real Secret Service
// (the test runs inside a private one). Dialogs on an X server, driven by
// clicks and key presses.
#include "PreferencesDialogTestSupport.h"

#include "CheckInternetRequest.h"
#include "LogCapture.h"
#include "NetworkAccessManager.h"
#include "SquidProxy.h"
#include "TestHttpServer.h"

#include <QFrame>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

namespace {
using Fixture = SettingsDialogFixture;
const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("pr0xy-s3cret");
} // namespace

class tst_PreferencesConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void directTest();
    void manualThroughOpenProxy();
    void manualWithCredentialsSavesAfterTest();
    void wrongPasswordFails();
    void invalidManualSettings_data();
    void invalidManualSettings();
    void systemSettings();
    void serverChallengeGetsNoCredentials();
    void earlierResultIgnored();

private:
    void UseSite(const QString& aHost);
    void TypeManual(PreferencesDialog* aDialog, const QString& aHost, const QString& aPort, const QString& aUser,
                    const QString& aPassword);
    static void WaitForResult(PreferencesDialog* aDialog);

    TestHttpServer iSite;
    SquidProxy iOpenProxy;
    SquidProxy iAuthProxy;
    std::unique_ptr<Fixture> iFixture;
    PasswordStorage iStorage;
};

void tst_PreferencesConnection::initTestCase()
{
    QVERIFY(iSite.listen());
    iSite.setResponse(QStringLiteral("/"), TestHttpServer::Response::ok("hello"));
    iOpenProxy.setAuthenticationRequired(false);
    iOpenProxy.addHost(QStringLiteral("origin.test"), QStringLiteral("127.0.0.1"));
    QVERIFY2(iOpenProxy.start(), qPrintable(iOpenProxy.errorText()));
    QVERIFY(iAuthProxy.addUser(kUser, kPassword));
    iAuthProxy.addHost(QStringLiteral("origin.test"), QStringLiteral("127.0.0.1"));
    QVERIFY2(iAuthProxy.start(), qPrintable(iAuthProxy.errorText()));
    // One usable network interface, whatever this machine has.
    NetworkAccessManager::SetInterfaceSource([] {
        NetworkAccessManager::InterfaceEntry entry;
        entry.name = QStringLiteral("eth0");
        entry.flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
        entry.addresses << qMakePair(QStringLiteral("192.0.2.1"), QStringLiteral("255.255.255.0"));
        return QList<NetworkAccessManager::InterfaceEntry>{entry};
    });
}

void tst_PreferencesConnection::init()
{
    iFixture = std::make_unique<Fixture>();
    iFixture->SetHelper(Fixture::Helper::LoginItem);
    iStorage = MakePasswordStorage();
    iSite.clearRequests();
    UseSite(QStringLiteral("127.0.0.1"));
}

void tst_PreferencesConnection::cleanup()
{
    iStorage.reset();
    iFixture.reset();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    qunsetenv("http_proxy");
}

void tst_PreferencesConnection::UseSite(const QString& aHost)
{
    QUrl url = iSite.url(QStringLiteral("/"));
    url.setHost(aHost);
    iFixture->SetPref(QStringLiteral("Environment"), QStringLiteral("InternetTestUrl"), url.toString());
}

void tst_PreferencesConnection::TypeManual(PreferencesDialog* aDialog, const QString& aHost, const QString& aPort,
                                           const QString& aUser, const QString& aPassword)
{
    ClickTab(aDialog, QStringLiteral("DIZIDOVIONS"));
    Fixture::Click(Find<QRadioButton>(aDialog, "radioButtonManual"));
    const QList<QPair<const char*, QString>> fields = {
        {"lineEditHostname", aHost}, {"lineEditPort", aPort}, {"lineUsernameEdit", aUser}, {"linePasswordEdit", aPassword}};
    for (const auto& field : fields) {
        auto* edit = Find<QLineEdit>(aDialog, field.first);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, field.second);
    }
}

void tst_PreferencesConnection::WaitForResult(PreferencesDialog* aDialog)
{
    QTRY_VERIFY_WITH_TIMEOUT(Find<QFrame>(aDialog, "frameMarker")->isVisible(), 40000);
}

void tst_PreferencesConnection::directTest()
{
    PreferencesOptions options;
    options.noInternet = true; // Verify starts enabled
    auto dialog = OpenPreferences(*iFixture, iStorage.get(), options);
    auto* verify = Find<QPushButton>(dialog.get(), "pushButtonTest");
    QVERIFY(verify->isEnabled());
    Fixture::Click(verify);
    WaitForResult(dialog.get());
    QVERIFY(dialog->IsDizidovionVerified());
    QVERIFY(!verify->isEnabled());
    QCOMPARE(iSite.requests().size(), 1);
    QVERIFY(Find<QFrame>(dialog.get(), "frameMarker")->styleSheet().contains(QStringLiteral("Icon_device_connected.png")));
    iFixture->Screenshot(dialog.get(), QStringLiteral("preferences-direct-verified.png"));
}

void tst_PreferencesConnection::manualThroughOpenProxy()
{
    UseSite(QStringLiteral("origin.test"));
    auto dialog = OpenPreferences(*iFixture, iStorage.get());
    TypeManual(dialog.get(), QStringLiteral("LOCALHOST"), QString::number(iOpenProxy.port()), QString(), QString());
    auto* save = Find<QPushButton>(dialog.get(), "pushButtonStore");
    QCOMPARE(save->text(), QStringLiteral("Verify connection and save settings"));
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonTest"));
    WaitForResult(dialog.get());
    QVERIFY(dialog->IsDizidovionVerified());
    QVERIFY(dialog->IsProxyUnsaved());
    QCOMPARE(save->text(), QStringLiteral("Save settings"));
    QVERIFY(iOpenProxy.accessLog().contains("origin.test"));
    // The tested proxy is the process's until the owner puts the stored one back.
    QCOMPARE(QNetworkProxy::applicationProxy().port(), iOpenProxy.port());

    QSignalSpy store(dialog.get(), &CommonPreferencesDialog::store);
    Fixture::Click(save);
    QCOMPARE(store.count(), 1);
    QCOMPARE(store.at(0).at(0).value<CommonPreferencesDialog::RestartOptions>(), CommonPreferencesDialog::RestartApplication);
    QVERIFY(!dialog->IsProxyUnsaved());
    QCOMPARE(iFixture->Pref(QStringLiteral("Proxy"), QStringLiteral("Method")), QStringLiteral("Manual"));
    QCOMPARE(iFixture->Pref(QStringLiteral("Proxy"), QStringLiteral("Hostname")), QStringLiteral("LOCALHOST"));
    QCOMPARE(iFixture->Pref(QStringLiteral("Proxy"), QStringLiteral("Port")), QString::number(iOpenProxy.port()));
    QCOMPARE(iFixture->Pref(QStringLiteral("Proxy"), QStringLiteral("ProxyRequiresPassword")), QStringLiteral("false"));
}

void tst_PreferencesConnection::manualWithCredentialsSavesAfterTest()
{
    UseSite(QStringLiteral("origin.test"));
    LogCapture log;
    auto dialog = OpenPreferences(*iFixture, iStorage.get());
    TypeManual(dialog.get(), QStringLiteral("127.0.0.1"), QString::number(iAuthProxy.port()), kUser, kPassword);
    QSignalSpy store(dialog.get(), &CommonPreferencesDialog::store);
    auto* save = Find<QPushButton>(dialog.get(), "pushButtonStore");
    Fixture::Click(save); // not verified: the test runs first
    QVERIFY(!save->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(store.count(), 1, 40000);
    QCOMPARE(iFixture->Pref(QStringLiteral("Proxy"), QStringLiteral("ProxyRequiresPassword")), QStringLiteral("true"));
    QCOMPARE(iFixture->Pref(QStringLiteral("Proxy"), QStringLiteral("Username")), kUser);
    QCOMPARE(iStorage->RetrievePassword(kUser), kPassword); // in the Secret Service
    QVERIFY(!iFixture->PrefsText().contains(kPassword.toUtf8()));
    QVERIFY(!log.Text().contains(kPassword));

    // Opened again, the unchanged password is no change.
    auto again = OpenPreferences(*iFixture, iStorage.get());
    QCOMPARE(Find<QLineEdit>(again.get(), "linePasswordEdit")->text(), kPassword);
    QSignalSpy againStore(again.get(), &CommonPreferencesDialog::store);
    Fixture::Click(Find<QPushButton>(again.get(), "pushButtonStore"));
    QCOMPARE(againStore.at(0).at(0).value<CommonPreferencesDialog::RestartOptions>(), CommonPreferencesDialog::NoRestart);
    // Editing only the password makes the next save test first.
    auto third = OpenPreferences(*iFixture, iStorage.get());
    ClickTab(third.get(), QStringLiteral("DIZIDOVIONS"));
    QTest::keyClicks(Find<QLineEdit>(third.get(), "linePasswordEdit"), QStringLiteral("x"));
    QCOMPARE(Find<QPushButton>(third.get(), "pushButtonStore")->text(), QStringLiteral("Verify connection and save settings"));
    QVERIFY(!third->IsDizidovionVerified());
}

void tst_PreferencesConnection::wrongPasswordFails()
{
    UseSite(QStringLiteral("origin.test"));
    auto dialog = OpenPreferences(*iFixture, iStorage.get());
    TypeManual(dialog.get(), QStringLiteral("127.0.0.1"), QString::number(iAuthProxy.port()), kUser,
               QStringLiteral("wrong"));
    ClickTab(dialog.get(), QStringLiteral("GENERAL"));
    QSignalSpy store(dialog.get(), &CommonPreferencesDialog::store);
    BoxClicker clicker(QStringLiteral("Ok"));
    auto* save = Find<QPushButton>(dialog.get(), "pushButtonStore");
    Fixture::Click(save);
    QTRY_COMPARE_WITH_TIMEOUT(clicker.boxes, 1, 40000);
    QCOMPARE(clicker.text, QStringLiteral("Rovanta Dizidov cannot verify the internet connection. Please check your settings."));
    QCOMPARE(clicker.title, QStringLiteral("Rovanta Dizidov"));
    QTRY_VERIFY(save->isEnabled());
    QCOMPARE(store.count(), 0);
    QVERIFY(!dialog->IsDizidovionVerified());
    QVERIFY(dialog->Proxy().Username().isEmpty() && dialog->Proxy().Password().isEmpty());
    QCOMPARE(Find<QTabWidget>(dialog.get(), "tabWidget")->currentIndex(), 1);
    QVERIFY(Find<QFrame>(dialog.get(), "frameMarker")->styleSheet().contains(QStringLiteral("Icon_device_disconnected.png")));
    iFixture->Screenshot(dialog.get(), QStringLiteral("preferences-proxy-failed.png"));
}

void tst_PreferencesConnection::invalidManualSettings_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no host, no port") << "" << "" << "reason hostname cannot be empty";
    QTest::newRow("port 0") << "127.0.0.1" << "0" << "reason port cannot be 0";
    QTest::newRow("letters") << "127.0.0.1" << "abc" << "reason port cannot be 0";
    QTest::newRow("above 65535") << "127.0.0.1" << "70000" << "reason port cannot be above 65535";
}

void tst_PreferencesConnection::invalidManualSettings()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, reason);
    auto dialog = OpenPreferences(*iFixture, iStorage.get());
    TypeManual(dialog.get(), host, port, QString(), QString());
    BoxClicker clicker(QStringLiteral("Ok"));
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonTest"));
    QCOMPARE(clicker.boxes, 1);
    QVERIFY2(clicker.text.contains(reason), qPrintable(clicker.text));
    QVERIFY(!dialog->IsDizidovionVerified());
    QVERIFY(Find<QPushButton>(dialog.get(), "pushButtonTest")->isEnabled());
    QCOMPARE(iSite.requests().size(), 0); // nothing was sent
}

void tst_PreferencesConnection::systemSettings()
{
    UseSite(QStringLiteral("origin.test"));
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(iOpenProxy.port()).toUtf8());
    auto dialog = OpenPreferences(*iFixture, iStorage.get());
    ClickTab(dialog.get(), QStringLiteral("DIZIDOVIONS"));
    Fixture::Click(Find<QRadioButton>(dialog.get(), "radioButtonSystemSettings"));
    QVERIFY(Find<QLineEdit>(dialog.get(), "lineUsernameEdit")->isEnabled());
    QVERIFY(!Find<QLineEdit>(dialog.get(), "lineEditHostname")->isVisible());
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonTest"));
    WaitForResult(dialog.get());
    QVERIFY(dialog->IsDizidovionVerified());
    QVERIFY(iOpenProxy.accessLog().contains("origin.test"));
    QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration()); // switched off again after the test
    iFixture->Screenshot(dialog.get(), QStringLiteral("preferences-system-settings.png"));
}

void tst_PreferencesConnection::serverChallengeGetsNoCredentials()
{
    TestHttpServer::Response challenge = TestHttpServer::Response::withStatus(401, "login");
    challenge.headers = {{"WWW-Authenticate", "Basic realm=\"site\""}};
    iSite.setResponse(QStringLiteral("/"), challenge);
    auto dialog = OpenPreferences(*iFixture, iStorage.get());
    ClickTab(dialog.get(), QStringLiteral("DIZIDOVIONS"));
    Fixture::Click(Find<QRadioButton>(dialog.get(), "radioButtonSystemSettings"));
    QTest::keyClicks(Find<QLineEdit>(dialog.get(), "lineUsernameEdit"), kUser);
    QTest::keyClicks(Find<QLineEdit>(dialog.get(), "linePasswordEdit"), kPassword);
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonTest"));
    WaitForResult(dialog.get());
    iSite.setResponse(QStringLiteral("/"), TestHttpServer::Response::ok("hello"));
    // The site was reached; the typed proxy credentials never went to it.
    QVERIFY(dialog->IsDizidovionVerified());
    QVERIFY(!iSite.requests().isEmpty());
    for (const TestHttpServer::Request& request : iSite.requests())
        QVERIFY(request.header("authorization").isEmpty());
    QVERIFY(!dialog->Proxy().IsProxyRequiresPassword());
}

void tst_PreferencesConnection::earlierResultIgnored()
{
    TestHttpServer::Response slow = TestHttpServer::Response::ok("slow");
    slow.delayMs = 300;
    iSite.setResponse(QStringLiteral("/"), slow);
    PreferencesOptions options;
    options.noInternet = true;
    auto dialog = OpenPreferences(*iFixture, iStorage.get(), options);
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonTest")); // Direct, answered late
    QVERIFY(iSite.waitForRequests(1));
    // Meanwhile another test of other settings fails at once.
    TypeManual(dialog.get(), QString(), QString(), QString(), QString());
    BoxClicker clicker(QStringLiteral("Ok"));
    Fixture::Click(Find<QPushButton>(dialog.get(), "pushButtonTest"));
    QCOMPARE(clicker.boxes, 1);
    // The earlier test is given up and gone: its late answer verifies nothing.
    QTRY_VERIFY(dialog->findChildren<CheckInternetRequest*>().isEmpty());
    QVERIFY(!dialog->IsDizidovionVerified());
    QVERIFY(Find<QPushButton>(dialog.get(), "pushButtonTest")->isEnabled());
    iSite.setResponse(QStringLiteral("/"), TestHttpServer::Response::ok("hello"));
}

QTEST_MAIN(tst_PreferencesConnection)
#include "tst_PreferencesConnection.moc"
