#pragma once

#include "ChildProcess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// The process of one report tool (ReportTools): everything it does in the
// folder of its output (which may not answer: a network home) happens in
// its own processes, never in the program's thread that starts it.
//
// The process the program starts (its number is processId()) first
// looks whether the output is there; when it is, it runs nothing.
// Otherwise it starts the tool as its own child, in a process group of its
// own (the tool's, ToolProcessId()), whose standard output is the partial
// output, opened by that child (truncated); standard input and error are
// the null device. When the tool ends by itself (its own exit, whatever
// the exit code), the partial output takes the output's name (replacing
// what is there; removed when that fails); a tool ended by a signal leaves
// it. A tool that could not start (its program missing, the partial output
// not writable) leaves no partial output. Then it says on its standard
// output what happened (Outcome) and ends.
//
// End() kills the tool's group at once (SIGKILL); the process goes as soon
// as the tool has gone, and renames and removes nothing then. A tool inside
// a call on a folder that does not answer goes once that call returns, so
// the process runs until then: the program sees the tool as not gone.
// Before the tool runs, and while its output moves into place, End() kills
// the process itself (and with it a tool it has just started). Either
// process also ends when the one that started it does (the program's end,
// a crash included).
//
// The program, its arguments and the paths reach the tool only as an
// argument list: no shell reads them.
class ReportToolProcess : public ChildProcess
{
    Q_OBJECT

public:
    // What the process said of its run.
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

    // aProgram: a path, or a name looked up in PATH (as QProcess does).
    ReportToolProcess(const QString& aProgram, const QStringList& aArguments, const QString& aOutput,
                      const QString& aPartialOutput, QObject* aParent = nullptr);
    ~ReportToolProcess() override;

    // Ends the tool and what it started (see above); nothing when the
    // process has ended.
    void End();

    // The program as it was given (a name, or a path).
    QString Program() const;
    QString Output() const;
    QString PartialOutput() const;
    // The tool's process (the process group's number), once the process
    // has said it; 0 before, or when no tool was started.
    qint64 ToolProcessId() const;
    // The tool has ended by itself and the process moves its output into
    // place (as far as the process has said yet).
    bool Moving() const;
    // What the process said, read once it has finished.
    Outcome ReadOutcome();
    // The words the process writes (optional lines "tool <number>", then
    // "moving"; last one of "present", "unstarted", "exited", "signalled"
    // with three numbers), as an Outcome: Unknown when that is not whole.
    static Outcome ParseOutcome(const QByteArray& aSaid);

protected:
    void setupChildProcess() override;

private:
    QString iProgramName;
    QString iOutputName;
    QString iPartialName;
    QByteArray iExecutable;
    QByteArray iOutput;
    QByteArray iPartial;
    QList<QByteArray> iArguments;
    std::vector<char*> iArgv; // into iExecutable and iArguments, ended by nullptr
    QByteArray iSaid;         // what the process has said so far
    qint64 iTool = 0;
};
