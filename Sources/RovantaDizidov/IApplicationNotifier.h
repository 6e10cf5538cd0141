#pragma once

// What the platform's application events are delivered to (AppNotifier).
class IApplicationNotifier
{
public:
    virtual ~IApplicationNotifier() = default;
    // 0: the application becomes active; 2: a later start (or the dock icon)
    // asked for the running application.
    virtual void Show(int aEventCode) = 0;
    virtual void SleepSignal() = 0;
    virtual void WakeSignal() = 0;
    // The system or the user asked the application to quit; the answer
    // comes later (ApplicationShouldTerminate).
    virtual void ExitApplication() = 0;
    // Kept for the interface's shape; answered with 0, called by nothing.
    virtual int PendingEvents() const = 0;
};
