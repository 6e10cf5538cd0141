#include "DebianPackage.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace {
const QByteArray kMagic = QByteArrayLiteral("!<arch>\ndebian-binary");
// What a failure shows of a tool's error output at most.
const int kMaxErrorLength = 2000;

// The tools' environment: root's own search path, and no tool that asks.
QProcessEnvironment ToolEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
    environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    environment.insert(QStringLiteral("APT_LISTCHANGES_FRONTEND"), QStringLiteral("none"));
    return environment;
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

QStringList DebianPackage::AptArguments(const QString& aPath, bool aSimulate)
{
    // "--no-remove": an update removes no other package unasked; without
    // "--allow-downgrades" apt installs no older version.
    QStringList arguments{QStringLiteral("install"), QStringLiteral("--yes"), QStringLiteral("--no-remove"),
                          QStringLiteral("--quiet"), QStringLiteral("-o"),    QStringLiteral("Dpkg::Use-Pty=0")};
    if (aSimulate)
        arguments << QStringLiteral("--simulate");
    // A path (it holds a "/" and ends in ".deb") is a local package to apt.
    return arguments << aPath;
}

QString DebianPackage::AptProblem(const Ran& aRan)
{
    QStringList lines;
    for (const QByteArray& line : aRan.output.split('\n')) {
        if (line.startsWith(' ') && !line.trimmed().isEmpty())
            lines << QString::fromLocal8Bit(line).trimmed();
    }
    for (const QByteArray& line : aRan.errorOutput.split('\n')) {
        if (!line.trimmed().isEmpty())
            lines << QString::fromLocal8Bit(line).trimmed();
    }
    return lines.join(QLatin1Char('\n')).right(kMaxErrorLength);
}

bool DebianPackage::CanInstall(const QString& aPath, QString& aError)
{
    const Ran ran = RunTool(QStringLiteral("/usr/bin/apt-get"), AptArguments(aPath, true), aError);
    if (!ran.ok && !AptProblem(ran).isEmpty())
        aError = AptProblem(ran);
    return ran.ok;
}

bool DebianPackage::Install(const QString& aPath, QString& aError)
{
    const Ran ran = RunTool(QStringLiteral("/usr/bin/apt-get"), AptArguments(aPath, false), aError);
    if (!ran.ok && !AptProblem(ran).isEmpty())
        aError = AptProblem(ran);
    return ran.ok;
}
