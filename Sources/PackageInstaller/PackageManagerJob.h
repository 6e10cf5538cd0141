#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

// One run of the package manager's tools that changes the system (apt
// installing a package, dpkg finishing what an earlier run left half done),
// run so that it survives whoever asked for it:
//
//   - it first waits for the package database while another program holds
//     it: dpkg's front-end lock, dpkg's database lock or apt's archives lock
//     (the lock a download of new dependencies takes, which apt does not wait
//     for), fcntl record locks whose holder F_GETLK names. It looks every
//     quarter of a second until they are free or the deadline has passed
//     (Busy), and tells aWaiting the holder once per holder;
//   - a stop (aStopRequested) during that wait ends the job before it began
//     (Stopped): nothing was started;
//   - once the program has started, nothing of it is ever stopped or killed:
//     a stop that comes then lets it run to its end, and the result says
//     that a stop came (stopCame);
//   - the program runs where the end of the caller's login session does not
//     reach it (Road): where the machine's init is systemd, in a transient
//     service of the system's manager (systemd-run), outside the caller's
//     session and user manager, with the variables UnitVariables() names
//     passed to it (a unit inherits no environment) and, where logind runs,
//     a "shutdown" inhibitor in block mode held while it runs
//     (systemd-inhibit); elsewhere as a child in a session of its own
//     (setsid), so that the signals aimed at the caller's process group (a
//     terminal's Ctrl-C, the end of a login session) never reach it. Either
//     way the starter (systemd-run, or the program itself) leads a session
//     of its own; systemd-run ignores the signals that ask to stop, so that
//     the end of the caller's session leaves it waiting for the unit, and
//     one that ends by a signal all the same leaves the program's end
//     unknown (lost);
//   - its output and error output go to files (unlinked when the job ends),
//     never to a pipe: a program whose caller died goes on writing them, and
//     no SIGPIPE can end it half-way.
class PackageManagerJob
{
public:
    struct Result
    {
        enum Outcome
        {
            // The program ran to its end (exitCode; ok when 0).
            Ran,
            // Another program held the package database until the deadline:
            // nothing ran.
            Busy,
            // A stop came before the program was started: nothing was
            // changed.
            Stopped,
            // The program could not be started (error).
            NotStarted
        };
        Outcome outcome = NotStarted;
        bool ok = false;
        int exitCode = -1;
        QByteArray output;
        QByteArray errorOutput;
        QString error;
        // The last program the job waited for ("python3, process 812"), empty
        // when it did not wait; and how long it waited, in milliseconds.
        QString holder;
        qint64 waitedMs = 0;
        // Ran: a stop came while the program ran; it ran to its end all the
        // same.
        bool stopCame = false;
        // Ran: systemd-run, which followed the program's unit, ended by a
        // signal: the program may run still, and what it reads must stay.
        bool lost = false;
    };
    using StopRequested = std::function<bool()>;
    using Waiting = std::function<void(const QString& aHolder)>;

    // Where the program runs: in a transient unit of systemd's system
    // manager (systemd), with a logind inhibitor (logind), or else as a
    // child in a session of its own.
    struct Road
    {
        bool systemd = false;
        bool logind = false;
    };

    // The locks of the package database, and how often the wait looks.
    static const QStringList& DatabaseLocks();
    static constexpr int kLookIntervalMs = 250;

    // The variables of the job's environment a transient unit is given.
    static const QStringList& UnitVariables();
    // This machine's road, as systemd itself tells: init is systemd when
    // aRunFolder/systemd/system is a folder, logind runs when
    // aRunFolder/systemd/seats is.
    static Road MachineRoad(const QString& aRunFolder = QStringLiteral("/run"));
    // The command line that runs aProgram with aArguments on aRoad, the
    // program to start first; aEnvironment gives a unit its variables.
    static QStringList Command(const Road& aRoad, const QString& aProgram, const QStringList& aArguments,
                               const QProcessEnvironment& aEnvironment);

    PackageManagerJob(const QString& aProgram, const QStringList& aArguments, const QProcessEnvironment& aEnvironment,
                      const StopRequested& aStopRequested, const Waiting& aWaiting = Waiting(),
                      const Road& aRoad = MachineRoad());

    // Waits for the database until aDeadline, then runs the program. The
    // arguments may name the time left (aArguments with "%WAIT%" replaced by
    // the whole seconds left, at least 0): apt's own wait for the locks.
    Result Run(const QDeadlineTimer& aDeadline) const;

    // Who holds one of the database's locks now: "<name>, process <id>", or
    // "another program" when the kernel does not name it; empty when none.
    static QString CurrentHolder();
    // The name of a process for a message: its name (/proc/<id>/comm) as
    // text on one line, "another program" when it cannot be read.
    static QString ProcessName(qint64 aPid);
    // A program's name as text on one line: control and format characters
    // (a newline, for one) shown as "?".
    static QString OneLine(QString aText);

private:
    QString iProgram;
    QStringList iArguments;
    QProcessEnvironment iEnvironment;
    StopRequested iStopRequested;
    Waiting iWaiting;
    Road iRoad;
};
