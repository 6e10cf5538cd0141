// The Linux application shell: one instance per user through the lock file
// and the local socket in the user's folder, the show request or the
// program's own request of a later start, and the limits on what a
// connection may send.
#include "LinuxApplicationShell.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>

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
    return timings;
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
    void simultaneousStartsGiveOneInstance();
    void deadHoldersLockIsTakenOver();
    void unreachableHolderFails();
    void onlyRequestWordsAreSent_data();
    void onlyRequestWordsAreSent();
    void missingFolderFails();
    void connectionInputIsLimited();
    void activationPolicyIsKept();
};

void tst_LinuxApplicationShell::laterStartShowsTheFirst()
{
    QTemporaryDir folder;
    LinuxApplicationShell first;
    first.SetTimings(FastTimings());
    QCOMPARE(first.ClaimInstance(folder.path()), ApplicationShell::Instance::First);
    QSignalSpy reopen(&first, &ApplicationShell::reopenRequested);

    // Before listening a show request is taken but not passed on.
    LinuxApplicationShell early;
    early.SetTimings(FastTimings());
    QCOMPARE(early.ClaimInstance(folder.path()), ApplicationShell::Instance::Other);
    QTest::qWait(50);
    QCOMPARE(reopen.count(), 0);

    first.StartListening();
    for (int i = 0; i < 2; ++i) {
        LinuxApplicationShell later;
        later.SetTimings(FastTimings());
        QCOMPARE(later.ClaimInstance(folder.path()), ApplicationShell::Instance::Other);
    }
    QTRY_COMPARE(reopen.count(), 2);
    QTest::qWait(50);
    QCOMPARE(reopen.count(), 2);

    // A start with a request of the program's own hands that over instead.
    QSignalSpy requested(&first, &ApplicationShell::requested);
    LinuxApplicationShell settings;
    settings.SetTimings(FastTimings());
    QCOMPARE(settings.ClaimInstance(folder.path(), QStringLiteral("settings")), ApplicationShell::Instance::Other);
    QTRY_COMPARE(requested.count(), 1);
    QCOMPARE(requested.first().first().toString(), QStringLiteral("settings"));
    QCOMPARE(reopen.count(), 2);

    // Once released, the next start is the first again.
    first.ReleaseInstance();
    LinuxApplicationShell next;
    next.SetTimings(FastTimings());
    QCOMPARE(next.ClaimInstance(folder.path()), ApplicationShell::Instance::First);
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
    LinuxApplicationShell later;
    later.SetTimings(FastTimings());
    QCOMPARE(later.ClaimInstance(folder.path()), ApplicationShell::Instance::Other);
    QTRY_COMPARE(reopen.count(), 1);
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
    QCOMPARE(later.ClaimInstance(folder.path(), longest), ApplicationShell::Instance::Other);
    QTRY_COMPARE(requested.count(), 1);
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
    LinuxApplicationShell later;
    QCOMPARE(later.ClaimInstance(folder.path()), ApplicationShell::Instance::Other);
    QTRY_COMPARE(reopen.count(), 2);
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
