// The relay worker on a thread of its own, as a device manager hosts it, with
// the real relay agent against the device peer's reverse server, inside the
// device-link namespace (tests/peers/in-device-netns): the device's address
// 169.254.255.1 carries the reverse server, and its port 80, which the
// reachability ping tries, is played by a listener of the test or by nothing
// (a refused connection). The worker's delays are shortened through its
// timings.
#include "BlockingCall.h"
#include "DeviceLinkSupport.h"
#include "DevicePeer.h"
#include "FakeSystemFacts.h"
#include "IDeviceManagerDelegate.h"
#include "LogCapture.h"
#include "OpenDescriptors.h"
#include "Logger.h"
#include "PerfInfo.h"
#include "PlatformFactory.h"
#include "RelayAgent.h"
#include "RelayAgentWorker.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <mutex>

namespace
{
const QString kDeviceAddress = QStringLiteral("169.254.255.1");
const int kRestartMs = 300;
const int kPingRetryMs = 40;

// The device's port 80 accepting connections (the device link is up).
class DeviceLinkUp : public QTcpServer
{
public:
    bool Open() { return listen(QHostAddress(kDeviceAddress), 80); }

protected:
    void incomingConnection(qintptr aDescriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(aDescriptor);
    }
};

// The manager's side of the delegate: answers as the test sets them, and
// records each change the worker asks for (and any call after Delete, which
// only marks the delegate gone so that such calls can be counted).
class RecordingDelegate : public IDeviceManagerDelegate
{
public:
    std::atomic<bool> ready{true};
    std::atomic<bool> dizidovedToCK{false};
    std::atomic<bool> dizidovedAndReady{true};
    std::atomic<bool> dizidoved{true};

    bool IsDeviceReady() const override { return Answer("IsDeviceReady", ready); }
    bool IsDizidovedToCK() const override { return Answer("IsDizidovedToCK", dizidovedToCK); }
    bool IsDeviceDizidovedAndReady() const override { return Answer("IsDeviceDizidovedAndReady", dizidovedAndReady); }
    bool IsDizidoved() const override { return Answer("IsDizidoved", dizidoved); }
    void SetDeviceState(DeviceState aState, bool aForce) override
    {
        Note(QStringLiteral("SetDeviceState %1 %2").arg(int(aState)).arg(aForce ? "force" : "rule"));
    }
    void Delete() const override
    {
        Note(QStringLiteral("Delete"));
        std::lock_guard<std::mutex> lock(iMutex);
        iDeleted = true;
    }
    void ResetRescueMode() const override { Note(QStringLiteral("ResetRescueMode")); }

    // The changes asked for, in order.
    QStringList Changes() const
    {
        std::lock_guard<std::mutex> lock(iMutex);
        return iChanges;
    }
    // When each ResetRescueMode (a restart) and each drop's first question
    // came, in ms since the delegate was made.
    QList<qint64> Restarts() const
    {
        std::lock_guard<std::mutex> lock(iMutex);
        return iRestarts;
    }
    QList<qint64> Drops() const
    {
        std::lock_guard<std::mutex> lock(iMutex);
        return iDrops;
    }
    int CallsAfterDelete() const
    {
        std::lock_guard<std::mutex> lock(iMutex);
        return iAfterDelete;
    }

private:
    bool Answer(const char* aName, bool aValue) const
    {
        std::lock_guard<std::mutex> lock(iMutex);
        if (iDeleted)
            ++iAfterDelete;
        if (qstrcmp(aName, "IsDizidovedToCK") == 0)
            iDrops << iClock.elapsed();
        return aValue;
    }
    void Note(const QString& aText) const
    {
        std::lock_guard<std::mutex> lock(iMutex);
        if (iDeleted)
            ++iAfterDelete;
        iChanges << aText;
        if (aText == QLatin1String("ResetRescueMode"))
            iRestarts << iClock.elapsed();
    }

    mutable std::mutex iMutex;
    mutable QStringList iChanges;
    mutable QList<qint64> iRestarts;
    mutable QList<qint64> iDrops;
    mutable bool iDeleted = false;
    mutable int iAfterDelete = 0;
    QElapsedTimer iClock = [] {
        QElapsedTimer clock;
        clock.start();
        return clock;
    }();
};

// Plays the device manager: the worker on a thread of its own, hosted in the
// manager's order, its signals recorded on the test's thread in the order
// they arrive.
class WorkerHost : public QObject
{
    Q_OBJECT
public:
    WorkerHost(quint16 aPort, DeviceState aState, RecordingDelegate* aDelegate, bool aPingDisabled = false)
    {
        iWorker = new RelayAgentWorker(kDeviceAddress, ProxyChain(), nullptr, aPort, aState, aDelegate, aPingDisabled);
        RelayAgentWorker::Timings timings;
        timings.restartDelayMs = kRestartMs;
        timings.pingRetryMs = kPingRetryMs;
        timings.pingTimeoutMs = 1000;
        timings.relay.connectTimeoutMs = 2000;
        timings.relay.closePollMs = 20;
        iWorker->SetTimings(timings);
        iWorker->moveToThread(&iThread);
        connect(&iThread, SIGNAL(started()), iWorker, SLOT(onStart()));
        connect(&iThread, &QThread::finished, iWorker, &QObject::deleteLater);
        connect(this, SIGNAL(state(DeviceState)), iWorker, SLOT(onState(DeviceState)));
        connect(this, SIGNAL(stopAgentWorker()), iWorker, SLOT(onStopAgentWorker()), Qt::BlockingQueuedConnection);
        connect(this, SIGNAL(drop(bool, bool, bool)), iWorker, SLOT(onReverseServerDisconnection(bool, bool, bool)));

        RelayAgentWorker* w = iWorker.data();
        connect(w, &RelayAgentWorker::deviceEnv, this, [this](const QString& a) { Add("deviceEnv " + a); });
        connect(w, &RelayAgentWorker::jobListPeek, this, [this](const QString& a) { Add("jobListPeek " + a); });
        connect(w, &RelayAgentWorker::deviceBusy, this, [this](bool a) { Add(QStringLiteral("deviceBusy %1").arg(a ? "true" : "false")); });
        connect(w, &RelayAgentWorker::proxyStatus, this, [this](const QByteArray& a) {
            statuses << a;
            Add(QStringLiteral("proxyStatus"));
        });
        connect(w, &RelayAgentWorker::stopDeviceResponsiveTimer, this, [this] { Add(QStringLiteral("stopDeviceResponsiveTimer")); });
        connect(w, &RelayAgentWorker::unresponsive, this,
                [this](const DeviceState& a) { Add(QStringLiteral("unresponsive %1").arg(int(a))); });
        connect(w, &RelayAgentWorker::clearRequests, this, [this] { Add(QStringLiteral("clearRequests")); });
        connect(w, &RelayAgentWorker::agentStopped, this, [this] { Add(QStringLiteral("agentStopped")); });
        connect(w, &RelayAgentWorker::scheduleStopDevice, this, [this] { Add(QStringLiteral("scheduleStopDevice")); });
        connect(w, &RelayAgentWorker::connectedToCK, this,
                [this](bool a) { Add(QStringLiteral("connectedToCK %1").arg(a ? "true" : "false")); });
        connect(w, &RelayAgentWorker::sendCKHello, this, [this] { Add(QStringLiteral("sendCKHello")); });
        connect(w, &RelayAgentWorker::renewDHCPLease, this, [this] { Add(QStringLiteral("renewDHCPLease")); });
        connect(this, &WorkerHost::requestProxyStatus, w, &RelayAgentWorker::requestProxyStatus);
    }

    ~WorkerHost() override { Stop(); }

    void Start() { iThread.start(QThread::InheritPriority); }

    // The manager's blocking stop, then the end of the thread.
    void Stop()
    {
        if (!iThread.isRunning())
            return;
        emit stopAgentWorker();
        iThread.quit();
        iThread.wait(10000);
    }

    // Runs the function on the worker's thread and waits for it.
    template <typename F>
    void Run(F aFunction)
    {
        RunBlocking(iWorker, aFunction);
    }
    int Agents()
    {
        int count = 0;
        Run([&count, this] { count = iWorker->findChildren<RelayAgent*>().size(); });
        return count;
    }

    bool WaitFor(const QString& aEvent, int aCount = 1, int aTimeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (events.count(aEvent) < aCount && clock.elapsed() < aTimeoutMs)
            QTest::qWait(10);
        return events.count(aEvent) >= aCount;
    }

    QPointer<RelayAgentWorker> worker() const { return iWorker; }
    QThread* thread() { return &iThread; }

    QStringList events;
    QList<QByteArray> statuses;

signals:
    void state(DeviceState aState);
    void stopAgentWorker();
    void drop(bool aRemoteHostClosed, bool aTimeout, bool aRefused);
    void requestProxyStatus();

private:
    void Add(const QString& aEvent) { events << aEvent; }

    QThread iThread;
    QPointer<RelayAgentWorker> iWorker;
};

Platform::FakeSystemFacts Facts(const QString& aSystem, int aMajor, int aMinor)
{
    Platform::FakeSystemFacts facts;
    facts.uname.sysname = aSystem;
    facts.osVersion = qMakePair(aMajor, aMinor);
    return facts;
}

// The log line of the unresponsive report, code 0x0E000028.
const QString kUnresponsiveLine = QStringLiteral(
    "|234881064|Error|RelayAgentWorker::ReportUnresponsive|Failed to connect to the PND on revinetd connection.");

// What a drop of the link in a live state first tells the manager.
QStringList LiveDrop()
{
    return {QStringLiteral("unresponsive 2"), QStringLiteral("clearRequests")};
}

// What the manager hears when the worker gives the device up; a ready
// device is also reported unresponsive with its state.
QStringList StopEvents(int aReadyState = -1)
{
    QStringList events{QStringLiteral("stopDeviceResponsiveTimer")};
    if (aReadyState >= 0)
        events << QStringLiteral("unresponsive %1").arg(aReadyState);
    return events << QStringLiteral("scheduleStopDevice") << QStringLiteral("connectedToCK false");
}
} // namespace

class tst_RelayAgentWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void linkUp_data();
    void linkUp();
    void oneDrop_data();
    void oneDrop();
    void readyDeviceDropsUntilGivenUp();
    void linkUpAgainResetsTheCounters();
    void deviceLinkNeverAnswers();
    void unresponsiveThenStop();
    void pingGate_data();
    void pingGate();
    void restartOfADeviceNoLongerReady();
    void agentSignalsReachTheManager();
    void blockingStopLeavesNothing();
    void stopWhilePingsAreRetried();

private:
    // The device peer's reverse server on the device address.
    void StartPeer()
    {
        iPeer.reset(new DevicePeer);
        QVERIFY2(iPeer->start(kDeviceAddress), qPrintable(iPeer->errorText()));
    }

    // Reads the log until the text turns up; all that was read.
    QString WaitForLog(const QString& aText, int aTimeoutMs = 10000)
    {
        QString text;
        QElapsedTimer clock;
        clock.start();
        while (!text.contains(aText) && clock.elapsed() < aTimeoutMs) {
            QTest::qWait(20);
            text += iLog->Text();
        }
        return text;
    }

    std::unique_ptr<DevicePeer> iPeer;
    std::unique_ptr<LogCapture> iLog;
};

void tst_RelayAgentWorker::initTestCase()
{
    const QByteArray missing = DeviceNetnsMissing();
    if (!missing.isEmpty())
        QSKIP(missing.constData());
    // The process's logger lives on the main thread, as in the program.
    Logger::GetInstance();
    iLog.reset(new LogCapture);
    qRegisterMetaType<DeviceState>("DeviceState");
    StartPeer();
}

void tst_RelayAgentWorker::init()
{
    PerfInfo::Cleanup();
    // One peer for all: listening, and its next link is a control link.
    QVERIFY(iPeer->listen());
    QVERIFY(iPeer->reset());
    iLog->Text();
}

void tst_RelayAgentWorker::cleanupTestCase()
{
    iPeer.reset();
    iLog.reset();
}

void tst_RelayAgentWorker::linkUp_data()
{
    QTest::addColumn<bool>("dizidoved");
    QTest::addColumn<bool>("connectedLater");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("hellos");
    const QString connected = QStringLiteral("|Information|RelayAgentWorker::onDizidovedToPND|connected");
    const QString notConnected = QStringLiteral("|Information|RelayAgentWorker::onDizidovedToPND|not connected");
    QTest::newRow("device connected") << true << false << connected << 1;
    QTest::newRow("device connected, its states follow") << true << true << connected << 1;
    QTest::newRow("device not connected") << false << false << notConnected << 0;
    QTest::newRow("device connected after the link came up") << false << true << notConnected << 1;
}

// The agent is made when the thread starts; once its control link is up the
// worker asks for the hello, if the device counts as connected. A device
// that counts as connected only later, as the manager's states tell, is
// asked then; either way once for the link.
void tst_RelayAgentWorker::linkUp()
{
    QFETCH(bool, dizidoved);
    QFETCH(bool, connectedLater);
    QFETCH(QString, line);
    QFETCH(int, hellos);
    RecordingDelegate delegate;
    delegate.dizidoved = dizidoved;
    WorkerHost host(iPeer->reversePort(), Dizidoving, &delegate);
    // (The thread has not started yet: nothing else touches the worker.)
    QCOMPARE(host.worker()->findChildren<RelayAgent*>().size(), 0);
    host.Start();
    QVERIFY(iPeer->wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool());
    QTest::qWait(300);
    const QString text = iLog->Text();
    QVERIFY2(text.contains(line), qPrintable(text));
    if (connectedLater) {
        delegate.dizidoved = true;
        for (DeviceState state : {Dizidoving, Dizidoved, Installing, Dizidoved})
            emit host.state(state);
        // The states handled, and what the worker emitted meanwhile received.
        host.Run([] {});
        QCoreApplication::processEvents();
    }
    QStringList expected;
    for (int hello = 0; hello < hellos; ++hello)
        expected << QStringLiteral("sendCKHello");
    QCOMPARE(host.events, expected);
    QCOMPARE(host.Agents(), 1);
    QCOMPARE(delegate.Changes(), QStringList());
}

void tst_RelayAgentWorker::oneDrop_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("toCK");
    QTest::addColumn<bool>("pingDisabled");
    QTest::addColumn<bool>("deviceLinkUp");
    QTest::addColumn<bool>("noCause");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<bool>("agentLeft");
    QTest::addColumn<QString>("line");

    const QString stopRule = QStringLiteral("SetDeviceState 11 rule");

    QTest::newRow("ready, live: restart later") << int(Dizidoved) << true << true << false << true << false
                                                << (LiveDrop() << QStringLiteral("connectedToCK true"))
                                                << QStringList{QStringLiteral("ResetRescueMode")} << true
                                                << "start singleShot onDelayForStartRelayAgent, 300";
    QTest::newRow("not ready, live, no hello: nothing more")
        << int(Dizidoving) << false << false << false << true << false
        << (LiveDrop() << QStringLiteral("connectedToCK false")) << QStringList() << false
        << "|Debug|RelayAgentWorker::onReverseServerDisconnection|Check if the device dropped connection.";
    QTest::newRow("not ready, live, hello: stop check finds the link")
        << int(Installing) << false << true << false << true << false << (LiveDrop() << QStringLiteral("connectedToCK true") << StopEvents())
        << QStringList{stopRule} << false << "|Information|RelayAgentWorker::ReportStopDevice|Failed to reconnect to relay agent.";
    QTest::newRow("not ready, live, hello, ping disabled: stop at once")
        << int(WaitOnInstall) << false << true << true << false << false << (LiveDrop() << StopEvents())
        << QStringList{stopRule} << false << "|Debug|RelayAgentWorker::PingDevice|is the ping disabled 1";
    QTest::newRow("rebooting: no ping, agent kept")
        << int(Rebooting) << true << true << false << true << false << QStringList{QStringLiteral("connectedToCK true")}
        << QStringList() << true
        << "|Information|RelayAgentWorker::onReverseServerDisconnection|Relay Agent stopped as device is rebooting.";
    QTest::newRow("uploading, hello: stop check")
        << int(Uploading) << true << true << false << true << false << (QStringList{QStringLiteral("connectedToCK true")} << StopEvents(Uploading))
        << QStringList{stopRule} << true
        << "|Information|RelayAgentWorker::onReverseServerDisconnection|Relay Agent connection is DOWN.";
    QTest::newRow("broken, no hello: nothing") << int(Broken) << true << false << false << true << false
                                               << QStringList{QStringLiteral("connectedToCK false")} << QStringList()
                                               << true << "Relay Agent connection is DOWN.";
    QTest::newRow("no cause, hello: stop check only")
        << int(Dizidoved) << true << true << false << true << true << (QStringList{QStringLiteral("connectedToCK true")} << StopEvents(Dizidoved))
        << QStringList{stopRule} << true << "|Information|RelayAgentWorker::ReportStopDevice|Failed to reconnect to relay agent.";
    QTest::newRow("no cause, no hello") << int(Dizidoved) << true << false << false << true << true
                                        << QStringList{QStringLiteral("connectedToCK false")} << QStringList() << true
                                        << "|Trace|RelayAgentWorker::onReverseServerDisconnection|Done.";
}

// One drop of the control link, by the device's state, the delegate's
// answers and the device link: what the manager hears and is asked to do.
void tst_RelayAgentWorker::oneDrop()
{
    QFETCH(int, state);
    QFETCH(bool, ready);
    QFETCH(bool, toCK);
    QFETCH(bool, pingDisabled);
    QFETCH(bool, deviceLinkUp);
    QFETCH(bool, noCause);
    QFETCH(QStringList, events);
    QFETCH(QStringList, changes);
    QFETCH(bool, agentLeft);
    QFETCH(QString, line);

    DeviceLinkUp link;
    if (deviceLinkUp)
        QVERIFY(link.Open());
    RecordingDelegate delegate;
    delegate.ready = ready;
    delegate.dizidovedToCK = toCK;
    delegate.dizidoved = false;
    WorkerHost host(iPeer->reversePort(), DeviceState(state), &delegate, pingDisabled);
    host.Start();
    QVERIFY(iPeer->wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool());
    QTRY_COMPARE(host.Agents(), 1);
    QTest::qWait(50);
    iLog->Text();
    if (noCause)
        emit host.drop(false, false, false);
    else
        QVERIFY(iPeer->reset());
    // Long enough for a restart and a ping with its answer.
    QTest::qWait(kRestartMs + 700);
    QString text = iLog->Text();
    QCOMPARE(host.events, events);
    QCOMPARE(delegate.Changes(), changes);
    QVERIFY2(text.contains(line), qPrintable(text));
    QVERIFY(!text.contains(QLatin1String("Failed to connect to the PND")));
    QCOMPARE(host.Agents(), agentLeft ? 1 : 0);
    if (changes.contains(QStringLiteral("ResetRescueMode")))
        QVERIFY(iPeer->wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool());
}

// A ready device whose reverse server stops answering: three restarts after
// the delay, a link check on the fourth drop that finds the device link up,
// then three more drops with the link confirmed, and the worker gives up.
void tst_RelayAgentWorker::readyDeviceDropsUntilGivenUp()
{
    DeviceLinkUp link;
    QVERIFY(link.Open());
    RecordingDelegate delegate;
    WorkerHost host(iPeer->reversePort(), Dizidoving, &delegate);
    host.Start();
    QVERIFY(iPeer->wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool());
    QVERIFY(host.WaitFor(QStringLiteral("sendCKHello")));
    QVERIFY(iPeer->stopListening());
    QVERIFY(iPeer->reset());

    QTRY_VERIFY_WITH_TIMEOUT(delegate.Changes().contains(QStringLiteral("SetDeviceState 11 force")), 15000);
    QTest::qWait(kRestartMs + 300);

    QStringList expected{QStringLiteral("sendCKHello")};
    for (int drop = 1; drop <= 7; ++drop)
        expected << LiveDrop() << QStringLiteral("connectedToCK false");
    // The give-up's report comes before the drop's own end.
    expected.insert(expected.size() - 1, QStringLiteral("connectedToCK false"));
    QCOMPARE(host.events, expected);
    QStringList changes;
    for (int restart = 0; restart < 6; ++restart)
        changes << QStringLiteral("ResetRescueMode");
    changes << QStringLiteral("SetDeviceState 11 force");
    QCOMPARE(delegate.Changes(), changes);

    // Each restart came no sooner than the delay after the drop before it
    // (drops 1-3 and 5-6; the fourth drop's restart follows the ping).
    const QList<qint64> drops = delegate.Drops();
    const QList<qint64> restarts = delegate.Restarts();
    QCOMPARE(drops.size(), 7);
    for (int i : {0, 1, 2, 4, 5})
        QVERIFY2(restarts.at(i) - drops.at(i) >= kRestartMs - 20,
                 qPrintable(QStringLiteral("restart %1 after %2 ms").arg(i).arg(restarts.at(i) - drops.at(i))));

    const QString text = iLog->Text();
    QCOMPARE(text.count(QLatin1String("|RelayAgentWorker::PingDevice|Enter.")), 1);
    QCOMPARE(text.count(QLatin1String("Failed to connect to the PND on revinetd connection.")), 1);
    QVERIFY2(text.contains(kUnresponsiveLine), qPrintable(text));
    QCOMPARE(host.Agents(), 0);
}

// The link coming up again sets the counters back: three refused restarts,
// then the device's server answers again; the next drops restart again
// instead of checking the device link.
void tst_RelayAgentWorker::linkUpAgainResetsTheCounters()
{
    RecordingDelegate delegate;
    WorkerHost host(iPeer->reversePort(), Dizidoved, &delegate);
    host.Start();
    QVERIFY(host.WaitFor(QStringLiteral("sendCKHello")));
    QVERIFY(iPeer->stopListening());
    QVERIFY(iPeer->reset());
    // Drops 1 to 3: the first by the device, then two refused restarts.
    QTRY_COMPARE_WITH_TIMEOUT(delegate.Drops().size(), 3, 10000);
    QVERIFY(iPeer->listen());
    QVERIFY(host.WaitFor(QStringLiteral("sendCKHello"), 2));
    // Four more drops would have checked the link; now they restart again.
    for (int drop = 0; drop < 4; ++drop) {
        const int hellos = host.events.count(QStringLiteral("sendCKHello"));
        QVERIFY(iPeer->reset());
        QVERIFY(host.WaitFor(QStringLiteral("sendCKHello"), hellos + 1));
    }
    QVERIFY(!iLog->Text().contains(QLatin1String("RelayAgentWorker::PingDevice")));
    QCOMPARE(delegate.Changes().count(QStringLiteral("ResetRescueMode")), 7);
    QCOMPARE(host.events.count(QStringLiteral("scheduleStopDevice")), 0);
}

// A device link that never answers: the link check is retried ten times,
// then the host's address lease is renewed once; the worker waits then.
void tst_RelayAgentWorker::deviceLinkNeverAnswers()
{
    RecordingDelegate delegate;
    WorkerHost host(iPeer->reversePort(), Dizidoving, &delegate);
    host.Start();
    QVERIFY(host.WaitFor(QStringLiteral("sendCKHello")));
    QVERIFY(iPeer->stopListening());
    QVERIFY(iPeer->reset());
    QVERIFY(host.WaitFor(QStringLiteral("renewDHCPLease"), 1, 15000));
    QTest::qWait(kPingRetryMs * 5 + kRestartMs);
    QCOMPARE(host.events.count(QStringLiteral("renewDHCPLease")), 1);
    const QString text = iLog->Text();
    QCOMPARE(text.count(QLatin1String("|RelayAgentWorker::PingDevice|Enter.")), 11);
    QCOMPARE(text.count(QLatin1String("|RelayAgentWorker::onPingEthernetDevice|Enter.")), 10);
    QCOMPARE(delegate.Changes().count(QStringLiteral("ResetRescueMode")), 3);
    QCOMPARE(delegate.Drops().size(), 4);
    QVERIFY(!delegate.Changes().join(' ').contains(QLatin1String("SetDeviceState")));
    QCOMPARE(host.Agents(), 0);
}

// With the ping disabled, the fourth drop of a device that had its hello
// while installing is reported unresponsive (the error line first), and as
// the state rule keeps it counted as connected, the device is stopped.
void tst_RelayAgentWorker::unresponsiveThenStop()
{
    RecordingDelegate delegate;
    delegate.dizidovedToCK = true;
    WorkerHost host(iPeer->reversePort(), WaitOnInstall, &delegate, true);
    host.Start();
    QVERIFY(host.WaitFor(QStringLiteral("sendCKHello")));
    QVERIFY(iPeer->stopListening());
    QVERIFY(iPeer->reset());
    QVERIFY(host.WaitFor(QStringLiteral("scheduleStopDevice"), 1, 15000));
    QTest::qWait(200);
    QStringList expected{QStringLiteral("sendCKHello")};
    for (int drop = 1; drop <= 3; ++drop)
        expected << LiveDrop() << QStringLiteral("connectedToCK true");
    expected << LiveDrop() << QStringLiteral("connectedToCK false") << StopEvents(WaitOnInstall);
    QCOMPARE(host.events, expected);
    QCOMPARE(delegate.Changes(), (QStringList{QStringLiteral("ResetRescueMode"), QStringLiteral("ResetRescueMode"),
                                              QStringLiteral("ResetRescueMode"), QStringLiteral("SetDeviceState 11 rule")}));
    const QString text = iLog->Text();
    const int error = text.indexOf(kUnresponsiveLine);
    const int stop = text.indexOf(QLatin1String("|RelayAgentWorker::ReportStopDevice|Failed to reconnect to relay agent."));
    const int known = text.indexOf(QLatin1String("|RelayAgentWorker::ReportStopDevice|Device IP is known but relay server is DOWN."));
    QVERIFY2(error >= 0 && stop > error && known > stop, qPrintable(text));
}

void tst_RelayAgentWorker::pingGate_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("pings");
    QTest::newRow("10.11") << "Darwin" << 10 << 11 << false;
    QTest::newRow("10.12") << "Darwin" << 10 << 12 << true;
    QTest::newRow("10.13") << "Darwin" << 10 << 13 << true;
    QTest::newRow("11.0") << "Darwin" << 11 << 0 << false;
    QTest::newRow("Linux") << "Linux" << 6 << 1 << true;
}

// The stop check after a drop in another state: where the system allows the
// ping, the (silent) device link is tried and the device is not stopped
// yet; elsewhere the device is stopped at once.
void tst_RelayAgentWorker::pingGate()
{
    QFETCH(QString, system);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, pings);
    Platform::FakeSystemFacts facts = Facts(system, major, minor);
    Platform::ScopedFactory<Platform::SystemFacts> installed(facts);
    RecordingDelegate delegate;
    delegate.dizidovedToCK = true;
    WorkerHost host(iPeer->reversePort(), Uploading, &delegate);
    host.Start();
    QVERIFY(host.WaitFor(QStringLiteral("sendCKHello")));
    QVERIFY(iPeer->reset());
    QTRY_COMPARE(delegate.Drops().size(), 1);
    QTest::qWait(300);
    QCOMPARE(host.events.contains(QStringLiteral("scheduleStopDevice")), !pings);
    QCOMPARE(iLog->Text().contains(QLatin1String("|PingNavEthernetDevice::Ping|")), pings);
}

// A delayed restart that finds the device no longer connected and ready
// makes no agent and reports the agent stopped.
void tst_RelayAgentWorker::restartOfADeviceNoLongerReady()
{
    RecordingDelegate delegate;
    WorkerHost host(iPeer->reversePort(), Dizidoved, &delegate);
    host.Start();
    QVERIFY(host.WaitFor(QStringLiteral("sendCKHello")));
    const int links = iPeer->state().value(QStringLiteral("control_count")).toInt();
    delegate.dizidovedAndReady = false;
    QVERIFY(iPeer->reset());
    QVERIFY(host.WaitFor(QStringLiteral("agentStopped")));
    QVERIFY(iLog->Text().contains(
        QLatin1String("|Trace|RelayAgentWorker::onDelayForStartRelayAgent|Device is not connected and ready, Can't start RelayAgent.")));
    QCOMPARE(host.Agents(), 0);
    QCOMPARE(delegate.Changes(), QStringList());
    QTest::qWait(kRestartMs);
    QCOMPARE(iPeer->state().value(QStringLiteral("control_count")).toInt(), links);
}

// The worker's own connections to the agent: the proxy status asked for
// comes back; the agent carries the trailing-dot filter; the rescue filters
// reach it.
void tst_RelayAgentWorker::agentSignalsReachTheManager()
{
    RecordingDelegate delegate;
    WorkerHost host(iPeer->reversePort(), Dizidoved, &delegate);
    host.Start();
    QVERIFY(host.WaitFor(QStringLiteral("sendCKHello")));
    emit host.requestProxyStatus();
    QVERIFY(host.WaitFor(QStringLiteral("proxyStatus")));
    QCOMPARE(host.statuses.first(), RelayAgent::ProxyStatusDocument({}));
    int filters = -1;
    host.Run([&filters, &host] { filters = host.worker()->findChild<RelayAgent*>()->UrlFilters().size(); });
    QCOMPARE(filters, 1);
    QMetaObject::invokeMethod(host.worker(), "addUrlFilters", Qt::QueuedConnection, Q_ARG(bool, true),
                              Q_ARG(QString, QStringLiteral("ABC123")));
    QTRY_VERIFY([&] {
        host.Run([&filters, &host] { filters = host.worker()->findChild<RelayAgent*>()->UrlFilters().size(); });
        return filters == 3;
    }());
}

// The manager's blocking stop returns with the agent stopped and the
// delegate gone; once the thread has ended, no worker, agent or socket is
// left.
void tst_RelayAgentWorker::blockingStopLeavesNothing()
{
    const OpenDescriptors descriptorsBefore;
    RecordingDelegate delegate;
    auto host = std::make_unique<WorkerHost>(iPeer->reversePort(), Dizidoved, &delegate);
    host->Start();
    QVERIFY(host->WaitFor(QStringLiteral("sendCKHello")));
    QPointer<RelayAgentWorker> worker = host->worker();
    QPointer<RelayAgent> agent;
    host->Run([&agent, &worker] { agent = worker->findChild<RelayAgent*>(); });
    QVERIFY(agent);
    emit host->stopAgentWorker();
    // Returned: the delegate is gone, the control link closed by the relay.
    QCOMPARE(delegate.Changes(), QStringList{QStringLiteral("Delete")});
    QVERIFY(iPeer->wait(QStringLiteral("control_closed")).value(QStringLiteral("ok")).toBool());
    QCOMPARE(iPeer->state().value(QStringLiteral("control")).toObject().value(QStringLiteral("closed_by")).toString(),
             QStringLiteral("relay"));
    host->thread()->quit();
    QVERIFY(host->thread()->wait(10000));
    QTRY_VERIFY(worker.isNull());
    QVERIFY(agent.isNull());
    host.reset();
    QTRY_VERIFY2(OpenDescriptors().OpenedSince(descriptorsBefore).isEmpty(),
                 qPrintable(OpenDescriptors().OpenedSince(descriptorsBefore).join(QStringLiteral(", "))));
    QCOMPARE(delegate.CallsAfterDelete(), 0);
}

// Stopped while the device link is being retried: no ping, retry or lease
// renewal reaches the delegate or the manager afterwards.
void tst_RelayAgentWorker::stopWhilePingsAreRetried()
{
    RecordingDelegate delegate;
    delegate.dizidovedToCK = true;
    WorkerHost host(iPeer->reversePort(), Uploading, &delegate);
    host.Start();
    QVERIFY(host.WaitFor(QStringLiteral("sendCKHello")));
    QVERIFY(iPeer->reset());
    const QString retry = QStringLiteral("|RelayAgentWorker::onPingEthernetDevice|Enter.");
    QVERIFY(WaitForLog(retry).contains(retry));
    emit host.stopAgentWorker();
    // What was sent before the stop returned arrives first.
    QCoreApplication::processEvents();
    const int eventsAtStop = host.events.size();
    iLog->Text();
    QTest::qWait(kPingRetryMs * 15);
    QCOMPARE(host.events.size(), eventsAtStop);
    QVERIFY(!host.events.contains(QStringLiteral("renewDHCPLease")));
    QCOMPARE(delegate.CallsAfterDelete(), 0);
    const QString text = iLog->Text();
    QVERIFY2(!text.contains(QLatin1String("|RelayAgentWorker::PingDevice|"))
                 && !text.contains(QLatin1String("|RelayAgentWorker::onPNDEthernetDown|")),
             qPrintable(text));
    int pings = -1;
    host.Run([&pings, &host] { pings = host.worker()->findChildren<PingNavEthernetDevice*>().size(); });
    QCOMPARE(pings, 0);
}

QTEST_GUILESS_MAIN(tst_RelayAgentWorker)
#include "tst_RelayAgentWorker.moc"
