/*
 * Keeps two trees, the committed one in stored and the working view in iTree, and counts the calls
 * made on it. Create() fills the view from stored and a successful CommitChanges() writes it back,
 * so edits that are never committed leave stored as it was. Switches set by a test make single
 * steps fail. Stored() builds a starting tree, and StoredMethod() reads from the committed one.
 */
#include "FakeNetworkPreferences.h"

#include "SCSchema.h"

bool FakeNetworkPreferences::Create(const QString& aClientName)
{
    ++creates;
    clientName = aClientName;
    // The count and the client name are already recorded here, so a test sees a refused attempt
    // too, while iTree and iOpen keep their values.
    if (createFails)
        return Fail(kErrorFailed, QStringLiteral("no handle"));
    iTree = stored;
    iOpen = true;
    return true;
}

void FakeNetworkPreferences::Release()
{
    ++releases;
    NetworkPreferences::Release();
}

bool FakeNetworkPreferences::CommitChanges()
{
    ++commits;
    if (commitFails)
        return Fail(kErrorFailed, QStringLiteral("commit refused"));
    stored = iTree;
    QVariantMap services;
    stored.PathGetValue(QStringLiteral("/NetworkServices"), services);
    // The map iterates in key order and the list grows over commits: two commits of services A and
    // B leave four entries, A before B each time.
    for (auto it = services.constBegin(); it != services.constEnd(); ++it)
        committedMethods << it.key() + QLatin1Char('=') + StoredMethod(it.key());
    return true;
}

bool FakeNetworkPreferences::ApplyChanges()
{
    ++applies;
    return !applyFails || Fail(kErrorFailed, QStringLiteral("apply refused"));
}

bool FakeNetworkPreferences::PathSetValue(const QString& aPath, const QVariantMap& aValue)
{
    ++writes;
    // An empty refusedPath would be a prefix of any path, so it has to mean that nothing is
    // refused.
    if (!refusedPath.isEmpty() && aPath.startsWith(refusedPath))
        return Fail(kErrorFailed, QStringLiteral("write refused: ") + aPath);
    return NetworkPreferences::PathSetValue(aPath, aValue);
}

QString FakeNetworkPreferences::PathCreateUniqueChild(const QString& aPrefix)
{
    if (!refusedPath.isEmpty() && aPrefix.startsWith(refusedPath)) {
        Fail(kErrorFailed, QStringLiteral("no child"));
        return QString();
    }
    return NetworkPreferences::PathCreateUniqueChild(aPrefix);
}

QString FakeNetworkPreferences::StoredMethod(const QString& aServiceId) const
{
    QVariantMap service;
    stored.PathGetValue(QStringLiteral("/NetworkServices/") + aServiceId, service);
    return service.value(SCSchema::kSCEntNetIPv4).toMap().value(SCSchema::kSCPropNetIPv4ConfigMethod).toString();
}

PreferencesTree FakeNetworkPreferences::Stored(const QVector<Service>& aServices, bool aWithOrder)
{
    PreferencesTree tree;
    tree.SetValue(SCSchema::kSCPrefCurrentSet, QStringLiteral("/Sets/0"));
    QVariantMap links;
    QStringList order;
    for (const Service& service : aServices) {
        QVariantMap entry{{SCSchema::kSCPropUserDefinedName, service.id}};
        if (!service.deviceName.isEmpty())
            entry.insert(SCSchema::kSCEntNetInterface,
                         QVariantMap{{SCSchema::kSCPropNetInterfaceDeviceName, service.deviceName}});
        if (!service.method.isEmpty())
            entry.insert(SCSchema::kSCEntNetIPv4, QVariantMap{{SCSchema::kSCPropNetIPv4ConfigMethod, service.method}});
        tree.PathSetValue(QStringLiteral("/NetworkServices/") + service.id, entry);
        links.insert(service.id, QVariantMap{{SCSchema::kSCResvLink, QStringLiteral("/NetworkServices/") + service.id}});
        order << service.id;
    }
    tree.PathSetValue(QStringLiteral("/Sets/0/Network/Service"), links);
    // Without the order the entity is still written, but empty.
    tree.PathSetValue(QStringLiteral("/Sets/0/Network/Global/IPv4"),
                      aWithOrder ? QVariantMap{{SCSchema::kSCPropNetServiceOrder, order}} : QVariantMap());
    return tree;
}
