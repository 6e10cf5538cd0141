// The package installer's job of the package manager (tst_PackageManagerJob.h):
// what it keeps of a program's output (its first and last lines, the lines
// between sent to a system log of the test's as they come, counted, and the
// account of what became of them: taken, no log, more than a job sends, a log
// that never reads), its memory while a program prints 64 MiB, its files on
// disk while a program prints hundreds of megabytes (on either road, to a
// writer that appends too, and on the kinds of file system root's folder may
// be on, one that cannot punch holes among them), and what a program its
// program leaves running holds (no lock of the job's folder, on either road,
// and the job ends without waiting for it).
#include "tst_PackageManagerJob.h"

#include "LogListener.h"
#include "ProcessStatus.h"
#include "StallingFileSystem.h"
#include "WaitUntil.h"
#include "ZipFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>
#include <fcntl.h>
#include <dirent.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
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

// What a kept text says of the lines left out: how many, their bytes, how
// many of them the log took, why the others were not logged, and the bytes
// passed over unread (-1: no such line; no word of passing over: 0).
struct LeftOut
{
    qint64 lines = -1;
    qint64 bytes = -1;
    qint64 logged = -1;
    QString why;
    qint64 passed = -1;
};
LeftOut LeftOutOf(const QByteArray& aKept)
{
    static const QRegularExpression kSaid(QStringLiteral(
        "\\n\\((?:(\\d+) more lines \\((\\d+) bytes\\) (?:(went to the system log under the tag PackageInstaller)|were "
        "left out here and not logged: ([^;]*?)|were left out here; (\\d+) of them went to the system log under the "
        "tag PackageInstaller, \\d+ did not: ([^;]*?)))?(?:(?:; )?(\\d+) bytes more were passed over unread \\(written "
        "faster than the installer read\\))?\\.\\)\\n"));
    const QRegularExpressionMatch said = kSaid.match(QString::fromUtf8(aKept));
    LeftOut left;
    if (!said.hasMatch())
        return left;
    left.lines = said.captured(1).isEmpty() ? 0 : said.captured(1).toLongLong();
    left.bytes = said.captured(2).isEmpty() ? 0 : said.captured(2).toLongLong();
    left.logged = !said.captured(3).isEmpty() ? left.lines : !said.captured(5).isEmpty() ? said.captured(5).toLongLong() : 0;
    left.why = said.captured(4) + said.captured(6);
    left.passed = said.captured(7).isEmpty() ? 0 : said.captured(7).toLongLong();
    return left;
}

// The messages of a log of the test's, as the lines the job sent (after
// the tag).
QByteArrayList LoggedLines(const QList<QByteArray>& aMessages)
{
    const QByteArray tag = "PackageInstaller[" + QByteArray::number(::getpid()) + "]: ";
    QByteArrayList lines;
    for (const QByteArray& message : aMessages)
        lines << (message.contains(tag) ? message.mid(message.indexOf(tag) + tag.size()) : "(untagged) " + message);
    return lines;
}

// The most bytes on disk (st_blocks) any file in aFolder holds now.
qint64 MostOnDisk(const QString& aFolder)
{
    qint64 most = 0;
    DIR* folder = ::opendir(QFile::encodeName(aFolder).constData());
    if (!folder)
        return 0;
    while (const struct dirent* entry = ::readdir(folder)) {
        struct stat file = {};
        if (::fstatat(::dirfd(folder), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode))
            most = qMax<qint64>(most, qint64(file.st_blocks) * 512);
    }
    ::closedir(folder);
    return most;
}

// Runs aCommand; its error output when it fails, else empty.
QString Ran(const QString& aProgram, const QStringList& aArguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(aProgram, aArguments);
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return QString();
    return aProgram + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll()).trimmed();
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

    // What the log took: every line left out, in its order, once the
    // listener has read them all.
    QCOMPARE(outputLeft.logged, 24);
    QCOMPARE(errorsLeft.logged, 27);
    QTRY_COMPARE_WITH_TIMEOUT(log.Messages().size(), 24 + 27, 10000);
    for (const QByteArray& message : log.Messages())
        QVERIFY2(QRegularExpression(QStringLiteral("^<14>[A-Z][a-z]{2} [ 1-3][0-9] \\d\\d:\\d\\d:\\d\\d "))
                     .match(QString::fromLatin1(message))
                     .hasMatch(),
                 message.constData());
    QByteArrayList expectedOutput;
    QByteArrayList expectedErrors;
    for (int n = 4; n <= 27; ++n)
        expectedOutput << "dpkg output: out " + QByteArray::number(n);
    for (int n = 4; n <= 30; ++n)
        expectedErrors << "dpkg errors: err " + QByteArray::number(n);
    QByteArrayList loggedOutput;
    QByteArrayList loggedErrors;
    for (const QByteArray& line : LoggedLines(log.Messages()))
        (line.startsWith("dpkg output: ") ? loggedOutput : loggedErrors) << line;
    QCOMPARE(loggedOutput, expectedOutput);
    QCOMPARE(loggedErrors, expectedErrors);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("job"))).entryList(QDir::Files), QStringList());
}

void tst_PackageManagerJob::staysSmallWhateverTheProgramPrints()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const StandInManager manager(dir.path());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("job"))));
    // About 62 MiB of lines on the error output (55 bytes each), then one line of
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
    // Every byte kept, left out, or passed over (when the reader falls
    // behind).
    const QByteArray account = result.errorOutput.mid(result.errorOutput.indexOf("\n(") + 1);
    const qint64 kept = result.errorOutput.size() - account.left(account.indexOf(".)\n") + 3).size();
    QCOMPARE(kept + left.bytes + left.passed, qint64(1177348) * 55 + 17);
    QVERIFY(left.lines > 0);
    QCOMPARE(left.logged, 0);
    QCOMPARE(left.why, QStringLiteral("no system log takes them"));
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

void tst_PackageManagerJob::theAccountSaysWhatTheLogTook_data()
{
    // The log: none listens (0), one reads (1), one never reads (2); the most
    // lines a job sends there; how many of the 1000 lines left out it takes
    // (-1: those its queue holds), and why the rest are not logged.
    QTest::addColumn<int>("listener");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("logged");
    QTest::addColumn<QString>("why");
    QTest::newRow("a log that reads") << 1 << 5000 << 1000 << QString();
    QTest::newRow("no log listens") << 0 << 5000 << 0 << QStringLiteral("no system log takes them");
    QTest::newRow("more lines than a job sends") << 1 << 400 << 400
                                                 << QStringLiteral("more than the installer sends there");
    QTest::newRow("a log that never reads") << 2 << 5000 << -1
                                            << QStringLiteral("the system log did not take them in time");
}

void tst_PackageManagerJob::theAccountSaysWhatTheLogTook()
{
    QFETCH(int, listener);
    QFETCH(int, maxLines);
    QFETCH(int, logged);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const StandInManager manager(dir.path());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("job"))));
    std::unique_ptr<LogListener> log;
    if (listener != 0) {
        log.reset(new LogListener(dir.filePath(QStringLiteral("log-socket")), listener == 1 ? 0 : -1));
        QVERIFY(log->IsReady());
    }
    // A maintainer script's 3000 lines at once on the error output, then it
    // fails: with the system's bounds, 1000 kept at each end, 1000 left out.
    const QString program = dir.filePath(QStringLiteral("dpkg"));
    QVERIFY(ZipFixture::WriteFile(program, "#!/bin/sh\nseq -f 'line %g' 1 3000 >&2\nexit 1\n", true));
    PackageManagerJob::Keeping keeping;
    keeping.log = dir.filePath(QStringLiteral("log-socket"));
    keeping.logBounds.maxLines = maxLines;
    const PackageManagerJob job = MakeJob(dir.path(), false, program, {}, keeping, manager);
    QElapsedTimer took;
    took.start();
    const PackageManagerJob::Result result = job.Run(QDeadlineTimer(60000));
    const qint64 ms = took.elapsed();
    const LeftOut left = LeftOutOf(result.errorOutput);
    qInfo("3000 lines: the log took %lld of the 1000 left out; the job took %lld ms", left.logged, ms);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.errorOutput.startsWith("line 1\nline 2\n") && result.errorOutput.endsWith("line 3000\n"),
             result.errorOutput.left(100).constData());
    QCOMPARE(left.lines, 1000);
    QCOMPARE(left.passed, 0);
    QCOMPARE(left.why, why);
    if (logged >= 0)
        QCOMPARE(left.logged, qint64(logged));
    else
        QVERIFY2(left.logged < 1000, qPrintable(QString::number(left.logged)));
    if (listener == 1) {
        // Every line the account says the log took, in order, and only
        // those.
        QByteArrayList expected;
        for (int n = 1001; n <= 1000 + logged; ++n)
            expected << "dpkg errors: line " + QByteArray::number(n);
        QTRY_COMPARE_WITH_TIMEOUT(log->Messages().size(), logged, 10000);
        QCOMPARE(LoggedLines(log->Messages()), expected);
    }
    // A log that never reads holds the job up once, by a line's wait.
    if (listener == 2)
        QVERIFY2(ms < 1000 + 5000, qPrintable(QString::number(ms)));
}

void tst_PackageManagerJob::eachFileStaysSmallOnDisk_data()
{
    // Whether the program runs in a unit of the stand-in manager, whether its
    // error output appends, on which file system the job's folder lies (empty:
    // the test's own folder), and how many megabytes it prints.
    QTest::addColumn<bool>("systemd");
    QTest::addColumn<bool>("appends");
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<int>("megabytes");
    QTest::newRow("a session of its own") << false << false << QString() << 300;
    QTest::newRow("a unit of the stand-in manager") << true << false << QString() << 300;
    QTest::newRow("a writer that appends") << false << true << QString() << 300;
    QTest::newRow("tmpfs") << false << false << QStringLiteral("tmpfs") << 200;
    QTest::newRow("ext4, 64 MiB in all") << false << false << QStringLiteral("ext4") << 200;
    QTest::newRow("xfs") << false << false << QStringLiteral("xfs") << 200;
    QTest::newRow("btrfs") << false << false << QStringLiteral("btrfs") << 200;
    QTest::newRow("a file system without holes (FUSE)") << true << false << QStringLiteral("fuse") << 100;
}

void tst_PackageManagerJob::eachFileStaysSmallOnDisk()
{
    QFETCH(bool, systemd);
    QFETCH(bool, appends);
    QFETCH(QString, fileSystem);
    QFETCH(int, megabytes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const StandInManager manager(dir.path());
    const QString folder = dir.filePath(QStringLiteral("job"));
    QVERIFY(QDir().mkpath(folder));
    // Where the files' blocks are counted: a FUSE file system passes them on
    // to its backing folder, whose files hold them.
    QString blocks = folder;
    std::unique_ptr<StallingMount> fuse;
    struct Unmounted
    {
        QString at;
        ~Unmounted()
        {
            if (!at.isEmpty())
                ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
        }
    } unmounted;
    if (!fileSystem.isEmpty()) {
        if (::geteuid() != 0)
            QSKIP("mounting a file system needs root");
        const QString why = EnterPrivateMountNamespace();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        if (fileSystem == QLatin1String("fuse")) {
            fuse.reset(new StallingMount(folder, dir.filePath(QStringLiteral("control"))));
            const QString failed = fuse->Start({});
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            blocks = fuse->Backing();
        } else if (fileSystem != QLatin1String("tmpfs")) {
            // An image (sparse) of the least size its tools make.
            const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.") + fileSystem,
                                                                {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
            if (mkfs.isEmpty())
                QSKIP(qPrintable(QStringLiteral("mkfs.%1 is not installed").arg(fileSystem)));
            const qint64 size = fileSystem == QLatin1String("xfs") ? 320 << 20 : fileSystem == QLatin1String("btrfs") ? 128 << 20 : 64 << 20;
            const QString image = dir.filePath(QStringLiteral("image"));
            QFile file(image);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
            file.close();
            QString failed = Ran(mkfs, {fileSystem == QLatin1String("ext4") ? QStringLiteral("-Fq") : QStringLiteral("-fq"), image});
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            failed = Ran(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, folder});
            if (!failed.isEmpty())
                QSKIP(qPrintable(QStringLiteral("no loop device to mount %1 on: %2").arg(fileSystem, failed)));
            unmounted.at = folder;
        } else {
            QVERIFY2(::mount("rd-job", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64m") == 0,
                     std::strerror(errno));
            unmounted.at = folder;
        }
    }
    // Its first line, then the flood (lines of kLine bytes), then its last
    // line, on the error output (reopened to append where asked), and a line
    // of output.
    const qint64 kLine = 55;
    const QString program = dir.filePath(QStringLiteral("dpkg"));
    QVERIFY(ZipFixture::WriteFile(program,
                                  QByteArray("#!/bin/sh\n") + (appends ? "exec 2>>/dev/stderr\n" : "")
                                      + "echo 'the first line' >&2\necho output\n"
                                        "yes 'a line of a maintainer script that prints far too much' | head -n "
                                      + QByteArray::number(megabytes * 1000000 / kLine) + " >&2\n"
                                      + "echo 'the last line' >&2\n",
                                  true));
    PackageManagerJob::Keeping keeping;
    keeping.log = dir.filePath(QStringLiteral("no-log-here"));
    const PackageManagerJob job = MakeJob(dir.path(), systemd, program, {}, keeping, manager);
    // The files' blocks, looked at until the job ends.
    QElapsedTimer took;
    took.start();
    JobThread run(job);
    qint64 most = 0;
    while (!run.IsFinished() && took.elapsed() < 120000) {
        most = qMax(most, MostOnDisk(blocks));
        ::usleep(1000);
    }
    const PackageManagerJob::Result result = run.Result();
    const LeftOut left = LeftOutOf(result.errorOutput);
    qInfo("%d MB of error output: the most a file held on disk %lld KiB; the job took %lld ms; %lld bytes "
          "passed over",
          megabytes, most / 1024, took.elapsed(), left.passed);
    QCOMPARE(result.outcome, PackageManagerJob::Result::Ran);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, QByteArray("output\n"));
    // (Where the file system has no holes, a line written just as the file
    // is emptied is lost, and counted as passed over: the last one too.)
    QVERIFY2(result.errorOutput.startsWith("the first line\na line of")
                 && (result.errorOutput.endsWith("far too much\nthe last line\n")
                     || (fileSystem == QLatin1String("fuse") && left.passed > 0)),
             (result.errorOutput.left(100) + "..." + result.errorOutput.right(100)).constData());
    // Every byte the program wrote is kept, left out or passed over.
    const QByteArray account = result.errorOutput.mid(result.errorOutput.indexOf("\n(") + 1);
    const qint64 kept = result.errorOutput.size() - account.left(account.indexOf(".)\n") + 3).size();
    QCOMPARE(kept + left.bytes + left.passed, qint64(megabytes) * 1000000 / kLine * kLine + 15 + 14);
    QCOMPARE(MostOnDisk(blocks), 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // xfs and btrfs write a range back before they punch it: a reader slowed
    // down by the sanitizers frees more slowly than the program writes.
    if (fileSystem == QLatin1String("xfs") || fileSystem == QLatin1String("btrfs"))
        QSKIP("under the sanitizers the reader is slower than xfs's and btrfs's punch: the bound is not judged");
#endif
    QVERIFY2(most > 0 && most <= OutputFiles::kMostOnDisk, qPrintable(QString::number(most)));
}
