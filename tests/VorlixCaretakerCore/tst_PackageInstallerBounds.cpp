// The package installer's bounds, in the private root (tst_PackageInstaller.cpp
// sets it up): a stop while another run holds root's folder for the copies
// is heard at once (a signal, or the caller's end); a postinst that prints
// 300 MB to its error output leaves the installer's memory small, and each
// of the job's files in root's folder small on disk, and the package
// manager's last lines still reach the installer's account; the lines a
// postinst prints between those kept reach the system log, a log of the
// test's behind /dev/log (and the journal of a booted systemd where one
// boots), every one of them, and a log that never reads holds the
// installation up by a second at most; a program a maintainer script leaves
// running holds no lock of the run's, on the child's road, in an
// installation and in the repair of an earlier one; where init is systemd,
// see tst_PackageInstallerBooted.cpp.
#include "tst_PackageInstaller.h"

#include "BootedSystemd.h"
#include "LogListener.h"
#include "ProcessStatus.h"
#include "ZipFixture.h"

#include <QDeadlineTimer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <memory>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The fields of /proc/locks's lines, but for locks that wait ("->").
QList<QList<QByteArray>> Locks()
{
    QList<QList<QByteArray>> locks;
    for (const QByteArray& line : ReadAll(QStringLiteral("/proc/locks")).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.at(1) != "->")
            locks << fields;
    }
    return locks;
}

// The most bytes on disk (st_blocks) any file below aFolder holds now.
qint64 MostOnDisk(const QString& aFolder)
{
    qint64 most = 0;
    for (const QString& file : FilesIn(aFolder)) {
        struct stat status = {};
        if (::lstat(QFile::encodeName(file).constData(), &status) == 0 && S_ISREG(status.st_mode))
            most = qMax<qint64>(most, qint64(status.st_blocks) * 512);
    }
    return most;
}

// The lines "line <n>" among aLines (each as the log got it, after the
// installer's tag and "apt-get errors: "): whether they are one run of
// consecutive numbers from aFirst at most to aLast at least, and nothing
// else.
bool OneRun(const QByteArrayList& aLines, int aFirst, int aLast)
{
    int at = -1;
    for (const QByteArray& line : aLines) {
        // The installer's own lines (its end) go to the log too.
        if (!line.startsWith("apt-get "))
            continue;
        if (!line.startsWith("apt-get errors: line "))
            return false;
        const int number = line.mid(21).toInt();
        if (at >= 0 && number != at + 1)
            return false;
        if (at < 0 && number > aFirst)
            return false;
        at = number;
    }
    return at >= aLast;
}

} // namespace

QList<qint64> ProcessIds(const QByteArray& aCommand)
{
    QList<qint64> pids;
    for (const QString& process : ProcessesHere([&aCommand](char, const QByteArray& aLine) { return aLine == aCommand; }))
        pids << process.section(QLatin1Char(' '), 0, 0).toLongLong();
    return pids;
}

EndedAtLast::~EndedAtLast()
{
    for (const qint64 pid : ProcessIds(command))
        ::kill(pid_t(pid), SIGKILL);
}

void tst_PackageInstaller::aStopWhileAnotherRunTidiesUp_data()
{
    // The stop: a signal, or the end of the caller's input (0).
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("the caller's end") << 0;
}

void tst_PackageInstaller::aStopWhileAnotherRunTidiesUp()
{
    QFETCH(int, signal);
    const QString package = CallersPackage(iGood, QStringLiteral("Tidying"));
    QVERIFY(!package.isEmpty());
    // Another run holds root's folder for the copies while it tidies up.
    QVERIFY(QDir().mkpath(kCopies) && Own(kCopies, 0, 0700));
    struct Held
    {
        int fd = ::open(QFile::encodeName(kCopies).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ~Held()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } held;
    QVERIFY(held.fd >= 0 && ::flock(held.fd, LOCK_EX) == 0);
    QProcess installer;
    installer.setProcessEnvironment(Environment());
    installer.start(iProgram, {QStringLiteral("--watch-input"), package});
    QVERIFY(installer.waitForStarted());
    const qint64 pid = installer.processId();
    // It holds the read lease of the package it opened, and waits.
    const auto waits = [pid] {
        bool leased = false;
        for (const QList<QByteArray>& lock : Locks())
            leased = leased || (lock.at(1) == "LEASE" && lock.at(4).toLongLong() == pid);
        const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
        return leased && stat.mid(stat.lastIndexOf(')') + 2, 1) == "S";
    };
    QTRY_VERIFY_WITH_TIMEOUT(waits() || installer.state() == QProcess::NotRunning, 30000);
    QVERIFY2(installer.state() == QProcess::Running, installer.readAllStandardError().constData());
    QElapsedTimer took;
    took.start();
    if (signal != 0)
        QCOMPARE(::kill(pid_t(pid), signal), 0);
    else
        installer.closeWriteChannel();
    const bool ended = installer.waitForFinished(10000);
    qInfo("the installer ended %lld ms after the stop, root's folder still held (%s)", took.elapsed(),
          ended ? "ended" : "not ended");
    ::close(held.fd);
    held.fd = -1;
    QVERIFY(ended || installer.waitForFinished(60000));
    QVERIFY2(ended, "the stop was heard only once root's folder was let go");
    const QByteArray error = installer.readAllStandardError();
    if (signal != 0) {
        QCOMPARE(installer.exitStatus(), QProcess::CrashExit);
        QVERIFY2(error.startsWith("stopped by signal 15 before the installation began: nothing was installed"),
                 error.constData());
    } else {
        QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(installer.exitCode(), 14);
        QVERIFY2(error.startsWith("the program that asked for the installation has ended before the installation "
                                  "began: nothing was installed"),
                 error.constData());
    }
    NothingInstalled();
    QCOMPARE(FilesIn(kCopies), QStringList());
}

void tst_PackageInstaller::staysSmallWhenAScriptFloods_data()
{
    // How the postinst ends after it printed 300 MB to its error output,
    // and the installer's exit code.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("the postinst then succeeds") << 0 << 0;
    QTest::newRow("the postinst then fails") << 1 << 7;
}

void tst_PackageInstaller::staysSmallWhenAScriptFloods()
{
    QFETCH(int, status);
    QFETCH(int, exitCode);
    const QString source = iDir.filePath(QStringLiteral("floods-%1.deb").arg(status));
    QVERIFY(BuildWithPostinst(iDir.filePath(QStringLiteral("build-floods")), source,
                              "yes 'a line of a postinst that prints far too much, one of very many' "
                              "| head -c 300000000 >&2\necho >&2\nexit "
                                  + QByteArray::number(status) + "\n"));
    const QString package = CallersPackage(source, QStringLiteral("Floods"));
    QVERIFY(!package.isEmpty());
    QProcess installer;
    installer.setProcessEnvironment(Environment());
    installer.start(iProgram, {package});
    QVERIFY(installer.waitForStarted());
    // The peak of its resident memory, looked at until it ends (the peak
    // only grows).
    const qint64 pid = installer.processId();
    qint64 peak = 0;
    QElapsedTimer took;
    took.start();
    // And the most any of the job's files in root's folder holds on disk.
    qint64 onDisk = 0;
    const QDeadlineTimer deadline(300000);
    while (!installer.waitForFinished(1) && !deadline.hasExpired()) {
        peak = qMax(peak, StatusKiB(pid, "VmHWM:"));
        onDisk = qMax(onDisk, MostOnDisk(kCopies));
    }
    if (installer.state() != QProcess::NotRunning) {
        installer.kill();
        installer.waitForFinished(5000);
    }
    qInfo("postinst printing 300 MB, ending with %d: the installer's peak resident memory %lld KiB, the most a file "
          "of the job held on disk %lld KiB, its run %lld ms",
          status, peak, onDisk / 1024, took.elapsed());
    const QByteArray error = installer.readAllStandardError();
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QVERIFY2(installer.exitCode() == exitCode, error.right(3000).constData());
    if (exitCode == 0) {
        QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    } else {
        // The package manager's own last lines reach the account, after the
        // flood.
        QVERIFY2(error.contains("\nThe package manager's own lines:\n"), error.constData());
        QVERIFY2(error.contains("post-installation script subprocess returned error exit status 1"),
                 error.right(3000).constData());
        QVERIFY2(error.trimmed().endsWith("E: Sub-process /usr/bin/dpkg returned an error code (1)"),
                 error.right(3000).constData());
    }
    QCOMPARE(FilesIn(kCopies), QStringList());
    QVERIFY2(onDisk > 0 && onDisk <= 16 << 20, qPrintable(QString::number(onDisk)));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers' own memory (quarantine, shadow) hides the installer's: its peak is not judged");
#else
    QVERIFY2(peak > 0 && peak < 256 * 1024, qPrintable(QString::number(peak)));
#endif
}

void tst_PackageInstaller::logsEveryLineItLeavesOut_data()
{
    // The log behind /dev/log: a log of the test's that reads (1) or never
    // reads (2), or the journal of a booted systemd (3).
    QTest::addColumn<int>("log");
    QTest::newRow("a log of the test's") << 1;
    QTest::newRow("a log that never reads") << 2;
    QTest::newRow("the journal of a booted systemd") << 3;
}

void tst_PackageInstaller::logsEveryLineItLeavesOut()
{
    QFETCH(int, log);
    // The postinst prints 3000 lines, then fails: of apt's error output the
    // installer keeps the first 1000 lines and the last 1000, and sends the
    // lines between to the system log.
    const QString source = iDir.filePath(QStringLiteral("prints-3000-lines.deb"));
    if (!QFileInfo::exists(source))
        QVERIFY(BuildWithPostinst(iDir.filePath(QStringLiteral("build-3000")), source,
                                  "seq -f 'line %g' 1 3000 >&2\nexit 1\n"));
    const QString package = CallersPackage(source, QStringLiteral("Lines"));
    QVERIFY(!package.isEmpty());
    std::unique_ptr<BootedSystemd> booted;
    std::unique_ptr<LogListener> listener;
    if (log == 3) {
        booted.reset(new BootedSystemd(iDir.filePath(QStringLiteral("booted-journal.log"))));
        const QString why = booted->Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no systemd can be booted here: ") + why));
        const BootedSystemd::Ran journal = booted->Inside(
            {QStringLiteral("/usr/bin/systemctl"), QStringLiteral("is-active"), QStringLiteral("systemd-journald.service")});
        if (journal.output.trimmed() != "active")
            QSKIP(qPrintable(QStringLiteral("no journal runs in the booted systemd: ")
                             + QString::fromUtf8(journal.output.trimmed())));
    } else {
        // The private root's /run is its own: where /dev/log leads there
        // (to journald's socket), the test's log takes its place.
        QString why;
        const QString target = LogListener::PrivateDevLog(&why);
        if (target.isEmpty())
            QSKIP(qPrintable(why));
        listener.reset(new LogListener(target, log == 1 ? 0 : -1));
        QVERIFY(listener->IsReady());
    }
    QElapsedTimer took;
    took.start();
    // The journal keeps what earlier runs of the private root logged.
    const QString since = QStringLiteral("--since=@%1").arg(QDateTime::currentSecsSinceEpoch() - 1);
    Ran ran;
    if (booted) {
        const BootedSystemd::Ran inside = booted->Inside(
            {QStringLiteral("/usr/bin/env"), QStringLiteral("PKEXEC_UID=%1").arg(kCaller), iProgram, package}, 120000);
        ran.code = inside.code;
        ran.error = inside.output;
    } else {
        ran = Install({package});
    }
    const qint64 ms = took.elapsed();
    QVERIFY2(ran.code == 7, ran.error.right(3000).constData());
    QVERIFY2(ran.error.contains("E: Sub-process /usr/bin/dpkg returned an error code (1)"),
             ran.error.right(3000).constData());
    // What the log got: the lines left out, each once, in their order.
    QByteArrayList logged;
    if (booted) {
        const auto journal = [&booted, &since] {
            return booted
                ->Inside({QStringLiteral("/usr/bin/journalctl"), QStringLiteral("--no-pager"), since,
                          QStringLiteral("-o"), QStringLiteral("cat"), QStringLiteral("-t"),
                          QStringLiteral("PackageInstaller")})
                .output.split('\n');
        };
        QTRY_VERIFY_WITH_TIMEOUT(journal().size() > 1000, 10000);
        for (const QByteArray& line : journal()) {
            if (!line.isEmpty())
                logged << line;
        }
    } else if (log == 1) {
        QTRY_VERIFY_WITH_TIMEOUT(listener->Messages().size() >= 1000, 10000);
        const QByteArray tag = "PackageInstaller[";
        for (const QByteArray& message : listener->Messages())
            logged << message.mid(message.indexOf("]: ", message.indexOf(tag)) + 3);
    }
    qInfo("3000 lines from a postinst: the log took %lld lines; the installation took %lld ms", qint64(logged.size()),
          ms);
    if (log == 2) {
        // A log that never reads holds the installation up by one line's
        // wait, a second, not by one for each line.
        QVERIFY2(ms < 30000, qPrintable(QString::number(ms)));
        return;
    }
    QVERIFY2(OneRun(logged, 1001, 2000), (logged.value(0) + " ... " + logged.value(logged.size() - 1)).constData());
}

void tst_PackageInstaller::leavesNoLockToWhatAScriptLeaves_data()
{
    // Whether the postinst runs in the installation, or in the repair of
    // the package dpkg left unpacked ("dpkg --configure --pending").
    QTest::addColumn<bool>("repair");
    QTest::newRow("installing") << false;
    QTest::newRow("finishing an unpacked package") << true;
}

void tst_PackageInstaller::leavesNoLockToWhatAScriptLeaves()
{
    QFETCH(bool, repair);
    // The postinst leaves a program running that ignores SIGTERM, as a
    // daemon; the test ends it by its process id.
    const EndedAtLast ended{"sleep 6013 "};
    const QString source = iDir.filePath(QStringLiteral("leaves-a-daemon-here.deb"));
    QVERIFY(BuildWithPostinst(iDir.filePath(QStringLiteral("build-daemon")), source,
                              "(trap '' TERM; exec sleep 6013) < /dev/null > /dev/null 2>&1 &\nexit 0\n"));
    if (repair) {
        QVERIFY(UnpackOnly(source));
    }
    const QString package = CallersPackage(source, QStringLiteral("Daemon"));
    QVERIFY(!package.isEmpty());
    const Ran ran = Install({package});
    QVERIFY2(ran.code == 0, ran.error.constData());
    QCOMPARE(DpkgStatus(kPackage), QStringLiteral("install ok installed"));
    // It lives on, and holds no lock: none of the run's folder.
    const QList<qint64> daemons = ProcessIds("sleep 6013 ");
    QCOMPARE(daemons.size(), 1);
    qInfo("the program the postinst left holds %d locks", LocksHeldBy(daemons.first()));
    QCOMPARE(LocksHeldBy(daemons.first()), 0);
    QCOMPARE(FilesIn(kCopies), QStringList());
}
