#pragma once
// IKeychain: the keychain operations the secure storage needs of the platform
// (generic password items found by service name and account, and the
// trusted-application data of the running program).
//
// Back ends: SecretServiceKeychain (the desktop's Secret Service, for the
// program) and FakeKeychain (in memory, for tests). Every operation is
// synchronous and answers a status: KeychainStatus::Success (0), ItemNotFound
// (-25300) when no item matches, or another negative number for a failure.
//
// IKeychain::Create() gives the Secret Service back end (one for the
// process: it holds the trusted-application data) unless a test has
// installed a factory (ScopedFactory with a FakeKeychain, see
// PlatformFactory.h).
#include "PlatformDBusExport.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace Platform {

namespace KeychainStatus {
enum : int {
    Success = 0,
    UserCanceled = -128,       // the user refused a prompt
    Unimplemented = -4,        // the back end cannot do this
    AuthFailed = -25293,       // access denied
    NotAvailable = -25291,     // no keychain service reachable
    DuplicateItem = -25299,    // an item with this service and account exists
    ItemNotFound = -25300,     // no item with this service and account
    Failed = -25308,           // any other failure (see the back end's log)
};
// A short English description of a status, for log lines.
PLATFORMDBUS_EXPORT QString Describe(int status);
} // namespace KeychainStatus

class PLATFORMDBUS_EXPORT IKeychain
{
public:
    using Factory = std::function<std::shared_ptr<IKeychain>()>;
    static std::shared_ptr<IKeychain> Create();
    static Factory SetFactory(Factory factory);

    virtual ~IKeychain();

    // Copies the data of the item (service, account) into *data.
    virtual int FindGenericPassword(const QString& service, const QString& account, QByteArray* data) = 0;
    // Creates an item; DuplicateItem when one exists. The label is shown by
    // keychain tools where the back end supports it.
    virtual int AddGenericPassword(const QString& service, const QString& account, const QString& label,
                                   const QByteArray& data) = 0;
    // Replaces the data of an existing item; ItemNotFound when there is none.
    virtual int ModifyGenericPassword(const QString& service, const QString& account, const QByteArray& data) = 0;
    virtual int DeleteGenericPassword(const QString& service, const QString& account) = 0;

    // The data by which the keychain recognises the running program as a
    // trusted application.
    virtual int SetTrustedApplicationData(const QByteArray& data) = 0;
    virtual int CopyTrustedApplicationData(QByteArray* data) = 0;
};

} // namespace Platform
