#pragma once

#include "NetworkConfiguration.h"

#include <QHash>

namespace Platform {

// A network configuration that tests drive: interfaces, services and
// addresses are set here; SetAddresses() and RemoveInterface() announce the
// changed key when watching.
class FakeNetworkConfiguration : public NetworkConfiguration
{
    Q_OBJECT
public:
    using NetworkConfiguration::NetworkConfiguration;

    bool failing = false; // every query answers nothing
    // What DhcpRenewCommand() answers for a valid name.
    QString dhcpProgram = QStringLiteral("/usr/bin/true");

    // Adds an interface; with a service id it is also in the service order.
    void AddInterface(const QString& name, const QString& serviceId = QString(),
                      const QString& type = QStringLiteral("Ethernet"));
    void RemoveInterface(const QString& name);
    // Whether an added interface is up, and the addresses Interfaces() lists
    // for it (an added interface is up, without addresses).
    void SetInterfaceState(const QString& name, bool up, const QStringList& addresses);
    // Sets the addresses of a service's IPv4 state key and announces it.
    void SetAddresses(const QString& serviceId, const QStringList& addresses);
    // Announces keys without changing anything.
    void Announce(const QStringList& keys);
    bool IsWatching() const { return iWatching; }

    std::optional<QVector<NetworkService>> ServiceOrder() const override;
    std::optional<QVector<NetworkInterfaceInfo>> Interfaces() const override;
    std::optional<QStringList> IPv4Addresses(const QString& stateKey) const override;
    bool StartWatching() override { iWatching = true; return !failing; }
    void StopWatching() override { iWatching = false; }
    std::optional<QPair<QString, QStringList>> DhcpRenewCommand(const QString& interfaceName) const override;

private:
    QVector<NetworkInterfaceInfo> iInterfaces;
    QVector<NetworkService> iServices;
    QHash<QString, QStringList> iAddresses; // by state key
    bool iWatching = false;
};

} // namespace Platform
