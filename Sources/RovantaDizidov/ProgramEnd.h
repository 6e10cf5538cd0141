#pragma once

#include <QDeadlineTimer>
#include <QtGlobal>

// The one bound of the program's end. However the program ends (SIGTERM,
// SIGINT or SIGHUP; Quit; the system's shutdown request; an exit of main
// before the window runs; a fatal Qt message; an exception that nobody
// caught), it ends within BoundMs() (20 s: the log's stopWriteMs +
// stopWaitMs) of the moment that way out began, whatever its log folder
// does. The end begins once per process, at the first of: the signal's
// arrival (TerminationPipe::MsSinceFirstSignal, however late the main thread
// gets to it) and the first call of Begin() or StopLogging(); a later way
// out shares what is left of it.
//
// The log's stop gets what is left but kReserveMs, kept for the steps after
// it (the instance's release, the process's exit, slower on a loaded
// machine).
//
// Any thread (a fatal message or the terminate handler may come on any).
class ProgramEnd
{
public:
    static constexpr qint64 kReserveMs = 2000;

    // The end's bound: the log's whole stop (LoggerTimings' defaults).
    static qint64 BoundMs();
    // Begins the end unless it has begun; its deadline.
    static QDeadlineTimer Begin();
    // Begin(), then stops the log (Logger::StopLogging) by the end's
    // deadline less kReserveMs; returns when the log has stopped or was
    // given up.
    static void StopLogging();
    // A deadline aMs from now. aMs at or below 0 gives one that has expired:
    // never one that does not expire (QDeadlineTimer makes "forever" of
    // exactly -1 ms).
    static QDeadlineTimer In(qint64 aMs);
};
