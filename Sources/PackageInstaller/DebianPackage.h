#pragma once

#include <QString>
#include <QStringList>

// A Debian package (".deb", an ar archive whose first member is
// "debian-binary"), installed with the system's package manager: dpkg-deb
// checks it, dpkg installs it. Both run with an argument list, never through
// a shell, and without any of dpkg's --force options; they are waited for
// without time limit (an installation must never be cut off half-way).
class DebianPackage
{
public:
    // Whether the file starts like a Debian package.
    static bool IsDebianPackage(const QString& aPath);
    // dpkg-deb accepts the package; otherwise false with its error output.
    static bool Check(const QString& aPath, QString& aError);
    // A field of the package's control file (dpkg-deb --field), trimmed;
    // false with dpkg-deb's error output when it cannot be read.
    static bool Field(const QString& aPath, const QString& aName, QString& aValue, QString& aError);
    // dpkg installed the package; otherwise false with its error output.
    static bool Install(const QString& aPath, QString& aError);

private:
    static bool RunTool(const QString& aProgram, const QStringList& aArguments, QString& aError,
                        QByteArray* aOutput = nullptr);
};
