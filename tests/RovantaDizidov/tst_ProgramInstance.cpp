// The real program's one instance under what an ordinary desktop does to it:
// a process of the same user that floods the instance socket with idle
// connections past the program's limit of open files (lowered for the
// test, so that a few dozen connections reach it) leaves it reachable once
// the flood ends, for a later start and for "--quit"; and a start that comes
// while the running program is still ending (held in its quit by a console
// that takes no more output, as a terminal paused with Ctrl-S does) waits
// for its end and then runs, and answers the next start. SIGTERM, SIGINT
// or SIGHUP end such a waiting start at once, with the signal's number.
#include "IdleConnections.h"
#include "ProgramInstallation.h"

#include <QScopeGuard>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const QByteArray kIni = "[App]\nVersion=1.2.3.4\n";

int OpenDescriptors(qint64 aPid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(aPid)).entryList(QDir::System | QDir::NoDotAndDotDot).size();
}

} // namespace

class tst_ProgramInstance : public QObject
{
    Q_OBJECT

private slots:
    void reachableAfterAFloodOfIdleConnections();
    void aStartWaitsForTheQuittingInstance();
};

void tst_ProgramInstance::reachableAfterAFloodOfIdleConnections()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The checkers' runtime opens a pipe to test whether memory can be read
    // (for a type check it has not cached yet); at the program's limit of
    // open files that fails and the check reports a type that is not there.
    // tst_LinuxApplicationShell runs the socket out of descriptors under
    // the checkers.
    QSKIP("a program at its limit of open files leaves the memory checkers' runtime no descriptor for its checks");
#endif
    Installation installation("1.2.3.4", kIni);
    installation.AddPreferences({{QStringLiteral("Environment/LogLevel"), 63}});
    QProcess* program = installation.Start({QStringLiteral("-startwithoutDA")}, true);
    QVERIFY(installation.WaitUntilRunning());
    // Started to its end (the detection runs).
    QTRY_VERIFY_WITH_TIMEOUT(installation.LogText().contains("|UnitController::StartUnitDetection|"), 30000);
    QByteArray console;
    const auto said = [&console, program](const QByteArray& aText) {
        console += program->readAllStandardError();
        return console.contains(aText);
    };
    const pid_t pid = pid_t(program->processId());
    // Room for a few more descriptors than it has open now.
    struct rlimit limit = {};
    QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = rlim_t(OpenDescriptors(pid) + 16);
    QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);

    const QString socket = installation.InstanceFolder() + QStringLiteral("/instance.socket");
    // Until the kernel's queue for the socket is full.
    IdleConnections flood;
    qInfo("%d connections held", flood.Open(socket, 1020));
    QVERIFY(flood.Count() > 16);
    // It runs out of descriptors for them (and says so), or closes its
    // socket (as it did once).
    const QByteArray failed = "the instance socket cannot take a connection now";
    QTRY_VERIFY_WITH_TIMEOUT(said(failed) || !QFileInfo::exists(socket), 10000);
    flood.CloseAll();

    // Once the flood has ended, a later start is taken, and so is a quit.
    QProcess* second = installation.Start({QStringLiteral("-startwithoutDA")}, true);
    QVERIFY(second->waitForFinished(30000));
    QVERIFY2(second->exitCode() == 0, second->readAllStandardError().constData());
    QCOMPARE(program->state(), QProcess::Running);
    QVERIFY(QFileInfo::exists(socket));
    QProcess* quit = installation.Start({QStringLiteral("--quit")}, true);
    QVERIFY(quit->waitForFinished(30000));
    QVERIFY2(quit->exitCode() == 0, quit->readAllStandardError().constData());
    QVERIFY(program->waitForFinished(30000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
}

void tst_ProgramInstance::aStartWaitsForTheQuittingInstance()
{
    Installation installation("1.2.3.4", kIni);
    installation.AddPreferences({{QStringLiteral("Environment/LogLevel"), 63}});
    // The first one's console: a pipe this test holds at both ends.
    const QString consolePath = installation.Root() + QStringLiteral("/console");
    QCOMPARE(::mkfifo(QFile::encodeName(consolePath).constData(), 0600), 0);
    const int console = ::open(QFile::encodeName(consolePath).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(console >= 0);
    const auto closeConsole = qScopeGuard([console] { ::close(console); });
    const auto drain = [console] {
        char buffer[4096];
        while (::read(console, buffer, sizeof buffer) > 0) {
        }
    };

    QProcess* first = installation.StartWithConsoleTo(consolePath, {QStringLiteral("-startwithoutDA")});
    QVERIFY(installation.WaitUntilRunning());
    // Started to its end (the detection runs), the console read meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT((drain(), installation.LogText().contains("|UnitController::StartUnitDetection|")), 30000);
    drain();

    // The console takes no more: the first one's next line waits. Asked to
    // end, it begins to quit and stays there.
    const char filler[4096] = {};
    while (::write(console, filler, sizeof filler) > 0) {
    }
    while (::write(console, filler, 1) > 0) {
    }
    QCOMPARE(::kill(pid_t(first->processId()), SIGTERM), 0);
    const QString note = installation.InstanceFolder() + QStringLiteral("/instance.quitting");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(note), 30000);
    // The note comes first, then the socket goes.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(installation.InstanceFolder() + QStringLiteral("/instance.socket")),
                             10000);

    // A start that waits ends on a signal at once (the program's own bound
    // is 1 s; the margin is for a loaded machine), with the signal's
    // number and the line that says so.
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        QProcess* waiting = installation.Start({QStringLiteral("-startwithoutDA")}, true);
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += waiting->readAllStandardError(),
                                  said.contains("the running instance is quitting: waiting for its end")),
                                 30000);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(pid_t(waiting->processId()), number), 0);
        QVERIFY(waiting->waitForFinished(5000));
        qInfo("signal %d ended the waiting start after %lld ms", number, clock.elapsed());
        QCOMPARE(waiting->exitStatus(), QProcess::NormalExit);
        QCOMPARE(waiting->exitCode(), number);
        said += waiting->readAllStandardError();
        QVERIFY2(said.contains(QStringLiteral("main: ended by signal %1\n").arg(number).toUtf8()), said.constData());
    }
    QCOMPARE(first->state(), QProcess::Running);

    // A start meanwhile (as the updater's, once it has installed) waits.
    QProcess* second = installation.Start({QStringLiteral("-startwithoutDA")}, true);
    QByteArray secondConsole;
    QTRY_VERIFY_WITH_TIMEOUT((secondConsole += second->readAllStandardError(),
                              secondConsole.contains("the running instance is quitting: waiting for its end")),
                             30000);
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(second->state(), QProcess::Running);

    // The first one ends; the second one runs in its place.
    QTRY_VERIFY_WITH_TIMEOUT((drain(), first->state() == QProcess::NotRunning), 30000);
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 15);
    QVERIFY(installation.WaitUntilRunning());
    QCOMPARE(second->state(), QProcess::Running);

    // And takes the next start's request.
    QProcess* third = installation.Start({QStringLiteral("-startwithoutDA")}, true);
    QVERIFY(third->waitForFinished(30000));
    QVERIFY2(third->exitCode() == 0, third->readAllStandardError().constData());
    QCOMPARE(second->state(), QProcess::Running);
    ::kill(pid_t(second->processId()), SIGTERM);
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 15);
    QVERIFY(!QFileInfo::exists(installation.InstanceFolder()));
}

QTEST_GUILESS_MAIN(tst_ProgramInstance)
#include "tst_ProgramInstance.moc"
