#pragma once

#include "StatusNotifierTypes.h"

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class QAction;
class QMenu;

// A tray icon's menu as the panel reads it over the bus
// (com.canonical.dbusmenu, version 3): the entries of the QMenu the given
// source names at the time of asking (the tray icon's context menu, which
// its owner may replace or clear), without submenus (the tray menu has
// none). The panel draws the menu itself; a
// "clicked" event triggers the entry's action, after the call's answer
// went out.
//
// Entry 0 is the menu; every action gets a number of its own for as long as
// it is in the menu. Properties per entry: "label" (mnemonic written with
// "_"), "enabled", "visible", "type" "separator", "icon-data" (PNG of the
// action's icon at 16 px), "toggle-type" and "toggle-state" for checkable
// actions. A change of the menu's entries (added, removed, changed) is
// announced once per turn of the event loop with LayoutUpdated, and the
// panel reads the layout again.
//
// The object is exported by its owner (StatusNotifierItem) with
// ExportScriptableContents: only what is marked Q_SCRIPTABLE is on the bus.
// GUI thread only.
class DBusMenuExporter : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ Version)
    Q_PROPERTY(QString TextDirection READ TextDirection)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(QStringList IconThemePath READ IconThemePath)

public:
    static const char* const kPath; // "/MenuBar"

    // aMenu names the menu shown (null: an empty menu); the exporter does
    // not own it.
    DBusMenuExporter(std::function<QMenu*()> aMenu, QObject* aParent = nullptr);
    ~DBusMenuExporter() override;

    uint Version() const { return 3; }
    QString TextDirection() const;
    QString Status() const { return QStringLiteral("normal"); }
    QStringList IconThemePath() const { return {}; }

public slots:
    Q_SCRIPTABLE uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                DBusMenuLayoutItem& layout);
    Q_SCRIPTABLE DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
    Q_SCRIPTABLE QDBusVariant GetProperty(int id, const QString& name);
    Q_SCRIPTABLE void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    Q_SCRIPTABLE QList<int> EventGroup(const DBusMenuEventList& events);
    Q_SCRIPTABLE bool AboutToShow(int id);
    Q_SCRIPTABLE QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

signals:
    Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    // The source's menu, watched from now on.
    QMenu* Current();
    int IdOf(QAction* aAction);
    QAction* ActionOf(int aId);
    QVariantMap PropertiesOf(int aId, const QStringList& aNames);
    // False for an id that names no entry.
    bool Known(int aId);
    bool HandleEvent(int aId, const QString& aEventId);
    void Changed();

    std::function<QMenu*()> iSource;
    QPointer<QMenu> iMenu;
    QHash<QAction*, int> iIds;
    QHash<int, QPointer<QAction>> iActions;
    int iNextId = 1;
    uint iRevision = 1;
    QTimer iAnnounce;
};
