/*
 * Joins the keychain interface to its back end: Create() gives one SecretServiceKeychain shared by
 * the process, or what an installed factory makes, and Describe() turns status numbers into log
 * text.
 */
#include "PlatformKeychain.h"

#include "PlatformFactory.h"
#include "SecretServiceKeychain.h"

namespace Platform {

IKeychain::~IKeychain() = default;

std::shared_ptr<IKeychain> IKeychain::Create()
{
    // The back end makes its trusted-application data at random when none is set, so a second
    // object would answer with different data.
    return PlatformFactory<IKeychain>::Shared<SecretServiceKeychain>();
}

IKeychain::Factory IKeychain::SetFactory(Factory factory)
{
    return PlatformFactory<IKeychain>::Set(std::move(factory));
}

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
    // An unlisted number stays readable: -50 gives "status -50".
    default: return QStringLiteral("status %1").arg(status);
    }
}

} // namespace Platform
