#include "JobProcesses.h"

#include "PackageManagerJob.h"

#include <QFile>
#include <QStringList>

#include <ctime>
#include <dirent.h>
#include <unistd.h>

namespace {
// The longest name a sentence gives a process.
constexpr int kMaxName = 100;
// The bytes the kernel keeps of a process's name (TASK_COMM_LEN without its
// NUL).
constexpr int kCommLength = 15;
// The arguments a maintainer script's path may be: dpkg runs it itself,
// through its interpreter ("/bin/sh <script>"), or through an interpreter
// with an option ("/bin/sh -e <script>").
constexpr int kScriptArguments = 3;

QByteArray ReadSmallFile(const QString& aPath, qint64 aMax = 1 << 16)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.read(aMax) : QByteArray();
}

// The fields of /proc/<pid>/stat after the name (which may hold anything,
// spaces and ")" too: it ends at the line's last ")"), the state first
// (field 3); empty when it cannot be read.
QList<QByteArray> StatFields(qint64 aPid)
{
    const QByteArray stat = ReadSmallFile(QStringLiteral("/proc/%1/stat").arg(aPid), 4096);
    const int close = stat.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>() : stat.mid(close + 2).trimmed().split(' ');
}

// A stat field by its number in proc(5).
qint64 StatField(const QList<QByteArray>& aFields, int aNumber)
{
    bool number = false;
    const qint64 value = aFields.value(aNumber - 3).toLongLong(&number);
    return number ? value : -1;
}

// Whether the process aPid lies in the cgroup of the unit aUnit, on any
// hierarchy.
bool InCgroupOf(qint64 aPid, const QString& aUnit)
{
    const QByteArray name = '/' + aUnit.toUtf8();
    for (const QByteArray& line : ReadSmallFile(QStringLiteral("/proc/%1/cgroup").arg(aPid)).split('\n')) {
        const int second = line.indexOf(':', line.indexOf(':') + 1);
        const QByteArray path = second < 0 ? QByteArray() : line.mid(second + 1);
        if (path.endsWith(name) || path.contains(name + '/'))
            return true;
    }
    return false;
}
} // namespace

JobProcesses JobProcesses::Session(qint64 aLeader)
{
    JobProcesses processes;
    processes.iSession = aLeader;
    return processes;
}

JobProcesses JobProcesses::Unit(const QString& aUnit)
{
    JobProcesses processes;
    processes.iUnit = aUnit;
    return processes;
}

bool JobProcesses::Contains(qint64 aPid) const
{
    if (aPid <= 0)
        return false;
    if (iSession > 0)
        return StatField(StatFields(aPid), 6) == iSession;
    return !iUnit.isEmpty() && InCgroupOf(aPid, iUnit);
}

QList<qint64> JobProcesses::Pids() const
{
    QList<qint64> pids;
    if (iSession <= 0 && iUnit.isEmpty())
        return pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (const struct dirent* entry = ::readdir(proc)) {
        bool number = false;
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&number);
        if (number && Contains(pid))
            pids << pid;
    }
    ::closedir(proc);
    return pids;
}

qint64 JobProcesses::ScriptRunningMs(const QString& aPackage) const
{
    qint64 longest = -1;
    if (aPackage.isEmpty())
        return longest;
    for (const qint64 pid : Pids()) {
        const QList<QByteArray> arguments = ReadSmallFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        for (int i = 0; i < kScriptArguments && i < arguments.size(); ++i) {
            if (IsScriptOf(arguments.at(i), aPackage)) {
                longest = qMax(longest, RunningMs(pid));
                break;
            }
        }
    }
    return longest;
}

bool JobProcesses::IsScriptOf(const QByteArray& aPath, const QString& aPackage)
{
    static const QList<QByteArray> kScripts{"preinst", "postinst", "prerm", "postrm"};
    const QByteArray name = aPackage.section(QLatin1Char(':'), 0, 0).toUtf8();
    if (name.isEmpty() || name.contains('/'))
        return false;
    const QByteArray unpacked = "/var/lib/dpkg/tmp.ci/";
    if (aPath.startsWith(unpacked))
        return kScripts.contains(aPath.mid(unpacked.size()));
    const QByteArray info = "/var/lib/dpkg/info/";
    if (!aPath.startsWith(info))
        return false;
    const QByteArray file = aPath.mid(info.size());
    const int dot = file.lastIndexOf('.');
    if (dot < 0 || !kScripts.contains(file.mid(dot + 1)))
        return false;
    // "<name>" or "<name>:<architecture>".
    const QByteArray package = file.left(dot);
    const int colon = package.indexOf(':');
    if (colon < 0)
        return package == name;
    const QByteArray architecture = package.mid(colon + 1);
    return package.left(colon) == name && !architecture.isEmpty() && !architecture.contains(':')
        && !architecture.contains('/');
}

QString JobProcesses::WholeName(const QByteArray& aComm, const QByteArray& aCommandLine)
{
    if (aComm.isEmpty())
        return QString();
    QByteArray name = aComm;
    if (aComm.size() == kCommLength) {
        const QList<QByteArray> arguments = aCommandLine.split('\0');
        for (int i = 0; i < 2 && i < arguments.size(); ++i) {
            const QByteArray base = arguments.at(i).mid(arguments.at(i).lastIndexOf('/') + 1);
            if (base.startsWith(aComm)) {
                name = base;
                break;
            }
        }
    }
    // Any bytes but NUL may make a name.
    return PackageManagerJob::OneLine(QString::fromUtf8(name).left(kMaxName));
}

QString JobProcesses::Name(qint64 aPid)
{
    if (aPid <= 0)
        return QString();
    QByteArray comm = ReadSmallFile(QStringLiteral("/proc/%1/comm").arg(aPid), 64);
    if (comm.endsWith('\n'))
        comm.chop(1);
    const QByteArray commandLine
        = comm.size() == kCommLength ? ReadSmallFile(QStringLiteral("/proc/%1/cmdline").arg(aPid)) : QByteArray();
    return WholeName(comm, commandLine);
}

qint64 JobProcesses::RunningMs(qint64 aPid)
{
    const qint64 started = StatField(StatFields(aPid), 22);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    struct timespec now = {};
    if (started < 0 || ticks <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    const qint64 nowMs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return qMax<qint64>(0, nowMs - started * 1000 / ticks);
}
