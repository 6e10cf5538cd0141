/*
 * Takes widgets over from their parents and lets the event loop delete them. AddObject() does both
 * steps, and event() logs the remaining children when the collector's own deletion is due.
 */
#include "GarbageCollector.h"

#include "Log.h"

#include <QEvent>

GarbageCollector::GarbageCollector(QWidget* aParent)
    : QWidget(aParent)
{
    // Never shown, also not when its parent is shown later.
    hide();
}

GarbageCollector::~GarbageCollector()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~GarbageCollector"), QStringLiteral("Enter."));
}

void GarbageCollector::AddObject(QWidget* aWidget)
{
    if (!aWidget)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "AddObject"),
                QStringLiteral("Adding widget to garbage collector %1").arg(aWidget->objectName()));
    // Called before the adoption, so the list shows the widgets from earlier calls, not the new
    // one.
    ListChildren();
    aWidget->setParent(this);
    aWidget->deleteLater();
}

void GarbageCollector::ListChildren()
{
    // Spares building the texts when debug output is off.
    if (!Log::IsOn(LoggerDefs::Debug))
        return;
    const QByteArray function = Log::ClassFunction(this, "ListChildren");
    for (const QObject* child : children())
        Log::Debug(function.constData(), QStringLiteral("Collector has child %1").arg(child->objectName()));
}

bool GarbageCollector::event(QEvent* aEvent)
{
    // Logging has to come before the base call below, which deletes this object when it handles
    // the event.
    if (aEvent->type() == QEvent::DeferredDelete) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "event"), QStringLiteral("deferring deletion %1").arg(objectName()));
        ListChildren();
    }
    // The plain object handling: the collector draws and takes input never.
    return QObject::event(aEvent);
}
