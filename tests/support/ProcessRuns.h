#pragma once
// Whether a process runs, from /proc/<pid>/stat: a zombie (or one being
// reaped) has ended, and so has a number /proc no longer shows.
#include <QByteArray>
#include <QFile>
#include <QString>

inline bool ProcessRuns(qint64 aPid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(aPid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
    return state != "Z" && state != "X";
}
