#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <QVector>

class QIcon;

// The D-Bus structures of a tray item on a desktop's panel
// (org.kde.StatusNotifierItem) and of its menu (com.canonical.dbusmenu),
// with their marshalling. RegisterStatusNotifierTypes() makes them known to
// the bus before the first object using them is exported.

// One picture of an icon: width, height and the pixels as ARGB32 in network
// byte order, row by row ("(iiay)").
struct StatusNotifierImage
{
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using StatusNotifierImageList = QVector<StatusNotifierImage>; // "a(iiay)"

// The tooltip: an icon name, pictures, a title (plain text) and a
// description (may hold simple markup) ("(sa(iiay)ss)").
struct StatusNotifierToolTip
{
    QString iconName;
    StatusNotifierImageList images;
    QString title;
    QString description;
};

// A menu entry and, for the root, its entries ("(ia{sv}av)").
struct DBusMenuLayoutItem
{
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// The properties of one entry ("(ia{sv})").
struct DBusMenuItemProperties
{
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

// One event of a group ("(isvu)").
struct DBusMenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

Q_DECLARE_METATYPE(StatusNotifierImage)
Q_DECLARE_METATYPE(StatusNotifierImageList)
Q_DECLARE_METATYPE(StatusNotifierToolTip)
Q_DECLARE_METATYPE(DBusMenuLayoutItem)
Q_DECLARE_METATYPE(DBusMenuItemProperties)
Q_DECLARE_METATYPE(DBusMenuItemPropertiesList)
Q_DECLARE_METATYPE(DBusMenuEvent)
Q_DECLARE_METATYPE(DBusMenuEventList)

QDBusArgument& operator<<(QDBusArgument& aArgument, const StatusNotifierImage& aImage);
const QDBusArgument& operator>>(const QDBusArgument& aArgument, StatusNotifierImage& aImage);
QDBusArgument& operator<<(QDBusArgument& aArgument, const StatusNotifierToolTip& aToolTip);
const QDBusArgument& operator>>(const QDBusArgument& aArgument, StatusNotifierToolTip& aToolTip);
QDBusArgument& operator<<(QDBusArgument& aArgument, const DBusMenuLayoutItem& aItem);
const QDBusArgument& operator>>(const QDBusArgument& aArgument, DBusMenuLayoutItem& aItem);
QDBusArgument& operator<<(QDBusArgument& aArgument, const DBusMenuItemProperties& aItem);
const QDBusArgument& operator>>(const QDBusArgument& aArgument, DBusMenuItemProperties& aItem);
QDBusArgument& operator<<(QDBusArgument& aArgument, const DBusMenuEvent& aEvent);
const QDBusArgument& operator>>(const QDBusArgument& aArgument, DBusMenuEvent& aEvent);

// Registers every structure above with the bus; calling it again does nothing.
void RegisterStatusNotifierTypes();

// Every size the icon holds, up to aLargest pixels a side, as pictures (the
// icon's pictures at 22 and 64 when it names no size of its own).
StatusNotifierImageList StatusNotifierImages(const QIcon& aIcon, int aLargest);
