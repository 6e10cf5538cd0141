// ReportToolRunner: does the system report's work in the Logs folder for the
// program, in a process of its own. The folder may be a home on a network
// file system that answers slowly or not at all; a call that waits on it
// then holds this process, never a thread of the program, which can end
// this one (and the tool it runs) or leave it behind without waiting.
//
//   ReportToolRunner run OUTPUT PARTIAL PROGRAM [ARGUMENT...]
//   ReportToolRunner files {read PATH | remove PATH}...
//
// run: when OUTPUT is there, says "present 0 0 0" and runs nothing.
// Otherwise it starts PROGRAM (a path, or a name looked up in PATH, never
// through a shell) with the arguments as its child, in a process group of
// its own, whose standard output is PARTIAL, opened by that child (created,
// truncated); its standard input and error are this process's. It says
// "tool <process id>" as soon as the child is there. When the tool ends by
// itself (its own exit, whatever the exit code), it says "moving" and
// renames PARTIAL to OUTPUT (replacing what is there; PARTIAL is removed
// when that fails). A tool ended by a signal leaves PARTIAL as it is; a
// tool whose exec failed leaves no PARTIAL. The last line says how it went:
//   present 0 0 0
//   unstarted <errno of the open or the exec> <errno of removing PARTIAL> 0
//   exited <exit code> <errno of the rename> <errno of removing PARTIAL>
//   signalled <signal number> 0 0
// An errno is 0 where the call worked or was not needed. Until "moving" the
// program may end the tool by killing its group; the group's number stays
// the tool's until then.
//
// files: takes the steps in the order given. "remove PATH" removes the file
// (one that is not there is fine) and says "removed <errno>"; "read PATH"
// says "read <errno> <length>" and then that many bytes: the file's first
// kReadCap bytes, or what could be read before a read failed (errno 0 when
// the file was read to its end or to the cap).
//
// Both end when the process that started them ends (PR_SET_PDEATHSIG; the
// program sets it before the exec too, so no moment is without it). A
// wrong command line says why on standard error and ends with exit code 2.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// What one read step keeps of a file: a report is a few hundred kilobytes;
// a file that is far larger (or never ends) is not read further.
constexpr std::size_t kReadCap = 16 * 1024 * 1024;

// Writes all of aData to standard output; false when the program no longer
// reads it.
bool WriteOut(const char* aData, std::size_t aSize)
{
    while (aSize > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, aData, aSize);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        aData += written;
        aSize -= std::size_t(written);
    }
    return true;
}

// Says "<word> <numbers...>" as one line.
void Tell(const char* aWord, std::initializer_list<long long> aNumbers)
{
    std::string line(aWord);
    for (const long long number : aNumbers)
        line += ' ' + std::to_string(number);
    line += '\n';
    if (!WriteOut(line.data(), line.size()))
        ::_exit(1);
}

// Says how the run went and ends.
[[noreturn]] void Say(const char* aWord, long long aA, long long aB, long long aC)
{
    Tell(aWord, {aA, aB, aC});
    ::_exit(0);
}

// errno of removing aPath; 0 when removed or not there.
int Remove(const char* aPath)
{
    return ::unlink(aPath) == 0 || errno == ENOENT ? 0 : errno;
}

// Execs aArgv[0] with its arguments: a name with a slash as it is, any other
// in the folders of PATH (an empty entry names no folder here: the working
// folder is never searched), as execvp does, but without handing a file that
// is not a program to a shell. Returns only when that failed, with errno
// set.
void Exec(char* const* aArgv)
{
    const char* program = aArgv[0];
    if (std::strchr(program, '/') != nullptr || *program == '\0') {
        ::execve(program, aArgv, environ);
        return;
    }
    const char* path = ::getenv("PATH");
    if (path == nullptr)
        path = "/bin:/usr/bin";
    bool denied = false;
    for (const char* at = path;;) {
        const char* end = ::strchrnul(at, ':');
        if (end > at) {
            const std::string candidate = std::string(at, std::size_t(end - at)) + '/' + program;
            ::execve(candidate.c_str(), aArgv, environ);
            switch (errno) {
            case EACCES:
                denied = true;
                break;
            case ENOENT:
            case ENOTDIR:
            case ESTALE:
            case ENODEV:
            case ETIMEDOUT:
            case ELOOP:
            case ENAMETOOLONG:
                break;
            default:
                return; // found, but it does not run
            }
        }
        if (*end == '\0')
            break;
        at = end + 1;
    }
    errno = denied ? EACCES : ENOENT;
}

// The tool's own process: its group, its death with the runner, its output,
// the tool. Writes what failed into aReport ('o': the open, 'x': the exec,
// then errno) and ends.
[[noreturn]] void RunTool(pid_t aRunner, int aReport, const char* aPartial, char* const* aArgv)
{
    const auto fail = [aReport](char aWhat) {
        const int error = errno;
        char record[1 + sizeof error];
        record[0] = aWhat;
        std::memcpy(record + 1, &error, sizeof error);
        while (::write(aReport, record, sizeof record) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    };
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != aRunner)
        ::_exit(127);
    const int output = ::open(aPartial, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (output < 0)
        fail('o');
    if (::dup2(output, STDOUT_FILENO) < 0)
        fail('o');
    ::close(output);
    Exec(aArgv);
    fail('x');
    ::_exit(127);
}

[[noreturn]] void Run(const char* aOutput, const char* aPartial, char* const* aArgv)
{
    struct stat there;
    if (::stat(aOutput, &there) == 0)
        Say("present", 0, 0, 0);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        Say("unstarted", errno, 0, 0);
    const pid_t runner = ::getpid();
    const pid_t tool = ::fork();
    if (tool < 0)
        Say("unstarted", errno, 0, 0);
    if (tool == 0) {
        ::close(report[0]);
        RunTool(runner, report[1], aPartial, aArgv);
    }
    // The tool's group is its own from here on, whichever of the two calls
    // comes first; the program ends the tool by that group.
    ::setpgid(tool, tool);
    ::close(report[1]);
    Tell("tool", {tool});
    char failure[1 + sizeof(int)];
    std::size_t got = 0;
    while (got < sizeof failure) {
        const ssize_t n = ::read(report[0], failure + got, sizeof failure - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(report[0]);

    // Waited for without collecting it first: the program may kill the
    // tool's group until it has read "moving", and until then the group's
    // number stays the tool's.
    siginfo_t info = {};
    while (::waitid(P_PID, id_t(tool), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    if (info.si_code == CLD_EXITED && got == 0)
        Tell("moving", {});
    int status = 0;
    while (::waitpid(tool, &status, 0) < 0 && errno == EINTR) {
    }
    if (got > 0) {
        int error = EIO;
        if (got == sizeof failure)
            std::memcpy(&error, failure + 1, sizeof error);
        // The exec failed after the open: the file is no report.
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

void Read(const char* aPath)
{
    const int fd = ::open(aPath, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        Tell("read", {errno, 0});
        return;
    }
    std::string content;
    int error = 0;
    char buffer[64 * 1024];
    while (content.size() < kReadCap) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kReadCap - content.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        content.append(buffer, std::size_t(n));
    }
    ::close(fd);
    Tell("read", {error, static_cast<long long>(content.size())});
    if (!WriteOut(content.data(), content.size()))
        ::_exit(1);
}

[[noreturn]] void Usage(const char* aWhy)
{
    const std::string text = std::string("ReportToolRunner: ") + aWhy
        + "\nusage: ReportToolRunner run OUTPUT PARTIAL PROGRAM [ARGUMENT...]\n"
          "       ReportToolRunner files {read PATH | remove PATH}...\n";
    while (::write(STDERR_FILENO, text.data(), text.size()) < 0 && errno == EINTR) {
    }
    ::_exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    // Ends with the program that started it (set before the exec as well).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The program's descriptors are not the tool's, and signals the
    // program's thread held back are the tool's to take.
    if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < 4096; ++fd)
            ::close(fd);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run") {
        if (argc < 5)
            Usage("run needs OUTPUT, PARTIAL and PROGRAM");
        Run(argv[2], argv[3], argv + 4);
    }
    if (mode == "files") {
        if (argc % 2 != 0)
            Usage("files needs a PATH after each step");
        for (int i = 2; i < argc; i += 2) {
            if (std::strcmp(argv[i], "read") != 0 && std::strcmp(argv[i], "remove") != 0)
                Usage("a step is read or remove");
        }
        for (int i = 2; i < argc; i += 2) {
            if (std::strcmp(argv[i], "remove") == 0)
                Tell("removed", {Remove(argv[i + 1])});
            else
                Read(argv[i + 1]);
        }
        return 0;
    }
    Usage("the first argument is run or files");
}
