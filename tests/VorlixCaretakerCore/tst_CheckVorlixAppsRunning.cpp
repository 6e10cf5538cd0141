// The running-program probe against real processes: copies of a harmless
// program under the names asked for, started and stopped by their ids.
#include "CheckVorlixAppsRunning.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

namespace
{
// A copy of /bin/sleep under another name, running until stopped.
class NamedSleeper
{
public:
    NamedSleeper(const QString& aFolder, const QString& aName)
        : iPath(QDir(aFolder).filePath(aName))
    {
        QFile::copy(QStringLiteral("/bin/sleep"), iPath);
        QFile::setPermissions(iPath, QFile::ReadOwner | QFile::ExeOwner);
        iProcess.start(iPath, QStringList{QStringLiteral("60")});
    }
    ~NamedSleeper() { Stop(); }
    bool Started() { return iProcess.waitForStarted(5000); }
    void Stop()
    {
        if (iProcess.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(iProcess.processId()), SIGKILL);
        iProcess.waitForFinished(5000);
    }

private:
    QString iPath;
    QProcess iProcess;
};
} // namespace

class tst_CheckVorlixAppsRunning : public QObject
{
    Q_OBJECT

private slots:
    void runningAndGone();
    void namesAreTakenLiterally_data();
    void namesAreTakenLiterally();
    void namesFromTheProcessTable();
};

void tst_CheckVorlixAppsRunning::runningAndGone()
{
    QTemporaryDir folder;
    QVERIFY(!CheckVorlixAppsRunning::IsRunning(QStringLiteral("VorlixLODGERunner")));
    NamedSleeper lodge(folder.path(), QStringLiteral("VorlixLODGERunner"));
    NamedSleeper media(folder.path(), QStringLiteral("BriskMediaDizidov"));
    QVERIFY(lodge.Started());
    QVERIFY(media.Started());
    // Names longer than the kernel's 15-character command name, and parts.
    QTRY_VERIFY(CheckVorlixAppsRunning::IsRunning(QStringLiteral("VorlixLODGERunner")));
    QVERIFY(CheckVorlixAppsRunning::IsRunning(QStringLiteral("BriskMediaDizidov")));
    QVERIFY(CheckVorlixAppsRunning::IsRunning(QStringLiteral("LODGERun")));
    QVERIFY(!CheckVorlixAppsRunning::IsRunning(QStringLiteral("vorlixlodgerunner")));
    lodge.Stop();
    QVERIFY(!CheckVorlixAppsRunning::IsRunning(QStringLiteral("VorlixLODGERunner")));
    QVERIFY(CheckVorlixAppsRunning::IsRunning(QStringLiteral("BriskMediaDizidov")));
}

void tst_CheckVorlixAppsRunning::namesAreTakenLiterally_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("pattern") << ".*";
    QTest::newRow("quotes") << "Vorlix' || true; echo '";
    QTest::newRow("shell") << "x; touch /tmp/probe-should-not-exist";
    QTest::newRow("brackets") << "[VW]orlix";
}

void tst_CheckVorlixAppsRunning::namesAreTakenLiterally()
{
    QFETCH(QString, name);
    QVERIFY(!CheckVorlixAppsRunning::IsRunning(name));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/probe-should-not-exist")));
}

void tst_CheckVorlixAppsRunning::namesFromTheProcessTable()
{
    // A process table of the test's own making: a process whose executable
    // cannot be read is named by its first argument, then by its command
    // name; one that gives nothing, and entries that are no process, are
    // skipped.
    QTemporaryDir proc;
    auto make = [&](const QString& aEntry, const QByteArray& aCommandLine, const QByteArray& aComm) {
        QDir(proc.path()).mkpath(aEntry);
        QFile cmdline(proc.filePath(aEntry + QStringLiteral("/cmdline")));
        QVERIFY(cmdline.open(QIODevice::WriteOnly));
        cmdline.write(aCommandLine);
        QFile comm(proc.filePath(aEntry + QStringLiteral("/comm")));
        QVERIFY(comm.open(QIODevice::WriteOnly));
        comm.write(aComm);
    };
    make(QStringLiteral("12"), QByteArray("/opt/vendor/VorlixLODGERunner\0-x\0", 34), "VorlixLODGERun\n");
    make(QStringLiteral("13"), QByteArray(), "kworker/0:1\n");
    make(QStringLiteral("14"), QByteArray(), QByteArray());
    make(QStringLiteral("self"), QByteArray("/bin/shouldnotcount\0", 20), "x\n");
    // A replaced executable: the kernel marks its link.
    QVERIFY(QDir(proc.path()).mkpath(QStringLiteral("15")));
    QVERIFY(QFile::link(QStringLiteral("/usr/bin/BriskMediaDizidov (deleted)"), proc.filePath(QStringLiteral("15/exe"))));
    QStringList names = CheckVorlixAppsRunning::ProcessNames(proc.path());
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("BriskMediaDizidov"), QStringLiteral("VorlixLODGERunner"),
                                 QStringLiteral("kworker/0:1")}));
}

QTEST_GUILESS_MAIN(tst_CheckVorlixAppsRunning)
#include "tst_CheckVorlixAppsRunning.moc"
