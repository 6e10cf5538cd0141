// The package installer program:
// "PackageInstaller [--watch-input] [--sha256=<64 hexadecimal digits>]
// <package path>" (the options in any order, each at most once).
//
// Started with administrator rights through the administrator runner, by the
// core manager or the updater, for the user pkexec names in PKEXEC_UID (or,
// run directly, the real user). It installs the application's own Debian
// package that user prepared (PackageInstallation). The exit status is one
// of PackageInstallation::ExitCode; a failure's reason goes to the error
// output, what a success has to say to the output (and, as it comes, that
// it waits for the package database), each as the sentences users read,
// without the program's name. The package manager's own lines that go with
// a failure (apt's account) follow the sentences on the error output, after
// an empty line and the line "The package manager's own lines:"
// (PackageInstallation::AccountHeading()): a caller shows the sentences
// and logs the rest. Of the package manager's own output only the first and
// last lines are kept; the lines between go to the system log, under the
// name "PackageInstaller", as they come (at most so many, SystemLog), and
// what is kept says how many went there; once the package manager has begun,
// the installer's end goes there too, as one line of its sentences. What it
// writes is written whole, whatever bytes it holds. Asked to stop, it ends
// by that signal once its copy is gone (and, once the package manager had
// begun, once that has ended, or within a few seconds, its copy kept, leaving
// the package manager at work; or at once, its copy kept, when the system's
// manager that runs the package manager does not answer: the package manager
// goes on in its service). The resource limits its caller set are raised
// first, before Qt
// opens anything. SIGPIPE is ignored: a caller that went away before the
// program said all it had to say never ends it before it has removed its
// copy (the tools it runs get the default back).
//
// "--watch-input": the caller waits on the other end of the standard input
// (the administrator runner's pipe, passed on by pkexec; the updater asks
// for this), which then tells whether the caller is still there
// (CallerInput, looked at first, before anything the program opens could
// take its place): its end before the package manager began ends the run
// with Interrupted and nothing installed, without a signal. A standard
// input that is /dev/null, a terminal, a file or closed tells nothing.
// Without the option the input is not watched: an administrator who runs
// the program by hand with an input that ends at once ("echo y | pkexec
// ...", a here-string) installs as ever.
//
// The package path is the last argument's bytes as they are; "--sha256="
// names the SHA-256 of the package the caller downloaded and checked, and
// only a copy of those bytes is installed. Every argument before the path
// must be one of the options, and the path must not look like one (it is
// absolute anyway): anything else is refused with the usage line.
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
const char kWatchInput[] = "--watch-input";
const char kSha256[] = "--sha256=";

// Writes aText whole: its bytes up to its size, whatever they hold ("%s"
// would end at a NUL).
void Write(std::FILE* aStream, const QString& aText)
{
    const QByteArray bytes = aText.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), aStream);
}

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
        Write(stderr, limits + QLatin1Char('\n'));
        return PackageInstallation::NotAdministrator;
    }
    // The arguments before Qt sees them: they are bytes, not text.
    bool understood = argc >= 2 && argv[argc - 1][0] != '-';
    bool withHash = false;
    bool watchInput = false;
    QByteArray sha256;
    for (int i = 1; understood && i < argc - 1; ++i) {
        if (std::strcmp(argv[i], kWatchInput) == 0 && !watchInput) {
            watchInput = true;
        } else if (std::strncmp(argv[i], kSha256, sizeof kSha256 - 1) == 0 && !withHash) {
            withHash = true;
            sha256 = QByteArray(argv[i] + sizeof kSha256 - 1);
            understood = PackageInstallation::IsSha256(sha256);
        } else {
            understood = false;
        }
    }
    const QByteArray package = understood ? QByteArray(argv[argc - 1]) : QByteArray();
    QCoreApplication application(argc, argv);
    if (!understood) {
        std::fputs("usage: PackageInstaller [--watch-input] [--sha256=<64 hexadecimal digits>] <package path>\n",
                   stderr);
        return PackageInstallation::Usage;
    }
    uid_t caller = 0;
    if (!PackageInstallation::CallingUser(caller)) {
        std::fputs("PKEXEC_UID is not a user id\n", stderr);
        return PackageInstallation::Usage;
    }
    PackageInstallation installation(package, sha256, caller, LockWait());
    if (watchInput)
        installation.SetCallerInput(callerInput);
    const PackageInstallation::ExitCode code = installation.Run();
    if (code == PackageInstallation::Installed && !installation.OutputText().isEmpty())
        Write(stdout, installation.OutputText() + QLatin1Char('\n'));
    if (code != PackageInstallation::Installed)
        Write(stderr, installation.ErrorText() + QLatin1Char('\n'));
    if (code != PackageInstallation::Installed && !installation.AccountText().isEmpty())
        Write(stderr, QLatin1Char('\n') + PackageInstallation::AccountHeading() + QLatin1Char('\n')
                          + installation.AccountText() + QLatin1Char('\n'));
    if (code == PackageInstallation::Interrupted && installation.StopSignal() > 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::signal(installation.StopSignal(), SIG_DFL);
        std::raise(installation.StopSignal());
    }
    return code;
}
