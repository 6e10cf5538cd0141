/*
 * Keeps proxy passwords by passing each call on to an ISecureStorage that the object creates and
 * owns, converting between QString and UTF-8 bytes on the way.
 */
#include "ProxyPasswordStorageMac.h"

#include "ISecureStorage.h"
#include "SecureStorageFactory.h"

ProxyPasswordStorageMac::ProxyPasswordStorageMac(const QString& aServiceName)
    : iStorage(SecureStorageFactory::CreateSecureStorage(aServiceName, QString(),
                                                         SecureStorageFactory::ReadApplicationIdentity()))
{
}

ProxyPasswordStorageMac::~ProxyPasswordStorageMac()
{
    if (iStorage)
        iStorage->Delete();
}

void ProxyPasswordStorageMac::StorePassword(const QString& aUser, const QString& aPassword)
{
    // The user name fills both leading arguments; RetrievePassword must use the same pair to find
    // the item again.
    iStorage->StoreValue(aUser, aUser, aPassword.toUtf8());
}

QString ProxyPasswordStorageMac::RetrievePassword(const QString& aUser) const
{
    const QByteArray bytes = iStorage->RetrieveValue(aUser, aUser);
    if (bytes.isEmpty())
        return QString();
    // The password ends at the first NUL byte, if there is one: the bytes of "abc", a NUL and "x"
    // give "abc".
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

void ProxyPasswordStorageMac::RemoveLoginItems()
{
    for (int i = 1; i <= 4; ++i)
        iStorage->RemoveItem(SecureStorageFactory::LoginItemName(i));
}

QString ProxyPasswordStorageMac::ApplicationIdentity() const
{
    return iStorage->ApplicationIdentity();
}

void ProxyPasswordStorageMac::Delete()
{
    delete this;
}
