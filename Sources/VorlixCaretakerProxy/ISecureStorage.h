#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QString>

// Small secrets of the user (the proxy password, the web UI's login
// cookies) kept in the user's keyring per service name and key. Made by
// SecureStorageFactory; freed through Delete(), not through the destructor.
class VORLIXCARETAKERPROXY_EXPORT ISecureStorage
{
public:
    virtual void StoreValue(const QString& aKey, const QString& aName, const QByteArray& aValue) = 0;
    // Empty when nothing is stored under the key or it cannot be read.
    virtual QByteArray RetrieveValue(const QString& aKey, const QString& aName) const = 0;
    virtual void RemoveItem(const QString& aKey) = 0;
    virtual QString ApplicationIdentity() const = 0;
    virtual void Delete() = 0;
    virtual ~ISecureStorage();
};
