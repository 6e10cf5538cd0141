/*
 * Implements a tree of named, typed values in which a node owns its children. Walk() follows a
 * slash-separated path from a node to a child list, and GetProperty() and SetProperty() then look
 * for a name in that list. Those two exchange deep copies with the caller. SetList() instead takes
 * over the pointers it is given, and GetList() exposes the owned ones, so their lifetime stays
 * tied to the node.
 */
#include "DeviceProperty.h"

#include "Log.h"

#include <QStringList>

namespace
{
int FindChild(const QList<DeviceProperty*>& aList, const QString& aName)
{
    // Letter case counts and the first match wins, so a later sibling with the same name cannot be
    // reached by path.
    for (int i = 0; i < aList.size(); ++i) {
        if (aList.at(i)->GetName().compare(aName, Qt::CaseSensitive) == 0)
            return i;
    }
    return -1;
}

void LogNotFound(const char* aFunction, const QString& aPath, const QString& aName)
{
    RD_INFO_AS(aFunction, QStringLiteral("property not found at \"%1\" with name \"%2\"").arg(aPath, aName));
}
} // namespace

DeviceProperty::DeviceProperty()
    : type(PropertyTypeVariant)
{
}

DeviceProperty::DeviceProperty(const QString& aName, const QString& aValue)
    : type(PropertyTypeString)
    , name(aName)
    , value(aValue)
{
}

DeviceProperty::DeviceProperty(const QString& aName, const QVariant& aValue)
    : type(PropertyTypeVariant)
    , name(aName)
    , value(aValue)
{
}

DeviceProperty::DeviceProperty(const DeviceProperty& aOther)
    : type(aOther.type)
    , name(aOther.name)
    , value(aOther.value)
{
    // Each child is built with this same constructor, so the copy recurses through the whole
    // subtree.
    CopyChildren(aOther);
}

DeviceProperty& DeviceProperty::operator=(const DeviceProperty& aOther)
{
    if (this != &aOther) {
        // Copy first: the source may be one of this node's own descendants.
        QList<DeviceProperty*> copies;
        copies.reserve(aOther.children.size());
        for (const DeviceProperty* child : aOther.children)
            copies.append(new DeviceProperty(*child));
        // These fields must also be read before DeleteChildren(), which may destroy aOther itself.
        type = aOther.type;
        name = aOther.name;
        value = aOther.value;
        DeleteChildren();
        children = copies;
    }
    return *this;
}

DeviceProperty::~DeviceProperty()
{
    DeleteChildren();
}

void DeviceProperty::DeleteChildren()
{
    // The member list is emptied before the nodes are deleted, so it holds no dangling pointers
    // meanwhile.
    const QList<DeviceProperty*> old = children;
    children.clear();
    qDeleteAll(old);
}

void DeviceProperty::CopyChildren(const DeviceProperty& aOther)
{
    children.reserve(aOther.children.size());
    for (const DeviceProperty* child : aOther.children)
        children.append(new DeviceProperty(*child));
}

DeviceProperty* DeviceProperty::Clone() const
{
    return new DeviceProperty(*this);
}

void DeviceProperty::SetName(const QString& aName) { name = aName; }

void DeviceProperty::SetValue(const QString& aValue)
{
    // A text value sets the type to string, whatever it was before; the children stay.
    type = PropertyTypeString;
    value = aValue;
}

void DeviceProperty::SetValue(DevicePropertyType aType, const QVariant& aValue)
{
    // The type is stored as given, without a check against what the variant holds.
    type = aType;
    value = aValue;
}

void DeviceProperty::SetList(const QList<DeviceProperty*>& aChildren)
{
    // The old list is kept aside to find out afterwards which nodes were dropped. A node holding
    // [a, b] that is given [b, null, b, c] ends with [b, c] and deletes a.
    const QList<DeviceProperty*> old = children;
    children.clear();
    for (DeviceProperty* child : aChildren) {
        // A pointer given twice is owned once (it is deleted once).
        if (child && child != this && !children.contains(child))
            children.append(child);
    }
    // The node owns its children: those it held before and no longer holds
    // are deleted, so that nothing is left without an owner.
    for (DeviceProperty* child : old) {
        if (!children.contains(child))
            delete child;
    }
}

const QString& DeviceProperty::GetName() const { return name; }
DevicePropertyType DeviceProperty::GetType() const { return type; }
const QVariant& DeviceProperty::GetValue() const { return value; }
const QList<DeviceProperty*>& DeviceProperty::GetList() const { return children; }
QString DeviceProperty::GetString() const { return value.toString(); }

const QList<DeviceProperty*>* DeviceProperty::Walk(const QString& aPath) const
{
    // The walk starts at this node's children, so its own name is not part of the path and an
    // empty path yields its own list.
    const QList<DeviceProperty*>* cursor = &children;
    const QStringList pieces = aPath.split(QLatin1Char('/'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (const QString& piece : pieces) {
        // Skipping empty pieces makes leading, trailing and doubled slashes harmless:
        // "/net//wifi/" leads to the same list as "net/wifi".
        if (piece.isEmpty())
            continue;
        const int index = FindChild(*cursor, piece);
        if (index < 0)
            return nullptr;
        // The result points into the live tree, so it is usable only while the node that owns the
        // list exists.
        cursor = &cursor->at(index)->children;
    }
    return cursor;
}

DeviceProperty DeviceProperty::GetProperty(const QString& aPath, const QString& aName) const
{
    const QList<DeviceProperty*>* list = Walk(aPath);
    if (!list) {
        LogNotFound("DeviceStatus::GetProperty", aPath, aName);
        return DeviceProperty();
    }
    const int index = FindChild(*list, aName);
    // A missing name is not logged, unlike a missing path. Both give a default property with an
    // empty name and an invalid value.
    if (index < 0)
        return DeviceProperty();
    return *list->at(index);
}

void DeviceProperty::SetProperty(const QString& aPath, const DeviceProperty& aProperty)
{
    const QList<DeviceProperty*>* found = Walk(aPath);
    // Missing nodes along the path are not created; the property is dropped with a log line.
    if (!found) {
        LogNotFound("DeviceStatus::SetProperty", aPath, aProperty.GetName());
        return;
    }
    // Walk() is const and returns a const list; this method is not const, so the list may be
    // modified.
    QList<DeviceProperty*>* list = const_cast<QList<DeviceProperty*>*>(found);
    // Copy before the old child goes: the property may be that child.
    DeviceProperty* copy = new DeviceProperty(aProperty);
    const int index = FindChild(*list, aProperty.GetName());
    if (index < 0) {
        list->append(copy);
        return;
    }
    // The copy takes over the old child's position, which keeps the order of the siblings.
    // Deleting the old child removes its subtree and may destroy aProperty, so it comes last.
    DeviceProperty* old = list->at(index);
    (*list)[index] = copy;
    delete old;
}
