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
    };

    using Factory = std::function<std::shared_ptr<AdminRunner>()>;
    // Takes each line of the program's standard output as it comes.
    using LineHandler = std::function<void(const QString& aLine)>;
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

protected:
    // Hands the complete lines of aOutput on, from aHanded on (the bytes
    // handed on so far, updated); aEnded: the output is complete, its last
    // line too.
    void HandLines(const QByteArray& aOutput, int& aHanded, bool aEnded) const;

private:
    LineHandler iLineHandler;
};

} // namespace Platform
