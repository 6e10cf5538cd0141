#pragma once
// SecretServiceKeychain: the Linux back end of IKeychain. Items live in the
// desktop's Secret Service (the login keyring), reached through QtKeychain;
// an item's attributes are the service name and the account, its secret the
// data (stored as text when it is valid UTF-8, so keyring tools show it).
// There is no plain-file fallback: without a reachable Secret Service every
// operation answers KeychainStatus::NotAvailable or Failed.
//
// Differences from a keychain with access lists: the Secret Service has no
// per-program access list, so any program of the user's session that may
// open the unlocked keyring can read the items; the label is chosen by
// QtKeychain. The trusted-application data is held for the life of the
// process: it is what SetTrustedApplicationData set, or, before that, a
// random text made on first use, so that a saved identity can be set again
// at the next start.
//
// QtKeychain works asynchronously; each operation waits for its answer in a
// local event loop that excludes user input (at most timeoutMs, then Failed).
// Use it from a thread with an event loop (the main thread).
#include "PlatformDBusExport.h"
#include "PlatformKeychain.h"

namespace Platform {

class PLATFORMDBUS_EXPORT SecretServiceKeychain : public IKeychain
{
public:
    SecretServiceKeychain();

    int FindGenericPassword(const QString& service, const QString& account, QByteArray* data) override;
    int AddGenericPassword(const QString& service, const QString& account, const QString& label,
                           const QByteArray& data) override;
    int ModifyGenericPassword(const QString& service, const QString& account, const QByteArray& data) override;
    int DeleteGenericPassword(const QString& service, const QString& account) override;
    int SetTrustedApplicationData(const QByteArray& data) override;
    int CopyTrustedApplicationData(QByteArray* data) override;

    void SetTimeout(int timeoutMs) { iTimeoutMs = timeoutMs; }
    // The QtKeychain error text of the last failed operation (no secrets).
    QString LastErrorText() const { return iLastError; }

private:
    int Write(const QString& service, const QString& account, const QByteArray& data);

    int iTimeoutMs = 60000;
    QByteArray iTrustedData;
    QString iLastError;
};

} // namespace Platform
