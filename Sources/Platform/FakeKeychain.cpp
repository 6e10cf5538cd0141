/*
 * Keeps items in a map keyed by service and account, with the trusted application data held apart
 * from them. Each keychain operation counts itself first, then asks Failure for a scripted status,
 * and touches the data only when there is none. The test accessors skip both steps, so they still
 * show the contents during a scripted failure and leave the count alone.
 */
#include "FakeKeychain.h"

namespace Platform {

int FakeKeychain::Failure(Operation operation) const
{
    // A failure aimed at Add leaves the other operations working; AnyOperation hits them all.
    if (iFailing == AnyOperation || iFailing == operation)
        return iFailure;
    return KeychainStatus::Success;
}

int FakeKeychain::FindGenericPassword(const QString& service, const QString& account, QByteArray* data)
{
    ++iCalls;
    // Any nonzero status ends the call here, so Success has to be zero for the lookup to be
    // reached.
    if (const int failure = Failure(Find))
        return failure;
    const auto it = iItems.constFind(qMakePair(service, account));
    if (it == iItems.constEnd())
        return KeychainStatus::ItemNotFound;
    // A null pointer turns the call into a plain existence check.
    if (data)
        *data = it->data;
    return KeychainStatus::Success;
}

int FakeKeychain::AddGenericPassword(const QString& service, const QString& account, const QString& label,
                                     const QByteArray& data)
{
    ++iCalls;
    if (const int failure = Failure(Add))
        return failure;
    const auto key = qMakePair(service, account);
    // The stored label and data stay as they were; replacing data takes ModifyGenericPassword.
    if (iItems.contains(key))
        return KeychainStatus::DuplicateItem;
    iItems.insert(key, Item{label, data});
    return KeychainStatus::Success;
}

int FakeKeychain::ModifyGenericPassword(const QString& service, const QString& account, const QByteArray& data)
{
    ++iCalls;
    if (const int failure = Failure(Modify))
        return failure;
    const auto it = iItems.find(qMakePair(service, account));
    if (it == iItems.end())
        return KeychainStatus::ItemNotFound;
    // The label given when the item was added is kept.
    it->data = data;
    return KeychainStatus::Success;
}

int FakeKeychain::DeleteGenericPassword(const QString& service, const QString& account)
{
    ++iCalls;
    if (const int failure = Failure(Remove))
        return failure;
    return iItems.remove(qMakePair(service, account)) > 0 ? int(KeychainStatus::Success)
                                                          : int(KeychainStatus::ItemNotFound);
}

int FakeKeychain::SetTrustedApplicationData(const QByteArray& data)
{
    ++iCalls;
    // Setting and copying share one operation value, so a scripted failure hits both.
    if (const int failure = Failure(TrustedData))
        return failure;
    iTrusted = data;
    return KeychainStatus::Success;
}

int FakeKeychain::CopyTrustedApplicationData(QByteArray* data)
{
    ++iCalls;
    if (const int failure = Failure(TrustedData))
        return failure;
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
    // A missing item yields an empty array, just like an item stored with empty data; Contains
    // tells them apart.
    return iItems.value(qMakePair(service, account)).data;
}

QString FakeKeychain::Label(const QString& service, const QString& account) const
{
    return iItems.value(qMakePair(service, account)).label;
}

void FakeKeychain::Clear()
{
    // The call count and the scripted failure survive a clear.
    iItems.clear();
    iTrusted.clear();
}

} // namespace Platform
