#include "DebianPackage.h"

#include <QFile>
#include <QProcess>

namespace {
const QByteArray kMagic = QByteArrayLiteral("!<arch>\ndebian-binary");
// What a failure shows of the tool's error output at most.
const int kMaxErrorLength = 2000;
} // namespace

bool DebianPackage::IsDebianPackage(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) && file.read(kMagic.size()) == kMagic;
}

bool DebianPackage::RunTool(const QString& aProgram, const QStringList& aArguments, QString& aError, QByteArray* aOutput)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(aProgram, aArguments, QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        aError = QStringLiteral("%1 cannot be started: %2").arg(aProgram, process.errorString());
        return false;
    }
    process.waitForFinished(-1);
    if (aOutput)
        *aOutput = process.readAllStandardOutput();
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    aError = QString::fromLocal8Bit(process.readAllStandardError()).trimmed().right(kMaxErrorLength);
    if (aError.isEmpty())
        aError = QStringLiteral("%1 failed with status %2").arg(aProgram).arg(process.exitCode());
    return false;
}

bool DebianPackage::Check(const QString& aPath, QString& aError)
{
    return RunTool(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("--info"), aPath}, aError);
}

bool DebianPackage::Field(const QString& aPath, const QString& aName, QString& aValue, QString& aError)
{
    QByteArray output;
    if (!RunTool(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("--field"), aPath, aName}, aError, &output))
        return false;
    aValue = QString::fromUtf8(output).trimmed();
    return true;
}

bool DebianPackage::Install(const QString& aPath, QString& aError)
{
    return RunTool(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--install"), aPath}, aError);
}
