/*
 * Reads the process pin once, at construction; Wait then parses it, looks the process up and
 * blocks until it ends, the time runs out or the descriptor becomes readable. A pin that is empty,
 * cannot be parsed or matches no process gives NoWait at once, and of these only the one that
 * cannot be parsed is reported on the console.
 */
#include "ReplacedProgram.h"

#include "ProcessWatch.h"

#include <QElapsedTimer>

ReplacedProgram::ReplacedProgram()
    : ReplacedProgram(Timings())
{
}

ReplacedProgram::ReplacedProgram(const Timings& aTimings)
    : iTimings(aTimings)
    , iValue(qEnvironmentVariable(kVariable))
{
    // iValue has been filled by the initialiser list, so the value outlives its removal here.
    qunsetenv(kVariable);
}

ReplacedProgram::Outcome ReplacedProgram::Wait(int aInterrupt,
                                               const std::function<void(const QString&)>& aConsole) const
{
    if (iValue.isEmpty())
        return Outcome::NoWait;
    qint64 pid = 0;
    quint64 startTime = 0;
    if (!Platform::ProcessWatch::ParsePin(iValue, pid, startTime)) {
        aConsole(QStringLiteral("main: %1 is not \"<process>:<start time>\": not waited for").arg(QLatin1String(kVariable)));
        return Outcome::NoWait;
    }
    const Platform::ProcessWatch replaced(pid, startTime);
    if (!replaced.Found())
        return Outcome::NoWait;
    aConsole(QStringLiteral("main: waiting up to %1 s for the program this one replaces (process %2) to end")
                 .arg(iTimings.waitMs / 1000)
                 .arg(pid));
    QElapsedTimer clock;
    clock.start();
    switch (replaced.WaitForEnd(iTimings.waitMs, aInterrupt)) {
    case Platform::ProcessWatch::End::Ended:
        aConsole(QStringLiteral("main: the program this one replaces has ended (%1 ms)").arg(clock.elapsed()));
        return Outcome::Ended;
    case Platform::ProcessWatch::End::TimedOut:
        // Whole seconds, with the rest dropped: 300450 ms is shown as 300 s.
        aConsole(QStringLiteral("main: the program this one replaces (process %1) has not ended after %2 s: "
                                "starting all the same")
                     .arg(pid)
                     .arg(clock.elapsed() / 1000));
        return Outcome::TimedOut;
    case Platform::ProcessWatch::End::Interrupted:
        break;
    }
    return Outcome::Interrupted;
}
