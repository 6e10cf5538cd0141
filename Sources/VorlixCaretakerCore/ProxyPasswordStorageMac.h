#pragma once

#include "IProxyPasswordStorage.h"
#include "VorlixCaretakerCoreExport.h"

class ISecureStorage;

// The proxy password kept in the secure storage of a service name (the
// program's name): one item per proxy user name. Also removes the web UI's
// four login-cookie items and gives the storage's application identity.
class VORLIXCARETAKERCORE_EXPORT ProxyPasswordStorageMac : public IProxyPasswordStorage
{
public:
    // Creates the secure storage with the identity read from "appdata.bin".
    explicit ProxyPasswordStorageMac(const QString& aServiceName);
    ~ProxyPasswordStorageMac() override;

    void StorePassword(const QString& aUser, const QString& aPassword) override;
    QString RetrievePassword(const QString& aUser) const override;
    void RemoveLoginItems() override;
    QString ApplicationIdentity() const override;
    void Delete() override;

private:
    ISecureStorage* iStorage;
};
