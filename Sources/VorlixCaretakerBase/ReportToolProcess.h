#pragma once

#include "ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The process of one report tool (ReportTools): everything it does in the
// folder of its output (which may not answer: a network home) happens in
// processes of its own, never in the program's thread that starts it.
//
// The process the program starts (its number is processId()) is the
// helper program ReportToolRunner ("run" mode), started with an argument
// list (no shell): the output, the partial output, the tool and the tool's
// arguments. It first looks whether the output is there; when it is, it
// runs nothing. Otherwise it starts the tool as its own child, in a process
// group of its own (the tool's, ToolProcessId()), whose standard output is
// the partial output, opened by that child (truncated); standard input and
// error are the null device. A tool given by a name without a folder is
// looked up in PATH by the runner (never in the working folder). When the
// tool ends by itself (its own exit, whatever the exit code), the partial
// output takes the output's name (replacing what is there; removed when
// that fails); a tool ended by a signal leaves it. A tool that could not
// start (its program missing, the partial output not writable) leaves no
// partial output. Then the runner says on its standard output what
// happened (Outcome) and ends.
//
// End() kills the tool's group at once (SIGKILL); the runner goes as soon
// as the tool has gone, and renames and removes nothing then. A tool inside
// a call on a folder that does not answer goes once that call returns, so
// the runner waits until then: the program sees the tool as not gone.
// Before the tool runs, and while its output moves into place, End() kills
// the runner itself (and with it a tool it has just started). Both end
// when the program's main thread does (the program's end, a crash
// included).
//
// A runner that cannot be started (missing) is QProcess::FailedToStart:
// nothing ran.
//
// OutputMissing() tells, once, that the runner did not find the output and
// starts the tool: as soon as its first line is "tool <number>", or
// "unstarted" when it could not even make the tool's process. It is never
// emitted when the output was there, nor by a runner that said nothing
// whole (not started, or ended before it looked).
class ReportToolProcess : public ChildProcess
{
    Q_OBJECT

public:
    // What the runner said of its run.
    struct Outcome
    {
        enum Kind
        {
            Unknown,   // it said nothing whole (killed, or it failed)
            Present,   // the output was there: nothing ran
            Unstarted, // error: why the tool did not start
            Exited,    // code: the tool's exit code
            Signalled  // code: the signal that ended the tool
        };
        Kind kind = Unknown;
        int code = 0;
        int error = 0;       // Unstarted: errno of the open or the exec
        int renameError = 0; // Exited: errno of the rename, 0 when it was done
        int removeError = 0; // errno of removing the partial output, 0 when done or not needed
    };

    // aRunner: the path of ReportToolRunner. aProgram: a path, or a name
    // looked up in PATH. Call start() to run it.
    ReportToolProcess(const QString& aRunner, const QString& aProgram, const QStringList& aArguments,
                      const QString& aOutput, const QString& aPartialOutput, QObject* aParent = nullptr);
    ~ReportToolProcess() override;

    // Ends the tool and what it started (see above); nothing when the
    // runner has ended.
    void End();

    // The program as it was given (a name, or a path).
    QString Program() const;
    QString Output() const;
    QString PartialOutput() const;
    // The tool's process (the process group's number), once the runner
    // has said it; 0 before, or when no tool was started.
    qint64 ToolProcessId() const;
    // The tool has ended by itself and the runner moves its output into
    // place (as far as the runner has said yet).
    bool Moving() const;
    // OutputMissing() was emitted: the runner said it did not find the
    // output (as far as the program has read what it said).
    bool SaidMissing() const { return iToldMissing; }
    // What the runner said, read once it has finished.
    Outcome ReadOutcome();
    // The words the runner writes (optional lines "tool <number>", then
    // "moving"; last one of "present", "unstarted", "exited", "signalled"
    // with three numbers), as an Outcome: Unknown when that is not whole.
    static Outcome ParseOutcome(const QByteArray& aSaid);

signals:
    // The runner did not find the output and starts the tool (see above).
    void OutputMissing();

private:
    void TakeSaid();
    // Adds what the runner said to iSaid and takes what it tells so far.
    void Take(const QByteArray& aSaid);

    QString iProgramName;
    QString iOutputName;
    QString iPartialName;
    QByteArray iSaid; // what the runner has said so far
    qint64 iTool = 0;
    bool iToldMissing = false; // OutputMissing() was emitted
};
