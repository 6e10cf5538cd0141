// The real program whose log folder answers writes slowly or not at all (a
// home on a network file system whose server is busy or went quiet): the
// stalling FUSE peer (tests/peers/stalling_fs.c) mounted on the program's
// Logs folder, in a mount namespace of the test's own, while HOME and the
// XDG folders point at the installation's user.
//
// A folder that stops answering: SIGTERM (a logout's end) ends the program
// within 20 s: the log's stop gives the writer up after 10 s and waits for
// its thread until 18 s after the signal, two seconds before the end's bound.
// Only the logging
// thread may be left, inside its write: the kernel keeps a process whose
// thread waits for a FUSE request the file system has taken and does not
// answer (the peer ignores the kernel's interrupt), until the answer comes;
// the program ends with the signal's number as soon as the folder answers.
//
// A folder whose every write request takes 4.5 s or 9 s, with more lines
// waiting than the log's queue takes: the process is gone within 20 s of
// SIGTERM, also while every write keeps its pace to the end (the log's stop
// begins no write that, at the pace of the last ones, could not end in
// time); the log holds whole lines, and its last line counts the lines that
// were dropped whenever that line fitted into the end (with 4.5 s writes; or
// when the folder answers again meanwhile). The report tool that was
// writing into the folder (a stand-in for qtdiag) is ended with the
// program, together with what it started.
//
// The other ways out keep the same 20 s, counted from their own start: the
// login manager's shutdown notice (a private system bus with a stand-in
// login manager) and a start that ends before its window because its
// application.ini was changed, on a folder that stops answering; and the
// report tool inside its first write when the program ends (only its file
// stalls: the process is gone within the bound, its tool is left to go once
// the folder answers, and no report takes the log's name).
//
// A folder whose renames stall (30 s each, or for good) while a report
// tool's partial file from a killed run lies there: the tool ends by itself
// and its output's move into place waits; the program answers a second
// start meanwhile and ends within 20 s of SIGTERM, and no cut-off report
// ever takes the log's name.
//
// Skips without /dev/fuse or a mount namespace of its own (the shutdown rows
// also without python3-dbusmock).
#include "LoginManagerBus.h"
#include "ProcessRuns.h"
#include "ProgramInstallation.h"
#include "StallingFileSystem.h"
#include "WaitUntil.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

QByteArray ReadFile(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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

// The leak check at the end stops every thread first, and a thread inside
// a write the folder never answers cannot be stopped: the check would wait
// for it for good.
void WithoutLeakCheck(Installation& aInstallation)
{
#if defined(__SANITIZE_ADDRESS__)
    aInstallation.SetEnvironment(QStringLiteral("ASAN_OPTIONS"),
                                 qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0"));
#else
    Q_UNUSED(aInstallation)
#endif
}

} // namespace

class tst_ProgramStalledLogFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sigtermEndsTheProgramWhileItsLogFolderStalls();
    void sigtermEndsTheProgramAndItsToolsOnASlowLogFolder_data();
    void sigtermEndsTheProgramAndItsToolsOnASlowLogFolder();
    void everyWayOutEndsWithinTheBound_data();
    void everyWayOutEndsWithinTheBound();
    void reportRenameThatStallsHoldsNothing_data();
    void reportRenameThatStallsHoldsNothing();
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
    WithoutLeakCheck(installation);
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
    // The end takes at most 20 s; the log's stop ends two seconds before, for
    // the rest of the end.
    QVERIFY2(took < 20000, qPrintable(QStringLiteral("SIGTERM took %1 ms").arg(took)));
    // Its instance is gone with it: a new start would run.
    QVERIFY(!QFileInfo::exists(installation.InstanceFolder()));

    // The write goes on once the folder answers, and the process is gone.
    peer.Release();
    QVERIFY(program->waitForFinished(10000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 15);
}

void tst_ProgramStalledLogFolder::sigtermEndsTheProgramAndItsToolsOnASlowLogFolder_data()
{
    // How long each write request waits; when the folder answers at once
    // again (ms after SIGTERM; -1: not while the program runs); whether the
    // line that counts the dropped lines fits into the end. A batch of lines
    // crosses a page of the file, which the kernel sends as two write
    // requests: with 9 s requests the write under way at SIGTERM ends some
    // 17 s later, and one more write cannot end within the 20 s.
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("answersAfterMs");
    QTest::addColumn<bool>("noted");
    QTest::newRow("4.5 s writes, answering again after 12 s") << 4500 << 12000 << true;
    QTest::newRow("4.5 s writes throughout") << 4500 << -1 << true;
    QTest::newRow("9 s writes throughout") << 9000 << -1 << false;
}

void tst_ProgramStalledLogFolder::sigtermEndsTheProgramAndItsToolsOnASlowLogFolder()
{
    QFETCH(int, delayMs);
    QFETCH(int, answersAfterMs);
    QFETCH(bool, noted);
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

    // Every write takes delayMs from now on; some 9 MB of lines wait for
    // the folder, twice the queue.
    peer.SetDelay(delayMs);
    const int requests = FloodWithRequests(installation.InstanceFolder() + QStringLiteral("/instance.socket"), 400);
    QCOMPARE(requests, 400 * 128);

    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(program->processId()), SIGTERM);
    // The program may be gone before the folder answers again.
    if (answersAfterMs >= 0 && !program->waitForFinished(answersAfterMs))
        peer.SetDelay(0);
    QVERIFY(program->state() == QProcess::NotRunning || program->waitForFinished(30000));
    const qint64 took = ending.elapsed();
    qInfo("SIGTERM to the program's end: %lld ms", took);
    QVERIFY2(took < 20000, qPrintable(QStringLiteral("SIGTERM took %1 ms").arg(took)));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 15);

    // The log holds whole lines only, fewer than were logged. It ends with
    // the line that counts what was dropped (at least the lines of the
    // requests that are not in the file) when that line fitted into the
    // end; it was not begun otherwise.
    const QByteArray log = logged();
    QVERIFY(log.endsWith('\n'));
    const QList<QByteArray> lines = log.trimmed().split('\n');
    const QRegularExpression whole(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\|\\d+\\|[A-Za-z]+\\|[^|]*\\|"));
    for (const QByteArray& line : lines)
        QVERIFY2(whole.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    const int written = log.count("|MainWindow::ChooseMenuEntry|");
    QVERIFY(written < 2 * requests);
    const QRegularExpressionMatch note
        = QRegularExpression(QStringLiteral("\\|30\\|Warning\\|LoggerAgent::HandOff\\|(\\d+) lines \\(\\d+ bytes\\) logged "
                                            "between .* were dropped: the log folder did not take them in time$"))
              .match(QString::fromUtf8(lines.last()));
    qInfo("%d request lines written, %s dropped", written,
          note.hasMatch() ? qPrintable(note.captured(1)) : "none said");
    if (noted)
        QVERIFY2(note.hasMatch(), lines.last().constData());
    QCOMPARE(log.count("were dropped: the log folder"), note.hasMatch() ? 1 : 0);
    if (note.hasMatch())
        QVERIFY(note.captured(1).toLongLong() >= 2LL * requests - written);

    // The report tool and what it started have gone with the program (the
    // tool once its write under way has returned).
    for (const pid_t pid : pids)
        QTRY_VERIFY2_WITH_TIMEOUT(!ProcessRuns(pid), qPrintable(QString::number(pid)), 10000);
}

void tst_ProgramStalledLogFolder::everyWayOutEndsWithinTheBound_data()
{
    // The way out: "SIGTERM", "shutdown" (the login manager's notice) or
    // "early exit" (a changed application.ini); the files whose writes
    // stall from before the start (a suffix; empty: every file); the
    // program's exit code.
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("stalled");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGTERM, qtdiag inside its first write") << "SIGTERM" << "qtdiag.log.part" << 15;
    QTest::newRow("shutdown notice, qtdiag inside its first write") << "shutdown" << "qtdiag.log.part" << 0;
    QTest::newRow("shutdown notice, the log folder stalls") << "shutdown" << "" << 0;
    QTest::newRow("early exit, the log folder stalls") << "early exit" << "" << 1;
}

void tst_ProgramStalledLogFolder::everyWayOutEndsWithinTheBound()
{
    QFETCH(QString, way);
    QFETCH(QString, stalled);
    QFETCH(int, exitCode);
    const bool toolStalls = !stalled.isEmpty();
    LoginManagerBus bus;
    if (way == QLatin1String("shutdown")) {
        if (!LoginManager::Available())
            QSKIP("python3-dbusmock is not installed (scripts/install-deps)");
        QString error;
        QVERIFY2(bus.Start(true, error), qPrintable(error));
    }
    // The report tool the program leaves behind comes back to this test.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QTemporaryDir work;
    const QString backing = work.filePath(QStringLiteral("backing"));
    const QString control = work.filePath(QStringLiteral("stall"));
    QVERIFY(QDir().mkpath(backing));
    Installation installation("1.2.3.4", way == QLatin1String("early exit") ? "[App]\nVersion=1.2.3.5\n"
                                                                               : "[App]\nVersion=1.2.3.4\n");
    installation.AddPreferences({{QStringLiteral("Environment/LogLevel"), 63}});
    if (way == QLatin1String("shutdown"))
        installation.SetEnvironment(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.Address());
    WithoutLeakCheck(installation);
    const QString logs = QFileInfo(installation.PrefsPath()).path() + QStringLiteral("/Logs");
    QVERIFY(QDir().mkpath(logs));
    // The program's qtdiag: it says its number, then writes its report.
    const QString toolFile = work.filePath(QStringLiteral("tool"));
    const QString qtdiag = QFileInfo(installation.Program()).path() + QStringLiteral("/qtdiag");
    WriteFile(qtdiag, "#!/bin/sh\necho $$ > '" + QFile::encodeName(toolFile) + ".tmp'\nmv '"
                          + QFile::encodeName(toolFile) + ".tmp' '" + QFile::encodeName(toolFile)
                          + "'\necho report\nexec sleep 600\n");
    QVERIFY(QFile::setPermissions(qtdiag, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const auto toolPid = [&toolFile] {
        QFile file(toolFile);
        return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : pid_t(0);
    };
    const auto collected = qScopeGuard([&toolPid] {
        if (const pid_t tool = toolPid(); tool > 0) {
            ::kill(tool, SIGKILL);
            ::waitpid(tool, nullptr, WNOHANG);
        }
    });
    StallingMount peer(logs, control, backing);
    QStringList options{QStringLiteral("--stall"), QStringLiteral("write"), QStringLiteral("--log")};
    if (toolStalls)
        options << QStringLiteral("--only") << stalled;
    QVERIFY(peer.Stall());
    const QString error = peer.Start(options);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QProcess* program = installation.Start({QStringLiteral("-startwithoutDA")});
    const qint64 pid = program->processId();
    // Ended, but for a logging thread inside its write where the log
    // stalls: the kernel keeps such a thread until the folder answers.
    const auto ended = [pid, toolStalls] {
        const QStringList live = LiveThreads(pid);
        return live.isEmpty() || (!toolStalls && live == QStringList(QStringLiteral("logging thread")));
    };
    QElapsedTimer ending;
    if (way == QLatin1String("early exit")) {
        // The way out follows the claim of the instance at once: the clock
        // starts as its socket appears.
        const QString socket = installation.InstanceFolder() + QStringLiteral("/instance.socket");
        QElapsedTimer clock;
        clock.start();
        while (!QFileInfo::exists(socket) && !ended() && clock.elapsed() < 30000)
            QThread::msleep(2);
        ending.start();
        QVERIFY(clock.elapsed() < 30000);
    } else {
        QVERIFY(installation.WaitUntilRunning());
        if (toolStalls) {
            // The tool is inside its first write, which does not return.
            QTRY_VERIFY_WITH_TIMEOUT(peer.Requests().contains("write /" + stalled.toUtf8()), 30000);
            QVERIFY(ProcessRuns(toolPid()));
        }
        if (way == QLatin1String("shutdown")) {
            QTRY_VERIFY_WITH_TIMEOUT(bus.Inhibitors().contains(QStringLiteral("shutdown/Rovanta Dizidov/delay")),
                                     30000);
            ending.start();
            QVERIFY(bus.EmitPrepareForShutdown(true));
        } else {
            ending.start();
            ::kill(pid_t(pid), SIGTERM);
        }
    }
    const bool inTime = WaitUntil(ended, 30000);
    const qint64 took = ending.elapsed();
    if (!inTime)
        peer.Release();
    qInfo("%s to the program's end: %lld ms%s", qPrintable(way), took,
          inTime ? "" : " (not ended while the folder stalled)");
    QVERIFY2(inTime && took < 20000, qPrintable(QStringLiteral("the end took %1 ms").arg(took)));
    if (toolStalls) {
        // Gone while its tool is still inside the write: the tool was ended
        // and let go, and it goes once the folder answers, leaving no report.
        const pid_t tool = toolPid();
        QVERIFY(ProcessRuns(tool));
        QVERIFY(program->state() == QProcess::NotRunning || program->waitForFinished(10000));
        // The log says so where it still runs at the tools' end (the
        // shutdown notice's road stops it before).
        if (way == QLatin1String("SIGTERM")) {
            QFile log(backing + QStringLiteral("/Log.txt"));
            QVERIFY(log.open(QIODevice::ReadOnly));
            QVERIFY(log.readAll().contains(QStringLiteral("|ReportTools::EndAll|%1 (process %2) was ended and has not gone yet")
                                               .arg(qtdiag)
                                               .arg(tool)
                                               .toUtf8()));
        }
        peer.Release();
        QTRY_VERIFY_WITH_TIMEOUT(!ProcessRuns(tool), 10000);
        QVERIFY(!QFileInfo::exists(backing + QStringLiteral("/qtdiag.log")));
    }
    peer.Release();
    QVERIFY(program->state() == QProcess::NotRunning || program->waitForFinished(10000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), exitCode);
}

void tst_ProgramStalledLogFolder::reportRenameThatStallsHoldsNothing_data()
{
    // How long each rename in the folder waits (ms; -1: until released).
    QTest::addColumn<int>("renameMs");
    QTest::newRow("renames take 30 s") << 30000;
    QTest::newRow("renames never return") << -1;
}

void tst_ProgramStalledLogFolder::reportRenameThatStallsHoldsNothing()
{
    QFETCH(int, renameMs);
    // What the program leaves behind comes back to this test.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QTemporaryDir work;
    const QString backing = work.filePath(QStringLiteral("backing"));
    const QString control = work.filePath(QStringLiteral("stall"));
    QVERIFY(QDir().mkpath(backing));
    Installation installation("1.2.3.4", "[App]\nVersion=1.2.3.4\n");
    installation.AddPreferences({{QStringLiteral("Environment/LogLevel"), 63}});
    WithoutLeakCheck(installation);
    const QString logs = QFileInfo(installation.PrefsPath()).path() + QStringLiteral("/Logs");
    QVERIFY(QDir().mkpath(logs));
    // A killed run's partial report, and a qtdiag that ends by itself.
    const QByteArray cutOff = "Qt diagnostics, cut off by a kill\n";
    WriteFile(backing + QStringLiteral("/qtdiag.log.part"), cutOff);
    const QString qtdiag = QFileInfo(installation.Program()).path() + QStringLiteral("/qtdiag");
    WriteFile(qtdiag, "#!/bin/sh\necho whole report\n");
    QVERIFY(QFile::setPermissions(qtdiag, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    StallingMount peer(logs, control, backing);
    if (renameMs >= 0)
        peer.SetDelay(renameMs);
    else
        QVERIFY(peer.Stall());
    const QString error = peer.Start({QStringLiteral("--stall"), QStringLiteral("rename"), QStringLiteral("--log")});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The folder answers at the latest as the test ends, failed or not.
    const auto released = qScopeGuard([&peer] { peer.Release(); });

    QProcess* program = installation.Start();
    QVERIFY(installation.WaitUntilRunning());
    const qint64 pid = program->processId();
    // qtdiag has ended, and the move of its output into place waits.
    QTRY_VERIFY_WITH_TIMEOUT(peer.Requests().contains("rename /qtdiag.log.part"), 30000);
    QElapsedTimer stalled;
    stalled.start();

    // Where the main thread waits, sampled every 50 ms for 5 s while a
    // second start asks the program to show its settings.
    const QString mainTask = QStringLiteral("/proc/%1/task/%1/").arg(pid);
    int samples = 0;
    int inFuse = 0;
    QProcess* second = installation.Start({QStringLiteral("--settings")}, true);
    QElapsedTimer sampling;
    sampling.start();
    qint64 answered = -1;
    while (sampling.elapsed() < 5000 || (answered < 0 && sampling.elapsed() < 30000)) {
        if (answered >= 0)
            QThread::msleep(50); // the pace of the samples
        else if (second->waitForFinished(50))
            answered = sampling.elapsed();
        ++samples;
        if (WaitsInFuse(mainTask))
            ++inFuse;
    }
    qInfo("second start: exit code %d after %lld ms; main thread in a FUSE request in %d of %d samples (to %lld ms "
          "into the stalled rename)",
          second->exitCode(), answered, inFuse, samples, stalled.elapsed());
    QCOMPARE(second->state(), QProcess::NotRunning);
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    QElapsedTimer ending;
    ending.start();
    const qint64 sentAt = stalled.elapsed();
    ::kill(pid_t(pid), SIGTERM);
    const bool inTime = WaitUntil([pid] { return LiveThreads(pid).isEmpty(); }, 30000);
    const qint64 took = ending.elapsed();
    qInfo("SIGTERM %lld ms into the stalled rename; to the program's end: %lld ms%s", sentAt, took,
          inTime ? "" : " (not ended while the rename stalled)");
    if (!inTime)
        qInfo("main thread: %s", LiveThreads(pid).join(QLatin1Char(',')).toUtf8().constData());
    QVERIFY2(inTime && took < 20000, qPrintable(QStringLiteral("the end took %1 ms").arg(took)));
    QVERIFY(program->state() == QProcess::NotRunning || program->waitForFinished(10000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 15);
    // The process moving qtdiag's output was inside the rename at the end:
    // let go, it goes once the folder answers. Meanwhile the log's name
    // holds nothing; afterwards at most the whole report, never the cut-off
    // one.
    const QRegularExpressionMatch letGo
        = QRegularExpression(QStringLiteral("\\|ReportTools::EndAll\\|%1 \\(process (\\d+)\\) was ended and has not gone yet")
                                 .arg(QRegularExpression::escape(qtdiag)))
              .match(QString::fromUtf8(ReadFile(backing + QStringLiteral("/Log.txt"))));
    QVERIFY(letGo.hasMatch());
    const pid_t mover = pid_t(letGo.captured(1).toInt());
    QVERIFY(ProcessRuns(mover));
    QCOMPARE(ReadFile(backing + QStringLiteral("/qtdiag.log")), QByteArray());
    peer.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessRuns(mover), 10000);
    ::waitpid(mover, nullptr, WNOHANG);
    const QByteArray report = ReadFile(backing + QStringLiteral("/qtdiag.log"));
    QVERIFY2(report.isEmpty() || report == "whole report\n", report.constData());
}

QTEST_GUILESS_MAIN(tst_ProgramStalledLogFolder)
#include "tst_ProgramStalledLogFolder.moc"
