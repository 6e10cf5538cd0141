// Mounted file systems that stop answering, next to a card volume, under the
// machine's own volume table (mountinfo) in a mount namespace of the test's
// own. The stalled file system is the stalling FUSE peer
// (tests/peers/stalling_fs.c): as a share ("fuse.stalling"), which the volume
// watcher must never ask,
// and as a device's file system ("fuseblk" on a loop device, as an NTFS
// stick is mounted), which it asks off its thread with a bound. Throughout,
// a timer on the watcher's thread (the GUI thread in the program) must keep
// firing, and the card must be reported as if nothing stalled.
//
// Skips without /dev/fuse or a mount namespace of its own, and the device
// rows without a loop device.
#include "MountInfoVolumeTable.h"
#include "StallingFileSystem.h"
#include "VolumeManagerMac.h"
#include "VolumeSubscriberInterface.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace {

using namespace std::chrono_literals;

// Records the longest time between two ticks of a 10 ms timer on this
// thread: how long the thread did not run its event loop.
class ThreadClock : public QObject
{
public:
    ThreadClock()
    {
        connect(&iTimer, &QTimer::timeout, this, [this] { iLongest = std::max(iLongest, iSince.restart()); });
        iTimer.start(10);
        iSince.start();
    }
    qint64 Longest() const { return std::max(iLongest, iSince.elapsed()); }
    void Reset()
    {
        iLongest = 0;
        iSince.restart();
    }

private:
    QTimer iTimer;
    QElapsedTimer iSince;
    qint64 iLongest = 0;
};

class Subscriber : public VolumeSubscriberInterface
{
public:
    QStringList added;
    QElapsedTimer clock;
    QHash<QString, qint64> addedAt; // ms on clock
    Subscriber() { clock.start(); }
    void NotifyNew(const VolumeProperties& aVolume) override
    {
        const QString path = QString::fromStdWString(aVolume.GetPath());
        added.append(path);
        addedAt.insert(path, clock.elapsed());
    }
    void NotifyDelete(const VolumeProperties&) override { }
    void LogInformation(const char*, const std::string&) override { }
    void LogInformation(const char*, const std::wstring&) override { }
};

int MountCard(const QString& aFolder)
{
    QDir().mkpath(aFolder);
    return ::mount("card", QFile::encodeName(aFolder).constData(), "tmpfs", 0, "size=1m") == 0 ? 0 : errno;
}

int Threads()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

const Platform::VolumeTable::Timings kTimings{300ms};

// Sanitized builds run a few times slower (a fork under the thread checker
// stops every thread for a while): the times measured here get that room,
// and the stall grows with them so that it still stands out.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kSlower = 4;
#else
constexpr int kSlower = 1;
#endif

} // namespace

class tst_StalledVolumes : public QObject
{
    Q_OBJECT

    QTemporaryDir iDir;

private Q_SLOTS:
    void initTestCase()
    {
        const QString unavailable = EnterPrivateMountNamespace();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QVERIFY(QFileInfo(QStringLiteral(RD_TEST_BIN_DIR "/rd_stalling_fs")).isExecutable());
    }

    void stalledFileSystemsHoldNothingUp_data()
    {
        QTest::addColumn<bool>("device"); // fuseblk on a loop device, else a FUSE share
        QTest::addColumn<bool>("atStart");
        QTest::newRow("share present at the start") << false << true;
        QTest::newRow("share mounted while watching") << false << false;
        QTest::newRow("device volume present at the start") << true << true;
        QTest::newRow("device volume mounted while watching") << true << false;
    }
    // The stalled file system answers every request after 3 s. A share is
    // never asked anything and never reported; a device volume is asked
    // off the watcher's thread and reported once it has answered. The card
    // comes within the bound either way, and the watcher's thread never
    // stops for long.
    void stalledFileSystemsHoldNothingUp()
    {
        QFETCH(bool, device);
        QFETCH(bool, atStart);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString stalled = iDir.filePath(tag + QStringLiteral("-stalled"));
        const QString card = iDir.filePath(tag + QStringLiteral("-card"));
        std::unique_ptr<LoopDevice> loop;
        if (device) {
            loop.reset(new LoopDevice(iDir.filePath(tag + QStringLiteral(".img"))));
            if (loop->Device().isEmpty())
                QSKIP(qPrintable(QStringLiteral("no loop device for a device's file system: ") + loop->Error()));
        }
        StallingMount slow(stalled, iDir.filePath(tag + QStringLiteral("-delay")));
        QVERIFY(QFile(slow.Backing() + QStringLiteral("/VORLIX.000")).open(QIODevice::WriteOnly));
        const auto unmountCard = qScopeGuard([&card] { ::umount2(QFile::encodeName(card).constData(), MNT_DETACH); });
        const auto mountStalled = [&] {
            const QString error = slow.StartStalling(device ? loop->Device() : QString());
            slow.SetDelay(3000 * kSlower);
            return error;
        };
        if (atStart) {
            const QString error = mountStalled();
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(MountCard(card), 0);
        }

        ThreadClock clock;
        VolumeManagerMac manager(
            std::make_shared<Platform::MountInfoVolumeTable>(QStringLiteral("/proc/self/mountinfo"), kTimings));
        Subscriber subscriber;
        manager.InitialRefresh(nullptr);
        manager.SubscribeAndReport(subscriber, true);
        if (!atStart) {
            QTRY_VERIFY(subscriber.added.contains(QStringLiteral("/")));
            clock.Reset();
            subscriber.clock.restart();
            const QString error = mountStalled();
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(MountCard(card), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.added.contains(card), 10000);
        // Within the bound and a margin for a busy machine, far from the 3 s
        // a single answer of the stalled file system takes.
        QVERIFY2(subscriber.addedAt.value(card) < 1500 * kSlower, qPrintable(QString::number(subscriber.addedAt.value(card))));
        if (device) {
            // Reported when it has answered (sizes, then its root folder).
            QTRY_VERIFY_WITH_TIMEOUT(subscriber.added.contains(stalled), 20000 * kSlower);
            QVERIFY(subscriber.addedAt.value(stalled) >= 5000 * kSlower);
            QVERIFY(!slow.Requests().isEmpty());
        } else {
            QTest::qWait(500);
            QVERIFY(!subscriber.added.contains(stalled));
            QCOMPARE(slow.Requests(), QList<QByteArray>());
        }
        QVERIFY2(clock.Longest() < 500 * kSlower,
                 qPrintable(QStringLiteral("the watcher's thread stood still for %1 ms").arg(clock.Longest())));
    }

    // A question stuck in a file system that does not answer is left to its
    // thread: the watcher and its table end at once, and the thread ends on
    // its own when the file system answers at last.
    void theWatcherEndsWithoutWaitingForAStuckQuestion()
    {
        LoopDevice loop(iDir.filePath(QStringLiteral("stuck.img")));
        if (loop.Device().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no loop device for a device's file system: ") + loop.Error()));
        const QString stalled = iDir.filePath(QStringLiteral("stuck"));
        StallingMount slow(stalled, iDir.filePath(QStringLiteral("stuck-delay")));
        const int before = Threads();
        const QString error = slow.StartStalling(loop.Device());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        slow.SetDelay(600000);

        auto table = std::make_shared<Platform::MountInfoVolumeTable>(QStringLiteral("/proc/self/mountinfo"), kTimings);
        auto manager = std::make_unique<VolumeManagerMac>(table);
        Subscriber subscriber;
        manager->InitialRefresh(nullptr);
        manager->SubscribeAndReport(subscriber, true);
        QTRY_VERIFY(!slow.Requests().isEmpty());
        QVERIFY(!subscriber.added.contains(stalled));
        QElapsedTimer ending;
        ending.start();
        manager.reset();
        table.reset();
        QVERIFY2(ending.elapsed() < 200, qPrintable(QString::number(ending.elapsed())));

        // The file system answers: the thread ends (the peer's threads stay).
        const int stuck = Threads();
        QVERIFY(stuck > before);
        slow.SetDelay(0);
        QTRY_VERIFY(Threads() < stuck);
    }
};

QTEST_GUILESS_MAIN(tst_StalledVolumes)
#include "tst_StalledVolumes.moc"
