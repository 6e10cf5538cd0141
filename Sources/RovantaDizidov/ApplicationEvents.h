#pragma once

class IApplicationNotifier;

// The platform's application events for the program (see
// MyVorlixCKAppDelegate): SetApplicationEvents installs a delegate for the
// notifier (with null: the current delegate stops following sleep and wake);
// ApplicationWaitingOnTermination tells whether a quit request of the
// system waits for its answer; ApplicationShouldTerminate gives that answer:
// the system may go ahead (on Linux the shutdown delay lock is released; the
// program's own event loop ends as on every other exit). SetApplicationEvents
// with null and ApplicationWaitingOnTermination write the console line
// "SetApplicationEvents <delegate>" ("MyVorlixCKAppDelegate(<iCanTerminate>)",
// or "(null)"). Main thread.
void SetApplicationEvents(IApplicationNotifier* aNotifier);
bool ApplicationWaitingOnTermination();
void ApplicationShouldTerminate();
// Deletes the delegate; the program's teardown calls it once the event loop
// has ended and no platform event can arrive any more.
void ReleaseApplicationEvents();
