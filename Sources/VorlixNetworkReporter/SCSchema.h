#pragma once

#include <QLatin1String>

// The names of the network preferences: top-level keys, path components,
// entities, properties and values, as the preferences store and the
// program's entities use them.
namespace SCSchema {

// Top-level keys and path components.
inline constexpr QLatin1String kSCPrefCurrentSet("CurrentSet");
inline constexpr QLatin1String kSCPrefSets("Sets");
inline constexpr QLatin1String kSCPrefNetworkServices("NetworkServices");
inline constexpr QLatin1String kSCCompNetwork("Network");
inline constexpr QLatin1String kSCCompService("Service");
inline constexpr QLatin1String kSCCompGlobal("Global");
// The key of a dictionary that is a link to another path.
inline constexpr QLatin1String kSCResvLink("__LINK__");
// The key that marks a service as not in use (disabled) when it holds 1.
inline constexpr QLatin1String kSCResvInactive("__INACTIVE__");

// Entities.
inline constexpr QLatin1String kSCEntNetInterface("Interface");
inline constexpr QLatin1String kSCEntNetProxies("Proxies");
inline constexpr QLatin1String kSCEntNetDNS("DNS");
inline constexpr QLatin1String kSCEntNetIPv4("IPv4");
inline constexpr QLatin1String kSCEntNetEthernet("Ethernet");
inline constexpr QLatin1String kSCEntNetModem("Modem");
inline constexpr QLatin1String kSCEntNetAppleTalk("AppleTalk");

// Properties.
inline constexpr QLatin1String kSCPropUserDefinedName("UserDefinedName");
inline constexpr QLatin1String kSCPropMACAddress("MACAddress");
inline constexpr QLatin1String kSCPropNetServiceOrder("ServiceOrder");
inline constexpr QLatin1String kSCPropNetPPPOverridePrimary("OverridePrimary");
inline constexpr QLatin1String kSCPropNetInterfaceType("Type");
inline constexpr QLatin1String kSCPropNetInterfaceSubType("SubType");
inline constexpr QLatin1String kSCPropNetInterfaceHardware("Hardware");
inline constexpr QLatin1String kSCPropNetInterfaceDeviceName("DeviceName");
inline constexpr QLatin1String kSCPropNetInterfaceSupportsModemOnHold("SupportsModemOnHold");
inline constexpr QLatin1String kHardwareVariant("HardwareVariant");
inline constexpr QLatin1String kSCPropNetIPv4ConfigMethod("ConfigMethod");
inline constexpr QLatin1String kSCPropNetIPv4Addresses("Addresses");
inline constexpr QLatin1String kSCPropNetIPv4SubnetMasks("SubnetMasks");
inline constexpr QLatin1String kSCPropNetIPv4Router("Router");
inline constexpr QLatin1String kSCPropNetIPv4DHCPClientID("DHCPClientID");
inline constexpr QLatin1String kSCPropNetDNSServerAddresses("ServerAddresses");
inline constexpr QLatin1String kSCPropNetDNSSearchDomains("SearchDomains");
inline constexpr QLatin1String kSCPropNetProxiesExceptionsList("ExceptionsList");
inline constexpr QLatin1String kSCPropNetProxiesFTPPassive("FTPPassive");
inline constexpr QLatin1String kSCPropNetProxiesExcludeSimpleHostnames("ExcludeSimpleHostnames");
inline constexpr QLatin1String kSCPropNetProxiesProxyAutoDiscoveryEnable("ProxyAutoDiscoveryEnable");

// Values.
inline constexpr QLatin1String kSCValNetInterfaceTypeEthernet("Ethernet");
inline constexpr QLatin1String kSCValNetIPv4ConfigMethodDHCP("DHCP");
inline constexpr QLatin1String kSCValNetIPv4ConfigMethodBOOTP("BOOTP");
inline constexpr QLatin1String kSCValNetIPv4ConfigMethodManual("Manual");
inline constexpr QLatin1String kSCValNetIPv4ConfigMethodLinkLocal("LinkLocal");

} // namespace SCSchema
