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
// gives); each is waited for without time limit (an installation must never
// be cut off half-way).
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
    // apt would install the package (a simulation: nothing changes): its
    // dependencies can be met from the package sources without removing
    // anything; otherwise false with apt's account of why.
    static bool CanInstall(const QString& aPath, QString& aError);
    // apt installed the package; otherwise false with apt's account. apt
    // removes no package for it, and never installs an older version.
    static bool Install(const QString& aPath, QString& aError);

private:
    struct Ran
    {
        bool ok = false;
        QByteArray output;
        QByteArray errorOutput;
    };
    static Ran RunTool(const QString& aProgram, const QStringList& aArguments, QString& aError);
    // apt's arguments for a local package, with or without --simulate.
    static QStringList AptArguments(const QString& aPath, bool aSimulate);
    // What apt said of a failure: its error lines and its indented
    // explanations (the unmet dependencies), without its progress lines.
    static QString AptProblem(const Ran& aRan);
};
