#pragma once

#include "DebianPackage.h"

#include <QByteArray>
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
//      caller is root), every folder on its path is the caller's or root's,
//      and nobody else may write any of them (else NotCallersPackage; an
//      access control list's entries and every entry of a group count, see
//      Platform::EntryWriters): the updates folder the application prepares
//      is such a folder, also below folders its user's private group may
//      write (umask 002), a folder anyone can write is not;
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
//      this computer's architecture (or for all) (else BadPackage; also
//      when apt cannot read it in step 8);
//   7. its version is not older than the installed one (else Downgrade:
//      an older version's maintainer scripts never run as root);
//   8. apt can install it with its dependencies from the system's package
//      sources, removing no other package (a simulation; else
//      DependenciesUnmet, naming the dependencies apt cannot meet: nothing
//      is unpacked, the installed version stays configured);
//   9. apt installs it from the copy, waiting up to the lock wait for the
//      package database while another program uses it (else InstallFailed,
//      with apt's account, or saying that the database stayed in use). After
//      a wait, OutputText() says how long the update waited and for whom.
// A failure of steps 8 and 9 ends with the version the package manager has
// installed now. apt reads the copy in the private folder as root: its
// methods for local files do not drop privileges (APT::Sandbox::User is
// root for them by apt's own configuration), while what it downloads for
// the dependencies is fetched in its sandbox as ever.
//
// The private copy is removed in every case: on every failure, and when
// the program is asked to stop (SIGTERM, SIGINT, SIGHUP, SIGQUIT) before
// apt began installing (else Interrupted: the program then ends by that
// signal). Such a signal makes any step before the installation end as
// Interrupted, also one that failed because of it (a tool it ended, a call
// it broke off). Once apt is installing, the installation runs to its end.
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

    PackageInstallation(const QByteArray& aPackage, uid_t aCaller, int aLockWait = DefaultLockWait,
                        const QString& aDebianPackageName = DebianPackageName());

    // aRequireAdministrator false lets tests run it without root rights.
    ExitCode Run(bool aRequireAdministrator = true);
    // Why the last Run failed, for the program's error output.
    const QString& ErrorText() const { return iErrorText; }
    // What the last successful Run has to say (that it waited for the
    // package database), for the program's output; empty when nothing.
    const QString& OutputText() const { return iOutputText; }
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
    // The sentence that says how long apt waited for the package database.
    static QString Waited(const DebianPackage::AptRun& aApt);

    QByteArray iPackage;
    QString iShown; // iPackage as messages show it
    uid_t iCaller;
    int iLockWait;
    QString iDebianPackageName;
    QString iErrorText;
    QString iOutputText;
    int iStopSignal = 0;
    bool iInstalling = false;
};
