#include "BootedSystemd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace {
QByteArray ReadFile(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where this process's cgroup lies in the cgroup2 file system: the mount
// point and the path in it; empty when there is none.
QString OwnCgroup()
{
    QString mount;
    for (const QByteArray& line : ReadFile(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const int dash = fields.indexOf("-");
        if (dash > 4 && dash + 1 < fields.size() && fields.at(dash + 1) == "cgroup2") {
            mount = QString::fromUtf8(fields.at(4));
            break;
        }
    }
    if (mount.isEmpty())
        return QString();
    for (const QByteArray& line : ReadFile(QStringLiteral("/proc/self/cgroup")).split('\n')) {
        if (line.startsWith("0::"))
            return QDir::cleanPath(mount + QLatin1Char('/') + QString::fromUtf8(line.mid(3)));
    }
    return QString();
}

// The units of a machine's early boot that act on the machine as a whole
// (kernel modules, sysctl, binfmt, udev, the clock, the consoles), or on the
// files it shares with the test (tmpfiles empties /tmp, sysusers writes the
// user database, remount-fs remounts "/"), and the services apt's hooks
// would have D-Bus start (PackageKit refreshes its cache with apt's locks).
const char* const kMasked[] = {
    "systemd-modules-load.service",     "systemd-sysctl.service",          "systemd-binfmt.service",
    "proc-sys-fs-binfmt_misc.automount", "systemd-udevd.service",           "systemd-udev-trigger.service",
    "systemd-udevd-control.socket",     "systemd-udevd-kernel.socket",     "systemd-timesyncd.service",
    "systemd-journald-audit.socket",    "getty.target",                    "console-getty.service",
    "kmod-static-nodes.service",        "systemd-random-seed.service",     "systemd-tmpfiles-setup.service",
    "systemd-tmpfiles-setup-dev.service", "systemd-tmpfiles-clean.timer",  "systemd-sysusers.service",
    "systemd-remount-fs.service",       "systemd-machine-id-commit.service", "systemd-firstboot.service",
    "systemd-pstore.service",           "systemd-repart.service",          "systemd-hwdb-update.service",
    "ldconfig.service",                 "systemd-journal-catalog-update.service", "systemd-update-done.service",
    "systemd-update-utmp.service",      "packagekit.service",              "NetworkManager.service",
    "ModemManager.service"};

const char kTarget[] = "rd-installer-test.target";

// The shell commands that bind the folders of this build and its sources
// that lie below /tmp into a new, empty /tmp at their own paths, from the
// old /tmp bound aside at aAside (a folder of the shell's variables when it
// starts with "$").
QByteArray KeptBelowTmp(const QByteArray& aAside)
{
    QByteArray keep;
    for (const QString& folder : {QStringLiteral(RD_SOURCE_DIR), QStringLiteral(RD_BINARY_DIR)}) {
        const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
        if (path.startsWith("/tmp/") && !path.contains('\''))
            keep += " && mkdir -p '" + path + "' && mount --rbind \"" + aAside + "\"'" + path.mid(4) + "' '" + path + "'";
    }
    return keep;
}
} // namespace

BootedSystemd::BootedSystemd(const QString& aLog)
    : iLog(aLog)
{
}

BootedSystemd::~BootedSystemd()
{
    Stop();
}

QString BootedSystemd::Start(int aTimeoutMs)
{
    for (const char* program : {"/lib/systemd/systemd", "/lib/systemd/systemd-logind", "/usr/bin/dbus-daemon",
                                "/usr/bin/systemd-run", "/usr/bin/systemd-inhibit", "/usr/bin/unshare",
                                "/usr/bin/nsenter"}) {
        if (!QFileInfo(QLatin1String(program)).isExecutable())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(program));
    }
    const QString own = OwnCgroup();
    if (own.isEmpty())
        return QStringLiteral("no cgroup2 file system is mounted");
    iCgroup = own + QStringLiteral("/rd-booted-systemd-%1").arg(::getpid());
    if (!QDir().mkdir(iCgroup)) {
        const QString why = QStringLiteral("no cgroup can be made at %1").arg(iCgroup);
        iCgroup.clear();
        return why;
    }
    QByteArray masks;
    for (const char* unit : kMasked)
        masks += QByteArray(" ") + unit;
    // Its /tmp is its own: the folders of this build and its sources that
    // lie below the test's /tmp (a clone there) are bound into it at their
    // own paths, through the test's /tmp bound aside for that while.
    const QByteArray keep = KeptBelowTmp("/run/rd-test-tmp");
    // The shell moves itself into the new cgroup, which the cgroup namespace
    // then shows as its root; the namespaces' first process mounts what is
    // its own and becomes systemd.
    const QByteArray inner = "mount -t proc proc /proc && mount --bind /proc/sys /proc/sys"
                             " && mount -o remount,bind,ro /proc/sys && mount -t sysfs -o ro sysfs /sys"
                             " && mount -t tmpfs -o mode=0755 rd-booted-run /run"
                             " && mkdir /run/rd-test-tmp && mount --rbind /tmp /run/rd-test-tmp"
                             " && mount -t tmpfs -o mode=1777 rd-booted-tmp /tmp"
        + keep
        + " && umount -l /run/rd-test-tmp && rmdir /run/rd-test-tmp"
          " && mkdir -p /run/systemd/system"
          " || exit 91\n"
          "for unit in"
        + masks
        + "; do ln -s /dev/null \"/run/systemd/system/$unit\"; done\n"
          "printf '[Unit]\\nDescription=D-Bus and logind only\\nWants=dbus.service systemd-logind.service\\n' > "
          "/run/systemd/system/"
        + kTarget
        + "\n"
          "exec /usr/bin/env -i container=rd-installer-test /lib/systemd/systemd --unit="
        + kTarget + " systemd.unified_cgroup_hierarchy=1\n";
    const QString outer = QStringLiteral("echo $$ > \"$1/cgroup.procs\" || exit 90\n"
                                         "exec /usr/bin/unshare --mount --pid --fork --uts --ipc --net --cgroup "
                                         "--propagation private /bin/sh -c \"$2\"\n");
    iUnshare.setStandardInputFile(QProcess::nullDevice());
    iUnshare.setStandardOutputFile(iLog);
    iUnshare.setProcessChannelMode(QProcess::MergedChannels);
    iUnshare.start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), outer, QStringLiteral("sh"), iCgroup, QString::fromUtf8(inner)});
    if (!iUnshare.waitForStarted())
        return QStringLiteral("unshare cannot be started: %1").arg(iUnshare.errorString());
    // Its init: unshare's child.
    const QDeadlineTimer deadline(aTimeoutMs);
    const qint64 unshare = iUnshare.processId();
    while (iInit <= 0 && !deadline.hasExpired() && iUnshare.state() == QProcess::Running) {
        const QByteArray children
            = ReadFile(QStringLiteral("/proc/%1/task/%1/children").arg(unshare)).trimmed();
        if (!children.isEmpty())
            iInit = pid_t(children.split(' ').first().toInt());
        else
            iUnshare.waitForFinished(20);
    }
    if (iInit <= 0)
        return QStringLiteral("the namespaces could not be made: %1").arg(QString::fromUtf8(ReadFile(iLog).right(1000)));
    // Its manager listens once systemd runs (its /run seen through the
    // init's own view of the files).
    const QString listening = QStringLiteral("/proc/%1/root/run/systemd/private").arg(iInit);
    while (!QFileInfo::exists(listening) && !deadline.hasExpired() && iUnshare.state() == QProcess::Running)
        iUnshare.waitForFinished(20);
    if (!QFileInfo::exists(listening))
        return QStringLiteral("systemd did not start: %1").arg(QString::fromUtf8(ReadFile(iLog).right(1000)));
    // Asked until its boot has ended (its manager may not answer at first).
    QByteArray state;
    while (state != "running" && state != "degraded" && !deadline.hasExpired()
           && iUnshare.state() == QProcess::Running) {
        state = Inside({QStringLiteral("/usr/bin/systemctl"), QStringLiteral("is-system-running")}).output.trimmed();
        if (state != "running" && state != "degraded")
            iUnshare.waitForFinished(100);
    }
    if (state != "running" && state != "degraded")
        return QStringLiteral("systemd did not boot (\"%1\"): %2")
            .arg(QString::fromUtf8(state), QString::fromUtf8(ReadFile(iLog).right(1000)));
    const Ran logind = Inside({QStringLiteral("/usr/bin/systemctl"), QStringLiteral("is-active"),
                               QStringLiteral("systemd-logind.service")});
    if (logind.output.trimmed() != "active")
        return QStringLiteral("logind does not run in it: %1").arg(QString::fromUtf8(logind.output.trimmed()));
    return QString();
}

BootedSystemd::Ran BootedSystemd::Inside(const QStringList& aCommand, int aTimeoutMs) const
{
    Ran ran;
    if (iInit <= 0)
        return ran;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    const QStringList command = Command(aCommand);
    process.start(command.first(), command.mid(1));
    if (process.waitForFinished(aTimeoutMs) && process.exitStatus() == QProcess::NormalExit)
        ran.code = process.exitCode();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    ran.output = process.readAll();
    return ran;
}

QStringList BootedSystemd::Command(const QStringList& aCommand) const
{
    return QStringList{QStringLiteral("/usr/bin/nsenter"), QStringLiteral("--target"), QString::number(iInit),
                       QStringLiteral("--mount"),          QStringLiteral("--root"),   QStringLiteral("--pid"),
                       QStringLiteral("--")}
        + aCommand;
}

QStringList BootedSystemd::WithPrivateTmp(const QStringList& aCommand)
{
    // The shell's /tmp is bound aside (in the booted systemd's /run) while
    // the new one is made.
    const QByteArray script = "aside=$(mktemp -d /run/rd-private-tmp.XXXXXX) && mount --rbind /tmp \"$aside\""
                              " && mount -t tmpfs -o mode=1777 rd-private-tmp /tmp"
        + KeptBelowTmp("$aside") + " && umount -l \"$aside\" && rmdir \"$aside\" && exec \"$@\"";
    return QStringList{QStringLiteral("/usr/bin/unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                       QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                       QString::fromUtf8(script), QStringLiteral("sh")}
        + aCommand;
}

void BootedSystemd::Stop()
{
    // The end of the namespaces' init ends every process in them.
    if (iInit > 0)
        ::kill(iInit, SIGKILL);
    iInit = -1;
    if (iUnshare.state() != QProcess::NotRunning && !iUnshare.waitForFinished(30000)) {
        iUnshare.kill();
        iUnshare.waitForFinished(5000);
    }
    if (iCgroup.isEmpty())
        return;
    // Its cgroups, deepest first, once the kernel has let their processes go.
    QStringList cgroups;
    const auto collect = [&cgroups](const QString& aFolder, const auto& aSelf) -> void {
        for (const QString& child : QDir(aFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            aSelf(aFolder + QLatin1Char('/') + child, aSelf);
        cgroups << aFolder;
    };
    collect(iCgroup, collect);
    const QDeadlineTimer deadline(10000);
    for (const QString& cgroup : cgroups) {
        while (!QDir().rmdir(cgroup) && QFileInfo::exists(cgroup) && !deadline.hasExpired())
            QThread::msleep(20);
    }
    if (QFileInfo::exists(iCgroup))
        qWarning("the cgroup %s could not be removed", qPrintable(iCgroup));
    iCgroup.clear();
}
