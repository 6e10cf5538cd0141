// The file-system checker that ships next to the program as "e2fsck".
//
// It takes the command line of the system's e2fsck and answers with its exit
// codes. A card image stored as numbered part files ("VORLIX.000",
// "VORLIX.001", ...) is checked as one image: the parts are presented as one
// file (ImagePartsView) and the system's e2fsck runs on that file with the
// same options, so that its repairs land in the parts that hold the blocks.
// Checking only the first part would see a truncated file system and "repair"
// it into ruin. A card of one numbered part goes through the view as well, so
// that every part is opened as the card's own regular file and never through
// a symbolic link. Any other argument list (an image name without a part
// number, options only) is handed to the system's e2fsck unchanged.
//
// Exit codes: those of the system's e2fsck; 8 (operational error) when the
// parts cannot be opened or presented, when the checker cannot be run or ends
// by a signal, or when the parts could not be synced afterwards; 8 added to
// the checker's code when a read or write of the parts failed during the
// check or a part changed its size meanwhile (cut by another program): the
// checker would take such blocks for damaged ones; 32 (cancelled) when asked
// to end before the checker started.
//
// Ending: SIGTERM, SIGINT and SIGHUP are passed on to the running checker,
// which ends its work in order (e2fsck cancels at its next safe point); the
// view is then unmounted. The program that started this one going away in
// any way (killed included) sends this process SIGTERM, so the check ends in
// the same order. A closed output never ends the checker or this program
// (SIGPIPE is ignored, also by the checker): a repair is never cut short
// because nobody reads its report any more. Should this program itself be
// killed, the checker is killed with it, and the mount goes with the
// private namespace (or through auto_unmount); a view that stays mounted all
// the same, and the private folder left behind, are removed by the next
// check of the same user.
#include "ImagePartsView.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kOperationalError = 8;
constexpr int kCancelled = 32;

volatile sig_atomic_t sChild = 0;
volatile sig_atomic_t sPending = 0;

void PassOn(int aSignal)
{
    if (sChild > 0)
        ::kill(pid_t(sChild), aSignal);
    else
        sPending = aSignal;
}

// The system's checker, never this program itself.
QByteArray SystemChecker()
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    for (const char* candidate : {"/usr/sbin/e2fsck", "/sbin/e2fsck"}) {
        const QFileInfo info(QString::fromLatin1(candidate));
        if (info.isFile() && info.isExecutable() && info.canonicalFilePath() != self)
            return QByteArray(candidate);
    }
    return QByteArray();
}

bool IsDigit(char aChar)
{
    return aChar >= '0' && aChar <= '9';
}

// A part's name, "VORLIX.000": three decimal digits after a non-digit, as
// the image channel reads it.
bool IsNumbered(const QByteArray& aPath)
{
    const int size = aPath.size();
    return size >= 4 && !IsDigit(aPath.at(size - 4)) && IsDigit(aPath.at(size - 3)) && IsDigit(aPath.at(size - 2))
           && IsDigit(aPath.at(size - 1));
}

// Whether the options ask for a read-only check (-n), reading them as e2fsck
// does: letters may be grouped, and b, B, C, E, j, l, L and z take a value.
bool ReadOnlyCheck(const std::vector<QByteArray>& aOptions)
{
    for (size_t i = 0; i < aOptions.size(); ++i) {
        const QByteArray& option = aOptions[i];
        if (option.size() < 2 || option.at(0) != '-')
            continue;
        for (int k = 1; k < option.size(); ++k) {
            const char letter = option.at(k);
            if (letter == 'n')
                return true;
            if (QByteArray("bBCEjlLz").contains(letter)) {
                if (k + 1 == option.size())
                    ++i;
                break;
            }
        }
    }
    return false;
}

int Exec(const QByteArray& aChecker, std::vector<QByteArray> aArguments)
{
    std::vector<char*> argv;
    for (QByteArray& argument : aArguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(aChecker.constData(), argv.data());
    std::fprintf(stderr, "e2fsck: cannot run %s: %s\n", aChecker.constData(), std::strerror(errno));
    return kOperationalError;
}
} // namespace

int main(int argc, char** argv)
{
    const QByteArray checker = SystemChecker();
    if (checker.isEmpty()) {
        std::fprintf(stderr, "e2fsck: the system's e2fsck (e2fsprogs) is not installed\n");
        return kOperationalError;
    }
    std::vector<QByteArray> arguments{checker};
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);

    // A reader that went away must not end a check, nor this program
    // before it has unmounted; the checker inherits the setting.
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = PassOn;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    // The end of the program that started this one is a request to end
    // (kept by the system's e2fsck when it replaces this program below).
    const pid_t starter = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != starter)
        return kOperationalError;

    const QByteArray device = argc > 1 ? arguments.back() : QByteArray();
    if (device.isEmpty() || device.startsWith('-') || !IsNumbered(device))
        return sPending ? kCancelled : Exec(checker, arguments);

    const std::vector<QByteArray> options(arguments.begin() + 1, arguments.end() - 1);
    const bool readOnly = ReadOnlyCheck(options);

    ImagePartsView view;
    QString error;
    if (!view.Open(device, !readOnly, &error) || !view.Mount(&error)) {
        std::fprintf(stderr, "e2fsck: %s\n", qPrintable(error));
        return kOperationalError;
    }
    arguments.back() = view.FilePath();
    std::vector<char*> childArgv;
    for (QByteArray& argument : arguments)
        childArgv.push_back(argument.data());
    childArgv.push_back(nullptr);

    if (sPending) {
        view.Unmount();
        return kCancelled;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(kOperationalError);
        ::execv(checker.constData(), childArgv.data());
        ::_exit(kOperationalError);
    }
    int code = kOperationalError;
    if (child < 0) {
        std::fprintf(stderr, "e2fsck: cannot start %s: %s\n", checker.constData(), std::strerror(errno));
    } else {
        sChild = child;
        if (sPending)
            ::kill(child, sPending);
        int status = 0;
        pid_t ended = -1;
        do {
            ended = ::waitpid(child, &status, 0);
        } while (ended < 0 && errno == EINTR);
        sChild = 0;
        if (ended == child && WIFEXITED(status))
            code = WEXITSTATUS(status);
        else
            std::fprintf(stderr, "e2fsck: %s ended abnormally\n", checker.constData());
    }
    if (!view.Unmount()) {
        std::fprintf(stderr, "e2fsck: the parts of %s could not be synced\n", device.constData());
        code |= kOperationalError;
    }
    // A check that met a read or write error, or whose parts changed size
    // under it, has neither seen nor repaired the card as it is (the checker
    // takes a failed read for a damaged block and "repairs" it with zeros):
    // whatever the checker answered, the check failed.
    if (const int errors = view.IoErrors()) {
        std::fprintf(stderr, "e2fsck: %d reads or writes of the parts of %s failed during the check\n", errors,
                     device.constData());
        code |= kOperationalError;
    }
    const QByteArray resized = view.ResizedPart();
    if (!resized.isEmpty()) {
        std::fprintf(stderr, "e2fsck: %s changed its size during the check\n", resized.constData());
        code |= kOperationalError;
    }
    return code;
}
