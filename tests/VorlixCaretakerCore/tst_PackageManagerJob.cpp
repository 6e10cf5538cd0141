// The package installer's job of the package manager, on its own, with a
// stand-in program: a stop before it starts starts nothing; a stop while it
// runs ends nothing and signals nothing (it runs to its end, in a session of
// its own, holding the lock of the job's folder, and all it wrote, more
// than a pipe holds, is read, its files then removed). Where it runs:
// systemd's road only where init is systemd, as systemd tells it, with the
// exact command line of systemd-run (a unit of its own name, kept after its
// end, its output in the job's folder, flock holding the folder's lock, and
// systemd-inhibit where logind runs); otherwise the program itself. What the
// manager says of a unit is read as the job's end only when the unit's main
// process has ended.
#include "PackageManagerJob.h"
#include "WaitUntil.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
// Ends what a failed case left of the program's session, by its process id
// (the session's), and waits for the job's thread.
class SessionGuard
{
public:
    SessionGuard(const QString& aPidFile, QFuture<PackageManagerJob::Result>& aRun)
        : iPidFile(aPidFile)
        , iRun(aRun)
    {
    }
    ~SessionGuard()
    {
        QFile file(iPidFile);
        const pid_t pid = file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
        if (pid > 0 && !iRun.isFinished())
            ::kill(-pid, SIGKILL);
        iRun.waitForFinished();
    }
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

private:
    QString iPidFile;
    QFuture<PackageManagerJob::Result>& iRun;
};
} // namespace

class tst_PackageManagerJob : public QObject
{
    Q_OBJECT

private slots:
    void aStopNeverEndsAStartedJob_data();
    void aStopNeverEndsAStartedJob();
    void machineRoad_data();
    void machineRoad();
    void commandOnEachRoad_data();
    void commandOnEachRoad();
    void readsTheUnitsEnd_data();
    void readsTheUnitsEnd();
};

namespace {
// Whether someone holds the lock of the folder aFolder (flock): an
// exclusive lock cannot be taken now.
bool FolderHeld(const QString& aFolder)
{
    const int fd = ::open(QFile::encodeName(aFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}
} // namespace

void tst_PackageManagerJob::aStopNeverEndsAStartedJob_data()
{
    // Whether the stop is asked for before the job starts its program, or
    // once the program runs.
    QTest::addColumn<bool>("running");
    QTest::newRow("a stop before it starts") << false;
    QTest::newRow("a stop while it runs") << true;
}

void tst_PackageManagerJob::aStopNeverEndsAStartedJob()
{
    QFETCH(bool, running);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The program notes its process id and session, and any signal it
    // gets; it waits until the test lets it go on, then writes 256 KiB and a
    // line of errors, and ends with 3.
    const QString program = dir.filePath(QStringLiteral("dpkg"));
    QVERIFY(ZipFixture::WriteFile(program,
                                  "#!/bin/sh\n"
                                  "for signal in TERM INT HUP CONT PIPE; do trap \"echo $signal >> '$1/signalled'\" $signal; done\n"
                                  "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > \"$1/session.new\"\n"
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
    const PackageManagerJob job(program, {dir.path()}, QProcessEnvironment::systemEnvironment(), folder,
                                [&stop] { return stop.load(); }, PackageManagerJob::Waiting(),
                                PackageManagerJob::Road());
    QFuture<PackageManagerJob::Result> run = QtConcurrent::run([&job] { return job.Run(QDeadlineTimer(60000)); });
    const SessionGuard guard(session, run);
    if (running) {
        QVERIFY(WaitUntil([&session] { return QFileInfo::exists(session); }, 30000));
        // The program holds the job's folder while it runs.
        QVERIFY(FolderHeld(folder));
        stop = true;
        // Asked to stop, the job lets the program go on as it would.
        QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("go")), QByteArray()));
    }
    QVERIFY2(WaitUntil([&run] { return run.isFinished(); }, 60000), "the job has not ended");
    const PackageManagerJob::Result result = run.result();
    // Its files are gone, and so is its hold on the folder.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
    QVERIFY(!FolderHeld(folder));
    if (!running) {
        QCOMPARE(result.outcome, PackageManagerJob::Result::Stopped);
        QVERIFY(!QFileInfo::exists(session));
        return;
    }
    QCOMPARE(result.outcome, PackageManagerJob::Result::Ran);
    QVERIFY(result.stopCame);
    QCOMPARE(result.exitCode, 3);
    QVERIFY(!result.ok);
    QCOMPARE(result.output, QByteArray(262144, 'x'));
    QCOMPARE(result.errorOutput, QByteArray("E: an error\n"));
    QFile signalled(dir.filePath(QStringLiteral("signalled")));
    QVERIFY2(!signalled.exists(), signalled.open(QIODevice::ReadOnly) ? signalled.readAll().constData() : "");
    // The leader of a session of its own.
    QFile ids(session);
    QVERIFY(ids.open(QIODevice::ReadOnly));
    const QList<QByteArray> pidAndSession = ids.readAll().trimmed().split(' ');
    QCOMPARE(pidAndSession.size(), 2);
    QCOMPARE(pidAndSession.at(0), pidAndSession.at(1));
}

void tst_PackageManagerJob::machineRoad_data()
{
    // What a run folder holds, and the road.
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("systemd");
    QTest::addColumn<bool>("logind");
    QTest::newRow("no systemd") << QStringList() << false << false;
    QTest::newRow("systemd's folders of a machine it does not run")
        << QStringList{QStringLiteral("systemd/users")} << false << false;
    QTest::newRow("systemd without logind") << QStringList{QStringLiteral("systemd/system")} << true << false;
    QTest::newRow("systemd with logind")
        << QStringList{QStringLiteral("systemd/system"), QStringLiteral("systemd/seats")} << true << true;
}

void tst_PackageManagerJob::machineRoad()
{
    QFETCH(QStringList, folders);
    QFETCH(bool, systemd);
    QFETCH(bool, logind);
    QTemporaryDir run;
    QVERIFY(run.isValid());
    for (const QString& folder : folders)
        QVERIFY(QDir(run.path()).mkpath(folder));
    const PackageManagerJob::Road road = PackageManagerJob::MachineRoad(run.path());
    QCOMPARE(road.systemd, systemd);
    QCOMPARE(road.logind, logind);
}

void tst_PackageManagerJob::commandOnEachRoad_data()
{
    QTest::addColumn<bool>("systemd");
    QTest::addColumn<bool>("logind");
    QTest::addColumn<QStringList>("command");
    const QStringList program{QStringLiteral("/usr/bin/apt-get"), QStringLiteral("install"),
                              QStringLiteral("/var/lib/rd/run-1/a b.deb")};
    const QStringList unit{QStringLiteral("/usr/bin/systemd-run"),
                           QStringLiteral("--unit=rd-package-manager-0123456789abcdef.service"),
                           QStringLiteral("--quiet"),
                           QStringLiteral("--service-type=exec"),
                           QStringLiteral("--remain-after-exit"),
                           QStringLiteral("--description=The package manager, for an update of Rovanta Dizidov"),
                           QStringLiteral("--property=StandardOutput=file:/var/lib/rd/run-1/0123456789abcdef.output"),
                           QStringLiteral("--property=StandardError=file:/var/lib/rd/run-1/0123456789abcdef.errors"),
                           QStringLiteral("--setenv=PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                           QStringLiteral("--setenv=DEBIAN_FRONTEND=noninteractive"),
                           QStringLiteral("--setenv=LC_ALL=C.UTF-8"),
                           QStringLiteral("--"),
                           QStringLiteral("/usr/bin/flock"),
                           QStringLiteral("--shared"),
                           QStringLiteral("--no-fork"),
                           QStringLiteral("/var/lib/rd/run-1")};
    const QStringList inhibitor{QStringLiteral("/usr/bin/systemd-inhibit"), QStringLiteral("--what=shutdown"),
                                QStringLiteral("--mode=block"), QStringLiteral("--who=Rovanta Dizidov"),
                                QStringLiteral("--why=An update of Rovanta Dizidov is being installed")};
    QTest::newRow("a session of its own") << false << false << program;
    QTest::newRow("a unit of systemd's") << true << false << unit + program;
    QTest::newRow("a unit of systemd's, holding logind's inhibitor") << true << true << unit + inhibitor + program;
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
                                        command.at(command.size() - 3), command.mid(command.size() - 2), environment),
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

QTEST_GUILESS_MAIN(tst_PackageManagerJob)
#include "tst_PackageManagerJob.moc"
