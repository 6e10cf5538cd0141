#pragma once

#include <QString>
#include <QStringList>

// A Debian package (".deb", an ar archive whose first member is
// "debian-binary") and the system's package tools: dpkg-deb checks it and
// reads its fields, dpkg-query and dpkg tell the installed version, and apt
// installs it as it installs a local package, its dependencies resolved
// from the system's package sources. Every tool runs with an argument list,
// never through a shell, without any of dpkg's --force options and with a
// non-interactive frontend (no question can wait for an answer nobody
// gives), in the C language (their lines are read); each is waited for
// without time limit (an installation must never be cut off half-way). apt
// waits for the package database while another program (unattended
// upgrades, a software centre) uses it, up to the time it is given.
class DebianPackage
{
public:
    // What dpkg knows of an installed package: its state ("installed",
    // "unpacked", "half-configured", ...; empty when dpkg does not know the
    // package or it is not installed: "not-installed", "config-files") and
    // its version.
    struct State
    {
        QString status;
        QString version;
        bool IsInstalled() const { return !status.isEmpty(); }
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
    // Whether version aVersion is older than aOther (dpkg's ordering).
    static bool IsOlder(const QString& aVersion, const QString& aOther);
    // What apt did: whether it succeeded, and, when it failed, why as far as
    // its own lines tell.
    struct AptRun
    {
        enum Problem
        {
            None,
            // apt cannot read the package ("Could not read meta data from").
            Unreadable,
            // Another program held the package database for all the time
            // apt waited.
            Busy,
            // Anything else: the dependencies that cannot be met, for one.
            Other
        };
        bool ok = false;
        Problem problem = None;
        // apt's account of a failure: its error lines and the dependencies
        // it cannot meet, without its progress lines and without its advice
        // ("you have held broken packages": nothing is held).
        QString account;
        // When apt waited for the package database: the program that held it
        // ("python3, process 812", or "another program"), and for how many
        // seconds apt waited (apt looks once a second).
        QString holder;
        int waitedSeconds = 0;
    };

    // apt would install the package (a simulation: nothing changes, and
    // nothing is locked): its dependencies can be met from the package
    // sources without removing anything.
    static AptRun CanInstall(const QString& aPath);
    // apt installs the package, waiting at most aLockWait seconds for the
    // package database. apt removes no package for it, and never installs
    // an older version.
    static AptRun Install(const QString& aPath, int aLockWait);

private:
    struct Ran
    {
        bool ok = false;
        QByteArray output;
        QByteArray errorOutput;
    };
    static Ran RunTool(const QString& aProgram, const QStringList& aArguments, QString& aError);
    // apt's arguments for a local package, with --simulate or with the
    // time it waits for the package database.
    static QStringList AptArguments(const QString& aPath, bool aSimulate, int aLockWait);
    // apt run with those arguments, and what its lines say.
    static AptRun RunApt(const QStringList& aArguments);
};
