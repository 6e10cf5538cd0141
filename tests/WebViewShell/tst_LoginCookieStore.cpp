// The login-cookie keychain store and the login-cookie rules of the web
// view's cookie watcher, over the fake keychain, with the engine's reports
// played by calls to the watcher's slots (the engine itself is in the web
// tests).
#include "FakeKeychain.h"
#include "LogCapture.h"
#include "NetworkCookieStore.h"
#include "PlatformFactory.h"
#include "ScreenTestSupport.h"
#include "SecureStorageFactory.h"
#include "WebEngineCookieStore.h"

#include <QNetworkCookie>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Plays added and removed cookies to WebEngineCookieStore and checks three results: the items in
// the fake keychain, the "User/LoggedIn" preference and the loginStatus signal. The first tests
// use NetworkCookieStore directly and settle how its names map to keychain items. The later ones
// go through the helpers Added, Removed and SignIn, and show that items are written once the user
// is both signed in and has given consent. The fake keychain stays installed for the whole run, so
// init must empty it before each test.
const QString kService = QStringLiteral("Vorlix Rovanta Dizidov");

// The fixed domain and path give a cookie built again from the same name and value the same raw
// form. The tests rely on this when they compare keychain items and when they report a removal.
QNetworkCookie Cookie(const QByteArray& aName, const QByteArray& aValue)
{
    QNetworkCookie cookie(aName, aValue);
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    cookie.setPath(QStringLiteral("/"));
    return cookie;
}

// %2C is an encoded comma, so Consent(true) reads version:2, accepted:true, marketing:false. The
// marketing part has the opposite value, so a check that merely looked for "true" somewhere would
// take Consent(false) for consent.
QNetworkCookie Consent(bool aAccepted)
{
    return Cookie("consent", aAccepted ? "version:2%2Caccepted:true%2Cmarketing:false"
                                       : "version:2%2Caccepted:false%2Cmarketing:true");
}

} // namespace

class tst_LoginCookieStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    // Without this, the reset in init would build the new folder while the old one still existed,
    // and destroy the old one afterwards.
    void cleanup() { iPrefs.reset(); }

    void keychainItems();
    void clearCookies_data();
    void clearCookies();
    void namesOutsideTheFour();

    void tokensWithoutConsentOnlySignIn();
    void consentStoresAndWithdraws_data();
    void consentStoresAndWithdraws();
    void renewedCookieReplacesTheStoredText();
    void removalsFollowTheCount_data();
    void removalsFollowTheCount();
    void nothingIsRestoredWhenSignedOut();
    void cookieValuesStayOutOfTheLog();

private:
    // The watcher's slots, as the engine calls them.
    static void Added(WebEngineCookieStore& aStore, const QNetworkCookie& aCookie)
    {
        // The slot is called by name, so a renamed slot or a changed argument type fails here at
        // run time and not when compiling. Store and test share a thread, so the slot has run when
        // this returns and its results can be checked at once.
        QVERIFY(QMetaObject::invokeMethod(&aStore, "onCookieAdded", Q_ARG(QNetworkCookie, aCookie)));
    }
    static void Removed(WebEngineCookieStore& aStore, const QNetworkCookie& aCookie)
    {
        QVERIFY(QMetaObject::invokeMethod(&aStore, "onCookieRemoved", Q_ARG(QNetworkCookie, aCookie)));
    }
    // Three cookies are enough to count as signed in. The user name is a fourth one, which tests
    // can leave out.
    void SignIn(WebEngineCookieStore& aStore, bool aWithUsername = true)
    {
        Added(aStore, Cookie(gUserTokenW, "token-w-value"));
        Added(aStore, Cookie(gUserTokenS, "token-s-value"));
        Added(aStore, Cookie(gUserLoggedIn, "1"));
        if (aWithUsername)
            Added(aStore, Cookie(gUsername, "alice"));
    }
    // Items 1 to 4 belong to gUserTokenW, gUserTokenS, gUserLoggedIn and gUsername, in that order.
    QByteArray Item(int aNumber) const { return iKeychain.Data(kService, SecureStorageFactory::LoginItemName(aNumber)); }
    bool HasItem(int aNumber) const { return iKeychain.Contains(kService, SecureStorageFactory::LoginItemName(aNumber)); }

    // Must stay declared before iKeychainInstalled: members are built in this order and destroyed
    // in reverse, so the fake exists for as long as it is installed.
    Platform::FakeKeychain iKeychain;
    // The login items and credentials go to the fake for the whole run.
    Platform::ScopedFactory<Platform::IKeychain> iKeychainInstalled{iKeychain};
    std::unique_ptr<PrefsFolder> iPrefs;
    // Made once in initTestCase and kept for the whole run, unlike iPrefs.
    std::unique_ptr<LogCapture> iLog;
};

void tst_LoginCookieStore::initTestCase()
{
    qRegisterMetaType<QNetworkCookie>();
    iLog.reset(new LogCapture);
}

// Runs before each data row as well as before each test, so a row never sees the items or the
// login state of the row before it.
void tst_LoginCookieStore::init()
{
    iKeychain.Clear();
    iPrefs.reset(new PrefsFolder);
}

void tst_LoginCookieStore::keychainItems()
{
    {
        // The inner scope destroys this store before the items are checked. Adding gUserTokenW
        // twice must leave one item holding "second".
        NetworkCookieStore store(kService, QString());
        QVERIFY(store.Cookie(QLatin1String(gUserTokenW)).isEmpty());
        store.AddCookie(QLatin1String(gUserTokenW), "first; Domain=127.0.0.1");
        store.AddCookie(QLatin1String(gUserTokenW), "second");
        store.AddCookie(QLatin1String(gUsername), "alice");
        QCOMPARE(store.Cookie(QLatin1String(gUserTokenW)), QByteArray("second"));
    }
    // The items outlive the store, under the names the core library removes.
    QCOMPARE(Item(1), QByteArray("second"));
    QCOMPARE(Item(4), QByteArray("alice"));
    // Pins the literal name. Item() also asks LoginItemName, so a changed name would pass the
    // checks above unnoticed.
    QCOMPARE(SecureStorageFactory::LoginItemName(1), QStringLiteral("vorlix.com.key.1"));
    NetworkCookieStore again(kService, QString());
    QCOMPARE(again.Cookie(QLatin1String(gUsername)), QByteArray("alice"));
}

void tst_LoginCookieStore::clearCookies_data()
{
    QTest::addColumn<bool>("keepUsername");
    QTest::newRow("keep the user name") << true;
    QTest::newRow("all") << false;
}

// The user name comes last in names, so indexes 0 to 2 are the cookies that must go in both rows,
// and index 3 alone depends on keepUsername.
void tst_LoginCookieStore::clearCookies()
{
    QFETCH(bool, keepUsername);
    NetworkCookieStore store(kService, QString());
    const char* const names[] = {gUserTokenW, gUserTokenS, gUserLoggedIn, gUsername};
    for (const char* name : names)
        store.AddCookie(QLatin1String(name), QByteArray("value of ") + name);
    store.ClearCookies(keepUsername);
    for (int i = 0; i < 3; ++i)
        QVERIFY(store.Cookie(QLatin1String(names[i])).isEmpty());
    QCOMPARE(store.Cookie(QLatin1String(gUsername)).isEmpty(), !keepUsername);
}

// Unknown names are ignored and not reported as errors. "USERNAME" is among them, so names are
// matched with their case.
void tst_LoginCookieStore::namesOutsideTheFour()
{
    NetworkCookieStore store(kService, QString());
    store.AddCookie(QStringLiteral("session"), "x");
    store.AddCookie(QStringLiteral("USERNAME"), "y");
    QCOMPARE(iKeychain.Count(), 0);
    QVERIFY(store.Cookie(QStringLiteral("session")).isEmpty());
    // Has no result to check; the call just has to return normally for a name without an item.
    store.RemoveCookie(QStringLiteral("session"));
    QVERIFY(store.ItemName(QStringLiteral("session")).isEmpty());
    QCOMPARE(store.ItemName(QLatin1String(gUserLoggedIn)), SecureStorageFactory::LoginItemName(3));
}

// Being signed in and being stored are separate: three cookies set the preference and send one
// loginStatus(true), while the keychain stays empty for lack of consent.
void tst_LoginCookieStore::tokensWithoutConsentOnlySignIn()
{
    WebEngineCookieStore store(nullptr, kService, QString(), nullptr);
    QSignalSpy status(&store, &WebEngineCookieStore::loginStatus);
    SignIn(store, false);
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.first().first().toBool(), true);
    QCOMPARE(iPrefs->Get(QStringLiteral("User/LoggedIn")).toBool(), true);
    QVERIFY(store.UserIsLoggedIn());
    QCOMPARE(iKeychain.Count(), 0);
    // A known cookie coming again with another value changes nothing.
    Added(store, Cookie(gUserTokenW, "other"));
    // The repeated cookie adds no fourth entry and does not replace the first value. For a new
    // value to count, a removal has to come first, as in renewedCookieReplacesTheStoredText.
    QCOMPARE(store.Cookies().size(), 3);
    QCOMPARE(store.LoginCookies().value(QLatin1String(gUserTokenW)).iRawCookie,
             Cookie(gUserTokenW, "token-w-value").toRawForm());
    // A part with "true" but no "accepted" is no consent.
    Added(store, Cookie("prefs", "theme:true%2Cbig:true"));
    QVERIFY(!store.CookiesAccepted());
    QCOMPARE(status.count(), 1);
}

void tst_LoginCookieStore::consentStoresAndWithdraws_data()
{
    QTest::addColumn<bool>("consentFirst");
    QTest::newRow("consent after signing in") << false;
    QTest::newRow("consent before signing in") << true;
}

// Items are written when the later of the two conditions is met. With consent first, two tokens
// leave the count at 0 and gUserLoggedIn brings it to 3. With consent last, three cookies leave it
// at 0 and the consent writes all three at once.
void tst_LoginCookieStore::consentStoresAndWithdraws()
{
    QFETCH(bool, consentFirst);
    WebEngineCookieStore store(nullptr, kService, QString(), nullptr);
    QNetworkCookie token = Cookie(gUserTokenW, "token-w-value");
    // These attributes are set to show that the item holds the full raw form and not just name and
    // value.
    token.setSecure(true);
    token.setHttpOnly(true);
    token.setExpirationDate(QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9), Qt::UTC));
    if (consentFirst)
        Added(store, Consent(true));
    Added(store, token);
    Added(store, Cookie(gUserTokenS, "token-s-value"));
    QCOMPARE(iKeychain.Count(), 0);
    Added(store, Cookie(gUserLoggedIn, "1"));
    if (!consentFirst) {
        QCOMPARE(iKeychain.Count(), 0);
        Added(store, Consent(true));
    }
    QVERIFY(store.CookiesAccepted());
    QCOMPARE(iKeychain.Count(), 3);
    QCOMPARE(Item(1), token.toRawForm(QNetworkCookie::Full));
    QVERIFY(Item(1).contains("secure") && Item(1).contains("HttpOnly") && Item(1).contains("expires="));
    // Once signed in with consent, a further login cookie is stored as soon as it is reported.
    Added(store, Cookie(gUsername, "alice"));
    QCOMPARE(Item(4), Cookie(gUsername, "alice").toRawForm());

    // Withdrawn consent takes every stored item out; the login state stays.
    Added(store, Consent(false));
    QCOMPARE(iKeychain.Count(), 0);
    QCOMPARE(iPrefs->Get(QStringLiteral("User/LoggedIn")).toBool(), true);
    QVERIFY(store.CookiesAccepted() == false);
}

// A renewal is played as a removal followed by an addition. The removal leaves three of the four
// cookies, still enough to be signed in, so all four items stay, and the addition then overwrites
// item 2.
void tst_LoginCookieStore::renewedCookieReplacesTheStoredText()
{
    WebEngineCookieStore store(nullptr, kService, QString(), nullptr);
    Added(store, Consent(true));
    SignIn(store);
    const QNetworkCookie old = Cookie(gUserTokenS, "token-s-value");
    Removed(store, old);
    QCOMPARE(iKeychain.Count(), 4);
    Added(store, Cookie(gUserTokenS, "renewed"));
    QCOMPARE(Item(2), Cookie(gUserTokenS, "renewed").toRawForm());
    QCOMPARE(iPrefs->Get(QStringLiteral("User/LoggedIn")).toBool(), true);
}

// The number of login cookies left decides. Two left: still signed in, with every item kept. One
// left: signed out, and just the user name's item remains, even though in that row the cookie left
// is a token. None left: that item is gone too.
void tst_LoginCookieStore::removalsFollowTheCount_data()
{
    QTest::addColumn<QByteArrayList>("removed");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QList<int>>("itemsLeft");
    QTest::newRow("four to two") << QByteArrayList{gUserTokenW, gUserTokenS} << true << QList<int>{1, 2, 3, 4};
    QTest::newRow("four to one, a token left")
        << QByteArrayList{gUserTokenS, gUserLoggedIn, gUsername} << false << QList<int>{4};
    QTest::newRow("four to none") << QByteArrayList{gUserTokenW, gUserTokenS, gUserLoggedIn, gUsername} << false
                                  << QList<int>{};
    // The consent cookie is not one of the four, and its removal does not withdraw the consent, so
    // nothing is cleared.
    QTest::newRow("an unrelated cookie, four known") << QByteArrayList{"consent"} << true << QList<int>{1, 2, 3, 4};
}

void tst_LoginCookieStore::removalsFollowTheCount()
{
    QFETCH(QByteArrayList, removed);
    QFETCH(bool, loggedIn);
    QFETCH(QList<int>, itemsLeft);
    WebEngineCookieStore store(nullptr, kService, QString(), nullptr);
    Added(store, Consent(true));
    SignIn(store);
    QCOMPARE(iKeychain.Count(), 4);
    // Created after SignIn, so that the signal for signing in is not counted.
    QSignalSpy status(&store, &WebEngineCookieStore::loginStatus);
    // Gives a removed cookie the value it was added with, as the engine would report it.
    const QMap<QByteArray, QByteArray> values{{gUserTokenW, "token-w-value"}, {gUserTokenS, "token-s-value"},
                                              {gUserLoggedIn, "1"}, {gUsername, "alice"}};
    for (const QByteArray& name : removed)
        Removed(store, name == "consent" ? Consent(true) : Cookie(name, values.value(name)));
    QCOMPARE(iPrefs->Get(QStringLiteral("User/LoggedIn")).toBool(), loggedIn);
    // Signing out is reported once, even in the row where a further cookie is removed after the
    // count has dropped to one.
    QCOMPARE(status.count(), loggedIn ? 0 : 1);
    QList<int> left;
    for (int i = 1; i <= 4; ++i) {
        if (HasItem(i))
            left << i;
    }
    QCOMPARE(left, itemsLeft);
}

void tst_LoginCookieStore::nothingIsRestoredWhenSignedOut()
{
    // Puts an item in place although the preference says signed out, so that there is something a
    // store could wrongly restore.
    iKeychain.AddGenericPassword(kService, SecureStorageFactory::LoginItemName(1), QString(), "user_token_w=x");
    // What making the keychain store alone costs in keychain calls.
    int before = iKeychain.Calls();
    { NetworkCookieStore bare(kService, QString()); }
    const int bareCalls = iKeychain.Calls() - before;

    // Signed out: the keychain is not even read.
    before = iKeychain.Calls();
    {
        WebEngineCookieStore store(nullptr, kService, QString(), nullptr);
        // Exact equality: beyond making its keychain store, the watcher may not add a single call.
        QCOMPARE(iKeychain.Calls() - before, bareCalls);
    }
    // Signed in: the four items are read. Destroying a store leaves items
    // and state alone.
    iPrefs->Set(QStringLiteral("User/LoggedIn"), true);
    before = iKeychain.Calls();
    {
        WebEngineCookieStore store(nullptr, kService, QString(), nullptr);
        // A lower bound, since reading four items may take more than four calls.
        QVERIFY(iKeychain.Calls() - before >= bareCalls + 4);
        // Reporting the state that the preference already holds must not count as a change.
        QVERIFY(!store.LoginStatusChanged(true));
    }
    QVERIFY(HasItem(1));
    QCOMPARE(iPrefs->Get(QStringLiteral("User/LoggedIn")).toBool(), true);
}

// Consent, sign-in and one removal take the watcher through adding, storing and removing, so that
// the messages of these steps are in the captured text.
void tst_LoginCookieStore::cookieValuesStayOutOfTheLog()
{
    iLog->Text();
    {
        WebEngineCookieStore store(nullptr, kService, QString(), nullptr);
        Added(store, Consent(true));
        SignIn(store);
        Removed(store, Cookie(gUserTokenW, "token-w-value"));
    }
    const QString log = iLog->Text();
    // The cookie's name has to be there. Otherwise an empty log would pass the checks below.
    QVERIFY(log.contains(QLatin1String("user_token_w")));
    // The value doubles as the failure message and so tells which one turned up in the log.
    for (const char* value : {"token-w-value", "token-s-value", "accepted:true"})
        QVERIFY2(!log.contains(QLatin1String(value)), value);
}

QTEST_MAIN(tst_LoginCookieStore)
#include "tst_LoginCookieStore.moc"
