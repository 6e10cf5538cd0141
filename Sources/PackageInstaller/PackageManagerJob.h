#pragma once

#include "OutputKeeper.h"
#include "PackageManagerStatus.h"
#include "SystemLog.h"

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
//     for), fcntl record locks whose holder F_GETLK names (DatabaseLocks(),
//     or the locks the constructor is given). It looks every quarter of a
//     second until they are free or the deadline has passed (Busy), and
//     tells aWaiting the holder once per holder;
//   - a stop (aStopRequested) during that wait ends the job before it began
//     (Stopped): nothing was started;
//   - while the program runs, and until its status channel says that dpkg
//     has run (PackageManagerStatus::DpkgRan()), the job looks at those
//     locks itself at every look at the program (a quarter of a second): a
//     holder that is not a process of the job (JobProcesses) is another
//     program the program waits for (apt waits for dpkg's locks itself). The
//     time it holds them counts as waited (waitedMs), it is the holder of
//     the result, and aWaiting is told once per holder (no unit). Nothing
//     the program prints counts: a line that says it waits for a lock is
//     text, which any program may print;
//   - once the package manager has stayed at one step (the status channel's
//     package and step) for Timings::stepNamedMs, aWorking is told what it
//     does (Work: the package, the step, for how long, and how long the
//     maintainer script of that package that a process of the job runs has
//     run, JobProcesses::ScriptRunningMs()), and again every
//     Timings::stepAgainMs while it stays there;
//   - once the program has started, nothing of it is ever stopped, killed or
//     signalled, and only a stop signal counts (StopRequested's aStarted),
//     the caller's end does not. A stop signal that comes while the program
//     runs lets it run for at most Timings::stopGraceMs more: when it has
//     ended by then, its end is read as ever and the result says that a stop
//     came (stopCame); else the job leaves it to run (lost, leftRunning) and
//     says what it was at then (leftAt), and the program goes on (on the
//     child's road flock goes on holding the job's folder). A stop signal
//     also ends the job's wait, and never the program, while the system's
//     manager does not answer (below), and while what the program started
//     holds the package database or the job's folder after its first process
//     (flock, or the unit's main process) has ended: the job then leaves it
//     to run (lost) instead of waiting for its end;
//   - the program runs where the end of the caller's login session does not
//     reach it (Road): where the machine's init is systemd (MachineRoad), in
//     a transient service of the system's manager with a name of its own
//     (UnitName(): "rd-package-manager-<16 hexadecimal digits>.service", a
//     new one for every Run()), outside the caller's session and user
//     manager, with the variables UnitVariables() names passed to it (a unit
//     inherits none of the caller's environment, only the manager's, whose
//     LANGUAGE it drops unless the job sets it: the machine's locale would
//     have the tools speak its language) and, where logind runs, a
//     "shutdown" inhibitor in block mode held while it runs
//     (systemd-inhibit); elsewhere as a
//     child in a session of its own (setsid), so that the signals aimed at
//     the caller's process group (a terminal's Ctrl-C, the end of a login
//     session) never reach it. A systemd-run that says it could not connect
//     to the manager ("Failed to connect to bus": a container or chroot whose
//     /run holds systemd's folder, nothing can have been started) has the
//     job take the child's road at once;
//   - on the child's road the job has ended when flock has, and nothing of
//     its session holds the package database any more: a process of the
//     session that holds one of its locks (dpkg, which goes on after apt was
//     killed; apt, which goes on after flock was killed from outside or by a
//     maintainer script; a program a script left that takes dpkg's lock) is
//     waited for, and aWaiting told once per holder (left: true, no unit),
//     while the job's files stay. When a signal ended flock itself, the
//     program's exit status is not known: the job ends without one
//     (endedFromOutside);
//   - on systemd's road the unit is started without waiting for it
//     (systemd-run returns once its program runs), kept after its end
//     (RemainAfterExit), and what its program leaves running (a daemon a
//     maintainer script starts) is never killed by the unit's removal, as
//     it is not when apt runs from a terminal (KillMode=process). A start
//     that failed (the manager re-executed itself meanwhile and dropped it)
//     is looked for once the manager answers: a unit that is there is
//     followed, one the manager does not have is started again, under the
//     same name (a start that reached the manager after all then fails
//     rather than start it twice), at most Manager::startTries times in all,
//     the last start's words then being the error;
//   - the unit is followed by its own state, asked anew every quarter of a
//     second, each time on a connection of its own (systemctl show): a
//     manager that cannot be asked for a while (it re-executes itself, as an
//     upgrade of systemd or of the C library has it do) is asked again,
//     without a time limit, and is no end. When a tool gets no answer for
//     Manager::silenceMs (the manager is stopped, or hangs), aUnanswered is
//     told once, with the unit's name, until the manager answers again; a
//     stop signal then ends the wait within a second: the job ends the tool
//     (its own child, which ignores the signals that ask to stop) and leaves
//     the program to run (lost; startPending when the manager may still
//     start the unit once it answers). A stop while the manager answers
//     changes nothing;
//   - the job has ended when the unit's main process has (the unit "active"
//     and "exited", or "failed"); its exit status is then the unit's own
//     (ExecMainCode, ExecMainStatus: flock's, which is the program's, 128 +
//     N when signal N ended the program, passed on by systemd-inhibit; -1
//     when a signal ended flock itself; an exit status of 200 to 243 is the
//     manager's own failure to set the program up, which never ran:
//     NotStarted), read before the unit is removed (stopped, or its failure
//     reset; a unit whose cgroup still holds processes stays loaded,
//     inactive, until they end, and the removal does not wait for them). A
//     unit stopped or removed from outside before its end could be read (an
//     administrator's systemctl stop, which ends flock alone) has ended too
//     once nothing of it holds the package database (a process of its
//     cgroup holding one of its locks) nor the job's folder (a process
//     other than this one holding its lock): the job waits for that, then
//     ends without an exit status (endedFromOutside). Every end waits for
//     that likewise (dpkg may go on after apt was killed; a process a
//     maintainer script left may take dpkg's lock), and tells aWaiting, once
//     per holder, who it waits for then (left: true, with the unit's name). A
//     systemd-run that failed, or that a signal ended, is followed all the
//     same when the unit is there. Every tool that asks the manager leads a
//     session of its own and ignores the signals that ask to stop, so that
//     the end of the caller's session does not cut a look short;
//   - the job holds the lock of its folder (aFolder; flock, shared) for as
//     long as its program runs, on either road through util-linux's flock
//     started first ("flock --shared --close"), which takes the lock, starts
//     the program as its child without the lock's descriptor, waits for it
//     and ends with its exit status: so a later run of the package
//     installer never removes what the program reads there (PrivateFolder),
//     even when the run that started it was killed, while nothing the
//     program starts (dpkg, a maintainer script, a program such a script
//     leaves running, a daemon) ever holds that lock: the folder is let go
//     when the program ends, whatever it left;
//   - its output and error output go to files of its own in that folder
//     (the unit's StandardOutput= and StandardError=, which the manager
//     opens; a child's descriptors), never to a pipe: a program whose caller
//     died goes on writing them, and no SIGPIPE can end it half-way. The job
//     reads them as they grow (on a thread of its own, and at its end up to
//     the size they had then), keeping only their first and last lines
//     (OutputKeeper, within the bounds aKeeping gives) and sending the lines
//     in between to the system log (SystemLog at aKeeping's socket, at most
//     so many lines, each waiting a bounded while), so that what it holds
//     stays small whatever the program prints; what it has read it frees on
//     disk, so that no file holds more than OutputFiles::kMostOnDisk bytes
//     there. The files are removed at the job's end (they stay when the job
//     leaves its program to run, and nothing frees them then);
//   - its status channel is a third file there (StatusFile()), which a
//     shell started after flock opens as the descriptor kStatusFd before it
//     runs the program ("/bin/sh -c \"exec 3>>'<file>' && exec '<program>'
//     '<argument>' ...\"", each word in single quotes): the program's
//     arguments name that descriptor, and the job reads what it writes there
//     every quarter of a second while it follows the program (PackageManagerStatus, Result::status). apt
//     closes it before it runs anything else, dpkg marks it close-on-exec: no
//     maintainer script holds it. The shell's text holds no "$": systemd 252
//     keeps a transient unit's "$" as "\$" once it has read the unit back
//     from its file (a re-execution before the unit's program starts), and a
//     shell that got "\"\$@\"" would run no program (127).
class PackageManagerJob
{
public:
    // What a process the job waits for holds: one of the package database's
    // locks, or the job's folder's.
    enum class Holds
    {
        Database,
        Folder
    };

    // What the package manager does: the package and the step its status
    // channel named last (package empty for a step of no package, such as a
    // download; step None before it named one), for how long it has been at
    // them, and how long the maintainer script of that package that a
    // process of the job runs has run (-1: none runs), in milliseconds.
    struct Work
    {
        QString package;
        PackageManagerStatus::Step step = PackageManagerStatus::Step::None;
        qint64 atStepMs = 0;
        qint64 scriptMs = -1;
    };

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
        // Ran: whether a signal ended the program: flock, which waits for
        // it, ends with 128 + N when signal N did (the program's tools end
        // with lower codes), and a signal that ended flock itself leaves -1.
        bool Signalled() const { return exitCode == -1 || exitCode > 128; }
        // What the job kept of the program's output and error output: their
        // first and last lines, with a line between them that says how many
        // lines were left out and where they went (OutputKeeper::Kept()).
        QByteArray output;
        QByteArray errorOutput;
        // What the program said on its status channel (the descriptor
        // kStatusFd): the one account of its work that no maintainer script
        // writes to.
        PackageManagerStatus status;
        QString error;
        // The last program the job waited for ("python3, process 812"), empty
        // when it did not wait; and how long it waited, in milliseconds.
        QString holder;
        qint64 waitedMs = 0;
        // Ran: a stop came while the program ran; it ran to its end all the
        // same (within the stop's grace).
        bool stopCame = false;
        // Ran: a stop signal came while the program may still run (the
        // stop's grace passed while it ran: leftRunning; the manager did not
        // answer; or what the program started held the package database or
        // the job's folder after its first process had ended: leftHolder):
        // the job left it to run (in its unit, unit, on systemd's road), and
        // what it reads must stay. startPending: the manager had not said
        // whether it started the unit, and may still start it once it
        // answers.
        bool lost = false;
        bool startPending = false;
        // Ran, lost: the stop's grace passed while the program still ran;
        // what the package manager was at then (leftAt.step None when its
        // status channel had named no step).
        bool leftRunning = false;
        Work leftAt;
        // Ran: the program's unit was stopped or removed from outside before
        // its end could be read, or a signal ended flock on the child's road;
        // nothing of the job holds the package database any more, and the
        // program's exit status is not known (exitCode -1).
        bool endedFromOutside = false;
        // The program's unit on systemd's road (UnitName()); empty on the
        // child's road.
        QString unit;
        // Ran, lost: the stop came after the program's first process (the
        // unit's main process, or flock) had ended, while a process of the
        // job (leftHolder, named as CurrentHolder() names one) held the
        // package database or the job's folder (leftHolds); empty when the
        // stop came otherwise.
        QString leftHolder;
        Holds leftHolds = Holds::Database;
    };
    // Whether a stop came; aStarted: asked once the program was started,
    // when only a stop signal counts.
    using StopRequested = std::function<bool(bool aStarted)>;
    // Whom the job waits for (aHolder, as CurrentHolder() names it): another
    // program that holds the package database before the job's program
    // starts, or while the program waits for it (aLeft false, aUnit empty);
    // or, once the program's first process has ended (aLeft: the main
    // process of the program's unit aUnit, or flock on the child's road,
    // aUnit empty), a process of the job that still holds the package
    // database or the job's folder (aHolds).
    using Waiting = std::function<void(const QString& aHolder, const QString& aUnit, Holds aHolds, bool aLeft)>;
    // The system's manager has not answered for a while: about the unit
    // aUnit, which it is to start (aStarting) or which runs.
    using Unanswered = std::function<void(const QString& aUnit, bool aStarting)>;
    // The package manager has stayed at one step for a while: what it does
    // (aWork).
    using Working = std::function<void(const Work& aWork)>;

    // When a step counts as long (stepNamedMs at it, then every stepAgainMs
    // more), and how long a program a stop signal came for may still run
    // before the job leaves it; a seam for tests.
    struct Timings
    {
        int stepNamedMs = 10000;
        int stepAgainMs = 30000;
        int stopGraceMs = 3000;
    };
    // The system's own: the times above.
    static Timings SystemTimings();

    // Where the program runs: in a transient unit of systemd's system
    // manager (systemd), with a logind inhibitor (logind), or else as a
    // child in a session of its own.
    struct Road
    {
        bool systemd = false;
        bool logind = false;
    };

    // What the manager tells of a unit (systemctl show's lines
    // "LoadState=", "ActiveState=", "SubState=", "Result=", "ExecMainCode=",
    // "ExecMainStatus=", "Job="), as far as the job's end goes.
    struct UnitState
    {
        enum Phase
        {
            // The lines say nothing of the unit (no load state).
            Unknown,
            // The manager has no such unit (any load state but "loaded"):
            // never started, or removed.
            Gone,
            // Its main process runs, or is still to start.
            Running,
            // Its main process has ended: exitCode (-1 when a signal ended
            // it).
            Ended,
            // It was stopped (or its failure reset) after its main process
            // had started, which RemainAfterExit only ever has from
            // outside: how its program ended is not known.
            Stopped,
            // The unit ended without its main process having started
            // (result says why), or the manager could not set it up
            // (exitCode: the manager's own exit status, 200 to 243).
            NeverRan
        };
        Phase phase = Unknown;
        int exitCode = -1;
        QString activeState;
        QString result;
    };

    // The locks of the package database, and how often the wait looks;
    // how often a unit is asked for its state.
    static const QStringList& DatabaseLocks();
    static constexpr int kLookIntervalMs = 250;
    static constexpr int kFollowIntervalMs = 250;
    // How often a unit that has ended is asked to go.
    static constexpr int kRemoveTries = 20;

    // The tools that ask the system's manager, how long a tool may go
    // unanswered before the manager counts as not answering, and how often
    // a start it dropped is tried in all; a seam for tests (stand-ins).
    struct Manager
    {
        QString run = QStringLiteral("/usr/bin/systemd-run");
        QString control = QStringLiteral("/usr/bin/systemctl");
        int silenceMs = 2000;
        int startTries = 10;
    };
    // The system's own: the tools' paths and times above.
    static Manager SystemManager();

    // What the job keeps of the program's output and error output, and the
    // socket of the system log that takes the lines in between; a seam for
    // tests (small bounds, a log of their own).
    struct Keeping
    {
        OutputKeeper::Bounds bounds;
        QString log = QStringLiteral("/dev/log");
        // How long a line may wait for the log, and the most lines a job
        // sends there.
        SystemLog::Bounds logBounds;
    };
    // The system's own: the bounds above, and the system log's socket.
    static Keeping SystemKeeping();

    // The variables of the job's environment a transient unit is given.
    static const QStringList& UnitVariables();
    // This machine's road, as systemd itself and the processes' folder
    // aProcFolder tell: init is systemd when aRunFolder/systemd/system is a
    // folder, process 1 is systemd (its name, or its program's) and this
    // process sees the files from process 1's root (not from a chroot,
    // where the manager would run the unit on other files; a root that
    // cannot be read counts as the same); logind runs when
    // aRunFolder/systemd/seats is there too.
    static Road MachineRoad(const QString& aRunFolder = QStringLiteral("/run"),
                            const QString& aProcFolder = QStringLiteral("/proc"));
    // The unit of the start aId (hexadecimal digits) of a job on systemd's
    // road.
    static QString UnitName(const QString& aId);
    // The files that take the output and the error output of the start aId
    // in the job's folder aFolder: "<aFolder>/<aId>.output", ".errors".
    static QString OutputFile(const QString& aFolder, const QString& aId);
    static QString ErrorFile(const QString& aFolder, const QString& aId);
    // The file of the start aId's status channel: "<aFolder>/<aId>.status",
    // which the program finds open for appending as the descriptor
    // kStatusFd (its arguments name it: apt's "-o APT::Status-Fd=3", dpkg's
    // "--status-fd=3").
    static QString StatusFile(const QString& aFolder, const QString& aId);
    static constexpr int kStatusFd = 3;
    // The command line that runs aProgram with aArguments on aRoad as the
    // start aId of a job whose folder is aFolder, the program to start
    // first; aEnvironment gives a unit its variables. On systemd's road it
    // starts the unit and returns (systemd-run); elsewhere it is flock,
    // holding the folder's lock while it runs the program. The job's words
    // (its folder, program and arguments) hold no "$" (above).
    static QStringList Command(const Road& aRoad, const QString& aFolder, const QString& aId, const QString& aProgram,
                               const QStringList& aArguments, const QProcessEnvironment& aEnvironment);
    // What systemctl show's lines aShown tell of a unit.
    static UnitState ReadUnitState(const QByteArray& aShown);

    // aFolder: the job's folder, a private folder of root's (PrivateFolder)
    // that the system's manager sees too; the job's output files lie there
    // while it runs, and it holds its lock. aLocks: the package database's
    // locks the job looks at (DatabaseLocks(); a seam for tests).
    PackageManagerJob(const QString& aProgram, const QStringList& aArguments, const QProcessEnvironment& aEnvironment,
                      const QString& aFolder, const StopRequested& aStopRequested, const Waiting& aWaiting = Waiting(),
                      const Unanswered& aUnanswered = Unanswered(), const Working& aWorking = Working(),
                      const Road& aRoad = MachineRoad(), const Manager& aManager = SystemManager(),
                      const Keeping& aKeeping = SystemKeeping(), const Timings& aTimings = SystemTimings(),
                      const QStringList& aLocks = DatabaseLocks());

    // Removes the units of the jobs aIds (UnitName) that have ended: those
    // no run followed to their end (it was killed), which the manager keeps
    // loaded after their end. A unit that still runs, or that the manager
    // cannot be asked about, stays. Nothing off systemd's road.
    void RemoveEndedUnits(const QStringList& aIds) const;

    // Waits while another program holds one of the database's locks,
    // looking every kLookIntervalMs and telling aWaiting each new holder:
    // true once nobody holds them (aResult's holder and waitedMs then say
    // whom it waited for and how long; empty and 0 when nobody held them);
    // false when a stop came first (aResult.outcome Stopped) or aDeadline
    // passed (Busy).
    bool WaitForDatabase(const QDeadlineTimer& aDeadline, Result& aResult) const;
    // Waits for the database until aDeadline (WaitForDatabase), then runs the
    // program. The arguments may name the time left (aArguments with "%WAIT%"
    // replaced by the whole seconds left, at least 0): apt's own wait for the
    // locks.
    Result Run(const QDeadlineTimer& aDeadline) const;

    // Who holds one of the database's locks now: "<name>, process <id>", or
    // "another program" when the kernel does not name it; empty when none.
    static QString CurrentHolder();
    // The name of a process for a message: its whole name
    // (JobProcesses::Name(): its program's name where the kernel cut it), as
    // text on one line, "another program" when it cannot be read.
    static QString ProcessName(qint64 aPid);
    // A program's name as text on one line: control and format characters
    // (a newline, for one) shown as "?".
    static QString OneLine(QString aText);

private:
    struct Silence;
    struct Asked;
    struct Streams;
    struct Watch;
    // The start of the program on each road, its output files open as
    // aOutput and aErrors, watched as it runs through aWatch. RunUnit is
    // false when systemd-run could not connect to the manager: nothing
    // started.
    void RunChild(const QStringList& aCommand, int aOutput, int aErrors, Watch& aWatch, Result& aResult) const;
    bool RunUnit(const QStringList& aCommand, const QString& aUnit, Watch& aWatch, Result& aResult) const;
    // The unit followed from aState to its end, or until the job leaves it.
    void Follow(const QString& aUnit, UnitState aState, Silence& aSilence, Watch& aWatch, Result& aResult) const;
    // One look at the program while it runs (every kFollowIntervalMs): what
    // it wrote, the package database's locks before dpkg has run, the step
    // it is at, a stop signal. True when the job leaves the program to run
    // (the stop's grace has passed: aResult says so).
    bool Looked(Watch& aWatch, Result& aResult) const;
    // Once the program's first process has ended: waits while a process of
    // the job (aWatch's) holds the package database, or anything but this
    // process holds the job's folder (flock, which a stop of the unit from
    // outside leaves running), telling aWaiting who (once for each; aUnit:
    // the program's unit, empty on the child's road). False when a stop
    // signal came meanwhile: aResult is then lost, with the holder.
    bool WaitForWhatIsLeft(Watch& aWatch, const QString& aUnit, Result& aResult) const;
    // Who holds a lock of aLocks now, as CurrentHolder() names it.
    static QString HolderOf(const QStringList& aLocks);
    // Sleeps aMs milliseconds, or until a signal comes.
    static void Pause(int aMs);
    // Runs a tool that asks the manager about aUnit (which it is to start:
    // aStarting); ended by the job when a stop comes while the manager does
    // not answer (Asked::left).
    Asked Ask(const QStringList& aCommand, Silence& aSilence, const QString& aUnit, bool aStarting) const;
    // Asks the manager for the unit's state (Unknown when it cannot be
    // asked), or until it answers; aLeft: a stop came while it did not.
    UnitState Look(const QString& aUnit, Silence& aSilence, bool aStarting, bool& aLeft) const;
    UnitState LookUntilAnswered(const QString& aUnit, Silence& aSilence, bool aStarting, bool& aLeft) const;
    // Removes a unit that has ended, unless a stop comes while the manager
    // does not answer.
    void Remove(const QString& aUnit, const QString& aActiveState, Silence& aSilence) const;

    QString iProgram;
    QStringList iArguments;
    QProcessEnvironment iEnvironment;
    QString iFolder;
    StopRequested iStopRequested;
    Waiting iWaiting;
    Unanswered iUnanswered;
    Working iWorking;
    Road iRoad;
    Manager iManager;
    Keeping iKeeping;
    Timings iTimings;
    QStringList iLocks;
};
