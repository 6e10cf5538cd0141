// The login cookies at rest, in the real web engine on pages of a local HTTP
// server: after a login with consent they are kept in the keychain (the fake
// one) and in no file of the user's; after a withdrawal they are nowhere. A
// cookie database that an earlier version left in the window's profile goes
// when the window opens. The site's other lasting cookies, its consent among
// them, outlive the window in their own file. The engine's cookie database
// is read with the sqlite3 program, and every file below the private home is
// searched for the cookie values.
#include "FakeKeychain.h"
#include "NetworkAccessManager.h"
#include "NetworkCookieStore.h"
#include "PlatformFactory.h"
#include "PrivateHome.h"
#include "RovantaWebViewDialog.h"
#include "ScreenTestSupport.h"
#include "SiteCookieFile.h"
#include "SystemConfig.h"
#include "TestHttpServer.h"
#include "WebEngineCookieStore.h"
#include "WebKitDizidovion.h"
#include "WebViewTestSupport.h"

#include <QDirIterator>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

const QString kService = QStringLiteral("Vorlix Rovanta Dizidov");
const char kSqlite[] = "/usr/bin/sqlite3";
const QByteArray kPage = "<html><head><title>plain</title></head><body>plain page</body></html>";
const char* const kSecrets[] = {"tw-secret-1", "ts-secret-2"};

// The files below the folder whose bytes hold the text.
QStringList FilesHolding(const QString& aFolder, const QByteArray& aText)
{
    QStringList found;
    QDirIterator files(aFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(aText))
            found << file.fileName();
    }
    return found;
}

// The names of the cookies in one of the engine's cookie databases; none
// when there is no such file.
QStringList CookieNames(const QString& aDatabase)
{
    if (!QFileInfo::exists(aDatabase))
        return QStringList();
    QProcess sqlite;
    sqlite.start(QLatin1String(kSqlite), {QStringLiteral("-readonly"), aDatabase,
                                          QStringLiteral("SELECT name FROM cookies ORDER BY name;")});
    if (!sqlite.waitForFinished(20000) || sqlite.exitCode() != 0)
        return {QStringLiteral("(unreadable: %1)").arg(QString::fromUtf8(sqlite.readAllStandardError()))};
    return QString::fromUtf8(sqlite.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The Cookie header of the last request for the path.
QByteArray CookiesSent(const TestHttpServer& aServer, const QByteArray& aPath)
{
    const QList<TestHttpServer::Request> requests = aServer.requests();
    for (int i = requests.size() - 1; i >= 0; --i) {
        if (requests.at(i).path == aPath)
            return requests.at(i).header("cookie");
    }
    return "(no request)";
}

TestHttpServer::Response PageSetting(const QList<QByteArray>& aCookies)
{
    TestHttpServer::Response page = TestHttpServer::Response::ok(kPage, "text/html");
    page.headers = {{"Content-Type", "text/html"}};
    for (const QByteArray& cookie : aCookies)
        page.headers.append({"Set-Cookie", cookie + "; Path=/; Max-Age=3600"});
    return page;
}

} // namespace

class tst_LoginCookiesAtRest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loginCookiesOnlyInTheKeychain();
    void anEarlierCookieDatabaseGoes();
    void consentOutlivesTheWindow();

private:
    RovantaWebViewDialog* Open();
    // Closes and deletes the window and waits until its profile is gone, so
    // that the engine has written what it keeps.
    void Dispose();
    // Checks that no file below the home holds a login cookie.
    void NoCopyOnDisk(const QString& aStorage);

    PrivateHome iHome; // the named profile writes below the user's data folder
    Platform::FakeKeychain iKeychain;
    Platform::ScopedFactory<Platform::IKeychain> iKeychainInstalled{iKeychain};
    std::unique_ptr<PrefsFolder> iPrefs;
    std::unique_ptr<TestHttpServer> iServer;
    std::unique_ptr<NetworkAccessManager> iNetwork;
    std::unique_ptr<WebKitDizidovion> iConnection;
    QPointer<RovantaWebViewDialog> iDialog;
};

void tst_LoginCookiesAtRest::initTestCase()
{
    QVERIFY(iHome.IsValid());
    if (!QFile::exists(QLatin1String(kSqlite)))
        QSKIP("sqlite3 is missing (scripts/install-deps installs it)");
    BaseWebViewDialog::Timings timings = ShortTimings();
    timings.pageLoadTimeoutMs = 30000;
    BaseWebViewDialog::SetDefaultTimings(timings);
}

void tst_LoginCookiesAtRest::init()
{
    iPrefs.reset(new PrefsFolder);
    iKeychain.Clear();
    iServer.reset(new TestHttpServer);
    QVERIFY(iServer->listen());
    iServer->setDefaultResponse(TestHttpServer::Response::ok(kPage, "text/html"));
    iServer->setResponse(QStringLiteral("/login"),
                         PageSetting({"user_token_w=tw-secret-1", "user_token_s=ts-secret-2", "user_logged_in=1",
                                      "username=alice"}));
    iServer->setResponse(QStringLiteral("/consent"), PageSetting({"consent=version:2%2Caccepted:true"}));
    iServer->setResponse(QStringLiteral("/withdraw"), PageSetting({"consent=version:2%2Caccepted:false"}));
    TestHttpServer::Response session = TestHttpServer::Response::ok(kPage, "text/html");
    session.headers = {{"Content-Type", "text/html"}, {"Set-Cookie", "visit=session-only; Path=/"}};
    iServer->setResponse(QStringLiteral("/session"), session);
    iNetwork.reset(new NetworkAccessManager(nullptr));
    iConnection.reset(new WebKitDizidovion(nullptr, nullptr));
}

void tst_LoginCookiesAtRest::cleanup()
{
    Dispose();
    iConnection.reset();
    iNetwork.reset();
    iServer.reset();
    iPrefs.reset();
}

RovantaWebViewDialog* tst_LoginCookiesAtRest::Open()
{
    iDialog = new RovantaWebViewDialog(iConnection.get(), iNetwork.get(), UiFacadeDefs::NoUpdate, kService, 0, 0,
                                       nullptr);
    iDialog->show();
    return iDialog;
}

void tst_LoginCookiesAtRest::Dispose()
{
    if (!iDialog)
        return;
    QPointer<QWebEngineProfile> profile = iDialog->Profile();
    iDialog->Close();
    delete iDialog;
    QTRY_VERIFY_WITH_TIMEOUT(!profile, 20000);
}

void tst_LoginCookiesAtRest::NoCopyOnDisk(const QString& aStorage)
{
    QVERIFY(!aStorage.isEmpty());
    const QStringList names = CookieNames(QDir(aStorage).filePath(QStringLiteral("Cookies")));
    QVERIFY2(!names.contains(QLatin1String(gUserTokenW)) && !names.contains(QLatin1String(gUserTokenS)),
             qPrintable(names.join(QLatin1Char(' '))));
    for (const char* secret : kSecrets)
        QVERIFY2(FilesHolding(iHome.Path(), secret).isEmpty(), qPrintable(FilesHolding(iHome.Path(), secret).join(QLatin1Char(' '))));
}

// Signed in with consent: the keychain holds the cookies, no file does; a
// new window signs in from the keychain; after a withdrawal no copy is left.
void tst_LoginCookiesAtRest::loginCookiesOnlyInTheKeychain()
{
    RovantaWebViewDialog* dialog = Open();
    const QString storage = dialog->Profile()->persistentStoragePath();
    QSignalSpy status(dialog, &BaseWebViewDialog::loginStatus);
    dialog->SetUrl(iServer->url(QStringLiteral("/login")));
    QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 20000);
    dialog->SetUrl(iServer->url(QStringLiteral("/consent")));
    QTRY_COMPARE_WITH_TIMEOUT(iKeychain.Count(), 4, 20000);
    Dispose();
    NoCopyOnDisk(storage);
    if (QTest::currentTestFailed())
        return;

    dialog = Open();
    QSignalSpy finished(dialog->View(), &QWebEngineView::loadFinished);
    dialog->SetUrl(iServer->url(QStringLiteral("/check")));
    QVERIFY(finished.wait(20000));
    QVERIFY(CookiesSent(*iServer, "/check").contains("user_token_w=tw-secret-1"));
    dialog->SetUrl(iServer->url(QStringLiteral("/consent")));
    QTRY_VERIFY_WITH_TIMEOUT(dialog->LoginCookieStore()->CookiesAccepted(), 20000);
    dialog->SetUrl(iServer->url(QStringLiteral("/withdraw")));
    QTRY_COMPARE_WITH_TIMEOUT(iKeychain.Count(), 0, 20000);
    Dispose();
    NoCopyOnDisk(storage);
}

// An earlier version kept the engine's cookies in the profile's database:
// the window removes it, with its journal, before the engine reads it.
void tst_LoginCookiesAtRest::anEarlierCookieDatabaseGoes()
{
    const QString storage = Open()->Profile()->persistentStoragePath();
    Dispose();
    QVERIFY(QDir().mkpath(storage));
    const QString database = QDir(storage).filePath(QStringLiteral("Cookies"));
    QFile::remove(database);
    QProcess sqlite;
    sqlite.start(QLatin1String(kSqlite),
                 {database, QStringLiteral("CREATE TABLE cookies (name TEXT, value TEXT);"
                                           "INSERT INTO cookies VALUES ('user_token_w', 'tw-secret-1');")});
    QVERIFY(sqlite.waitForFinished(20000));
    QCOMPARE(sqlite.exitCode(), 0);
    QCOMPARE(CookieNames(database), QStringList({QStringLiteral("user_token_w")}));
    QFile journal(database + QStringLiteral("-journal"));
    QVERIFY(journal.open(QIODevice::WriteOnly));
    journal.write("tw-secret-1");
    journal.close();

    RovantaWebViewDialog* dialog = Open();
    QVERIFY(!QFileInfo::exists(database));
    QVERIFY(!QFileInfo::exists(journal.fileName()));
    QSignalSpy finished(dialog->View(), &QWebEngineView::loadFinished);
    dialog->SetUrl(iServer->url(QStringLiteral("/check")));
    QVERIFY(finished.wait(20000));
    const QByteArray sent = CookiesSent(*iServer, "/check");
    QVERIFY(sent != "(no request)");
    QVERIFY2(!sent.contains("user_token_w"), sent.constData());
    Dispose();
    NoCopyOnDisk(storage);
}

// The consent given once holds in the next window, which counts as
// consented without asking again (so its close keeps the user signed in);
// the lasting site cookies are back before its first request, session
// cookies are not. A withdrawal outlives the window as well. No login cookie
// is in any file at any point.
void tst_LoginCookiesAtRest::consentOutlivesTheWindow()
{
    RovantaWebViewDialog* dialog = Open();
    const QString storage = dialog->Profile()->persistentStoragePath();
    QSignalSpy status(dialog, &BaseWebViewDialog::loginStatus);
    dialog->SetUrl(iServer->url(QStringLiteral("/login")));
    QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 20000);
    QSignalSpy loaded(dialog->View(), &QWebEngineView::loadFinished);
    dialog->SetUrl(iServer->url(QStringLiteral("/session")));
    QVERIFY(loaded.wait(20000));
    dialog->SetUrl(iServer->url(QStringLiteral("/consent")));
    QTRY_COMPARE_WITH_TIMEOUT(iKeychain.Count(), 4, 20000);
    Dispose();
    NoCopyOnDisk(storage);
    if (QTest::currentTestFailed())
        return;
    const QString file = QDir(storage).filePath(SiteCookieFile::FileName());
    QCOMPARE(QFileInfo(file).permissions() & QFileDevice::Permissions(0x7077), QFileDevice::Permissions(0x6000));
    QCOMPARE(QFileInfo(storage).permissions() & QFileDevice::Permissions(0x7077), QFileDevice::Permissions(0x7000));

    dialog = Open();
    QSignalSpy finished(dialog->View(), &QWebEngineView::loadFinished);
    dialog->SetUrl(iServer->url(QStringLiteral("/check")));
    QVERIFY(finished.wait(20000));
    const QByteArray sent = CookiesSent(*iServer, "/check");
    QVERIFY2(sent.contains("consent=version:2%2Caccepted:true"), sent.constData());
    QVERIFY2(sent.contains("user_token_w=tw-secret-1"), sent.constData());
    QVERIFY2(!sent.contains("visit="), sent.constData());
    QTRY_VERIFY_WITH_TIMEOUT(dialog->LoginCookieStore()->CookiesAccepted(), 20000);
    QVERIFY(dialog->CookiesAccepted());
    QVERIFY(SystemConfig::IsUserLoggedIn());
    QCOMPARE(iKeychain.Count(), 4);

    dialog->SetUrl(iServer->url(QStringLiteral("/withdraw")));
    QTRY_COMPARE_WITH_TIMEOUT(iKeychain.Count(), 0, 20000);
    Dispose();
    NoCopyOnDisk(storage);
    if (QTest::currentTestFailed())
        return;

    dialog = Open();
    QSignalSpy again(dialog->View(), &QWebEngineView::loadFinished);
    dialog->SetUrl(iServer->url(QStringLiteral("/again")));
    QVERIFY(again.wait(20000));
    const QByteArray withdrawn = CookiesSent(*iServer, "/again");
    QVERIFY2(withdrawn.contains("consent=version:2%2Caccepted:false"), withdrawn.constData());
    QVERIFY2(!withdrawn.contains("tw-secret-1"), withdrawn.constData());
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(dialog->LoginCookieStore()->Cookies().begin(),
                                         dialog->LoginCookieStore()->Cookies().end(),
                                         [](const QNetworkCookie& aCookie) { return aCookie.name() == "consent"; }),
                             20000);
    QVERIFY(!dialog->LoginCookieStore()->CookiesAccepted());
    Dispose();
    NoCopyOnDisk(storage);
}

QTEST_MAIN(tst_LoginCookiesAtRest)
#include "tst_LoginCookiesAtRest.moc"
