// The package installer's job of the package manager (tst_PackageManagerJob.h):
// what it keeps of a program's output (its first and last lines, the lines
// between sent to a system log of the test's as they come, counted), its
// memory while a program prints 64 MiB, and what a program its program
// leaves running holds (no lock of the job's folder, on either road, and the
// job ends without waiting for it).
#include "tst_PackageManagerJob.h"

#include "ProcessStatus.h"
#include "WaitUntil.h"
#include "ZipFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// A system log of the test's own: a datagram socket at aPath, read on a
// thread of its own until the object goes; the messages as they came.
class LogListener
{
public:
    explicit LogListener(const QString& aPath)
    {
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(aPath);
        if (size_t(path.size()) >= sizeof address.sun_path)
            return;
        std::copy(path.constBegin(), path.constEnd(), address.sun_path);
        iFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (iFd < 0 || ::bind(iFd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0)
            return;
        iThread = std::thread([this] {
            char buffer[8192];
            while (!iStop.load()) {
                struct pollfd ready = {iFd, POLLIN, 0};
                if (::poll(&ready, 1, 50) <= 0)
                    continue;
                const ssize_t got = ::recv(iFd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    const std::lock_guard<std::mutex> locker(iMutex);
                    iMessages.emplace_back(buffer, size_t(got));
                }
            }
        });
    }
    ~LogListener()
    {
        iStop = true;
        if (iThread.joinable())
            iThread.join();
        if (iFd >= 0)
            ::close(iFd);
    }
    bool IsReady() const { return iThread.joinable(); }
    // Copies of their own (no data the thread shares).
    QList<QByteArray> Messages() const
    {
        const std::lock_guard<std::mutex> locker(iMutex);
        QList<QByteArray> messages;
        for (const std::string& message : iMessages)
            messages << QByteArray(message.data(), int(message.size()));
        return messages;
    }

private:
    int iFd = -1;
    std::atomic<bool> iStop{false};
    mutable std::mutex iMutex;
    std::vector<std::string> iMessages;
    std::thread iThread;
};

// A job of aProgram (its arguments aArguments) on the child's road or,
// through the stand-in manager of aDir, on systemd's road, keeping what
// aKeeping says, looking at a lock of the test's own.
PackageManagerJob MakeJob(const QString& aDir, bool aSystemd, const QString& aProgram, const QStringList& aArguments,
                          const PackageManagerJob::Keeping& aKeeping, const StandInManager& aManager)
{
    PackageManagerJob::Road road;
    road.systemd = aSystemd;
    return PackageManagerJob(aProgram, aArguments, QProcessEnvironment::systemEnvironment(),
                             aDir + QStringLiteral("/job"), [](bool) { return false; }, PackageManagerJob::Waiting(),
                             PackageManagerJob::Unanswered(), PackageManagerJob::Working(), road, aManager.Manager(),
                             aKeeping, PackageManagerJob::SystemTimings(), {aDir + QStringLiteral("/lock")});
}

// What a kept text says of the lines left out: how many, their bytes, and
// how many of them the log took (-1: no such line).
struct LeftOut
{
    qint64 lines = -1;
    qint64 bytes = -1;
    qint64 logged = -1;
};
LeftOut LeftOutOf(const QByteArray& aKept)
{
    static const QRegularExpression kSaid(
        QStringLiteral("\n\\((\\d+) more lines \\((\\d+) bytes\\) (went to the system log|were left out here; the "
                       "system log did not take them|were left out here; the system log took (\\d+) of them)\\.\\)\n"));
    const QRegularExpressionMatch said = kSaid.match(QString::fromUtf8(aKept));
    LeftOut left;
    if (!said.hasMatch())
        return left;
    left.lines = said.captured(1).toLongLong();
    left.bytes = said.captured(2).toLongLong();
    left.logged = said.captured(3).startsWith(QLatin1String("went")) ? left.lines
        : said.captured(4).isEmpty()                                  ? 0
                                                                      : said.captured(4).toLongLong();
    return left;
}

} // namespace

void tst_PackageManagerJob::keepsTheFirstAndLastLines_data()
{
    QTest::addColumn<bool>("systemd");
    QTest::newRow("a session of its own") << false;
    QTest::newRow("a unit of the stand-in manager") << true;
}

void tst_PackageManagerJob::keepsTheFirstAndLastLines()
{
    QFETCH(bool, systemd);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const StandInManager manager(dir.path());
    QVERIFY(manager.IsReady());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("job"))));
    const LogListener log(dir.filePath(QStringLiteral("log-socket")));
    QVERIFY(log.IsReady());
    // Two lines on its status channel, 30 lines of output and 30 of
    // errors, then, once the test lets it go on, a line of 5000 bytes
    // without its end.
    const QString program = dir.filePath(QStringLiteral("dpkg"));
    QVERIFY(ZipFixture::WriteFile(program,
                                  "#!/bin/sh\n"
                                  "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > \"$1/session\"\n"
                                  "echo 'processing: configure: h1' >&3\n"
                                  "printf 'status: h1 : error : it failed' >&3\n"
                                  "for n in $(seq 1 30); do echo \"out $n\"; echo \"err $n\" >&2; done\n"
                                  "while [ ! -e \"$1/go\" ]; do sleep 0.05; done\n"
                                  "head -c 5000 /dev/zero | tr '\\0' z >&2\n",
                                  true));
    PackageManagerJob::Keeping keeping;
    keeping.bounds.headLines = 3;
    keeping.bounds.headBytes = 1024;
    keeping.bounds.tailLines = 3;
    keeping.bounds.tailBytes = 6000;
    keeping.log = dir.filePath(QStringLiteral("log-socket"));
    const PackageManagerJob job = MakeJob(dir.path(), systemd, program, {dir.path()}, keeping, manager);
    JobThread run(job);
    const SessionGuard guard(dir.filePath(QStringLiteral("session")), run, true);

    // The lines between the first and the last reach the log as they come,
    // while the program still runs.
    const QByteArray tag = "PackageInstaller[" + QByteArray::number(::getpid()) + "]: ";
    QVERIFY2(WaitUntil([&log, &tag] {
                 const QList<QByteArray> messages = log.Messages();
                 return std::any_of(messages.cbegin(), messages.cend(), [&tag](const QByteArray& aMessage) {
                     return aMessage.endsWith(tag + "dpkg output: out 4");
                 });
             }, 30000),
             log.Messages().value(0).constData());
    QVERIFY(!run.IsFinished());
    QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("go")), QByteArray()));
    QVERIFY2(WaitUntil([&run] { return run.IsFinished(); }, 60000), "the job has not ended");
    const PackageManagerJob::Result result = run.Result();
    QCOMPARE(result.outcome, PackageManagerJob::Result::Ran);
    QCOMPARE(result.exitCode, 0);
    // The status channel, its last line without an end too.
    QVERIFY(result.status.DpkgRan());
    QCOMPARE(result.status.Package(), QStringLiteral("h1"));
    QCOMPARE(result.status.Errors().size(), 1);
    QCOMPARE(result.status.Errors().first().words, QStringLiteral("it failed"));

    // The first three lines and the last three, as the program wrote them
    // (the line without an end counts as pieces of at most 2048 bytes);
    // between them, how many were left out.
    const QByteArray zs(5000, 'z');
    const LeftOut outputLeft = LeftOutOf(result.output);
    const LeftOut errorsLeft = LeftOutOf(result.errorOutput);
    QVERIFY2(result.output.startsWith("out 1\nout 2\nout 3\n(24 more lines (162 bytes) ")
                 && result.output.endsWith(".)\nout 28\nout 29\nout 30\n"),
             result.output.constData());
    QVERIFY2(result.errorOutput.startsWith("err 1\nerr 2\nerr 3\n(27 more lines (183 bytes) ")
                 && result.errorOutput.endsWith(".)\n" + zs),
             result.errorOutput.constData());
    QCOMPARE(outputLeft.lines, 24);
    QCOMPARE(errorsLeft.lines, 27);

    // What the log took: the lines left out, in their order, as many as the
    // kept text says (a log whose queue is full drops lines rather than
    // hold the job up), once the listener has read them all.
    QTRY_COMPARE_WITH_TIMEOUT(qint64(log.Messages().size()), outputLeft.logged + errorsLeft.logged, 10000);
    QByteArrayList logged;
    for (const QByteArray& message : log.Messages()) {
        QVERIFY2(QRegularExpression(QStringLiteral("^<14>[A-Z][a-z]{2} [ 1-3][0-9] \\d\\d:\\d\\d:\\d\\d "))
                     .match(QString::fromLatin1(message))
                     .hasMatch(),
                 message.constData());
        QVERIFY2(message.contains(tag), message.constData());
        logged << message.mid(message.indexOf(tag) + tag.size());
    }
    QByteArrayList expected;
    for (int n = 4; n <= 27; ++n)
        expected << "dpkg output: out " + QByteArray::number(n);
    for (int n = 4; n <= 30; ++n)
        expected << "dpkg errors: err " + QByteArray::number(n);
    int at = 0;
    for (const QByteArray& line : logged) {
        while (at < expected.size() && expected.at(at) != line)
            ++at;
        QVERIFY2(at < expected.size(), line.constData());
        ++at;
    }
    QCOMPARE(QDir(dir.filePath(QStringLiteral("job"))).entryList(QDir::Files), QStringList());
}

void tst_PackageManagerJob::staysSmallWhateverTheProgramPrints()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const StandInManager manager(dir.path());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("job"))));
    // 64 MiB of lines on the error output (57 bytes each), then one line of
    // its own, as a maintainer script that floods it before dpkg says it
    // failed.
    const QString program = dir.filePath(QStringLiteral("dpkg"));
    QVERIFY(ZipFixture::WriteFile(program,
                                  "#!/bin/sh\n"
                                  "yes 'a line of a maintainer script that prints far too much' | head -n 1177348 >&2\n"
                                  "echo 'E: the last line' >&2\n"
                                  "exit 1\n",
                                  true));
    // The system's bounds; no log listens there.
    PackageManagerJob::Keeping keeping;
    keeping.log = dir.filePath(QStringLiteral("no-log-here"));
    const PackageManagerJob job = MakeJob(dir.path(), false, program, {}, keeping, manager);
    // The peak of resident memory from now on.
    const int refs = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    QVERIFY(refs >= 0);
    QCOMPARE(::write(refs, "5", 1), ssize_t(1));
    ::close(refs);
    const qint64 before = StatusKiB(::getpid(), "VmRSS:");
    const PackageManagerJob::Result result = job.Run(QDeadlineTimer(60000));
    const qint64 grown = StatusKiB(::getpid(), "VmHWM:") - before;
    qInfo("64 MiB of error output: the process's peak grew by %lld KiB; %d bytes kept", grown,
          result.errorOutput.size());
    QCOMPARE(result.exitCode, 1);
    const OutputKeeper::Bounds bounds;
    QVERIFY(result.errorOutput.size() <= bounds.headBytes + bounds.tailBytes + 200);
    QVERIFY2(result.errorOutput.endsWith("a line of a maintainer script that prints far too much\nE: the last line\n"),
             result.errorOutput.right(200).constData());
    const LeftOut left = LeftOutOf(result.errorOutput);
    QVERIFY(left.lines > 1000000);
    QCOMPARE(left.logged, 0);
    QVERIFY2(result.errorOutput.contains(" were left out here; the system log did not take them.)\n"),
             result.errorOutput.left(2000).constData());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers' own memory (quarantine, shadow) hides the job's: the peak is not measured");
#else
    QVERIFY2(grown < 16 * 1024, qPrintable(QString::number(grown)));
#endif
}

void tst_PackageManagerJob::nothingItLeavesHoldsTheFolder_data()
{
    QTest::addColumn<bool>("systemd");
    QTest::newRow("a session of its own") << false;
    QTest::newRow("a unit of the stand-in manager") << true;
}

void tst_PackageManagerJob::nothingItLeavesHoldsTheFolder()
{
    QFETCH(bool, systemd);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const StandInManager manager(dir.path());
    QVERIFY(manager.IsReady());
    const QString folder = dir.filePath(QStringLiteral("job"));
    QVERIFY(QDir().mkpath(folder));
    // The program leaves a program running that ignores SIGTERM and keeps
    // its output and error output, as a daemon a maintainer script starts;
    // the test ends it by its process id.
    const QString program = dir.filePath(QStringLiteral("dpkg"));
    QVERIFY(ZipFixture::WriteFile(program,
                                  "#!/bin/sh\n"
                                  "(trap '' TERM; exec sleep 6011) < /dev/null &\n"
                                  "echo $! > \"$1/daemon\"\n"
                                  "echo started\n",
                                  true));
    const QString daemonFile = dir.filePath(QStringLiteral("daemon"));
    struct Ended
    {
        QString file;
        ~Ended()
        {
            const pid_t pid = pid_t(ReadAll(file).trimmed().toInt());
            if (pid > 0)
                ::kill(pid, SIGKILL);
        }
    } ended{daemonFile};
    const PackageManagerJob job = MakeJob(dir.path(), systemd, program, {dir.path()}, PackageManagerJob::SystemKeeping(),
                                          manager);
    QElapsedTimer took;
    took.start();
    JobThread run(job);
    const bool finished = WaitUntil([&run] { return run.IsFinished(); }, 30000);
    const qint64 daemon = ReadAll(daemonFile).trimmed().toLongLong();
    qInfo("the job ended after %lld ms (%s); the program it left holds %d locks", took.elapsed(),
          finished ? "ended" : "not ended", LocksHeldBy(daemon));
    QVERIFY(daemon > 0);
    QVERIFY(Alive(daemonFile));
    // Nothing of the job holds the folder: the daemon holds no lock at all.
    QCOMPARE(LocksHeldBy(daemon), 0);
    QVERIFY(!FolderHeld(folder));
    QVERIFY2(finished, "the job waits for what its program left");
    const PackageManagerJob::Result result = run.Result();
    QCOMPARE(result.outcome, PackageManagerJob::Result::Ran);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, QByteArray("started\n"));
    QCOMPARE(result.leftHolder, QString());
}
