/*
 * Works on the in-memory view: the path operations use iTree once a back end's Create() has set
 * iOpen, and fail with kErrorNotOpen before that. Failures go through Fail(), whose code and text
 * stay until the next failure or ClearError(), so Error() tells something only right after a call
 * that failed.
 */
#include "NetworkPreferences.h"

#include <QUuid>

NetworkPreferences::~NetworkPreferences() = default;

void NetworkPreferences::Release()
{
    iTree = PreferencesTree();
    iOpen = false;
}

bool NetworkPreferences::Lock(bool)
{
    // No lock is taken: an open view is all that is asked, and the wait flag is not read.
    return iOpen || Fail(kErrorNotOpen, QStringLiteral("no preferences are open"));
}

bool NetworkPreferences::Unlock()
{
    return iOpen || Fail(kErrorNotOpen, QStringLiteral("no preferences are open"));
}

QVariant NetworkPreferences::GetValue(const QString& aKey)
{
    if (!iOpen) {
        Fail(kErrorNotOpen, QStringLiteral("no preferences are open"));
        return QVariant();
    }
    return iTree.GetValue(aKey);
}

bool NetworkPreferences::PathGetValue(const QString& aPath, QVariantMap& aValue)
{
    if (!iOpen)
        return Fail(kErrorNotOpen, QStringLiteral("no preferences are open"));
    return iTree.PathGetValue(aPath, aValue);
}

bool NetworkPreferences::PathSetValue(const QString& aPath, const QVariantMap& aValue)
{
    if (!iOpen)
        return Fail(kErrorNotOpen, QStringLiteral("no preferences are open"));
    if (!iTree.PathSetValue(aPath, aValue))
        return Fail(kErrorFailed, QStringLiteral("%1 cannot be written").arg(aPath));
    return true;
}

QString NetworkPreferences::PathGetLink(const QString& aPath)
{
    if (!iOpen) {
        Fail(kErrorNotOpen, QStringLiteral("no preferences are open"));
        return QString();
    }
    return iTree.PathGetLink(aPath);
}

QString NetworkPreferences::PathCreateUniqueChild(const QString& aPrefix)
{
    if (!iOpen) {
        Fail(kErrorNotOpen, QStringLiteral("no preferences are open"));
        return QString();
    }
    const QString path = iTree.PathCreateChild(aPrefix, NewUniqueKey());
    if (path.isEmpty())
        Fail(kErrorFailed, QStringLiteral("no new child under %1").arg(aPrefix));
    return path;
}

bool NetworkPreferences::PathRemoveValue(const QString& aPath)
{
    if (!iOpen)
        return Fail(kErrorNotOpen, QStringLiteral("no preferences are open"));
    if (!iTree.PathRemoveValue(aPath))
        return Fail(kErrorNoKey, QStringLiteral("%1 does not exist").arg(aPath));
    return true;
}

bool NetworkPreferences::RefreshInterface(const QString& aBSDName)
{
    // The base knows no running system to refresh, so a back end that can do it has to override
    // this.
    return Fail(kErrorFailed, QStringLiteral("%1 cannot be refreshed here").arg(aBSDName));
}

bool NetworkPreferences::Fail(int aCode, const QString& aText)
{
    iError = aCode;
    iErrorText = aText;
    return false;
}

void NetworkPreferences::ClearError()
{
    iError = 0;
    iErrorText.clear();
}

QString NetworkPreferences::NewUniqueKey()
{
    // NmcliNetworkPreferences hands this key to nmcli as the new connection's UUID, so it has to
    // remain a valid UUID without braces.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
