#pragma once

// The package installer program as pkexec runs it, in a private root; the
// test's sources are split by concern (tst_PackageInstallerRun.cpp: signals
// in every step, the package database in use, what a stop left half done;
// tst_PackageInstallerRefusals.cpp: file systems it cannot judge, a package
// open for writing or changed while it is copied, bytes other than those
// the caller named, the caller's resource limits, root's folder for the
// copies; tst_PackageInstallerBooted.cpp: a machine whose init is systemd,
// the end of the caller's login session, the package manager's unit
// followed to its own end, what a maintainer script leaves running;
// tst_PackageInstallerWords.cpp: what the installer says;
// tst_PackageInstallerFolder.cpp: what a later run leaves of what killed
// runs left; tst_PackageInstallerJudged.cpp: the update judged by dpkg's
// state; tst_PackageInstallerBounds.cpp: a stop while another run tidies
// up, a flood of output, the locks of what a script leaves;
// tst_PackageInstallerChannels.cpp: what is read from the package manager's
// channels and state, never from a script's lines, and what stands in the
// update's way).
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

#include <sys/types.h>

class BootedSystemd;
class QProcess;

inline const QString kPackage = QStringLiteral("vorlix-rovanta-dizidov");
inline const QString kInstalledFile = QStringLiteral("/usr/share/rd-installer-test/installed.txt");
// What the package's maintainer script writes, as root.
inline const QString kScriptRan = QStringLiteral("/etc/rd-installer-test/postinst-ran");
inline const QString kHome = QStringLiteral("/home/rd-installer-caller");
// Root's folder for the installer's private copies: each run's own folder
// lies there while it lives.
inline const QString kCopies = QStringLiteral("/var/lib/vorlix-rovanta-dizidov");
inline const QString kOtherHome = QStringLiteral("/home/rd-installer-other");
// Where a package's large file lies (BuildPackage): a folder of its own, on
// which a row mounts a file system too small for it.
inline const QString kBigFolder = QStringLiteral("/usr/share/rd-installer-big");
// The administrator's layers of the overlays the rows mount.
inline const QString kLayers = QStringLiteral("/srv/rd-installer-layers");
constexpr uid_t kCaller = 4242;
// The other user: nobody, whose primary group is nogroup.
constexpr uid_t kOther = 65534;
// The groups of the private root's user database (initTestCase): the
// caller's private group (kCaller), a group the caller shares with another
// user.
constexpr gid_t kShared = 4300;
inline const QStringList kOtherNames{QStringLiteral("rd-other-package"), QStringLiteral("rd-swap-decoy"),
                                     QStringLiteral("rd-root-secret"), QStringLiteral("rd-hanging-other")};
// The other package the rows install by hand beside the application's.
inline const QString kOtherPackage = QStringLiteral("rd-other-package");

struct Ran
{
    int code = -1; // -1: did not end in time, or crashed
    QByteArray error;
    QByteArray output;
};

// dpkg's status of the package ("install ok installed"), empty when it
// knows none or has it as not installed.
QString DpkgStatus(const QString& aPackage);
// The shell command that holds the step aStep still while the test's hold
// file for it is there (tst_PackageInstaller::Hold()), noting that it holds
// still and, once let go, that it went on to its end.
QByteArray HoldingScript(const QByteArray& aStep);
// Owner aOwner, group aGroup (the owner's id when -1) and mode aMode.
bool Own(const QString& aPath, uid_t aOwner, mode_t aMode, int aGroup = -1);
bool MakeFolder(const QString& aPath, uid_t aOwner, mode_t aMode, int aGroup = -1);
// The files below aFolder, every level.
QStringList FilesIn(const QString& aFolder);
// The whole file, or an empty array.
QByteArray ReadAll(const QString& aPath);
// The processes of this private root (not of another test's), each as
// "<pid> <state> <command line>", for which aWanted(state, command line).
QStringList ProcessesHere(const std::function<bool(char aState, const QByteArray& aCommand)>& aWanted);
// The process ids of this private root's processes whose command line is
// aCommand (as ProcessesHere() gives it).
QList<qint64> ProcessIds(const QByteArray& aCommand);
// Ends the processes of the command line aCommand that a test left (a
// daemon a maintainer script started), by their process ids.
struct EndedAtLast
{
    QByteArray command;
    ~EndedAtLast();
};
// The installer that nsenter (aNsenter) runs in a booted systemd's namespaces
// (BootedSystemd::Command()): its only child, by this namespace's process id;
// -1 when there is none.
pid_t ChildOf(qint64 aNsenter);
// The locks of the package database that a process holds now.
QStringList LocksHeld();
// What dpkg --audit finds half done.
QByteArray Audit();
// dpkg's status and version of a package ("install ok installed 1.1"; empty
// when dpkg does not know it).
QString Held(const QString& aPackage = kPackage);
// The entries of dpkg's journal (its updates folder's numbered files).
int JournalEntries();
// dpkg run by hand (with a non-interactive front end): its exit code (-1: a
// signal ended it; -2: it did not end in time).
int Dpkg(const QStringList& aArguments);
// The installer's error output in its two parts: its sentences, before the
// line "The package manager's own lines:", and the tools' lines after it
// (empty when there is no such line).
QByteArray Sentences(const QByteArray& aError);
QByteArray AccountOf(const QByteArray& aError);
// A package's control file: the package aName of version aVersion for
// aArchitecture, made by the installer's tests.
QByteArray Control(const QString& aName, const QString& aVersion, const QByteArray& aArchitecture = "all");
// Builds at aTarget, from the folder aRoot, a package named aName from its
// control file's text aControl (dpkg-deb checks it unless aCheck is false),
// its maintainer scripts aScripts (name, body after "#!/bin/sh"), with a file
// of its own (the application's: kInstalledFile) and, when aBigSize is set,
// a file of that many bytes in kBigFolder.
bool BuildPackage(const QString& aName, const QString& aRoot, const QString& aTarget, const QByteArray& aControl,
                  const QList<QPair<QString, QByteArray>>& aScripts, qint64 aBigSize = 0, bool aCheck = true);
// Builds at aTarget, from the folder aRoot, the application's package of
// version 1.0 whose postinst runs aPostinst (a shell script's body).
inline bool BuildWithPostinst(const QString& aRoot, const QString& aTarget, const QByteArray& aPostinst)
{
    return BuildPackage(kPackage, aRoot, aTarget, Control(kPackage, QStringLiteral("1.0")),
                        {qMakePair(QStringLiteral("postinst"), aPostinst)});
}

// Unpacks aDeb, a file of the application's package, with dpkg and leaves
// it unconfigured, as a run cut off after the unpack does: true when dpkg
// then holds the package "install ok unpacked".
bool UnpackOnly(const QString& aDeb);

class tst_PackageInstaller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void installsTheCallersPackage_data();
    void installsTheCallersPackage();
    void refusesEverythingElse_data();
    void refusesEverythingElse();
    void refusesWhatOthersMayWrite_data();
    void refusesWhatOthersMayWrite();
    void neverOpensAPipe();
    void refusesAnOlderVersion_data();
    void refusesAnOlderVersion();
    void stopSignalRemovesTheCopy();
    void aSignalInterruptsEveryStep_data();
    void aSignalInterruptsEveryStep();
    void waitsForThePackageDatabase_data();
    void waitsForThePackageDatabase();
    void aStopWhileWaitingInstallsNothing_data();
    void aStopWhileWaitingInstallsNothing();
    void aStopLetsThePackageManagerFinish_data();
    void aStopLetsThePackageManagerFinish();
    void aCallerGoneBeforeTheWaitingLine();
    void aCallerWhoseInputEnds_data();
    void aCallerWhoseInputEnds();
    void survivesTheEndOfTheCallersSession();
    void followsTheUnitToItsEnd_data();
    void followsTheUnitToItsEnd();
    // The road through the system's manager (tst_PackageInstallerBooted.cpp):
    // no manager behind systemd's folder, a unit stopped from outside, a
    // manager that re-executes itself while the unit starts, one that does
    // not answer, and what a maintainer script leaves running.
    void takesTheChildsRoadWhereNoManagerAnswers();
    void aUnitStoppedFromOutside();
    void startsWhileTheManagerReexecutes();
    void aStopWhileTheManagerDoesNotAnswer();
    void leavesWhatAMaintainerScriptStarts_data();
    void leavesWhatAMaintainerScriptStarts();
    void namesWhatTheServiceLeftHolding_data();
    void namesWhatTheServiceLeftHolding();
    void anAptKilledBySignalIsACut();
    void aKilledRunsFolderGoesWithALaterRun();
    void refusesAForeignCopiesFolder_data();
    void refusesAForeignCopiesFolder();
    void finishesWhatAnEarlierRunLeftHalfDone_data();
    void finishesWhatAnEarlierRunLeftHalfDone();
    void limitsTheCallerPassesOn_data();
    void limitsTheCallerPassesOn();
    void refusesWhatItCannotJudge_data();
    void refusesWhatItCannotJudge();
    void refusesAPackageThatMayChange_data();
    void refusesAPackageThatMayChange();
    void installsOnlyTheBytesNamed_data();
    void installsOnlyTheBytesNamed();
    void swappedNameUnderALoop_data();
    void swappedNameUnderALoop();
    // tst_PackageInstallerFolder.cpp: what a later run leaves of what
    // killed runs left in root's folder for the copies.
    void leavesWhatIsMountedInALeftover_data();
    void leavesWhatIsMountedInALeftover();
    void keepsAJobsFolderWhileTheDatabaseIsInUse();
    // tst_PackageInstallerWords.cpp: what the installer says (its sentences
    // before the tools' own lines), the input it watches only when asked,
    // its strict arguments.
    void anUnpackCutOffSaysWhatToDo();
    void failuresSaySentencesBeforeTheToolsLines_data();
    void failuresSaySentencesBeforeTheToolsLines();
    void theInputIsWatchedOnlyWhenAsked_data();
    void theInputIsWatchedOnlyWhenAsked();
    void argumentsAreStrict_data();
    void argumentsAreStrict();
    void theAccountIsWhole();
    // tst_PackageInstallerJudged.cpp: the update judged by dpkg's state:
    // another package's trouble, apt killed after dpkg's end, causes read
    // from state rather than from lines a script prints, the package's
    // fields quoted whole or not at all, and a machine in another language
    // on systemd's road.
    void anotherPackagesTroubleIsNotTheUpdates_data();
    void anotherPackagesTroubleIsNotTheUpdates();
    void aKilledAptAfterDpkgsEnd();
    void causesComeFromState_data();
    void causesComeFromState();
    void aFieldIsQuotedWholeOrNot_data();
    void aFieldIsQuotedWholeOrNot();
    void aMachineInAnotherLanguage();
    // tst_PackageInstallerBounds.cpp: a stop while another run holds root's
    // folder for the copies, a maintainer script that floods its error
    // output, the lines of one that prints 3000 in the system log, and the
    // locks a program such a script leaves holds.
    void aStopWhileAnotherRunTidiesUp_data();
    void aStopWhileAnotherRunTidiesUp();
    void staysSmallWhenAScriptFloods_data();
    void staysSmallWhenAScriptFloods();
    void logsEveryLineItLeavesOut_data();
    void logsEveryLineItLeavesOut();
    void leavesNoLockToWhatAScriptLeaves_data();
    void leavesNoLockToWhatAScriptLeaves();
    // tst_PackageInstallerChannels.cpp: what the package manager does is
    // read from its status channel and dpkg's state, never from the lines a
    // maintainer script prints; a dpkg at work is no dpkg cut off; what stands
    // in the update's way is named; the installed version handed again; each
    // end written to the system log.
    void scriptsForgeEveryLineTheInstallerReads_data();
    void scriptsForgeEveryLineTheInstallerReads();
    void anotherPackagesWordsAreNoCause();
    void aDpkgAtWorkIsNotCutOff();
    void namesWhatStandsInTheWay_data();
    void namesWhatStandsInTheWay();
    void theInstalledVersionAgainWhileTheDatabaseIsHeld();
    void endsAreWrittenToTheSystemLog_data();
    void endsAreWrittenToTheSystemLog();
    // tst_PackageInstallerLongStep.cpp: another package's script that hangs,
    // named, and a stop heard while it does; flock of the child's road
    // ended early.
    void aHangingScriptIsNamedAndAStopHeard_data();
    void aHangingScriptIsNamedAndAStopHeard();
    void theChildsRoadFollowsTheJob();

private:
    // A Debian package named aName of version aVersion built at aTarget for
    // aArchitecture; the application's own one carries a maintainer script.
    // aDepends, when set, is its Depends field; aPreinst, when set, what its
    // preinst does instead of holding still while the test holds it.
    bool Build(const QString& aName, const QString& aTarget, const QString& aVersion = QStringLiteral("1.0"),
               const QString& aDepends = QString(), const QString& aArchitecture = QStringLiteral("all"),
               const QByteArray& aPreinst = QByteArray());
    // The installer's environment: the caller (PKEXEC_UID aCaller, unless
    // empty).
    QProcessEnvironment Environment(const QByteArray& aCaller = QByteArray::number(kCaller)) const;
    // Runs the installer with that environment.
    Ran Install(const QStringList& aArguments, const QByteArray& aCaller = QByteArray::number(kCaller));
    Ran Install(const QStringList& aArguments, const QProcessEnvironment& aEnvironment);
    // Runs it with a package path of any bytes (handed over by the shell).
    Ran InstallBytes(const QByteArray& aPath);
    void NothingInstalled();
    // Makes the package's maintainer script aStep ("preinst", "postinst"),
    // apt's hook before dpkg ("pre-invoke") or a stand-in of dpkg
    // (tst_PackageInstallerRun.cpp) hold still when it runs (aHold), or lets
    // it go on; IsHeld: it holds still now; IsDone: it went on to its end
    // after it held still.
    static bool Hold(const QString& aStep, bool aHold);
    static bool IsHeld(const QString& aStep);
    static bool IsDone(const QString& aStep);
    // A package of the caller's in a new folder of the caller's updates
    // folder: a copy of aSource, mode 0644; its path.
    QString CallersPackage(const QString& aSource, const QString& aName);
    // Whether the other user (nobody, with the groups the user database
    // gives it, and the group aGroup taken with sg when set) may write
    // aFolder or aFile, as the kernel answers.
    static bool OtherMayWrite(const QString& aFolder, const QString& aFile, const QString& aGroup = QString());
    // tst_PackageInstallerBooted.cpp: starts the installer on aPackage in
    // aBooted's namespaces as aInstaller, with the package's preinst held
    // (Hold), and waits until that holds still; empty when it does, else
    // what the installer said.
    QString StartHeld(const BootedSystemd& aBooted, const QString& aPackage, QProcess& aInstaller);
    // tst_PackageInstallerWords.cpp: the application's package of version
    // aVersion, built once ("version-<aVersion>.deb" in the test's folder);
    // empty when it cannot be built.
    QString VersionPackage(const QString& aVersion);

    QTemporaryDir iDir;
    QString iProgram;
    QString iGood;     // the application's package
    QString iOther;    // another package
    QString iDecoy;    // another package, for the swaps
    QString iOthersOwn; // the application's package, version 1.1, as another user built it
    QString iSecret;   // a package only root may read
    QString iNeedy;    // the application's package, needing a package no source has
    QString iNative;   // the application's package, for this computer's architecture
    int iCase = 0;
};
