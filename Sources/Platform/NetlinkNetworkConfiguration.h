#pragma once

#include "PlatformExport.h"
#include "NetworkConfiguration.h"

class QSocketNotifier;

namespace Platform {

// The network configuration of a Linux machine.
//
// - Interfaces and addresses come from getifaddrs() of the calling thread's
//   network namespace.
// - A service is an interface that is administratively up: some network
//   manager (or the administrator) has taken it in hand. Its service id is
//   the interface name; services are ordered by interface index.
// - Change notices come from an rtnetlink socket (IPv4 address and link
//   groups) read through a QSocketNotifier; each notice names the IPv4 state
//   key of the interface concerned. When the kernel reports lost notices
//   (ENOBUFS), every interface's key is reported.
// - DHCP renewal: "/usr/bin/nmcli device connect <name>" when NetworkManager's
//   client is installed, else "/usr/bin/networkctl renew <name>".
class PLATFORM_EXPORT NetlinkNetworkConfiguration : public NetworkConfiguration
{
    Q_OBJECT
public:
    explicit NetlinkNetworkConfiguration(QObject* parent = nullptr);
    ~NetlinkNetworkConfiguration() override;

    std::optional<QVector<NetworkService>> ServiceOrder() const override;
    std::optional<QVector<NetworkInterfaceInfo>> Interfaces() const override;
    std::optional<QStringList> IPv4Addresses(const QString& stateKey) const override;
    bool StartWatching() override;
    void StopWatching() override;
    std::optional<QPair<QString, QStringList>> DhcpRenewCommand(const QString& interfaceName) const override;

    // The service id of an IPv4 state key, empty when the key has another form.
    static QString ServiceIdOfKey(const QString& stateKey);

private:
    void OnReadable();

    int iSocket = -1;
    QSocketNotifier* iNotifier = nullptr;
};

} // namespace Platform
