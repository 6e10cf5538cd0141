// The real program whose log folder stops answering writes (a home on a
// network file system whose server went quiet): the stalling FUSE peer
// (tests/peers/stalling_fs.c) mounted on the program's Logs folder, in a
// mount namespace of the test's own, while HOME and the XDG folders point
// at the installation's user. SIGTERM (a logout's end) ends the program
// within 11 s: the log's stop gives the writer up once it has finished no
// write for 10 s instead of waiting for the folder for good. Only the
// logging thread may be left, inside its write: the kernel
// keeps a process whose thread waits for a FUSE request the file system
// has taken and does not answer (the peer ignores the kernel's interrupt),
// until the answer comes; the program ends with the signal's number as soon
// as the folder answers.
//
// Skips without /dev/fuse or a mount namespace of its own.
#include "ProgramInstallation.h"
#include "StallingFileSystem.h"

#include <QElapsedTimer>
#include <QScopeGuard>

namespace {

// The threads of the process that have not ended, by name; empty once it has
// ended (or was never there).
QStringList LiveThreads(qint64 aPid)
{
    QStringList names;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(aPid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "<tid> (<name>) <state> ...": the name may hold blanks and ")".
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        const int open = line.indexOf('(');
        if (open < 0 || close < open || line.mid(close + 2, 1) == "Z" || line.mid(close + 2, 1) == "X")
            continue;
        names << QString::fromUtf8(line.mid(open + 1, close - open - 1));
    }
    return names;
}

} // namespace

class tst_ProgramStalledLogFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sigtermEndsTheProgramWhileItsLogFolderStalls();
};

void tst_ProgramStalledLogFolder::initTestCase()
{
    const QString unavailable = EnterPrivateMountNamespace();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
}

void tst_ProgramStalledLogFolder::sigtermEndsTheProgramWhileItsLogFolderStalls()
{
    QTemporaryDir work;
    const QString backing = work.filePath(QStringLiteral("backing"));
    const QString control = work.filePath(QStringLiteral("stall"));
    QVERIFY(QDir().mkpath(backing));
    Installation installation("1.2.3.4", "[App]\nVersion=1.2.3.4\n");
    installation.AddPreferences({{QStringLiteral("Environment/LogLevel"), 63}});
    const QString logs = QFileInfo(installation.PrefsPath()).path() + QStringLiteral("/Logs");
    QVERIFY(QDir().mkpath(logs));
    StallingMount peer(logs, control, backing);
    const QString error = peer.Start({QStringLiteral("--stall"), QStringLiteral("write")});
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QProcess* program = installation.Start();
    QVERIFY(installation.WaitUntilRunning());
    const auto logged = [&backing](const QByteArray& aText) {
        QFile file(backing + QStringLiteral("/Log.txt"));
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(aText);
    };
    // Started, and logging into the folder.
    QTRY_VERIFY_WITH_TIMEOUT(logged("|UnitController::StartUnitDetection|"), 30000);

    QVERIFY(peer.Stall());
    const qint64 pid = program->processId();
    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(pid), SIGTERM);
    // Ended, but for a logging thread inside its write.
    const auto ended = [pid] {
        const QStringList live = LiveThreads(pid);
        return live.isEmpty() || live == QStringList(QStringLiteral("logging thread"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(ended(), 20000);
    const qint64 took = ending.elapsed();
    qInfo("SIGTERM to the program's end: %lld ms", took);
    QVERIFY2(took < 11000, qPrintable(QStringLiteral("SIGTERM took %1 ms").arg(took)));
    // Its instance is gone with it: a new start would run.
    QVERIFY(!QFileInfo::exists(installation.InstanceFolder()));

    // The write goes on once the folder answers, and the process is gone.
    peer.Release();
    QVERIFY(program->waitForFinished(10000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 15);
}

QTEST_GUILESS_MAIN(tst_ProgramStalledLogFolder)
#include "tst_ProgramStalledLogFolder.moc"
