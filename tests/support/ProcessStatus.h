#pragma once
// What /proc tells of a process, for tests that look at what it holds: the
// locks it holds through its descriptors, and a figure of its memory.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// How many locks (flock, fcntl, leases) the process aPid holds through its
// descriptors, inherited ones too: a lock belongs to an open file
// description, which children share, and /proc/locks names only the process
// that took it, while each descriptor's fdinfo names every lock it holds.
inline int LocksHeldBy(qint64 aPid)
{
    int held = 0;
    const QString folder = QStringLiteral("/proc/%1/fdinfo").arg(aPid);
    for (const QString& fd : QDir(folder).entryList(QDir::Files)) {
        QFile info(folder + QLatin1Char('/') + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : info.readAll().split('\n'))
            held += line.startsWith("lock:") ? 1 : 0;
    }
    return held;
}

// A figure in KiB of the status of the process aPid, by its field's name
// with the colon ("VmHWM:", the peak of its resident memory; "VmRSS:", its
// resident memory now); -1 when it is not there (the process has ended).
inline qint64 StatusKiB(qint64 aPid, const char* aField)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(aPid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray field(aField);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
