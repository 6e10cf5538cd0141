#include "PackageInstallation.h"

#include "CallerFile.h"
#include "DebianPackage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Copies everything the descriptor reads into a new file at aTarget (mode
// 0600); false with the reason in aError.
bool CopyDescriptor(int aSource, const QString& aTarget, QString& aError)
{
    const int target = ::open(QFile::encodeName(aTarget).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target < 0) {
        aError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(aSource, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = ::write(target, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                ok = false;
            else
                done += put;
        }
        if (!ok)
            break;
    }
    if (!ok)
        aError = QString::fromLocal8Bit(std::strerror(errno));
    if (::close(target) != 0 && ok) {
        aError = QString::fromLocal8Bit(std::strerror(errno));
        ok = false;
    }
    return ok;
}
} // namespace

PackageInstallation::PackageInstallation(const QString& aPackage, uid_t aCaller, const QString& aDebianPackageName)
    : iPackage(aPackage)
    , iCaller(aCaller)
    , iDebianPackageName(aDebianPackageName)
{
}

QString PackageInstallation::DebianPackageName()
{
    return QStringLiteral(RD_PACKAGE_NAME);
}

bool PackageInstallation::CallingUser(uid_t& aCaller)
{
    aCaller = ::getuid();
    if (!qEnvironmentVariableIsSet("PKEXEC_UID"))
        return true;
    const QByteArray text = qgetenv("PKEXEC_UID");
    bool number = false;
    const uint uid = text.toUInt(&number);
    if (!number || text.startsWith('+') || text.startsWith('-') || uid == uint(-1))
        return false;
    aCaller = uid_t(uid);
    return true;
}

PackageInstallation::ExitCode PackageInstallation::Fail(ExitCode aCode, const QString& aText)
{
    iErrorText = aText;
    return aCode;
}

PackageInstallation::ExitCode PackageInstallation::Run(bool aRequireAdministrator)
{
    iErrorText.clear();
    if (!QDir::isAbsolutePath(iPackage))
        return Fail(MissingPackage, QStringLiteral("no package at %1").arg(iPackage));
    if (aRequireAdministrator && geteuid() != 0)
        return Fail(NotAdministrator, QStringLiteral("administrator rights are needed"));

    CallerFile package;
    switch (package.Open(iPackage, iCaller)) {
    case CallerFile::Opened:
        break;
    case CallerFile::Missing:
        return Fail(MissingPackage, package.ErrorText());
    case CallerFile::NotCallers:
        return Fail(NotCallersPackage, package.ErrorText());
    }

    QTemporaryDir privateFolder; // the administrator's own, mode 0700
    if (!privateFolder.isValid())
        return Fail(CopyFailed, QStringLiteral("no private folder"));
    const QString copy = privateFolder.filePath(QStringLiteral("package.deb"));
    QString error;
    if (!CopyDescriptor(package.Descriptor(), copy, error))
        return Fail(CopyFailed, QStringLiteral("the package could not be copied: %1").arg(error));

    if (!DebianPackage::IsDebianPackage(copy))
        return Fail(NotDebianPackage, QStringLiteral("%1 is not a Debian package").arg(iPackage));
    if (!DebianPackage::Check(copy, error))
        return Fail(BadPackage, error);
    QString name;
    if (!DebianPackage::Field(copy, QStringLiteral("Package"), name, error))
        return Fail(BadPackage, error);
    if (name != iDebianPackageName)
        return Fail(BadPackage, QStringLiteral("the package is not an update of Rovanta Dizidov: it installs \"%1\"")
                                    .arg(name.left(100)));
    if (!DebianPackage::Install(copy, error))
        return Fail(InstallFailed, error);
    return Installed;
}
