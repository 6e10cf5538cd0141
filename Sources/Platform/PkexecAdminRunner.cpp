#include "PkexecAdminRunner.h"

#include <QElapsedTimer>
#include <QPair>
#include <QProcess>

#include <csignal>
#include <unistd.h>

namespace Platform {

namespace {
// How often Run() looks for a stop while it waits for the program.
constexpr qint64 kLookMs = 250;

// Ends pkexec, the process aPid, while it still asks for the approval:
// pkexec is set-user-ID root, but its real user id stays the caller's until
// it becomes the program it runs, and until then the kernel lets the caller
// signal it; once it has taken root's ids, the kernel refuses (EPERM). The
// kernel's own answer decides, not a look at /proc, which a /proc mounted
// with hidepid=2 (or 1) does not show of a set-user-ID process. A caller
// that is root itself (whom the kernel never refuses) never signals: the
// answer would say nothing.
bool EndWhileItAsks(qint64 aPid)
{
    return aPid > 0 && ::geteuid() != 0 && ::kill(pid_t(aPid), SIGTERM) == 0;
}

// False, with the reason in result, when program is not a fixed program.
bool CheckFixedProgram(const QString& program, AdminRunner::Result& result)
{
    if (AdminRunner::IsFixedProgram(program))
        return true;
    result.errorText = QStringLiteral("not an executable program: ") + program;
    return false;
}
} // namespace

PkexecAdminRunner::PkexecAdminRunner(int timeoutMs, QString pkexecPath)
    : iTimeoutMs(timeoutMs)
    , iPkexec(std::move(pkexecPath))
{
}

bool PkexecAdminRunner::NeedsElevation() const
{
    return ::geteuid() != 0;
}

QPair<QString, QStringList> PkexecAdminRunner::Command(const QString& program, const QStringList& arguments) const
{
    if (!NeedsElevation())
        return qMakePair(program, arguments);
    // pkexec's own agent asks on the controlling terminal, which a desktop
    // program has not (or which nobody watches): only the session's agent
    // may ask.
    return qMakePair(iPkexec, QStringList{QStringLiteral("--disable-internal-agent"), program} + arguments);
}

AdminRunner::Result PkexecAdminRunner::Run(const QString& program, const QStringList& arguments)
{
    Result result;
    if (!CheckFixedProgram(program, result))
        return result;
    if (StopAsked())
        return StoppedBeforeStart();
    const auto command = Command(program, arguments);
    // Its input is a pipe of the runner's (QProcess's write channel), into
    // which nothing is written: open while the runner waits for it, closed
    // on a stop and when the process object goes.
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(command.first, command.second, QIODevice::ReadWrite);
    if (!process.waitForStarted()) {
        result.errorText = process.errorString();
        return result;
    }
    // The output's lines are handed on as they come, until the program ends
    // or the time-out; a stop closes the program's input at once, and ends
    // pkexec while it still asks for the approval as the caller: its prompt
    // goes with it, and the program is never started (the signal, pending,
    // ends pkexec before it runs anything, even when it took root rights
    // meanwhile). Once pkexec has become the program, the kernel refuses the
    // caller's signal, and the program's input tells it.
    QElapsedTimer clock;
    clock.start();
    int handed = 0;
    bool inputOpen = true;
    bool promptEnded = false;
    while (process.state() != QProcess::NotRunning) {
        if (inputOpen && StopAsked()) {
            const qint64 pid = process.processId();
            promptEnded = NeedsElevation() && EndWhileItAsks(pid);
            process.closeWriteChannel();
            inputOpen = false;
        }
        const qint64 left = iTimeoutMs < 0 ? kLookMs : qMin<qint64>(kLookMs, iTimeoutMs - clock.elapsed());
        if (left <= 0) {
            process.kill();
            process.waitForFinished(5000);
            result.errorText = QStringLiteral("timed out");
            return result;
        }
        QElapsedTimer waited;
        waited.start();
        const bool read = process.waitForReadyRead(int(left));
        result.output += process.readAllStandardOutput();
        HandLines(result.output, handed, false);
        // An output the program closed answers at once: then only its end is
        // waited for.
        if (!read && process.state() != QProcess::NotRunning && waited.elapsed() < left / 2)
            process.waitForFinished(int(left));
    }
    result.output += process.readAllStandardOutput();
    HandLines(result.output, handed, true);
    result.errorOutput = process.readAllStandardError();
    if (promptEnded) {
        result.errorText = QStringLiteral("not started: its caller stopped while the approval was asked for");
        result.stopped = true;
        return result;
    }
    result.outcome = Outcome::Granted;
    if (process.exitStatus() != QProcess::NormalExit) {
        // Ended by a signal: through pkexec, pkexec has become the program,
        // whose own words say why.
        result.signal = process.exitCode();
        result.exitCode = 128 + result.signal;
        result.errorText = QStringLiteral("ended by signal %1").arg(result.signal);
        return result;
    }
    result.exitCode = process.exitCode();
    if (NeedsElevation() && result.exitCode == 126) {
        result.outcome = Outcome::Cancelled;
        result.errorText = QStringLiteral("dismissed");
    } else if (NeedsElevation() && result.exitCode == 127) {
        // pkexec's own words are the only sign that nobody was asked: no
        // agent of the session, or (should its own agent be tried) no
        // terminal for it.
        const bool noAgent = result.errorOutput.contains("No authentication agent found")
            || result.errorOutput.startsWith("Error creating textual authentication agent:");
        result.outcome = noAgent ? Outcome::NoAgent : Outcome::Refused;
        result.errorText = QString::fromLocal8Bit(result.errorOutput).trimmed();
    }
    return result;
}

AdminRunner::Result PkexecAdminRunner::Start(const QString& program, const QStringList& arguments)
{
    Result result;
    if (!CheckFixedProgram(program, result))
        return result;
    const auto command = Command(program, arguments);
    QProcess process;
    process.setProgram(command.first);
    process.setArguments(command.second);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        result.errorText = QStringLiteral("could not start ") + command.first;
        return result;
    }
    result.outcome = Outcome::Granted;
    return result;
}

} // namespace Platform
