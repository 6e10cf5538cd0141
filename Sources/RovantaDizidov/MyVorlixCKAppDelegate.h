#pragma once

#include <QObject>
#include <QPointer>

class IApplicationNotifier;
class ReopenEventHandler;
class SleepWakeEventHandler;

// The application's delegate: takes the platform's application events and
// hands them to the notifier through its two handlers.
// - will finish launching (the event loop's first turn): the dock icon goes,
//   reopen and sleep/wake listening start;
// - will become active: Show(0);
// - quit request of the system (logind's PrepareForShutdown): ExitApplication
//   on the notifier, answered later (ApplicationShouldTerminate);
// iCanTerminate: 0 made without a notifier, 1 with one, 2 once a quit request
// waits for its answer. The first two write a console line (the shell's
// console, standard error, never the log file): "applicationWillFinishLaunching
// <name>" and "applicationWillBecomeActive <name>", with the notification's
// name as the platform names it. Main thread.
class MyVorlixCKAppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit MyVorlixCKAppDelegate(IApplicationNotifier* aNotifier, QObject* aParent = nullptr);
    ~MyVorlixCKAppDelegate() override;

    void applicationWillFinishLaunching();
    void applicationWillBecomeActive();
    void applicationShouldTerminate();
    bool applicationWaitingOnTermination() const;
    void stopListenSleepWakeEvents();
    // Lets the pending quit go ahead.
    void replyToApplicationShouldTerminate();
    // Hands nothing more to the notifier (a newer delegate took over).
    void Detach();

    ReopenEventHandler* Events() const { return iEvents; }
    SleepWakeEventHandler* SleepWakeHandler() const { return iSleepWakeHandler; }
    int CanTerminate() const { return iCanTerminate; }

private:
    ReopenEventHandler* iEvents = nullptr;
    SleepWakeEventHandler* iSleepWakeHandler = nullptr;
    int iCanTerminate = 0;
};
