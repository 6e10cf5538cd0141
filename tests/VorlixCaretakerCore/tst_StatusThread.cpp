// The status poller: its timer, which pings each tick sends, how answers are
// filtered and forwarded, and its wiring to a device manager and to the
// download cache.
#include "CachedItem.h"
#include "DownloadFileCache.h"
#include "LogCapture.h"
#include "ProgressReport.h"
#include "RecordingCoreManager.h"
#include "StatusThread.h"
#include "SystemConfig.h"
#include "TestManager.h"

#include <QtTest>

#include <climits>

namespace
{
// A null string leaves the attribute out, while an empty one writes it without a value:
// Progress(QString()) has no devicestatuschanged at all, Progress("") has devicestatuschanged="".
// The table of answers relies on this difference.
QByteArray Progress(const QString& aChanged, const QString& aTrigger = QString())
{
    QByteArray document("<jobprogress state=\"processing\" progress=\"100\"");
    if (!aChanged.isNull())
        document += " devicestatuschanged=\"" + aChanged.toUtf8() + "\"";
    if (!aTrigger.isNull())
        document += " triggerrequested=\"" + aTrigger.toUtf8() + "\"";
    return document + "/>";
}

// A job status without a proxy status inside, which is the kind the poller forwards.
const QByteArray kJobStatus("<jobstatus deviceid=\"AB12\"><job status=\"in-progress\" eta=\"3\"/></jobstatus>");

// A device manager that answers every status ping with canned documents.
class PingingManager : public TestManager
{
    Q_OBJECT
public:
    explicit PingingManager(const DeviceNav& aDevice) : TestManager(aDevice) {}
    QByteArray statusAnswer = kJobStatus;
    QByteArray progressAnswer = Progress(QStringLiteral("1"), QStringLiteral("A"));
    int pings = 0;

private slots:
    // Both answers are emitted within the ping itself, the job status first. The round trip test
    // checks exactly this order in what the manager recorded.
    void onDeviceStatusPing() override
    {
        ++pings;
        emit status(statusAnswer);
        emit progress(progressAnswer);
    }
};
} // namespace

// Each test function and each table row gets a fresh poller wired to a recording manager. The
// manager notes each call by name, with its argument if it has one, so whole sequences can be
// compared as string lists.
class tst_StatusThread : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void fixInterval_data();
    void fixInterval();
    void startSleepAndWake();
    void resetInterval();
    void ticks_data();
    void ticks();
    void answers_data();
    void answers();
    void receiverChangingTheDevice();
    void extraPings();
    void deviceManagerRoundTrip();
    void cacheStatusPingReachesTheCache();

private:
    std::unique_ptr<LogCapture> iLog;
    std::unique_ptr<StatusThread> iPoller;
    std::unique_ptr<RecordingCoreManager> iManager;
};

// The log capture comes first, so that it also sees what the other two log while they are made and
// wired.
void tst_StatusThread::init()
{
    iLog.reset(new LogCapture);
    iPoller.reset(new StatusThread);
    iManager.reset(new RecordingCoreManager);
    WireStatusPoller(*iPoller, *iManager);
}

// The poller goes before the manager that receives its signals, and the capture goes last so that
// it outlives both.
void tst_StatusThread::cleanup()
{
    iPoller.reset();
    iManager.reset();
    iLog.reset();
}

// The range is 10 to 1000. Values from 1 to 9 are raised to 10 and larger ones are cut to 1000,
// but zero and negative values become 1000, not the lower bound.
void tst_StatusThread::fixInterval_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("fixed");
    const int rows[][2] = {{INT_MIN, 1000}, {-5, 1000}, {0, 1000}, {1, 10},      {5, 10},      {9, 10},
                           {10, 10},        {999, 999}, {1000, 1000}, {1001, 1000}, {INT_MAX, 1000}};
    // The requested number is also the row's name, so it may appear only once in the table.
    for (const auto& row : rows)
        QTest::newRow(qPrintable(QString::number(row[0]))) << row[0] << row[1];
}

void tst_StatusThread::fixInterval()
{
    QFETCH(int, requested);
    QFETCH(int, fixed);
    QCOMPARE(FixInterval(requested), fixed);
}

void tst_StatusThread::startSleepAndWake()
{
    QSignalSpy cachePings(iPoller.get(), &StatusThread::cacheStatusPing);
    QSignalSpy devicePings(iPoller.get(), &StatusThread::deviceStatusPing);
    // Caching without a device: each tick then sends a cache ping and no device ping, which makes
    // the cache spy a sign that the timer runs.
    iPoller->SetIsCaching(true);
    iPoller->Start(10);
    QCOMPARE(iPoller->StatusInterval(), 10);
    QVERIFY(cachePings.wait(2000));

    // A second start keeps the running timer and its interval.
    iLog->Text();
    // 500 is a permitted interval, so only the running timer can be the reason that 10 stays.
    iPoller->Start(500);
    QCOMPARE(iPoller->StatusInterval(), 10);
    QVERIFY(iLog->Text().contains(QLatin1String("|Trace|StatusThread::Start|Timer already running")));

    // Set before the stop so that the check below proves something: falling asleep is what clears
    // the connected flag.
    iPoller->SetDeviceDizidoved(true);
    iPoller->Stop(StatusThread::Asleep);
    QCOMPARE(iPoller->GetSleepState(), StatusThread::Asleep);
    QVERIFY(!iPoller->IsRunning());
    QVERIFY(!iPoller->IsDeviceDizidoved());
    // Asleep: no ticks, interval changes ignored, signals held back.
    iPoller->ResetInterval(300, true);
    QCOMPARE(iPoller->StatusInterval(), 10);
    QVERIFY(!iPoller->UpdatesByJobStatus());
    // Drops the pings of the ticks before the sleep. The wait of 100 ms then covers ten intervals
    // in which a timer still running would show.
    cachePings.clear();
    iPoller->ReportCacheStatus();
    QVERIFY(!cachePings.wait(100));

    // Wake: polling resumes at the interval from before, reaching both.
    iPoller->Start(iPoller->StatusInterval());
    QCOMPARE(iPoller->GetSleepState(), StatusThread::Awake);
    QCOMPARE(iPoller->StatusInterval(), 10);
    // The sleep cleared this flag, so without setting it again no device ping would come after
    // waking.
    iPoller->SetDeviceDizidoved(true);
    QVERIFY(devicePings.wait(2000));
    // Cache pings may have come in while the device ping was awaited. wait() counts only signals
    // that arrive during the call, so those already there are looked at first.
    QVERIFY(cachePings.count() > 0 || cachePings.wait(2000));
}

// ResetInterval works with and without a running timer. Its second argument is kept and read back
// through UpdatesByJobStatus.
void tst_StatusThread::resetInterval()
{
    QSignalSpy cachePings(iPoller.get(), &StatusThread::cacheStatusPing);
    iPoller->SetIsCaching(true);
    // Without a timer it starts one.
    iPoller->ResetInterval(1000, true);
    QVERIFY(iPoller->IsRunning());
    QVERIFY(iPoller->UpdatesByJobStatus());
    QCOMPARE(iPoller->StatusInterval(), 1000);
    // A running timer takes the new interval at once.
    QElapsedTimer clock;
    clock.start();
    // The timer was just started with 1000 ms, so a ping within 900 ms can only come from the new
    // interval of 20 ms.
    iPoller->ResetInterval(20, false);
    QCOMPARE(iPoller->StatusInterval(), 20);
    QVERIFY(!iPoller->UpdatesByJobStatus());
    QVERIFY(cachePings.wait(900));
    QVERIFY(clock.elapsed() < 900);
    // The new interval passes through the same limits as in FixInterval: 5000 becomes 1000.
    iPoller->ResetInterval(5000, true);
    QCOMPARE(iPoller->StatusInterval(), 1000);
}

// The rows spell out one rule for each ping. The device is pinged in rescue mode regardless of the
// block, otherwise when it is connected or reports while disconnected and is not blocked. The
// cache is pinged whenever caching is on, so "connected, blocked" with caching gives 0 and 1.
void tst_StatusThread::ticks_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("reportDisconnected");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("rescue");
    QTest::addColumn<bool>("caching");
    QTest::addColumn<bool>("installing");
    QTest::addColumn<int>("devicePings");
    QTest::addColumn<int>("cachePings");
    //                              conn   report blocked rescue caching install device cache
    QTest::newRow("idle") << false << false << false << false << false << false << 0 << 0;
    QTest::newRow("caching only") << false << false << false << false << true << false << 0 << 1;
    QTest::newRow("connected") << true << false << false << false << false << false << 1 << 0;
    QTest::newRow("connected, caching") << true << false << false << false << true << false << 1 << 1;
    QTest::newRow("connected, blocked") << true << false << true << false << true << false << 0 << 1;
    QTest::newRow("reporting while disconnected") << false << true << false << false << false << false << 1 << 0;
    QTest::newRow("reporting, blocked") << false << true << true << false << false << false << 0 << 0;
    QTest::newRow("rescue") << false << false << false << true << false << false << 1 << 0;
    QTest::newRow("rescue, blocked") << true << false << true << true << false << false << 1 << 0;
    QTest::newRow("installing") << true << false << false << false << false << true << 1 << 0;
}

void tst_StatusThread::ticks()
{
    QFETCH(bool, connected);
    QFETCH(bool, reportDisconnected);
    QFETCH(bool, blocked);
    QFETCH(bool, rescue);
    QFETCH(bool, caching);
    QFETCH(bool, installing);
    QFETCH(int, devicePings);
    QFETCH(int, cachePings);
    // The connection has to be set first, because marking a device as connected resets installing
    // and blocked. In the other order the blocked rows would run unblocked.
    iPoller->SetDeviceDizidoved(connected);
    iPoller->SetReportStatusDisconnected(reportDisconnected);
    iPoller->SetIsInRescueMode(rescue);
    iPoller->SetIsCaching(caching);
    iPoller->SetIsInstalling(installing);
    iPoller->SetIsBlocked(blocked);
    // The spies are made only after the setters, since switching to installing while caching sends
    // a report of its own that is not part of the tick.
    QSignalSpy device(iPoller.get(), &StatusThread::deviceStatusPing);
    QSignalSpy cache(iPoller.get(), &StatusThread::cacheStatusPing);
    // Called directly instead of through a running timer, which gives exactly one tick and needs
    // no event loop.
    iPoller->onTimer();
    QCOMPARE(device.count(), devicePings);
    QCOMPARE(cache.count(), cachePings);
}

// Each row lists the answers given to the poller and the calls the manager must then have seen, in
// order. A job progress can cause two kinds of call: first the signal for a changed value, then
// onStatus for the forwarded document.
void tst_StatusThread::answers_data()
{
    QTest::addColumn<QList<QByteArray>>("documents");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<QStringList>("calls");

    // The first value is announced as the initial one and the next ones as changes. The 3 after a
    // 0 raises no change signal, but its document is still forwarded, hence the two onStatus at
    // the end.
    QTest::newRow("device status changed 1, 2, 0, 3")
        << QList<QByteArray>{Progress("1"), Progress("2"), Progress("0"), Progress("3")} << false
        << QStringList{"onInitializeDeviceStatusChanged(1)", "onStatus", "onDeviceStatusChanged(2)", "onStatus",
                       "onDeviceStatusChanged(0)", "onStatus", "onStatus"};
    // The empty value raises nothing but replaces the remembered 1, so the second 1 counts as a
    // change. A missing attribute at the end raises nothing either.
    QTest::newRow("an empty value is no change but is remembered")
        << QList<QByteArray>{Progress("1"), Progress(""), Progress("1"), Progress(QString())} << false
        << QStringList{"onInitializeDeviceStatusChanged(1)", "onStatus", "onStatus", "onDeviceStatusChanged(1)", "onStatus",
                       "onStatus"};
    // Even a missing first value is announced as the initial one, with an empty argument. After
    // that the 5 is an ordinary change.
    QTest::newRow("first value empty")
        << QList<QByteArray>{Progress(QString()), Progress("5")} << false
        << QStringList{"onInitializeDeviceStatusChanged()", "onStatus", "onDeviceStatusChanged(5)", "onStatus"};
    // The trigger differs from the device status. The first A only sets the starting point, and an
    // A that returns after an empty value is not a new request. Only the B raises the signal,
    // once.
    QTest::newRow("trigger A, empty, A, B")
        << QList<QByteArray>{Progress("1", "A"), Progress("1", ""), Progress("1", "A"), Progress("1", "B")} << false
        << QStringList{"onInitializeDeviceStatusChanged(1)", "onStatus", "onStatus", "onStatus",
                       "onDeviceRequestedTrigger", "onStatus"};
    // The document breaks off before its closing bracket. The 9 in it could be read, but no signal
    // may come from a document that does not parse. It is forwarded all the same.
    QTest::newRow("unreadable job progress raises no change")
        << QList<QByteArray>{Progress("1"), QByteArray("<jobprogress devicestatuschanged=\"9\"")} << false
        << QStringList{"onInitializeDeviceStatusChanged(1)", "onStatus", "onStatus"};
    QTest::newRow("job status forwarded") << QList<QByteArray>{kJobStatus} << false << QStringList{"onStatus"};
    QTest::newRow("job status with proxy status dropped")
        << QList<QByteArray>{QByteArray("<jobstatus><job status=\"pending\"/><proxystatus percentage=\"1\"/></jobstatus>")}
        << false << QStringList{};
    QTest::newRow("other documents dropped")
        << QList<QByteArray>{QByteArray("<proxystatus percentage=\"1\"/>"), QByteArray("<x/>"), QByteArray()} << false
        << QStringList{};
    QTest::newRow("blocked: job status dropped") << QList<QByteArray>{kJobStatus} << true << QStringList{};
    // Blocking holds back the forwarding and not the signals, so the calls contain no onStatus
    // although both documents were read.
    QTest::newRow("blocked: job progress raises its signals only")
        << QList<QByteArray>{Progress("1", "A"), Progress("2", "B")} << true
        << QStringList{"onInitializeDeviceStatusChanged(1)", "onDeviceStatusChanged(2)", "onDeviceRequestedTrigger"};
}

// Plays the same documents three times: to a connected device, to one that is gone, and to one
// that is gone but still reports.
void tst_StatusThread::answers()
{
    QFETCH(QList<QByteArray>, documents);
    QFETCH(bool, blocked);
    QFETCH(QStringList, calls);
    iPoller->SetDeviceDizidoved(true);
    // Has to follow the connection, which resets the block.
    iPoller->SetIsBlocked(blocked);
    for (const QByteArray& document : documents)
        iPoller->onStatus(document);
    QCOMPARE(iManager->calls, calls);
    // What is forwarded must be one of the given documents byte for byte, not a rewritten one.
    for (const QByteArray& document : iManager->documents)
        QVERIFY(documents.contains(document));

    // Without a connected device (and without reporting while disconnected)
    // every answer is ignored; reporting while disconnected takes them.
    iManager->calls.clear();
    iPoller->SetDeviceDizidoved(false);
    for (const QByteArray& document : documents)
        iPoller->onStatus(document);
    QVERIFY(iManager->calls.isEmpty());
    iPoller->SetReportStatusDisconnected(true);
    iPoller->SetIsBlocked(blocked);
    for (const QByteArray& document : documents)
        iPoller->onStatus(document);
    // The same list is expected as in the first pass, with onInitializeDeviceStatusChanged again
    // at its start. The values remembered in the first pass must therefore be forgotten by now.
    QCOMPARE(iManager->calls, calls);
}

void tst_StatusThread::receiverChangingTheDevice()
{
    // The first job progress reaches a receiver that marks the device gone:
    // the answer is then not forwarded.
    iPoller->SetDeviceDizidoved(true);
    // The manager was connected in init and is called before this lambda, so it still records the
    // signal. The flag then changes while onStatus is running, so onStatus has to look at it again
    // after emitting.
    connect(iPoller.get(), &StatusThread::initializeDeviceStatusChanged, this,
            [this] { iPoller->SetDeviceDizidoved(false); });
    iPoller->onStatus(Progress("1"));
    QCOMPARE(iManager->calls, QStringList{"onInitializeDeviceStatusChanged(1)"});
}

void tst_StatusThread::extraPings()
{
    QSignalSpy device(iPoller.get(), &StatusThread::deviceStatusPing);
    QSignalSpy cache(iPoller.get(), &StatusThread::cacheStatusPing);
    // Switching off what is off sends nothing, and neither does switching on. Only the step from
    // on to off sends the last report.
    iPoller->SetIsCaching(false);
    QCOMPARE(cache.count(), 0);
    iPoller->SetIsCaching(true);
    QCOMPARE(cache.count(), 0);
    iPoller->SetIsCaching(false); // one last report for the cache
    QCOMPARE(cache.count(), 1);
    QVERIFY(!iPoller->IsCaching());

    iPoller->SetIsCaching(true);
    iPoller->SetIsInstalling(true); // one last report, then caching ends
    QCOMPARE(cache.count(), 2);
    QVERIFY(!iPoller->IsCaching());
    QVERIFY(iPoller->IsInstalling());
    // Caching can be switched on again during an installation, but the report stays silent and the
    // count remains at 2.
    iPoller->SetIsCaching(true);
    iPoller->ReportCacheStatus(); // not while installing
    QCOMPARE(cache.count(), 2);

    // Needs neither a timer nor a connected device: no device has been marked as connected in this
    // test up to here.
    iPoller->StatusUpdate();
    QCOMPARE(device.count(), 1);
    // A device starting afresh: installing and blocked reset, the rest kept.
    iPoller->SetIsBlocked(true);
    iPoller->SetIsInRescueMode(true);
    iPoller->SetReportStatusDisconnected(true);
    // Marking the device as connected is what starts it afresh. The flags before it are set so
    // that the checks can tell which of them survive.
    iPoller->SetDeviceDizidoved(true);
    QVERIFY(!iPoller->IsInstalling());
    QVERIFY(!iPoller->IsBlocked());
    QVERIFY(iPoller->IsCaching());
    QVERIFY(iPoller->IsInRescueMode());
    // The count stays at 1. Installing has been reset, and this call now sends nothing, although a
    // tick would ping a connected device in rescue mode.
    iPoller->StatusUpdate();
    QCOMPARE(device.count(), 1);
}

void tst_StatusThread::deviceManagerRoundTrip()
{
    PingingManager device(DeviceNav(L"AB12", L"usb-1", 0x7E2D, 0x564C));
    // The core manager wires the device manager by signature text.
    QVERIFY(connect(iPoller.get(), SIGNAL(deviceStatusPing()), &device, SLOT(onDeviceStatusPing())));
    // Both signals lead to the same slot, so the poller has to tell job status and job progress
    // apart by the document itself.
    connect(&device, &NavUnitManager::status, iPoller.get(), &StatusThread::onStatus);
    connect(&device, &NavUnitManager::progress, iPoller.get(), &StatusThread::onStatus);
    iPoller->SetDeviceDizidoved(true);
    iPoller->Start(10);
    QTRY_VERIFY(device.pings >= 2);
    iPoller->Stop(StatusThread::Awake);
    // How many ticks fit in before the stop varies, so only the first ping's calls are compared.
    // The trigger A in its progress raises no call, being the first one seen.
    QCOMPARE(iManager->calls.mid(0, 3), QStringList({"onStatus", "onInitializeDeviceStatusChanged(1)", "onStatus"}));
    QCOMPARE(iManager->documents.mid(0, 2), QList<QByteArray>({kJobStatus, device.progressAnswer}));
}

void tst_StatusThread::cacheStatusPingReachesTheCache()
{
    QTemporaryDir home;
    SystemConfig::SetTestPath(home.path());
    const QString folder = home.filePath(QStringLiteral("cache"));
    QVERIFY(QDir().mkpath(folder));
    QFile status(QDir(folder).filePath(QStringLiteral("cache-status.xml")));
    QVERIFY(status.open(QIODevice::WriteOnly));
    // The content length and the cached length are both 1000, so the download is complete. This is
    // where the one finished job and the 100 percent at the end come from.
    status.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urls><url index=\"1\" href=\"http://127.0.0.1:9/p.bin\" "
                 "contentLength=\"1000\" cacheLength=\"1000\" statusCode=\"200\"><muid type=\"ODS\">AB12</muid></url></urls>\n");
    // Closed before the cache is created, so that the whole text is on disk when the cache reads
    // it.
    status.close();
    for (const char* name : {"content1", "response1"}) {
        QFile file(QDir(folder).filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // As many bytes as the status file claims to be cached.
        file.write(QByteArray(1000, 'x'));
    }
    DownloadFileCache cache(nullptr, folder, nullptr);
    for (CachedItem* item : cache.GetCachedItems())
        item->SetIsInCurrentList(true);
    // The wiring of the core manager's start.
    QVERIFY(connect(iPoller.get(), SIGNAL(cacheStatusPing()), &cache, SLOT(onCacheStatusPing())));
    // The cache reports straight to the manager and not through the poller's onStatus, which drops
    // a job status with a proxy status inside.
    connect(&cache, &DownloadFileCache::downloadStatus, iManager.get(), &RecordingCoreManager::onStatus);
    iPoller->SetIsCaching(true);
    iPoller->Start(10);
    // The path tested is timer, cache ping, cache, manager. The first document that arrives is the
    // proof that it is connected all the way.
    QTRY_VERIFY(!iManager->documents.isEmpty());
    iPoller->Stop(StatusThread::Awake);
    const ProgressReport report(iManager->documents.first(), false);
    QCOMPARE(report.iType, int(ProgressReport::kJobAndProxyStatusReport));
    QCOMPARE(report.iFinishedJobCount, 1);
    QCOMPARE(report.iProgress, 100);
}

QTEST_GUILESS_MAIN(tst_StatusThread)
#include "tst_StatusThread.moc"
