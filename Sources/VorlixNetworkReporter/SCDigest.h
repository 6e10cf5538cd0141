#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <cstdint>

// The contents of the entities the program writes, and how each becomes a
// dictionary of the preferences. A digest is cleared (default-constructed)
// before it is filled; a field left empty or 0 is left out of the entity
// where the rules below say so.
namespace SCDigest {

enum class EntityKind { Interface, Proxies, DNS, IPv4, Ethernet, AppleTalk };

// The entity's key in a service (or in a set's global settings).
QString EntityKey(EntityKind aKind);

struct SCInterfaceDigest
{
    QString deviceName;
    QString hardware;
    QString hardwareVariant;
    QString type;
    QString subType;
    QString userDefinedName;
    bool supportsModemOnHold = false;
};

struct SCProxyDigest
{
    bool enabled = false;
    QString host;
    quint16 port = 0;
};

struct SCProxiesDigest
{
    QStringList exceptionsList;
    bool ftpPassive = false;
    // FTP, Gopher, HTTP, HTTPS, RTSP and SOCKS, in this order.
    std::array<SCProxyDigest, 6> proxies;
    bool excludeSimpleHostnames = false;
    bool proxyAutoDiscovery = false;
};

struct SCDNSDigest
{
    QList<quint32> serverAddresses; // host byte order
    QStringList searchDomains;
};

struct SCIPv4Digest
{
    QString configMethod;
    quint32 address = 0; // host byte order; 0: none
    quint32 subnetMask = 0;
    quint32 router = 0;
    QString dhcpClientId;
};

struct SCEthernetDigest
{
    std::array<std::uint8_t, 6> hardwareAddress{};
};

// A set's global IPv4 settings. Their entity always starts with an empty
// service order (services are appended to it as they are added), so it
// carries nothing.
struct SCIPv4GlobalDigest
{
};

struct SCGlobalDigest
{
    SCIPv4GlobalDigest ipv4;
};

struct SCAppleTalkDigest
{
    bool active = false;
};

// Any entity's digest: the entity kind chooses the member that is read (for
// the IPv4 entity of a set's global settings, global.ipv4).
struct Digest
{
    SCInterfaceDigest interface;
    SCProxiesDigest proxies;
    SCDNSDigest dns;
    SCIPv4Digest ipv4;
    SCEthernetDigest ethernet;
    SCGlobalDigest global;
    SCAppleTalkDigest appleTalk;
};

// Each builder follows the rules of its entity; aSystemVersion is the
// system version number (0x1050 for 10.5).
QVariantMap InterfaceEntity(const SCInterfaceDigest& aDigest);
QVariantMap ProxiesEntity(const SCProxiesDigest& aDigest, int aSystemVersion);
QVariantMap DNSEntity(const SCDNSDigest& aDigest);
QVariantMap IPv4Entity(const SCIPv4Digest& aDigest);
QVariantMap EthernetEntity(const SCEthernetDigest& aDigest);
// The IPv4 entity of a set's global settings: an empty service order and,
// below 0x1050, OverridePrimary 0.
QVariantMap GlobalIPv4Entity(const SCIPv4GlobalDigest& aDigest, int aSystemVersion);
// An AppleTalk entity: empty when active, else marked "__INACTIVE__" 1.
QVariantMap SCCreateAppleTalkEntity(const SCAppleTalkDigest& aDigest);

// Dotted text of an IPv4 address in host byte order.
QString SCFCreateStringWithInetAddress(quint32 aAddress);

} // namespace SCDigest
