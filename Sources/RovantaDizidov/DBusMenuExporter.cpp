/*
 * Publishes one QMenu over D-Bus as a flat menu: id 0 is the root and the menu's actions are its
 * children. GetLayout hands out the ids, and the later calls for properties, clicks and opening
 * look the actions up by them again through ActionOf. Lookups fetch the menu anew from the source
 * function, so a replaced menu is noticed on the next call and its old ids are dropped. Changes in
 * the menu come in through the event filter and start a timer, which raises the revision and
 * announces the layout.
 */
#include "DBusMenuExporter.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMenu>

const char* const DBusMenuExporter::kPath = "/MenuBar";

namespace {

// The menu's mnemonic is written with "_" on the bus: "&&" is a plain "&",
// a plain "_" is doubled.
QString MenuLabel(const QString& aText)
{
    QString label;
    label.reserve(aText.size());
    for (int i = 0; i < aText.size(); ++i) {
        const QChar c = aText.at(i);
        if (c == QLatin1Char('&')) {
            // The pair is tested first and its second "&" stepped over, or that one would become a
            // mnemonic mark. For example "&Save_as && Quit" gives "_Save__as & Quit".
            if (i + 1 < aText.size() && aText.at(i + 1) == QLatin1Char('&')) {
                label += QLatin1Char('&');
                ++i;
            } else {
                label += QLatin1Char('_');
            }
        } else if (c == QLatin1Char('_')) {
            label += QStringLiteral("__");
        } else {
            label += c;
        }
    }
    return label;
}

// Returns the icon drawn at 16 x 16 as PNG bytes. A null icon or a failed save gives an empty
// array, and PropertiesOf then leaves "icon-data" out.
QByteArray IconData(const QIcon& aIcon)
{
    if (aIcon.isNull())
        return QByteArray();
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !aIcon.pixmap(16, 16).save(&buffer, "PNG"))
        return QByteArray();
    return png;
}

} // namespace

DBusMenuExporter::DBusMenuExporter(std::function<QMenu*()> aMenu, QObject* aParent)
    : QObject(aParent)
    , iSource(std::move(aMenu))
{
    RegisterStatusNotifierTypes();
    // A single shot of 0 ms fires once control is back in the event loop, so several changes made
    // in one go raise the revision by one and send one signal. Parent 0 in the signal means the
    // whole menu.
    iAnnounce.setSingleShot(true);
    iAnnounce.setInterval(0);
    connect(&iAnnounce, &QTimer::timeout, this, [this] {
        ++iRevision;
        emit LayoutUpdated(iRevision, 0);
    });
}

DBusMenuExporter::~DBusMenuExporter()
{
    if (iMenu)
        iMenu->removeEventFilter(this);
}

QMenu* DBusMenuExporter::Current()
{
    QMenu* menu = iSource ? iSource() : nullptr;
    if (menu == iMenu)
        return menu;
    if (iMenu)
        iMenu->removeEventFilter(this);
    iMenu = menu;
    // The ids belong to the old menu's actions. iNextId is not reset, so a client still holding an
    // old id gets no match instead of a different entry.
    iIds.clear();
    iActions.clear();
    if (iMenu)
        iMenu->installEventFilter(this);
    return menu;
}

QString DBusMenuExporter::TextDirection() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

bool DBusMenuExporter::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == iMenu) {
        switch (aEvent->type()) {
        case QEvent::ActionRemoved:
            if (QAction* action = static_cast<QActionEvent*>(aEvent)->action())
                iActions.remove(iIds.take(action));
            Changed();
            break;
        case QEvent::ActionAdded:
        case QEvent::ActionChanged:
            Changed();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(aWatched, aEvent);
}

void DBusMenuExporter::Changed()
{
    if (!iAnnounce.isActive())
        iAnnounce.start();
}

int DBusMenuExporter::IdOf(QAction* aAction)
{
    const auto found = iIds.constFind(aAction);
    if (found != iIds.constEnd())
        return found.value();
    const int id = iNextId++;
    iIds.insert(aAction, id);
    iActions.insert(id, aAction);
    // The address only identifies the entry; it is never followed once gone.
    connect(aAction, &QObject::destroyed, this, [this, aAction, id] {
        // Without this, a new action allocated at the same address would be given the dead one's
        // id.
        iIds.remove(aAction);
        iActions.remove(id);
    });
    return id;
}

QAction* DBusMenuExporter::ActionOf(int aId)
{
    // Current() has to run before the lookup: it empties iActions when the menu was replaced. The
    // contains() test then turns down an action that lives on but is no longer in the menu.
    QMenu* menu = Current();
    QAction* action = iActions.value(aId);
    return action && menu && menu->actions().contains(action) ? action : nullptr;
}

bool DBusMenuExporter::Known(int aId)
{
    return aId == 0 || ActionOf(aId);
}

// An empty name list asks for all properties. Names the entry lacks are left out of the result,
// and an unknown id gives an empty map.
QVariantMap DBusMenuExporter::PropertiesOf(int aId, const QStringList& aNames)
{
    QVariantMap properties;
    if (aId == 0) {
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else if (QAction* action = ActionOf(aId)) {
        properties.insert(QStringLiteral("visible"), action->isVisible());
        if (action->isSeparator()) {
            properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            properties.insert(QStringLiteral("label"), MenuLabel(action->text()));
            properties.insert(QStringLiteral("enabled"), action->isEnabled());
            const QByteArray icon = IconData(action->icon());
            if (!icon.isEmpty())
                properties.insert(QStringLiteral("icon-data"), icon);
            if (action->isCheckable()) {
                const bool radio = action->actionGroup() && action->actionGroup()->isExclusive();
                properties.insert(QStringLiteral("toggle-type"), radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
                properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
            }
        }
    }
    if (aNames.isEmpty())
        return properties;
    QVariantMap asked;
    for (const QString& name : aNames) {
        if (properties.contains(name))
            asked.insert(name, properties.value(name));
    }
    return asked;
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayoutItem& layout)
{
    if (!Known(parentId)) {
        // An error reply needs a pending D-Bus message, so a direct call from C++ just gets the
        // revision, with the layout untouched.
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu entry %1").arg(parentId));
        return iRevision;
    }
    layout = DBusMenuLayoutItem();
    layout.id = parentId;
    layout.properties = PropertiesOf(parentId, propertyNames);
    QMenu* menu = Current();
    // With a single level below the root, every depth but 0 gives the same result.
    if (parentId == 0 && recursionDepth != 0 && menu) {
        for (QAction* action : menu->actions()) {
            DBusMenuLayoutItem child;
            // The id must be assigned first, because PropertiesOf finds the action through the map
            // that IdOf fills.
            child.id = IdOf(action);
            child.properties = PropertiesOf(child.id, propertyNames);
            layout.children << child;
        }
    }
    return iRevision;
}

DBusMenuItemPropertiesList DBusMenuExporter::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames)
{
    DBusMenuItemPropertiesList list;
    for (int id : ids) {
        if (Known(id))
            list << DBusMenuItemProperties{id, PropertiesOf(id, propertyNames)};
    }
    return list;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name)
{
    const QVariantMap properties = PropertiesOf(id, {name});
    if (!Known(id) || !properties.contains(name)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No property %1 of menu entry %2").arg(name).arg(id));
        // An invalid QVariant cannot be sent over D-Bus, so an empty string fills the return
        // value.
        return QDBusVariant(QVariant(QString()));
    }
    return QDBusVariant(properties.value(name));
}

// False means only that the id is unknown; an event name not handled here still counts as
// accepted.
bool DBusMenuExporter::HandleEvent(int aId, const QString& aEventId)
{
    if (!Known(aId))
        return false;
    if (aEventId == QLatin1String("clicked")) {
        // The action runs after the answer to the call has gone: what it
        // does (ending the program, a modal window) must not hold the reply.
        QPointer<QAction> action = ActionOf(aId);
        QTimer::singleShot(0, this, [action] {
            // By now the action may have been deleted, which clears the QPointer, or disabled or
            // hidden since the click.
            if (action && action->isEnabled() && action->isVisible())
                action->trigger();
        });
    } else if (aId == 0 && Current() && aEventId == QLatin1String("opened")) {
        // The client draws the menu, so Qt never shows it; the signal is emitted by hand to run
        // the handlers that prepare its entries.
        emit iMenu->aboutToShow();
    } else if (aId == 0 && Current() && aEventId == QLatin1String("closed")) {
        emit iMenu->aboutToHide();
    }
    return true;
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp)
{
    Q_UNUSED(data)
    Q_UNUSED(timestamp)
    if (!HandleEvent(id, eventId) && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu entry %1").arg(id));
}

QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList& events)
{
    QList<int> unknown;
    for (const DBusMenuEvent& event : events) {
        if (!HandleEvent(event.id, event.eventId))
            unknown << event.id;
    }
    return unknown;
}

// True tells the client to fetch the layout again: a handler that changes the menu reaches
// Changed() through the event filter, which starts the timer tested here.
bool DBusMenuExporter::AboutToShow(int id)
{
    if (id == 0 && Current())
        emit iMenu->aboutToShow();
    // What the menu's own handlers changed is announced on the next turn.
    return iAnnounce.isActive();
}

// Unknown ids go to idErrors and do not stop the rest. With ids 0 and 99, where 99 is unknown,
// idErrors gets 99 and the result holds 0 if a change is waiting to be announced.
QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
{
    QList<int> updates;
    for (int id : ids) {
        if (!Known(id)) {
            idErrors << id;
            continue;
        }
        if (AboutToShow(id))
            updates << id;
    }
    return updates;
}
