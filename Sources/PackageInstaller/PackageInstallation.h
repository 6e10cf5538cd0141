#pragma once

#include <QString>

#include <sys/types.h>

// One installation of a package by the package installer program, on
// behalf of the user who asked for it (pkexec's PKEXEC_UID).
//
// A package is the application's own Debian package; nothing else is
// installed. Run() takes it over in these steps, and answers with one exit
// code per failure:
//   1. the package path is absolute (else MissingPackage);
//   2. the process has administrator rights (else NotAdministrator);
//   3. the package is opened once (CallerFile): a regular file, never a link,
//      a named pipe or a device, which is not even opened (else
//      MissingPackage); the file is the caller's (root's only when the
//      caller is root), every folder on its path is the caller's or root's,
//      and nobody else may write any of them (else NotCallersPackage): the
//      updates folder the application prepares is such a folder, also
//      below folders its user's private group may write (umask 002), a
//      folder anyone can write is not;
//   4. it is at most MaxPackageSize bytes (else PackageTooLarge) and fits
//      into the free space of a new private folder (mode 0700) of the
//      administrator (else CopyFailed), both before anything is copied;
//   5. it is copied from that descriptor into that private folder, at most
//      the size it had when it was opened, so that nobody can change it
//      after the checks (else CopyFailed); everything after works on that
//      copy alone;
//   6. the copy must be a Debian package (else NotDebianPackage: a zip
//      archive, for one), which dpkg-deb accepts, which is the
//      application's own package (its name, DebianPackageName) and built for
//      this computer's architecture (or for all) (else BadPackage);
//   7. its version is not older than the installed one (else Downgrade:
//      an older version's maintainer scripts never run as root);
//   8. apt can install it with its dependencies from the system's package
//      sources, removing no other package (a simulation; else
//      DependenciesUnmet: nothing is unpacked, the installed version stays
//      configured);
//   9. apt installs it from the copy (else InstallFailed, with apt's
//      account).
// A failure of steps 8 and 9 ends with the version the package manager has
// installed now. apt reads the copy in the private folder as root: its
// methods for local files do not drop privileges (APT::Sandbox::User is
// root for them by apt's own configuration), while what it downloads for
// the dependencies is fetched in its sandbox as ever.
//
// The private copy is removed in every case: on every failure, and when
// the program is asked to stop (SIGTERM, SIGINT, SIGHUP, SIGQUIT) before
// apt began installing (else Interrupted: the program then ends by that
// signal). Once apt is installing, the installation runs to its end.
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

    PackageInstallation(const QString& aPackage, uid_t aCaller, const QString& aDebianPackageName = DebianPackageName());

    // aRequireAdministrator false lets tests run it without root rights.
    ExitCode Run(bool aRequireAdministrator = true);
    // Why the last Run failed, for the program's error output.
    const QString& ErrorText() const { return iErrorText; }
    // The signal that interrupted the last Run (Interrupted), else 0.
    int StopSignal() const { return iStopSignal; }

    // The user the program acts for: PKEXEC_UID (a decimal user id) when it
    // is set, else the real user id. False when PKEXEC_UID is set but is no
    // user id.
    static bool CallingUser(uid_t& aCaller);
    // The name of the application's Debian package.
    static QString DebianPackageName();

private:
    ExitCode Fail(ExitCode aCode, const QString& aText);
    ExitCode Stopped();
    // The sentence that says which version is installed now.
    QString InstalledNow() const;

    QString iPackage;
    uid_t iCaller;
    QString iDebianPackageName;
    QString iErrorText;
    int iStopSignal = 0;
};
