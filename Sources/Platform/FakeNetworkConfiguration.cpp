/*
 * Keeps a network setup in memory: tests change it, and the queries return copies, or nullopt
 * while failing is set. Service addresses are stored by IPv4 state key, apart from the interface
 * entries, and changes to them go out through Announce, which emits only while watching.
 */
#include "FakeNetworkConfiguration.h"

namespace Platform {

void FakeNetworkConfiguration::AddInterface(const QString& name, const QString& serviceId, const QString& type)
{
    // Names are not checked for duplicates: adding one twice gives two entries, and
    // RemoveInterface drops both.
    iInterfaces.append({ name, type, QStringLiteral("02:00:00:00:00:01"), true, {} });
    if (!serviceId.isEmpty())
        iServices.append({ serviceId, name, name });
}

void FakeNetworkConfiguration::RemoveInterface(const QString& name)
{
    QStringList keys;
    // Walking backwards keeps removeAt from shifting entries not yet visited, and prepending
    // restores service order: s2 then s1 are found, and the keys end up as s1, s2.
    for (int i = iServices.size() - 1; i >= 0; --i) {
        if (iServices[i].interfaceName == name) {
            keys.prepend(IPv4StateKey(iServices[i].serviceId));
            iAddresses.remove(keys.first());
            iServices.removeAt(i);
        }
    }
    for (int i = iInterfaces.size() - 1; i >= 0; --i) {
        if (iInterfaces[i].name == name)
            iInterfaces.removeAt(i);
    }
    // Announced last, so a directly connected slot that queries back sees the finished removal.
    if (!keys.isEmpty())
        Announce(keys);
}

void FakeNetworkConfiguration::SetInterfaceState(const QString& name, bool up, const QStringList& addresses)
{
    for (NetworkInterfaceInfo& info : iInterfaces) {
        if (info.name == name) {
            info.up = up;
            // These addresses feed Interfaces() alone; IPv4Addresses() does not change and nothing
            // is announced.
            info.addresses = addresses;
        }
    }
}

void FakeNetworkConfiguration::SetAddresses(const QString& serviceId, const QStringList& addresses)
{
    iAddresses.insert(IPv4StateKey(serviceId), addresses);
    Announce({ IPv4StateKey(serviceId) });
}

void FakeNetworkConfiguration::Announce(const QStringList& keys)
{
    if (iWatching)
        Q_EMIT ipv4StateChanged(keys);
}

std::optional<QVector<NetworkService>> FakeNetworkConfiguration::ServiceOrder() const
{
    if (failing)
        return std::nullopt;
    return iServices;
}

std::optional<QVector<NetworkInterfaceInfo>> FakeNetworkConfiguration::Interfaces() const
{
    if (failing)
        return std::nullopt;
    return iInterfaces;
}

std::optional<QStringList> FakeNetworkConfiguration::IPv4Addresses(const QString& stateKey) const
{
    if (failing)
        return std::nullopt;
    // An unknown key gives an empty list, so nullopt is left to mean a failed query.
    return iAddresses.value(stateKey);
}

std::optional<QPair<QString, QStringList>> FakeNetworkConfiguration::DhcpRenewCommand(const QString& interfaceName) const
{
    if (failing || !IsValidInterfaceName(interfaceName))
        return std::nullopt;
    return qMakePair(dhcpProgram, QStringList { QStringLiteral("renew"), interfaceName });
}

} // namespace Platform
