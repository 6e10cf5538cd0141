#pragma once

#include "SystemLogWriter.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Platform {
class AdminRunner;
}

// Runs the system package installer on an update package with
// administrator rights: the installer program (PackageInstaller of the
// installed application) through the administrator runner (pkexec: the
// system asks for an administrator's password first), with the path of the
// updater's own copy of the package as its last argument, after
// "--watch-input" (the installer then takes the end of its input, which the
// runner closes on a stop, for the updater's end), never through a shell.
//
// Only a package that the main program prepared is taken: a plain file (no
// link) directly inside a private folder (owned by the user, no one else
// may write it: Platform::EntryWriters, judged by the mode alone where the
// home's file system keeps no access control lists) of the user's "Updates"
// folder, where the core manager unpacks validated downloads. It is copied
// where the installer accepts it whatever the home folder and the umask
// (StagedPackage: a folder of the user's alone, mode 0700, in the runtime
// folder or /var/tmp; the copy mode 0600), and that copy is handed over and
// removed when the installer has ended. The installer itself works on a copy
// of its own that the user cannot change. The installer's output lines
// (that it waits for the package database) go to a status handler as they
// come.
//
// What the copy holds decides, not only who could have changed the file on
// its way:
//   - with the SHA-256 of the package the main program downloaded and
//     checked (Settings::packageSha256), the SHA-256 of the copy's bytes,
//     computed as they are copied, must be that one before anything is run
//     (else nothing is run and the error description is
//     NotCheckedPackageText); the installer then runs as
//     "PackageInstaller --watch-input --sha256=<hex> <copy>" and checks its
//     own copy against it again;
//   - without one (the updater started by hand), the package is judged
//     first as the package installer judges a file handed to it without a
//     checksum (the file and its folders the user's, on a file system that
//     can be judged, the file and its folder on no overlay, nobody else may
//     write them, nobody holds it open for writing) and copied under that
//     judgement (StagedPackage::Source::CallersOwn), into a folder on no
//     overlay; the installer runs as "PackageInstaller --watch-input
//     <copy>".
//
// A stop (Settings::stopRequested) ends the run where it is: the copy, or
// the run before the installer, or pkexec's question for the approval, which
// the runner ends (error description "the updater is ending: the installer
// was not started, and nothing was installed"), or the installer's wait (its
// own words).
//
// Outcomes: the installer ran and ended with 0 (success); the user dismissed
// the administrator prompt (pkexec's 126; error description: the cancelled
// text); the administrator's approval was not given (pkexec's 127: not
// authorised, a wrong password; error description: NotApprovedText, pkexec's
// own words go to the log); no prompt could be shown because the session has
// no authentication agent (pkexec's 127 saying so; error description:
// NoAgentText); any other failure, with the installer's sentences
// (ReadInstallerWords: what comes before the package manager's own lines on
// its error output, without a line of the package tools) or a description
// of what was refused (a package that was not prepared, no installed
// application to install into). The package manager's own lines never reach
// the error description: they go to the log, one line each ("the package
// manager says: E: ..."; PackageManagerLines()). Only when the log took
// every one of them does the description end with a sentence that says
// where they are (PackageManagerLinesText: the system log, under the
// updater's name and the installer's); where no system log listens, or it
// did not take them all in time, the description names no log. Lines go to
// the system log only (SystemLogWriter: its waits bounded, a stop heard),
// as "<name>|<message>", on one line (OneLine). Created and used on the
// worker thread.
class MacInstaller
{
public:
    struct Settings
    {
        // The installer program: an absolute path to a fixed program.
        QString installerProgram;
        // The user's "Updates" folder; packages elsewhere are refused.
        QString updatesFolder;
        // The administrator runner (default: pkexec without time limit).
        std::function<std::shared_ptr<Platform::AdminRunner>()> runner;
        // Where log lines go; a log given here takes every line (default:
        // the system log, through a SystemLogWriter of systemLog whose stop
        // is stopRequested).
        std::function<void(const QString& aLine)> log;
        // The system log of the default log: its socket, the name the
        // updater's lines go by, the bound of its waits.
        SystemLogWriter::Settings systemLog;
        // Where the copy for the installer may go, the first that takes it
        // (default: StagedPackage::DefaultCandidates), and the names its
        // folder tries (default: random ones).
        QStringList stagingFolders;
        std::function<QByteArray()> stagingNames;
        // Told the path of the copy as soon as its folder is made, before a
        // byte is copied into it (the path in each candidate folder tried),
        // and an empty path once it is removed.
        std::function<void(const QString& aCopy)> stagedCopy;
        // Whether the updater is ending (default: never). Asked between the
        // blocks of the copy (a stop ends it, and the copy and its folder
        // go), before the installer is started (none is started after a
        // stop, so no password prompt shows either), and, while the
        // installer runs, by the runner at least once a second: a stop
        // while pkexec still asks for the approval ends pkexec and its
        // prompt (nothing is started), else it closes the installer's
        // standard input, so that an installer that has not begun the
        // installation (one that waits for the package database) ends at
        // once with nothing installed.
        std::function<bool()> stopRequested;
        // The SHA-256 of the package the main program downloaded and
        // checked, 64 lowercase hexadecimal digits (UpdaterProgram takes it
        // from RD_PACKAGE_SHA256); empty: none, the updater was started by
        // hand.
        QByteArray packageSha256;
        // Told the path of the copy just before the installer is started
        // (the copy made and checked, no stop asked for; pkexec has not
        // asked for the approval yet), on the calling thread; by default
        // nobody.
        std::function<void(const QString& aCopy)> installerStarting;
    };
    // Takes the installer's lines as it says them.
    using Status = std::function<void(const QString& aLine)>;
    // What the installer's error output holds: its own sentences, and the
    // package manager's own lines. By the installer's contract the latter
    // follow the line "The package manager's own lines:"; a line before it
    // that is a package tool's all the same (apt's "E: ", "W: ", "N: ",
    // debconf's, dpkg's or apt's lines that name their program, apt's unmet
    // dependencies, a line that quotes an apt or dpkg command) is taken for
    // one of them too.
    struct InstallerWords
    {
        QString sentences; // trimmed
        QStringList toolLines;
    };
    static InstallerWords ReadInstallerWords(const QString& aErrorOutput);
    // aText on one line, for a log that keeps none of its line ends: each
    // line end (with the blanks around it) becomes one space.
    static QString OneLine(const QString& aText);

    static constexpr int kInstallFailed = -4960;

    explicit MacInstaller(const Settings& aSettings);
    ~MacInstaller();

    // 0 on success; kInstallFailed with the reason in aErrorDescription
    // (empty when there is none).
    int launchInstaller(const QString& aPackagePath, const QString& aTranslatedMessage, QString& aErrorDescription,
                        const Status& aStatus = Status());
    bool runAsRoot(const QString& aPackagePath, const QString& aTranslatedMessage, QString& aOutput,
                   QString& aErrorDescription, const Status& aStatus = Status());
    // Logs one line; true when the log took it.
    bool logMessage(const QString& aName, const QString& aMessage) const;
    // The package manager's own lines the last run's installer gave with
    // its failure (they went to the log); empty when none.
    const QStringList& PackageManagerLines() const { return iPackageManagerLines; }
    // How many of them the log took.
    int PackageManagerLinesLogged() const { return iPackageManagerLinesLogged; }
    // Whether the last run started the installer: pkexec had the approval
    // and ran it (whatever the installer then did). False when the run
    // ended before (a refused package, a stop, a prompt dismissed, the
    // approval not given).
    bool InstallerRan() const { return iInstallerRan; }

    // The sentence that says where the package manager's own lines are:
    // the system log, under aUpdaterName (the name of the updater's lines)
    // and "PackageInstaller" (the installer's).
    static QString PackageManagerLinesText(const QString& aUpdaterName);

    // The sentence for an approval that was not given: nothing was
    // installed, the installed version is unchanged.
    static QString NotApprovedText();
    // The sentence for a session without an authentication agent: no
    // password prompt could be shown, nothing was installed.
    static QString NoAgentText();
    // The sentence for a package whose bytes are not those the main program
    // checked: nothing was installed, the installed version is unchanged.
    static QString NotCheckedPackageText(const QString& aPackagePath);

    // Whether the package lies where the main program puts prepared
    // packages; the reason when not.
    static bool IsPreparedPackage(const QString& aPackagePath, const QString& aUpdatesFolder, QString& aReason);

    // The installed application's installer program
    // (SystemConfig::GetInstalledApplicationPath).
    static QString DefaultInstallerProgram();

private:
    Settings iSettings;
    QStringList iPackageManagerLines;
    int iPackageManagerLinesLogged = 0;
    bool iInstallerRan = false;
    // The default log, made at its first line.
    mutable std::unique_ptr<SystemLogWriter> iSystemLog;
};
