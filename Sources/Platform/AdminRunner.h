#pragma once

#include "PlatformExport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Platform {

// Runs a program with administrator rights.
//
// The program is a fixed, absolute path to an executable file; the arguments
// are handed over one by one, never through a shell. The user may be asked
// for an administrator password; the call blocks while the question is
// shown.
//
// The program's standard input tells it whether its caller still waits for
// it. Run() gives it a pipe into which nothing is written, whose writing end
// the runner holds while it waits for the program (pkexec passes it on as it
// is): the runner closes it once the stop check (SetStopCheck) answers true,
// looked at at least once a second on the thread that called Run(), and when
// Run() ends; the kernel closes it when the caller's process dies. The
// program sees its input end (a read gives 0 bytes, poll() says POLLHUP)
// and may end what it has not yet begun; Run() waits for its end all the
// same. A program that reads its input waits until then. A stop asked
// before Run() starts the program starts nothing (Failed, stopped); so does
// a stop while the question is still asked, where the runner can end the
// asking (PkexecAdminRunner: pkexec, while it still runs as the caller), so
// that the question goes at once. Start() gives the program /dev/null:
// nobody waits for it.
class PLATFORM_EXPORT AdminRunner
{
public:
    enum class Outcome {
        Granted,   // the program was run (Run: it ended; see exitCode)
        Refused,   // the rights were refused (wrong password, not allowed)
        Cancelled, // the user dismissed the question
        Failed,    // nothing was run: not a fixed program, could not start, timed out
        NoAgent    // nothing was asked: the session has no authentication
                   // agent that could show the question
    };
    struct Result
    {
        Outcome outcome = Outcome::Failed;
        int exitCode = -1;    // the program's exit status (Run, Granted; 128
                              // and the signal's number when a signal ended it)
        int signal = 0;       // the signal that ended it (Run, Granted), else 0
        QByteArray output;    // its standard output (Run, Granted)
        QByteArray errorOutput; // its error output (Run, Granted; through
                                // pkexec also pkexec's own)
        QString errorText;    // why it failed
        bool stopped = false; // Failed: the program was not started because
                              // the caller stopped first (before Run(), or
                              // while the question was asked)
    };

    using Factory = std::function<std::shared_ptr<AdminRunner>()>;
    // Takes each line of the program's standard output as it comes.
    using LineHandler = std::function<void(const QString& aLine)>;
    // Whether the caller has stopped waiting for the program (asked from the
    // thread that called Run(); it may be asked for from any other).
    using StopCheck = std::function<bool()>;
    // The machine's runner, or what SetFactory() installed (tests use a fake).
    static std::shared_ptr<AdminRunner> Create();
    static Factory SetFactory(Factory factory);

    // True for an absolute, clean path to an executable regular file.
    static bool IsFixedProgram(const QString& program);

    virtual ~AdminRunner();
    // Runs the program and waits until it ends.
    virtual Result Run(const QString& program, const QStringList& arguments) = 0;
    // Starts the program and does not wait for it.
    virtual Result Start(const QString& program, const QStringList& arguments) = 0;

    // Where Run() hands each line of the program's output while it waits
    // (on the calling thread); the lines are in Result::output all the same.
    void SetLineHandler(LineHandler aHandler) { iLineHandler = std::move(aHandler); }
    // What Run() asks whether the caller has stopped waiting (none: never).
    void SetStopCheck(StopCheck aCheck) { iStopCheck = std::move(aCheck); }

protected:
    // Hands the complete lines of aOutput on, from aHanded on (the bytes
    // handed on so far, updated); aEnded: the output is complete, its last
    // line too.
    void HandLines(const QByteArray& aOutput, int& aHanded, bool aEnded) const;
    // Whether the stop check answers true now.
    bool StopAsked() const { return iStopCheck && iStopCheck(); }
    // The result of a Run() that a stop asked before it ends before the
    // program is started.
    static Result StoppedBeforeStart();

private:
    LineHandler iLineHandler;
    StopCheck iStopCheck;
};

} // namespace Platform
