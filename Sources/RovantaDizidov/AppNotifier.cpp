/*
 * Passes the platform's application events on to the main window while its pointer is set.
 * Starting registers this object as the receiver; stopping, the final termination step and
 * destruction each put null in its place.
 */
#include "AppNotifier.h"

#include "ApplicationEvents.h"
#include "Log.h"
#include "MainWindow.h"
#include "ProgramEnd.h"

AppNotifier::AppNotifier() = default;

AppNotifier::~AppNotifier()
{
    iMainWindow = nullptr;
    SetApplicationEvents(nullptr);
}

void AppNotifier::StartApplicationEvents()
{
    SetApplicationEvents(this);
}

void AppNotifier::StopApplicationEvents()
{
    SetApplicationEvents(nullptr);
}

void AppNotifier::Show(int aEventCode)
{
    RD_TRACE_AS("AppNotifier::Show", QStringLiteral("Application event: %1").arg(aEventCode));
    // Only code 2 reaches the window; any other code, 1 for example, is just traced.
    if (aEventCode == 2 && iMainWindow) {
        RD_TRACE_AS("AppNotifier::Show", QStringLiteral("Show existing application"));
        iMainWindow->ShowExistingApp();
    }
}

void AppNotifier::SleepSignal()
{
    RD_TRACE_AS("AppNotifier::SleepSignal", QStringLiteral("Enter."));
    if (iMainWindow)
        iMainWindow->SleepSignal();
}

void AppNotifier::WakeSignal()
{
    RD_TRACE_AS("AppNotifier::WakeSignal", QStringLiteral("Enter."));
    if (iMainWindow)
        iMainWindow->WakeSignal();
}

void AppNotifier::ExitApplication()
{
    // Returns before ProgramEnd::Begin(), so without a window the bound does not start counting.
    if (!iMainWindow)
        return;
    RD_DEBUG_AS("AppNotifier::ExitApplication", QStringLiteral("Exiting application"));
    // The system waits for this end: its bound counts from the request.
    ProgramEnd::Begin();
    iMainWindow->ScheduleDelayedExit();
}

void AppNotifier::AppIsWaitingOnTermination()
{
    // With no quit request waiting, the registration, window pointer and logging stay as they are.
    if (!ApplicationWaitingOnTermination())
        return;
    RD_DEBUG_AS("AppNotifier::AppIsWaitingOnTermination", QStringLiteral("Application is waiting on termination"));
    SetApplicationEvents(nullptr);
    if (iMainWindow) {
        // The window is deleted by the program entry after the event loop.
        RD_TRACE_AS("AppNotifier::AppIsWaitingOnTermination", QStringLiteral("Cleanup"));
        iMainWindow = nullptr;
    }
    // Comes after the last trace above and before the system is told to go ahead.
    ProgramEnd::StopLogging();
    ApplicationShouldTerminate();
}
