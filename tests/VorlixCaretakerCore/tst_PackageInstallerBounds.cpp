// The package installer's bounds, in the private root (tst_PackageInstaller.cpp
// sets it up): a stop while another run holds root's folder for the copies
// is heard at once (a signal, or the caller's end).
#include "tst_PackageInstaller.h"

#include "ZipFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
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

} // namespace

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
