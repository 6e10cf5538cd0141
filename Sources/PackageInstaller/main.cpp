// The package installer program: "PackageInstaller <package path>".
//
// Started with administrator rights through the administrator runner, by the
// core manager or the updater, for the user pkexec names in PKEXEC_UID (or,
// run directly, the real user). It installs the application's own Debian
// package that user prepared (PackageInstallation). The exit status is one
// of PackageInstallation::ExitCode; a failure's reason goes to the error
// output. Asked to stop before the installation began, it ends by that
// signal once its copy is gone.
#include "PackageInstallation.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: PackageInstaller <package path>\n", stderr);
        return PackageInstallation::Usage;
    }
    uid_t caller = 0;
    if (!PackageInstallation::CallingUser(caller)) {
        std::fputs("PackageInstaller: PKEXEC_UID is not a user id\n", stderr);
        return PackageInstallation::Usage;
    }
    PackageInstallation installation(arguments.at(1), caller);
    const PackageInstallation::ExitCode code = installation.Run();
    if (code != PackageInstallation::Installed)
        std::fprintf(stderr, "PackageInstaller: %s\n", installation.ErrorText().toLocal8Bit().constData());
    if (code == PackageInstallation::Interrupted && installation.StopSignal() > 0) {
        std::signal(installation.StopSignal(), SIG_DFL);
        std::raise(installation.StopSignal());
    }
    return code;
}
