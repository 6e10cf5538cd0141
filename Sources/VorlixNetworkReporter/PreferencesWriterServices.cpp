// The changes of one service of the writer's interface that the renewal does
// not make itself: removal, taking it in or out of use, and a refresh.
#include "PreferencesWriter.h"

#include "SCSchema.h"

// Frames a change: rights, open, ownership check, aChange, close. aChange runs only when all
// checks passed, and it receives a copy of the service dictionary, so it has to store its edits
// itself. Its status goes through SCClose(), which gives the final answer.
int PreferencesWriter::ChangeOwnService(const QString& aSetId, const QString& aServiceId, const ServiceChange& aChange)
{
    if (!IsSuperUser())
        return kStatusNotRoot;
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    const QString path = ListedServicePath(aSetId, aServiceId);
    QVariantMap service;
    if (path.isEmpty() || !iStore.PathGetValue(path, service)) {
        status = kStatusMissing;
    } else {
        const QString device = service.value(SCSchema::kSCEntNetInterface)
                                   .toMap()
                                   .value(SCSchema::kSCPropNetInterfaceDeviceName)
                                   .toString();
        // A service without a device name reads as empty text, which would equal an empty
        // iBSNName; the first test keeps such a service from counting as this writer's own.
        if (iBSNName.isEmpty() || device.compare(iBSNName, Qt::CaseInsensitive) != 0) {
            iContext.log.Operation("ChangeOwnService",
                                   QStringLiteral("service %1 is not a service of %2").arg(aServiceId, iBSNName));
            status = kStatusMissing;
        }
    }
    if (status == 0)
        status = aChange(path, service);
    return SCClose(status, true);
}

int PreferencesWriter::removeNetworkService(const QString& aSetId, const QString& aServiceId)
{
    return ChangeOwnService(aSetId, aServiceId, [&](const QString& aPath, QVariantMap&) {
        // The set's entry, its place in the order, then the service itself.
        const QString services = ServicesPath(aSetId);
        QVariantMap listed;
        iStore.PathGetValue(services, listed);
        listed.remove(aServiceId);
        if (!iStore.PathSetValue(services, listed))
            return StoreStatus();
        const QString globalIPv4 = GlobalIPv4Path(aSetId);
        QVariantMap global;
        // A set without global IPv4 settings or without a service order has nothing to strike out,
        // so this step is skipped and is not a failure.
        if (!globalIPv4.isEmpty() && iStore.PathGetValue(globalIPv4, global)
            && global.contains(SCSchema::kSCPropNetServiceOrder)) {
            QStringList order = global.value(SCSchema::kSCPropNetServiceOrder).toStringList();
            // Takes out every occurrence and keeps the sequence of the rest: A, B, C without B
            // becomes A, C.
            order.removeAll(aServiceId);
            global.insert(SCSchema::kSCPropNetServiceOrder, order);
            if (!iStore.PathSetValue(globalIPv4, global))
                return StoreStatus();
        }
        // Comes last, so a failure in the set's lists returns before the service itself is
        // touched.
        if (!iStore.PathRemoveValue(aPath))
            return StoreStatus();
        iContext.log.Operation("removeNetworkService", QStringLiteral("removed %1").arg(aServiceId));
        return 0;
    });
}

int PreferencesWriter::enableNetworkServiceSet(const QString& aSetId, const QString& aServiceId, bool aEnable)
{
    return ChangeOwnService(aSetId, aServiceId, [&](const QString& aPath, QVariantMap& aService) {
        // The presence of the marker is what counts, so enabling removes the key instead of
        // setting it to 0. Enabling a service that is already in use changes nothing in its
        // dictionary.
        if (aEnable)
            aService.remove(SCSchema::kSCResvInactive);
        else
            aService.insert(SCSchema::kSCResvInactive, 1);
        return iStore.PathSetValue(aPath, aService) ? 0 : StoreStatus();
    });
}

// Does its own open and close, since ChangeOwnService() needs a set and a service ID and this job
// has only the interface name. After the open, failures are carried in status so that SCClose() is
// still reached.
int PreferencesWriter::refreshConfiguration()
{
    if (!IsSuperUser())
        return kStatusNotRoot;
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    bool found = false;
    QString serviceId;
    // Only found matters here: the refresh goes by interface name, and the lookup makes sure that
    // the interface has a service at all.
    status = FindSCCopyServiceIDs(iBSNName, serviceId, found);
    if (status == 0 && !found)
        status = kStatusMissing;
    if (status == 0 && !iStore.RefreshInterface(iBSNName))
        status = StoreStatus();
    return SCClose(status, true);
}
