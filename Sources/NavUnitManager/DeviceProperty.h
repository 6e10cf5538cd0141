#pragma once

#include "NavUnitManagerExport.h"

#include <QList>
#include <QString>
#include <QVariant>

// How a property's value was supplied.
enum DevicePropertyType : qint32
{
    // As text.
    PropertyTypeString = 0,
    // Any other value; also the kind of an empty node.
    PropertyTypeVariant = 1
};

// A node of the device status store: a name, a kind, a value and an owned
// list of child nodes. Children are found by name, the first match in list
// order, case-sensitively. Copies are deep: a copy never shares a child.
class NAVUNITMANAGER_EXPORT DeviceProperty
{
public:
    // The empty property: kind PropertyTypeVariant, no name, an invalid
    // value, no children. Lookups return it when nothing is found.
    DeviceProperty();
    DeviceProperty(const QString& aName, const QString& aValue);
    DeviceProperty(const QString& aName, const QVariant& aValue);
    DeviceProperty(const DeviceProperty& aOther);
    // Deep copy; the children held before are deleted.
    DeviceProperty& operator=(const DeviceProperty& aOther);
    virtual ~DeviceProperty();

    // A new deep copy; the caller owns it.
    DeviceProperty* Clone() const;

    void SetName(const QString& aName);
    void SetValue(const QString& aValue);
    void SetValue(DevicePropertyType aType, const QVariant& aValue);
    // The node takes these children and owns them (null entries, the node
    // itself and repeats of one pointer are skipped). Children held before
    // that are not in the new list are deleted.
    void SetList(const QList<DeviceProperty*>& aChildren);

    const QString& GetName() const;
    DevicePropertyType GetType() const;
    const QVariant& GetValue() const;
    const QList<DeviceProperty*>& GetList() const;
    // The value as text; empty for the empty property.
    QString GetString() const;

    // A copy of the child named aName of the node the path names ("/"
    // separated names; empty pieces are skipped, so an empty path names this
    // node), or the empty property. A path naming no node is logged.
    DeviceProperty GetProperty(const QString& aPath, const QString& aName) const;
    // Stores a copy of the property as the child, named by the property's own
    // name, of the node the path names: it replaces the first child of that
    // name in place, or is appended. Missing nodes along the path are not
    // made; such a store is logged and changes nothing.
    void SetProperty(const QString& aPath, const DeviceProperty& aProperty);

private:
    const QList<DeviceProperty*>* Walk(const QString& aPath) const;
    void DeleteChildren();
    void CopyChildren(const DeviceProperty& aOther);

    DevicePropertyType type;
    QString name;
    QVariant value;
    QList<DeviceProperty*> children;
};
