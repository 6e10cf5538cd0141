#pragma once

#include "IProxyPasswordStorage.h"
#include "VorlixCaretakerProxyExport.h"

#include <QString>

class IIniFileBase;

// How the program reaches the internet: directly, through the system's
// proxy configuration, or through one HTTP proxy (host, port, optional user
// name and password). Read from and stored into the group "Proxy" of the
// preferences; the password never goes into that file but into an
// IProxyPasswordStorage. A plain value; it does no networking itself.
class VORLIXCARETAKERPROXY_EXPORT ProxyChain
{
public:
    enum kProxyMethod : int
    {
        kDirect = 0,
        kAutoDetect = 1,
        kManual = 2,
        kAutomatic = 3
    };
    // Stored names, indexed by method.
    static const char* const kMethodNames[4];

    ProxyChain();
    ProxyChain(const QString& aHost, int aPort);
    ProxyChain(const ProxyChain& aOther) = default;
    ProxyChain& operator=(const ProxyChain& aOther) = default;
    ~ProxyChain() = default;

    bool operator==(const ProxyChain& aOther) const;
    bool operator!=(const ProxyChain& aOther) const { return !(*this == aOther); }

    const QString& Hostname() const { return iHost; }
    const QString& Hostdisplayname() const { return iDisplayHost; }
    int Port() const { return iPort; }
    const QString& Username() const { return iUser; }
    const QString& Password() const { return iPassword; }
    const QString& PAC() const { return iPac; }
    kProxyMethod Method() const { return iMethod; }
    QString MethodName() const;
    QString MethodString() const;
    bool IsProxyRequiresPassword() const { return iRequiresPassword; }

    void SetHostname(const QString& aHost);
    void SetPort(int aPort) { iPort = aPort; }
    void SetUsername(const QString& aUser) { iUser = aUser; }
    void SetPassword(const QString& aPassword) { iPassword = aPassword; }
    void SetPAC(const QString& aPac) { iPac = aPac; }
    void SetMethod(kProxyMethod aMethod) { iMethod = aMethod; }
    void SetMethodByName(const QString& aName);
    void SetProxyRequiresPassword(bool aRequires) { iRequiresPassword = aRequires; }

    void ReadSettings(const IIniFileBase& aFile, const IProxyPasswordStorage& aStorage);
    // True when a key was written (other than ProxyRequiresPassword) or the
    // password was stored.
    bool StoreSettings(IIniFileBase& aFile, IProxyPasswordStorage& aStorage) const;

private:
    QString iHost;
    int iPort = 0;
    QString iUser;
    QString iPassword;
    kProxyMethod iMethod = kDirect;
    QString iPac;
    QString iDisplayHost;
    bool iRequiresPassword = false;
};
