// The package manager's job on systemd's road: the unit started, followed
// by its own state to its end, and removed; what the manager says of a unit.
#include "PackageManagerJob.h"

#include <QMap>
#include <QProcess>

#include <csignal>
#include <unistd.h>

namespace {
// A tool that asks the system's manager: the leader of a session of its
// own, SIGPIPE handled as by default (the installer ignores it), ignoring
// the signals that ask to stop: sent to the caller's whole session (its
// cgroup, at a logout), they would cut it short.
class ToolProcess : public QProcess
{
protected:
    void setupChildProcess() override
    {
        ::setsid();
        ::signal(SIGPIPE, SIG_DFL);
        for (const int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
            ::signal(stop, SIG_IGN);
    }
};

// How often a tool that asks the manager is looked at while it runs: a
// stop is heard within that much.
constexpr int kPollMs = 100;

// What systemd-run says when it could not reach the manager at all (its
// own socket nor the system's bus): it sent nothing, so nothing started.
const char kCannotConnect[] = "Failed to connect to bus";

// The exit statuses of a unit's main process that are the manager's own:
// it could not set the program up (its folder, its user, its namespaces,
// its program: systemd's EXIT_CHDIR to EXIT_CREDENTIALS), and the program
// never ran. A program of the job never ends with one (flock passes on the
// tools' own, or 128 + N for a signal).
constexpr int kFirstSetupFailure = 200;
constexpr int kLastSetupFailure = 243;

} // namespace

PackageManagerJob::UnitState PackageManagerJob::ReadUnitState(const QByteArray& aShown)
{
    QMap<QByteArray, QByteArray> values;
    for (const QByteArray& line : aShown.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1).trimmed());
    }
    UnitState state;
    const QByteArray load = values.value("LoadState");
    if (load.isEmpty())
        return state;
    if (load != "loaded") {
        state.phase = UnitState::Gone;
        return state;
    }
    const QByteArray active = values.value("ActiveState");
    state.activeState = QString::fromUtf8(active);
    state.result = QString::fromUtf8(values.value("Result"));
    const bool ended
        = active == "inactive" || active == "failed" || (active == "active" && values.value("SubState") == "exited");
    // A unit whose start is still queued is inactive too.
    const bool queued = values.value("Job").toLongLong() > 0;
    bool known = false;
    const int code = values.value("ExecMainCode").toInt(&known);
    if (!ended || (queued && (!known || code == 0))) {
        state.phase = UnitState::Running;
        return state;
    }
    // CLD_EXITED, CLD_KILLED, CLD_DUMPED; none when it never ran. Kept
    // after its end (RemainAfterExit), a unit is inactive only once it was
    // stopped or its failure reset: it says nothing sure of its program's
    // end then (a stop's SIGTERM, or its own status before the stop).
    if (!known || code == 0) {
        state.phase = UnitState::NeverRan;
        return state;
    }
    bool number = false;
    const int status = values.value("ExecMainStatus").toInt(&number);
    if (code == CLD_EXITED && number && status >= kFirstSetupFailure && status <= kLastSetupFailure) {
        state.phase = UnitState::NeverRan;
        state.exitCode = status;
        return state;
    }
    if (active == "inactive") {
        state.phase = UnitState::Stopped;
        return state;
    }
    state.phase = UnitState::Ended;
    state.exitCode = code == CLD_EXITED && number ? status : -1;
    return state;
}

// The manager's silence during a job: since when it has not answered
// (invalid while it answers), and whether the job said so.
struct PackageManagerJob::Silence
{
    QElapsedTimer since;
    bool told = false;
};

// What a tool that asks the system's manager (systemd-run, systemctl) did.
struct PackageManagerJob::Asked
{
    bool started = false;
    bool ran = false; // it was started and ended on its own
    bool left = false; // the job ended it: a stop came while the manager did not answer
    int exitCode = -1;
    QByteArray output;
    QByteArray errorOutput;
};

bool PackageManagerJob::RunUnit(const QStringList& aCommand, const QString& aUnit, Watch& aWatch, Result& aResult) const
{
    Silence silence;
    QStringList start = aCommand;
    start.first() = iManager.run;
    // A stop came while the manager did not answer the start: the unit may
    // still be started once it answers.
    const auto leftPending = [&aResult, &aUnit] {
        aResult.outcome = Result::Ran;
        aResult.lost = aResult.startPending = true;
        aResult.unit = aUnit;
        return true;
    };
    UnitState state;
    for (int tries = 1;; ++tries) {
        const Asked started = Ask(start, silence, aUnit, true);
        if (started.left)
            return leftPending();
        if (!started.started) {
            aResult.error = QString::fromLocal8Bit(started.errorOutput);
            return true;
        }
        if (started.ran && started.exitCode == 0) {
            state.phase = UnitState::Running;
            break;
        }
        const QString said = QString::fromLocal8Bit(started.errorOutput).trimmed().right(2000);
        if (said.contains(QLatin1String(kCannotConnect)))
            return false;
        // systemd-run failed, or a signal ended it: its connection may have
        // broken once the manager had the unit, or before. Whether it did is
        // asked until the manager answers.
        bool left = false;
        state = LookUntilAnswered(aUnit, silence, true, left);
        if (left)
            return leftPending();
        if (state.phase != UnitState::Gone)
            break;
        if (tries >= iManager.startTries) {
            aResult.error = said.isEmpty()
                ? QStringLiteral("%1 failed with status %2").arg(iManager.run).arg(started.exitCode)
                : said;
            return true;
        }
    }
    aResult.unit = aUnit;
    Follow(aUnit, state, silence, aWatch, aResult);
    return true;
}

void PackageManagerJob::Follow(const QString& aUnit, UnitState aState, Silence& aSilence, Watch& aWatch,
                               Result& aResult) const
{
    // Followed by its own state to its end, what it writes read as it
    // comes, unless a stop signal's grace passes first. A manager that
    // cannot be asked now (it re-executes itself) is asked again; a unit the
    // manager no longer has (twice, a moment apart) was removed from
    // outside.
    int gone = 0;
    for (;;) {
        if (aState.phase == UnitState::Ended || aState.phase == UnitState::NeverRan
            || aState.phase == UnitState::Stopped)
            break;
        gone = aState.phase == UnitState::Gone ? gone + 1 : 0;
        if (gone >= 2)
            break;
        Pause(kFollowIntervalMs);
        if (Looked(aWatch, aResult))
            return;
        bool left = false;
        aState = Look(aUnit, aSilence, false, left);
        if (left) {
            aResult.outcome = Result::Ran;
            aResult.lost = true;
            return;
        }
    }
    // Its main process has ended; what it started may not have (dpkg, when
    // a stop from outside ended apt alone; a process a maintainer script
    // left, which takes dpkg's lock). Its end comes once nothing of it holds
    // the package database or the job's folder any more.
    if (!WaitForWhatIsLeft(aWatch, aUnit, aResult))
        return;
    if (aState.phase != UnitState::Gone)
        Remove(aUnit, aState.activeState, aSilence);
    if (aState.phase == UnitState::NeverRan && aState.exitCode >= 0) {
        aResult.error = QStringLiteral("the system's manager could not set %1 up to run in the unit %2: it ended with "
                                       "its own exit status %3, and %1 never ran")
                            .arg(iProgram, aUnit)
                            .arg(aState.exitCode);
        return;
    }
    if (aState.phase == UnitState::NeverRan) {
        aResult.error = QStringLiteral("the unit %1 ended before %2 could be started (%3)")
                            .arg(aUnit, iProgram, aState.result.isEmpty() ? QStringLiteral("no result") : aState.result);
        return;
    }
    aResult.outcome = Result::Ran;
    aResult.endedFromOutside = aState.phase != UnitState::Ended;
    aResult.exitCode = aState.phase == UnitState::Ended ? aState.exitCode : -1;
}

void PackageManagerJob::RemoveEndedUnits(const QStringList& aIds) const
{
    if (!iRoad.systemd)
        return;
    Silence silence;
    for (const QString& id : aIds) {
        const QString unit = UnitName(id);
        bool left = false;
        const UnitState state = Look(unit, silence, false, left);
        if (left)
            return;
        if (state.phase == UnitState::Ended || state.phase == UnitState::NeverRan)
            Remove(unit, state.activeState, silence);
    }
}

PackageManagerJob::Asked PackageManagerJob::Ask(const QStringList& aCommand, Silence& aSilence, const QString& aUnit,
                                                bool aStarting) const
{
    // The manager has not answered for a while: said once until it
    // answers again; a stop signal then ends the wait.
    const auto leaveNow = [this, &aSilence, &aUnit, aStarting] {
        if (aSilence.since.elapsed() < iManager.silenceMs)
            return false;
        if (!aSilence.told) {
            aSilence.told = true;
            if (iUnanswered)
                iUnanswered(aUnit, aStarting);
        }
        return iStopRequested(true);
    };
    Asked asked;
    if (!aSilence.since.isValid())
        aSilence.since.start();
    if (leaveNow()) {
        asked.left = true;
        return asked;
    }
    ToolProcess process;
    process.setProcessEnvironment(iEnvironment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(aCommand.first(), aCommand.mid(1), QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        asked.errorOutput
            = QStringLiteral("%1 cannot be started: %2").arg(aCommand.first(), process.errorString()).toLocal8Bit();
        return asked;
    }
    asked.started = true;
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(kPollMs)) {
        if (process.state() != QProcess::NotRunning && leaveNow()) {
            // It ignores the signals that ask to stop; it is this
            // process's own child.
            process.kill();
            process.waitForFinished(10 * kPollMs);
            asked.left = true;
            return asked;
        }
    }
    asked.ran = process.exitStatus() == QProcess::NormalExit;
    asked.exitCode = asked.ran ? process.exitCode() : -1;
    asked.output = process.readAllStandardOutput();
    asked.errorOutput = process.readAllStandardError();
    if (asked.ran && asked.exitCode == 0) {
        aSilence.since.invalidate();
        aSilence.told = false;
    }
    return asked;
}

PackageManagerJob::UnitState PackageManagerJob::Look(const QString& aUnit, Silence& aSilence, bool aStarting,
                                                     bool& aLeft) const
{
    const Asked shown = Ask({iManager.control, QStringLiteral("show"),
                             QStringLiteral("--property=LoadState,ActiveState,SubState,Result,ExecMainCode,"
                                            "ExecMainStatus,Job"),
                             aUnit},
                            aSilence, aUnit, aStarting);
    aLeft = shown.left;
    return shown.ran && shown.exitCode == 0 ? ReadUnitState(shown.output) : UnitState();
}

PackageManagerJob::UnitState PackageManagerJob::LookUntilAnswered(const QString& aUnit, Silence& aSilence,
                                                                  bool aStarting, bool& aLeft) const
{
    for (;;) {
        const UnitState state = Look(aUnit, aSilence, aStarting, aLeft);
        if (aLeft || state.phase != UnitState::Unknown)
            return state;
        Pause(kFollowIntervalMs);
    }
}

void PackageManagerJob::Remove(const QString& aUnit, const QString& aActiveState, Silence& aSilence) const
{
    // Stopped when it stays active after its end, its failure reset when it
    // failed: either way the manager then lets it go, at once or once what
    // its program left running has ended (it is inactive until then).
    QString active = aActiveState;
    for (int attempt = 0; attempt < kRemoveTries && active != QLatin1String("inactive"); ++attempt) {
        if (attempt > 0)
            Pause(kFollowIntervalMs);
        const QString how = active == QLatin1String("failed") ? QStringLiteral("reset-failed") : QStringLiteral("stop");
        if (Ask({iManager.control, how, aUnit}, aSilence, aUnit, false).left)
            return;
        bool left = false;
        const UnitState now = Look(aUnit, aSilence, false, left);
        if (left || now.phase == UnitState::Gone)
            return;
        if (now.phase != UnitState::Unknown)
            active = now.activeState;
    }
}
