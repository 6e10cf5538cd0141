// The package installer's job of the package manager, on its own, with a
// stand-in program: a stop before it starts starts nothing; a stop while it
// runs ends nothing and signals nothing (it runs to its end, in a session of
// its own, under flock holding the lock of the job's folder, and all it
// wrote, more than a pipe holds, is read, its files then removed). Where it
// runs: systemd's road only where init is systemd, as systemd tells it, with
// the exact command line of systemd-run (a unit of its own name, kept after
// its end, its output in the job's folder, flock holding the folder's lock,
// and systemd-inhibit where logind runs); otherwise flock and the program.
// What the manager says of a unit is read as the job's end only when the
// unit's main process has ended; who holds the job's folder after that is
// named.
#include "tst_PackageManagerJob.h"

#include "WaitUntil.h"
#include "ZipFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

QByteArray ReadAll(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool FolderHeld(const QString& aFolder)
{
    const int fd = ::open(QFile::encodeName(aFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

bool Alive(const QString& aPidFile)
{
    const pid_t pid = pid_t(ReadAll(aPidFile).trimmed().toInt());
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

StandInManager::StandInManager(const QString& aDir)
    : iDir(aDir)
{
    const QByteArray dir = QFile::encodeName(aDir);
    iReady = ZipFixture::WriteFile(
                 aDir + QStringLiteral("/systemd-run"),
                 "#!/bin/sh\nd='" + dir
                     + "'\n"
                       "for argument; do\n"
                       "  shift\n"
                       "  case $argument in\n"
                       "    --unit=*) unit=${argument#--unit=} ;;\n"
                       "    --property=StandardOutput=file:*) out=${argument#*file:} ;;\n"
                       "    --property=StandardError=file:*) err=${argument#*file:} ;;\n"
                       "    --) break ;;\n"
                       "  esac\n"
                       "done\n"
                       "echo \"run $unit\" >> \"$d/log\"\n"
                       "if [ -e \"$d/run-hangs\" ]; then echo $$ > \"$d/run-pid\"; trap '' TERM; exec sleep 600; fi\n"
                       "if [ -e \"$d/no-manager\" ]; then echo 'Failed to connect to bus: No such file or directory' >&2; exit 1; fi\n"
                       "drops=$(cat \"$d/run-drops\" 2>/dev/null || echo 0)\n"
                       "if [ \"$drops\" -gt 0 ]; then\n"
                       "  echo $((drops - 1)) > \"$d/run-drops\"\n"
                       "  echo 'Failed to start transient service unit: Message recipient disconnected from message bus "
                       "without replying' >&2\n"
                       "  exit 1\n"
                       "fi\n"
                       "state=\"$d/unit-$unit\"\n"
                       "if [ -e \"$state\" ]; then echo \"Unit $unit was already loaded\" >&2; exit 1; fi\n"
                       "printf 'LoadState=loaded\\nActiveState=active\\nSubState=running\\nExecMainCode=0\\n' > \"$state\"\n"
                       "( \"$@\" > \"$out\" 2> \"$err\"; status=$?\n"
                       "  if grep -q SubState=running \"$state\" 2>/dev/null; then\n"
                       "    printf 'LoadState=loaded\\nActiveState=active\\nSubState=exited\\nExecMainCode=1\\nExecMainStatus=%d\\n' "
                       "$status > \"$state\"\n"
                       "  fi ) < /dev/null > /dev/null 2>&1 &\n",
                 true)
        && ZipFixture::WriteFile(
            aDir + QStringLiteral("/systemctl"),
            "#!/bin/sh\nd='" + dir
                + "'\n"
                  "verb=$1\n"
                  "for unit; do :; done\n"
                  "echo \"$verb $unit\" >> \"$d/log\"\n"
                  "case $verb in\n"
                  "  show)\n"
                  "    if [ -e \"$d/show-hangs\" ]; then echo $$ > \"$d/show-pid\"; trap '' TERM; exec sleep 600; fi\n"
                  "    cat \"$d/unit-$unit\" 2>/dev/null || printf 'LoadState=not-found\\nActiveState=inactive\\n' ;;\n"
                  "  stop|reset-failed) rm -f \"$d/unit-$unit\" ;;\n"
                  "esac\n",
            true);
}

namespace {
// A stand-in of dpkg: it notes its session ("<pid> <session>") and that it
// runs, waits until the test lets it go on, writes a line of output and
// one of errors, notes that it ended, and ends with 3.
bool WriteStandInProgram(const QString& aPath)
{
    return ZipFixture::WriteFile(aPath,
                                 "#!/bin/sh\n"
                                 "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > \"$1/session.new\"\n"
                                 "mv \"$1/session.new\" \"$1/session\"\n"
                                 "while [ ! -e \"$1/go\" ]; do sleep 0.05; done\n"
                                 "echo output; echo 'E: an error' >&2\n"
                                 "sleep 0.3; : > \"$1/ended\"\n"
                                 "exit 3\n",
                                 true);
}
} // namespace

void tst_PackageManagerJob::aStopNeverEndsAStartedJob_data()
{
    // Whether the stop is asked for before the job starts its program, or
    // once the program runs; and whether the program then runs on past the
    // stop's grace.
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("outlives");
    QTest::newRow("a stop before it starts") << false << false;
    QTest::newRow("a stop while it runs, which then ends") << true << false;
    QTest::newRow("a stop while it runs on past the grace") << true << true;
}

void tst_PackageManagerJob::aStopNeverEndsAStartedJob()
{
    QFETCH(bool, running);
    QFETCH(bool, outlives);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The program says on its status channel that it sets up h1, notes its
    // process id and session, and any signal it gets; it waits until the
    // test lets it go on, then writes 256 KiB and a line of errors, and ends
    // with 3.
    const QString program = dir.filePath(QStringLiteral("dpkg"));
    QVERIFY(ZipFixture::WriteFile(program,
                                  "#!/bin/sh\n"
                                  "for signal in TERM INT HUP CONT PIPE; do trap \"echo $signal >> '$1/signalled'\" $signal; done\n"
                                  "echo 'processing: configure: h1' >&3\n"
                                  "echo $$ $(cut -d' ' -f6 /proc/$$/stat) $PPID > \"$1/session.new\"\n"
                                  "mv \"$1/session.new\" \"$1/session\"\n"
                                  "while [ ! -e \"$1/go\" ]; do sleep 0.05; done\n"
                                  "head -c 262144 /dev/zero | tr '\\0' x\n"
                                  "echo 'E: an error' >&2\n"
                                  "exit 3\n",
                                  true));
    const QString session = dir.filePath(QStringLiteral("session"));
    // The job's folder: its output files, and its lock.
    const QString folder = dir.filePath(QStringLiteral("job"));
    QVERIFY(QDir().mkpath(folder));
    std::atomic<bool> stop{!running};
    PackageManagerJob::Timings timings;
    timings.stopGraceMs = 1000;
    const PackageManagerJob job(program, {dir.path()}, QProcessEnvironment::systemEnvironment(), folder,
                                [&stop](bool) { return stop.load(); }, PackageManagerJob::Waiting(),
                                PackageManagerJob::Unanswered(), PackageManagerJob::Working(), PackageManagerJob::Road(),
                                PackageManagerJob::SystemManager(), PackageManagerJob::SystemKeeping(), timings,
                                {dir.filePath(QStringLiteral("lock"))});
    JobThread run(job);
    const SessionGuard guard(session, run, true);
    QElapsedTimer stopped;
    if (running) {
        QVERIFY(WaitUntil([&session] { return QFileInfo::exists(session); }, 30000));
        // The program holds the job's folder while it runs.
        QVERIFY(FolderHeld(folder));
        stop = true;
        stopped.start();
        // Asked to stop, the job lets the program go on as it would.
        if (!outlives)
            QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("go")), QByteArray()));
    }
    QVERIFY2(WaitUntil([&run] { return run.IsFinished(); }, 60000), "the job has not ended");
    const PackageManagerJob::Result result = run.Result();
    const QStringList files
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QFile signalled(dir.filePath(QStringLiteral("signalled")));
    if (outlives) {
        // Left to run once the grace had passed, what it was at noted; it
        // runs on, unsignalled, holding the job's folder, its files kept.
        qInfo("the job left the program %lld ms after the stop", stopped.elapsed());
        QVERIFY(stopped.elapsed() >= timings.stopGraceMs);
        QVERIFY(stopped.elapsed() < timings.stopGraceMs + 2000);
        QCOMPARE(result.outcome, PackageManagerJob::Result::Ran);
        QVERIFY(result.lost && result.leftRunning && result.stopCame);
        QCOMPARE(result.leftAt.package, QStringLiteral("h1"));
        QCOMPARE(result.leftAt.step, PackageManagerStatus::Step::SettingUp);
        QCOMPARE(result.leftAt.scriptMs, qint64(-1));
        QVERIFY(result.leftAt.atStepMs >= timings.stopGraceMs);
        QCOMPARE(files.size(), 3);
        QCOMPARE(::kill(pid_t(ReadAll(session).split(' ').first().toInt()), 0), 0);
        QVERIFY(FolderHeld(folder));
        QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("go")), QByteArray()));
        QVERIFY(WaitUntil([&folder] { return !FolderHeld(folder); }, 30000));
        QVERIFY2(!signalled.exists(), signalled.open(QIODevice::ReadOnly) ? signalled.readAll().constData() : "");
        return;
    }
    // Its files are gone, and so is its hold on the folder.
    QCOMPARE(files, QStringList());
    QVERIFY(!FolderHeld(folder));
    if (!running) {
        QCOMPARE(result.outcome, PackageManagerJob::Result::Stopped);
        QVERIFY(!QFileInfo::exists(session));
        return;
    }
    QCOMPARE(result.outcome, PackageManagerJob::Result::Ran);
    QVERIFY(result.stopCame && !result.lost);
    QCOMPARE(result.exitCode, 3);
    QVERIFY(!result.ok);
    // All of it was read, and kept: within what the job keeps of a stream's
    // start.
    QCOMPARE(result.output, QByteArray(262144, 'x'));
    QCOMPARE(result.errorOutput, QByteArray("E: an error\n"));
    QVERIFY2(!signalled.exists(), signalled.open(QIODevice::ReadOnly) ? signalled.readAll().constData() : "");
    // In a session of its own, which flock, its parent, leads.
    QFile ids(session);
    QVERIFY(ids.open(QIODevice::ReadOnly));
    const QList<QByteArray> pidSessionParent = ids.readAll().trimmed().split(' ');
    QCOMPARE(pidSessionParent.size(), 3);
    QCOMPARE(pidSessionParent.at(1), pidSessionParent.at(2));
    QVERIFY(pidSessionParent.at(1).toLongLong() != qint64(::getsid(0)));
}

void tst_PackageManagerJob::machineRoad_data()
{
    // What a run folder holds; process 1's name, its program and whether
    // its root is this process's own (else another folder: this process in
    // a chroot); and the road.
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("ownRoot");
    QTest::addColumn<bool>("systemd");
    QTest::addColumn<bool>("logind");
    const QString systemd = QStringLiteral("systemd");
    const QString program = QStringLiteral("/usr/lib/systemd/systemd");
    const QStringList system{QStringLiteral("systemd/system")};
    QTest::newRow("no systemd") << QStringList() << systemd << program << true << false << false;
    QTest::newRow("systemd's folders of a machine it does not run")
        << QStringList{QStringLiteral("systemd/users")} << systemd << program << true << false << false;
    QTest::newRow("systemd without logind") << system << systemd << program << true << true << false;
    QTest::newRow("systemd with logind")
        << QStringList{QStringLiteral("systemd/system"), QStringLiteral("systemd/seats")} << systemd << program << true
        << true << true;
    QTest::newRow("systemd's folder where init is another program (a container whose /run holds it)")
        << system << QStringLiteral("process_api") << QStringLiteral("/usr/bin/process_api") << true << false << false;
    QTest::newRow("init started by another name, its program systemd replaced by an upgrade")
        << system << QStringLiteral("init") << QStringLiteral("/usr/lib/systemd/systemd (deleted)") << true << true
        << false;
    QTest::newRow("systemd's folder and init, seen from a chroot") << system << systemd << program << false << false
                                                                  << false;
}

void tst_PackageManagerJob::machineRoad()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, name);
    QFETCH(QString, program);
    QFETCH(bool, ownRoot);
    QFETCH(bool, systemd);
    QFETCH(bool, logind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString run = dir.filePath(QStringLiteral("run"));
    for (const QString& folder : folders)
        QVERIFY(QDir(run).mkpath(folder));
    // Process 1 as a processes' folder shows it.
    const QString init = dir.filePath(QStringLiteral("proc/1"));
    QVERIFY(QDir().mkpath(init));
    QVERIFY(ZipFixture::WriteFile(init + QStringLiteral("/comm"), name.toUtf8() + '\n'));
    QCOMPARE(::symlink(QFile::encodeName(program).constData(), QFile::encodeName(init + QStringLiteral("/exe")).constData()),
             0);
    QVERIFY(QFile::link(ownRoot ? QStringLiteral("/") : dir.path(), init + QStringLiteral("/root")));
    const PackageManagerJob::Road road = PackageManagerJob::MachineRoad(run, dir.filePath(QStringLiteral("proc")));
    QCOMPARE(road.systemd, systemd);
    QCOMPARE(road.logind, logind);
}

void tst_PackageManagerJob::commandOnEachRoad_data()
{
    QTest::addColumn<bool>("systemd");
    QTest::addColumn<bool>("logind");
    QTest::addColumn<QStringList>("command");
    const QStringList unit{QStringLiteral("/usr/bin/systemd-run"),
                           QStringLiteral("--unit=rd-package-manager-0123456789abcdef.service"),
                           QStringLiteral("--quiet"),
                           QStringLiteral("--service-type=exec"),
                           QStringLiteral("--remain-after-exit"),
                           QStringLiteral("--property=KillMode=process"),
                           QStringLiteral("--description=The package manager, for an update of Rovanta Dizidov"),
                           QStringLiteral("--property=StandardOutput=file:/var/lib/rd/run-1/0123456789abcdef.output"),
                           QStringLiteral("--property=StandardError=file:/var/lib/rd/run-1/0123456789abcdef.errors"),
                           QStringLiteral("--setenv=PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                           QStringLiteral("--setenv=DEBIAN_FRONTEND=noninteractive"),
                           QStringLiteral("--setenv=LC_ALL=C.UTF-8"),
                           QStringLiteral("--property=UnsetEnvironment=LANGUAGE"),
                           QStringLiteral("--")};
    // flock holds the folder's lock and runs the rest as its child, which
    // does not get the lock's descriptor; a shell then opens the status
    // channel's file as descriptor 3 and runs the program, each word quoted
    // whole (a single quote in one too), without a "$".
    const QStringList locked{QStringLiteral("/usr/bin/flock"),
                             QStringLiteral("--shared"),
                             QStringLiteral("--close"),
                             QStringLiteral("/var/lib/rd/run-1"),
                             QStringLiteral("/bin/sh"),
                             QStringLiteral("-c"),
                             QStringLiteral("exec 3>>'/var/lib/rd/run-1/0123456789abcdef.status' && exec "
                                            "'/usr/bin/apt-get' 'install' '-o' 'DPkg::Pre-Invoke::=: > '\"'\"'/var/lib/rd/"
                                            "run-1/x'\"'\"' || :' '/var/lib/rd/run-1/a b.deb'")};
    const QStringList inhibitor{QStringLiteral("/usr/bin/systemd-inhibit"), QStringLiteral("--what=shutdown"),
                                QStringLiteral("--mode=block"), QStringLiteral("--who=Rovanta Dizidov"),
                                QStringLiteral("--why=An update of Rovanta Dizidov is being installed")};
    QTest::newRow("a session of its own") << false << false << locked;
    QTest::newRow("a unit of systemd's") << true << false << unit + locked;
    // The inhibitor outside flock: flock's exit status is the unit's.
    QTest::newRow("a unit of systemd's, holding logind's inhibitor") << true << true << unit + inhibitor + locked;
}

void tst_PackageManagerJob::commandOnEachRoad()
{
    QFETCH(bool, systemd);
    QFETCH(bool, logind);
    QFETCH(QStringList, command);
    // The variables a unit is given, as far as the environment has them;
    // nothing else of it.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/root"));
    PackageManagerJob::Road road;
    road.systemd = systemd;
    road.logind = logind;
    QCOMPARE(PackageManagerJob::Command(road, QStringLiteral("/var/lib/rd/run-1"), QStringLiteral("0123456789abcdef"),
                                        QStringLiteral("/usr/bin/apt-get"),
                                        {QStringLiteral("install"), QStringLiteral("-o"),
                                         QStringLiteral("DPkg::Pre-Invoke::=: > '/var/lib/rd/run-1/x' || :"),
                                         QStringLiteral("/var/lib/rd/run-1/a b.deb")},
                                        environment),
             command);
}

void tst_PackageManagerJob::readsTheUnitsEnd_data()
{
    // What systemctl show says of the unit (systemd 252's lines; ExecMainCode
    // 1: exited, 2: killed), and what the job reads from it.
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("exitCode");
    const int running = PackageManagerJob::UnitState::Running;
    const int ended = PackageManagerJob::UnitState::Ended;
    QTest::newRow("its program runs")
        << QByteArray("ExecMainCode=0\nExecMainStatus=0\nResult=success\nLoadState=loaded\nActiveState=active\n"
                      "SubState=running\n")
        << running << -1;
    QTest::newRow("its start is still queued")
        << QByteArray("Job=412\nExecMainCode=0\nExecMainStatus=0\nResult=success\nLoadState=loaded\n"
                      "ActiveState=inactive\nSubState=dead\n")
        << running << -1;
    QTest::newRow("it is being stopped")
        << QByteArray("ExecMainCode=0\nResult=success\nLoadState=loaded\nActiveState=deactivating\nSubState=stop-sigterm\n")
        << running << -1;
    QTest::newRow("its program ended with 0, the unit kept active")
        << QByteArray("ExecMainCode=1\nExecMainStatus=0\nResult=success\nLoadState=loaded\nActiveState=active\n"
                      "SubState=exited\n")
        << ended << 0;
    QTest::newRow("its program ended with 3, the unit failed")
        << QByteArray("ExecMainCode=1\nExecMainStatus=3\nResult=exit-code\nLoadState=loaded\nActiveState=failed\n"
                      "SubState=failed\n")
        << ended << 3;
    QTest::newRow("a signal ended its program")
        << QByteArray("ExecMainCode=2\nExecMainStatus=9\nResult=signal\nLoadState=loaded\nActiveState=failed\n"
                      "SubState=failed\n")
        << ended << -1;
    QTest::newRow("it ended before its program started")
        << QByteArray("ExecMainCode=0\nExecMainStatus=0\nResult=resources\nLoadState=loaded\nActiveState=failed\n"
                      "SubState=failed\n")
        << int(PackageManagerJob::UnitState::NeverRan) << -1;
    // The program's own exit statuses pass flock and systemd-inhibit (128 +
    // N for signal N); 200 to 243 are the manager's own, which could not set
    // the program up: it never ran.
    QTest::newRow("its program was killed by signal 9: flock's 137")
        << QByteArray("ExecMainCode=1\nExecMainStatus=137\nResult=exit-code\nLoadState=loaded\nActiveState=failed\n"
                      "SubState=failed\n")
        << ended << 137;
    QTest::newRow("its program could not be run (the manager's 203)")
        << QByteArray("ExecMainCode=1\nExecMainStatus=203\nResult=exit-code\nLoadState=loaded\nActiveState=failed\n"
                      "SubState=failed\n")
        << int(PackageManagerJob::UnitState::NeverRan) << 203;
    QTest::newRow("its credentials could not be set up (the manager's 243), its failure reset")
        << QByteArray("ExecMainCode=1\nExecMainStatus=243\nResult=success\nLoadState=loaded\nActiveState=inactive\n"
                      "SubState=dead\n")
        << int(PackageManagerJob::UnitState::NeverRan) << 243;
    QTest::newRow("its program ended with 199") << QByteArray("ExecMainCode=1\nExecMainStatus=199\nResult=exit-code\n"
                                                              "LoadState=loaded\nActiveState=failed\nSubState=failed\n")
                                                << ended << 199;
    QTest::newRow("its program ended with 244") << QByteArray("ExecMainCode=1\nExecMainStatus=244\nResult=exit-code\n"
                                                              "LoadState=loaded\nActiveState=failed\nSubState=failed\n")
                                                << ended << 244;
    QTest::newRow("it was stopped from outside while its program ran")
        << QByteArray("ExecMainCode=2\nExecMainStatus=15\nResult=success\nLoadState=loaded\nActiveState=inactive\n"
                      "SubState=dead\n")
        << int(PackageManagerJob::UnitState::Stopped) << -1;
    QTest::newRow("its failure was reset from outside")
        << QByteArray("ExecMainCode=1\nExecMainStatus=3\nResult=success\nLoadState=loaded\nActiveState=inactive\n"
                      "SubState=dead\n")
        << int(PackageManagerJob::UnitState::Stopped) << -1;
    QTest::newRow("the manager no longer has it")
        << QByteArray("ExecMainCode=0\nExecMainStatus=0\nResult=success\nLoadState=not-found\nActiveState=inactive\n"
                      "SubState=dead\n")
        << int(PackageManagerJob::UnitState::Gone) << -1;
    QTest::newRow("nothing readable") << QByteArray("Failed to get properties: Connection reset by peer\n")
                                      << int(PackageManagerJob::UnitState::Unknown) << -1;
}

void tst_PackageManagerJob::readsTheUnitsEnd()
{
    QFETCH(QByteArray, shown);
    QFETCH(int, phase);
    QFETCH(int, exitCode);
    const PackageManagerJob::UnitState state = PackageManagerJob::ReadUnitState(shown);
    QCOMPARE(int(state.phase), phase);
    QCOMPARE(state.exitCode, exitCode);
}

namespace {
// A job on systemd's road, through the stand-in manager of the folder
// aDir, of the stand-in program there, its folder "<aDir>/job", looking at a
// lock of the test's own (never at the machine's package database); ended as
// SessionGuard ends it (the program's session: the stand-in systemd-run's,
// or its own on the child's road).
struct StandInJob
{
    StandInJob(const QString& aDir, const StandInManager& aManager, std::atomic<bool>& aStop,
               const PackageManagerJob::Unanswered& aUnanswered = PackageManagerJob::Unanswered(),
               const PackageManagerJob::Waiting& aWaiting = PackageManagerJob::Waiting(),
               const PackageManagerJob::Timings& aTimings = PackageManagerJob::SystemTimings())
        : folder(aDir + QStringLiteral("/job"))
        , job(aDir + QStringLiteral("/dpkg"), {aDir}, QProcessEnvironment::systemEnvironment(), folder,
              [&aStop](bool) { return aStop.load(); }, aWaiting, aUnanswered, PackageManagerJob::Working(), Road(),
              aManager.Manager(), PackageManagerJob::SystemKeeping(), aTimings, {aDir + QStringLiteral("/lock")})
        , run(job)
        , guard(aDir + QStringLiteral("/session"), run, true)
    {
    }
    static PackageManagerJob::Road Road()
    {
        PackageManagerJob::Road road;
        road.systemd = true;
        return road;
    }
    const QString folder;
    const PackageManagerJob job;
    JobThread run;
    const SessionGuard guard;
};
} // namespace

void tst_PackageManagerJob::followsAStandInManager_data()
{
    // How the stand-in manager acts: how many starts it drops first, whether
    // systemd-run finds no manager, what happens to the unit from outside
    // while its program runs ("stopped": inactive, as a stop leaves it while
    // dpkg goes on; "removed": unloaded). Then what the job comes to: its
    // outcome, the exit code, whether it ended from outside, how many times
    // systemd-run was started, and what its error says.
    QTest::addColumn<int>("drops");
    QTest::addColumn<bool>("noManager");
    QTest::addColumn<QString>("outside");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("fromOutside");
    QTest::addColumn<int>("starts");
    QTest::addColumn<QString>("error");
    const int ran = PackageManagerJob::Result::Ran;
    QTest::newRow("started, followed to its end") << 0 << false << QString() << ran << 3 << false << 1 << QString();
    QTest::newRow("two starts dropped, the third followed to its end")
        << 2 << false << QString() << ran << 3 << false << 3 << QString();
    QTest::newRow("every start dropped")
        << 100 << false << QString() << int(PackageManagerJob::Result::NotStarted) << -1 << false << 3
        << QStringLiteral("Failed to start transient service unit: Message recipient disconnected from message bus "
                          "without replying");
    QTest::newRow("no manager to connect to: the program runs as a child")
        << 0 << true << QString() << ran << 3 << false << 1 << QString();
    QTest::newRow("stopped from outside while the program goes on")
        << 0 << false << QStringLiteral("stopped") << ran << -1 << true << 1 << QString();
    QTest::newRow("removed from outside while the program goes on")
        << 0 << false << QStringLiteral("removed") << ran << -1 << true << 1 << QString();
}

void tst_PackageManagerJob::followsAStandInManager()
{
    QFETCH(int, drops);
    QFETCH(bool, noManager);
    QFETCH(QString, outside);
    QFETCH(int, outcome);
    QFETCH(int, exitCode);
    QFETCH(bool, fromOutside);
    QFETCH(int, starts);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const StandInManager manager(dir.path());
    QVERIFY(manager.IsReady());
    QVERIFY(WriteStandInProgram(dir.filePath(QStringLiteral("dpkg"))));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("job"))));
    QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("run-drops")), QByteArray::number(drops)));
    if (noManager)
        QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("no-manager")), QByteArray()));
    std::atomic<bool> stop{false};
    StandInJob job(dir.path(), manager, stop);
    if (outcome == PackageManagerJob::Result::Ran) {
        QVERIFY(WaitUntil([&dir] { return QFileInfo::exists(dir.filePath(QStringLiteral("session"))); }, 30000));
        // What the manager is told from outside while the program runs on;
        // the program goes on once the job has seen it (a unit removed
        // twice).
        if (!outside.isEmpty()) {
            QVERIFY(!manager.StateFile().isEmpty());
            const int before = manager.Log().size();
            QVERIFY(outside == QLatin1String("removed")
                        ? QFile::remove(manager.StateFile())
                        : ZipFixture::WriteFile(manager.StateFile(), "LoadState=loaded\nActiveState=inactive\n"
                                                                     "SubState=dead\nExecMainCode=2\nExecMainStatus=15\n"));
            const int looks = outside == QLatin1String("removed") ? 2 : 1;
            QVERIFY(WaitUntil([&manager, before, looks] { return manager.Log().size() >= before + looks; }, 30000));
        }
        QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("go")), QByteArray()));
    }
    QVERIFY2(WaitUntil([&job] { return job.run.IsFinished(); }, 60000), "the job has not ended");
    const PackageManagerJob::Result result = job.run.Result();
    const QStringList log = manager.Log();
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.endedFromOutside, fromOutside);
    QVERIFY(!result.lost);
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
    // Every start names the same unit; each start after the first came once
    // the manager had said it has no such unit.
    const QStringList started = log.filter(QRegularExpression(QStringLiteral("^run ")));
    QCOMPARE(started.size(), starts);
    QStringList units = started;
    units.removeDuplicates();
    QCOMPARE(units.size(), 1);
    for (int line = 1; line < log.size(); ++line) {
        if (log.at(line).startsWith(QLatin1String("run ")))
            QCOMPARE(log.at(line - 1), QString(log.at(line)).replace(QLatin1String("run "), QLatin1String("show ")));
    }
    if (outcome == PackageManagerJob::Result::Ran) {
        // Its end was read only once the program had ended; its output, on
        // either road.
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("ended"))));
        QCOMPARE(result.output, QByteArray("output\n"));
        QCOMPARE(result.errorOutput, QByteArray("E: an error\n"));
        QCOMPARE(result.unit.isEmpty(), noManager);
        if (noManager)
            QCOMPARE(log, started);
        else
            QCOMPARE(result.unit, started.first().mid(4));
    }
    // Its files are gone, and so is every hold on its folder; the unit was
    // removed (or went) once its end was read: but for one left inactive,
    // which the manager lets go by itself once its cgroup is empty (the
    // stand-in has none).
    QCOMPARE(QDir(job.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
    QVERIFY(!FolderHeld(job.folder));
    QCOMPARE(manager.StateFile().isEmpty(), outside != QLatin1String("stopped"));
}

void tst_PackageManagerJob::aStopWhileTheManagerIsSilent_data()
{
    // Where the job is when a stop comes (the manager answering while the
    // program runs, which ends at once or runs on past the stop's grace;
    // systemd-run getting no answer; systemctl show getting none while the
    // program runs; the program going on, holding the job's folder, after
    // its unit was stopped from outside), whether the job said that the
    // manager does not answer (once, and whether it was to start the unit),
    // and whether it left the program to run (and whether the manager may
    // still start it).
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("told");
    QTest::addColumn<bool>("starting");
    QTest::addColumn<bool>("left");
    QTest::addColumn<bool>("startPending");
    QTest::newRow("the manager answers: the program runs to its end")
        << QStringLiteral("answers") << false << false << false << false;
    QTest::newRow("the manager answers: the program runs on past the grace")
        << QStringLiteral("outlives") << false << false << true << false;
    QTest::newRow("systemd-run gets no answer") << QStringLiteral("run") << true << true << true << true;
    QTest::newRow("systemctl show gets no answer while the program runs")
        << QStringLiteral("show") << true << false << true << false;
    QTest::newRow("the program holds the job's folder after a stop from outside")
        << QStringLiteral("held") << false << false << true << false;
}

void tst_PackageManagerJob::aStopWhileTheManagerIsSilent()
{
    QFETCH(QString, where);
    QFETCH(bool, told);
    QFETCH(bool, starting);
    QFETCH(bool, left);
    QFETCH(bool, startPending);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const StandInManager manager(dir.path());
    QVERIFY(manager.IsReady());
    QVERIFY(WriteStandInProgram(dir.filePath(QStringLiteral("dpkg"))));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("job"))));
    if (where == QLatin1String("run"))
        QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("run-hangs")), QByteArray()));
    std::mutex mutex;
    QList<QPair<QString, bool>> said;
    const PackageManagerJob::Unanswered unanswered = [&mutex, &said](const QString& aUnit, bool aStarting) {
        const std::lock_guard<std::mutex> locker(mutex);
        said << qMakePair(aUnit, aStarting);
    };
    const auto saidSoFar = [&mutex, &said] {
        const std::lock_guard<std::mutex> locker(mutex);
        return said;
    };
    // Whom it said it waits for after the unit's end.
    QStringList waited;
    const PackageManagerJob::Waiting waiting = [&mutex, &waited](const QString& aHolder, const QString& aUnit,
                                                                 PackageManagerJob::Holds aHolds, bool aLeft) {
        const std::lock_guard<std::mutex> locker(mutex);
        waited << QStringLiteral("%1|%2|%3|%4").arg(aHolder, aUnit).arg(int(aHolds)).arg(aLeft);
    };
    const auto waitedSoFar = [&mutex, &waited] {
        const std::lock_guard<std::mutex> locker(mutex);
        return waited;
    };
    std::atomic<bool> stop{false};
    PackageManagerJob::Timings timings;
    timings.stopGraceMs = where == QLatin1String("outlives") ? 1000 : timings.stopGraceMs;
    StandInJob job(dir.path(), manager, stop, unanswered, waiting, timings);
    const QString hung = dir.filePath(where == QLatin1String("run") ? QStringLiteral("run-pid") : QStringLiteral("show-pid"));
    if (where != QLatin1String("run")) {
        QVERIFY(WaitUntil([&dir] { return QFileInfo::exists(dir.filePath(QStringLiteral("session"))); }, 30000));
        QVERIFY(!manager.StateFile().isEmpty());
        if (where == QLatin1String("show"))
            QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("show-hangs")), QByteArray()));
        if (where == QLatin1String("held"))
            QVERIFY(ZipFixture::WriteFile(manager.StateFile(), "LoadState=loaded\nActiveState=inactive\nSubState=dead\n"
                                                               "ExecMainCode=2\nExecMainStatus=15\n"));
    }
    if (told) {
        QVERIFY(WaitUntil([&saidSoFar] { return !saidSoFar().isEmpty(); }, 30000));
        QVERIFY(Alive(hung));
    }
    const bool held = where == QLatin1String("held");
    if (held)
        QVERIFY(WaitUntil([&waitedSoFar] { return !waitedSoFar().isEmpty(); }, 30000));
    stop = true;
    if (!left)
        QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("go")), QByteArray()));
    QVERIFY2(WaitUntil([&job] { return job.run.IsFinished(); }, 30000), "the job has not ended");
    const PackageManagerJob::Result result = job.run.Result();
    QCOMPARE(result.outcome, PackageManagerJob::Result::Ran);
    QCOMPARE(result.lost, left);
    QCOMPARE(result.leftRunning, where == QLatin1String("outlives"));
    QCOMPARE(result.startPending, startPending);
    QVERIFY(result.stopCame);
    QVERIFY(!result.endedFromOutside);
    const QStringList units = manager.Log().filter(QRegularExpression(QStringLiteral("^run ")));
    QCOMPARE(units.size(), 1);
    QCOMPARE(result.unit, units.first().mid(4));
    // Said once, naming the unit; the tool that got no answer was ended.
    QCOMPARE(saidSoFar().size(), told ? 1 : 0);
    if (told) {
        QCOMPARE(saidSoFar().first().first, result.unit);
        QCOMPARE(saidSoFar().first().second, starting);
        QVERIFY(!Alive(hung));
    }
    // After the unit's end, the holder of the job's folder was named once
    // (flock, which still runs the program: the stand-in manager ended
    // nothing), and so it is in the result.
    QCOMPARE(waitedSoFar().size(), held ? 1 : 0);
    if (held) {
        const QStringList parts = waitedSoFar().first().split(QLatin1Char('|'));
        QVERIFY2(parts.value(0).startsWith(QLatin1String("flock, process ")), qPrintable(parts.value(0)));
        QCOMPARE(parts.value(1), result.unit);
        QCOMPARE(parts.value(2).toInt(), int(PackageManagerJob::Holds::Folder));
        QCOMPARE(parts.value(3), QStringLiteral("1"));
        QCOMPARE(result.leftHolder, parts.value(0));
        QCOMPARE(result.leftHolds, PackageManagerJob::Holds::Folder);
    } else {
        QCOMPARE(result.leftHolder, QString());
    }
    // A program left to run keeps its files (it may write them still); one
    // that ran to its end left none.
    const QStringList files
        = QDir(job.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(files.isEmpty(), !left);
    if (!left) {
        QCOMPARE(result.exitCode, 3);
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("ended"))));
    }
}

QTEST_GUILESS_MAIN(tst_PackageManagerJob)
