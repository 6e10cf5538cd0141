#pragma once

#include "DebianPackage.h"

#include <QList>
#include <QString>

// Why apt's run failed once it had begun (DebianPackage::AptRun::Other), as
// dpkg's state, its status channel and the machine tell it, never as a line
// a maintainer script could have printed (a script that builds a kernel
// module prints apt's and the system's words often enough: "E: Sub-process
// /usr/bin/dpkg exited unexpectedly", "No space left on device", dpkg's own
// lines for another package's failed script). In this order:
//   - CutOff: apt was ended by a signal, or dpkg's journal still holds
//     changes while nobody holds a lock of the package database
//     (DebianPackage::CutOffWork): dpkg did not reach its own end, which
//     always takes them into its status (a dpkg at work has a journal too,
//     and holds its lock);
//   - ScriptFailed: dpkg has the package "half-configured" at the version it
//     was handed (its files in place, its configuration failed);
//   - DiskFull: dpkg did not get the package's files into place, and the
//     free space measured now on a file system they go to, or dpkg's
//     database lies on, is less than they need (Lacks);
//   - ScriptFailed: dpkg's words on its status channel name a maintainer
//     script of the package, or of its file, that failed
//     (AptRun::scriptsFailed);
//   - NeedsUnfinished: dpkg's words on its status channel say it left the
//     package unconfigured for its dependencies (AptRun::leftUnconfigured):
//     a package it needs could not be set up;
//   - what apt's own lines told before dpkg ran (a download that failed),
//     else Unknown.
class InstallCause
{
public:
    // The cause of aApt's failure for the package aName at version
    // aVersion, whose file is aPackage.
    static DebianPackage::AptRun::Cause Judge(const DebianPackage::AptRun& aApt, const QString& aName,
                                              const QString& aVersion, const QString& aPackage);
    // Whether a file system that the entries aContents go to (each the one
    // of the nearest folder there is of its path), or that dpkg's folder
    // aDatabase lies on (its status rewritten, and some room for its
    // lists), has less free space (root's: the reserved blocks too) or fewer
    // free inodes now than they need.
    static bool Lacks(const QList<DebianPackage::Entry>& aContents,
                      const QString& aDatabase = QStringLiteral("/var/lib/dpkg"));
};
