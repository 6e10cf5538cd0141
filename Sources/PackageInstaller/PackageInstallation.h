#pragma once

#include <QString>

// One installation of a package by the package installer program.
//
// A package is a zip archive of the files to install, or a Debian package.
// Run() takes it over in these steps, and answers with one exit code per
// failure:
//   1. the package path is absolute and names a regular file, not a link
//      (else MissingPackage);
//   2. the process has administrator rights (else NotAdministrator);
//   3. the package is copied into a private folder (mode 0700) of the
//      administrator, so that the user cannot change it after the checks
//      (else CopyFailed);
//   a Debian package (DebianPackage) is then checked by dpkg-deb, and must
//   be the application's own package (its name, DebianPackageName) (else
//   BadPackage); dpkg installs it from that copy (else InstallFailed, with
//   dpkg's error output: a package for another architecture among them);
//   a zip archive goes on:
//   4. its entries are checked: no absolute or ".." names, no links or
//      special entries, no encrypted entry, not more bytes than may be
//      unpacked from it (SafeZipExtractor::UnpackLimit) or are free (else
//      BadPackage);
//   5. it is unpacked with the same rules into a staging folder inside the
//      install folder, and each of its top-level entries then replaces the
//      installed entry of the same name (else InstallFailed). An install
//      folder that is a link, or not an absolute path, is refused
//      (BadInstallFolder).
// The private copy is removed in every case.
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
        BadInstallFolder = 8
    };

    PackageInstallation(const QString& aPackage, const QString& aInstallFolder,
                        const QString& aDebianPackageName = DebianPackageName());

    // aRequireAdministrator false lets tests run it without root rights.
    ExitCode Run(bool aRequireAdministrator = true);
    // Why the last Run failed, for the program's error output.
    const QString& ErrorText() const { return iErrorText; }

    // The install folder named by the settings file ("Installer"/
    // "InstallFolder"), or the default.
    static QString InstallFolderFromSettings(const QString& aSettingsFile);
    static QString DefaultInstallFolder();
    // The name of the application's Debian package.
    static QString DebianPackageName();

private:
    ExitCode Fail(ExitCode aCode, const QString& aText);

    QString iPackage;
    QString iInstallFolder;
    QString iDebianPackageName;
    QString iErrorText;
};
