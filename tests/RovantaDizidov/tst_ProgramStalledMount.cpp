// The real program next to a file system whose every answer takes a minute
// (the stalling FUSE peer, tests/peers/stalling_fs.c), present at its start or
// mounted while it runs, in a mount namespace of the test's own: as a share
// whose server went quiet, and as a device's file system that stopped
// answering ("fuseblk" on a loop device). Its tray icon keeps answering
// within a second (a tray host on a private session bus asks it every
// 200 ms), a card volume mounted meanwhile is reported in its log and a
// device made of it within seconds, the share is never asked anything, and
// SIGTERM (a logout's end) ends the program within a few seconds, with the
// signal's number, also while the device's file system still keeps a
// question of the program's.
//
// Skips without /dev/fuse, a mount namespace of its own or a session bus,
// and the device row without a loop device.
#include "ProgramInstallation.h"
#include "StallingFileSystem.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <sys/mount.h>

namespace {

// The rest of the first line of the host that starts with aPrefix; empty
// when none comes in time.
QByteArray WaitForLine(QProcess& aHost, const QByteArray& aPrefix, int aTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < aTimeoutMs) {
        while (aHost.canReadLine()) {
            const QByteArray line = aHost.readLine().trimmed();
            if (line.startsWith(aPrefix))
                return line.mid(aPrefix.size()).trimmed();
        }
        aHost.waitForReadyRead(50);
    }
    return QByteArray();
}

} // namespace

class tst_ProgramStalledMount : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stalledFileSystemHoldsNothingUp_data();
    void stalledFileSystemHoldsNothingUp();
};

void tst_ProgramStalledMount::initTestCase()
{
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        QSKIP("needs a private session bus (run under dbus-run-session)");
    const QString unavailable = EnterPrivateMountNamespace();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
}

void tst_ProgramStalledMount::stalledFileSystemHoldsNothingUp_data()
{
    QTest::addColumn<bool>("device"); // fuseblk on a loop device, else a FUSE share
    QTest::addColumn<bool>("atStart");
    QTest::newRow("share present at the start") << false << true;
    QTest::newRow("share mounted while running") << false << false;
    QTest::newRow("device volume present at the start") << true << true;
    QTest::newRow("device volume mounted while running") << true << false;
}

void tst_ProgramStalledMount::stalledFileSystemHoldsNothingUp()
{
    QFETCH(bool, device);
    QFETCH(bool, atStart);
    QTemporaryDir dir;
    const QString stalled = dir.filePath(QStringLiteral("stalled"));
    const QString card = dir.filePath(QStringLiteral("card"));
    QDir().mkpath(card);
    std::unique_ptr<LoopDevice> loop;
    if (device) {
        loop.reset(new LoopDevice(dir.filePath(QStringLiteral("stalled.img"))));
        if (loop->Device().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no loop device for a device's file system: ") + loop->Error()));
    }
    StallingMount slow(stalled, dir.filePath(QStringLiteral("delay")));
    QVERIFY(QFile(slow.Backing() + QStringLiteral("/VORLIX.000")).open(QIODevice::WriteOnly));
    const auto unmountCard = qScopeGuard([&card] { ::umount2(QFile::encodeName(card).constData(), MNT_DETACH); });
    const auto mountStalled = [&] {
        const QString error = slow.StartStalling(device ? loop->Device() : QString());
        slow.SetDelay(60000);
        return error;
    };
    if (atStart) {
        const QString error = mountStalled();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(RD_SOURCE_DIR "/tests/peers/status_notifier_host.py")});
    QVERIFY(host.waitForStarted());
    const auto stopHost = qScopeGuard([&host] {
        host.write("quit\n");
        if (!host.waitForFinished(5000)) {
            ::kill(pid_t(host.processId()), SIGKILL);
            host.waitForFinished(5000);
        }
    });
    QVERIFY(!WaitForLine(host, "READY", 20000).isNull());

    Installation installation("1.2.3.4", "[App]\nVersion=1.2.3.4\n");
    installation.AddPreferences({{QStringLiteral("Environment/LogLevel"), 63}});
    installation.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess* program = installation.Start({QStringLiteral("-startwithoutDA")});
    const QByteArray service = WaitForLine(host, "REGISTERED", 60000);
    QVERIFY2(!service.isEmpty(), "the program's icon did not register");
    const QString log = QFileInfo(installation.PrefsPath()).path() + QStringLiteral("/Logs/Log.txt");
    const auto logged = [&log](const QByteArray& aText) {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(aText);
    };
    QTRY_VERIFY_WITH_TIMEOUT(logged("|UnitController::StartUnitDetection|"), 30000);
    if (!atStart) {
        const QString error = mountStalled();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // The tray is asked every 200 ms while the card is mounted and reported.
    QDBusMessage titleCall
        = QDBusMessage::createMethodCall(QString::fromLatin1(service), QStringLiteral("/StatusNotifierItem"),
                                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    titleCall << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Title");
    QElapsedTimer clock;
    clock.start();
    QVERIFY(::mount("card", QFile::encodeName(card).constData(), "tmpfs", 0, "size=1m") == 0);
    qint64 slowest = 0;
    qint64 reported = -1;
    while (clock.elapsed() < 5000 || reported < 0) {
        QElapsedTimer call;
        call.start();
        const QDBusMessage title = QDBusConnection::sessionBus().call(titleCall, QDBus::Block, 5000);
        QVERIFY2(title.type() == QDBusMessage::ReplyMessage, qPrintable(title.errorMessage()));
        slowest = std::max(slowest, call.elapsed());
        // Reported, and a device made of it.
        if (reported < 0 && logged("|VolumeManager::NotifyNew|" + QFile::encodeName(card))
            && logged("creating a device with path " + QFile::encodeName(card)))
            reported = clock.elapsed();
        QVERIFY2(clock.elapsed() < 15000, "the card volume was not reported within 15 s");
        QTest::qWait(200);
    }
    QVERIFY2(slowest < 1000, qPrintable(QStringLiteral("the tray took %1 ms to answer").arg(slowest)));
    // A share is never asked anything; a device volume is asked (by a
    // process of the program's that is still waiting for the answer).
    QCOMPARE(slow.Requests().isEmpty(), !device);
    QVERIFY(!logged("|VolumeManager::NotifyNew|" + QFile::encodeName(stalled)));

    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(program->processId()), SIGTERM);
    QVERIFY2(program->waitForFinished(10000), "SIGTERM did not end the program within 10 s");
    QVERIFY2(ending.elapsed() < 5000, qPrintable(QStringLiteral("SIGTERM took %1 ms").arg(ending.elapsed())));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 15);
}

QTEST_GUILESS_MAIN(tst_ProgramStalledMount)
#include "tst_ProgramStalledMount.moc"
