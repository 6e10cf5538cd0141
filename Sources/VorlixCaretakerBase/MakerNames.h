#pragma once

// The maker's names that several parts of the system must agree on: its web
// domain, the service host, and the namespace base of every XML namespace the
// system writes or expects (web connector "/ns/web-connector/1.x", device
// "/ns/device/1.0"). One place, so that the page, the device and the services
// see the same values everywhere.
namespace RVL_GLOBALS
{
// The maker's internet domain. A host is the maker's when it equals this or
// ends in "." followed by it (compared on the lower-cased host).
inline constexpr char gMakerDomain[] = "vorlix.com";
// The production service host.
inline constexpr char gProductionServiceHost[] = "ck.vorlix.com";
// Scheme and host in front of every namespace path ("<base>/ns/device/1.0").
inline constexpr char gNamespaceBase[] = "http://www.vorlix.com";

// Network-attached devices. The namespace of device documents before its API
// version ("<prefix>2.0"); trigger documents carry it without a version.
inline constexpr char gDeviceNamespacePrefix[] = "http://www.vorlix.com/ns/device/";
// The device service's hosts as a wildcard pattern (matched ignoring case):
// "pnd." in such a host becomes "ck." for the matching service host
// ("pnd.vorlix.com" is the device side of gProductionServiceHost).
inline constexpr char gDeviceServiceHostPattern[] = "pnd*.vorlix.com";
}
