#pragma once
// A NetworkPreferences over a tree of the test's own: Create() copies the
// stored tree into the view, CommitChanges() copies the view back. Counts
// what the program asks of it, and fails where the test says so.
#include "NetworkPreferences.h"

#include <QStringList>
#include <QVector>

class FakeNetworkPreferences : public NetworkPreferences
{
public:
    QVector<Interface> CopyAllInterfaces() override { return interfaces; }
    bool Create(const QString& aClientName) override;
    void Release() override;
    bool CommitChanges() override;
    bool ApplyChanges() override;
    bool PathSetValue(const QString& aPath, const QVariantMap& aValue) override;
    QString PathCreateUniqueChild(const QString& aPrefix) override;

    // The stored preferences: a current set "/Sets/0" with the given
    // services (id, device name or empty for no Interface entity, IPv4
    // method or empty for no IPv4 entity) in this order.
    struct Service
    {
        QString id;
        QString deviceName;
        QString method;
    };
    static PreferencesTree Stored(const QVector<Service>& aServices, bool aWithOrder = true);

    // The IPv4 method of a stored service, as committed.
    QString StoredMethod(const QString& aServiceId) const;

    PreferencesTree stored;
    QVector<Interface> interfaces;
    QString nextKey = QStringLiteral("NEW-SERVICE");
    // Failures: a write to a path that starts with refusedPath; the commit;
    // the apply; the handle.
    QString refusedPath;
    bool commitFails = false;
    bool applyFails = false;
    bool createFails = false;

    int creates = 0;
    int releases = 0;
    int commits = 0;
    int applies = 0;
    int writes = 0;
    // The stored IPv4 method of each service at each commit, "id=method".
    QStringList committedMethods;
    QString clientName;

protected:
    QString NewUniqueKey() override { return nextKey; }
};
