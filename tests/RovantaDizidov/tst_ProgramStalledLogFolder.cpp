// The real program whose log folder answers writes slowly or not at all (a
// home on a network file system whose server is busy or went quiet): the
// stalling FUSE peer (tests/peers/stalling_fs.c) mounted on the program's
// Logs folder, in a mount namespace of the test's own, while HOME and the
// XDG folders point at the installation's user.
//
// A folder that stops answering: SIGTERM (a logout's end) ends the program
// within 20 s (and a margin for the rest of its end): the log's stop gives
// the writer up after 10 s and waits 10 s for its thread. Only the logging
// thread may be left, inside its write: the kernel keeps a process whose
// thread waits for a FUSE request the file system has taken and does not
// answer (the peer ignores the kernel's interrupt), until the answer comes;
// the program ends with the signal's number as soon as the folder answers.
//
// A folder whose every write request takes 4.5 s, with more lines waiting
// than the log's queue takes: SIGTERM ends the program within 20 s (10 s
// for the writer, at most 10 s for its thread); the folder answers again
// while the stop waits for the thread, and the log's last line counts the
// lines that were dropped. The report tool that was writing into the folder
// (a stand-in for qtdiag) is ended with the program, together with what it
// started.
//
// Skips without /dev/fuse or a mount namespace of its own.
#include "ProcessRuns.h"
#include "ProgramInstallation.h"
#include "StallingFileSystem.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QScopeGuard>

#include <sys/prctl.h>
#include <sys/wait.h>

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

// Requests of a word no menu entry has (each makes the program log two
// lines), 128 per connection (the most one takes), over aConnections
// connections one after the other; how many requests went.
int FloodWithRequests(const QString& aSocket, int aConnections)
{
    int sent = 0;
    const QByteArray requests = QByteArray("a\n").repeated(128);
    for (int i = 0; i < aConnections; ++i) {
        QLocalSocket socket;
        socket.connectToServer(aSocket);
        if (!socket.waitForConnected(5000))
            break;
        socket.write(requests);
        if (!socket.waitForBytesWritten(5000))
            break;
        sent += 128;
        // The program closes a connection that has sent its most.
        socket.waitForDisconnected(5000);
    }
    return sent;
}

} // namespace

class tst_ProgramStalledLogFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sigtermEndsTheProgramWhileItsLogFolderStalls();
    void sigtermEndsTheProgramAndItsToolsOnASlowLogFolder();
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
#if defined(__SANITIZE_ADDRESS__)
    // The leak check at the end stops every thread first, and a thread
    // inside a write the folder never answers cannot be stopped: the check
    // would wait for it for good.
    installation.SetEnvironment(QStringLiteral("ASAN_OPTIONS"),
                                qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0"));
#endif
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
    QTRY_VERIFY_WITH_TIMEOUT(ended(), 30000);
    const qint64 took = ending.elapsed();
    qInfo("SIGTERM to the program's end: %lld ms", took);
    // The log's stop takes 20 s; the margin is for the rest of the end on a
    // loaded machine.
    QVERIFY2(took < 22000, qPrintable(QStringLiteral("SIGTERM took %1 ms").arg(took)));
    // Its instance is gone with it: a new start would run.
    QVERIFY(!QFileInfo::exists(installation.InstanceFolder()));

    // The write goes on once the folder answers, and the process is gone.
    peer.Release();
    QVERIFY(program->waitForFinished(10000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 15);
}

void tst_ProgramStalledLogFolder::sigtermEndsTheProgramAndItsToolsOnASlowLogFolder()
{
    // What the report tool leaves comes back to this test: the numbers stay
    // theirs until collected here.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QTemporaryDir work;
    const QString backing = work.filePath(QStringLiteral("backing"));
    const QString control = work.filePath(QStringLiteral("delay"));
    QVERIFY(QDir().mkpath(backing));
    Installation installation("1.2.3.4", "[App]\nVersion=1.2.3.4\n");
    installation.AddPreferences({{QStringLiteral("Environment/LogLevel"), 63}});
    const QString logs = QFileInfo(installation.PrefsPath()).path() + QStringLiteral("/Logs");
    QVERIFY(QDir().mkpath(logs));
    // The program's qtdiag: it says its number and that of what it starts,
    // then keeps writing its report (into the Logs folder).
    const QString tools = work.filePath(QStringLiteral("tools"));
    WriteFile(QFileInfo(installation.Program()).path() + QStringLiteral("/qtdiag"),
              "#!/bin/sh\nsleep 600 &\necho \"$$ $!\" > '" + QFile::encodeName(tools)
                  + ".tmp'\nmv '" + QFile::encodeName(tools) + ".tmp' '" + QFile::encodeName(tools)
                  + "'\nwhile :; do echo report; sleep 1; done\n");
    QVERIFY(QFile::setPermissions(QFileInfo(installation.Program()).path() + QStringLiteral("/qtdiag"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    StallingMount peer(logs, control, backing);
    const QString error = peer.Start({QStringLiteral("--stall"), QStringLiteral("write")});
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QProcess* program = installation.Start();
    QVERIFY(installation.WaitUntilRunning());
    const auto logged = [&backing] {
        QFile file(backing + QStringLiteral("/Log.txt"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(logged().contains("|UnitController::StartUnitDetection|"), 30000);
    QList<pid_t> pids;
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(tools), 30000);
    {
        QFile file(tools);
        QVERIFY(file.open(QIODevice::ReadOnly));
        for (const QByteArray& number : file.readAll().simplified().split(' '))
            pids << pid_t(number.toInt());
    }
    QCOMPARE(pids.size(), 2);
    const auto collected = qScopeGuard([&pids] {
        for (const pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, WNOHANG);
        }
    });
    QVERIFY(ProcessRuns(pids.at(0)) && ProcessRuns(pids.at(1)));

    // Every write takes 4.5 s from now on; some 9 MB of lines wait for
    // the folder, twice the queue.
    peer.SetDelay(4500);
    const int requests = FloodWithRequests(installation.InstanceFolder() + QStringLiteral("/instance.socket"), 400);
    QCOMPARE(requests, 400 * 128);

    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(program->processId()), SIGTERM);
    // The folder stays slow past the writer's 10 s, then answers again.
    program->waitForFinished(12000);
    peer.SetDelay(0);
    QVERIFY(program->waitForFinished(30000));
    const qint64 took = ending.elapsed();
    qInfo("SIGTERM to the program's end: %lld ms", took);
    QVERIFY2(took < 20000, qPrintable(QStringLiteral("SIGTERM took %1 ms").arg(took)));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 15);

    // The log ends with the line that counts what was dropped: at least
    // the lines of the requests that are not in the file.
    const QByteArray log = logged();
    const QList<QByteArray> lines = log.trimmed().split('\n');
    const QRegularExpressionMatch note
        = QRegularExpression(QStringLiteral("\\|30\\|Warning\\|LoggerAgent::HandOff\\|(\\d+) lines \\(\\d+ bytes\\) logged "
                                            "between .* were dropped: the log folder did not take them in time$"))
              .match(QString::fromUtf8(lines.last()));
    QVERIFY2(note.hasMatch(), lines.last().constData());
    QCOMPARE(log.count("were dropped: the log folder"), 1);
    const int written = log.count("|MainWindow::ChooseMenuEntry|");
    qInfo("%d request lines written, %s dropped", written, qPrintable(note.captured(1)));
    QVERIFY(note.captured(1).toLongLong() >= 2LL * requests - written);

    // The report tool and what it started have gone with the program (the
    // tool once its write under way has returned).
    for (const pid_t pid : pids)
        QTRY_VERIFY2_WITH_TIMEOUT(!ProcessRuns(pid), qPrintable(QString::number(pid)), 10000);
}

QTEST_GUILESS_MAIN(tst_ProgramStalledLogFolder)
#include "tst_ProgramStalledLogFolder.moc"
