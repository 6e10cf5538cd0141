/*
 * Stores, reads and removes text values in the keyring. Each operation builds an accessor from the
 * service name and the shared keyring, makes one call and turns its status into log lines. Callers
 * get no status back: a failed store or removal shows only in the log, and a failed read must be
 * told from the returned value. The keyring is held by shared pointer, so it lives at least as
 * long as the storage.
 */
#include "SecureStorageMac.h"

#include "KeyChainAccessor.h"
#include "Log.h"
#include "PlatformKeychain.h"

namespace KeychainStatus = Platform::KeychainStatus;

namespace
{
// The value as the keyring keeps it: text up to the first NUL byte, as UTF-8.
QByteArray AsText(const QByteArray& aValue)
{
    // Example: the bytes "ab", NUL, "cd" are kept as "ab". Decoding and encoding again replaces
    // invalid UTF-8, so what reaches the keyring is valid text.
    const int nul = aValue.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? aValue : aValue.left(nul)).toUtf8();
}

// After a read or a removal: a Debug line with the status code, and a Warning
// when it failed for another reason than a missing item. Both texts take the
// item (%1) and the service (%2), then the status code or its description (%3).
void LogAccess(const char* aFunction, const QString& aItem, const QString& aService, int aStatus,
               const QString& aDebugText, const QString& aFailureText)
{
    // The two-string arg fills %1 and %2 in one pass, so a marker inside the item's name is not
    // filled with the service.
    RD_DEBUG_AS(aFunction, aDebugText.arg(aItem, aService).arg(aStatus));
    // A missing item is an ordinary outcome, for example when a value was not stored yet, and gets
    // no warning.
    if (aStatus != KeychainStatus::Success && aStatus != KeychainStatus::ItemNotFound)
        RD_WARNING_AS(aFunction, aFailureText.arg(aItem, aService, KeychainStatus::Describe(aStatus)));
}
}

SecureStorageMac::SecureStorageMac(const QString& aServiceName, const QString& aIdentity,
                                   std::shared_ptr<Platform::IKeychain> aKeychain)
    : iServiceName(aServiceName)
    , iKeychain(std::move(aKeychain))
{
    if (aIdentity.isEmpty())
        return;
    // Uses the member, because aKeychain was moved from above and is empty by now. A failure is
    // only logged; the storage is made all the same.
    KeyChainAccessor accessor(iServiceName, iKeychain.get());
    const int status = accessor.SetApplicationIdentity(aIdentity);
    if (status != KeychainStatus::Success)
        RD_WARNING(QStringLiteral("failed to set trusted app data: %1").arg(KeychainStatus::Describe(status)));
}

SecureStorageMac::~SecureStorageMac() = default;

// The item is addressed by aKey; aName serves the log lines only.
void SecureStorageMac::StoreValue(const QString& aKey, const QString& aName, const QByteArray& aValue)
{
    RD_DEBUG(QStringLiteral("storing cookie %1 for app %2").arg(aName, iServiceName));
    KeyChainAccessor accessor(iServiceName, iKeychain.get());
    const int status = accessor.SetPassword(AsText(aValue), aKey);
    if (status != KeychainStatus::Success)
        RD_WARNING(QStringLiteral("storing %1 for app %2 failed, status code %3 (%4)")
                       .arg(aName, iServiceName)
                       .arg(status)
                       .arg(KeychainStatus::Describe(status)));
}

QByteArray SecureStorageMac::RetrieveValue(const QString& aKey, const QString& aName) const
{
    KeyChainAccessor accessor(iServiceName, iKeychain.get());
    // Starts as a failure, so a read that left the status untouched would be logged as failed, not
    // as a success.
    int status = KeychainStatus::Failed;
    const QString text = accessor.Password(aKey, &status);
    LogAccess("SecureStorageMac::RetrieveValue", aName, iServiceName, status,
              QStringLiteral("retrieving cookie %1 for app %2 status code %3"),
              QStringLiteral("reading %1 for app %2 failed: %3"));
    return text.isNull() ? QByteArray() : text.toUtf8();
}

void SecureStorageMac::RemoveItem(const QString& aKey)
{
    KeyChainAccessor accessor(iServiceName, iKeychain.get());
    const int status = accessor.RemoveEntry(aKey);
    // No display name is passed to a removal, so the key stands in for it in the log.
    LogAccess("SecureStorageMac::RemoveItem", aKey, iServiceName, status,
              QStringLiteral("removing cookie %1 for app %2 status code %3"),
              QStringLiteral("removing %1 for app %2 failed: %3"));
}

QString SecureStorageMac::ApplicationIdentity() const
{
    KeyChainAccessor accessor(iServiceName, iKeychain.get());
    const QString identity = accessor.ApplicationIdentity();
    RD_DEBUG(identity.isEmpty() ? QStringLiteral("no trusted application data")
             : QStringLiteral("the trusted application data is present"));
    return identity;
}

void SecureStorageMac::Delete()
{
    // Needs an object made with new, as SecureStorageFactory does; nothing may use it after this
    // call.
    delete this;
}
