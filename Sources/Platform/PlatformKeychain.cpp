#include "PlatformKeychain.h"

QString KeychainStatus::Describe(int status)
{
    switch (status) {
    case Success: return QStringLiteral("success");
    case UserCanceled: return QStringLiteral("canceled by the user");
    case Unimplemented: return QStringLiteral("not implemented");
    case AuthFailed: return QStringLiteral("access denied");
    case NotAvailable: return QStringLiteral("no keychain service available");
    case DuplicateItem: return QStringLiteral("the item already exists");
    case ItemNotFound: return QStringLiteral("the item could not be found");
    case Failed: return QStringLiteral("keychain failure");
    default: return QStringLiteral("status %1").arg(status);
    }
}
