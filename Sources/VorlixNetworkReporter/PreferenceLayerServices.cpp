// The preference look-ups and changes of one service that the creation and
// the renewal do not use themselves.
#include "PreferenceLayer.h"

#include "SCSchema.h"

// Only builds the text; it neither needs an open handle nor checks that the service exists.
QString PreferenceLayer::CreateServicePathWithServiceID(const QString& aServiceId)
{
    return QStringLiteral("/%1/%2").arg(SCSchema::kSCPrefNetworkServices, aServiceId);
}

QString PreferenceLayer::CreateSetPathWithSetID(const QString& aSetId)
{
    return QStringLiteral("/%1/%2").arg(SCSchema::kSCPrefSets, aSetId);
}

// Unlike ServicePath() there is no fallback path: an empty result tells the callers that the set
// does not list the service. The handle must be open.
QString PreferenceLayer::ListedServicePath(const QString& aSetId, const QString& aServiceId)
{
    const QString services = ServicesPath(aSetId);
    // An id containing "/" would address something deeper than one entry of the services
    // dictionary.
    if (services.isEmpty() || aServiceId.isEmpty() || aServiceId.contains(QLatin1Char('/')))
        return QString();
    return iStore.PathGetLink(QStringLiteral("%1/%2").arg(services, aServiceId));
}

int PreferenceLayer::FindSCCopyNetInfoDict(const QString& aSetId, QVariantMap& aServices, QStringList& aOrder,
                                           bool& aOrderFound)
{
    return FindSCCopyServicesDict(aSetId, aServices, aOrder, aOrderFound);
}

bool PreferenceLayer::CheckServicePathExists(const QString& aSetId, const QString& aServiceId)
{
    // A handle that cannot be opened also reads as "not listed".
    if (SCOpen(false, false) != 0)
        return false;
    const bool exists = !ListedServicePath(aSetId, aServiceId).isEmpty();
    // Closes with 0 even when the service is absent, so that asking does not mark a surrounding
    // nesting as failed, as the kStatusMissing of the other look-ups does.
    SCClose(0, false);
    return exists;
}

int PreferenceLayer::GetSCCopyEntityDictofService(const QString& aSetId, const QString& aServiceId,
                                                  const QString& aEntity, QVariantMap& aValue)
{
    aValue.clear();
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    const QString path = ListedServicePath(aSetId, aServiceId);
    QVariantMap service;
    // The type is tested because toMap() would turn a missing or non-dictionary entity into an
    // empty map that looks like a success. An entity that is an empty dictionary passes.
    if (path.isEmpty() || !iStore.PathGetValue(path, service) || service.value(aEntity).userType() != QMetaType::QVariantMap)
        status = kStatusMissing;
    else
        aValue = service.value(aEntity).toMap();
    return SCClose(status, false);
}

int PreferenceLayer::GetSCCopyIPv4ofService(const QString& aSetId, const QString& aServiceId, QVariantMap& aIPv4)
{
    return GetSCCopyEntityDictofService(aSetId, aServiceId, SCSchema::kSCEntNetIPv4, aIPv4);
}

int PreferenceLayer::GetSCCopyUserVisibleNameOfService(const QString& aSetId, const QString& aServiceId, QString& aName)
{
    aName.clear();
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    const QString path = ListedServicePath(aSetId, aServiceId);
    QVariantMap service;
    // Tests for the key and not the text, so an empty stored name is a success.
    if (path.isEmpty() || !iStore.PathGetValue(path, service) || !service.contains(SCSchema::kSCPropUserDefinedName))
        status = kStatusMissing;
    else
        aName = service.value(SCSchema::kSCPropUserDefinedName).toString();
    return SCClose(status, false);
}

// Reads the whole service, replaces the given entities in that copy and writes it back. Entities
// not named in aEntities keep their values, while a named one is replaced whole, not merged key by
// key.
int PreferenceLayer::SCSetEntities(const QString& aSetId, const QString& aServiceId, const QVariantMap& aEntities)
{
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    const QString path = ListedServicePath(aSetId, aServiceId);
    QVariantMap service;
    if (path.isEmpty() || !iStore.PathGetValue(path, service))
        status = kStatusMissing;
    for (auto it = aEntities.cbegin(); status == 0 && it != aEntities.cend(); ++it) {
        // A bad key or value ends the loop with only the local copy changed, so the store still
        // holds the old service.
        if (it.key().isEmpty() || it.key().contains(QLatin1Char('/')) || it.value().userType() != QMetaType::QVariantMap)
            status = kStatusMalformed;
        else
            service.insert(it.key(), it.value());
    }
    // One write: the entities go together or not at all.
    if (status == 0 && !iStore.PathSetValue(path, service))
        status = StoreStatus();
    // Passing dirty on a failure is harmless, because SCClose() looks at the status first and then
    // marks the nesting failed instead. When this is the outermost level, the commit and apply
    // happen here and their failure becomes the result.
    return SCClose(status, true);
}
