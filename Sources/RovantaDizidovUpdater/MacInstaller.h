#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace Platform {
class AdminRunner;
}

// Runs the system package installer on an update package with
// administrator rights: the installer program (PackageInstaller of the
// installed application) through the administrator runner (pkexec: the
// system asks for an administrator's password first), with the package path
// as its one argument, never through a shell.
//
// Only a package that the main program prepared is handed over: a plain
// file (no link) directly inside a private folder (owned by the user, no
// one else may write it: Platform::EntryWriters) of the user's "Updates"
// folder, where the core manager
// unpacks validated downloads. The installer itself works on a copy of its
// own that the user cannot change.
//
// Outcomes: the installer ran and ended with 0 (success); the user dismissed
// the administrator prompt (pkexec's 126; error description: the cancelled
// text); the administrator's approval was not given (pkexec's 127: not
// authorised, a wrong password; error description: NotApprovedText, pkexec's
// own words go to the log); no prompt could be shown because the session has
// no authentication agent (pkexec's 127 saying so; error description:
// NoAgentText); any other failure,
// with the installer's error output or a description of what was refused (a
// package that was not prepared, no installed application to install
// into). Lines go to the system log only, as
// "<name>|<message>". Created and used on the worker thread.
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
        // Where log lines go (default: the system log).
        std::function<void(const QString& aLine)> log;
    };

    static constexpr int kInstallFailed = -4960;

    explicit MacInstaller(const Settings& aSettings);
    ~MacInstaller();

    // 0 on success; kInstallFailed with the reason in aErrorDescription
    // (empty when there is none).
    int launchInstaller(const QString& aPackagePath, const QString& aTranslatedMessage, QString& aErrorDescription);
    bool runAsRoot(const QString& aPackagePath, const QString& aTranslatedMessage, QString& aOutput,
                   QString& aErrorDescription);
    void logMessage(const QString& aName, const QString& aMessage) const;

    // The sentence for an approval that was not given: nothing was
    // installed, the installed version is unchanged.
    static QString NotApprovedText();
    // The sentence for a session without an authentication agent: no
    // password prompt could be shown, nothing was installed.
    static QString NoAgentText();

    // Whether the package lies where the main program puts prepared
    // packages; the reason when not.
    static bool IsPreparedPackage(const QString& aPackagePath, const QString& aUpdatesFolder, QString& aReason);

    // The installed application's installer program
    // (SystemConfig::GetInstalledApplicationPath).
    static QString DefaultInstallerProgram();

private:
    Settings iSettings;
};
