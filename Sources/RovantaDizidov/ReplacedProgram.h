#pragma once

#include <QString>

#include <functional>

// The program the updater starts after an install runs in place of the one
// that handed the update over, which may still be there: stopped (SIGSTOP)
// at the moment the updater came, or held in its end (a main thread on a
// stalled mount). The updater names that process in this program's
// environment (kVariable: "<pid>:<start time>", Platform::ProcessWatch::Pin),
// pinned by its start time, so that a process that took the number since is
// not waited for. A start with the variable waits for that process to end,
// at most Timings::waitMs, and then goes on as any start: the old program
// is gone and this one runs as the first instance, instead of handing
// "show" to a program that is about to quit and ending. Any other start
// has no variable and does not wait.
//
// The constructor takes the variable out of the environment: the programs
// this one starts do not see it. The wait also ends as soon as the given
// descriptor is readable (the termination pipe: SIGTERM, SIGINT or SIGHUP
// to the waiting start).
class ReplacedProgram
{
public:
    static constexpr const char* kVariable = "RD_REPLACED_PROGRAM";

    struct Timings
    {
        int waitMs = 5 * 60 * 1000; // the longest wait for the replaced program's end
    };

    enum class Outcome
    {
        NoWait,      // no variable, an unreadable one, or its process is gone
        Ended,       // the replaced program ended while this one waited
        TimedOut,    // it still runs after Timings::waitMs
        Interrupted  // the descriptor became readable first
    };

    ReplacedProgram();
    explicit ReplacedProgram(const Timings& aTimings);

    // The variable's value, as it was (empty without one).
    const QString& Value() const { return iValue; }

    // Waits as described above; aConsole gets the lines that say so.
    Outcome Wait(int aInterrupt, const std::function<void(const QString&)>& aConsole) const;

private:
    Timings iTimings;
    QString iValue;
};
