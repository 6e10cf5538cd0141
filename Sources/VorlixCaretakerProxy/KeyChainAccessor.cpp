/*
 * Wraps a keyring for one service name and hands back the keyring's own status codes. Methods that
 * reach the keyring directly first check the pointer and answer NotAvailable, or a null text,
 * without one. The compound operations (SetPassword, RemoveEntry) look the item up first and let
 * that status decide what follows.
 */
#include "KeyChainAccessor.h"

#include "Log.h"
#include "PlatformKeychain.h"

namespace KeychainStatus = Platform::KeychainStatus;

KeyChainAccessor::KeyChainAccessor(const QString& aServiceName, Platform::IKeychain* aKeychain)
    : iServiceName(aServiceName)
    , iKeychain(aKeychain)
{
}

// The service comes from the caller here, while lookups use iServiceName: an item added under
// another service is not found by the other methods. The keyring takes its arguments in a
// different order, and three of them are plain strings, so a swap would still compile.
int KeyChainAccessor::AddGenericPassword(const QByteArray& aData, const QString& aAccount, const QString& aLabel,
                                         const QString& aService)
{
    if (!iKeychain)
        return KeychainStatus::NotAvailable;
    return iKeychain->AddGenericPassword(aService, aAccount, aLabel, aData);
}

int KeyChainAccessor::StorePasswordKeychain(const QByteArray& aData, const QString& aAccount)
{
    return AddGenericPassword(aData, aAccount, iServiceName, iServiceName);
}

int KeyChainAccessor::GetPasswordKeychain(QByteArray* aData, const QString& aAccount)
{
    if (!iKeychain)
        return KeychainStatus::NotAvailable;
    return iKeychain->FindGenericPassword(iServiceName, aAccount, aData);
}

int KeyChainAccessor::ChangePasswordKeychain(const QString& aAccount, const QByteArray& aData)
{
    if (!iKeychain)
        return KeychainStatus::NotAvailable;
    return iKeychain->ModifyGenericPassword(iServiceName, aAccount, aData);
}

int KeyChainAccessor::SetPassword(const QByteArray& aData, const QString& aAccount)
{
    // The null pointer asks for presence alone; the data is not wanted.
    const int found = GetPasswordKeychain(nullptr, aAccount);
    if (found == KeychainStatus::ItemNotFound)
        return StorePasswordKeychain(aData, aAccount);
    if (found == KeychainStatus::Success)
        return ChangePasswordKeychain(aAccount, aData);
    // Other statuses, NotAvailable among them, go back as they are with nothing written.
    return found;
}

QString KeyChainAccessor::Password(const QString& aAccount, int* aStatus)
{
    QByteArray data;
    const int status = GetPasswordKeychain(&data, aAccount);
    RD_TRACE(QStringLiteral("getting password: %1").arg(status));
    // Handed out before the success check, so the caller learns why a null text came back.
    if (aStatus)
        *aStatus = status;
    if (status != KeychainStatus::Success)
        return QString();
    RD_TRACE(QStringLiteral("key found"));
    QString text = QString::fromUtf8(data);
    if (text.isNull())
        text = QString(QLatin1String(""));   // found but empty: not null
    return text;
}

int KeyChainAccessor::RemoveEntry(const QString& aAccount)
{
    RD_TRACE(QStringLiteral("**%1**").arg(aAccount));
    // This lookup also covers a missing keyring: it answers NotAvailable, and the method returns
    // before iKeychain is used below.
    const int found = GetPasswordKeychain(nullptr, aAccount);
    if (found != KeychainStatus::Success)
        return found;
    RD_TRACE(QStringLiteral("removing %1").arg(aAccount));
    return iKeychain->DeleteGenericPassword(iServiceName, aAccount);
}

int KeyChainAccessor::SetApplicationIdentity(const QString& aIdentity)
{
    if (!iKeychain)
        return KeychainStatus::NotAvailable;
    return iKeychain->SetTrustedApplicationData(aIdentity.toLatin1());
}

// Reads Latin-1 because SetApplicationIdentity writes Latin-1; the two must change together. No
// status is given: a missing keyring and a failed read both yield a null text.
QString KeyChainAccessor::ApplicationIdentity()
{
    if (!iKeychain)
        return QString();
    QByteArray data;
    if (iKeychain->CopyTrustedApplicationData(&data) != KeychainStatus::Success)
        return QString();
    return QString::fromLatin1(data);
}
