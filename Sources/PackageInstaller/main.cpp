// The package installer program: "PackageInstaller <package path>".
//
// Started with administrator rights through the administrator runner, by the
// core manager or the updater. The install folder comes from the
// application's settings file (Resources/application.ini beside the
// program's folder, "Installer"/"InstallFolder"). The exit status is one of
// PackageInstallation::ExitCode; a failure's reason goes to the error output.
#include "PackageInstallation.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: PackageInstaller <package path>\n", stderr);
        return PackageInstallation::Usage;
    }
    const QString settings =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../Resources/application.ini"));
    PackageInstallation installation(arguments.at(1), PackageInstallation::InstallFolderFromSettings(QDir::cleanPath(settings)));
    const PackageInstallation::ExitCode code = installation.Run();
    if (code != PackageInstallation::Installed)
        std::fprintf(stderr, "PackageInstaller: %s\n", installation.ErrorText().toLocal8Bit().constData());
    return code;
}
