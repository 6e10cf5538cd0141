/*
 * Turns filled digests into the dictionaries stored under a service or a set's global settings.
 * The builders are independent of each other and keep no state: each starts from an empty map,
 * adds the keys its entity needs and leaves out optional ones that are empty or 0. Some keys also
 * depend on the system version number that is passed in. Addresses become dotted text through one
 * shared helper.
 */
#include "SCDigest.h"

#include "SCSchema.h"

namespace SCDigest {

namespace {
// The proxy kinds in the order of SCProxiesDigest::proxies.
const char* const kProxyKinds[] = {"FTP", "Gopher", "HTTP", "HTTPS", "RTSP", "SOCKS"};

// Gives the numbers and flags of these entities one variant type, qlonglong, whatever type the
// digest field has.
QVariant Number(long aValue)
{
    return QVariant::fromValue<qlonglong>(aValue);
}
} // namespace

QString EntityKey(EntityKind aKind)
{
    switch (aKind) {
    case EntityKind::Interface:
        return SCSchema::kSCEntNetInterface;
    case EntityKind::Proxies:
        return SCSchema::kSCEntNetProxies;
    case EntityKind::DNS:
        return SCSchema::kSCEntNetDNS;
    case EntityKind::IPv4:
        return SCSchema::kSCEntNetIPv4;
    case EntityKind::Ethernet:
        return SCSchema::kSCEntNetEthernet;
    case EntityKind::AppleTalk:
        return SCSchema::kSCEntNetAppleTalk;
    }
    // Reached only with a value outside the enumeration; the empty key then stands for no entity.
    return QString();
}

QVariantMap InterfaceEntity(const SCInterfaceDigest& aDigest)
{
    QVariantMap entity;
    // These four keys are written even when their fields are empty; the ones further down are
    // optional.
    entity.insert(SCSchema::kSCPropNetInterfaceDeviceName, aDigest.deviceName);
    entity.insert(SCSchema::kSCPropUserDefinedName, aDigest.userDefinedName);
    entity.insert(SCSchema::kSCPropNetInterfaceHardware, aDigest.hardware);
    entity.insert(SCSchema::kSCPropNetInterfaceType, aDigest.type);
    if (aDigest.hardware == SCSchema::kSCEntNetModem && aDigest.supportsModemOnHold)
        entity.insert(SCSchema::kSCPropNetInterfaceSupportsModemOnHold, Number(1));
    if (!aDigest.subType.isEmpty())
        entity.insert(SCSchema::kSCPropNetInterfaceSubType, aDigest.subType);
    if (!aDigest.hardwareVariant.isEmpty())
        entity.insert(SCSchema::kHardwareVariant, aDigest.hardwareVariant);
    return entity;
}

QVariantMap ProxiesEntity(const SCProxiesDigest& aDigest, int aSystemVersion)
{
    QVariantMap entity;
    if (!aDigest.exceptionsList.isEmpty())
        entity.insert(SCSchema::kSCPropNetProxiesExceptionsList, aDigest.exceptionsList);
    entity.insert(SCSchema::kSCPropNetProxiesFTPPassive, Number(aDigest.ftpPassive ? 1 : 0));
    for (size_t i = 0; i < aDigest.proxies.size(); ++i) {
        const SCProxyDigest& proxy = aDigest.proxies[i];
        // An entirely unset proxy is left out only above 0x102F, that is from 0x1030 on. For a
        // lower number, such as 0x0610, it is still written, as its Enable key with 0.
        if (proxy.port == 0 && !proxy.enabled && proxy.host.isEmpty() && aSystemVersion > 0x102F)
            continue;
        // The index ties the digest's array to kProxyKinds, so both must keep the same order.
        // Index 2 gives HTTPEnable, HTTPProxy and HTTPPort.
        const QString kind = QLatin1String(kProxyKinds[i]);
        entity.insert(kind + QStringLiteral("Enable"), Number(proxy.enabled ? 1 : 0));
        // Host and port are judged separately from the flag: an enabled proxy without a host gets
        // Enable 1 and no Proxy key.
        if (!proxy.host.isEmpty())
            entity.insert(kind + QStringLiteral("Proxy"), proxy.host);
        if (proxy.port != 0)
            entity.insert(kind + QStringLiteral("Port"), Number(proxy.port));
    }
    if (aSystemVersion >= 0x1040) {
        entity.insert(SCSchema::kSCPropNetProxiesExcludeSimpleHostnames, Number(aDigest.excludeSimpleHostnames ? 1 : 0));
        entity.insert(SCSchema::kSCPropNetProxiesProxyAutoDiscoveryEnable, Number(aDigest.proxyAutoDiscovery ? 1 : 0));
    }
    return entity;
}

// With neither servers nor search domains the result is an empty dictionary. Servers keep the
// order of the digest.
QVariantMap DNSEntity(const SCDNSDigest& aDigest)
{
    QVariantMap entity;
    if (!aDigest.serverAddresses.isEmpty()) {
        QStringList servers;
        for (quint32 address : aDigest.serverAddresses)
            servers.append(SCFCreateStringWithInetAddress(address));
        entity.insert(SCSchema::kSCPropNetDNSServerAddresses, servers);
    }
    if (!aDigest.searchDomains.isEmpty())
        entity.insert(SCSchema::kSCPropNetDNSSearchDomains, aDigest.searchDomains);
    return entity;
}

QVariantMap IPv4Entity(const SCIPv4Digest& aDigest)
{
    QVariantMap entity;
    entity.insert(SCSchema::kSCPropNetIPv4ConfigMethod, aDigest.configMethod);
    if (!aDigest.dhcpClientId.isEmpty())
        entity.insert(SCSchema::kSCPropNetIPv4DHCPClientID, aDigest.dhcpClientId);
    // Address and mask are stored as lists of one text each, while the router below is a single
    // text. A value of 0 means not set and leaves its key out.
    if (aDigest.address != 0)
        entity.insert(SCSchema::kSCPropNetIPv4Addresses, QStringList(SCFCreateStringWithInetAddress(aDigest.address)));
    if (aDigest.subnetMask != 0)
        entity.insert(SCSchema::kSCPropNetIPv4SubnetMasks, QStringList(SCFCreateStringWithInetAddress(aDigest.subnetMask)));
    if (aDigest.router != 0)
        entity.insert(SCSchema::kSCPropNetIPv4Router, SCFCreateStringWithInetAddress(aDigest.router));
    return entity;
}

QVariantMap EthernetEntity(const SCEthernetDigest& aDigest)
{
    QString text;
    // Each byte becomes two lowercase hex digits, zero-filled, and a colon: 0x0A gives "0a:". The
    // array always has six bytes, so there is always one trailing colon to chop, and the text is
    // 17 characters long.
    for (std::uint8_t byte : aDigest.hardwareAddress)
        text += QStringLiteral("%1:").arg(byte, 2, 16, QLatin1Char('0'));
    text.chop(1);
    return QVariantMap{{SCSchema::kSCPropMACAddress, text}};
}

QVariantMap GlobalIPv4Entity(const SCIPv4GlobalDigest&, int aSystemVersion)
{
    QVariantMap entity{{SCSchema::kSCPropNetServiceOrder, QStringList()}};
    // Decided by the version number alone; the digest has no fields to read.
    if (aSystemVersion < 0x1050)
        entity.insert(SCSchema::kSCPropNetPPPOverridePrimary, Number(0));
    return entity;
}

QVariantMap SCCreateAppleTalkEntity(const SCAppleTalkDigest& aDigest)
{
    QVariantMap entity;
    if (!aDigest.active)
        entity.insert(SCSchema::kSCResvInactive, Number(1));
    return entity;
}

// Takes the highest byte first: 0xC0A80001 gives 192.168.0.1. The value must be in host byte
// order; on a little-endian machine one in network order would come out reversed, as 1.0.168.192.
QString SCFCreateStringWithInetAddress(quint32 aAddress)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg((aAddress >> 24) & 0xFF)
        .arg((aAddress >> 16) & 0xFF)
        .arg((aAddress >> 8) & 0xFF)
        .arg(aAddress & 0xFF);
}

} // namespace SCDigest
