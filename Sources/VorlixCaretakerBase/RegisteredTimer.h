#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QObject>
#include <QTimer>

// A timer created as a child of the object it serves, so that the object can
// find and cancel all of its timers in one call (Cleanup) before it is torn
// down or restarted. A single-shot RegisteredTimer is not destroyed when it
// fires: it stays a stopped child until it is cleaned up or its parent goes.
// All operations run on the parent's thread.
class VORLIXCARETAKERBASE_EXPORT RegisteredTimer : public QTimer
{
    Q_OBJECT

public:
    explicit RegisteredTimer(QObject* parent);

    // A started single-shot timer, child of the receiver, whose timeout()
    // calls the slot (given as SLOT(name()) / "1name()").
    static RegisteredTimer* singleShot(int ms, QObject* receiver, const char* slot);

    // Cancels and destroys every RegisteredTimer among the parent's children;
    // with recursive also those of the children's children (timers' own
    // children are not visited).
    static void Cleanup(QObject* parent, bool recursive);

    // Cancels and destroys the one timer (of any timer class) when it is a
    // child of the parent; otherwise does nothing. Safe from inside the
    // timer's own timeout() slot.
    static void CleanupTimer(QTimer* timer, QObject* parent);
};

// Takes cancelled timers from their parents; destroying the collector
// destroys them.
class VORLIXCARETAKERBASE_EXPORT RTimerGarbageCollector : public QObject
{
    Q_OBJECT

public:
    explicit RTimerGarbageCollector(QObject* parent = nullptr);

    void AddTimer(QTimer* timer);
};
