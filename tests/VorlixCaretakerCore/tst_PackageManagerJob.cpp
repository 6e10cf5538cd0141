// The package installer's job of the package manager, on its own, with a
// stand-in program: a stop before it starts starts nothing; a stop while it
// runs ends nothing and signals nothing (it runs to its end, in a session of
// its own, and all it wrote, more than a pipe holds, is read). Where it runs:
// systemd's road only where init is systemd, as systemd tells it, with the
// exact command line of systemd-run (and of systemd-inhibit where logind
// runs); otherwise the program itself.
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
#include <sys/types.h>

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
};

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
    std::atomic<bool> stop{!running};
    const PackageManagerJob job(program, {dir.path()}, QProcessEnvironment::systemEnvironment(),
                                [&stop] { return stop.load(); }, PackageManagerJob::Waiting(),
                                PackageManagerJob::Road());
    QFuture<PackageManagerJob::Result> run = QtConcurrent::run([&job] { return job.Run(QDeadlineTimer(60000)); });
    const SessionGuard guard(session, run);
    if (running) {
        QVERIFY(WaitUntil([&session] { return QFileInfo::exists(session); }, 30000));
        stop = true;
        // Asked to stop, the job lets the program go on as it would.
        QVERIFY(ZipFixture::WriteFile(dir.filePath(QStringLiteral("go")), QByteArray()));
    }
    QVERIFY2(WaitUntil([&run] { return run.isFinished(); }, 60000), "the job has not ended");
    const PackageManagerJob::Result result = run.result();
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
    const QStringList program{QStringLiteral("/usr/bin/apt-get"), QStringLiteral("install"), QStringLiteral("/tmp/a b.deb")};
    const QStringList unit{QStringLiteral("/usr/bin/systemd-run"),
                           QStringLiteral("--wait"),
                           QStringLiteral("--pipe"),
                           QStringLiteral("--collect"),
                           QStringLiteral("--quiet"),
                           QStringLiteral("--service-type=exec"),
                           QStringLiteral("--description=The package manager, for an update of Rovanta Dizidov"),
                           QStringLiteral("--setenv=PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                           QStringLiteral("--setenv=DEBIAN_FRONTEND=noninteractive"),
                           QStringLiteral("--setenv=LC_ALL=C.UTF-8"),
                           QStringLiteral("--")};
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
    QCOMPARE(PackageManagerJob::Command(road, command.at(command.size() - 3), command.mid(command.size() - 2), environment),
             command);
}

QTEST_GUILESS_MAIN(tst_PackageManagerJob)
#include "tst_PackageManagerJob.moc"
