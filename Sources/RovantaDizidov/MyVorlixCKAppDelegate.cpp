/*
 * Passes application events on to a notifier through two handlers, one for reopening and one for
 * sleep, wake and shutdown. The constructor makes the handlers and connects the event sources, but
 * listening starts only when the event loop first turns. The handlers stay null when no notifier
 * was given, so each method tests them before use.
 */
#include "MyVorlixCKAppDelegate.h"

#include "ApplicationShell.h"
#include "IApplicationNotifier.h"
#include "PlatformUtilities.h"
#include "ReopenEventHandler.h"
#include "SleepWakeEventHandler.h"

#include <QTimer>

namespace {
// The names of the notifications the delegate's messages answer, as the
// platform names them.
const char* const kWillFinishLaunching = "NSApplicationWillFinishLaunchingNotification";
const char* const kWillBecomeActive = "NSApplicationWillBecomeActiveNotification";
} // namespace

MyVorlixCKAppDelegate::MyVorlixCKAppDelegate(IApplicationNotifier* aNotifier, QObject* aParent)
    : QObject(aParent)
{
    // Without a notifier the object stays idle: no handlers, no connections, no timer, and
    // iCanTerminate remains 0.
    if (!aNotifier)
        return;
    // Both handlers are children of the delegate and are deleted with it, so the destructor has
    // nothing to do.
    iEvents = new ReopenEventHandler(this);
    iSleepWakeHandler = new SleepWakeEventHandler(this);
    iEvents->setNotifier(aNotifier);
    iSleepWakeHandler->setNotifier(aNotifier);
    iCanTerminate = 1;
    connect(Platform::ApplicationShell::Create().get(), &Platform::ApplicationShell::becameActive, this,
            &MyVorlixCKAppDelegate::applicationWillBecomeActive);
    connect(iSleepWakeHandler, &SleepWakeEventHandler::shutdownRequested, this,
            &MyVorlixCKAppDelegate::applicationShouldTerminate);
    // The platform says "will finish launching" as the event loop starts.
    QTimer::singleShot(0, this, &MyVorlixCKAppDelegate::applicationWillFinishLaunching);
}

MyVorlixCKAppDelegate::~MyVorlixCKAppDelegate() = default;

void MyVorlixCKAppDelegate::applicationWillFinishLaunching()
{
    Platform::ApplicationShell::Create()->Console(
        QStringLiteral("applicationWillFinishLaunching %1").arg(QLatin1String(kWillFinishLaunching)));
    RemoveApplicationIconFromDock();
    if (iEvents)
        iEvents->listenToReopenEvent();
    if (iSleepWakeHandler)
        iSleepWakeHandler->listenToSleepWakeEvent();
}

void MyVorlixCKAppDelegate::applicationWillBecomeActive()
{
    Platform::ApplicationShell::Create()->Console(
        QStringLiteral("applicationWillBecomeActive %1").arg(QLatin1String(kWillBecomeActive)));
    if (iEvents)
        iEvents->show(0);
}

void MyVorlixCKAppDelegate::applicationShouldTerminate()
{
    if (!iEvents)
        return;
    // After Detach there is no notifier to call, yet the request is still marked as waiting below.
    if (IApplicationNotifier* notifier = iEvents->getNotifier())
        notifier->ExitApplication();
    iCanTerminate = 2;
}

bool MyVorlixCKAppDelegate::applicationWaitingOnTermination() const
{
    return iCanTerminate == 2;
}

void MyVorlixCKAppDelegate::stopListenSleepWakeEvents()
{
    if (iSleepWakeHandler)
        iSleepWakeHandler->stopListenSleepWakeEvents();
}

// Allows the shutdown but leaves iCanTerminate at 2, so applicationWaitingOnTermination keeps
// answering true.
void MyVorlixCKAppDelegate::replyToApplicationShouldTerminate()
{
    if (iSleepWakeHandler)
        iSleepWakeHandler->AllowShutdown();
}

// Only the notifier pointers are cleared. The handlers and connections stay, so events still
// arrive here but go no further than the handlers.
void MyVorlixCKAppDelegate::Detach()
{
    if (iEvents)
        iEvents->setNotifier(nullptr);
    if (iSleepWakeHandler)
        iSleepWakeHandler->setNotifier(nullptr);
}
