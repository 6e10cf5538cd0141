#pragma once

#include <QString>
#include <QVariantMap>

// The network preferences as a tree of dictionaries, addressed by paths such
// as "/Sets/0/Network/Service": each component names a dictionary inside the
// one before. A dictionary whose only meaningful key is "__LINK__" stands for
// the dictionary at the path it holds (a link).
//
// Reading follows links in every component; writing creates the missing
// dictionaries on the way. A path is absolute ("/" first), without empty
// components.
class PreferencesTree
{
public:
    PreferencesTree() = default;
    explicit PreferencesTree(const QVariantMap& aRoot);

    const QVariantMap& Root() const { return iRoot; }

    // A top-level value; invalid when missing.
    QVariant GetValue(const QString& aKey) const;
    void SetValue(const QString& aKey, const QVariant& aValue);

    // The dictionary at the path, links followed; false when there is none.
    bool PathGetValue(const QString& aPath, QVariantMap& aValue) const;
    // Stores the dictionary at the path; false for a malformed path or when a
    // component on the way is not a dictionary.
    bool PathSetValue(const QString& aPath, const QVariantMap& aValue);
    // The target of the link at the path (the last component not followed);
    // empty when the path holds no link.
    QString PathGetLink(const QString& aPath) const;
    // Removes the dictionary at the path; false when there is none.
    bool PathRemoveValue(const QString& aPath);
    // Adds a new empty dictionary under the prefix with the given new key
    // and gives its path; empty when the key is taken or the prefix is bad.
    QString PathCreateChild(const QString& aPrefix, const QString& aKey);

    // The components of a well-formed path; empty for a malformed one.
    static QStringList Components(const QString& aPath);

private:
    // The path with its links resolved, as components; empty when a link
    // leads nowhere or links nest too deep, and when a component is missing
    // unless aMissingAllowed (writing: the missing part is made).
    QStringList Resolve(const QStringList& aComponents, bool aFollowLast, bool aMissingAllowed = false) const;
    const QVariantMap* Find(const QStringList& aComponents) const;

    QVariantMap iRoot;
};
