#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QString>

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
// The device-type service: devices look up their type at
// "http://<host>/devicetypes/<type>/...".
inline constexpr char gDeviceTypeServiceHost[] = "devicetypes.vorlix.com";
// The device service that network-attached devices call (job lists, peeks,
// restore packages); the device side of gProductionServiceHost.
inline constexpr char gDeviceServiceHost[] = "pnd.vorlix.com";
// A host is the device service's when it begins with this (ignoring case).
inline constexpr char gDeviceServiceHostPrefix[] = "pnd.";
// The device service's hosts as a wildcard pattern (matched ignoring case).
inline constexpr char gDeviceServiceHostPattern[] = "pnd*.vorlix.com";
// The label that names the device service in its host names, and the one
// that names the application's service instead: "pnd." becomes "ck." when a
// device-service host is turned into the matching service host.
inline constexpr char gDeviceServiceLabel[] = "pnd";
inline constexpr char gServiceLabel[] = "ck";
}

// The maker's host names in use. In production they are the constants
// above; a test may point them at names of its own for the life of a
// MakerHosts::Scoped. Safe to read from any thread.
class VORLIXCARETAKERBASE_EXPORT MakerHosts
{
public:
    QString deviceTypeServiceHost = QString::fromLatin1(RVL_GLOBALS::gDeviceTypeServiceHost);
    QString deviceServiceHost = QString::fromLatin1(RVL_GLOBALS::gDeviceServiceHost);
    QString deviceServiceHostPrefix = QString::fromLatin1(RVL_GLOBALS::gDeviceServiceHostPrefix);
    QString deviceServiceHostPattern = QString::fromLatin1(RVL_GLOBALS::gDeviceServiceHostPattern);

    // A copy of the names in use.
    static MakerHosts Current();

    // Replaces the names in use while it lives; the previous ones come back
    // when it goes. Tests only.
    class VORLIXCARETAKERBASE_EXPORT Scoped
    {
    public:
        explicit Scoped(const MakerHosts& aHosts);
        ~Scoped();
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        MakerHosts* iPrevious;
    };
};
