#pragma once

#include "ProxyChain.h"
#include "VorlixCaretakerProxyExport.h"

#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QStringList>
#include <QUrl>

#include <functional>

// The program's one shared network access manager. It carries the upstream
// proxy settings and applies them to itself and to the whole process (the
// application proxy and the use of the system's proxy configuration),
// remembers the addresses of the network interface in use, counts the
// usable network interfaces, and can check whether the system proxy really
// needs the stored credentials.
class VORLIXCARETAKERPROXY_EXPORT NetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    // What the interface checks need to know of one network interface.
    struct InterfaceEntry
    {
        QString name;
        QString hardwareAddress;
        QNetworkInterface::InterfaceFlags flags;
        QList<QPair<QString, QString>> addresses; // address and netmask, as text
    };

    explicit NetworkAccessManager(QObject* parent);
    ~NetworkAccessManager() override;

    void SetChainedProxy(const ProxyChain& aChain);
    ProxyChain ChainedProxy() const { return iChain; }
    void ResetChainedProxy();
    void SetProxyMethod();
    void ListProxies() const;
    void CheckIfProxyRequiresPassword();
    bool HasSameIPAddresses(const QStringList& aAddresses) const;
    bool IsPNDConfiguration() const;
    NetworkAccessManager* Clone(QObject* parent) const;

    static int CountAvailableInterfaces();
    static void ResetSystemConigurationSettings();

    // Records the addresses of the named interface (none when it does not exist).
    void RecordInterfaceAddresses(const QString& aInterfaceName);
    QStringList InterfaceAddresses() const { return iInterfaceAddresses; }
    // The interface that carries the default route: the manager's network
    // configuration on this platform.
    static QString DefaultRouteInterface();

    // Up, not loopback, with at least one address and none on a device link
    // (169.254.255.x): a way to the internet.
    static bool IsUsableInterface(const InterfaceEntry& aEntry);
    // How many up, not loopback interfaces are usable. Logs under aFunction
    // how many interfaces there are (Debug) and each up one with its
    // addresses (at aDetailLevel, LoggerDefs::Debug or LoggerDefs::Trace).
    static int CountUsableInterfaces(const char* aFunction, int aDetailLevel);
    // The computer's interfaces (or, in tests, the injected list).
    static QList<InterfaceEntry> AllInterfaces();
    static void SetInterfaceSource(std::function<QList<InterfaceEntry>()> aSource);

    // The root page of a well-known public web site, fetched over plain http
    // by the internet test and the proxy-password check: the setting
    // [Environment] InternetTestUrl of prefs.ini, else kDefaultPublicSite.
    static QUrl PublicSiteUrl();
    static const char* const kDefaultPublicSite;

private slots:
    void onCheckIfProxyRequiresPassword();

private:
    ProxyChain iChain;
    bool iSystemProxyInUse = false;
    QStringList iInterfaceAddresses;
};
