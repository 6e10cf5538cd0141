// The package installer program:
// "PackageInstaller [--sha256=<64 hexadecimal digits>] <package path>".
//
// Started with administrator rights through the administrator runner, by the
// core manager or the updater, for the user pkexec names in PKEXEC_UID (or,
// run directly, the real user). It installs the application's own Debian
// package that user prepared (PackageInstallation). The exit status is one
// of PackageInstallation::ExitCode; a failure's reason goes to the error
// output, what a success has to say to the output (and, as it comes, that
// it waits for the package database), each as the sentences users read,
// without the program's name. Asked to stop, it ends by that signal once
// its copy is gone (and, once the package manager had begun, once that has
// ended). The resource limits its caller set are raised first, before Qt
// opens anything. SIGPIPE is ignored: a caller that went away before the
// program said all it had to say never ends it before it has removed its
// copy (the tools it runs get the default back).
//
// Its standard input, when it is a pipe or a socket (the administrator
// runner's, passed on by pkexec), tells whether the caller is still there
// (CallerInput, looked at first, before anything the program opens could
// take its place): its end before the package manager began ends the run
// with Interrupted and nothing installed, without a signal. A standard
// input that is /dev/null, a terminal, a file or closed tells nothing.
//
// The package path is the last argument's bytes as they are; a first
// argument "--sha256=" names the SHA-256 of the package the caller
// downloaded and checked, and only a copy of those bytes is installed.
// RD_PACKAGE_LOCK_WAIT
// (seconds, 1 to PackageInstallation::DefaultLockWait) shortens apt's wait
// for the package database, for tests; pkexec passes no such variable.
#include "CallerInput.h"
#include "PackageInstallation.h"

#include <QByteArray>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
int LockWait()
{
    bool number = false;
    const int seconds = qgetenv("RD_PACKAGE_LOCK_WAIT").toInt(&number);
    return number && seconds > 0 && seconds < PackageInstallation::DefaultLockWait
        ? seconds
        : PackageInstallation::DefaultLockWait;
}
} // namespace

int main(int argc, char* argv[])
{
    const CallerInput callerInput(STDIN_FILENO);
    std::signal(SIGPIPE, SIG_IGN);
    QString limits;
    if (!PackageInstallation::ResetLimits(limits)) {
        std::fprintf(stderr, "%s\n", limits.toLocal8Bit().constData());
        return PackageInstallation::NotAdministrator;
    }
    // The arguments before Qt sees them: they are bytes, not text.
    static const char kOption[] = "--sha256=";
    const bool withHash = argc == 3 && std::strncmp(argv[1], kOption, sizeof kOption - 1) == 0;
    const QByteArray sha256 = withHash ? QByteArray(argv[1] + sizeof kOption - 1) : QByteArray();
    const bool understood = (argc == 2 && std::strncmp(argv[1], kOption, sizeof kOption - 1) != 0)
        || (withHash && PackageInstallation::IsSha256(sha256));
    const QByteArray package = understood ? QByteArray(argv[argc - 1]) : QByteArray();
    QCoreApplication application(argc, argv);
    if (!understood) {
        std::fputs("usage: PackageInstaller [--sha256=<64 hexadecimal digits>] <package path>\n", stderr);
        return PackageInstallation::Usage;
    }
    uid_t caller = 0;
    if (!PackageInstallation::CallingUser(caller)) {
        std::fputs("PKEXEC_UID is not a user id\n", stderr);
        return PackageInstallation::Usage;
    }
    PackageInstallation installation(package, sha256, caller, LockWait());
    installation.SetCallerInput(callerInput);
    const PackageInstallation::ExitCode code = installation.Run();
    if (code == PackageInstallation::Installed && !installation.OutputText().isEmpty())
        std::printf("%s\n", installation.OutputText().toLocal8Bit().constData());
    if (code != PackageInstallation::Installed)
        std::fprintf(stderr, "%s\n", installation.ErrorText().toLocal8Bit().constData());
    if (code == PackageInstallation::Interrupted && installation.StopSignal() > 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::signal(installation.StopSignal(), SIG_DFL);
        std::raise(installation.StopSignal());
    }
    return code;
}
