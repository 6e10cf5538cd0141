/*
 * Creates a DHCP service for an interface when no existing one names it. Control runs from
 * WriteSytemPreferences, which looks for a service and then needs root, to CreateSCNewSet, which
 * settles the set, and on to SCNewService, which fills the new service entity by entity. The steps
 * share the view in iStore and hand failures up as a status, 0 meaning success. A step that has
 * passed SCOpen does not return early: it notes the failure in status, skips the rest and leaves
 * through SCClose, so that opens and closes stay paired.
 */
#include "MacPreferences.h"

#include "SCSchema.h"

#include <cstdio>

MacPreferences::MacPreferences(const Context& aContext)
    : PreferenceLayer(aContext)
{
}

MacPreferences::~MacPreferences() = default;

int MacPreferences::WriteSytemPreferences(const NetworkPreferences::Interface& aInterface)
{
    if (aInterface.type.isEmpty() || aInterface.bsdName.isEmpty())
        return kStatusMissing;
    iContext.log(QStringLiteral("Found matching bsdName"));

    QString serviceId;
    bool found = false;
    // The lookup comes before the root check, so a caller without root still gets 0 when a service
    // for the interface exists. A failed lookup returns its own status and creates nothing.
    const int status = FindSCCopyServiceIDs(aInterface.bsdName, serviceId, found);
    if (status != 0 || found)
        return status;

    iContext.log(QStringLiteral("Creating new SC Set"));
    if (!IsSuperUser()) {
        iContext.log(QStringLiteral("*** Did not run because the program requires root."));
        return kStatusNotRoot;
    }
    iContext.log(QStringLiteral("Evalulated to root"));
    return CreateSCNewSet(QString(), aInterface, serviceId);
}

// Prepares the set and makes the service within one outer SCOpen and SCClose. The set id parameter
// is not read: the id is derived from the path ServicesPath gives for an empty one, and both steps
// receive it so that they change the same set.
int MacPreferences::CreateSCNewSet(const QString&, const NetworkPreferences::Interface& aInterface, QString& aServiceId)
{
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    const QString servicesPath = ServicesPath(QString());
    iContext.log(QStringLiteral("Set path is %1\n").arg(servicesPath));
    const QString setId = IdFromPath(servicesPath);
    iContext.log(QStringLiteral("Set path is %1\n").arg(setId));
    if (!servicesPath.isEmpty() && !setId.isEmpty()) {
        iContext.log(QStringLiteral("AddGlobalEntityToSet"));
        // The default digest matters only for a set without global IPv4 settings; a set that has
        // them keeps its own.
        status = AddGlobalEntityToSet(setId, SCDigest::EntityKind::IPv4, SCDigest::Digest());
    } else {
        status = kStatusMissing;
    }
    const QVariantMap description = SCCreateServiceDictionary(aInterface);
    iContext.log(QStringLiteral("SCCreateServiceDictionary"));
    if (status == 0)
        status = SCNewService(setId, description, aServiceId);
    return SCClose(status, true);
}

// Flattens the interface into one dictionary for SCNewService. Type and hardware are Ethernet
// whatever aInterface.type says. Empty texts are left out, and SCNewService reads a missing key as
// an empty text.
QVariantMap MacPreferences::SCCreateServiceDictionary(const NetworkPreferences::Interface& aInterface)
{
    QVariantMap description;
    description.insert(SCSchema::kSCPropNetInterfaceType, QString(SCSchema::kSCValNetInterfaceTypeEthernet));
    description.insert(SCSchema::kSCPropNetInterfaceHardware, QString(SCSchema::kSCEntNetEthernet));
    if (!aInterface.displayName.isEmpty())
        description.insert(SCSchema::kSCPropUserDefinedName, aInterface.displayName);
    if (!aInterface.bsdName.isEmpty())
        description.insert(SCSchema::kSCPropNetInterfaceDeviceName, aInterface.bsdName);
    if (!aInterface.hardwareAddress.isEmpty())
        description.insert(SCSchema::kSCPropMACAddress, aInterface.hardwareAddress);
    return description;
}

// Makes a service under a unique key, links it into the set, names it and adds its entities. Each
// step runs only while status is 0, so the first failure is the one reported. aServiceId is also
// set when a step fails; it counts only with a result of 0.
int MacPreferences::SCNewService(const QString& aSetId, const QVariantMap& aDescription, QString& aServiceId)
{
    const int version = SystemVersion();
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    const QString path = iStore.PathCreateUniqueChild(QLatin1Char('/') + SCSchema::kSCPrefNetworkServices);
    if (path.isEmpty())
        status = StoreStatus();
    aServiceId = IdFromPath(path);
    // The service joins the set first, because the steps below address it by set id and service id
    // together.
    if (status == 0)
        status = AddServiceToSet(aSetId, aServiceId);

    const QString deviceName = aDescription.value(SCSchema::kSCPropNetInterfaceDeviceName).toString();
    // An interface without a name for people is named by its device name.
    QString name = aDescription.value(SCSchema::kSCPropUserDefinedName).toString();
    if (name.isEmpty())
        name = deviceName;
    if (status == 0)
        status = SCRenameService(aSetId, aServiceId, name);

    if (status == 0) {
        SCDigest::SCInterfaceDigest interface;
        interface.deviceName = deviceName;
        interface.userDefinedName = name;
        interface.hardware = aDescription.value(SCSchema::kSCPropNetInterfaceHardware).toString();
        interface.type = aDescription.value(SCSchema::kSCPropNetInterfaceType).toString();
        interface.hardwareVariant = aDescription.value(SCSchema::kHardwareVariant).toString();
        status = AddEntityToService(aSetId, aServiceId, SCDigest::EntityKind::Interface, SCDigest::InterfaceEntity(interface));
    }
    if (status == 0) {
        SCDigest::SCProxiesDigest proxies; // FTP passive, simple host names and discovery all 0
        status = AddEntityToService(aSetId, aServiceId, SCDigest::EntityKind::Proxies,
                                    SCDigest::ProxiesEntity(proxies, version));
    }
    if (status == 0)
        status = AddEntityToService(aSetId, aServiceId, SCDigest::EntityKind::DNS, SCDigest::DNSEntity({}));
    const QString hardwareAddress = aDescription.value(SCSchema::kSCPropMACAddress).toString();
    if (status == 0) {
        // The service exists to take its address by DHCP, with or without a
        // hardware address.
        SCDigest::SCIPv4Digest ipv4;
        ipv4.configMethod = SCSchema::kSCValNetIPv4ConfigMethodDHCP;
        status = AddEntityToService(aSetId, aServiceId, SCDigest::EntityKind::IPv4, SCDigest::IPv4Entity(ipv4));
    }
    // Without a hardware address the service gets no Ethernet entity and the creation goes on.
    // NmcliNetworkPreferences, however, refuses to commit a new service that lacks the address.
    if (status == 0 && !hardwareAddress.isEmpty()) {
        SCDigest::SCEthernetDigest ethernet;
        // An address that cannot be parsed fails the whole creation; the entity is not just left
        // out.
        status = SCFStringToMacAddress(hardwareAddress, ethernet.hardwareAddress);
        if (status == 0)
            status = AddEntityToService(aSetId, aServiceId, SCDigest::EntityKind::Ethernet, SCDigest::EthernetEntity(ethernet));
    }
    return SCClose(status, true);
}

// Enters the service in two places: as a link among the set's services and as an id in the service
// order of the global IPv4 settings. Both dictionaries are read, extended and written back whole,
// so their other entries survive.
int MacPreferences::AddServiceToSet(const QString& aSetId, const QString& aServiceId)
{
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    const QString servicesPath = ServicesPath(aSetId);
    const QString globalIPv4Path = GlobalIPv4Path(aSetId);
    if (servicesPath.isEmpty() || globalIPv4Path.isEmpty() || aServiceId.isEmpty())
        status = kStatusMissing;
    if (status == 0) {
        QVariantMap services;
        iStore.PathGetValue(servicesPath, services);
        services.insert(aServiceId,
                        QVariantMap{{SCSchema::kSCResvLink,
                                     QStringLiteral("/%1/%2").arg(SCSchema::kSCPrefNetworkServices, aServiceId)}});
        if (!iStore.PathSetValue(servicesPath, services))
            status = StoreStatus();
    }
    if (status == 0) {
        // A set without a service order gets one.
        QVariantMap global;
        iStore.PathGetValue(globalIPv4Path, global);
        QStringList order = global.value(SCSchema::kSCPropNetServiceOrder).toStringList();
        // The new service ranks last: an order of A, B becomes A, B, C.
        order.append(aServiceId);
        global.insert(SCSchema::kSCPropNetServiceOrder, order);
        if (!iStore.PathSetValue(globalIPv4Path, global))
            status = StoreStatus();
    }
    return SCClose(status, true);
}

int MacPreferences::SCRenameService(const QString& aSetId, const QString& aServiceId, const QString& aName)
{
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    const QString path = ServicePath(aSetId, aServiceId);
    QVariantMap service;
    // A service that cannot be read is reported as missing; writing it anyway would store a
    // dictionary holding nothing but the name.
    if (!iStore.PathGetValue(path, service))
        status = kStatusMissing;
    if (status == 0) {
        service.insert(SCSchema::kSCPropUserDefinedName, aName);
        if (!iStore.PathSetValue(path, service))
            status = StoreStatus();
    }
    return SCClose(status, true);
}

int MacPreferences::AddEntityToService(const QString& aSetId, const QString& aServiceId, SCDigest::EntityKind aKind,
                                       const QVariantMap& aEntity)
{
    // An entity of this kind that is already there is kept, and the result is still success. The
    // check has to be here, because SCNewEntity writes without looking.
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    QVariantMap service;
    if (!iStore.PathGetValue(ServicePath(aSetId, aServiceId), service))
        status = kStatusMissing;
    else if (!service.contains(SCDigest::EntityKey(aKind)))
        status = SCNewEntity(aSetId, aServiceId, aKind, aEntity);
    return SCClose(status, true);
}

int MacPreferences::SCNewEntity(const QString& aSetId, const QString& aServiceId, SCDigest::EntityKind aKind,
                                const QVariantMap& aEntity)
{
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    // An empty service id selects the set's global settings, which is how AddGlobalEntityToSet
    // uses this method.
    const QString parent = aServiceId.isEmpty() ? GlobalPath(aSetId) : ServicePath(aSetId, aServiceId);
    if (parent.isEmpty())
        status = kStatusMissing;
    else if (!iStore.PathSetValue(QStringLiteral("%1/%2").arg(parent, SCDigest::EntityKey(aKind)), aEntity))
        status = StoreStatus();
    return SCClose(status, true);
}

int MacPreferences::AddGlobalEntityToSet(const QString& aSetId, SCDigest::EntityKind aKind,
                                         const SCDigest::Digest& aDigest)
{
    // The entity is built before SCOpen, so an unsupported kind can return at once with nothing to
    // close.
    QVariantMap entity;
    switch (aKind) {
    case SCDigest::EntityKind::IPv4:
        entity = SCDigest::GlobalIPv4Entity(aDigest.global.ipv4, SystemVersion());
        break;
    case SCDigest::EntityKind::AppleTalk:
        entity = SCDigest::SCCreateAppleTalkEntity(aDigest.appleTalk);
        break;
    default:
        return kStatusMalformed;
    }
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    // The settings of a set that exists; writing would make a new one.
    const QString setPath = SetPath(aSetId);
    const QString globalPath = GlobalPath(aSetId);
    QVariantMap set;
    QVariantMap global;
    // An id with a slash would reach a path deeper than a set, so it counts as a missing set.
    // Global settings that cannot be read leave the dictionary empty, and the entity is then
    // added.
    if (aSetId.contains(QLatin1Char('/')) || setPath.isEmpty() || !iStore.PathGetValue(setPath, set))
        status = kStatusMissing;
    else
        iStore.PathGetValue(globalPath, global);
    if (status == 0 && !global.contains(SCDigest::EntityKey(aKind)))
        status = SCNewEntity(aSetId, QString(), aKind, entity);
    return SCClose(status, true);
}

int MacPreferences::SCFStringToMacAddress(const QString& aText, std::array<std::uint8_t, 6>& aBytes)
{
    // Six fields of two digits and five colons make 17 characters.
    if (aText.isEmpty() || aText.size() > 17)
        return kStatusMissing;
    for (const QChar c : aText) {
        if (c.unicode() > 0x7F)
            return kStatusMissing;
    }
    const QByteArray ascii = aText.toLatin1();
    unsigned int fields[6] = {};
    // Two hexadecimal digits make at most 255, which fits a byte. "0:1a:2:3:4:ff" gives 00 1a 02
    // 03 04 ff, while "aa:bb:cc" yields three fields and is malformed.
    const int count = std::sscanf(ascii.constData(), "%02x:%02x:%02x:%02x:%02x:%02x", &fields[0], &fields[1], &fields[2],
                                  &fields[3], &fields[4], &fields[5]);
    if (count != 6)
        return kStatusMalformed;
    // The bytes are written only after all six fields were read, so a failure leaves the caller's
    // array as it was.
    for (int i = 0; i < 6; ++i)
        aBytes[size_t(i)] = std::uint8_t(fields[i]);
    return 0;
}
