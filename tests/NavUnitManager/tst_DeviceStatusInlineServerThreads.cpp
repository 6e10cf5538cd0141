#include "DeviceNav.h"
#include "DeviceStatusInlineServer.h"
#include "HookedSingleton.h"
#include "SingletonHook.h"

#include <QtTest>

#include <future>
#include <memory>
#include <thread>

// The store used by the main thread and a worker thread at once, the way a
// network device manager's relay worker and the main thread share it. Run
// under ThreadSanitizer, these tests also prove that every access is
// ordered by the store's lock.

namespace
{
constexpr int kRounds = 2000;
constexpr int kReportEvery = 50;

const DeviceNav kWorkerDevice(L"w0rker1", L"//7E2D//564C//w0rker1", 0x7E2D, 0x564C);
const QString kWorkerKey = QStringLiteral("W0RKER1");
const QString kMainKey = QStringLiteral("MAIN1");
const QString kSharedKey = QStringLiteral("SHARED1");
const QString kCount = QStringLiteral("count");

DeviceStatusInlineServer* Store()
{
    return DeviceStatusInlineServer::GetInstance();
}

// The round last stored under the key, -1 before the first.
int Count(const QString& aKey)
{
    const QString text = Store()->GetProperty(aKey, QString(), kCount).GetString();
    return text.isEmpty() ? -1 : text.toInt();
}

void StoreCount(const QString& aKey, int aRound)
{
    Store()->SetProperty(aKey, QString(), DeviceProperty(kCount, QString::number(aRound)));
}

// Joins the thread however the test function is left, so that a failed
// check does not end the program.
class Joiner
{
public:
    explicit Joiner(std::thread& aThread)
        : iThread(aThread)
    {
    }
    ~Joiner()
    {
        if (iThread.joinable())
            iThread.join();
    }
    Joiner(const Joiner&) = delete;
    Joiner& operator=(const Joiner&) = delete;

private:
    std::thread& iThread;
};

// What one thread saw going wrong; read by the other only after a join.
struct Faults
{
    int ownValueLost = 0;
    int otherWentBack = 0;
    int wrongList = 0;
};
} // namespace

// Made on the main thread; the worker emits from its own thread, so the
// connections to receivers on the main thread are queued.
class Progress : public QObject
{
    Q_OBJECT
signals:
    void reached(int aRound);
    void done();
};

// Lives on the main thread and reads the store in its slots while the
// worker goes on storing.
class Receiver : public QObject
{
    Q_OBJECT
public:
    void OnReached(int aRound)
    {
        ++reports;
        if (aRound <= lastRound)
            ++outOfOrder;
        lastRound = aRound;
        // The worker stored the round before it reported it.
        if (Count(kWorkerKey) < aRound)
            ++stale;
    }
    void OnDone()
    {
        doneAfter = reports;
        emit finished();
    }

    int reports = 0;
    int lastRound = -1;
    int outOfOrder = 0;
    int stale = 0;
    int doneAfter = -1;

signals:
    void finished();
};

class tst_DeviceStatusInlineServerThreads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void workerAndMainStoreAndRead();
    void clearWhileAnotherThreadStores();

private:
    std::unique_ptr<SingletonHook> iHook;
};

void tst_DeviceStatusInlineServerThreads::initTestCase()
{
    iHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iHook.get());
}

void tst_DeviceStatusInlineServerThreads::init()
{
    Store()->Clear();
}

void tst_DeviceStatusInlineServerThreads::cleanupTestCase()
{
    iHook.reset();
}

void tst_DeviceStatusInlineServerThreads::workerAndMainStoreAndRead()
{
    Progress progress;
    Receiver receiver;
    connect(&progress, &Progress::reached, &receiver, &Receiver::OnReached);
    connect(&progress, &Progress::done, &receiver, &Receiver::OnDone);
    QSignalSpy finished(&receiver, &Receiver::finished);

    std::promise<void> started;
    Faults workerFaults;
    std::thread worker([&] {
        started.set_value();
        int lastMain = -1;
        for (int round = 0; round < kRounds; ++round) {
            const bool rescue = round % 2 == 1;
            StoreCount(kWorkerKey, round);
            Store()->SetRescueMode(kWorkerDevice, rescue);
            if (Count(kWorkerKey) != round || Store()->IsInRescueMode(kWorkerDevice) != rescue)
                ++workerFaults.ownValueLost;
            const int seen = Count(kMainKey);
            if (seen < lastMain)
                ++workerFaults.otherWentBack;
            lastMain = seen;
            Store()->SetProperty(kSharedKey, QString(),
                                 DeviceProperty(QStringLiteral("worker"), QString::number(round)));
            Store()->SetProperty(kSharedKey, QString(),
                                 DeviceProperty(QStringLiteral("last"), QStringLiteral("worker")));
            if ((round + 1) % kReportEvery == 0)
                emit progress.reached(round);
        }
        emit progress.done();
    });
    Joiner joiner(worker);
    started.get_future().wait();

    Faults mainFaults;
    int lastWorker = -1;
    for (int round = 0; round < kRounds; ++round) {
        StoreCount(kMainKey, round);
        if (Count(kMainKey) != round)
            ++mainFaults.ownValueLost;
        const int seen = Count(kWorkerKey);
        if (seen < lastWorker)
            ++mainFaults.otherWentBack;
        lastWorker = seen;
        Store()->SetProperty(kSharedKey, QString(), DeviceProperty(QStringLiteral("main"), QString::number(round)));
        Store()->SetProperty(kSharedKey, QString(), DeviceProperty(QStringLiteral("last"), QStringLiteral("main")));
        // Lets the receiver read the store while the worker is still at it.
        if (round % 16 == 0)
            QCoreApplication::processEvents();
    }
    QVERIFY(!finished.isEmpty() || finished.wait(60000));
    worker.join();

    QCOMPARE(workerFaults.ownValueLost, 0);
    QCOMPARE(workerFaults.otherWentBack, 0);
    QCOMPARE(mainFaults.ownValueLost, 0);
    QCOMPARE(mainFaults.otherWentBack, 0);

    // Every report arrived, in the order sent, before the last signal, and
    // each receiver saw at least the round reported.
    QCOMPARE(receiver.reports, kRounds / kReportEvery);
    QCOMPARE(receiver.doneAfter, kRounds / kReportEvery);
    QCOMPARE(receiver.outOfOrder, 0);
    QCOMPARE(receiver.stale, 0);
    QCOMPARE(receiver.lastRound, kRounds - 1);

    QCOMPARE(Count(kWorkerKey), kRounds - 1);
    QCOMPARE(Count(kMainKey), kRounds - 1);
    QCOMPARE(Store()->IsInRescueMode(kWorkerDevice), (kRounds - 1) % 2 == 1);
    QCOMPARE(Store()->GetProperty(kSharedKey, QString(), QStringLiteral("worker")).GetString(),
             QString::number(kRounds - 1));
    QCOMPARE(Store()->GetProperty(kSharedKey, QString(), QStringLiteral("main")).GetString(),
             QString::number(kRounds - 1));
    const QString last = Store()->GetProperty(kSharedKey, QString(), QStringLiteral("last")).GetString();
    QVERIFY2(last == QLatin1String("worker") || last == QLatin1String("main"), qPrintable(last));
    QVERIFY(Store()->GetLastModified(kWorkerDevice).isValid());
    QVERIFY(Store()->GetLastModified(kSharedKey).isValid());
}

void tst_DeviceStatusInlineServerThreads::clearWhileAnotherThreadStores()
{
    // Entries are deleted under a reader on the other thread; a get sees a
    // whole value or none.
    const QStringList three{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const QStringList five{QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g"),
                           QStringLiteral("h")};
    const auto wellFormed = [&](const QStringList& aList) {
        return aList.isEmpty() || aList == three || aList == five;
    };

    std::promise<void> started;
    Faults workerFaults;
    std::thread worker([&] {
        started.set_value();
        for (int round = 0; round < kRounds; ++round) {
            Store()->SetSupportedBrands(kSharedKey, round % 2 ? three : five);
            StoreCount(kWorkerKey, round);
            if (!wellFormed(Store()->GetSupportedBrands(kSharedKey)))
                ++workerFaults.wrongList;
            Store()->GetLastModified(kWorkerKey);
        }
    });
    Joiner joiner(worker);
    started.get_future().wait();

    Faults mainFaults;
    for (int round = 0; round < kRounds; ++round) {
        if (round % 8 == 0)
            Store()->Clear();
        if (!wellFormed(Store()->GetSupportedBrands(kSharedKey)))
            ++mainFaults.wrongList;
        Store()->GetLastModified(kSharedKey);
        StoreCount(kMainKey, round);
    }
    worker.join();

    QCOMPARE(workerFaults.wrongList, 0);
    QCOMPARE(mainFaults.wrongList, 0);
    // The main thread stored last under its own key and cleared at most
    // seven rounds before.
    QCOMPARE(Count(kMainKey), kRounds - 1);
    const int workerCount = Count(kWorkerKey);
    QVERIFY2(workerCount == -1 || workerCount == kRounds - 1, qPrintable(QString::number(workerCount)));
    Store()->Clear();
    QVERIFY(Store()->GetSupportedBrands(kSharedKey).isEmpty());
    QVERIFY(!Store()->GetLastModified(kMainKey).isValid());
}

QTEST_GUILESS_MAIN(tst_DeviceStatusInlineServerThreads)
#include "tst_DeviceStatusInlineServerThreads.moc"
