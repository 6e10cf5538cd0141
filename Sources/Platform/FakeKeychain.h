#pragma once
// FakeKeychain: an in-memory IKeychain for tests. Items are kept per service
// name and account with their label; SetFailure(status) makes every
// following operation answer that status without touching the items (for
// example KeychainStatus::NotAvailable for a keyring that cannot be reached),
// SetFailure(KeychainStatus::Success) ends that.
//
// Usage:
//     auto keychain = std::make_shared<Platform::FakeKeychain>();
//     Platform::ScopedFactory<Platform::IKeychain> guard(keychain);
//     ... code under test stores and reads secrets ...
//     QCOMPARE(keychain->Data("MyService", "alice"), QByteArray("s3cret"));
#include "PlatformKeychain.h"

#include <QMap>
#include <QPair>

namespace Platform {

class FakeKeychain : public IKeychain
{
public:
    enum Operation { AnyOperation, Find, Add, Modify, Remove, TrustedData };

    struct Item
    {
        QString label;
        QByteArray data;
    };

    int FindGenericPassword(const QString& service, const QString& account, QByteArray* data) override;
    int AddGenericPassword(const QString& service, const QString& account, const QString& label,
                           const QByteArray& data) override;
    int ModifyGenericPassword(const QString& service, const QString& account, const QByteArray& data) override;
    int DeleteGenericPassword(const QString& service, const QString& account) override;
    int SetTrustedApplicationData(const QByteArray& data) override;
    int CopyTrustedApplicationData(QByteArray* data) override;

    void SetFailure(int status, Operation operation = AnyOperation)
    {
        iFailure = status;
        iFailing = operation;
    }
    // Test view of the contents.
    bool Contains(const QString& service, const QString& account) const;
    QByteArray Data(const QString& service, const QString& account) const;
    QString Label(const QString& service, const QString& account) const;
    int Count() const { return iItems.size(); }
    QByteArray TrustedApplicationData() const { return iTrusted; }
    int Calls() const { return iCalls; }
    void Clear();

private:
    QMap<QPair<QString, QString>, Item> iItems;
    QByteArray iTrusted;
    int Failure(Operation operation) const;

    int iFailure = KeychainStatus::Success;
    Operation iFailing = AnyOperation;
    int iCalls = 0;
};

} // namespace Platform
