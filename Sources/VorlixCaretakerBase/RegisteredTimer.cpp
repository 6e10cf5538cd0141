/*
 * Starts one-shot timers owned by their receiver, and cancels timers found among an object's
 * direct children or, on request, deeper down. Both cleanup routes silence and stop a timer, then
 * reparent it to a collector local to that call. As a QObject, the collector deletes the children
 * it still has when it goes out of scope.
 */
#include "RegisteredTimer.h"

#include "Log.h"

namespace
{
void Cancel(QTimer* timer, QObject* parent, const char* function, RTimerGarbageCollector& collector)
{
    RD_DEBUG_AS(function, QStringLiteral("Cleanup registered timer, parent is %1").arg(parent->objectName()));
    QObject::disconnect(timer, nullptr, nullptr, nullptr);
    timer->stop();
    collector.AddTimer(timer);
}
}

RegisteredTimer::RegisteredTimer(QObject* parent)
    : QTimer(parent)
{
}

RegisteredTimer* RegisteredTimer::singleShot(int ms, QObject* receiver, const char* slot)
{
    auto* timer = new RegisteredTimer(receiver);
    timer->setSingleShot(true);
    QObject::connect(timer, SIGNAL(timeout()), receiver, slot);
    timer->start(ms);
    return timer;
}

void RegisteredTimer::Cleanup(QObject* parent, bool recursive)
{
    RD_TRACE(QStringLiteral("Enter."));
    if (!parent)
        return;
    RTimerGarbageCollector collector;
    // Iterates over a copy, because cancelling a timer reparents it and so removes it from the
    // parent's own child list during the loop.
    const QObjectList children = parent->children();
    for (QObject* child : children) {
        if (auto* timer = qobject_cast<RegisteredTimer*>(child))
            Cancel(timer, parent, "RegisteredTimer::Cleanup", collector);
        else if (recursive)
            Cleanup(child, true);
    }
}

void RegisteredTimer::CleanupTimer(QTimer* timer, QObject* parent)
{
    if (!parent || !timer)
        return;
    RTimerGarbageCollector collector;
    const QObjectList children = parent->children();
    for (QObject* child : children) {
        // The address must match a current child before anything is called through it, so a
        // pointer not found here is never dereferenced.
        if (child == timer && qobject_cast<QTimer*>(child)) {
            Cancel(timer, parent, "RegisteredTimer::CleanupTimer", collector);
            break;
        }
    }
}

RTimerGarbageCollector::RTimerGarbageCollector(QObject* parent)
    : QObject(parent)
{
}

void RTimerGarbageCollector::AddTimer(QTimer* timer)
{
    RD_DEBUG(QStringLiteral("Adding timer to garbage collector %1").arg(timer->objectName()));
    timer->setParent(this);
    timer->deleteLater();
}
