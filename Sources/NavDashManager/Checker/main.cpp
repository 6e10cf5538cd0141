// The file-system checker that ships next to the program as "e2fsck".
//
// It takes the command line of the system's e2fsck and answers with its exit
// codes. A card image stored as numbered part files ("VORLIX.000",
// "VORLIX.001", ...) is checked as one image: the parts are presented as one
// file (ImagePartsView) and the system's e2fsck runs on that file with the
// same options, so that its repairs land in the parts that hold the blocks.
// Checking only the first part would see a truncated file system and "repair"
// it into ruin. A single-file image (or any other argument list) is handed to
// the system's e2fsck unchanged.
//
// Exit codes: those of the system's e2fsck; 8 (operational error) when the
// parts cannot be opened or presented, when the checker cannot be run or ends
// by a signal, or when the parts could not be synced afterwards.
// SIGTERM, SIGINT and SIGHUP are passed on to the running checker, which ends
// its work in order (e2fsck cancels at its next safe point); the view is then
// unmounted. Should this program be killed, the checker is killed with it
// and the mount goes too (auto_unmount).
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

// "VORLIX.000" is followed by "VORLIX.001": the name ends in three decimal
// digits after a non-digit (as the image channel reads it) and the part after
// it exists. The numbers go on in upper-case hexadecimal.
bool IsMultiPart(const QByteArray& aPath)
{
    const int size = aPath.size();
    if (size < 4 || (aPath.at(size - 4) >= '0' && aPath.at(size - 4) <= '9'))
        return false;
    bool ok = false;
    const int number = aPath.right(3).toInt(&ok, 10);
    if (!ok)
        return false;
    QByteArray next = aPath;
    next.replace(size - 3, 3, QByteArray::number(number + 1, 16).toUpper().rightJustified(3, '0'));
    return QFileInfo(QString::fromLocal8Bit(next)).exists();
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

    const QByteArray device = argc > 1 ? arguments.back() : QByteArray();
    if (device.isEmpty() || device.startsWith('-') || !IsMultiPart(device))
        return Exec(checker, arguments);

    const std::vector<QByteArray> options(arguments.begin() + 1, arguments.end() - 1);
    const bool readOnly = ReadOnlyCheck(options);

    struct sigaction action = {};
    action.sa_handler = PassOn;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);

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
    return code;
}
