#include "FakeKeychain.h"

int FakeKeychain::FindGenericPassword(const QString& service, const QString& account, QByteArray* data)
{
    ++iCalls;
    if (iFailure != KeychainStatus::Success)
        return iFailure;
    const auto it = iItems.constFind(qMakePair(service, account));
    if (it == iItems.constEnd())
        return KeychainStatus::ItemNotFound;
    if (data)
        *data = it->data;
    return KeychainStatus::Success;
}

int FakeKeychain::AddGenericPassword(const QString& service, const QString& account, const QString& label,
                                     const QByteArray& data)
{
    ++iCalls;
    if (iFailure != KeychainStatus::Success)
        return iFailure;
    const auto key = qMakePair(service, account);
    if (iItems.contains(key))
        return KeychainStatus::DuplicateItem;
    iItems.insert(key, Item{label, data});
    return KeychainStatus::Success;
}

int FakeKeychain::ModifyGenericPassword(const QString& service, const QString& account, const QByteArray& data)
{
    ++iCalls;
    if (iFailure != KeychainStatus::Success)
        return iFailure;
    const auto it = iItems.find(qMakePair(service, account));
    if (it == iItems.end())
        return KeychainStatus::ItemNotFound;
    it->data = data;
    return KeychainStatus::Success;
}

int FakeKeychain::DeleteGenericPassword(const QString& service, const QString& account)
{
    ++iCalls;
    if (iFailure != KeychainStatus::Success)
        return iFailure;
    return iItems.remove(qMakePair(service, account)) > 0 ? int(KeychainStatus::Success)
                                                          : int(KeychainStatus::ItemNotFound);
}

int FakeKeychain::SetTrustedApplicationData(const QByteArray& data)
{
    ++iCalls;
    if (iFailure != KeychainStatus::Success)
        return iFailure;
    iTrusted = data;
    return KeychainStatus::Success;
}

int FakeKeychain::CopyTrustedApplicationData(QByteArray* data)
{
    ++iCalls;
    if (iFailure != KeychainStatus::Success)
        return iFailure;
    if (data)
        *data = iTrusted;
    return KeychainStatus::Success;
}

bool FakeKeychain::Contains(const QString& service, const QString& account) const
{
    return iItems.contains(qMakePair(service, account));
}

QByteArray FakeKeychain::Data(const QString& service, const QString& account) const
{
    return iItems.value(qMakePair(service, account)).data;
}

QString FakeKeychain::Label(const QString& service, const QString& account) const
{
    return iItems.value(qMakePair(service, account)).label;
}

void FakeKeychain::Clear()
{
    iItems.clear();
    iTrusted.clear();
}
