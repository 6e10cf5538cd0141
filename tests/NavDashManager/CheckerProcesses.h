#pragma once
// What the card checker's tests read of the processes below them in /proc:
// children and descendants, the program a process runs, its signal masks,
// its state and the targets of its descriptors.
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

// The processes whose parent is aParent (any of its threads).
inline QList<pid_t> Children(pid_t aParent)
{
    QList<pid_t> children;
    QDir tasks(QStringLiteral("/proc/%1/task").arg(aParent));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks.filePath(task + QStringLiteral("/children")));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : list.readAll().split(' ')) {
            if (!pid.trimmed().isEmpty())
                children << pid_t(pid.trimmed().toInt());
        }
    }
    return children;
}

// Whether the process runs the given program. Compared by file, not by
// name: the bundled checker moves into a mount namespace of its own, and seen
// from a chroot the name of a program in another namespace is its path from
// the machine's root, not from this one.
inline bool Runs(pid_t aPid, const QString& aProgram)
{
    struct stat running;
    struct stat program;
    return ::stat(QStringLiteral("/proc/%1/exe").arg(aPid).toLocal8Bit().constData(), &running) == 0
           && ::stat(aProgram.toLocal8Bit().constData(), &program) == 0 && running.st_dev == program.st_dev
           && running.st_ino == program.st_ino;
}

// Whether the process has its own handler for the signal ("SigCgt"), or
// ignores it ("SigIgn").
inline bool SignalIn(pid_t aPid, const QByteArray& aMask, int aSignal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(aPid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(aMask + ':'))
            return (line.mid(aMask.size() + 1).trimmed().toULongLong(nullptr, 16) >> (aSignal - 1)) & 1;
    }
    return false;
}

// The processes below aPid, children first, then theirs.
inline QList<pid_t> Descendants(pid_t aPid)
{
    QList<pid_t> all = Children(aPid);
    for (int i = 0; i < all.size(); ++i)
        all += Children(all.at(i));
    return all;
}

// The state letter of the process ("R", "S", "D", "Z" ...); empty once it
// has gone.
inline QByteArray StateOf(pid_t aPid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(aPid));
    if (!stat.open(QIODevice::ReadOnly))
        return QByteArray();
    // "<pid> (<name>) <state> ...": the name may hold blanks and ")".
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1);
}

// What each of the process's descriptors refers to ("/dev/null",
// "pipe:[1234]" ...), by number.
inline QMap<int, QString> DescriptorTargets(pid_t aPid)
{
    QMap<int, QString> targets;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(aPid));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        const ssize_t size = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        targets.insert(fd.toInt(), QString::fromLocal8Bit(target, int(qMax<ssize_t>(0, size))));
    }
    return targets;
}
