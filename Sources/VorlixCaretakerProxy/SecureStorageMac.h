#pragma once

#include "ISecureStorage.h"
#include "VorlixCaretakerProxyExport.h"

#include <memory>

namespace Platform {
class IKeychain;
}

// The secure storage over the user's keyring: one generic password item per
// service name and key, holding the value as UTF-8 text. Keeps no keyring
// state between calls (a KeyChainAccessor per operation). Keyring failures
// are logged with their real status; values and the application identity
// never reach the log.
class VORLIXCARETAKERPROXY_EXPORT SecureStorageMac : public ISecureStorage
{
public:
    // A non-empty identity is set as the running program's trusted-application data.
    SecureStorageMac(const QString& aServiceName, const QString& aIdentity,
                     std::shared_ptr<Platform::IKeychain> aKeychain);
    ~SecureStorageMac() override;

    void StoreValue(const QString& aKey, const QString& aName, const QByteArray& aValue) override;
    QByteArray RetrieveValue(const QString& aKey, const QString& aName) const override;
    void RemoveItem(const QString& aKey) override;
    QString ApplicationIdentity() const override;
    void Delete() override;

private:
    QString iServiceName;
    std::shared_ptr<Platform::IKeychain> iKeychain;
};
