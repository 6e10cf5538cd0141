/*
 * Keeps one nested handle on the preferences store and builds the set and service look-ups on it.
 * The first SCOpen() creates the handle and the outermost SCClose() commits, applies, unlocks and
 * releases it; the count, lock, dirty and failed members carry the state between them. The path
 * helpers read the store directly, so they belong between an open and its close. The look-ups open
 * their own level, which lets one call another on the same handle, and each successful open needs
 * exactly one close.
 */
#include "PreferenceLayer.h"

#include "SCSchema.h"

const char* const PreferenceLayer::kDefaultClientName = "VorlixPreferencesReporter";

PreferenceLayer::PreferenceLayer(const Context& aContext, const QString& aClientName)
    : iContext(aContext)
    , iStore(aContext.store)
    , iClientName(aClientName.isEmpty() ? QString::fromLatin1(kDefaultClientName) : aClientName)
{
}

PreferenceLayer::~PreferenceLayer()
{
    // A handle left open by an early return is dropped without writing.
    if (iPrefsOpenCount > 0) {
        if (iPrefsLocked)
            iStore.Unlock();
        // One release is enough at any depth, since only the open at count 0 calls Create().
        iStore.Release();
    }
}

int PreferenceLayer::StoreStatus() const
{
    // Falls back to a general error when the store reports 0, so that a failed call is never taken
    // for success.
    return iStore.Error() != 0 ? iStore.Error() : NetworkPreferences::kErrorFailed;
}

int PreferenceLayer::SCOpen(bool aLock, bool aWaitForLock)
{
    if (iPrefsOpenCount == 0) {
        if (!iStore.Create(iClientName))
            return StoreStatus();
        iPrefsDirty = false;
        iPrefsFailed = false;
    }
    // A nested open may add the lock that the outer one did not ask for; it is then held until the
    // outermost close, not until the matching one.
    if (aLock && !iPrefsLocked) {
        if (!iStore.Lock(aWaitForLock)) {
            const int status = StoreStatus();
            // At count 0 the handle was created just above and no close will follow, so it is
            // released here. In a nested call it still belongs to the outer levels.
            if (iPrefsOpenCount == 0)
                iStore.Release();
            return status;
        }
        iPrefsLocked = true;
    }
    ++iPrefsOpenCount;
    return 0;
}

int PreferenceLayer::SCClose(int aStatus, bool aIsDirty)
{
    // A close without an open passes its status through and leaves the store alone.
    if (iPrefsOpenCount <= 0)
        return aStatus;
    // Both marks last until the outermost close, and a failure outweighs a change. Example: open,
    // open, close(0, true) lowers the count from 2 to 1 and only sets dirty; the following
    // close(0, false) reaches 0 and commits.
    if (aStatus != 0)
        iPrefsFailed = true;
    else if (aIsDirty)
        iPrefsDirty = true;
    if (--iPrefsOpenCount > 0)
        return aStatus;

    int status = aStatus;
    if (iPrefsDirty && !iPrefsFailed) {
        if (!iStore.CommitChanges())
            status = StoreStatus();
        else if (!iStore.ApplyChanges())
            status = StoreStatus();
    }
    iPrefsDirty = false;
    iPrefsFailed = false;
    // The lock is given up only after the commit and apply, so both run under it when it was
    // taken.
    if (iPrefsLocked) {
        iStore.Unlock();
        iPrefsLocked = false;
    }
    iStore.Release();
    return status;
}

QString PreferenceLayer::IdFromPath(const QString& aPath)
{
    // "/Sets/0" splits into "", "Sets" and "0", so the id is at index 2.
    return aPath.split(QLatin1Char('/')).value(2);
}

QString PreferenceLayer::CurrentSetPath()
{
    return iStore.GetValue(SCSchema::kSCPrefCurrentSet).toString();
}

QString PreferenceLayer::SetPath(const QString& aSetId)
{
    if (aSetId.isEmpty())
        return CurrentSetPath();
    return QStringLiteral("/%1/%2").arg(SCSchema::kSCPrefSets, aSetId);
}

QString PreferenceLayer::ServicesPath(const QString& aSetId)
{
    const QString set = SetPath(aSetId);
    if (set.isEmpty())
        return QString();
    return QStringLiteral("%1/%2/%3").arg(set, SCSchema::kSCCompNetwork, SCSchema::kSCCompService);
}

QString PreferenceLayer::GlobalPath(const QString& aSetId)
{
    const QString set = SetPath(aSetId);
    if (set.isEmpty())
        return QString();
    return QStringLiteral("%1/%2/%3").arg(set, SCSchema::kSCCompNetwork, SCSchema::kSCCompGlobal);
}

QString PreferenceLayer::GlobalIPv4Path(const QString& aSetId)
{
    const QString global = GlobalPath(aSetId);
    if (global.isEmpty())
        return QString();
    return QStringLiteral("%1/%2").arg(global, SCSchema::kSCEntNetIPv4);
}

QString PreferenceLayer::ServicePath(const QString& aSetId, const QString& aServiceId)
{
    const QString services = ServicesPath(aSetId);
    if (!services.isEmpty()) {
        // Follows the set's link first; the built path below is a fallback and does not show that
        // the service exists.
        const QString link = iStore.PathGetLink(QStringLiteral("%1/%2").arg(services, aServiceId));
        if (!link.isEmpty())
            return link;
    }
    return QStringLiteral("/%1/%2").arg(SCSchema::kSCPrefNetworkServices, aServiceId);
}

int PreferenceLayer::SystemVersion()
{
    // -1 means not read yet. Without a callback the version is 0, which is remembered too.
    if (iSystemVersion < 0)
        iSystemVersion = iContext.systemVersion ? iContext.systemVersion() : 0;
    return iSystemVersion;
}

bool PreferenceLayer::IsSuperUser() const
{
    // Without a callback the answer is no.
    return iContext.effectiveUserId && iContext.effectiveUserId() == 0;
}

int PreferenceLayer::FindSCCopyServicesDict(const QString& aSetId, QVariantMap& aServices, QStringList& aOrder,
                                            bool& aOrderFound)
{
    aServices.clear();
    aOrder.clear();
    aOrderFound = false;
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    const QString services = ServicesPath(aSetId);
    const QString globalIPv4 = GlobalIPv4Path(aSetId);
    LogLookup(QStringLiteral("global entry path %1").arg(globalIPv4));
    // The result is not checked: services that cannot be read do not turn into a failure status.
    if (!services.isEmpty())
        iStore.PathGetValue(services, aServices);
    QVariantMap global;
    if (!globalIPv4.isEmpty() && iStore.PathGetValue(globalIPv4, global)) {
        const QVariant order = global.value(SCSchema::kSCPropNetServiceOrder);
        // An order that is present but empty still counts as found.
        if (order.canConvert<QStringList>() && order.isValid()) {
            aOrder = order.toStringList();
            aOrderFound = true;
        }
    }
    return SCClose(status, false);
}

int PreferenceLayer::FindSCCopyServiceIDs(const QString& aBSDName, QString& aServiceId, bool& aFound)
{
    aFound = false;
    aServiceId.clear();
    int status = SCOpen(false, false);
    if (status != 0)
        return status;
    LogLookup(CurrentSetPath());
    QVariantMap services;
    QStringList order;
    bool orderFound = false;
    // Runs one level deeper on the handle opened above, so services and order come from the same
    // view.
    status = FindSCCopyServicesDict(QString(), services, order, orderFound);
    // A set without a service order (or without its global IPv4 entity) is
    // not searched, and nothing is made for it: the jobs stop on the status.
    if (status == 0 && !orderFound)
        status = kStatusMissing;
    const QString servicesPath = ServicesPath(QString());
    for (int i = 0; status == 0 && i < order.size(); ++i) {
        const QString& id = order.at(i);
        iContext.log(QStringLiteral("Service key %1").arg(id));
        const QString setServicePath = QStringLiteral("%1/%2").arg(servicesPath, id);
        LogLookup(QStringLiteral("set service path %1").arg(setServicePath));
        const QString target = iStore.PathGetLink(setServicePath);
        if (target.isEmpty())
            continue; // no link: passed over
        LogLookup(QStringLiteral("service path %1").arg(target));
        QVariantMap service;
        if (!iStore.PathGetValue(target, service))
            continue;
        // A service without an Interface entity or without a device name is
        // not the interface's; it does not end the search.
        const QVariantMap interface = service.value(SCSchema::kSCEntNetInterface).toMap();
        const QString name = interface.value(SCSchema::kSCPropNetInterfaceDeviceName).toString();
        LogLookup(QStringLiteral("name %1").arg(name));
        if (name.isEmpty())
            continue;
        // The first match in service order wins. With no match the status stays 0 and aFound
        // false, so callers must test both.
        if (name.compare(aBSDName, Qt::CaseInsensitive) == 0) {
            aFound = true;
            aServiceId = id;
            break;
        }
    }
    // A non-zero status also marks any surrounding nesting as failed, which keeps its outermost
    // close from committing.
    return SCClose(status, false);
}
