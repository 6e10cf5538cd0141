#include "PackageInstallation.h"

#include "DebianPackage.h"
#include "SafeZipExtractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <unistd.h>

PackageInstallation::PackageInstallation(const QString& aPackage, const QString& aInstallFolder,
                                         const QString& aDebianPackageName)
    : iPackage(aPackage)
    , iInstallFolder(aInstallFolder)
    , iDebianPackageName(aDebianPackageName)
{
}

QString PackageInstallation::DebianPackageName()
{
    return QStringLiteral(RD_PACKAGE_NAME);
}

QString PackageInstallation::DefaultInstallFolder()
{
    return QStringLiteral("/opt/Vorlix/Applications");
}

QString PackageInstallation::InstallFolderFromSettings(const QString& aSettingsFile)
{
    if (!QFileInfo::exists(aSettingsFile))
        return DefaultInstallFolder();
    QSettings settings(aSettingsFile, QSettings::IniFormat);
    const QString folder = settings.value(QStringLiteral("Installer/InstallFolder")).toString();
    return folder.isEmpty() ? DefaultInstallFolder() : folder;
}

PackageInstallation::ExitCode PackageInstallation::Fail(ExitCode aCode, const QString& aText)
{
    iErrorText = aText;
    return aCode;
}

PackageInstallation::ExitCode PackageInstallation::Run(bool aRequireAdministrator)
{
    iErrorText.clear();
    const QFileInfo package(iPackage);
    if (!QDir::isAbsolutePath(iPackage) || !package.isFile() || package.isSymLink())
        return Fail(MissingPackage, QStringLiteral("no package at %1").arg(iPackage));
    if (aRequireAdministrator && geteuid() != 0)
        return Fail(NotAdministrator, QStringLiteral("administrator rights are needed"));

    QTemporaryDir privateFolder; // the administrator's own, mode 0700
    if (!privateFolder.isValid())
        return Fail(CopyFailed, QStringLiteral("no private folder"));
    const QString copy = privateFolder.filePath(QStringLiteral("package"));
    if (!QFile::copy(iPackage, copy))
        return Fail(CopyFailed, QStringLiteral("the package could not be copied"));

    if (DebianPackage::IsDebianPackage(copy)) {
        QString error;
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

    if (!QDir::isAbsolutePath(iInstallFolder) || QDir::cleanPath(iInstallFolder) != iInstallFolder
        || QFileInfo(iInstallFolder).isSymLink() || (QFileInfo::exists(iInstallFolder) && !QFileInfo(iInstallFolder).isDir()))
        return Fail(BadInstallFolder, QStringLiteral("the install folder is not usable: %1").arg(iInstallFolder));
    if (!QDir().mkpath(iInstallFolder))
        return Fail(BadInstallFolder, QStringLiteral("the install folder cannot be made: %1").arg(iInstallFolder));
    const SafeZipExtractor::Result checked = SafeZipExtractor::Check(copy, iInstallFolder);
    if (!checked.ok())
        return Fail(BadPackage, SafeZipExtractor::ErrorText(checked.error) + QLatin1Char(' ') + checked.entry.left(200));

    QTemporaryDir staging(QDir(iInstallFolder).filePath(QStringLiteral(".installing-XXXXXX")));
    if (!staging.isValid())
        return Fail(InstallFailed, QStringLiteral("no staging folder in %1").arg(iInstallFolder));
    const QString unpackFolder = staging.filePath(QStringLiteral("content"));
    const SafeZipExtractor::Result unpacked = SafeZipExtractor::Extract(copy, unpackFolder);
    if (!unpacked.ok())
        return Fail(unpacked.error == SafeZipExtractor::WriteFailed ? InstallFailed : BadPackage,
                    SafeZipExtractor::ErrorText(unpacked.error) + QLatin1Char(' ') + unpacked.entry.left(200));
    QFile::setPermissions(unpackFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

    const QDir content(unpackFolder);
    const QDir install(iInstallFolder);
    for (const QString& name : content.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString installed = install.filePath(name);
        const QFileInfo old(installed);
        if (old.isSymLink() || old.isFile())
            QFile::remove(installed);
        else if (old.isDir())
            QDir(installed).removeRecursively();
        if (QFileInfo::exists(installed) || !QFile::rename(content.filePath(name), installed))
            return Fail(InstallFailed, QStringLiteral("%1 could not be installed").arg(name));
    }
    return Installed;
}
