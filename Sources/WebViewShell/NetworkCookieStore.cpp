/*
 * Maps four fixed cookie names to items of a secure storage and passes reads, writes and removals
 * on to it. The constructor fills the name table once, and the methods look names up there through
 * ItemName, so an unknown name is caught before the storage is touched. The storage pointer may be
 * null, which each operation checks first.
 */
#include "NetworkCookieStore.h"

#include "ISecureStorage.h"
#include "Log.h"
#include "LogRedaction.h"
#include "SecureStorageFactory.h"

const char gUserTokenW[] = "user_token_w";
const char gUserTokenS[] = "user_token_s";
const char gUserLoggedIn[] = "user_logged_in";
const char gUsername[] = "username";

NetworkCookieStore::NetworkCookieStore(const QString& aService, const QString& aApplicationIdentity)
    : iSecureStorage(SecureStorageFactory::CreateSecureStorage(aService, QStringLiteral("Cookies"),
                                                               aApplicationIdentity))
{
    iItems.insert(QLatin1String(gUserTokenW), SecureStorageFactory::LoginItemName(1));
    iItems.insert(QLatin1String(gUserTokenS), SecureStorageFactory::LoginItemName(2));
    iItems.insert(QLatin1String(gUserLoggedIn), SecureStorageFactory::LoginItemName(3));
    iItems.insert(QLatin1String(gUsername), SecureStorageFactory::LoginItemName(4));
}

NetworkCookieStore::~NetworkCookieStore()
{
    if (iSecureStorage)
        iSecureStorage->Delete();
}

QString NetworkCookieStore::ItemName(const QString& aName) const
{
    // QMap::value gives an empty string for a missing key, and the callers take that as "no login
    // cookie".
    return iItems.value(aName);
}

void NetworkCookieStore::AddCookie(const QString& aName, const QByteArray& aValue)
{
    if (!iSecureStorage)
        return;
    const QString item = ItemName(aName);
    if (item.isEmpty()) {
        RD_WARNING(QStringLiteral("%1 is no login cookie, not stored").arg(aName));
        return;
    }
    // The value goes into the log only through LogRedaction::Secret; keep it that way, as it is a
    // login secret.
    RD_DEBUG(QStringLiteral("storing %1, %2").arg(aName, LogRedaction::Secret(aValue)));
    iSecureStorage->StoreValue(item, aName, aValue);
}

QByteArray NetworkCookieStore::Cookie(const QString& aName) const
{
    if (!iSecureStorage)
        return QByteArray();
    const QString item = ItemName(aName);
    if (item.isEmpty()) {
        RD_WARNING(QStringLiteral("%1 is no login cookie, nothing stored").arg(aName));
        return QByteArray();
    }
    // The item and cookie name must be the same pair that AddCookie passed to StoreValue.
    const QByteArray value = iSecureStorage->RetrieveValue(item, aName);
    RD_DEBUG(QStringLiteral("read %1, %2").arg(aName, LogRedaction::Secret(value)));
    return value;
}

void NetworkCookieStore::RemoveCookie(const QString& aName)
{
    if (!iSecureStorage)
        return;
    const QString item = ItemName(aName);
    if (item.isEmpty()) {
        RD_WARNING(QStringLiteral("%1 is no login cookie, nothing removed").arg(aName));
        return;
    }
    RD_DEBUG(QStringLiteral("removing %1").arg(aName));
    iSecureStorage->RemoveItem(item);
}

void NetworkCookieStore::ClearCookies(bool aKeepUsername)
{
    if (!iSecureStorage)
        return;
    RD_DEBUG(QStringLiteral("keep user name %1").arg(aKeepUsername ? 1 : 0));
    // Walks the table, not the storage, so other items stay. With aKeepUsername three of the four
    // are removed.
    for (auto it = iItems.cbegin(); it != iItems.cend(); ++it) {
        if (aKeepUsername && it.key() == QLatin1String(gUsername))
            continue;
        iSecureStorage->RemoveItem(it.value());
    }
}
