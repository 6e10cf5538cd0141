// The in-dash manager on real cards: the road of one unit from IdentifyDevice
// to hello() (on a small card and on one over 4 GiB), the outcomes of the check and identification (one table), and
// the manager's small operations.
#include "DeviceNavInDashV3.h"
#include "FakeFileAttributes.h"
#include "ManagerHarness.h"
#include "PlatformFactory.h"
#include "UnitCard.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The largest gap between the turns of the main thread's event loop while
// the object lives: a 20 ms single-shot timer, armed again at every shot.
class MainThreadGaps
{
public:
    // The timeouts are delivered by the event loop of the thread that creates the object, so it
    // must be created on the thread to be measured. Clock and timer start together at the end, so
    // the first gap is counted from a common point.
    MainThreadGaps()
    {
        iTimer.setSingleShot(true);
        iTimer.setInterval(20);
        QObject::connect(&iTimer, &QTimer::timeout, &iTimer, [this] {
            // restart() returns the time since the previous shot and zeroes the clock in one step,
            // so no time is lost between two gaps. A shot that comes 75 ms after the last one
            // counts as a gap of 75 - 20 = 55 ms.
            iLargest = qMax(iLargest, iSince.restart() - iTimer.interval());
            iTimer.start();
        });
        iSince.start();
        iTimer.start();
    }
    // Milliseconds beyond the timer's own interval, the gap still open
    // included.
    qint64 Largest() const { return qMax(iLargest, iSince.elapsed() - iTimer.interval()); }

private:
    QTimer iTimer;
    QElapsedTimer iSince;
    // Starting at 0 keeps a negative difference out of the result: asked 5 ms after construction,
    // Largest() gives max(0, 5 - 20) = 0.
    qint64 iLargest = 0;
};

// Opens a named pipe for writing, and closes it again, every 20 ms once
// aGraceMs have passed, until stopped: a reader stuck in open() of the pipe
// (on whatever thread) gets past it then, so that a test ends instead of
// hanging when the program waits where it must not.
class PipeWriterStandby
{
public:
    // The path is encoded here, before the thread starts, so the thread works only on the finished
    // byte array.
    PipeWriterStandby(const QString& aPipe, int aGraceMs)
        : iPipe(QFile::encodeName(aPipe))
        , iThread([this, aGraceMs] { Run(aGraceMs); })
    {
    }
    ~PipeWriterStandby()
    {
        {
            // The flag changes under the mutex, or the thread could test it, find it false and go
            // to sleep just as the notification passes. It would then notice the stop only when
            // its current wait times out, up to aGraceMs later.
            std::lock_guard<std::mutex> lock(iMutex);
            iStop = true;
        }
        iWake.notify_all();
        // Run() uses the mutex, the condition variable and the path, so it has to end before they
        // are destroyed; destroying a std::thread that is still joinable would also terminate the
        // program.
        iThread.join();
    }

private:
    // Holds the mutex except inside wait_for(), which returns the value of iStop: true ends the
    // thread, false means the time has passed. If the object goes within the grace time, the pipe
    // is not opened at all.
    void Run(int aGraceMs)
    {
        std::unique_lock<std::mutex> lock(iMutex);
        if (iWake.wait_for(lock, std::chrono::milliseconds(aGraceMs), [this] { return iStop; }))
            return;
        while (!iWake.wait_for(lock, std::chrono::milliseconds(20), [this] { return iStop; })) {
            // Without O_NONBLOCK this open() would itself block while nobody reads the pipe, and
            // the destructor would hang in join(). With it the call fails at once and is tried
            // again 20 ms later. A reader waiting in open() counts as a reader, so the call then
            // succeeds and releases it.
            const int fd = ::open(iPipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    }

    const QByteArray iPipe;
    std::mutex iMutex;
    std::condition_variable iWake;
    bool iStop = false;
    // Must stay the last member: members are initialised in the order of declaration, and Run()
    // may start using the others as soon as this one is constructed.
    std::thread iThread;
};
} // namespace

// Lets QtTest carry the function type as a data column. It has to stand outside any namespace, and
// it names the same type as the alias CardChange used by the outcomes table.
Q_DECLARE_METATYPE(std::function<void(QMap<QString, QByteArray>&)>)

class tst_NavDashManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roadOfOneUnit_data();
    void roadOfOneUnit();
    void outcomes_data();
    void outcomes();
    void destroyedDuringACheck();
    void startAndStop();
    void stateChanges();
    void mountOfALockedCard();
    void unmountOfARemovedCard();
    void pipePartOfAWriteProtectedCard();
    // QtTest runs the slots in the order of their declaration, so a new test belongs above this
    // pair: what follows it would run in the changed mount namespace.
    void writeProtectedVolume_data();
    void writeProtectedVolume();
    void cleanup();

private:
    // Built in initTestCase() only after the check for /dev/fuse. A skip there keeps the test
    // functions from running, so they can use the pointer without testing it.
    std::unique_ptr<ManagerHarness> iHarness;
    // Shared by all tests, so each card needs a folder name of its own.
    CardImageFixture iFixture;
    // Counts on across test functions and is not reset: in a full run the twelve rows of
    // outcomes() take 1 to 12 and the two of writeProtectedVolume() 13 and 14.
    int iRound = 0;
};

void tst_NavDashManager::initTestCase()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        QSKIP("no /dev/fuse: this kernel offers no FUSE, so the bundled checker cannot check a multi-part card");
    iHarness.reset(new ManagerHarness);
}

// Runs after each data row, when the row's local manager is already destroyed, so a mount left
// behind is reported against the row that left it.
void tst_NavDashManager::cleanup()
{
    QCOMPARE(ManagerHarness::MountedVolumes(), 0);
}

void tst_NavDashManager::roadOfOneUnit_data()
{
    QTest::addColumn<bool>("large");
    QTest::newRow("8 MiB in three parts") << false;
    // Four parts; the identification files lie past 4 GiB.
    QTest::newRow("6.5 GiB in four parts") << true;
}

void tst_NavDashManager::roadOfOneUnit()
{
    QFETCH(bool, large);
    const qint64 gib = Q_INT64_C(1) << 30;
    // The two helpers return different things: MakeLargeCard() the path of the first part, Make()
    // the card's folder, hence the name appended in the second branch only. 6.5 GiB cut at 2 GiB
    // gives three full parts and one of 0.5 GiB, the four expected below.
    const QString first = large ? iFixture.MakeLargeCard(UnitCard::Files(), 6 * gib + gib / 2, 2 * gib,
                                                         QStringLiteral("road-large"))
                                : UnitCard::Make(iFixture, UnitCard::Files(), QStringLiteral("road"))
                                      + QStringLiteral("/VORLIX.000");
    QVERIFY(QFileInfo::exists(first));
    const QString card = QFileInfo(first).path();
    QCOMPARE(UnitCard::Parts(card).size(), large ? 4 : 3);
    // Starting from locked parts gives the later check for writable ones its meaning: only the
    // manager's work in between can have unlocked them.
    UnitCard::Lock(card, true);
    NavDashManager manager(UnitCard::Record(card), nullptr, ManagerHarness::RealChecker());
    QSignalSpy states(&manager, &NavUnitManager::deviceStateChanged);
    QSignalSpy identified(&manager, &NavUnitManager::identified);
    QSignalSpy hello(&manager, &NavUnitManager::hello);
    QVERIFY(!manager.IsDeviceDetected());

    QVERIFY(ManagerHarness::Identify(manager));
    QCOMPARE(identified.count(), 1);
    QCOMPARE(identified.at(0).at(0).toBool(), true);
    QCOMPARE(states.count(), 1);
    QCOMPARE(manager.State(), Dizidoving);

    // The record: MUID (trimmed, upper-cased once), version as stored.
    const auto& record = static_cast<const DeviceNavInDashV3&>(manager.Device());
    QCOMPARE(QString::fromStdWString(record.MUID()), QStringLiteral("UNIT42AB"));
    QCOMPARE(record.Version(), QStringLiteral("4.2.1\n"));
    QVERIFY(record.IsIdentified());
    QVERIFY(manager.IsDeviceDetected());
    QVERIFY(!record.IsCorruptImage());

    // The status store, every value under the one key.
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    QCOMPARE(store->GetRSID(QStringLiteral("UNIT42AB")), QStringLiteral("AB12CD"));
    QCOMPARE(store->GetStatusId(QStringLiteral("UNIT42AB")), QStringLiteral("YWJj"));
    QVERIFY(store->IsPersonalContentEnabled(record));
    bool numeric = false;
    // The left side of && is evaluated first, so numeric is already set by toULongLong() when it
    // is read. The amount depends on the image, so only a number above zero is asked for.
    QVERIFY(store->GetFreeSpaceMemoryCard(QStringLiteral("UNIT42AB")).toULongLong(&numeric) > 0 && numeric);
    // The vehicle element is stored as it stands in the XML, with its leading line break and with
    // &amp; still escaped; GetVehicleBrand() then takes the brand out of this text.
    QCOMPARE(store->GetVehicleInfo(record),
             QStringLiteral("\n<vehicle brand=\"Kestrin Motors\" model=\"K5\" oem=\"KM&amp;Co\"/>"));
    QCOMPARE(store->GetVehicleBrand(store->GetVehicleInfo(record)), QStringLiteral("Kestrin Motors"));
    QCOMPARE(store->GetEXT3ImageName(QStringLiteral("UNIT42AB")), QStringLiteral("VORLIX.000"));
    QVERIFY(store->GetRSID(QStringLiteral("unit42ab")).isEmpty());
    // An identified card keeps its parts writable.
    QVERIFY(UnitCard::AllLocked(card, false));

    manager.StartDevice(nullptr, false, nullptr, IniFile(QString()));
    // Compared without turning the event loop: hello() is emitted before StartDevice() returns.
    QCOMPARE(hello.count(), 1);
    QVERIFY(manager.IsDizidovedToCK());

    // Identified once, identified again at once, without touching the card.
    iHarness->Log().Text();
    QVERIFY(ManagerHarness::Identify(manager));
    QCOMPARE(identified.count(), 2);
    const QString log = iHarness->Log().Text();
    QVERIFY(log.contains(QStringLiteral("|NavDashManager::ReadDeviceIdentification|Device is already identified")));
    QVERIFY(!log.contains(QStringLiteral("Mount '")));
}

using CardChange = std::function<void(QMap<QString, QByteArray>&)>;

void tst_NavDashManager::outcomes_data()
{
    // Values in a row must follow the order and the exact types of these columns. That is why the
    // states are cast to int and the lambdas wrapped in CardChange; plain string literals are
    // taken as QString.
    QTest::addColumn<CardChange>("change");
    QTest::addColumn<QString>("checker"); // "real", "missing", "never starts" or stub codes
    QTest::addColumn<QString>("card");    // "card", "no image", "garbage", "read-only", "read-only garbage"
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<bool>("identified");
    QTest::addColumn<int>("locked"); // 1 locked, 0 writable, -1 not looked at
    QTest::addColumn<QString>("line");

    const CardChange none = [](QMap<QString, QByteArray>&) {};
    // With the function's name between the bars, a row matches only a line logged by that
    // function, not the same words from elsewhere.
    const QString slot = QStringLiteral("|NavDashManager::onExt3ThreadFinished|");
    QTest::newRow("identified") << none << "real" << "card" << false << int(Dizidoving) << false << true << 0
                                << QString();
    QTest::newRow("no image") << none << "real" << "no image" << false << int(Disconnected) << false << false
                              << -1 << "|Trace|Ext3Thread::run|Image not specified";
    QTest::newRow("checker missing") << none << "missing" << "card" << false << int(Broken) << true << false << 1
                                     << "does not exist";
    // The codes are split at the comma into one entry per run of the stub, so both runs end with 4
    // and the card is given up as corrupt.
    QTest::newRow("checker failing twice") << none << "4,4" << "card" << false << int(Broken) << true << false
                                           << 1 << "e2fsck application exits with code 4.";
    QTest::newRow("checker not starting in time") << none << "never starts" << "card" << false << int(Broken)
                                                  << true << false << 1 << "Unable to start e2fsck application";
    QTest::newRow("checker not ending in time") << none << "hang" << "card" << false << int(Broken) << true
                                                << false << 1 << "e2fsck application failed to finish within";
    // The same hanging stub as in the row above, but ended by the caller: the card is not marked
    // corrupt, the state goes to Disconnected and the parts are locked again.
    QTest::newRow("interrupted by StopDevice(true)") << none << "hang" << "card" << true << int(Disconnected)
                                                     << false << false << 1 << slot + "emitting goodbye";
    // Only the brand differs from the good card. The state stays Dizidoving, but identified is not
    // emitted and the parts are locked again. The folder on the card is lower-case although the
    // record holds the MUID as UNIT42AB.
    QTest::newRow("brand not supported")
        << CardChange([](QMap<QString, QByteArray>& aFiles) {
               aFiles[QStringLiteral("device/unit42ab/brand.xml")] =
                   "<c><brand><vehicle brand=\"Other\" model=\"X\" oem=\"Y\"/></brand></c>";
           })
        << "real" << "card" << false << int(Dizidoving) << false << false << 1
        << slot + "Unable to identify the device.";
    // The stub's code 0 lets the check pass on parts without a file system, so the failure comes
    // from the mount that follows.
    QTest::newRow("image does not mount") << none << "0" << "garbage" << false << int(Broken) << true << false << 1
                                          << "Unable to mount VLFS image";
    // Broken without the corrupt mark: the card could be read and its brand is supported, but it
    // cannot be written.
    QTest::newRow("read-only card of a supported brand") << none << "real" << "read-only" << false << int(Broken)
                                                         << false << false << -1
                                                         << slot + "SD card is identified and read only";
    // This value meets both conditions in outcomes(): its start makes the attribute changes fail,
    // its end has the parts overwritten.
    QTest::newRow("read-only card that does not even mount read-only")
        << none << "real" << "read-only garbage" << false << int(Broken) << true << false << -1
        << "|83886141|Error|NavDashManager::onExt3ThreadFinished|The SD card is ready only";
    QTest::newRow("read-only card without device.dat")
        << CardChange([](QMap<QString, QByteArray>& aFiles) { aFiles.remove(QStringLiteral("device/device.dat")); })
        << "real" << "read-only" << false << int(Dizidoving) << false << false << -1
        << slot + "Unable to find MUID file 'ext";
}

void tst_NavDashManager::outcomes()
{
    QFETCH(CardChange, change);
    QFETCH(QString, checker);
    QFETCH(QString, card);
    QFETCH(bool, stop);
    QFETCH(int, state);
    QFETCH(bool, corrupt);
    QFETCH(bool, identified);
    QFETCH(int, locked);
    QFETCH(QString, line);

    const QString name = QStringLiteral("outcome%1").arg(++iRound);
    QMap<QString, QByteArray> files = UnitCard::Files();
    // The change has to reach the file map before Make() builds the image from it.
    change(files);
    QString folder = UnitCard::Make(iFixture, files, name);
    QVERIFY(!folder.isEmpty());
    if (card == QLatin1String("no image")) {
        folder = iFixture.FilePath(name + QStringLiteral("-empty"));
        QVERIFY(QDir().mkpath(folder));
    }
    // The parts keep their names and lose only their content, so the manager still finds an image
    // and fails later than in the "no image" row.
    if (card.endsWith(QLatin1String("garbage"))) {
        for (const QString& part : UnitCard::Parts(folder))
            QVERIFY(CardImageFixture::Populate(QFileInfo(part).path(), {{QFileInfo(part).fileName(), "no file system"}}));
    }
    // Comes after the parts are overwritten, since locking takes away their write permission.
    UnitCard::Lock(folder, true);

    Ext3Thread::Settings settings = ManagerHarness::RealChecker();
    // Stays null unless the row names stub codes. Declared before the manager, so the stub is
    // still there while the manager is being destroyed.
    std::unique_ptr<StubChecker> stub;
    if (checker == QLatin1String("missing")) {
        settings.checker = iFixture.FilePath(name + QStringLiteral("-nowhere/e2fsck"));
    } else if (checker == QLatin1String("never starts")) {
        // Unlike in the "missing" row the file exists, but it holds plain text and cannot run as a
        // program.
        settings.checker = iFixture.FilePath(name + QStringLiteral("-text"));
        QVERIFY(CardImageFixture::Populate(iFixture.Path(), {{name + QStringLiteral("-text"), "text"}}));
        settings.startLimitMs = 100;
    } else if (checker != QLatin1String("real")) {
        stub.reset(new StubChecker(iFixture.FilePath(name + QStringLiteral("-stub")), checker.split(QLatin1Char(','))));
        settings.checker = stub->Path();
        // 300 ms is enough to see a hanging checker cut off by the limit. A stop row gets two
        // minutes, so that it is StopDevice() and not the limit that ends the run.
        settings.endLimitMs = stop ? 120000 : 300;
    }
    auto attributes = std::make_shared<Platform::FakeFileAttributes>();
    attributes->SetFailing(card.startsWith(QLatin1String("read-only")));
    Platform::ScopedFactory<Platform::IFileAttributes> guard(attributes);

    NavDashManager manager(UnitCard::Record(folder), nullptr, settings);
    QSignalSpy identifiedSpy(&manager, &NavUnitManager::identified);
    QSignalSpy goodbye(&manager, &NavUnitManager::goodbye);
    QSignalSpy states(&manager, &NavUnitManager::deviceStateChanged);
    iHarness->Log().Text();
    // A row with stop set must use a stub, because the lambda dereferences it. Waiting for
    // Started() makes the stop fall into a running check. A check that fails in here leaves only
    // the lambda, not the test function.
    QVERIFY(ManagerHarness::Identify(manager, [&] {
        if (!stop)
            return;
        QTRY_VERIFY_WITH_TIMEOUT(stub->Started(), 30000);
        QVERIFY(manager.StopDevice(true));
    }));

    QCOMPARE(int(manager.State()), state);
    QCOMPARE(static_cast<const DeviceNavInDashV3&>(manager.Device()).IsCorruptImage(), corrupt);
    QCOMPARE(identifiedSpy.count(), identified ? 1 : 0);
    QCOMPARE(goodbye.count(), stop ? 1 : 0);
    // Every state change comes before identified and goodbye; one only for
    // a changed state.
    QCOMPARE(states.count(), state == int(Dizidoving) ? 1 : 2);
    if (locked >= 0)
        QCOMPARE(UnitCard::AllLocked(folder, locked == 1), true);
    const QString log = iHarness->Log().Text();
    if (!line.isEmpty())
        QVERIFY2(log.contains(line), qPrintable(log.right(3000)));
    if (stop) {
        QVERIFY(stub->Runs().contains(QStringLiteral("terminated")));
        QVERIFY(log.indexOf(QStringLiteral("Ext3 thread still running")) < log.indexOf(QStringLiteral("emitting goodbye")));
    }
}

// A manager that goes while its card is checked asks the checker to end,
// waits for the thread and locks the parts again.
void tst_NavDashManager::destroyedDuringACheck()
{
    const QString card = UnitCard::Make(iFixture, UnitCard::Files(), QStringLiteral("destroyed"));
    QVERIFY(!card.isEmpty());
    UnitCard::Lock(card, true);
    // Outlives the manager in the inner block, so its record of runs can be read after the
    // manager's destruction.
    const StubChecker stub(iFixture.FilePath(QStringLiteral("destroyed-stub")), {"hang"});
    Ext3Thread::Settings settings;
    settings.checker = stub.Path();
    {
        NavDashManager manager(UnitCard::Record(card), nullptr, settings);
        // Called directly and not through the harness, because the test has to go on while the
        // check is still running.
        manager.IdentifyDevice(QString(), IniFile(QString()));
        QTRY_VERIFY_WITH_TIMEOUT(stub.Started(), 30000);
        QVERIFY(UnitCard::AllLocked(card, false));
    }
    // The manager's destructor has returned by now, so the checker's end and the locked parts are
    // both its work, not that of a later event.
    QCOMPARE(stub.Runs().last(), QStringLiteral("terminated"));
    QVERIFY(UnitCard::AllLocked(card, true));
}

void tst_NavDashManager::startAndStop()
{
    NavDashManager manager(UnitCard::Record(iFixture.Path()), nullptr);
    QSignalSpy hello(&manager, &NavUnitManager::hello);
    QSignalSpy goodbye(&manager, &NavUnitManager::goodbye);
    QVERIFY(manager.IsDeviceStopped());
    manager.StartDevice(nullptr, false, nullptr, IniFile(QString()));
    QCOMPARE(hello.count(), 1);
    QVERIFY(manager.IsDizidovedToCK() && !manager.IsDeviceStopped());
    QVERIFY(!manager.StopDevice(false));
    QVERIFY(manager.IsDizidovedToCK());
    iHarness->Log().Text();
    // No check held: false, and no goodbye from the manager.
    QVERIFY(!manager.StopDevice(true));
    // The return value does not tell whether the device stopped: both calls return false, but
    // StopDevice(false) leaves it started and StopDevice(true) stops it.
    QVERIFY(manager.IsDeviceStopped());
    QVERIFY(!iHarness->Log().Text().contains(QStringLiteral("Ext3 thread still running")));
    QCOMPARE(goodbye.count(), 0);
    // QCOMPARE wants the same type on both sides, hence the UL. The number is the one under which
    // the in-dash tests register the plug-in with the device factory.
    QCOMPARE(manager.DeviceManagerId(), 0x1000UL);
    QCOMPARE(manager.StatusErrorCode(), 0);
}

void tst_NavDashManager::stateChanges()
{
    NavDashManager manager(UnitCard::Record(iFixture.Path()), nullptr);
    QSignalSpy states(&manager, &NavUnitManager::deviceStateChanged);
    manager.SetState(Broken);
    // Setting the same state again still emits the signal, so two calls give two signals.
    // UpdateDevice() below takes over the new record without adding a third.
    manager.SetState(Broken);
    QCOMPARE(states.count(), 2);
    DeviceNavInDashV3 other = UnitCard::Record(iFixture.Path());
    other.SetMUID(L"ABC123");
    other.SetIsIdentified(true);
    manager.UpdateDevice(other);
    QCOMPARE(states.count(), 2);
    QVERIFY(manager.IsDeviceDetected());
}

void tst_NavDashManager::mountOfALockedCard()
{
    const QString card = UnitCard::Make(iFixture, UnitCard::Files(), QStringLiteral("locked"));
    UnitCard::Lock(card, true);
    auto attributes = std::make_shared<Platform::FakeFileAttributes>();
    attributes->SetFailing(true);
    Platform::ScopedFactory<Platform::IFileAttributes> guard(attributes);
    NavDashManager manager(UnitCard::Record(card), nullptr);
    iHarness->Log().Text();
    const QString image = card + QStringLiteral("/VORLIX.000");
    // With attribute changes failing, the parts stay locked and no volume comes back. The expected
    // log line therefore ends right after "done: ", where a mounted volume's path would stand.
    QVERIFY(manager.MountEXT3(image).isEmpty());
    QVERIFY(iHarness->Log().Text().contains(
        QStringLiteral("|Information|NavDashManager::MountEXT3|Mount '%1' done: \n").arg(image)));
}

void tst_NavDashManager::unmountOfARemovedCard()
{
    const QString card = UnitCard::Make(iFixture, UnitCard::Files(), QStringLiteral("removed"));
    NavDashManager manager(UnitCard::Record(card), nullptr);
    const QString image = card + QStringLiteral("/VORLIX.000");
    const QString volume = manager.MountEXT3(image);
    QVERIFY(!volume.isEmpty());
    // Needs both the image and the volume that MountEXT3() returned for it; besides unmounting, it
    // locks the parts again.
    manager.UnmountEXT3(image, volume);
    QCOMPARE(ManagerHarness::MountedVolumes(), 0);
    QVERIFY(UnitCard::AllLocked(card, true));
    UnitCard::Lock(card, false);
}

// A write-protected card with a part that is a named pipe: the card is read
// off the main thread, which never stands still for more than 100 ms, and
// the card that does not even mount read-only is reported as such.
void tst_NavDashManager::pipePartOfAWriteProtectedCard()
{
    const QString card = UnitCard::Make(iFixture, UnitCard::Files(), QStringLiteral("pipe"));
    QVERIFY(!card.isEmpty());
    const QStringList parts = UnitCard::Parts(card);
    QVERIFY(parts.size() == 3);
    QVERIFY(QFile::remove(parts.last()));
    // The pipe takes over the name of the last part, so it is still found as one. Opening it for
    // reading blocks until a writer comes, which is what would stop a main thread that read the
    // card itself.
    QVERIFY(::mkfifo(QFile::encodeName(parts.last()).constData(), 0644) == 0);
    UnitCard::Lock(card, true);
    auto attributes = std::make_shared<Platform::FakeFileAttributes>();
    attributes->SetFailing(true);
    Platform::ScopedFactory<Platform::IFileAttributes> guard(attributes);

    NavDashManager manager(UnitCard::Record(card), nullptr, ManagerHarness::RealChecker());
    iHarness->Log().Text();
    {
        // The grace time is far above the 100 ms allowed below: if the main thread were stuck on
        // the pipe, it would be released after about two seconds and the gap would fail the test.
        const PipeWriterStandby standby(parts.last(), 2000);
        const MainThreadGaps gaps;
        QVERIFY(ManagerHarness::Identify(manager));
        QVERIFY2(gaps.Largest() <= 100, qPrintable(QStringLiteral("the main thread stood still for %1 ms")
                                                       .arg(gaps.Largest())));
    }
    QCOMPARE(int(manager.State()), int(Broken));
    QVERIFY(static_cast<const DeviceNavInDashV3&>(manager.Device()).IsCorruptImage());
    QVERIFY(iHarness->Log().Text().contains(
        QStringLiteral("|83886141|Error|NavDashManager::onExt3ThreadFinished|The SD card is ready only")));
}

// A card on a volume mounted read-only, its parts with write bits as a
// card's usually have: the parts cannot be unlocked, so the card is read
// from a read-only mount and reported as a write-protected card of a
// supported brand (Broken, not corrupt), and the checker never runs.
void tst_NavDashManager::writeProtectedVolume_data()
{
    QTest::addColumn<bool>("mounted");
    QTest::newRow("volume stand-in") << false;
    // Last: it moves the test into a mount namespace of its own.
    QTest::newRow("volume mounted read-only") << true;
}

void tst_NavDashManager::writeProtectedVolume()
{
    QFETCH(bool, mounted);
    const QString card = UnitCard::Make(iFixture, UnitCard::Files(), QStringLiteral("write-protected%1").arg(++iRound));
    QVERIFY(!card.isEmpty());
    // With the write bits set, a refusal to write can come only from the volume, not from the
    // parts' own permissions.
    UnitCard::Lock(card, false);
    const QByteArray point = QFile::encodeName(card);
    // Undoes the bind mount on every way out, including a failed check or a skip. The flag stays
    // false until the mount has succeeded, so an earlier skip unmounts nothing. MNT_DETACH works
    // even if something still uses the folder.
    struct Unmount
    {
        const QByteArray point;
        bool mounted = false;
        ~Unmount()
        {
            if (mounted)
                ::umount2(point.constData(), MNT_DETACH);
        }
    } unmount{point};
    auto attributes = std::make_shared<Platform::FakeFileAttributes>();
    if (mounted) {
        // Has to come before the manager is created: the threads and programs started from this
        // thread afterwards inherit the new namespace and see the read-only mount.
        if (::unshare(CLONE_NEWNS) != 0)
            QSKIP("mount namespaces are not permitted here (unshare refused)");
        // Without a private root the test's mounts would reach the machine.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("the root folder cannot be made a private mount here (it is no mount point)");
        // Binding the folder onto itself makes it a mount point of its own, which can be made
        // read-only without touching the file system around it.
        if (::mount(point.constData(), point.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("bind mounts are not permitted here");
        unmount.mounted = true;
        // A second call is needed because the first bind ignores MS_RDONLY. MS_BIND together with
        // MS_REMOUNT limits the change to this one mount point.
        QVERIFY(::mount(nullptr, point.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
    } else {
        attributes->SetReadOnly(card);
    }
    Platform::ScopedFactory<Platform::IFileAttributes> guard(attributes);
    // Taken before the manager exists and compared byte for byte at the end, to show that reading
    // a write-protected card changes nothing in its parts.
    const QByteArray before = CardImageFixture::Content(UnitCard::Parts(card));

    NavDashManager manager(UnitCard::Record(card), nullptr, ManagerHarness::RealChecker());
    QSignalSpy identified(&manager, &NavUnitManager::identified);
    iHarness->Log().Text();
    QVERIFY(ManagerHarness::Identify(manager));
    const QString log = iHarness->Log().Text();
    QCOMPARE(int(manager.State()), int(Broken));
    QVERIFY2(!static_cast<const DeviceNavInDashV3&>(manager.Device()).IsCorruptImage(), qPrintable(log.right(3000)));
    QCOMPARE(identified.count(), 0);
    QVERIFY(log.contains(QStringLiteral("|Trace|Ext3Thread::run|Vorlix File system is read only")));
    QVERIFY(log.contains(QStringLiteral("|NavDashManager::onExt3ThreadFinished|SD card is identified and read only")));
    QVERIFY(!log.contains(QStringLiteral("Starting e2fsck")));
    QCOMPARE(CardImageFixture::Content(UnitCard::Parts(card)), before);
}

QTEST_GUILESS_MAIN(tst_NavDashManager)
#include "tst_NavDashManager.moc"
