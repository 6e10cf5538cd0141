// The Linux application shell: one instance per user through the lock file
// and the local socket in the user's folder, the show request or the
// program's own request of a later start (kept until the first one listens,
// and answered, so that a later start knows whether it was taken), and the
// limits on what a connection may send.
#include "IdleConnections.h"
#include "LinuxApplicationShell.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using Platform::ApplicationShell;
using Platform::LinuxApplicationShell;

namespace {

LinuxApplicationShell::Timings FastTimings()
{
    LinuxApplicationShell::Timings timings;
    timings.claimWaitMs = 400;
    timings.connectWaitMs = 200;
    timings.retryPauseMs = 20;
    timings.answerWaitMs = 10000;
    return timings;
}

// A later start, on a thread of its own (a start blocks until the first one
// answers, and the first one here answers on this thread).
class LaterStart
{
public:
    LaterStart(const QString& aFolder, const QString& aRequest, const LinuxApplicationShell::Timings& aTimings,
               int aInterrupt = -1)
        : iThread(QThread::create([this, aFolder, aRequest, aTimings, aInterrupt] {
            LinuxApplicationShell shell;
            shell.SetTimings(aTimings);
            shell.SetInterrupt(aInterrupt);
            iResult = shell.ClaimInstance(aFolder, aRequest);
        }))
    {
        iThread->start();
    }
    ~LaterStart() { iThread->wait(); }

    bool Done() const { return iThread->isFinished(); }
    // What it answered, this thread serving the first one meanwhile.
    ApplicationShell::Instance Answer()
    {
        if (!QTest::qWaitFor([this] { return Done(); }, 30000))
            qFatal("a later start did not end");
        return iResult;
    }

private:
    std::unique_ptr<QThread> iThread;
    ApplicationShell::Instance iResult = ApplicationShell::Instance::Failed;
};

std::unique_ptr<LaterStart> StartLater(const QString& aFolder,
                                       const QString& aRequest = QLatin1String(ApplicationShell::kShowRequest),
                                       const LinuxApplicationShell::Timings& aTimings = FastTimings(),
                                       int aInterrupt = -1)
{
    return std::make_unique<LaterStart>(aFolder, aRequest, aTimings, aInterrupt);
}

// A shell whose console lines are kept.
class RecordingShell : public LinuxApplicationShell
{
public:
    QStringList lines;
    void Console(const QString& aLine) override { lines << aLine; }
};

int OpenDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot).size();
}

// A later start with the request, to its end.
ApplicationShell::Instance Claim(const QString& aFolder,
                                 const QString& aRequest = QLatin1String(ApplicationShell::kShowRequest))
{
    return StartLater(aFolder, aRequest)->Answer();
}

// The helper mode of this program ("claim <folder>"): claims the instance,
// prints "first", "other" or "failed"; a first one then prints "reopen" for
// every show request until its standard input closes.
int RunClaimHelper(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    LinuxApplicationShell shell;
    const ApplicationShell::Instance result = shell.ClaimInstance(QString::fromLocal8Bit(argv[2]));
    QTextStream out(stdout);
    if (result != ApplicationShell::Instance::First) {
        out << (result == ApplicationShell::Instance::Other ? "other" : "failed") << Qt::endl;
        return 0;
    }
    shell.StartListening();
    QObject::connect(&shell, &ApplicationShell::reopenRequested, [&out] { out << "reopen" << Qt::endl; });
    out << "first" << Qt::endl;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return application.exec();
}

} // namespace

class tst_LinuxApplicationShell : public QObject
{
    Q_OBJECT

private slots:
    void laterStartShowsTheFirst();
    void requestBeforeListening_data();
    void requestBeforeListening();
    void simultaneousStartsGiveOneInstance();
    void deadHoldersLockIsTakenOver();
    void unreachableHolderFails();
    void onlyRequestWordsAreSent_data();
    void onlyRequestWordsAreSent();
    void missingFolderFails();
    void connectionInputIsLimited();
    void idleConnectionsAreCappedAndClosed();
    void aFailedAcceptKeepsListening();
    void laterStartWaitsForAQuittingInstance_data();
    void laterStartWaitsForAQuittingInstance();
    void aWaitingStartEndsOnItsInterrupt_data();
    void aWaitingStartEndsOnItsInterrupt();
    void activationPolicyIsKept();
};

void tst_LinuxApplicationShell::laterStartShowsTheFirst()
{
    QTemporaryDir folder;
    LinuxApplicationShell first;
    first.SetTimings(FastTimings());
    QCOMPARE(first.ClaimInstance(folder.path()), ApplicationShell::Instance::First);
    QSignalSpy reopen(&first, &ApplicationShell::reopenRequested);
    first.StartListening();

    // Taken once it was passed on: each start, once.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(Claim(folder.path()), ApplicationShell::Instance::Other);
        QCOMPARE(reopen.count(), i + 1);
    }

    // A start with a request of the program's own hands that over instead.
    QSignalSpy requested(&first, &ApplicationShell::requested);
    QCOMPARE(Claim(folder.path(), QStringLiteral("settings")), ApplicationShell::Instance::Other);
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.first().first().toString(), QStringLiteral("settings"));
    QCOMPARE(reopen.count(), 2);

    // Once released, the next start is the first again.
    first.ReleaseInstance();
    LinuxApplicationShell next;
    next.SetTimings(FastTimings());
    QCOMPARE(next.ClaimInstance(folder.path()), ApplicationShell::Instance::First);
}

// A request that comes after the first one's claim and before it listens
// (the program is still starting): kept and passed on, in its order, once
// it listens, and only then answered; dropped when its sender stopped
// waiting; and when the first one ends instead, the later start takes over.
void tst_LinuxApplicationShell::requestBeforeListening_data()
{
    QTest::addColumn<QString>("end"); // "listens", "sender gives up", "first ends"
    QTest::newRow("passed on once listening") << "listens";
    QTest::newRow("the sender stopped waiting: dropped") << "sender gives up";
    QTest::newRow("the first one ends: the later start takes over") << "first ends";
}

void tst_LinuxApplicationShell::requestBeforeListening()
{
    QFETCH(QString, end);
    QTemporaryDir folder;
    auto first = std::make_unique<LinuxApplicationShell>();
    QCOMPARE(first->ClaimInstance(folder.path()), ApplicationShell::Instance::First);
    QStringList passed;
    connect(first.get(), &ApplicationShell::reopenRequested, this, [&passed] { passed << QStringLiteral("show"); });
    connect(first.get(), &ApplicationShell::requested, this, [&passed](const QString& aRequest) { passed << aRequest; });
    LinuxApplicationShell::Timings patient = FastTimings();
    patient.claimWaitMs = 5000;

    if (end == QLatin1String("first ends")) {
        auto settings = StartLater(folder.path(), QStringLiteral("settings"), patient);
        QTRY_COMPARE(first->PendingRequests(), 1);
        first.reset();
        QCOMPARE(settings->Answer(), ApplicationShell::Instance::First);
        QCOMPARE(passed, QStringList());
        return;
    }

    auto show = StartLater(folder.path(), QStringLiteral("show"), patient);
    QTRY_COMPARE(first->PendingRequests(), 1);
    if (end == QLatin1String("listens")) {
        auto settings = StartLater(folder.path(), QStringLiteral("settings"), patient);
        QTRY_COMPARE(first->PendingRequests(), 2);
        // Kept, not answered.
        QVERIFY(!show->Done() && !settings->Done());
        first->StartListening();
        QCOMPARE(show->Answer(), ApplicationShell::Instance::Other);
        QCOMPARE(settings->Answer(), ApplicationShell::Instance::Other);
        QCOMPARE(passed, QStringList({QStringLiteral("show"), QStringLiteral("settings")}));
        return;
    }

    LinuxApplicationShell::Timings impatient = patient;
    impatient.answerWaitMs = 2000;
    auto settings = StartLater(folder.path(), QStringLiteral("settings"), impatient);
    QTRY_COMPARE(first->PendingRequests(), 2);
    QCOMPARE(settings->Answer(), ApplicationShell::Instance::Failed);
    QTRY_COMPARE(first->PendingRequests(), 1);
    first->StartListening();
    QCOMPARE(show->Answer(), ApplicationShell::Instance::Other);
    QCOMPARE(passed, QStringList(QStringLiteral("show")));
}

void tst_LinuxApplicationShell::simultaneousStartsGiveOneInstance()
{
    QTemporaryDir folder;
    const QString program = QCoreApplication::applicationFilePath();
    QProcess a;
    QProcess b;
    a.start(program, {QStringLiteral("claim"), folder.path()});
    b.start(program, {QStringLiteral("claim"), folder.path()});
    QVERIFY(a.waitForStarted() && b.waitForStarted());
    QVERIFY(a.waitForReadyRead(10000));
    QVERIFY(b.waitForReadyRead(10000));
    const QByteArray answerA = a.readLine().trimmed();
    const QByteArray answerB = b.readLine().trimmed();
    QStringList answers{QString::fromLatin1(answerA), QString::fromLatin1(answerB)};
    answers.sort();
    QCOMPARE(answers, QStringList({QStringLiteral("first"), QStringLiteral("other")}));

    QProcess& first = answerA == "first" ? a : b;
    QProcess& other = answerA == "first" ? b : a;
    QVERIFY(other.waitForFinished(10000));
    QCOMPARE(other.exitCode(), 0);
    // The other start's show request reached the first one: once.
    QTRY_VERIFY(first.bytesAvailable() > 0 || first.waitForReadyRead(100));
    QCOMPARE(first.readLine().trimmed(), QByteArray("reopen"));
    first.closeWriteChannel();
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.readAll().trimmed(), QByteArray());
}

void tst_LinuxApplicationShell::deadHoldersLockIsTakenOver()
{
    QTemporaryDir folder;
    // A lock file of a process that has ended, and its socket file.
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    QVERIFY(ended.waitForFinished());
    const qint64 deadPid = ended.processId() ? ended.processId() : 999999;
    QFile lock(folder.filePath(QStringLiteral("instance.lock")));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(deadPid == 0 ? 999999 : deadPid) + "\nRovantaDizidov\n"
               + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    QFile stale(folder.filePath(QStringLiteral("instance.socket")));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    LinuxApplicationShell shell;
    shell.SetTimings(FastTimings());
    QCOMPARE(shell.ClaimInstance(folder.path()), ApplicationShell::Instance::First);
    shell.StartListening();
    QSignalSpy reopen(&shell, &ApplicationShell::reopenRequested);
    QCOMPARE(Claim(folder.path()), ApplicationShell::Instance::Other);
    QCOMPARE(reopen.count(), 1);
}

void tst_LinuxApplicationShell::unreachableHolderFails()
{
    // The lock is held by a live process (this one) that never listens: a
    // later start gives up after its wait and reports it on the console.
    QTemporaryDir folder;
    QLockFile holder(folder.filePath(QStringLiteral("instance.lock")));
    QVERIFY(holder.tryLock(0));
    LinuxApplicationShell shell;
    shell.SetTimings(FastTimings());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(shell.ClaimInstance(folder.path()), ApplicationShell::Instance::Failed);
    QVERIFY(clock.elapsed() >= 300);
    QVERIFY(clock.elapsed() < 5000);
}

void tst_LinuxApplicationShell::onlyRequestWordsAreSent_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("empty") << "";
    QTest::newRow("upper case") << "Settings";
    QTest::newRow("two lines") << "settings\nquit";
    QTest::newRow("a path") << "../quit";
    QTest::newRow("too long") << QString(ApplicationShell::kMaxRequestLength + 1, QLatin1Char('a'));
}

void tst_LinuxApplicationShell::onlyRequestWordsAreSent()
{
    QFETCH(QString, request);
    QTemporaryDir folder;
    LinuxApplicationShell first;
    QCOMPARE(first.ClaimInstance(folder.path()), ApplicationShell::Instance::First);
    first.StartListening();
    QSignalSpy requested(&first, &ApplicationShell::requested);
    QSignalSpy reopen(&first, &ApplicationShell::reopenRequested);
    LinuxApplicationShell later;
    later.SetTimings(FastTimings());
    QCOMPARE(later.ClaimInstance(folder.path(), request), ApplicationShell::Instance::Failed);
    QTest::qWait(50);
    QCOMPARE(requested.count() + reopen.count(), 0);
    // The longest word goes.
    const QString longest(ApplicationShell::kMaxRequestLength, QLatin1Char('a'));
    QCOMPARE(Claim(folder.path(), longest), ApplicationShell::Instance::Other);
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.first().first().toString(), longest);
}

void tst_LinuxApplicationShell::missingFolderFails()
{
    QTemporaryDir folder;
    LinuxApplicationShell shell;
    shell.SetTimings(FastTimings());
    QCOMPARE(shell.ClaimInstance(folder.filePath(QStringLiteral("absent"))), ApplicationShell::Instance::Failed);
    QCOMPARE(shell.ClaimInstance(QString()), ApplicationShell::Instance::Failed);
}

void tst_LinuxApplicationShell::connectionInputIsLimited()
{
    QTemporaryDir folder;
    LinuxApplicationShell shell;
    QCOMPARE(shell.ClaimInstance(folder.path()), ApplicationShell::Instance::First);
    shell.StartListening();
    QSignalSpy reopen(&shell, &ApplicationShell::reopenRequested);
    QSignalSpy requested(&shell, &ApplicationShell::requested);

    // "show" lines count, blanks around them too; other words are the
    // program's to judge; lines that are no request word are ignored.
    QLocalSocket mixed;
    mixed.connectToServer(shell.ServerPath());
    QVERIFY(mixed.waitForConnected(2000));
    mixed.write("hello\n show \r\nShow\nquit now\n../quit\nquit\n");
    QVERIFY(mixed.waitForBytesWritten(2000));
    QTRY_COMPARE(requested.count(), 2);
    QCOMPARE(reopen.count(), 1);
    QCOMPARE(requested.at(0).first().toString(), QStringLiteral("hello"));
    QCOMPARE(requested.at(1).first().toString(), QStringLiteral("quit"));

    // A megabyte without a line end is cut off, and nothing is shown.
    QLocalSocket flood;
    flood.connectToServer(shell.ServerPath());
    QVERIFY(flood.waitForConnected(2000));
    flood.write(QByteArray(1 << 20, 'x') + "\nshow\n");
    QTRY_COMPARE(flood.state(), QLocalSocket::UnconnectedState);
    QTest::qWait(50);
    QCOMPARE(reopen.count(), 1);

    // The server still takes the next request.
    QCOMPARE(Claim(folder.path()), ApplicationShell::Instance::Other);
    QCOMPARE(reopen.count(), 2);

    // Before listening, a connection that asks for more than may wait is cut
    // off with all it asked for.
    shell.StopListening();
    QLocalSocket many;
    many.connectToServer(shell.ServerPath());
    QVERIFY(many.waitForConnected(2000));
    for (int i = 0; i <= LinuxApplicationShell::kMaxPendingRequests; ++i)
        many.write("show\n");
    QVERIFY(many.waitForBytesWritten(2000));
    QTRY_COMPARE(many.state(), QLocalSocket::UnconnectedState);
    QTRY_COMPARE(shell.PendingRequests(), 0);
    shell.StartListening();
    QCOMPARE(Claim(folder.path()), ApplicationShell::Instance::Other);
    QCOMPARE(reopen.count(), 3);
}

// Connections that send nothing: at most kMaxConnections are open at once,
// the rest wait in the kernel's queue, and each is closed after the idle
// time, letting the next ones in; a connection whose request waits for the
// first one to listen is not idle. Once they end, a later start is taken.
void tst_LinuxApplicationShell::idleConnectionsAreCappedAndClosed()
{
    QTemporaryDir folder;
    LinuxApplicationShell first;
    LinuxApplicationShell::Timings timings = FastTimings();
    timings.idleConnectionMs = 300;
    first.SetTimings(timings);
    QCOMPARE(first.ClaimInstance(folder.path()), ApplicationShell::Instance::First);
    QSignalSpy reopen(&first, &ApplicationShell::reopenRequested);
    LinuxApplicationShell::Timings patient = FastTimings();
    patient.claimWaitMs = 20000;
    patient.answerWaitMs = 20000;
    auto waiting = StartLater(folder.path(), QStringLiteral("show"), patient);
    QTRY_COMPARE(first.PendingRequests(), 1);

    const int flood = LinuxApplicationShell::kMaxConnections + 8;
    IdleConnections idle;
    QCOMPARE(idle.Open(first.ServerPath(), flood), flood);
    QTRY_COMPARE(first.Connections(), LinuxApplicationShell::kMaxConnections);
    // All of them in turn, the request's connection kept.
    QTRY_COMPARE_WITH_TIMEOUT(idle.Closed(), flood, 10000);
    QCOMPARE(first.PendingRequests(), 1);
    QVERIFY(!waiting->Done());
    first.StartListening();
    QCOMPARE(waiting->Answer(), ApplicationShell::Instance::Other);
    QCOMPARE(reopen.count(), 1);

    // Held open again past the cap, then let go: the next start is taken.
    QCOMPARE(idle.Open(first.ServerPath(), flood), flood);
    QTRY_COMPARE(first.Connections(), LinuxApplicationShell::kMaxConnections);
    idle.CloseAll();
    QCOMPARE(Claim(folder.path()), ApplicationShell::Instance::Other);
    QCOMPARE(reopen.count(), 2);
}

// With no descriptor left for a connection (this process at its limit of
// open files), the socket stays and the connections that wait are taken
// once descriptors are free again.
void tst_LinuxApplicationShell::aFailedAcceptKeepsListening()
{
    QTemporaryDir folder;
    RecordingShell first;
    first.SetTimings(FastTimings());
    QCOMPARE(first.ClaimInstance(folder.path()), ApplicationShell::Instance::First);
    first.StartListening();
    QSignalSpy reopen(&first, &ApplicationShell::reopenRequested);
    // First more connections than it takes at once, let go again: it stops
    // taking them as it does when it runs out of descriptors. (The memory
    // checkers' runtime checks a dynamic type through a pipe of its own the
    // first time it meets it, which it could not make further down.)
    {
        IdleConnections full;
        QCOMPARE(full.Open(first.ServerPath(), LinuxApplicationShell::kMaxConnections + 1),
                 LinuxApplicationShell::kMaxConnections + 1);
        QTRY_COMPARE(first.Connections(), LinuxApplicationShell::kMaxConnections);
    }
    QTRY_COMPARE(first.Connections(), 0);

    struct rlimit before = {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit low = before;
    low.rlim_cur = rlim_t(OpenDescriptors() + 8);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto restore = qScopeGuard([&before] { ::setrlimit(RLIMIT_NOFILE, &before); });
    // Every descriptor left taken by connections the first one must take.
    IdleConnections idle;
    QVERIFY(idle.Open(first.ServerPath(), 16) > 0);
    QVERIFY(::socket(AF_UNIX, SOCK_STREAM, 0) < 0 && errno == EMFILE);
    // The first one tries and fails, and keeps its socket.
    QTRY_VERIFY(!first.lines.filter(QStringLiteral("the instance socket cannot take a connection now")).isEmpty());
    QCOMPARE(first.Connections(), 0);
    QVERIFY(QFileInfo::exists(first.ServerPath()));
    restore.dismiss();
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &before), 0);
    QTRY_VERIFY(first.Connections() > 0);
    idle.CloseAll();
    QCOMPARE(Claim(folder.path()), ApplicationShell::Instance::Other);
    QCOMPARE(reopen.count(), 1);
}

// An instance that has begun to end takes no request: its socket goes and
// the connections it had not answered are closed. A later start waits for
// it instead of failing, and runs as the first once it has ended; a start
// gives up when it does not end in time, and a note left by one that ended
// while quitting holds nothing up.
void tst_LinuxApplicationShell::laterStartWaitsForAQuittingInstance_data()
{
    QTest::addColumn<QString>("end"); // "ends", "does not end", "ended before"
    QTest::newRow("the quitting instance ends: the later start runs") << "ends";
    QTest::newRow("the quitting instance does not end in time") << "does not end";
    QTest::newRow("a note of an instance that ended while it quit") << "ended before";
}

void tst_LinuxApplicationShell::laterStartWaitsForAQuittingInstance()
{
    QFETCH(QString, end);
    QTemporaryDir folder;
    const QString note = folder.filePath(QStringLiteral("instance.quitting"));
    LinuxApplicationShell::Timings timings = FastTimings();
    timings.quitWaitMs = end == QLatin1String("does not end") ? 300 : 20000;

    if (end == QLatin1String("ended before")) {
        QFile left(note);
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.close();
        LinuxApplicationShell later;
        later.SetTimings(timings);
        QCOMPARE(later.ClaimInstance(folder.path()), ApplicationShell::Instance::First);
        QVERIFY(!QFileInfo::exists(note));
        return;
    }

    auto first = std::make_unique<LinuxApplicationShell>();
    QCOMPARE(first->ClaimInstance(folder.path()), ApplicationShell::Instance::First);
    // A connection that waits for the first one to listen.
    IdleConnections unanswered;
    QCOMPARE(unanswered.Open(first->ServerPath(), 1), 1);
    QTRY_COMPARE(first->Connections(), 1);
    first->Quitting();
    QVERIFY(QFileInfo::exists(note));
    QVERIFY(!QFileInfo::exists(first->ServerPath()));
    QTRY_COMPARE(unanswered.Closed(), 1);

    auto later = StartLater(folder.path(), QStringLiteral("show"), timings);
    if (end == QLatin1String("does not end")) {
        QCOMPARE(later->Answer(), ApplicationShell::Instance::Failed);
        return;
    }
    // Past its own wait for a running instance, it still waits.
    QVERIFY(!QTest::qWaitFor([&later] { return later->Done(); }, 3 * timings.claimWaitMs));
    first.reset();
    QCOMPARE(later->Answer(), ApplicationShell::Instance::First);
    QVERIFY(!QFileInfo::exists(note));
}

void tst_LinuxApplicationShell::aWaitingStartEndsOnItsInterrupt_data()
{
    QTest::addColumn<QString>("wait"); // "answer", "quitting", "before"
    QTest::newRow("waiting for the running one's answer") << "answer";
    QTest::newRow("waiting for a quitting instance's end") << "quitting";
    QTest::newRow("a signal before the claim") << "before";
}

// The interrupt descriptor (the program's termination pipe) ends a later
// start's wait at once: it answers Interrupted and claims nothing.
void tst_LinuxApplicationShell::aWaitingStartEndsOnItsInterrupt()
{
    QFETCH(QString, wait);
    QTemporaryDir folder;
    int interrupt[2];
    QCOMPARE(::pipe2(interrupt, O_CLOEXEC), 0);
    const auto closed = qScopeGuard([&interrupt] {
        ::close(interrupt[0]);
        ::close(interrupt[1]);
    });
    LinuxApplicationShell::Timings patient = FastTimings();
    patient.claimWaitMs = 20000;
    patient.answerWaitMs = 20000;
    patient.quitWaitMs = 20000;

    auto first = std::make_unique<LinuxApplicationShell>();
    if (wait == QLatin1String("before")) {
        QCOMPARE(::write(interrupt[1], "\x0f", 1), ssize_t(1));
        LinuxApplicationShell later;
        later.SetInterrupt(interrupt[0]);
        QCOMPARE(later.ClaimInstance(folder.path()), ApplicationShell::Instance::Interrupted);
        // The lock is still free.
        QCOMPARE(first->ClaimInstance(folder.path()), ApplicationShell::Instance::First);
        return;
    }
    QCOMPARE(first->ClaimInstance(folder.path()), ApplicationShell::Instance::First);
    if (wait == QLatin1String("quitting"))
        first->Quitting();
    auto later = StartLater(folder.path(), QStringLiteral("show"), patient, interrupt[0]);
    if (wait == QLatin1String("answer"))
        QTRY_COMPARE(first->PendingRequests(), 1);
    QVERIFY(!QTest::qWaitFor([&later] { return later->Done(); }, 3 * FastTimings().claimWaitMs));

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::write(interrupt[1], "\x0f", 1), ssize_t(1));
    QCOMPARE(later->Answer(), ApplicationShell::Instance::Interrupted);
    qInfo("ended %lld ms after the interrupt", clock.elapsed());
    // At once (the wait polls the descriptor); the margin is for a loaded machine.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    // It read nothing of the descriptor: the caller learns the number.
    char number = 0;
    QCOMPARE(::read(interrupt[0], &number, 1), ssize_t(1));
    QCOMPARE(int(number), 15);
}

void tst_LinuxApplicationShell::activationPolicyIsKept()
{
    LinuxApplicationShell shell;
    QCOMPARE(shell.GetActivationPolicy(), ApplicationShell::Regular);
    for (ApplicationShell::ActivationPolicy policy :
         {ApplicationShell::Accessory, ApplicationShell::Prohibited, ApplicationShell::Regular}) {
        QVERIFY(shell.SetActivationPolicy(policy));
        QCOMPARE(shell.GetActivationPolicy(), policy);
    }
}

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "claim") == 0)
        return RunClaimHelper(argc, argv);
    QCoreApplication application(argc, argv);
    tst_LinuxApplicationShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_LinuxApplicationShell.moc"
