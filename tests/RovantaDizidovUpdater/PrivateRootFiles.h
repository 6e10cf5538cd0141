#pragma once

// What the updater's tests in a private root (tests/peers/in-private-root)
// do with its files and tools as root: run a tool to its end, read and
// write a whole file, ask dpkg for a package's status.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace PrivateRootFiles {

struct Ran
{
    int code = -1; // -1: did not end in two minutes, or crashed
    QByteArray output; // its output and error output
};

inline Ran Run(const QString& aProgram, const QStringList& aArguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(aProgram, aArguments);
    Ran ran;
    if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit)
        ran.code = process.exitCode();
    ran.output = process.readAll();
    return ran;
}

// The whole file, or an empty array.
inline QByteArray ReadAll(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// aContent as the file aPath (its folder made), mode aMode.
inline bool WriteFile(const QString& aPath, const QByteArray& aContent, mode_t aMode = 0644)
{
    QDir().mkpath(QFileInfo(aPath).path());
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(aContent) != aContent.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(aPath).constData(), aMode) == 0;
}

// dpkg's status and version of aPackage ("install ok installed 1.0"), empty
// when it knows none.
inline QString DpkgStatus(const QString& aPackage)
{
    const Ran ran = Run(QStringLiteral("/usr/bin/dpkg-query"),
                        {QStringLiteral("-W"), QStringLiteral("-f=${Status} ${Version}"), aPackage});
    return ran.code == 0 ? QString::fromUtf8(ran.output) : QString();
}

} // namespace PrivateRootFiles
