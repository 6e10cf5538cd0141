#pragma once

#include "PackageManagerJob.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// A Debian package (".deb", an ar archive whose first member is
// "debian-binary") and the system's package tools: dpkg-deb checks it and
// reads its fields, dpkg-query and dpkg tell the installed version, and apt
// installs it as it installs a local package, its dependencies resolved
// from the system's package sources. Every tool runs with an argument list,
// never through a shell, without any of dpkg's --force options and with a
// non-interactive frontend (no question can wait for an answer nobody
// gives), in the C language, without LANGUAGE (which outranks LC_ALL for
// their messages; a unit of the system's manager drops the machine's too:
// PackageManagerJob), so that the few of their lines that are read are the
// lines this program knows; each is waited for
// without time limit (an installation must never be cut off half-way). What
// changes the system (apt installing, dpkg finishing an earlier job) runs as
// a PackageManagerJob: out of reach of the caller's session, after waiting
// for the package database while another program (unattended upgrades, a
// software centre, another apt downloading) uses it, up to the time it is
// given. apt installs in one run: what it refuses (dependencies it cannot
// meet, a package it would have to remove, a package it cannot read) it
// refuses before it downloads or unpacks anything.
//
// What the package manager did is read from its status channel
// (PackageManagerJob::Result::status: whether dpkg ran, dpkg's errors for
// each package) and from dpkg's database, never from its text streams,
// which every maintainer script writes to: those are only read for what apt
// itself says before dpkg ran (no script has run then), and otherwise go to
// the account whole. A tool's bytes become text whole (Text()): a NUL they
// hold ends nothing.
class DebianPackage
{
public:
    // What dpkg knows of an installed package: its state ("installed",
    // "unpacked", "half-configured", ...; empty when dpkg does not know the
    // package or it is not installed: "not-installed", "config-files"), its
    // version and whether dpkg says it must be reinstalled: its
    // reinst-required flag ("reinstreq"), or the state "half-installed".
    // An unpack dpkg did not finish (it was killed, the power went) leaves
    // the package so, at the version dpkg had installed before, which stays
    // the version dpkg holds.
    struct State
    {
        QString name; // Unfinished() names the package
        QString status;
        QString version;
        bool reinstall = false;
        bool IsInstalled() const { return !status.isEmpty(); }
        // Installed as dpkg means it: "install ok installed".
        bool IsReady() const { return status == QLatin1String("installed") && !reinstall; }
    };

    // Whether the file starts like a Debian package.
    static bool IsDebianPackage(const QString& aPath);
    // dpkg-deb accepts the package; otherwise false with its error output.
    static bool Check(const QString& aPath, QString& aError);
    // A field of the package's control file (dpkg-deb --field), trimmed;
    // false with dpkg-deb's error output when it cannot be read.
    static bool Field(const QString& aPath, const QString& aName, QString& aValue, QString& aError);
    // The architecture of this computer's packages (dpkg's own); empty
    // when dpkg cannot tell.
    static QString SystemArchitecture();
    // The installed package of that name.
    static State Installed(const QString& aName);
    // The installed packages but aExcept that dpkg has unfinished: in any
    // state but "installed", or to be reinstalled; in dpkg's order.
    static QList<State> Unfinished(const QString& aExcept);
    // Whether dpkg's journal (the numbered files of /var/lib/dpkg/updates)
    // holds changes it has not yet taken into its status: a dpkg that ended
    // on its own leaves none, one that was cut off (killed, the power gone)
    // does, and apt then refuses to do anything until dpkg has taken them
    // up. A dpkg at work has them too, for as long as it runs.
    static bool JournalPending();
    // Whether dpkg's journal holds what a dpkg that was cut off left: it
    // holds changes while nobody holds a lock of the package database
    // (PackageManagerJob::CurrentHolder(), asked before and after the
    // journal is looked at), so that no dpkg is at work on them.
    static bool CutOffWork();
    // What the package holds, as dpkg-deb lists it: each file, folder or
    // link with its absolute path and, for a file, its size; empty when it
    // cannot be listed.
    struct Entry
    {
        QString path;
        qint64 size = 0;
        bool file = false;
        bool folder = false;
    };
    static QList<Entry> Contents(const QString& aPath);
    // Whether version aVersion is older than aOther, or the same version
    // (dpkg's ordering).
    static bool IsOlder(const QString& aVersion, const QString& aOther);
    static bool IsSame(const QString& aVersion, const QString& aOther);
    // What apt did: whether it succeeded, and, when it failed, what its own
    // lines tell of it where nothing else does: before dpkg ran (its status
    // channel says when it did), no maintainer script has run, and apt's
    // lines are its own.
    struct AptRun
    {
        enum Problem
        {
            None,
            // apt cannot read the package ("Could not read meta data from"):
            // nothing was changed.
            Unreadable,
            // apt refused to install it before it changed anything: the
            // dependencies it cannot meet from the package sources (unmet),
            // packages it would have to remove (removals), for some.
            Refused,
            // Another program held the package database for all the time
            // apt waited.
            Busy,
            // A stop came while the job waited for the package database:
            // nothing was started.
            Stopped,
            // The package manager could not be started (account: why).
            NotStarted,
            // Anything else: apt's or dpkg's failure once it had begun, for
            // one (cause: why, as far as it is known).
            Other
        };
        // Why a failure once apt had begun (Other) came, as far as it is
        // known. apt's lines tell only DownloadFailed (and only where dpkg
        // never ran); the rest is read from dpkg's state, its status channel
        // and the machine (InstallCause), never from a line a maintainer
        // script could have printed.
        enum Cause
        {
            Unknown,
            // dpkg was cut off (a signal: a power cut, an out-of-memory
            // kill): its journal holds what it did not finish while nobody is
            // at work on it, or apt itself was ended by a signal.
            CutOff,
            // The disk ran full: the free space measured where the package's
            // files and dpkg's database lie is less than the package needs.
            DiskFull,
            // apt could not download what the package needs ("Failed to
            // fetch", "Unable to fetch some archives") before it handed
            // anything to dpkg.
            DownloadFailed,
            // A maintainer script of the package failed: dpkg has it
            // "half-configured" at the version handed to it, or dpkg's words
            // on its status channel name its script.
            ScriptFailed,
            // dpkg left the package unconfigured because of its
            // dependencies ("dependency problems", on its status channel):
            // a package it needs could not be set up (errors name it).
            NeedsUnfinished
        };
        // A dependency apt cannot meet, from its lines under "The following
        // packages have unmet dependencies:" (" <package> : Depends: <target>
        // but <why>", alternatives joined by "or" over several lines).
        struct Unmet
        {
            enum Why
            {
                // No package source offers it ("it is not installable").
                NotInstallable,
                // It cannot be installed either ("it is not going to be
                // installed").
                NotGoingToBeInstalled,
                // Nothing provides it ("it is a virtual package").
                Virtual,
                // Only another version can be installed ("<version> is to be
                // installed"), or is installed ("<version> is installed").
                OtherVersionToInstall,
                OtherVersionInstalled,
                // apt says nothing of why, or words this program does not
                // know.
                Unsaid
            };
            QString package;  // the package that has the relation
            QString relation; // "Depends", "Pre-Depends", "Breaks", "Conflicts", ...
            QStringList targets; // "rd-nowhere (>= 2)"; several: alternatives
            Why why = Unsaid;
            QString version; // OtherVersionToInstall, OtherVersionInstalled
        };
        bool ok = false;
        Problem problem = None;
        Cause cause = Unknown;
        // dpkg ran (its status channel says so): from then on maintainer
        // scripts may have printed anything among apt's lines.
        bool dpkgRan = false;
        // apt was ended by a signal (its exit status says so).
        bool signalled = false;
        // dpkg's errors on the status channel, in their order: the package
        // (the path of its file when dpkg failed to unpack it) and dpkg's
        // words (at most PackageManagerStatus::kMaxErrors).
        QList<PackageManagerStatus::Error> errors;
        // The packages (names without an architecture; the path of the
        // package file for one dpkg failed to unpack) whose maintainer
        // script dpkg says failed ("<name> package post-installation script
        // subprocess returned error exit status 1"), and those it left
        // unconfigured because of their dependencies ("dependency problems -
        // leaving unconfigured"), as its errors tell.
        QStringList scriptsFailed;
        QStringList leftUnconfigured;
        // The tools' account of the job, for an administrator: what the job
        // kept of the program's output, then of its error output (the first
        // and the last lines of each, and the line that says how many were
        // left out between them), as text (Text()), without apt's advice
        // "you have held broken packages" (nothing is held). Raw lines of the
        // tools: never a user's sentence.
        QString account;
        // Before dpkg ran (Refused): the dependencies apt cannot meet, and
        // the packages it would have to remove ("The following packages will
        // be REMOVED:"), as its lines name them.
        QList<Unmet> unmet;
        QStringList removals;
        // When the job waited for the package database: the program that
        // held it ("python3, process 812", named whatever its name, or
        // "another program" when the kernel does not say), and for about how
        // many seconds it waited: the job's own look at the locks, never a
        // line of apt's.
        QString holder;
        int waitedSeconds = 0;
        // A stop came once the package manager had been started: it ran to
        // its end.
        bool stopCame = false;
        // A stop signal came while the package manager may still run: it was
        // left to run in its unit (unit; PackageManagerJob::Result::lost),
        // which the manager may still start (startPending).
        bool lost = false;
        bool startPending = false;
        // Lost after the unit's main process had ended: the process it left
        // that held the package database or the job's folder
        // (PackageManagerJob::Result::leftHolder, leftHolds).
        QString leftHolder;
        PackageManagerJob::Holds leftHolds = PackageManagerJob::Holds::Database;
        // Lost while it ran, the stop's grace passed: what it was at then
        // (PackageManagerJob::Result::leftRunning, leftAt).
        bool leftRunning = false;
        PackageManagerJob::Work leftAt;
        // Its unit was stopped or removed from outside before its end could
        // be read, and nothing of it runs any more
        // (PackageManagerJob::Result::endedFromOutside).
        bool endedFromOutside = false;
        QString unit;
    };

    // apt installs the package, waiting for the package database until
    // aDeadline (a job of the package manager: PackageManagerJob, in the
    // run's private folder aFolder, with aStopRequested and aWaiting), with
    // its dependencies from the package sources. apt removes no package for
    // it, and never installs an older version. aReinstall: dpkg says the
    // installed package must be reinstalled, and apt reinstalls it (apt's
    // "--reinstall"; without it apt takes the version dpkg holds as installed
    // and leaves it as it is). Whether dpkg ran is apt's word on its status
    // channel ("Running dpkg"): until then no maintainer script has run, and
    // apt's lines are its own (its refusals, a lock it could not take, a
    // download that failed).
    static AptRun Install(const QString& aPath, bool aReinstall, const QString& aFolder,
                          const QDeadlineTimer& aDeadline, const PackageManagerJob::StopRequested& aStopRequested,
                          const PackageManagerJob::Waiting& aWaiting,
                          const PackageManagerJob::Unanswered& aUnanswered = PackageManagerJob::Unanswered(),
                          const PackageManagerJob::Working& aWorking = PackageManagerJob::Working());
    // dpkg finishes what an interrupted run left half done ("dpkg --configure
    // --pending", which also takes up what its journal holds), as a job of
    // the package manager too (in aFolder); ok is dpkg's success, dpkgRan
    // whether it said anything on its status channel (it changed a
    // package's state). A package dpkg says must be reinstalled stays so
    // (dpkg succeeds all the same): only installing it again finishes it.
    static AptRun FinishPending(const QString& aFolder, const QDeadlineTimer& aDeadline,
                                const PackageManagerJob::StopRequested& aStopRequested,
                                const PackageManagerJob::Waiting& aWaiting,
                                const PackageManagerJob::Unanswered& aUnanswered = PackageManagerJob::Unanswered(),
                                const PackageManagerJob::Working& aWorking = PackageManagerJob::Working());

    // Waits, as a job of the package manager waits before it starts, while
    // another program holds one of the package database's locks: it looks
    // every PackageManagerJob::kLookIntervalMs and tells aWaiting each new
    // holder, until nobody holds them (problem None; holder and
    // waitedSeconds say whom it waited for and how long, empty and 0 when
    // nobody held them), until aDeadline (Busy) or until a stop comes
    // (aStopRequested(false); Stopped).
    static AptRun WaitForDatabase(const QDeadlineTimer& aDeadline,
                                  const PackageManagerJob::StopRequested& aStopRequested,
                                  const PackageManagerJob::Waiting& aWaiting);

    // Removes the ended units of the jobs aIds that earlier runs, killed,
    // left loaded (PackageManagerJob::RemoveEndedUnits).
    static void RemoveEndedUnits(const QStringList& aIds);

    // A tool's bytes as text: UTF-8 (the tools speak C.UTF-8), every byte
    // of them, a NUL shown as "?" (it would end the text where it is
    // written).
    static QString Text(const QByteArray& aBytes);

private:
    struct Ran
    {
        bool ok = false;
        QByteArray output;
        QByteArray errorOutput;
    };
    static Ran RunTool(const QString& aProgram, const QStringList& aArguments, QString& aError);
    // apt's arguments for a local package, reinstalled when aReinstall,
    // with the time it waits for the package database (PackageManagerJob's
    // "%WAIT%") and its status channel (PackageManagerJob::kStatusFd).
    static QStringList AptArguments(const QString& aPath, bool aReinstall);
    // Whether a job of the package manager that ran failed only for a lock
    // another program took in between.
    using LockTaken = std::function<bool(const PackageManagerJob::Result&)>;
    // A job of the package manager, run again while it failed only for such
    // a lock (aLockTaken) and the deadline allows, until it ends otherwise.
    static PackageManagerJob::Result RunJob(const QString& aProgram, const QStringList& aArguments,
                                            const QString& aFolder, const LockTaken& aLockTaken,
                                            const QDeadlineTimer& aDeadline,
                                            const PackageManagerJob::StopRequested& aStopRequested,
                                            const PackageManagerJob::Waiting& aWaiting,
                                            const PackageManagerJob::Unanswered& aUnanswered,
                                            const PackageManagerJob::Working& aWorking);
    // What the job aJob of apt's says: ok when it succeeded, else why it
    // failed (aError when apt's error output says nothing): its status
    // channel, and apt's own lines where dpkg never ran.
    static AptRun ReadApt(const PackageManagerJob::Result& aJob, const QString& aError);
    // What the status channel of aJob tells (dpkgRan, errors,
    // scriptsFailed, leftUnconfigured), and the account of its output.
    static void ReadJob(const PackageManagerJob::Result& aJob, AptRun& aRun);
    // What apt's lines under "The following packages have unmet
    // dependencies:" name (aLines: those lines, trimmed).
    static QList<AptRun::Unmet> ReadUnmet(const QStringList& aLines);
};
