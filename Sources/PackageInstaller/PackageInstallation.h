#pragma once

#include "CallerInput.h"
#include "DebianPackage.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <sys/types.h>

// One installation of a package by the package installer program, on
// behalf of the user who asked for it (pkexec's PKEXEC_UID).
//
// A package is the application's own Debian package; nothing else is
// installed. Run() takes it over in these steps, and answers with one exit
// code per failure:
//   1. the package path is absolute (else MissingPackage); it is taken as
//      the bytes it is, whatever they are, and shown as text only in
//      messages;
//   2. the process has administrator rights (else NotAdministrator);
//   3. the package is opened once (CallerFile): a regular file, never a link,
//      a named pipe or a device, which is not even opened (else
//      MissingPackage); the file is the caller's (root's only when the
//      caller is root), every folder on its path is the caller's or root's
//      on a local file system whose permissions are the mode and POSIX
//      access control lists (no FUSE view, no network file system, no
//      overlay with metacopy; without the caller's SHA-256, no overlay at
//      all for the package and its folder), nobody else may write any of
//      them (no group, not even the caller's private group; an access
//      control list's entries count, see
//      Platform::EntryWriters), and no other program holds the package open
//      for writing (else NotCallersPackage): the copy the updater prepares
//      in a folder of the user's alone is such a package, also under a umask
//      of 002;
//   4. it is at most MaxPackageSize bytes (else PackageTooLarge) and fits
//      into the free space of a new private folder (mode 0700) of the run's
//      in root's folder for the copies, CopiesFolder() (else CopyFailed),
//      both before anything is copied. That folder is made when it is
//      missing and refused when it is not a folder of root's own of mode
//      0700 (a link, another owner, a wider mode: CopyFailed); it lies
//      outside /tmp and /var/tmp, so that the package manager in a unit of
//      the system's manager finds the copy whatever /tmp the caller has
//      (pam_namespace's, PrivateTmp's). What runs that were killed left
//      there, and that no living run and no job of the package manager
//      holds any more, is removed first (PrivateFolder), but for a mount
//      point and what is mounted there, which stay, as the output says at
//      once;
//   5. it is copied from that descriptor into that private folder, at most
//      the size it had when it was opened, while the read lease of step 3
//      holds, and its SHA-256 is computed over the bytes copied, in the same
//      pass. The package is refused (NotCallersPackage) when a program opened
//      it for writing meanwhile (the lease is broken), when fewer bytes than
//      its size could be read, or when its size, modification time or change
//      time is not what it was when it was opened (its owner truncating it
//      with open(O_TRUNC), which breaks no lease); and, when the caller named
//      the SHA-256 of the package it downloaded and checked, when the copy's
//      differs. Everything after works on that copy alone;
//   6. the copy must be a Debian package (else NotDebianPackage: a zip
//      archive, for one), which dpkg-deb accepts, which is the
//      application's own package (its name, DebianPackageName) and built
//      for this computer's architecture (or for all) (else BadPackage). A
//      field is quoted in a sentence only when it is one line of printable
//      characters, at most 100 of them; otherwise the sentence does without
//      it;
//   7. when an earlier run left the application's package half done
//      ("half-installed", "unpacked", "half-configured", awaiting triggers,
//      or anything dpkg says must be reinstalled), or dpkg's journal holds
//      what a run of it that was cut off did not finish (another package's,
//      which has apt refuse everything), dpkg finishes what it left ("dpkg
//      --configure --pending"), as the machine's unattended upgrades do;
//      what is told afterwards says so. The journal counts as a run cut off
//      only while nobody holds a lock of the package database
//      (DebianPackage::CutOffWork): a dpkg at work has one too. While a
//      program holds one (unattended upgrades at work), the run waits for
//      it first as a job does (saying so at once, up to the lock wait, a
//      stop heard; the version handed installed already waits for
//      nothing), then looks again.
//      When dpkg cannot finish it (a maintainer script that fails again),
//      the run goes on all the same (the update's own maintainer scripts
//      may finish it), and a failure then says so, with what dpkg said in
//      its account. A package dpkg left half-installed (an unpack it was cut
//      off in) stays so: step 9 reinstalls it;
//   8. its version is not older than the installed one, the one dpkg holds
//      when it has it half-installed (else Downgrade: an older version's
//      maintainer scripts never run as root). When dpkg has that very
//      version "install ok installed", with nothing to reinstall, the run
//      ends as Installed without apt (whoever holds the package database
//      then), OutputText() saying so;
//   9. apt installs it from the copy, in one run, with its dependencies from
//      the system's package sources, removing no other package; where dpkg
//      says the installed package must be reinstalled, apt reinstalls it
//      (the same version as well). What apt refuses before it changes
//      anything (before dpkg ran, as its status channel says) fails without
//      a change: the dependencies it cannot meet (DependenciesUnmet, naming
//      them; when none of them is the update's, as the trouble of the other
//      packages that lack what they need, which may be removed; the
//      installed version stays configured), other packages it would have to
//      remove (DependenciesUnmet: they stand in the update's way, and may be
//      removed), a package it cannot read (BadPackage), other packages that
//      must be reinstalled, which it names (InstallFailed: they must be
//      reinstalled first; apt and dpkg remove none of them without a force
//      option). Any other failure is InstallFailed, saying what dpkg's
//      state, its status channel and the machine tell of it (InstallCause:
//      dpkg cut off, the disk full, the update's maintainer script that
//      failed, which updating again runs again, or another package it needs
//      that could not be set up, named; a download that failed as apt's own
//      lines tell it before dpkg ran), never what a line a maintainer script
//      may print says, with the tools' account (AccountText()) and the other
//      packages dpkg has unfinished, named as theirs. The run ends as
//      Installed when dpkg then has the package "install ok installed" at the
//      package's version, whatever apt said of other packages (their trouble
//      named in OutputText()), or of its own end (killed after dpkg's); else,
//      apt's success included, it is InstallFailed, saying which version dpkg
//      has and in what state, and the earlier run's unfinished work is told as
//      finished only when it is.
//      Steps 7 and 9 are jobs of the package manager (PackageManagerJob):
//      each waits, up to the lock wait for both, while another program uses
//      the package database or apt's archives (else InstallFailed, saying
//      which program held it, whatever its name, unless dpkg has the version
//      handed "install ok installed" then: Installed); the output says so at
//      once, one line per holder, for the updater's window ("Waiting for the
//      package manager, which another program (...) is using: ..."), and
//      after a wait OutputText() says how long the update waited and for
//      whom (the job's own look at the locks, never a line of apt's); once
//      the package manager has stayed at one step for 10 s, the output says
//      what it does, and again every 30 s ("The package manager is setting up
//      <package>; its script has run for 40 s."); each runs out of reach of
//      the caller's session (a transient
//      unit of the system's manager where init is systemd, a session of its
//      own elsewhere), and its end and exit status are the program's own (on
//      systemd's road the unit's, never its client's: a manager that
//      re-executes itself meanwhile ends nothing).
// A failure of steps 7 to 9 ends with the version the package manager has
// installed now. What users read names the package by the caller's path,
// never by the private copy's. apt reads the copy in the private folder as
// root: its methods for local files do not drop privileges
// (APT::Sandbox::User is root for them by apt's own configuration), while
// what it downloads for the dependencies is fetched in its sandbox as ever.
//
// The private folder and its copy are removed in every case the program lives
// to see, but one: when a stop signal came while the package manager may still
// run and the program left it to run (it had not ended a few seconds after the
// stop; the system's manager did not answer; or a program the package manager
// left held the package database or the private folder after its main process,
// the service's or flock, had ended; see PackageManagerJob), apt may still read
// it, and the run ends as Interrupted, saying that the package manager goes on
// without it, at what step, and what to do once it has finished (or that it
// goes on in its service; or that the manager
// may still start it; or, when the stop came after the service had ended, that
// a program it left still holds the package database or the folder of the
// update's copy, naming it) and which version is installed at that moment; a
// later run removes it once nothing holds it. While the run waits for such a
// program after the service's end, the output says so at once, naming the
// service and the program (once for each program). A unit stopped from outside
// before the end of apt could be read has the run say so and which version is
// installed (so does flock ended by a signal on the child's road); it ends as
// Installed only when dpkg has the package's version
// "install ok installed", else as InstallFailed. While the system's manager
// does not answer, the output says so once, naming the package manager's
// service (not by its unit's name, which says nothing to a user). A run the
// program does not live to see the end of (SIGKILL) leaves
// its folder to a later run likewise. A stop (SIGTERM, SIGINT, SIGHUP, SIGQUIT;
// to the program or to its process group) before a job of the package manager
// was started ends the run as Interrupted with nothing installed: in any step
// before, a step that failed because of it (a tool it ended, a call it broke
// off) included, and while a job waits for the package database. Once a job has
// started, nothing of it is stopped or killed, by a stop or by the program's
// own end: apt and dpkg go on, and when they end within a few seconds the run
// ends as Interrupted all the same, saying so and which version is installed
// now (else it leaves them, as above). Either way the program then ends by that
// signal.
//
// The caller's end, when the caller asks for it to be watched (SetCallerInput,
// which the program does for its option "--watch-input": the end of a standard
// input that is a pipe or a socket, whose writing end the caller holds while it
// waits; see CallerInput), counts as a stop in the same steps: before a job of
// the package manager was started, in any step, the wait for the package
// database included (looked at every quarter of a second), it ends the run as
// Interrupted with nothing installed, saying that the program that asked for
// the installation has ended before it began (no signal: StopSignal() stays 0).
// Once a job has started, the caller's end changes nothing: the job runs to its
// end and the run ends as it would have, reported as ever.
//
// The resource limits a caller passes on through pkexec are raised to what
// the installation needs before anything else (ResetLimits).
//
// What a failure says comes in two parts. ErrorText() holds the program's
// own sentences, the ones a user reads: what happened, what the package
// manager holds now, and, where it is known, what to do (updating again
// finishes an installation the package manager was cut off in, for one);
// dependencies apt cannot meet are named there, and so are the packages that
// stand in the update's way. "Nothing was changed" is said only when nothing
// was: not after a repair in which dpkg changed a package's state (as its
// status channel tells). It never holds a line of the tools (apt's "E:",
// "W:", "N:", debconf's, dpkg's, an apt command line), nor anything a
// maintainer script printed. AccountText() holds those tools' own lines that
// go with it, for an administrator and for logs: the repair's and the failed
// job's output and error output as the job kept them (the first and the last
// lines of each, and between them the line that says how many it left out
// and where they went: PackageManagerJob), or dpkg-deb's error output; empty
// when there are none. Bytes the tools printed are all read, a NUL included
// (DebianPackage::Text). The program writes them after the sentences,
// separated by an empty line and the line AccountHeading(), so that a caller
// tells the two apart.
//
// Once the package manager has begun (a job of it started), every end of
// Run() (installed, failed, interrupted, left to run) is also written to the
// system log (SystemLog, tagged "PackageInstaller") as one line of the
// sentences that end says (EndLine()), with what dpkg holds then: the caller
// may have gone before it.
//
// The exit codes never take 126 or 127: through pkexec those are pkexec's
// own (the prompt dismissed, the rights refused).
class PackageInstallation
{
public:
    enum ExitCode
    {
        Installed = 0,
        Usage = 2,
        NotAdministrator = 3,
        MissingPackage = 4,
        CopyFailed = 5,
        BadPackage = 6,
        InstallFailed = 7,
        NotCallersPackage = 9,
        NotDebianPackage = 10,
        PackageTooLarge = 11,
        Downgrade = 12,
        DependenciesUnmet = 13,
        Interrupted = 14
    };

    // Far above any package of the application (some tens of MiB).
    static constexpr qint64 MaxPackageSize = qint64(1) << 30;
    // How long apt waits for the package database (seconds): unattended
    // upgrades or a software centre may hold it for a while.
    static constexpr int DefaultLockWait = 120;

    // aSha256: the SHA-256 of the package the caller downloaded and
    // checked (64 hexadecimal digits), or empty when it names none.
    PackageInstallation(const QByteArray& aPackage, const QByteArray& aSha256, uid_t aCaller,
                        int aLockWait = DefaultLockWait, const QString& aDebianPackageName = DebianPackageName());

    // Whether the caller is still there is told by aInput (by default by
    // nothing).
    void SetCallerInput(const CallerInput& aInput) { iCallerInput = aInput; }

    // aRequireAdministrator false lets tests run it without root rights.
    ExitCode Run(bool aRequireAdministrator = true);
    // Why the last Run failed, in the program's own sentences, for the
    // program's error output.
    const QString& ErrorText() const { return iErrorText; }
    // The tools' own lines that go with that failure; empty when none.
    const QString& AccountText() const { return iAccountText; }
    // The line that comes before them on the error output.
    static QString AccountHeading() { return QStringLiteral("The package manager's own lines:"); }
    // What the last successful Run has to say (what it finished first, that
    // it waited for the package database, other packages dpkg has
    // unfinished), for the program's output; empty when nothing.
    const QString& OutputText() const { return iOutputText; }
    // The signal that interrupted the last Run (Interrupted), else 0 (also
    // when the caller's end interrupted it).
    int StopSignal() const { return iStopSignal; }

    // The user the program acts for: PKEXEC_UID (a decimal user id) when it
    // is set, else the real user id. False when PKEXEC_UID is set but is no
    // user id.
    static bool CallingUser(uid_t& aCaller);
    // Whether aText is a SHA-256 as the program's option gives it: 64
    // hexadecimal digits.
    static bool IsSha256(const QByteArray& aText);
    // The name of the application's Debian package.
    static QString DebianPackageName();
    // Root's folder for the private copies: /var/lib/<DebianPackageName()>.
    static QString CopiesFolder();
    // Raises the resource limits of this process (and so of the tools it
    // runs) that are below what an installation needs: no limit on the size
    // of a file, processor time and memory, at least 8 MiB of stack and 1024
    // open files; and sets the umask 022. False, naming the limit, when one
    // cannot be raised (no administrator rights).
    static bool ResetLimits(QString& aError);

private:
    // The steps of Run().
    ExitCode Steps(bool aRequireAdministrator);
    // aAccount: the tools' own lines that go with it (AccountText()).
    ExitCode Fail(ExitCode aCode, const QString& aText, const QString& aAccount = QString());
    // Whether a stop came before the package manager began: a stop signal,
    // or the caller's end.
    bool StopCame();
    // The run ends as interrupted before the installation began.
    ExitCode Stopped();
    // What stopped the run before the installation: "stopped by signal N",
    // or the caller's end.
    QString StopCause() const;
    // A stop came while the package manager was at aJob, installing version
    // aVersion (empty: none); it ended first.
    ExitCode StoppedAfter(const QString& aJob, const QString& aVersion = QString());
    // A stop signal came while the package manager, at aJob (installing
    // version aVersion; empty: not the update), may still run (aRun.lost):
    // it was left to run.
    ExitCode Lost(const QString& aJob, const DebianPackage::AptRun& aRun, const QString& aVersion = QString());
    // The package manager's service was stopped from outside (on the child's
    // road, flock was ended) while it was at aJob (aRun.endedFromOutside);
    // installed when dpkg then has version
    // aVersion (none: it was not installing the package) ready.
    ExitCode EndedFromOutside(const QString& aJob, const DebianPackage::AptRun& aRun, const QString& aVersion);
    // Step 7 for the installed package aInstalled, on the way to version
    // aVersion: Installed to go on, aUnfinished then saying what was found
    // half done; else how the run ends.
    ExitCode Repair(const DebianPackage::State& aInstalled, const QString& aVersion, const QDeadlineTimer& aDeadline,
                    QString& aUnfinished);
    // Step 9 for version aVersion (the package's own), after a repair that
    // found aUnfinished; aReinstall: dpkg says the installed package must be
    // reinstalled.
    ExitCode Install(const QString& aVersion, bool aReinstall, const QString& aUnfinished,
                     const QDeadlineTimer& aDeadline);
    // The package database stayed in use (by aRun.holder) for all the lock
    // wait, on the way to version aVersion: installed all the same when dpkg
    // has it ready now, else a failure.
    ExitCode Busy(const DebianPackage::AptRun& aRun, const QString& aVersion, const QString& aUnfinished);
    // A wait for the package database before apt's job (aRun's holder and
    // seconds), which OutputText() tells with apt's own; all of them so far.
    void AddWait(const DebianPackage::AptRun& aRun);
    DebianPackage::AptRun Wait() const;
    // What the jobs of the package manager ask and say.
    PackageManagerJob::StopRequested StopRequested();
    PackageManagerJob::Waiting WaitingSaid() const;
    // What the package manager does once it stays long at one step, said at
    // once: "The package manager is setting up <package>; its script has
    // run for <seconds> s.", or, while no script of that package runs, "The
    // package manager has been unpacking <package> for <seconds> s.".
    static PackageManagerJob::Working WorkingSaid();
    // What the package manager does (aWork), as a sentence names it
    // ("setting up <package>"; a package whose name cannot be quoted is "a
    // package"); empty before it named a step.
    static QString StepSaid(const PackageManagerJob::Work& aWork);
    // Where a stop left it (aWork), as the end of a sentence: ", setting up
    // <package>, whose script has run for <seconds> s", or without the
    // script; empty before it named a step.
    static QString DoingSaid(const PackageManagerJob::Work& aWork);
    // What a process the package manager left holds, as a sentence names it.
    static QString HeldSaid(PackageManagerJob::Holds aHolds);
    static PackageManagerJob::Unanswered UnansweredSaid();
    // A line on the output at once (for the updater's window).
    static void Say(const QString& aLine);
    // A tool's words as users read them: the private copy named by the
    // caller's path.
    QString Shown(const QString& aText) const;
    // aText as a sentence may quote it: one line of printable characters, at
    // most kQuotedLength of them; empty when it is not.
    static QString Quotable(const QString& aText);
    // The names of aNames a sentence names: those it may quote, at most
    // kNamedPackages of them.
    static QStringList Named(const QStringList& aNames);
    // ", and nothing was changed" when that is so: no repair changed
    // anything (iRepairChanged); else empty.
    QString NothingChanged() const;
    // The sentence that says which version is installed now, or which
    // version the package manager has and in what state; InstalledSaid():
    // that sentence for the state aState.
    QString InstalledNow() const;
    static QString InstalledSaid(const DebianPackage::State& aState);
    // Whether dpkg holds version aVersion of the package "install ok
    // installed" now: the one end that counts as the update installed. The
    // state it found then is iReadyState, which the end line says without
    // asking dpkg again.
    bool IsReadyNow(const QString& aVersion) const;
    // The sentence that says what a repair found (aUnfinished; or dpkg's
    // journal) and whether it is finished now, with a line's end; empty when
    // nothing was found.
    QString Repaired(const QString& aUnfinished) const;
    // The sentence that says that dpkg's journal was taken up first, and
    // whether all of it was finished (dpkg's repair failed for none, and it
    // has no other package unfinished now).
    QString JournalSaid() const;
    // The sentence that names other packages dpkg has unfinished (aOthers)
    // as theirs; empty when there are none.
    static QString OthersSaid(const QList<DebianPackage::State>& aOthers);
    // What a refusal of apt's for other packages that must be reinstalled
    // (aOthers) comes to for version aVersion.
    QString MustReinstall(const QList<DebianPackage::State>& aOthers, const QString& aVersion,
                          const QString& aUnfinished) const;
    // What a refusal of apt's that would remove the packages aRemovals comes
    // to for version aVersion: they stand in its way.
    QString StandsInTheWay(const QStringList& aRemovals, const QString& aVersion, const QString& aUnfinished) const;
    // What a refusal of apt's for dependencies aUnmet, none of them the
    // update's, comes to for version aVersion: the other packages lack what
    // they need.
    QString OthersLack(const QList<DebianPackage::AptRun::Unmet>& aUnmet, const QString& aVersion,
                       const QString& aUnfinished) const;
    // The packages other than the update that dpkg failed for in aApt's run,
    // as its status channel names them.
    QStringList Blockers(const DebianPackage::AptRun& aApt) const;
    // The sentence that says how long apt waited for the package database.
    static QString Waited(const DebianPackage::AptRun& aApt);
    // What a failure of apt once it had begun comes to for version aVersion:
    // what happened (aApt's cause), what the package manager holds now and
    // what to do.
    QString Failed(const DebianPackage::AptRun& aApt, const QString& aVersion, const QString& aUnfinished) const;
    // The sentences that name the dependencies apt cannot meet; empty when
    // its lines named none.
    QString UnmetSaid(const QList<DebianPackage::AptRun::Unmet>& aUnmet) const;
    // aAccount, a tool's lines, as AccountText() gives them: after what a
    // repair that failed said, the private copy named by the caller's path.
    QString Account(const QString& aAccount) const;
    // The sentence that says what to do after apt failed (for aApt's cause),
    // with a line's end before it; empty when nothing is known to help.
    QString ToDo(const DebianPackage::AptRun& aApt) const;
    // The run's end aCode as one line of the sentences it says, for the
    // system log; and that line written there.
    QString EndLine(ExitCode aCode) const;
    void LogEnd(ExitCode aCode) const;

    // The longest field of a package a sentence quotes; the most other
    // packages a sentence names.
    static constexpr int kQuotedLength = 100;
    static constexpr int kNamedPackages = 5;

    QByteArray iPackage;
    QByteArray iSha256; // lowercase; empty when the caller named none
    QString iShown; // iPackage as messages show it
    QString iFolder; // the run's private folder, once made
    QString iCopy;   // the private copy in it, once made
    uid_t iCaller;
    int iLockWait;
    QString iDebianPackageName;
    QString iCopiesFolder;
    QString iErrorText;
    QString iAccountText;
    QString iOutputText;
    // dpkg could not finish an earlier run's work (step 7), which the run
    // then went on from; what it said. iRepairChanged: the repair changed a
    // package's state.
    mutable DebianPackage::State iReadyState;
    bool iRepairFailed = false;
    bool iRepairChanged = false;
    QString iRepairAccount;
    // Whom the run waited for before apt's job (the last), and how long in
    // all, in seconds.
    QString iWaitedFor;
    int iWaitedSeconds = 0;
    // dpkg's journal held another run's unfinished work, which step 7 took
    // up (iRepairFailed: not all of it could be finished).
    bool iJournalTakenUp = false;
    int iStopSignal = 0;
    CallerInput iCallerInput;
    bool iInstalling = false;
    // The private copy stays: the package manager may still read it.
    bool iCopyKept = false;
};
