#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The processes of one job of the package manager (PackageManagerJob), and
// what /proc tells of a process for the job's words. It is the one answer to
// "is process P the job's":
//   - on the child's road (Session()), the processes of the session that the
//     job's first process, flock, leads (it is started as the leader of a
//     session of its own): field 6 of /proc/<pid>/stat is flock's process
//     id. That holds once flock has ended too (the kernel keeps a session's
//     id for as long as a process of the session lives). A program that made
//     a session of its own (a daemon's setsid) is not the job's;
//   - on systemd's road (Unit()), the processes of the unit's cgroup (a line
//     of /proc/<pid>/cgroup whose path ends with the unit's name, on any
//     hierarchy), whatever session they made.
// Nothing else is the job's, and neither is a process whose files in /proc
// cannot be read (it has ended). Every call reads /proc anew; the object is a
// value, used on any thread.
//
// A maintainer script is known by its command line alone (dpkg runs it by
// its path, as the first argument or, through the interpreter its "#!" line
// names, the second or third): "/var/lib/dpkg/info/<package>[:<architecture>]
// .<preinst|postinst|prerm|postrm>", or a script of the package being
// unpacked, "/var/lib/dpkg/tmp.ci/<preinst|postinst|prerm|postrm>".
class JobProcesses
{
public:
    // Knows no process: none is the job's.
    JobProcesses() = default;
    // The processes of the session that aLeader (flock's process id) leads.
    static JobProcesses Session(qint64 aLeader);
    // The processes of the cgroup of the unit aUnit.
    static JobProcesses Unit(const QString& aUnit);

    // Whether the process aPid is one of the job's now.
    bool Contains(qint64 aPid) const;
    // The job's processes now.
    QList<qint64> Pids() const;
    // How long the maintainer script of aPackage (as the package manager's
    // status channel names it, with or without an architecture) that a
    // process of the job runs has run, in milliseconds: the one that has run
    // longest; -1 when none runs.
    qint64 ScriptRunningMs(const QString& aPackage) const;

    // Whether aPath, a process's argument, is a maintainer script of
    // aPackage (a script in dpkg's folder for the package being unpacked
    // counts for any package named).
    static bool IsScriptOf(const QByteArray& aPath, const QString& aPackage);
    // A process's whole name from its name as the kernel keeps it (aComm,
    // /proc/<pid>/comm without its line's end, which the kernel cuts at 15
    // bytes) and its command line (aCommandLine, /proc/<pid>/cmdline: its
    // arguments, each ended by a NUL): when aComm has 15 bytes, the base name
    // of the first or second argument that starts with it (a program run by
    // its interpreter has its path second), else aComm. As text on one line
    // (control and format characters shown as "?"), at most 100 characters;
    // empty when aComm is.
    static QString WholeName(const QByteArray& aComm, const QByteArray& aCommandLine);
    // The whole name of the process aPid (WholeName()); empty when its
    // files cannot be read.
    static QString Name(qint64 aPid);
    // How long the process aPid has run (its start, field 22 of
    // /proc/<pid>/stat, against the boot clock), in milliseconds; -1 when it
    // cannot be read.
    static qint64 RunningMs(qint64 aPid);

private:
    qint64 iSession = 0;
    QString iUnit;
};
