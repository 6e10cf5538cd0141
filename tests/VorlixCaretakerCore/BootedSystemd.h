#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// systemd booted as the init of private PID, mount, network, UTS, IPC and
// cgroup namespaces, for a test that runs as root in a private root
// (tests/peers/in-private-root): it shares the test's files (the private
// root, which goes with the test), has a /run, /tmp (into which the build
// and source folders are bound where they lie below /tmp), /proc and a
// read-only /sys of its own, its own cgroup tree (a child of the test's
// cgroup, on the unified hierarchy alone: nothing of it lands in the
// machine's cgroup v1 hierarchies), no network but its loopback, and the
// read-only /proc/sys of a container. It boots a target of its own that starts only D-Bus and logind (and what systemd's
// early boot starts): the units that would touch the machine as a whole
// (kernel modules, sysctl, binfmt, udev, the clock, the consoles) or the
// files it shares with the test (tmpfiles, sysusers, remount-fs) are masked
// in its /run.
//
// Start() says why it cannot boot here (a machine without systemd, without
// cgroup2, a kernel that refuses the namespaces), so that the test can
// skip; Inside() runs a command in its mount namespace (systemctl,
// systemd-run, systemd-inhibit reach its manager and its bus there). The
// object ends the namespaces by killing their init, by its process id, and
// removes the cgroups it made.
class BootedSystemd
{
public:
    struct Ran
    {
        int code = -1; // -1: did not end in time, or crashed
        QByteArray output;
    };

    // aLog: the file that takes what the booting systemd writes.
    explicit BootedSystemd(const QString& aLog);
    ~BootedSystemd();
    BootedSystemd(const BootedSystemd&) = delete;
    BootedSystemd& operator=(const BootedSystemd&) = delete;

    // Boots it and waits until its boot has ended and logind runs (at most
    // aTimeoutMs); empty when it runs, else why it does not.
    QString Start(int aTimeoutMs = 90000);
    // Runs aCommand (a program and its arguments) in its mount and PID
    // namespaces and its root (its manager drops some of the connections of
    // a client it cannot see), waiting at most aTimeoutMs; its output and
    // error output.
    Ran Inside(const QStringList& aCommand, int aTimeoutMs = 60000) const;
    // The command line (nsenter's) that runs aCommand there, for a test that
    // starts it itself.
    QStringList Command(const QStringList& aCommand) const;
    // The command line that runs aCommand (there, through Command()) with a
    // /tmp of its own, as pam_namespace gives a login: an empty one but for
    // the build and source folders that lie below /tmp (a clone there), bound
    // in at their own paths.
    static QStringList WithPrivateTmp(const QStringList& aCommand);
    // Its init's process id, as this process sees it; -1 before Start().
    pid_t Init() const { return iInit; }

private:
    void Stop();

    QString iLog;
    QString iCgroup;
    QProcess iUnshare;
    pid_t iInit = -1;
};
