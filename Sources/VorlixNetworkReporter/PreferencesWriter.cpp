/*
 * Switches the IPv4 method of the service that belongs to one interface. RenewDHCPLease() confirms
 * that the interface is listed, finds its service ID and then calls
 * SetSCCopyIPv4ConfigMethodOfService() twice. Each of those calls opens and closes the preferences
 * itself, so the two methods are never merged into one change. Status 0 means success all the way
 * through, and the first lookup failure ends the job before anything is written.
 */
#include "PreferencesWriter.h"

#include "SCSchema.h"

PreferencesWriter::PreferencesWriter(const Context& aContext, const QString& aBSNName, const QString& aClientName)
    : PreferenceLayer(aContext, aClientName)
    , iBSNName(aBSNName)
{
}

PreferencesWriter::~PreferencesWriter() = default;

void PreferencesWriter::LogLookup(const QString& aText)
{
    iContext.log.Operation("FindSCCopyServiceIDs", aText);
}

int PreferencesWriter::RenewDHCPLease()
{
    static const char* const kOperation = "RenewDHCPLease";
    const QVector<NetworkPreferences::Interface> interfaces = iStore.CopyAllInterfaces();
    iContext.log.Operation(kOperation, QStringLiteral("Service count %1").arg(interfaces.size()));
    bool matched = false;
    for (const NetworkPreferences::Interface& interface : interfaces) {
        if (interface.type.isEmpty() || interface.bsdName.isEmpty())
            continue;
        iContext.log.Operation(kOperation, QStringLiteral("interface name %1 searching for %2").arg(interface.bsdName, iBSNName));
        if (interface.bsdName.compare(iBSNName, Qt::CaseInsensitive) == 0) {
            matched = true;
            break;
        }
    }
    if (!matched)
        return kStatusMissing;
    iContext.log.Operation(kOperation, QStringLiteral("Found matching bsdName"));

    QString serviceId;
    bool found = false;
    // The status tells of a failed lookup, while found tells whether a completed lookup met a
    // service; both must be checked before serviceId is used.
    const int status = FindSCCopyServiceIDs(iBSNName, serviceId, found);
    if (status != 0)
        return status;
    if (!found)
        return kStatusMissing;

    iContext.log.Operation(kOperation, QStringLiteral("Renewing DHCP"));
    // Tested after the lookups, so without root an unknown interface still answers kStatusMissing
    // rather than kStatusNotRoot.
    if (!IsSuperUser()) {
        iContext.log.Operation(kOperation, QStringLiteral("*** Did not run because the program requires root."));
        return kStatusNotRoot;
    }
    iContext.log.Operation(kOperation, QStringLiteral("Evalulated to root"));
    const int bootp = SetSCCopyIPv4ConfigMethodOfService(QString(), serviceId, SCSchema::kSCValNetIPv4ConfigMethodBOOTP);
    // DHCP is set again even when BOOTP failed half-way (stored but not
    // applied): the service must not be left on BOOTP. A service without an
    // IPv4 entity fails both times and stays unchanged.
    const int dhcp = SetSCCopyIPv4ConfigMethodOfService(QString(), serviceId, SCSchema::kSCValNetIPv4ConfigMethodDHCP);
    // The first failure wins: if BOOTP fails and DHCP succeeds, the caller still gets the BOOTP
    // status.
    return bootp != 0 ? bootp : dhcp;
}

// Reads the IPv4 entity, replaces only its method and stores it again, so its other settings
// survive. After a successful open there is no early return, because SCClose() must run whatever
// the status.
int PreferencesWriter::SetSCCopyIPv4ConfigMethodOfService(const QString& aSetId, const QString& aServiceId,
                                                          const QString& aMethod)
{
    static const char* const kOperation = "SetSCCopyIPv4ConfigMethodOfService";
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    const QString servicePath = ServicePath(aSetId, aServiceId);
    QVariantMap service;
    QVariantMap ipv4;
    // Without the contains() test a missing entity would read as an empty dictionary and be stored
    // as a new one holding nothing but the method.
    if (!iStore.PathGetValue(servicePath, service) || !service.contains(SCSchema::kSCEntNetIPv4))
        status = kStatusMissing;
    else
        ipv4 = service.value(SCSchema::kSCEntNetIPv4).toMap();
    if (status == 0) {
        iContext.log.Operation(kOperation, QStringLiteral("config method %1").arg(ipv4.value(SCSchema::kSCPropNetIPv4ConfigMethod).toString()));
        ipv4.insert(SCSchema::kSCPropNetIPv4ConfigMethod, aMethod);
        if (!iStore.PathSetValue(QStringLiteral("%1/%2").arg(servicePath, SCSchema::kSCEntNetIPv4), ipv4))
            status = StoreStatus();
    }
    return SCClose(status, true);
}
