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
//   - the program then runs in a session of its own (setsid), so that the
//     signals aimed at the caller's process group (a terminal's Ctrl-C, the
//     end of a login session) never reach it, without time limit;
//   - a stop (aStopRequested) during the wait ends the job before it began
//     (Stopped). One that comes while the program runs freezes its session
//     (SIGSTOP) and looks at it: while no dpkg runs in it, dpkg's database
//     (its status file and its journal) is as it was when the program
//     started, and the program is not dpkg itself, nothing has been
//     changed: the session is killed (a child about to turn into dpkg never
//     does) and the job ends as Stopped. Otherwise it is let go on (SIGCONT)
//     to its end, and the result says that a stop came (stopCame): dpkg is
//     never cut off half-way. From then on, a process of the session seen
//     stopped is let go on (SIGCONT): a child that a fork under way at the
//     freeze brought forth can keep the stop and miss the SIGCONT, and
//     nothing else stops the session's processes.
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
            // A stop came before the program began to change anything:
            // nothing was changed.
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
        // Ran: a stop came while the program ran; it was let go on.
        bool stopCame = false;
    };
    using StopRequested = std::function<bool()>;
    using Waiting = std::function<void(const QString& aHolder)>;

    // The locks of the package database, and how often the wait looks.
    static const QStringList& DatabaseLocks();
    static constexpr int kLookIntervalMs = 250;

    PackageManagerJob(const QString& aProgram, const QStringList& aArguments, const QProcessEnvironment& aEnvironment,
                      const StopRequested& aStopRequested, const Waiting& aWaiting = Waiting());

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
    // Freezes the session aSession and says whether the job may still be
    // ended without harm, dpkg's database being aStamp when it started; when
    // so, the session is killed, otherwise it goes on.
    bool EndedBeforeItBegan(pid_t aSession, const QByteArray& aStamp) const;
    // Lets the processes of the session aSession that are stopped go on.
    static void ResumeStopped(pid_t aSession);

    QString iProgram;
    QStringList iArguments;
    QProcessEnvironment iEnvironment;
    StopRequested iStopRequested;
    Waiting iWaiting;
};
