// Proxy credentials of the core manager: the user's entries go into the
// network layer at once and into the preferences and the keyring; an
// authentication failure of a service clears them in the network layer.
// Passwords are never logged.
#include "CaretakerManager.h"

#include "IProxyPasswordStorage.h"
#include "Log.h"
#include "NetworkAccessManager.h"
#include "ProxyChain.h"

void CaretakerManager::SetProxyUserAndPassword(const QString& aUser, const QString& aPassword, bool aRequiresPassword)
{
    if (!iNetworkAccess)
        return;
    ProxyChain chain = iNetworkAccess->ChainedProxy();
    chain.SetUsername(aUser);
    chain.SetPassword(aPassword);
    chain.SetProxyRequiresPassword(aRequiresPassword);
    iNetworkAccess->SetChainedProxy(chain);
    if (!aPassword.isEmpty() && iProxyPasswordStorage)
        chain.StoreSettings(iPreferences, *iProxyPasswordStorage);
}

bool CaretakerManager::GetProxyCredentials(QString& aUser, QString& aPassword) const
{
    if (!iNetworkAccess)
        return false;
    const ProxyChain chain = iNetworkAccess->ChainedProxy();
    if (!chain.IsProxyRequiresPassword())
        return false;
    aUser = chain.Username();
    aPassword = chain.Password();
    return true;
}
