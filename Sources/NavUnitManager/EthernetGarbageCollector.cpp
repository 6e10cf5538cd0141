/*
 * Takes over each object it is given as its child and posts a deferred delete for it, so the
 * object dies when the event loop handles that event or when the collector is destroyed, whichever
 * comes first. A null object is ignored.
 */
#include "EthernetGarbageCollector.h"

#include "Log.h"

#include <QEvent>

EthernetGarbageCollector::EthernetGarbageCollector(QObject* aParent)
    : QObject(aParent)
{
}

EthernetGarbageCollector::~EthernetGarbageCollector()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~EthernetGarbageCollector"), QStringLiteral("Enter."));
}

void EthernetGarbageCollector::AddObject(QObject* aObject)
{
    if (!aObject)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "AddObject"),
                QStringLiteral("Adding widget to garbage collector %1").arg(aObject->objectName()));
    ListChildren();
    // Qt requires parent and child to live in one thread, so aObject must belong to the
    // collector's thread.
    aObject->setParent(this);
    aObject->deleteLater();
}

void EthernetGarbageCollector::ListChildren()
{
    for (const QObject* child : children())
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "ListChildren"), QStringLiteral("Collector has child %1").arg(child->objectName()));
}

bool EthernetGarbageCollector::event(QEvent* aEvent)
{
    // QObject::event() deletes this object on DeferredDelete, so the children are listed before
    // that call and no member may be used after it.
    if (aEvent->type() == QEvent::DeferredDelete) {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "event"), QStringLiteral("deferring deletion %1").arg(objectName()));
        ListChildren();
    }
    return QObject::event(aEvent);
}
