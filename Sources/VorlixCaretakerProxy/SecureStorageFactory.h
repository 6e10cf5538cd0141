#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QString>

class ISecureStorage;

namespace RVL_GLOBALS
{
// The internet domain that the keyring item names of the web UI's four login
// cookies are formed from: "<domain>.key.1" ... "<domain>.key.4".
extern VORLIXCARETAKERPROXY_EXPORT const char* const gLoginItemDomain;
}

// Makes the platform's secure storage and keeps the application identity in
// "appdata.bin" of the user-data folder (mode 0600; its content never goes
// to the log).
class VORLIXCARETAKERPROXY_EXPORT SecureStorageFactory
{
public:
    // The kind ("Cookies" or empty) is not used. The caller frees the result
    // with Delete().
    static ISecureStorage* CreateSecureStorage(const QString& aServiceName, const QString& aKind,
                                               const QString& aIdentity);
    static QString ReadApplicationIdentity();
    static void SaveApplicationIdentity(const QString& aIdentity);
    // keep false: deletes the file when it exists; true: nothing.
    static void ClearApplicationIdentity(bool aKeep);
    static QString ApplicationIdentityPath();

    // The keyring item name of login cookie 1 to 4.
    static QString LoginItemName(int aNumber);

};
