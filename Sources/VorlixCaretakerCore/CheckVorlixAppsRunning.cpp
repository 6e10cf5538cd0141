/*
 * Finds the names of running processes by walking the numbered folders of a process folder.
 * ForEachProcess hands each readable name to a visitor, which returns true to end the walk;
 * IsRunning stops at the first match, while ProcessNames collects them all.
 */
#include "CheckVorlixAppsRunning.h"

#include <QByteArray>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The text after the last '/' of a path.
QByteArray FileName(const QByteArray& aPath)
{
    const int slash = aPath.lastIndexOf('/');
    return slash < 0 ? aPath : aPath.mid(slash + 1);
}

// The first bytes (at most 4096) of a small file; empty when it cannot be read.
QByteArray ReadSmallFile(const QByteArray& aPath)
{
    const int fd = ::open(aPath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    ::close(fd);
    return got > 0 ? QByteArray(buffer, int(got)) : QByteArray();
}

// The name of one process, empty when none of its entries can be read.
QByteArray ProcessName(const QByteArray& aEntry)
{
    char target[4096];
    // readlink writes no closing NUL, so the returned length marks the end of the path. It fails
    // for kernel threads and for processes this user may not inspect, which leads on to the
    // command line.
    const ssize_t length = ::readlink((aEntry + "/exe").constData(), target, sizeof(target) - 1);
    if (length > 0) {
        QByteArray path(target, int(length));
        // The kernel marks a replaced or removed executable.
        static const QByteArray kDeleted(" (deleted)");
        // "/usr/bin/foo (deleted)" must still give "foo", as when a program was updated while it
        // was running.
        if (path.endsWith(kDeleted))
            path.chop(kDeleted.size());
        const QByteArray name = FileName(path);
        if (!name.isEmpty())
            return name;
    }
    const QByteArray commandLine = ReadSmallFile(aEntry + "/cmdline");
    if (!commandLine.isEmpty()) {
        // The arguments are separated by NUL, so the first NUL ends the program's own path.
        const int end = commandLine.indexOf('\0');
        const QByteArray name = FileName(end < 0 ? commandLine : commandLine.left(end));
        if (!name.isEmpty())
            return name;
    }
    // The short name is not a path and is kept whole, slashes included; only the kernel's closing
    // newline is removed.
    QByteArray comm = ReadSmallFile(aEntry + "/comm");
    if (comm.endsWith('\n'))
        comm.chop(1);
    return comm;
}

// Process folders have names made of digits only; this leaves out entries such as "self",
// "meminfo" and "..".
bool IsProcessEntry(const char* aName)
{
    if (!*aName)
        return false;
    for (const char* c = aName; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

template <class Visit>
void ForEachProcess(const QByteArray& aFolder, Visit aVisit)
{
    DIR* dir = ::opendir(aFolder.constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsProcessEntry(entry->d_name))
            continue;
        // A process may end between readdir and this call; its name is then empty and the walk
        // goes on.
        const QByteArray name = ProcessName(aFolder + '/' + entry->d_name);
        if (!name.isEmpty() && aVisit(name))
            break;
    }
    ::closedir(dir);
}
} // namespace

bool CheckVorlixAppsRunning::IsRunning(const QString& aProcessName)
{
    const QByteArray wanted = aProcessName.toUtf8();
    bool found = false;
    ForEachProcess(QByteArrayLiteral("/proc"), [&](const QByteArray& aName) {
        // Overwriting found is enough, because the walk ends as soon as it is true. This program's
        // own process is among those compared.
        found = aName.contains(wanted);
        return found;
    });
    return found;
}

QStringList CheckVorlixAppsRunning::ProcessNames(const QString& aProcFolder)
{
    QStringList names;
    ForEachProcess(aProcFolder.toUtf8(), [&](const QByteArray& aName) {
        names << QString::fromUtf8(aName);
        return false;
    });
    return names;
}
