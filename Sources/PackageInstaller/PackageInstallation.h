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
//   3. the package is opened once (CallerFile): a regular file, not a link
//      or a named pipe (else MissingPackage), which it and every folder on
//      its path are the caller's or root's and writable by nobody else
//      (else NotCallersPackage): the updates folder the application
//      prepares is such a folder, a folder anyone can write is not;
//   4. it is copied from that descriptor into a private folder (mode 0700)
//      of the administrator, so that nobody can change it after the checks
//      (else CopyFailed); everything after works on that copy alone;
//   5. the copy must be a Debian package (else NotDebianPackage: a zip
//      archive, for one), which dpkg-deb accepts and which is the
//      application's own package (its name, DebianPackageName) (else
//      BadPackage);
//   6. dpkg installs it from the copy (else InstallFailed, with dpkg's error
//      output: a package for another architecture among them).
// The private copy is removed in every case.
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
        // 8 was an unusable install folder for zip archives, which are no
        // longer installed; it is not given any more.
        NotCallersPackage = 9,
        NotDebianPackage = 10
    };

    PackageInstallation(const QString& aPackage, uid_t aCaller, const QString& aDebianPackageName = DebianPackageName());

    // aRequireAdministrator false lets tests run it without root rights.
    ExitCode Run(bool aRequireAdministrator = true);
    // Why the last Run failed, for the program's error output.
    const QString& ErrorText() const { return iErrorText; }

    // The user the program acts for: PKEXEC_UID (a decimal user id) when it
    // is set, else the real user id. False when PKEXEC_UID is set but is no
    // user id.
    static bool CallingUser(uid_t& aCaller);
    // The name of the application's Debian package.
    static QString DebianPackageName();

private:
    ExitCode Fail(ExitCode aCode, const QString& aText);

    QString iPackage;
    uid_t iCaller;
    QString iDebianPackageName;
    QString iErrorText;
};
