/*
 * Keeps the preferences as nested QVariantMaps and turns slash paths into dictionary accesses. A
 * path is split by Components(), Resolve() replaces each link on the way by its target, and the
 * resulting plain components go to Find() for reading or to SetIn() and RemoveIn() for changing.
 * An empty component list means failure throughout, so callers test for it before they touch the
 * tree. Nested maps are held by value, so a change is made on a copy and stored back level by
 * level.
 */
#include "PreferencesTree.h"

#include "SCSchema.h"

#include <QStringList>

namespace {
// Links that lead to links: more than this many steps is a loop.
const int kMaxLinkSteps = 8;

// Recurses down to the last component and writes the changed copies back on the way up. Only an
// existing value that is not a dictionary makes it fail; below a missing component everything is
// new, so a refused call leaves the tree as it was. aComponents must not be empty.
bool SetIn(QVariantMap& aMap, const QStringList& aComponents, int aIndex, const QVariantMap& aValue)
{
    const QString& key = aComponents.at(aIndex);
    if (aIndex == aComponents.size() - 1) {
        aMap.insert(key, aValue);
        return true;
    }
    // A missing key gets an invalid variant here, which toMap() below turns into an empty
    // dictionary.
    QVariant& child = aMap[key];
    if (child.isValid() && child.type() != QVariant::Map)
        return false;
    QVariantMap inner = child.toMap();
    if (!SetIn(inner, aComponents, aIndex + 1, aValue))
        return false;
    child = inner;
    return true;
}

bool RemoveIn(QVariantMap& aMap, const QStringList& aComponents, int aIndex)
{
    const QString& key = aComponents.at(aIndex);
    if (aIndex == aComponents.size() - 1)
        return aMap.remove(key) > 0;
    auto it = aMap.find(key);
    if (it == aMap.end() || it->type() != QVariant::Map)
        return false;
    QVariantMap inner = it->toMap();
    if (!RemoveIn(inner, aComponents, aIndex + 1))
        return false;
    *it = inner;
    return true;
}
} // namespace

PreferencesTree::PreferencesTree(const QVariantMap& aRoot)
    : iRoot(aRoot)
{
}

QStringList PreferencesTree::Components(const QString& aPath)
{
    if (!aPath.startsWith(QLatin1Char('/')) || aPath.size() < 2)
        return {};
    // "/Sets/0" gives "Sets" and "0"; "/Sets/" and "/Sets//0" give an empty component and are
    // refused.
    const QStringList components = aPath.mid(1).split(QLatin1Char('/'));
    for (const QString& component : components) {
        if (component.isEmpty())
            return {};
    }
    return components;
}

QVariant PreferencesTree::GetValue(const QString& aKey) const
{
    return iRoot.value(aKey);
}

void PreferencesTree::SetValue(const QString& aKey, const QVariant& aValue)
{
    iRoot.insert(aKey, aValue);
}

// The pointer leads into iRoot and holds only until the tree is next changed. Links are not
// followed, and an empty list would give the root itself.
const QVariantMap* PreferencesTree::Find(const QStringList& aComponents) const
{
    const QVariantMap* map = &iRoot;
    for (const QString& component : aComponents) {
        const auto it = map->constFind(component);
        if (it == map->constEnd() || it->type() != QVariant::Map)
            return nullptr;
        // constData() of a map variant: the map stored in it, no copy.
        map = static_cast<const QVariantMap*>(it->constData());
    }
    return map;
}

// Grows the path one component at a time and starts over from the target at each link. If "/A/x"
// links to "/B/x", then "/A/x/IPv4" becomes B, x and, in the next round, B, x, IPv4. The step
// count covers the whole path, not one component.
QStringList PreferencesTree::Resolve(const QStringList& aComponents, bool aFollowLast, bool aMissingAllowed) const
{
    QStringList resolved;
    int steps = 0;
    for (int i = 0; i < aComponents.size(); ++i) {
        resolved.append(aComponents.at(i));
        if (i == aComponents.size() - 1 && !aFollowLast)
            break;
        const QVariantMap* map = Find(resolved);
        // Also reached when the component exists but is no dictionary; in the writing case SetIn()
        // then refuses it.
        if (!map) {
            if (!aMissingAllowed)
                return {};
            // What does not exist yet has no links: the rest stays as it is.
            return resolved + aComponents.mid(i + 1);
        }
        while (map->contains(SCSchema::kSCResvLink)) {
            if (++steps > kMaxLinkSteps)
                return {};
            resolved = Components(map->value(SCSchema::kSCResvLink).toString());
            // The target is looked up as it stands, so links inside the target path are not
            // followed. A link to nowhere fails even when missing components are allowed.
            map = resolved.isEmpty() ? nullptr : Find(resolved);
            if (!map)
                return {};
        }
    }
    return resolved;
}

bool PreferencesTree::PathGetValue(const QString& aPath, QVariantMap& aValue) const
{
    const QStringList components = Resolve(Components(aPath), true);
    const QVariantMap* map = components.isEmpty() ? nullptr : Find(components);
    if (!map)
        return false;
    aValue = *map;
    return true;
}

bool PreferencesTree::PathSetValue(const QString& aPath, const QVariantMap& aValue)
{
    // The last component is not followed: writing to a path that is a link replaces the link and
    // leaves its target alone.
    const QStringList components = Resolve(Components(aPath), false, true);
    return !components.isEmpty() && SetIn(iRoot, components, 0, aValue);
}

QString PreferencesTree::PathGetLink(const QString& aPath) const
{
    const QStringList components = Resolve(Components(aPath), false);
    const QVariantMap* map = components.isEmpty() ? nullptr : Find(components);
    if (!map)
        return QString();
    return map->value(SCSchema::kSCResvLink).toString();
}

bool PreferencesTree::PathRemoveValue(const QString& aPath)
{
    // Removing a link likewise takes away only the link, not the dictionary it points to.
    const QStringList components = Resolve(Components(aPath), false);
    return !components.isEmpty() && RemoveIn(iRoot, components, 0);
}

QString PreferencesTree::PathCreateChild(const QString& aPrefix, const QString& aKey)
{
    // A slash in the key would address a deeper level instead of a direct child.
    if (aKey.isEmpty() || aKey.contains(QLatin1Char('/')))
        return QString();
    const QString path = aPrefix + QLatin1Char('/') + aKey;
    QVariantMap existing;
    if (PathGetValue(path, existing))
        return QString();
    return PathSetValue(path, QVariantMap()) ? path : QString();
}
