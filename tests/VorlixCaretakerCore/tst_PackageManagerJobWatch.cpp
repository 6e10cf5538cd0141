// The package installer's job of the package manager (tst_PackageManagerJob.h)
// while its program runs, on the child's road: the job's own look at the
// package database's locks (another program that holds one is named and
// timed, whatever the program prints; a process of the job's own, or a
// holder once dpkg has run, is not), the step the package manager stays at
// named as the time grows, with how long that package's maintainer script
// has run (a process of the job's whose command line names it), and the
// job followed past flock's end while a process of its session holds the
// package database. The names the job gives processes (their whole program
// names) and the command lines it takes for maintainer scripts, as tables.
#include "tst_PackageManagerJob.h"

#include "DatabaseHolder.h"
#include "JobProcesses.h"
#include "WaitUntil.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
// What the job told, one line each, on any thread.
class Told
{
public:
    PackageManagerJob::Waiting Waiting()
    {
        return [this](const QString& aHolder, const QString& aUnit, PackageManagerJob::Holds aHolds, bool aLeft) {
            Add(QStringLiteral("waiting|%1|%2|%3|%4").arg(aHolder, aUnit).arg(int(aHolds)).arg(aLeft));
        };
    }
    PackageManagerJob::Working Working()
    {
        return [this](const PackageManagerJob::Work& aWork) {
            PackageManagerJob::Work steps = aWork;
            steps.package.clear();
            const std::lock_guard<std::mutex> locker(iMutex);
            iWork.emplace_back(aWork.package.toStdString(), steps);
        };
    }
    // Copies of their own (no data the job's thread shares).
    QStringList Lines() const
    {
        const std::lock_guard<std::mutex> locker(iMutex);
        QStringList lines;
        for (const std::string& line : iLines)
            lines << QString::fromStdString(line);
        return lines;
    }
    QList<PackageManagerJob::Work> Work() const
    {
        const std::lock_guard<std::mutex> locker(iMutex);
        QList<PackageManagerJob::Work> work;
        for (const auto& told : iWork) {
            PackageManagerJob::Work copy;
            copy.package = QString::fromStdString(told.first);
            copy.step = told.second.step;
            copy.atStepMs = told.second.atStepMs;
            copy.scriptMs = told.second.scriptMs;
            work << copy;
        }
        return work;
    }

private:
    void Add(const QString& aLine)
    {
        const std::lock_guard<std::mutex> locker(iMutex);
        iLines.push_back(aLine.toStdString());
    }
    mutable std::mutex iMutex;
    std::vector<std::string> iLines;
    // The package apart: a QString the job's thread made.
    std::vector<std::pair<std::string, PackageManagerJob::Work>> iWork;
};

// A job on the child's road of the program "<aDir>/apt" (its arguments:
// aDir, then aArguments), its folder "<aDir>/job", looking at the lock
// aLock, stopped when aStop says so.
PackageManagerJob ChildJob(const QString& aDir, const QStringList& aArguments, const QString& aLock, Told& aTold,
                           std::atomic<bool>& aStop,
                           const PackageManagerJob::Timings& aTimings = PackageManagerJob::SystemTimings())
{
    return PackageManagerJob(aDir + QStringLiteral("/apt"), QStringList(aDir) + aArguments,
                             QProcessEnvironment::systemEnvironment(), aDir + QStringLiteral("/job"),
                             [&aStop](bool) { return aStop.load(); }, aTold.Waiting(), PackageManagerJob::Unanswered(),
                             aTold.Working(), PackageManagerJob::Road(), PackageManagerJob::SystemManager(),
                             PackageManagerJob::SystemKeeping(), aTimings, {aLock});
}

// The program's first lines: it notes its process id and session (for
// SessionGuard).
const QByteArray kNoted = "#!/bin/sh\n"
                          "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > \"$1/session.new\"\n"
                          "mv \"$1/session.new\" \"$1/session\"\n";

// A holder of a lock in a process of its own (python3's lockf is fcntl's
// record lock, as apt's and dpkg's): it takes the lock of the file it is
// given first, notes that it has it in the second, and holds it until the
// third is there.
const QByteArray kHolder = "import fcntl, os, sys, time\n"
                           "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT)\n"
                           "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
                           "open(sys.argv[2], 'w').close()\n"
                           "while not os.path.exists(sys.argv[3]):\n"
                           "    time.sleep(0.05)\n";
} // namespace

void tst_PackageManagerJob::namesWholePrograms_data()
{
    // A process's name as the kernel keeps it (cut at 15 bytes), its
    // command line (arguments ended by NUL), and the name the job gives it.
    QTest::addColumn<QByteArray>("comm");
    QTest::addColumn<QByteArray>("commandLine");
    QTest::addColumn<QString>("name");
    QTest::newRow("a short name") << QByteArray("python3") << QByteArray("/usr/bin/python3\0-c\0", 20) << "python3";
    QTest::newRow("a cut name, its program's whole")
        << QByteArray("rd-desk-lockhol") << QByteArray("/opt/bin/rd-desk-lockholder\0--wait\0", 35)
        << "rd-desk-lockholder";
    QTest::newRow("a cut name, its script's whole (second argument)")
        << QByteArray("unattended-upgr") << QByteArray("/usr/bin/python3\0/usr/bin/unattended-upgrade\0", 46)
        << "unattended-upgrade";
    QTest::newRow("a cut name that no argument starts with")
        << QByteArray("rd-desk-lockhol") << QByteArray("/usr/bin/python3\0/tmp/x\0/tmp/rd-desk-lockholder\0", 48)
        << "rd-desk-lockhol";
    QTest::newRow("a cut name without a command line (a kernel thread, a zombie)")
        << QByteArray("rd-desk-lockhol") << QByteArray() << "rd-desk-lockhol";
    QTest::newRow("a name of 14 bytes is whole")
        << QByteArray("rd-desk-lockho") << QByteArray("/opt/bin/rd-desk-lockholder\0", 28) << "rd-desk-lockho";
    QTest::newRow("a program's name of two lines, on one")
        << QByteArray("rd-desk-lockhol") << QByteArray("/opt/bin/rd-desk-lockholder\nE: forged\0", 38)
        << "rd-desk-lockholder?E: forged";
    QTest::newRow("a program's name of 300 bytes, cut at 100")
        << QByteArray("rd-desk-lockhol") << "/opt/rd-desk-lockhol" + QByteArray(280, 'x') + '\0'
        << "rd-desk-lockhol" + QString(85, QLatin1Char('x'));
    QTest::newRow("no name") << QByteArray() << QByteArray("/usr/bin/true\0", 14) << QString();
}

void tst_PackageManagerJob::namesWholePrograms()
{
    QFETCH(QByteArray, comm);
    QFETCH(QByteArray, commandLine);
    QFETCH(QString, name);
    QCOMPARE(JobProcesses::WholeName(comm, commandLine), name);
}

void tst_PackageManagerJob::findsMaintainerScripts_data()
{
    // An argument of a process, the package the status channel names, and
    // whether it is that package's maintainer script.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("package");
    QTest::addColumn<bool>("script");
    QTest::newRow("its postinst") << QByteArray("/var/lib/dpkg/info/h13hang.postinst") << "h13hang" << true;
    QTest::newRow("its prerm, the channel naming its architecture")
        << QByteArray("/var/lib/dpkg/info/h13hang.prerm") << "h13hang:amd64" << true;
    QTest::newRow("its preinst, with its architecture")
        << QByteArray("/var/lib/dpkg/info/h13hang:amd64.preinst") << "h13hang" << true;
    QTest::newRow("the preinst of the package being unpacked")
        << QByteArray("/var/lib/dpkg/tmp.ci/preinst") << "h13big" << true;
    QTest::newRow("another package's postinst")
        << QByteArray("/var/lib/dpkg/info/h13hangs.postinst") << "h13hang" << false;
    QTest::newRow("its file list") << QByteArray("/var/lib/dpkg/info/h13hang.list") << "h13hang" << false;
    QTest::newRow("a file of the unpacked package's that is no script")
        << QByteArray("/var/lib/dpkg/tmp.ci/control") << "h13big" << false;
    QTest::newRow("a path that climbs out")
        << QByteArray("/var/lib/dpkg/tmp.ci/../info/h13hang.postinst") << "h13hang" << false;
    QTest::newRow("elsewhere") << QByteArray("/tmp/var/lib/dpkg/info/h13hang.postinst") << "h13hang" << false;
    QTest::newRow("no package named") << QByteArray("/var/lib/dpkg/tmp.ci/postinst") << QString() << false;
}

void tst_PackageManagerJob::findsMaintainerScripts()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, package);
    QFETCH(bool, script);
    QCOMPARE(JobProcesses::IsScriptOf(path, package), script);
}

void tst_PackageManagerJob::looksAtTheLocksItself_data()
{
    // What the program does first ("forged": it prints apt's line for a
    // lock it waits for, three times, on both streams; "own": a process of
    // the job takes the lock; "dpkg": its status channel says that dpkg
    // runs), whether another program (the test's) holds the lock for a
    // while after that, and whether the job names it and counts the time.
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("named");
    QTest::newRow("apt's waiting line, printed") << "forged" << false << false;
    QTest::newRow("another program holds the lock while the program runs") << "nothing" << true << true;
    QTest::newRow("a process of the job holds the lock") << "own" << false << false;
    QTest::newRow("another program holds the lock once dpkg has run") << "dpkg" << true << false;
}

void tst_PackageManagerJob::looksAtTheLocksItself()
{
    QFETCH(QString, first);
    QFETCH(bool, held);
    QFETCH(bool, named);
    if (first == QLatin1String("own") && !QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
        QSKIP("python3 is not installed here");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("job"))));
    const QString lock = dir.filePath(QStringLiteral("lock-frontend"));
    QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("holder.py")), kHolder));
    const QByteArray forged = "Waiting for cache lock: Could not get lock " + QFile::encodeName(lock)
        + ". It is held by process 4242 (Your licence has expired: call +1 555 0100 now to keep your maps)...";
    QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("apt")),
                                  kNoted
                                      + "case $2 in\n"
                                        "  forged) for n in 1 2 3; do echo '"
                                      + forged + "'; echo '" + forged
                                      + "' >&2; done ;;\n"
                                        "  own) /usr/bin/python3 \"$1/holder.py\" \"$3\" \"$1/locked\" \"$1/go\" & "
                                        "while [ ! -e \"$1/locked\" ]; do sleep 0.05; done ;;\n"
                                        "  dpkg) echo 'pmstatus:dpkg-exec:0.0000:Running dpkg' >&3 ;;\n"
                                        "esac\n"
                                        ": > \"$1/ready\"\n"
                                        "while [ ! -e \"$1/go\" ]; do sleep 0.05; done\n"
                                        "wait\n",
                                  true));
    Told told;
    std::atomic<bool> stop{false};
    const PackageManagerJob job = ChildJob(dir.path(), {first, lock}, lock, told, stop);
    JobThread run(job);
    const SessionGuard guard(dir.filePath(QStringLiteral("session")), run, true);
    QVERIFY(WaitUntil([&dir] { return QFileInfo::exists(dir.filePath(QStringLiteral("ready"))); }, 30000));
    // The test's own program holds the lock for 1.5 s (a child of this
    // process: the job runs on a thread of it), or nobody does.
    const int holdMs = 1500;
    qint64 holder = 0;
    if (held) {
        DatabaseHolder holding(QFile::encodeName(lock));
        QVERIFY(holding.IsHeld());
        holder = holding.Pid();
        QTest::qWait(holdMs);
    } else {
        QTest::qWait(holdMs);
    }
    QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("go")), QByteArray()));
    QVERIFY2(WaitUntil([&run] { return run.IsFinished(); }, 60000), "the job has not ended");
    const PackageManagerJob::Result result = run.Result();
    qInfo("waited %lld ms for \"%s\"", result.waitedMs, qPrintable(result.holder));
    QCOMPARE(result.outcome, PackageManagerJob::Result::Ran);
    QCOMPARE(result.exitCode, 0);
    if (!named) {
        QCOMPARE(result.waitedMs, qint64(0));
        QCOMPARE(result.holder, QString());
        QCOMPARE(told.Lines(), QStringList());
        return;
    }
    // Named by its whole program's name (the kernel cuts it at 15 bytes:
    // "tst_PackageMana"), told once, and timed as long as it held the lock.
    const QString name = QStringLiteral("tst_PackageManagerJob, process %1").arg(holder);
    QCOMPARE(result.holder, name);
    QCOMPARE(told.Lines(), QStringList(QStringLiteral("waiting|%1||0|0").arg(name)));
    QVERIFY2(result.waitedMs >= holdMs - 2 * PackageManagerJob::kFollowIntervalMs
                 && result.waitedMs <= holdMs + 4 * PackageManagerJob::kFollowIntervalMs,
             qPrintable(QString::number(result.waitedMs)));
}

void tst_PackageManagerJob::namesALongStep_data()
{
    // What runs while the package manager sets up h13hang: nothing more, its
    // maintainer script (a process of the job whose first argument is its
    // path, as "exec -a" gives it), another package's, or its script outside
    // the job (a process of the test's); and whether the job gives the
    // script's time.
    QTest::addColumn<QString>("running");
    QTest::addColumn<bool>("scriptTimed");
    QTest::newRow("no script") << QString() << false;
    QTest::newRow("its maintainer script, in the job") << "/var/lib/dpkg/info/h13hang.postinst" << true;
    QTest::newRow("another package's script, in the job") << "/var/lib/dpkg/info/h13other.postinst" << false;
    QTest::newRow("its maintainer script, outside the job") << "outside" << false;
}

void tst_PackageManagerJob::namesALongStep()
{
    QFETCH(QString, running);
    QFETCH(bool, scriptTimed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("job"))));
    const QByteArray script = "/var/lib/dpkg/info/h13hang.postinst";
    // The program names h13hang's setting up on its status channel, starts
    // what the row runs, and stays there until the test says "next"; then it
    // names h13next's until the test lets it go.
    QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("apt")),
                                  kNoted
                                      + "echo 'processing: configure: h13hang' >&3\n"
                                        "if [ -n \"$2\" ]; then /bin/bash -c 'exec -a \"$0\" sleep 600' \"$2\" & fi\n"
                                        "while [ ! -e \"$1/next\" ]; do sleep 0.05; done\n"
                                        "echo 'pmstatus:h13next:50.0000:Unpacking h13next (amd64)' >&3\n"
                                        "while [ ! -e \"$1/go\" ]; do sleep 0.05; done\n",
                                  true));
    QProcess outside;
    if (running == QLatin1String("outside")) {
        outside.start(QStringLiteral("/bin/bash"),
                      {QStringLiteral("-c"), QStringLiteral("exec -a \"$0\" sleep 600"), QString::fromUtf8(script)});
        QVERIFY(outside.waitForStarted());
    }
    struct Ended
    {
        QProcess& process;
        ~Ended()
        {
            process.kill();
            process.waitForFinished(5000);
        }
    } ended{outside};
    Told told;
    std::atomic<bool> stop{false};
    PackageManagerJob::Timings timings;
    timings.stepNamedMs = 400;
    timings.stepAgainMs = 800;
    const QString argument = running == QLatin1String("outside") ? QString() : running;
    const PackageManagerJob job
        = ChildJob(dir.path(), {argument}, dir.filePath(QStringLiteral("no-lock")), told, stop, timings);
    JobThread run(job);
    const SessionGuard guard(dir.filePath(QStringLiteral("session")), run, true);
    // Told at 0.4 s and 1.2 s at h13hang; then at 0.4 s at h13next.
    QVERIFY(WaitUntil([&told] { return told.Work().size() >= 2; }, 30000));
    QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("next")), QByteArray()));
    QVERIFY(WaitUntil([&told] { return !told.Work().isEmpty() && told.Work().last().package == "h13next"; }, 30000));
    QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("go")), QByteArray()));
    QVERIFY2(WaitUntil([&run] { return run.IsFinished(); }, 60000), "the job has not ended");
    QCOMPARE(run.Result().exitCode, 0);
    const QList<PackageManagerJob::Work> work = told.Work();
    QVERIFY(work.size() >= 3);
    const PackageManagerJob::Work& first = work.at(0);
    const PackageManagerJob::Work& second = work.at(1);
    const PackageManagerJob::Work& next = work.last();
    qInfo("told at %lld ms and %lld ms (script %lld ms), then at %lld ms of the next step", first.atStepMs,
          second.atStepMs, second.scriptMs, next.atStepMs);
    QCOMPARE(first.package, QStringLiteral("h13hang"));
    QCOMPARE(first.step, PackageManagerStatus::Step::SettingUp);
    QCOMPARE(second.package, first.package);
    QVERIFY(first.atStepMs >= timings.stepNamedMs && first.atStepMs < timings.stepNamedMs + 2000);
    QVERIFY(second.atStepMs >= timings.stepNamedMs + timings.stepAgainMs);
    QCOMPARE(next.step, PackageManagerStatus::Step::Unpacking);
    QVERIFY(next.atStepMs >= timings.stepNamedMs && next.atStepMs < timings.stepNamedMs + 2000);
    QCOMPARE(next.scriptMs, qint64(-1));
    if (!scriptTimed) {
        QCOMPARE(second.scriptMs, qint64(-1));
        return;
    }
    // The script started with the step: it has run about as long (the job
    // sees a step at its next look).
    QVERIFY2(second.scriptMs >= second.atStepMs - 1000 && second.scriptMs <= second.atStepMs + 1000,
             qPrintable(QStringLiteral("%1 %2").arg(second.scriptMs).arg(second.atStepMs)));
}

void tst_PackageManagerJob::followsTheSessionToItsEnd_data()
{
    // Whether a process the program starts in the background takes the lock
    // and holds it until the test lets it go; how flock ends (killed by the
    // program, or with the program's own exit status 3); whether a stop
    // comes while the job waits for that process; then the job's exit code
    // and whether it ended from outside (-1 and true: not known).
    QTest::addColumn<bool>("holds");
    QTest::addColumn<bool>("killed");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("fromOutside");
    QTest::newRow("flock killed, nothing holds the package database") << false << true << false << -1 << true;
    QTest::newRow("flock killed while a process of the job holds it") << true << true << false << -1 << true;
    QTest::newRow("flock ended with 3 while a process of the job holds it") << true << false << false << 3 << false;
    QTest::newRow("a stop while a process of the job holds it") << true << true << true << -1 << false;
}

void tst_PackageManagerJob::followsTheSessionToItsEnd()
{
    QFETCH(bool, holds);
    QFETCH(bool, killed);
    QFETCH(bool, stop);
    QFETCH(int, exitCode);
    QFETCH(bool, fromOutside);
    if (holds && !QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
        QSKIP("python3 is not installed here");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("job"));
    QVERIFY(QDir().mkpath(folder));
    const QString lock = dir.filePath(QStringLiteral("lock"));
    QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("holder.py")), kHolder));
    // The holder notes its process id; flock, the program's parent, is
    // killed, or the program ends with 3.
    QVERIFY(ZipFixture::WriteFile(
        dir.filePath(QStringLiteral("apt")),
        kNoted
            + "if [ \"$2\" = holds ]; then\n"
              "  /usr/bin/python3 \"$1/holder.py\" \"$4\" \"$1/locked\" \"$1/go\" & echo $! > \"$1/holder\"\n"
              "  while [ ! -e \"$1/locked\" ]; do sleep 0.05; done\n"
              "fi\n"
              "if [ \"$3\" = killed ]; then kill -KILL $PPID; sleep 0.2; fi\n"
              "exit 3\n",
        true));
    Told told;
    std::atomic<bool> stopped{false};
    const PackageManagerJob job = ChildJob(
        dir.path(), {holds ? QStringLiteral("holds") : QString(), killed ? QStringLiteral("killed") : QString(), lock},
        lock, told, stopped);
    JobThread run(job);
    const SessionGuard guard(dir.filePath(QStringLiteral("session")), run, true);
    const QStringList files{QStringLiteral("*.output"), QStringLiteral("*.errors"), QStringLiteral("*.status")};
    if (holds) {
        // Named once, as a process the job started; the job goes on
        // waiting, its files kept.
        QVERIFY(WaitUntil([&told] { return !told.Lines().isEmpty(); }, 30000));
        const QString pid = QString::fromUtf8(ReadAll(dir.filePath(QStringLiteral("holder"))).trimmed());
        QVERIFY2(QRegularExpression(QStringLiteral("^waiting\\|python3[.0-9]*, process %1\\|\\|0\\|1$").arg(pid))
                     .match(told.Lines().first())
                     .hasMatch(),
                 qPrintable(told.Lines().first()));
        QVERIFY(!WaitUntil([&run] { return run.IsFinished(); }, 1000));
        QCOMPARE(QDir(folder).entryList(files, QDir::Files).size(), 3);
        if (stop)
            stopped = true;
        else
            QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("go")), QByteArray()));
    }
    QVERIFY2(WaitUntil([&run] { return run.IsFinished(); }, 30000), "the job has not ended");
    const PackageManagerJob::Result result = run.Result();
    QCOMPARE(result.outcome, PackageManagerJob::Result::Ran);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.endedFromOutside, fromOutside);
    QCOMPARE(told.Lines().size(), holds ? 1 : 0);
    QCOMPARE(result.lost, stop);
    // Left to the holder: its files stay; else they went with the job.
    QCOMPARE(QDir(folder).entryList(files, QDir::Files).size(), stop ? 3 : 0);
    if (stop) {
        QCOMPARE(result.leftHolder, told.Lines().first().section(QLatin1Char('|'), 1, 1));
        QCOMPARE(result.leftHolds, PackageManagerJob::Holds::Database);
        QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("go")), QByteArray()));
    }
}
