#pragma once

#include <QString>
#include <QUrl>
#include <QVector>

// The login items of one user's session: the applications started when the
// user logs in, each known by the URL of its application folder
// ("file:///.../Name.app/", the form ApplicationURL builds).
//
// Back end: XdgLoginItems (XDG autostart entries); tests use a folder of
// their own. A list is made for one operation and dropped afterwards.
class LoginItems
{
public:
    struct Item
    {
        QString handle; // what Remove() needs (the entry's file)
        QUrl url;       // the application's URL; empty when it does not resolve
    };

    virtual ~LoginItems();

    // The items in their order, and a number that changes when the list
    // changes; false when the list cannot be read.
    virtual bool Snapshot(QVector<Item>& aItems, quint32& aSeed) = 0;
    // Adds an item for the application at the URL, before the first one.
    virtual bool InsertBeforeFirst(const QUrl& aUrl) = 0;
    virtual bool Remove(const Item& aItem) = 0;
    // Makes sure the list is stored (on disk) before the program ends.
    virtual bool Synchronize() = 0;
};
