#include "ReportToolProcess.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// --- In the started process, between fork and its end ---------------------
// It is a copy of a program with many threads, of which only the one that
// started it is there: only calls that are safe after such a fork (plain
// system calls; no allocation, no locks, no atfork handlers).

// aValue in decimal at aOut; the end of what was written.
char* PutNumber(char* aOut, long aValue)
{
    char digits[24];
    int count = 0;
    unsigned long rest = aValue < 0 ? 0UL - static_cast<unsigned long>(aValue) : static_cast<unsigned long>(aValue);
    do {
        digits[count++] = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (aValue < 0)
        *aOut++ = '-';
    while (count > 0)
        *aOut++ = digits[--count];
    return aOut;
}

// Writes "<word> <numbers...>\n" to standard output (the program reads it).
void Tell(const char* aWord, std::initializer_list<long> aNumbers)
{
    char line[128];
    char* at = line;
    for (const char* c = aWord; *c; ++c)
        *at++ = *c;
    for (const long number : aNumbers) {
        *at++ = ' ';
        at = PutNumber(at, number);
    }
    *at++ = '\n';
    const char* from = line;
    while (from < at) {
        const ssize_t written = ::write(STDOUT_FILENO, from, size_t(at - from));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        from += written;
    }
}

// Says how the run ended ("<word> <a> <b> <c>") and ends the process.
[[noreturn]] void Say(const char* aWord, long aA, long aB, long aC)
{
    Tell(aWord, {aA, aB, aC});
    ::_exit(0);
}

// errno of removing aPath; 0 when removed or not there.
int Remove(const char* aPath)
{
    return ::unlink(aPath) == 0 || errno == ENOENT ? 0 : errno;
}

void CloseInherited()
{
    // The program's descriptors (among them the one through which the
    // program learns that this process has started) are not this one's.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (::close_range(STDERR_FILENO + 1, ~0U, 0) == 0)
        return;
#endif
    for (int fd = STDERR_FILENO + 1; fd < 4096; ++fd)
        ::close(fd);
}

pid_t ForkSafely()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return ::_Fork(); // no atfork handlers: the locks they take may be held by threads that are not here
#else
    return ::fork();
#endif
}

// The tool's own process: its output, its death with the process that
// started it, the tool. Writes what failed into aReport ('o': the open,
// 'x': the exec, then errno) and ends.
[[noreturn]] void RunTool(pid_t aStarter, int aReport, const char* aPartial, const char* aExecutable,
                          char* const* aArgv)
{
    auto fail = [aReport](char aWhat) {
        const int error = errno;
        char record[1 + sizeof error];
        record[0] = aWhat;
        const char* bytes = reinterpret_cast<const char*>(&error);
        for (size_t i = 0; i < sizeof error; ++i)
            record[1 + i] = bytes[i];
        while (::write(aReport, record, sizeof record) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    };
    // A group of its own, which the end takes as a whole; and the end of
    // the process that started it is its end too.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != aStarter)
        ::_exit(127);
    const int output = ::open(aPartial, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (output < 0)
        fail('o');
    if (::dup2(output, STDOUT_FILENO) < 0)
        fail('o');
    ::close(output);
    ::execve(aExecutable, aArgv, environ);
    fail('x');
    ::_exit(127);
}

[[noreturn]] void RunReport(const char* aOutput, const char* aPartial, const char* aExecutable, char* const* aArgv)
{
    // The program's signal handlers are not this process's (they would
    // write into the program's own pipes).
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction current;
        if (number == SIGKILL || number == SIGSTOP || ::sigaction(number, nullptr, &current) != 0)
            continue;
        if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
            struct sigaction plain = {};
            plain.sa_handler = SIG_DFL;
            ::sigaction(number, &plain, nullptr);
        }
    }
    CloseInherited();

    struct stat there;
    if (::stat(aOutput, &there) == 0)
        Say("present", 0, 0, 0);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        Say("unstarted", errno, 0, 0);
    const pid_t starter = ::getpid();
    const pid_t tool = ForkSafely();
    if (tool < 0)
        Say("unstarted", errno, 0, 0);
    if (tool == 0) {
        ::close(report[0]);
        RunTool(starter, report[1], aPartial, aExecutable, aArgv);
    }
    // The tool's group is its own from here on, whichever of the two calls
    // comes first; the program ends it by that group (End()).
    ::setpgid(tool, tool);
    ::close(report[1]);
    Tell("tool", {long(tool)});
    char failure[1 + sizeof(int)];
    size_t got = 0;
    while (got < sizeof failure) {
        const ssize_t n = ::read(report[0], failure + got, sizeof failure - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(report[0]);

    // Waited for without collecting it first: the program may still kill
    // the tool's group until it has read "moving", and until then the
    // group's number stays the tool's.
    siginfo_t info = {};
    while (::waitid(P_PID, id_t(tool), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    const bool exited = info.si_code == CLD_EXITED;
    if (exited && got == 0)
        Tell("moving", {});
    int status = 0;
    while (::waitpid(tool, &status, 0) < 0 && errno == EINTR) {
    }
    if (got > 0) {
        int error = EIO;
        if (got == sizeof failure) {
            char* bytes = reinterpret_cast<char*>(&error);
            for (size_t i = 0; i < sizeof error; ++i)
                bytes[i] = failure[1 + i];
        }
        // The exec failed after the open: the file is not a report.
        Say("unstarted", error, failure[0] == 'x' ? Remove(aPartial) : 0, 0);
    }
    if (!WIFEXITED(status))
        Say("signalled", WIFSIGNALED(status) ? WTERMSIG(status) : 0, 0, 0);
    const int code = WEXITSTATUS(status);
    if (::rename(aPartial, aOutput) != 0) {
        const int error = errno;
        Say("exited", code, error, Remove(aPartial));
    }
    Say("exited", code, 0, 0);
}

} // namespace

ReportToolProcess::ReportToolProcess(const QString& aProgram, const QStringList& aArguments, const QString& aOutput,
                                     const QString& aPartialOutput, QObject* aParent)
    : ChildProcess(aParent)
    , iProgramName(aProgram)
    , iOutputName(aOutput)
    , iPartialName(aPartialOutput)
    , iOutput(QFile::encodeName(aOutput))
    , iPartial(QFile::encodeName(aPartialOutput))
{
    // A name without a folder is looked up in PATH here, as QProcess would
    // (once: QProcess then has the path); one not found fails in the exec.
    QString executable = aProgram;
    if (!aProgram.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(aProgram);
        if (!found.isEmpty())
            executable = found;
    }
    setProgram(executable);
    setArguments(aArguments);
    setStandardInputFile(QProcess::nullDevice());
    setStandardErrorFile(QProcess::nullDevice());
    iExecutable = QFile::encodeName(executable);
    iArgv.push_back(iExecutable.data());
    for (const QString& argument : aArguments)
        iArguments.append(argument.toLocal8Bit());
    for (QByteArray& argument : iArguments)
        iArgv.push_back(argument.data());
    iArgv.push_back(nullptr);
    // The tool's number comes first, while it runs.
    connect(this, &QProcess::readyReadStandardOutput, this, [this] {
        iSaid += readAllStandardOutput();
        if (iTool == 0 && iSaid.startsWith("tool ") && iSaid.contains('\n'))
            iTool = iSaid.mid(5, iSaid.indexOf('\n') - 5).toLongLong();
    });
}

ReportToolProcess::~ReportToolProcess() = default;

void ReportToolProcess::End()
{
    if (state() == QProcess::NotRunning)
        return;
    // What the process has said and Qt has not read yet (the tool's number).
    waitForReadyRead(0);
    if (iTool > 0 && !Moving()) {
        // The tool's group; the process goes once the tool has gone, and
        // moves nothing into place.
        ::kill(-pid_t(iTool), SIGKILL);
        ::kill(pid_t(iTool), SIGKILL);
        return;
    }
    // No tool yet (a tool it starts from now on dies with it), or one that
    // has ended by itself while its output moves into place.
    KillGroup();
}

QString ReportToolProcess::Program() const
{
    return iProgramName;
}

QString ReportToolProcess::Output() const
{
    return iOutputName;
}

QString ReportToolProcess::PartialOutput() const
{
    return iPartialName;
}

qint64 ReportToolProcess::ToolProcessId() const
{
    return iTool;
}

bool ReportToolProcess::Moving() const
{
    return iSaid.contains("\nmoving\n");
}

ReportToolProcess::Outcome ReportToolProcess::ReadOutcome()
{
    iSaid += readAllStandardOutput();
    return ParseOutcome(iSaid);
}

ReportToolProcess::Outcome ReportToolProcess::ParseOutcome(const QByteArray& aSaid)
{
    Outcome outcome;
    QList<QByteArray> lines = aSaid.split('\n');
    // The last line is whole when the text ends with a line end.
    if (lines.size() < 2 || !lines.last().isEmpty())
        return outcome;
    lines.removeLast();
    if (!lines.isEmpty() && lines.first().startsWith("tool "))
        lines.removeFirst();
    if (!lines.isEmpty() && lines.first() == "moving")
        lines.removeFirst();
    if (lines.size() != 1)
        return outcome;
    const QList<QByteArray> words = lines.first().split(' ');
    if (words.size() != 4)
        return outcome;
    long numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        numbers[i] = words.at(i + 1).toLong(&ok);
        if (!ok)
            return outcome;
    }
    const QByteArray& word = words.at(0);
    if (word == "present") {
        outcome.kind = Outcome::Present;
    } else if (word == "unstarted") {
        outcome.kind = Outcome::Unstarted;
        outcome.error = int(numbers[0]);
        outcome.removeError = int(numbers[1]);
    } else if (word == "exited") {
        outcome.kind = Outcome::Exited;
        outcome.code = int(numbers[0]);
        outcome.renameError = int(numbers[1]);
        outcome.removeError = int(numbers[2]);
    } else if (word == "signalled") {
        outcome.kind = Outcome::Signalled;
        outcome.code = int(numbers[0]);
    }
    return outcome;
}

void ReportToolProcess::setupChildProcess()
{
    ChildProcess::setupChildProcess();
    RunReport(iOutput.constData(), iPartial.constData(), iExecutable.constData(), iArgv.data());
}
