/*
 * Runs the part of an update that comes before the installer: a fixed delay, then a bounded wait
 * for the program that is quitting. onInstall() drives both, and WaitForProgram() does the second.
 * Both heed the same stop object, which is shared so that it lives as long as any holder needs it.
 */
#include "InstallerWorker.h"

#include "Log.h"

#include <QElapsedTimer>

#include <memory>

namespace {
// How often the wait for the program looks for a stop.
constexpr qint64 kStopLookMs = 100;
} // namespace

InstallerWorker::InstallerWorker(const QString& aPackagePath, const Timings& aTimings)
    : iPackagePath(aPackagePath)
    , iTimings(aTimings)
    , iStop(std::make_shared<InstallerStop>())
{
}

InstallerWorker::~InstallerWorker() = default;

void InstallerWorker::WaitForProgram(const Platform::ProcessWatch& aProgram, const char* aFunction) const
{
    if (!aProgram.Running()) {
        RD_TRACE_AS(aFunction,
                    QStringLiteral("no program of this user runs as process %1 any more: no wait").arg(aProgram.Pid()));
        return;
    }
    RD_TRACE_AS(aFunction,
                QStringLiteral("waiting up to %1 ms for the program (process %2) to end, %3")
                    .arg(iTimings.programExitWaitMs)
                    .arg(aProgram.Pid())
                    .arg(aProgram.Road()));
    QElapsedTimer clock;
    clock.start();
    // In short steps, so that a stop ends the wait.
    bool ended = false;
    // Each step lasts at most kStopLookMs and never passes the limit: with 30000 ms allowed and
    // 29950 gone, the last step is 50 ms. The time left comes from the clock, so delays between
    // steps do not add up.
    for (qint64 left = iTimings.programExitWaitMs; !ended && left > 0 && !iStop->IsRequested();
         left = iTimings.programExitWaitMs - clock.elapsed())
        ended = aProgram.WaitForEnd(int(qMin<qint64>(left, kStopLookMs)));
    if (iStop->IsRequested())
        return;
    // Looks once more without waiting, which also covers a limit of 0, where the loop never runs.
    if (ended || aProgram.WaitForEnd(0))
        RD_TRACE_AS(aFunction, QStringLiteral("the program has ended (%1 ms)").arg(clock.elapsed()));
    else
        RD_WARNING_AS(
            aFunction,
            QStringLiteral("the program has not ended after %1 ms: installing all the same").arg(clock.elapsed()));
}

void InstallerWorker::onInstall()
{
    // Kept in a local because the pointers from constData() are used until the end of the
    // function.
    const QByteArray name = Log::ClassFunction(this, "onInstall");
    RD_TRACE_AS(name.constData(), QStringLiteral("delaying start of install to allow RVL to stop"));
    // Pinned now, so that a process that takes its number during the sleep
    // is never waited for.
    std::unique_ptr<Platform::ProcessWatch> program;
    if (iTimings.programPid > 0)
        program = std::make_unique<Platform::ProcessWatch>(iTimings.programPid, iTimings.openProcess);
    // True means that a stop came during the sleep, so the program is not waited for.
    if (!iStop->WaitFor(iTimings.startDelayMs)) {
        RD_TRACE_AS(name.constData(), QStringLiteral("delay finished"));
        if (program)
            WaitForProgram(*program, name.constData());
    }
    // Asked again because a stop may also have ended WaitForProgram(), which then returns without
    // logging.
    if (iStop->IsRequested())
        RD_TRACE_AS(name.constData(), QStringLiteral("the updater is ending: nothing is installed"));
}
