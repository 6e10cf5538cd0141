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
// The watcher's questions: an answer is taken only for the mount it was
// asked about, also when the kernel gives its id to the next card; stuck
// questions keep no new volume waiting beyond its bound, however many
// volumes lead to file systems that do not answer (one question at a time
// per file system), while the child processes they leave stay bounded; a
// SIGTERM ends a stuck child.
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
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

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
    QStringList lines; // what the manager logged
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
    void LogInformation(const char*, const std::string& aLine) override { lines.append(QString::fromStdString(aLine)); }
    void LogInformation(const char*, const std::wstring& aLine) override
    {
        lines.append(QString::fromStdWString(aLine));
    }
};

int MountCard(const QString& aFolder)
{
    QDir().mkpath(aFolder);
    return ::mount("card", QFile::encodeName(aFolder).constData(), "tmpfs", 0, "size=1m") == 0 ? 0 : errno;
}

// Card volumes of a test (tmpfs), detached when it ends. A stalled one's
// "VORLIX.000" is the stalling file system (bound into it), so that a
// question about the card waits as long as that file system does.
class Cards
{
public:
    ~Cards()
    {
        for (const QString& folder : qAsConst(iFolders))
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    }
    int Mount(const QString& aFolder)
    {
        iFolders.append(aFolder);
        return MountCard(aFolder);
    }
    int MountStalled(const QString& aFolder, const QString& aStalling)
    {
        if (const int error = Mount(aFolder))
            return error;
        const QString part = aFolder + QStringLiteral("/VORLIX.000");
        QDir().mkpath(part);
        return ::mount(QFile::encodeName(aStalling).constData(), QFile::encodeName(part).constData(), nullptr, MS_BIND,
                       nullptr)
                == 0
            ? 0
            : errno;
    }

private:
    QStringList iFolders;
};

// Card volumes whose file systems stall, below a folder of the test's: a
// number of stalling file systems (each its own peer), and card volumes
// whose "VORLIX.000" is one of them in turn; and cards that do not stall.
// The cards are detached and the peers stopped when the object goes.
class StalledCards
{
public:
    explicit StalledCards(const QString& aBase)
        : iBase(aBase)
    {
    }
    // Empty, or why the file systems or volumes could not be made.
    QString Start(int aFileSystems, int aVolumes)
    {
        for (int i = 0; i < aFileSystems; ++i) {
            iPeers.push_back(std::make_unique<StallingMount>(Folder(QStringLiteral("stalling-%1").arg(i)),
                                                             Folder(QStringLiteral("stall-%1").arg(i))));
            const QString error = iPeers.back()->StartStalling();
            if (!error.isEmpty())
                return error;
        }
        for (int i = 0; i < aVolumes; ++i) {
            iVolumes.append(Folder(QStringLiteral("stalled-%1").arg(i)));
            if (const int error = iCards.MountStalled(iVolumes.last(), iPeers.at(std::size_t(i % aFileSystems))->MountPoint()))
                return QStringLiteral("cannot mount %1: %2").arg(iVolumes.last(), QString::fromLocal8Bit(std::strerror(error)));
        }
        for (const auto& peer : iPeers) {
            if (!peer->Stall())
                return QStringLiteral("cannot stall %1").arg(peer->MountPoint());
        }
        return QString();
    }
    QString Folder(const QString& aName) const { return iBase + QLatin1Char('-') + aName; }
    int MountCard(const QString& aFolder) { return iCards.Mount(aFolder); }
    QStringList Volumes() const { return iVolumes; }
    void Release()
    {
        for (const auto& peer : iPeers)
            peer->Release();
    }

private:
    QString iBase;
    std::vector<std::unique_ptr<StallingMount>> iPeers;
    Cards iCards;
    QStringList iVolumes;
};

// The id of the mount at that mount point (the last one there), or 0.
int MountId(const QString& aMountPoint)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    int id = 0;
    for (const Platform::VolumeEntry& entry : Platform::VolumeTable::ParseMountInfo(table.readAll())) {
        if (entry.mountPoint == aMountPoint)
            id = entry.id;
    }
    return id;
}

// The child processes of this process that ask a file system for the
// volume table, reaped or not.
QList<pid_t> QuestionChildren()
{
    QList<pid_t> children;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(name));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "<pid> (<name>) <state> <parent> ...": the name may hold blanks.
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == "volume-question" && rest.value(1).toInt() == ::getpid())
            children.append(pid);
    }
    return children;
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

    // The children of an earlier test end once its file systems have gone,
    // and threads of their own reap them, which a busy machine may run late:
    // each test counts its own children only. (A child that never ends
    // fails here.)
    void init() { QTRY_VERIFY_WITH_TIMEOUT(QuestionChildren().isEmpty(), 30000); }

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
    // its own when the file system answers at last, its child reaped.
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
        QTRY_VERIFY(QuestionChildren().isEmpty());
    }

    // A card pulled while its question is stuck, and the next card, which
    // the kernel gives the same mount id: the new card is asked and
    // reported, and when the old card's file system answers at last, its
    // answer is taken for nothing. Its child is reaped.
    void anAnswerBelongsToTheMountItWasAskedAbout()
    {
        StallingMount stalling(iDir.filePath(QStringLiteral("reuse-stalling")),
                               iDir.filePath(QStringLiteral("reuse-stall")));
        const QString error = stalling.StartStalling();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Cards cards;
        const QString old = iDir.filePath(QStringLiteral("reuse-old"));
        QCOMPARE(cards.MountStalled(old, stalling.MountPoint()), 0);
        const int id = MountId(old);
        QVERIFY(id > 0);
        QVERIFY(stalling.Stall());

        auto table = std::make_shared<Platform::MountInfoVolumeTable>(QStringLiteral("/proc/self/mountinfo"), kTimings);
        QSignalSpy answered(table.get(), &Platform::VolumeTable::answered);
        VolumeManagerMac manager(table);
        manager.LookUpWithEachVolume({"VORLIX.000"});
        Subscriber subscriber;
        manager.InitialRefresh(nullptr);
        manager.SubscribeAndReport(subscriber, true);
        QTRY_VERIFY(stalling.Requests().contains("getattr /"));
        QCOMPARE(QuestionChildren().size(), 1);

        // Pulled; the next cards until one gets its id.
        QCOMPARE(::umount2(QFile::encodeName(old).constData(), MNT_DETACH), 0);
        QString fresh;
        for (int i = 0; i < 50 && fresh.isEmpty(); ++i) {
            const QString folder = iDir.filePath(QStringLiteral("reuse-new-%1").arg(i));
            QCOMPARE(cards.Mount(folder), 0);
            if (MountId(folder) == id)
                fresh = folder;
        }
        if (fresh.isEmpty())
            QSKIP("the kernel gave the pulled card's mount id to no later mount (another program took it meanwhile)");
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.added.contains(fresh), 5000 * kSlower);

        stalling.Release();
        QTRY_VERIFY(QuestionChildren().isEmpty());
        QTRY_COMPARE(table->Stuck(), 0);
        const auto forId = [&answered, id] {
            return int(std::count_if(answered.cbegin(), answered.cend(),
                                     [id](const QList<QVariant>& aSignal) { return aSignal.at(0).toInt() == id; }));
        };
        QCOMPARE(forId(), 1);
        QCOMPARE(subscriber.added.count(fresh), 1);
        QVERIFY(!subscriber.added.contains(old));
    }

    void aNewVolumeIsAskedPastStuckQuestions_data()
    {
        QTest::addColumn<int>("fileSystems"); // stalled file systems
        QTest::addColumn<int>("stalled"); // volumes that lead to them, present at the start
        QTest::addColumn<int>("boundMs");
        QTest::addColumn<bool>("unmountOne"); // one stalled volume goes after the new one came
        const int places = Platform::VolumeTable::kMaxAsking;
        QTest::newRow("more stalled file systems than questions at once") << places + 4 << places + 4 << 300 << false;
        QTest::newRow("stalled file systems within their bound, one unmounted") << places << places << 10000 << true;
        QTest::newRow("50 volumes of one stalled file system") << 1 << 50 << 300 << false;
        QTest::newRow("200 volumes of one stalled file system") << 1 << 200 << 300 << false;
        QTest::newRow("60 volumes of three stalled file systems") << 3 << 60 << 300 << false;
    }
    // Stuck questions fill every place for questions at once. A new volume
    // is asked as soon as one of them passes its bound (so the watcher
    // reports it within its own bound), or as soon as the mount of one of
    // them leaves the table. A file system that does not answer holds one
    // question (one child) however many volumes lead to it; the others
    // wait for it, and are asked and reported once it answers.
    void aNewVolumeIsAskedPastStuckQuestions()
    {
        QFETCH(int, fileSystems);
        QFETCH(int, stalled);
        QFETCH(int, boundMs);
        QFETCH(bool, unmountOne);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        StalledCards volumes(iDir.filePath(tag));
        const QString error = volumes.Start(fileSystems, stalled);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        auto table = std::make_shared<Platform::MountInfoVolumeTable>(
            QStringLiteral("/proc/self/mountinfo"), Platform::VolumeTable::Timings{std::chrono::milliseconds(boundMs)});
        QSignalSpy answered(table.get(), &Platform::VolumeTable::answered);
        VolumeManagerMac manager(table);
        manager.LookUpWithEachVolume({"VORLIX.000"});
        Subscriber subscriber;
        manager.InitialRefresh(nullptr);
        manager.SubscribeAndReport(subscriber, true);
        // Every stalled file system asked (past the first ones' bound where
        // they are more than may be asked at once), once each.
        const int children = std::min(fileSystems, stalled);
        QTRY_COMPARE_WITH_TIMEOUT(QuestionChildren().size(), children, 5000 * kSlower);
        if (stalled > fileSystems)
            QTRY_COMPARE_WITH_TIMEOUT(table->Stuck(), children, 5000 * kSlower);

        const QString card = volumes.Folder(QStringLiteral("card"));
        subscriber.clock.restart();
        QCOMPARE(volumes.MountCard(card), 0);
        const int id = MountId(card);
        if (unmountOne) {
            QCOMPARE(::umount2(QFile::encodeName(volumes.Volumes().first()).constData(), MNT_DETACH), 0);
            // Answered long before any bound has passed.
            const auto cardAnswered = [&answered, id] {
                return std::any_of(answered.cbegin(), answered.cend(),
                                   [id](const QList<QVariant>& aSignal) { return aSignal.at(0).toInt() == id; });
            };
            QTRY_VERIFY_WITH_TIMEOUT(cardAnswered(), boundMs / 2);
            qInfo("the new volume was answered %lld ms after it came", subscriber.clock.elapsed());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(subscriber.added.contains(card), 5000 * kSlower);
            qInfo("the new volume was reported %lld ms after it came", subscriber.addedAt.value(card));
            QVERIFY2(subscriber.addedAt.value(card) < 1500 * kSlower,
                     qPrintable(QString::number(subscriber.addedAt.value(card))));
            QCOMPARE(QuestionChildren().size(), children);
        }
        volumes.Release();
        if (!unmountOne) {
            for (const QString& volume : volumes.Volumes())
                QTRY_VERIFY_WITH_TIMEOUT(subscriber.added.contains(volume), 10000 * kSlower);
        }
        QTRY_VERIFY_WITH_TIMEOUT(QuestionChildren().isEmpty(), 10000);
    }

    // More file systems stall than may hold questions at once (a smaller
    // number than the program's, for the test): the child processes
    // waiting on them stay bounded, one log line says that new volumes wait
    // for one of them to end, and a new volume is asked (and reported) as
    // soon as they end. Each volume's "no answer yet" is logged once,
    // however often the volumes are read again.
    void stuckChildrenStayBounded()
    {
        const int maxStuck = 4;
        StalledCards volumes(iDir.filePath(QStringLiteral("many")));
        const QString error = volumes.Start(maxStuck + 2, maxStuck + 2);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        Platform::VolumeTable::Timings timings = kTimings;
        timings.maxStuck = maxStuck;
        auto table = std::make_shared<Platform::MountInfoVolumeTable>(QStringLiteral("/proc/self/mountinfo"), timings);
        VolumeManagerMac manager(table);
        manager.LookUpWithEachVolume({"VORLIX.000"});
        Subscriber subscriber;
        manager.InitialRefresh(nullptr);
        manager.SubscribeAndReport(subscriber, true);
        QTRY_VERIFY_WITH_TIMEOUT(table->Stuck() >= maxStuck, 10000 * kSlower);

        const QString card = volumes.Folder(QStringLiteral("card"));
        QCOMPARE(volumes.MountCard(card), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            subscriber.lines.contains(
                QStringLiteral("VolumeManagerMac::Refresh::volume does not answer, reported when it does: ") + card),
            5000 * kSlower);
        QVERIFY(!subscriber.added.contains(card));
        QVERIFY(QuestionChildren().size() < Platform::VolumeTable::kMaxAsking + maxStuck);
        const QRegularExpression stuck(QStringLiteral(
            "^VolumeManagerMac::Refresh::(\\d+) questions stay stuck in file systems that do not answer: new volumes "
            "are asked when one of them ends$"));
        const QStringList said = subscriber.lines.filter(stuck);
        QCOMPARE(said.size(), 1);
        QVERIFY(stuck.match(said.first()).captured(1).toInt() >= maxStuck);

        volumes.Release();
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.added.contains(card), 10000 * kSlower);
        for (const QString& volume : volumes.Volumes())
            QTRY_VERIFY_WITH_TIMEOUT(subscriber.added.contains(volume), 10000 * kSlower);
        QTRY_VERIFY_WITH_TIMEOUT(QuestionChildren().isEmpty(), 10000);
        const QStringList waiting = subscriber.lines.filter(QStringLiteral("::no answer yet from volume "));
        QVERIFY(!waiting.isEmpty());
        QCOMPARE(waiting.size(), QSet<QString>(waiting.cbegin(), waiting.cend()).size());
    }

    // A child stuck in a file system that gives up when its caller is
    // interrupted (as a share mounted "intr" does) ends on SIGTERM, whatever
    // this process does with the signal; the question is asked again later.
    void aSigtermEndsAStuckChild()
    {
        // The program's own handling of SIGTERM (it only notes the signal).
        struct sigaction noting = {};
        noting.sa_handler = [](int) {};
        sigemptyset(&noting.sa_mask);
        struct sigaction before = {};
        QCOMPARE(::sigaction(SIGTERM, &noting, &before), 0);
        const auto restore = qScopeGuard([&before] { ::sigaction(SIGTERM, &before, nullptr); });

        StallingMount stalling(iDir.filePath(QStringLiteral("term-stalling")),
                               iDir.filePath(QStringLiteral("term-stall")));
        const QString error = stalling.Start({QStringLiteral("--stall"), QStringLiteral("all"),
                                              QStringLiteral("--interruptible"), QStringLiteral("--log")});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Platform::MountInfoVolumeTable table(QStringLiteral("/proc/self/mountinfo"), kTimings);
        const auto entries = table.Entries();
        QVERIFY(entries.has_value());
        const int index = Platform::VolumeTable::IndexOfMountHolding(*entries, stalling.MountPoint());
        QVERIFY(index >= 0);
        QSignalSpy answered(&table, &Platform::VolumeTable::answered);
        QVERIFY(stalling.Stall());
        QVERIFY(table.Ask(entries->at(index), {QString()}));
        QTRY_VERIFY(stalling.Requests().contains("statfs /"));
        const QList<pid_t> stuck = QuestionChildren();
        QCOMPARE(stuck.size(), 1);

        QCOMPARE(::kill(stuck.first(), SIGTERM), 0);
        QTRY_VERIFY(!QuestionChildren().contains(stuck.first()));
        stalling.Release();
        QVERIFY(answered.wait(10000));
        QVERIFY(answered.at(0).at(1).value<Platform::VolumeAnswer>().space.has_value());
    }
};

QTEST_GUILESS_MAIN(tst_StalledVolumes)
#include "tst_StalledVolumes.moc"
