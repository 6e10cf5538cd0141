#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

class ISecureStorage;

// The names of the four login cookies of the web application, in their
// order (the keychain items 1 to 4).
extern const char gUserTokenW[];
extern const char gUserTokenS[];
extern const char gUserLoggedIn[];
extern const char gUsername[];

// Keeps copies of the four login cookies in the secure storage of a service,
// one item each (SecureStorageFactory::LoginItemName 1 to 4, the names the
// core library removes with the stored login items). Every read goes to the
// storage; nothing is cached.
//
// A name outside the four has no item: storing it does nothing, reading it
// gives an empty array, removing it removes nothing (a Warning names the
// cookie, never its value). Without a storage every operation does nothing.
// Destroying the store leaves the items. GUI thread only.
class NetworkCookieStore
{
public:
    NetworkCookieStore(const QString& aService, const QString& aApplicationIdentity);
    virtual ~NetworkCookieStore();

    NetworkCookieStore(const NetworkCookieStore&) = delete;
    NetworkCookieStore& operator=(const NetworkCookieStore&) = delete;

    void AddCookie(const QString& aName, const QByteArray& aValue);
    QByteArray Cookie(const QString& aName) const;
    void RemoveCookie(const QString& aName);
    // Removes the four items, sparing "username" when aKeepUsername.
    void ClearCookies(bool aKeepUsername);

    // The item of a login-cookie name; empty for any other name.
    QString ItemName(const QString& aName) const;

private:
    ISecureStorage* iSecureStorage;
    QMap<QString, QString> iItems;
};
