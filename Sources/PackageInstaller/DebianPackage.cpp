#include "DebianPackage.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace {
const QByteArray kMagic = QByteArrayLiteral("!<arch>\ndebian-binary");
// What a failure shows of a tool's error output at most.
const int kMaxErrorLength = 2000;

// The tools' environment: root's own search path, no tool that asks, and
// the C language, whose lines the program reads (names stay bytes in it).
QProcessEnvironment ToolEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
    environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    environment.insert(QStringLiteral("APT_LISTCHANGES_FRONTEND"), QStringLiteral("none"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("LANGUAGE"));
    return environment;
}

// apt's lines: while it waits for the package database, once a second
// "Waiting for cache lock: Could not get lock <file>. It is held by process
// <pid> (<name>)..."; when it gave up waiting, one of the errors below; when
// it cannot read a package, "Could not read meta data from <file>"; its
// unmet dependencies follow "The following packages have unmet
// dependencies:", indented; its advice for them is the error "Unable to
// correct problems, you have held broken packages."
const QByteArray kWaitingLine = QByteArrayLiteral("Waiting for cache lock");
const QRegularExpression kHolder(QStringLiteral("held by process (\\d+) \\(([^)]*)\\)"));
const QList<QByteArray> kLockErrors{QByteArrayLiteral("Unable to acquire the dpkg frontend lock"),
                                    QByteArrayLiteral("Unable to lock the administration directory"),
                                    QByteArrayLiteral("E: Could not get lock")};
const QByteArray kUnreadable = QByteArrayLiteral("Could not read meta data from");
const QByteArray kUnmet = QByteArrayLiteral("The following packages have unmet dependencies");
const QByteArray kHeldBroken = QByteArrayLiteral("you have held broken packages");

bool HasAny(const QByteArray& aText, const QList<QByteArray>& aNeedles)
{
    for (const QByteArray& needle : aNeedles) {
        if (aText.contains(needle))
            return true;
    }
    return false;
}
} // namespace

bool DebianPackage::IsDebianPackage(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) && file.read(kMagic.size()) == kMagic;
}

DebianPackage::Ran DebianPackage::RunTool(const QString& aProgram, const QStringList& aArguments, QString& aError)
{
    Ran ran;
    QProcess process;
    process.setProcessEnvironment(ToolEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(aProgram, aArguments, QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        aError = QStringLiteral("%1 cannot be started: %2").arg(aProgram, process.errorString());
        return ran;
    }
    process.waitForFinished(-1);
    ran.output = process.readAllStandardOutput();
    ran.errorOutput = process.readAllStandardError();
    ran.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (ran.ok)
        return ran;
    aError = QString::fromLocal8Bit(ran.errorOutput).trimmed().right(kMaxErrorLength);
    if (aError.isEmpty())
        aError = QStringLiteral("%1 failed with status %2").arg(aProgram).arg(process.exitCode());
    return ran;
}

bool DebianPackage::Check(const QString& aPath, QString& aError)
{
    return RunTool(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("--info"), aPath}, aError).ok;
}

bool DebianPackage::Field(const QString& aPath, const QString& aName, QString& aValue, QString& aError)
{
    const Ran ran = RunTool(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("--field"), aPath, aName}, aError);
    aValue = QString::fromUtf8(ran.output).trimmed();
    return ran.ok;
}

QString DebianPackage::SystemArchitecture()
{
    QString error;
    const Ran ran = RunTool(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--print-architecture")}, error);
    return ran.ok ? QString::fromUtf8(ran.output).trimmed() : QString();
}

DebianPackage::State DebianPackage::Installed(const QString& aName)
{
    QString error;
    const Ran ran = RunTool(
        QStringLiteral("/usr/bin/dpkg-query"),
        {QStringLiteral("--show"), QStringLiteral("--showformat=${db:Status-Status}\\n${Version}"), aName}, error);
    State state;
    const QStringList lines = QString::fromUtf8(ran.output).split(QLatin1Char('\n'));
    const QString status = lines.value(0).trimmed();
    if (!ran.ok || status.isEmpty() || status == QLatin1String("not-installed")
        || status == QLatin1String("config-files"))
        return state;
    state.status = status;
    state.version = lines.value(1).trimmed();
    return state;
}

bool DebianPackage::IsOlder(const QString& aVersion, const QString& aOther)
{
    QString error;
    return RunTool(QStringLiteral("/usr/bin/dpkg"),
                   {QStringLiteral("--compare-versions"), aVersion, QStringLiteral("lt"), aOther}, error)
        .ok;
}

QStringList DebianPackage::AptArguments(const QString& aPath, bool aSimulate, int aLockWait)
{
    // "--no-remove": an update removes no other package unasked; without
    // "--allow-downgrades" apt installs no older version.
    QStringList arguments{QStringLiteral("install"), QStringLiteral("--yes"), QStringLiteral("--no-remove"),
                          QStringLiteral("--quiet"), QStringLiteral("-o"),    QStringLiteral("Dpkg::Use-Pty=0")};
    if (aSimulate)
        arguments << QStringLiteral("--simulate");
    else
        arguments << QStringLiteral("-o") << QStringLiteral("DPkg::Lock::Timeout=%1").arg(aLockWait);
    // A path (it holds a "/" and ends in ".deb") is a local package to apt.
    return arguments << aPath;
}

DebianPackage::AptRun DebianPackage::RunApt(const QStringList& aArguments)
{
    AptRun apt;
    QString error;
    const Ran ran = RunTool(QStringLiteral("/usr/bin/apt-get"), aArguments, error);
    apt.ok = ran.ok;
    for (const QByteArray& line : ran.output.split('\n')) {
        if (!line.startsWith(kWaitingLine))
            continue;
        ++apt.waitedSeconds;
        const QRegularExpressionMatch holder = kHolder.match(QString::fromUtf8(line));
        apt.holder = holder.hasMatch()
            ? QStringLiteral("%1, process %2").arg(holder.captured(2).left(100), holder.captured(1))
            : QStringLiteral("another program");
    }
    if (ran.ok)
        return apt;
    if (HasAny(ran.errorOutput, kLockErrors)) {
        apt.problem = AptRun::Busy;
        if (apt.holder.isEmpty())
            apt.holder = QStringLiteral("another program");
    }
    else if (ran.errorOutput.contains(kUnreadable))
        apt.problem = AptRun::Unreadable;
    else
        apt.problem = AptRun::Other;
    // The indented lines under the unmet dependencies, then the error lines
    // but apt's advice.
    QStringList lines;
    bool unmet = false;
    for (const QByteArray& line : ran.output.split('\n')) {
        if (line.startsWith(kUnmet))
            unmet = true;
        else if (unmet && line.startsWith(' ') && !line.trimmed().isEmpty())
            lines << QString::fromUtf8(line).trimmed();
        else
            unmet = false;
    }
    for (const QByteArray& line : ran.errorOutput.split('\n')) {
        if (!line.trimmed().isEmpty() && !line.contains(kHeldBroken))
            lines << QString::fromUtf8(line).trimmed();
    }
    apt.account = lines.join(QLatin1Char('\n')).right(kMaxErrorLength);
    if (apt.account.isEmpty())
        apt.account = error;
    return apt;
}

DebianPackage::AptRun DebianPackage::CanInstall(const QString& aPath)
{
    return RunApt(AptArguments(aPath, true, 0));
}

DebianPackage::AptRun DebianPackage::Install(const QString& aPath, int aLockWait)
{
    return RunApt(AptArguments(aPath, false, aLockWait));
}
