// The package manager's job when a stop comes while dpkg runs: the job
// freezes dpkg's session, finds dpkg running, and lets it go on to its end.
// A fork under way at the freeze can leave its child stopped after the
// session's SIGCONT (seen on Linux 6.x: a few times in a thousand freezes of
// a forking session); "dpkg" here (a script of that name, whose session the
// job freezes) plays that child with one that stops itself once the freeze
// has come and gone, and waits for it as dpkg waits for dpkg-deb.
#include "PackageManagerJob.h"
#include "WaitUntil.h"
#include "ZipFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {
// Ends what a failed case left of the script's session, by its process id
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
    void aStopWhileDpkgRunsLeavesNothingStopped();
};

void tst_PackageManagerJob::aStopWhileDpkgRunsLeavesNothingStopped()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dpkg = dir.filePath(QStringLiteral("dpkg"));
    QVERIFY(ZipFixture::WriteFile(dpkg,
                                  "#!/bin/sh\n"
                                  "echo $$ > \"$1/session\"\n"
                                  "trap 'echo > \"$1/continued\"' CONT\n"
                                  "while [ ! -e \"$1/continued\" ]; do sleep 0.05; done\n"
                                  "sh -c 'kill -STOP $$; echo > \"$1/went-on\"' sh \"$1\" &\n"
                                  "wait\n",
                                  true));
    // The stop is asked for once "dpkg" runs.
    const QString session = dir.filePath(QStringLiteral("session"));
    const PackageManagerJob job(dpkg, {dir.path()}, QProcessEnvironment::systemEnvironment(),
                                [&session] { return QFileInfo::exists(session); });
    QFuture<PackageManagerJob::Result> run = QtConcurrent::run([&job] { return job.Run(QDeadlineTimer(60000)); });
    const SessionGuard guard(session, run);
    QVERIFY2(WaitUntil([&run] { return run.isFinished(); }, 60000),
             QFileInfo::exists(dir.filePath(QStringLiteral("continued")))
                 ? "the job has not ended: a process of its session stayed stopped"
                 : "the job has not ended, and the stop did not freeze its session");
    const PackageManagerJob::Result result = run.result();
    QCOMPARE(result.outcome, PackageManagerJob::Result::Ran);
    QVERIFY2(result.ok, result.errorOutput.constData());
    QVERIFY(result.stopCame);
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("went-on"))));
}

QTEST_GUILESS_MAIN(tst_PackageManagerJob)
#include "tst_PackageManagerJob.moc"
