#pragma once

#include <QByteArray>
#include <QMap>
#include <QNetworkCookie>
#include <QObject>
#include <QUrl>
#include <QVector>

#include <memory>

class NetworkCookieStore;
class QWebEngineCookieStore;

// Watches the web profile's cookie store for the four login cookies of the
// web application (gUserTokenW, gUserTokenS, gUserLoggedIn, gUsername):
// - keeps their full raw text (Set-Cookie syntax) in the keychain through
//   NetworkCookieStore while the user is signed in and has consented to
//   cookies (a cookie value part containing "accepted" and "true", parts
//   separated by "%2C"), and withdraws them when the consent is withdrawn;
// - restores them into the engine at construction when prefs.ini [User]
//   LoggedIn is true;
// - mirrors the signed-in state into [User] LoggedIn and announces each
//   change with loginStatus. After an addition the state follows whether
//   the three token cookies are known; after a removal it follows the count
//   of known login cookies (more than one: signed in).
// Log lines name cookies and give their values' lengths only. GUI thread
// only.
class WebEngineCookieStore : public QObject
{
    Q_OBJECT

public:
    struct CookieStatus
    {
        bool iInExternalStorage = false;
        QByteArray iRawCookie;
    };

    WebEngineCookieStore(QWebEngineCookieStore* aCookieStore, const QString& aService,
                         const QString& aApplicationIdentity, QObject* aParent);
    ~WebEngineCookieStore() override;

    // Restores one login cookie from the keychain into the engine.
    void AddCookie(const char* aName);
    // Sets a session cookie without domain and path in the engine; with an
    // origin the engine takes it for that origin's host.
    void AddCookie(const QByteArray& aName, const QByteArray& aValue, const QUrl& aOrigin = QUrl());
    void LoadAllCookies();
    bool CookiesAccepted() const;
    bool LoginStatusChanged(bool aLoggedIn) const;
    bool UserIsLoggedIn() const;
    bool ContainsCookie(const QNetworkCookie& aCookie) const;
    void UpdateLoginStatus(bool aLoggedIn);

    // Test view.
    const QMap<QString, CookieStatus>& LoginCookies() const { return iLoginCookies; }
    const QVector<QNetworkCookie>& Cookies() const { return iCookies; }
    NetworkCookieStore* KeychainStore() const { return iNetworkCookieStore.get(); }
    // Whether the name is one of the four login-cookie names.
    static bool IsLoginCookie(const QByteArray& aName);

signals:
    void loginStatus(bool aUserLoggedin);

private slots:
    void onCookieAdded(const QNetworkCookie& aCookie);
    void onCookieRemoved(const QNetworkCookie& aCookie);

private:
    void ApplyConsent(const QByteArray& aValue);

    std::unique_ptr<NetworkCookieStore> iNetworkCookieStore;
    QWebEngineCookieStore* iCookieStore;
    QVector<QNetworkCookie> iCookies;
    QMap<QString, CookieStatus> iLoginCookies;
    bool iCookiesAccepted;
};
