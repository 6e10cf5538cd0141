// The login-item helper's operations that no command reaches: removing a
// login item by name, the paths and URL of the older program, and running
// a program as a child process.
#include "BundleApplicationLaunch.h"
#include "LogindConsoleUser.h"
#include "MyVorlixLogin.h"
#include "PosixProcessIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <vector>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

// Handed to posix_spawn() below, so the child starts with this process's environment.
extern char** environ;

namespace {
const QString kOlderProgram = QStringLiteral("MyVorlixCK.app");
const QString kOlderProduct = QStringLiteral("VorlixLODGE3.app");
} // namespace

MyVorlixLogin::~MyVorlixLogin()
{
    // A program that has ended is reaped; one that runs goes on by itself.
    ChildStatus();
}

// The URL is the key: the name becomes a URL, and FindItem() compares its fully encoded text with
// the listed items. The match is removed through the same list object that supplied it.
bool MyVorlixLogin::removeStartUpItem(const QString& aBundleName)
{
    const QUrl url = getURL(aBundleName);
    // Testing openLoginItems first matters because calling an empty std::function throws, and
    // StartApp() below builds its context with an empty one.
    const std::unique_ptr<LoginItems> list = url.isValid() && iContext.openLoginItems ? iContext.openLoginItems() : nullptr;
    if (!list)
        return false;
    LoginItems::Item match;
    if (!FindItem(*list, url.toString(QUrl::FullyEncoded), match, nullptr))
        return false;
    iContext.log(QStringLiteral("removing login item for %1").arg(aBundleName));
    return list->Remove(match);
}

QString MyVorlixLogin::getURLPath(const QString& aBundleName)
{
    const QString folder = iContext.applicationsFolder;
    if (folder.isEmpty())
        return QString();
    // cleanPath() drops a trailing slash, so "/opt/" and "/opt" both give "/opt/MyVorlixCK.app"
    // for that name.
    return QStringLiteral("%1/%2").arg(QDir::cleanPath(folder), aBundleName);
}

QUrl MyVorlixLogin::getMyVorlixCKURL()
{
    return getURL(kOlderProgram);
}

QString MyVorlixLogin::getCaretakerURLPath()
{
    return getURLPath(kOlderProgram);
}

int MyVorlixLogin::removeVorlixLODGE3StartupItem()
{
    // The result is ignored on purpose: whether or not there was an item to remove, the answer is
    // about the other program.
    removeStartUpItem(kOlderProduct);
    return isStartupItem(kOlderProgram);
}

// Polls without blocking. iChild stays positive until waitpid() has reported the end, and then
// becomes -1, so one child is not waited for twice; later calls return the stored status.
int MyVorlixLogin::ChildStatus()
{
    if (iChild <= 0)
        return iChildStatus;
    int status = 0;
    const pid_t done = ::waitpid(pid_t(iChild), &status, WNOHANG);
    if (done == 0)
        return 0; // still running
    if (done == pid_t(iChild)) {
        // An exit with code 3 gives 3; an end by signal 9 gives 128 + 9 = 137, as shells report
        // it.
        iChildStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
    }
    // Reaped now, or by someone else before: it runs no more.
    iChild = -1;
    return iChildStatus;
}

int MyVorlixLogin::startApp(const QString& aProgramPath, const QString& aArgument)
{
    if (iChild > 0) {
        const int status = ChildStatus();
        if (iChild > 0)
            return 0; // the one started before still runs
        // ChildStatus() has just cleared iChild, so this call hands over the status and the next
        // one starts the program again.
        return status;
    }
    const QFileInfo program(aProgramPath);
    if (!program.isAbsolute() || !program.isFile() || !program.isExecutable()) {
        iContext.log(QStringLiteral("cannot start %1: not an executable program").arg(aProgramPath));
        return -1;
    }
    const QByteArray path = QFile::encodeName(program.absoluteFilePath());
    const QByteArray argument = aArgument.toLocal8Bit();
    // argv points into the two byte arrays, which therefore have to live until posix_spawn()
    // returns. The path doubles as argv[0], and the list must end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(path.constData())};
    if (!aArgument.isEmpty())
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn() returns the error number itself instead of setting errno, hence
    // strerror(error).
    const int error = ::posix_spawn(&child, path.constData(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        iContext.log(QStringLiteral("cannot start %1: %2").arg(aProgramPath, QString::fromLocal8Bit(std::strerror(error))));
        return -1;
    }
    iChild = long(child);
    iChildStatus = 0;
    // A program that has already ended is reaped here and its exit status returned at once, not on
    // the next call.
    return ChildStatus();
}

int StartApp(const QString& aProgramPath, const QString& aArgument)
{
    SystemLog log("VorlixCaretakerLoginMac");
    LogindConsoleUser console;
    PosixProcessIdentity identity;
    BundleApplicationLaunch launch;
    // The context holds references, so the four objects must be declared before the login object
    // and outlive it. startApp() uses nothing of the context but the log, so the empty members do
    // no harm. The child is remembered for this one call, so a second StartApp() starts the
    // program again.
    MyVorlixLogin login(MyVorlixLogin::Context{log, console, identity, launch, {}, QString(), {}});
    return login.startApp(aProgramPath, aArgument);
}
