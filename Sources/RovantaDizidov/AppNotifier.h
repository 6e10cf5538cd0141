#pragma once

#include "IApplicationNotifier.h"
#include "IEventFilter.h"

class IEventDispatcher;
class MainWindow;

// The main window's receiver of the platform's application events: a later
// start asks to show the running application (ShowExistingApp), sleep and
// wake, and the system's quit request (the window's exit 1000 ms later; the
// program's end, and its bound, begins with the request: ProgramEnd).
// The program entry makes it and deletes it after the window.
class AppNotifier : public IApplicationNotifier, public IEventFilter
{
public:
    AppNotifier();
    ~AppNotifier() override;

    void SetMainWindow(MainWindow* aMainWindow) { iMainWindow = aMainWindow; }
    MainWindow* GetMainWindow() const { return iMainWindow; }
    void StartApplicationEvents();
    void StopApplicationEvents();
    IEventDispatcher* GetEventDispatcher() const { return iEventDispatcher; }

    // At the end of the window's goodbye: when a quit request of the system
    // waits, sleep and wake are no longer followed, logging stops (within
    // what is left of the end's bound, ProgramEnd::StopLogging) and the
    // system may go ahead. The window is not deleted here (the caller is
    // one of its slots, still running): the event loop ends with 0 and the
    // program entry deletes it.
    void AppIsWaitingOnTermination();

    void Show(int aEventCode) override;
    void SleepSignal() override;
    void WakeSignal() override;
    void ExitApplication() override;
    int PendingEvents() const override { return 0; }
    bool IsFiltering() const override { return false; }

private:
    MainWindow* iMainWindow = nullptr;
    IEventDispatcher* iEventDispatcher = nullptr;
};
