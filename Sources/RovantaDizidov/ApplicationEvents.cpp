/*
 * Keeps one application delegate for the process and passes the program's quit and sleep handling
 * on to it. The free functions share that delegate through CurrentDelegate, whose pointer turns
 * null by itself when the object is deleted. Without a delegate the query answers false and the
 * reply does nothing, so callers need no check of their own.
 */
#include "ApplicationEvents.h"

#include "ApplicationShell.h"
#include "MyVorlixCKAppDelegate.h"

#include <QPointer>

namespace {
// The application's current delegate; one made before it is detached from
// its notifier at once (which may be gone by then) and deleted later.
QPointer<MyVorlixCKAppDelegate>& CurrentDelegate()
{
    static QPointer<MyVorlixCKAppDelegate> delegate;
    return delegate;
}

QString Describe(const MyVorlixCKAppDelegate* aDelegate)
{
    return aDelegate ? QStringLiteral("MyVorlixCKAppDelegate(%1)").arg(aDelegate->CanTerminate())
                     : QStringLiteral("(null)");
}
} // namespace

void SetApplicationEvents(IApplicationNotifier* aNotifier)
{
    QPointer<MyVorlixCKAppDelegate>& current = CurrentDelegate();
    if (aNotifier) {
        if (current) {
            current->Detach();
            current->deleteLater();
        }
        current = new MyVorlixCKAppDelegate(aNotifier);
        return;
    }
    Platform::ApplicationShell::Create()->Console(QStringLiteral("SetApplicationEvents %1").arg(Describe(current)));
    if (current)
        current->stopListenSleepWakeEvents();
}

bool ApplicationWaitingOnTermination()
{
    const QPointer<MyVorlixCKAppDelegate>& current = CurrentDelegate();
    Platform::ApplicationShell::Create()->Console(QStringLiteral("SetApplicationEvents %1").arg(Describe(current)));
    return current && current->applicationWaitingOnTermination();
}

void ApplicationShouldTerminate()
{
    if (MyVorlixCKAppDelegate* current = CurrentDelegate())
        current->replyToApplicationShouldTerminate();
}

void ReleaseApplicationEvents()
{
    QPointer<MyVorlixCKAppDelegate>& current = CurrentDelegate();
    // Deleted directly and not with deleteLater, since no event loop is left to carry out a
    // deferred deletion. With no delegate this deletes null, which does nothing.
    delete current.data();
    current = nullptr;
}
