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
        int exitCode = -1;    // the program's exit status (Run, Granted)
        QByteArray output;    // its standard output (Run, Granted)
        QByteArray errorOutput; // its error output (Run, Granted; through
                                // pkexec also pkexec's own)
        QString errorText;    // why it failed
    };

    using Factory = std::function<std::shared_ptr<AdminRunner>()>;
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
};

} // namespace Platform
