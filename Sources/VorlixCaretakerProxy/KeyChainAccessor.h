#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QString>

namespace Platform {
class IKeychain;
}

// One keyring operation for one service name: generic password items found
// by service name and account, created with the service name as label, and
// the trusted-application data of the running program. Made for each
// operation and dropped right after it. Every operation answers the real
// status of what it did (KeychainStatus: 0 success, -25300 no such item).
class VORLIXCARETAKERPROXY_EXPORT KeyChainAccessor
{
public:
    // The keyring is not owned; it outlives the accessor.
    KeyChainAccessor(const QString& aServiceName, Platform::IKeychain* aKeychain);

    int AddGenericPassword(const QByteArray& aData, const QString& aAccount, const QString& aLabel,
                           const QString& aService);
    int StorePasswordKeychain(const QByteArray& aData, const QString& aAccount);
    int GetPasswordKeychain(QByteArray* aData, const QString& aAccount);
    int ChangePasswordKeychain(const QString& aAccount, const QByteArray& aData);
    // Creates the item, or replaces the data of an existing one.
    int SetPassword(const QByteArray& aData, const QString& aAccount);
    // The item's data as text; a null text when there is none. *aStatus is
    // the status of the lookup.
    QString Password(const QString& aAccount, int* aStatus);
    // Deletes the item: the status of the delete, or of the lookup when no
    // item was found.
    int RemoveEntry(const QString& aAccount);
    int SetApplicationIdentity(const QString& aIdentity);
    QString ApplicationIdentity();

    QString iServiceName;

private:
    Platform::IKeychain* iKeychain;
};
