// The protocol-5 and protocol-6 device managers, every case for both: start
// and stop with the connector and the relay worker, what sets them apart
// from the protocol-3/4 manager, the unresponsive reports, the worker's stop
// roads, the device's MUID from its hello (the stop rules of all protocols
// are tst_NavLinkManagerStop's). The
// device's web server and its reverse server are the peers on 127.0.0.1;
// the device is placed there with "AnyIPAddress" set, so that it counts as
// ready without the device link's address.
#include "ManagerTestBase.h"
#include "RecordingErrorReporter.h"
#include "V56Driver.h"

#include <QPointer>
#include <QThread>

#include <thread>

namespace
{
const QString kHello = QStringLiteral("/ck/hello");
const QString kGoodbye = QStringLiteral("/ck/goodbye");
const QString kTrigger = QStringLiteral("/mpnd/trigger");
const QString kMuid = QStringLiteral("ABC123");

QVariantMap Reply(const QByteArray& aBody)
{
    return {{QStringLiteral("body"), QString::fromUtf8(aBody)}, {QStringLiteral("status"), 200}};
}

QVariantMap Delayed(int aMs)
{
    return {{QStringLiteral("fault"), QStringLiteral("delay")}, {QStringLiteral("delayMs"), aMs}};
}

// A hello reply of API 3.0 (the protocol-3/4 manager would test it with a
// HEAD request first) naming the device by the attribute given.
QVariantMap HelloReply(const QString& aDeviceId = QStringLiteral(" deviceid=\"ABC123\""))
{
    return Reply(QStringLiteral("<hello xmlns=\"http://www.vorlix.com/ns/device/3.0\"%1 swversion=\"1.0\"/>")
                     .arg(aDeviceId)
                     .toUtf8());
}

// "|Level|NavLinkV5Manager::Operation|" for the manager's log lines.
QString Origin(const NavLinkV56Manager& aManager, const char* aLevel, const char* aOperation)
{
    return QStringLiteral("|%1|%2::%3|").arg(QLatin1String(aLevel), QLatin1String(aManager.metaObject()->className()),
                                             QLatin1String(aOperation));
}
} // namespace

class tst_NavLinkV56Manager : public ManagerTestBase
{
    Q_OBJECT

private slots:
    void init()
    {
        ResetPeers();
        QVERIFY(iPeer.SetDefault(kHello, HelloReply()));
    }

    void startHelloStop_data();
    void startHelloStop();
    void differsFromProtocol34_data();
    void differsFromProtocol34();
    void emulatorHasNoWorker_data();
    void emulatorHasNoWorker();
    void earlierConnectorGoesFirst_data();
    void earlierConnectorGoesFirst();
    void sharedNetworkAccessKeepsItsConnections_data();
    void sharedNetworkAccessKeepsItsConnections();
    void startEdges_data();
    void startEdges();
    void workerStopRoads_data();
    void workerStopRoads();
    void destroyedWhileRelayRuns_data();
    void destroyedWhileRelayRuns();
    void unresponsiveReport_data();
    void unresponsiveReport();
    void answersAgainIsPassedOn_data();
    void answersAgainIsPassedOn();
    void helloMuid_data();
    void helloMuid();
    void stateRule_data();
    void stateRule();
    void readiness_data();
    void readiness();

private:
    // A manager of a placed device of the protocol with fast timings.
    std::unique_ptr<NavLinkV56Manager> Manager(int aProtocol, const QString& aUsbId = QStringLiteral("usb-1"),
                                               DeviceState aState = Dizidoved)
    {
        return MakeManager(aProtocol, ReadyDevice(ProtocolGroup(aProtocol), aUsbId, aState), FastLinkTimings());
    }

    // A manager started against the peers, its hello answered.
    std::unique_ptr<NavLinkV56Manager> Started(int aProtocol, std::unique_ptr<V56Driver>& aDriver)
    {
        auto manager = Manager(aProtocol);
        aDriver.reset(new V56Driver(*manager, iDevicePeer.reversePort()));
        aDriver->Start();
        if (!aDriver->WaitFor(QStringLiteral("hello")))
            return nullptr;
        return manager;
    }
};

// StartDevice: the relay thread on the preferences' port, the hello and
// nothing else, hello(); StopDevice: goodbye, the worker stopped through the
// blocking signal while the state lock is free, no thread and no worker
// left, the connector until the goodbye answer.
void tst_NavLinkV56Manager::startHelloStop_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("className");
    QTest::newRow("5") << 5 << "NavLinkV5Manager";
    QTest::newRow("6") << 6 << "NavLinkV6Manager";
}

void tst_NavLinkV56Manager::startHelloStop()
{
    QFETCH(int, protocol);
    QFETCH(QString, className);
    auto manager = Manager(protocol);
    QCOMPARE(QLatin1String(manager->metaObject()->className()), className);
    QCOMPARE(manager->DeviceManagerId(), ProtocolGroup(protocol));
    V56Driver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QCOMPARE(manager->ReverseProxyPort(), int(iDevicePeer.reversePort()));
    QPointer<QThread> thread = manager->RelayThread();
    QPointer<QObject> worker = manager->RelayWorker();
    QVERIFY(thread && worker);
    QVERIFY(manager->WebServerDizidovor());
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    QVERIFY(iDevicePeer.wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool());
    const QList<PeerRequest> log = iPeer.Log();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0).method, QStringLiteral("GET"));
    QCOMPARE(log.at(0).path, kHello);
    QVERIFY(manager->IsDizidovedToCK());
    QVERIFY(!manager->IsDeviceStopped());

    // While StopDevice emits the blocking stop signal, another thread (as the
    // worker's delegate would) can take the state lock.
    int lockFree = -1;
    RecursiveLock& mutex = manager->StateMutex();
    connect(manager.get(), &NavLinkV56Manager::stopAgentWorker, this, [&] {
        std::thread other([&] {
            const bool free = mutex.tryLock();
            if (free)
                mutex.unlock();
            lockFree = free ? 1 : 0;
        });
        other.join();
    }, Qt::DirectConnection);

    QVERIFY(iPeer.Script(kGoodbye, Delayed(300)));
    QVERIFY(manager->StopDevice(false));
    QCOMPARE(lockFree, 1);
    QVERIFY(!manager->RelayThread());
    QVERIFY(manager->IsDeviceStopped());
    QVERIFY(manager->WebServerDizidovor()); // waits for the goodbye answer
    QTRY_VERIFY(!thread);
    QVERIFY(!worker);
    QVERIFY(iDevicePeer.wait(QStringLiteral("control_closed")).value(QStringLiteral("ok")).toBool());
    QVERIFY(driver.WaitFor(QStringLiteral("goodbye")));
    QVERIFY(!manager->WebServerDizidovor());
    QCOMPARE(iPeer.Requests(kGoodbye).size(), 1);
    const QString lines = iLog->Text();
    QVERIFY(lines.contains(Origin(*manager, "Information", "StopDevice") + QStringLiteral("Stop the worker.")));
    QVERIFY(lines.contains(Origin(*manager, "Debug", "StopRelayWorker") + QStringLiteral("blocking slot has returned.")));
    QVERIFY(lines.contains(Origin(*manager, "Debug", "StartRelayAgentWorker") + QStringLiteral("starting thread.")));
}

// What sets protocols 5 and 6 apart from protocol 3/4, one row per
// difference and protocol.
enum class Difference {
    TriggerInRescue,
    NoTriggerOutsideRescue,
    NoProtocol34Requests,
    HelloAfterEveryReply,
    RelayReportsIgnored,
    ProxyStatusOnlyInRescue,
};
Q_DECLARE_METATYPE(Difference)

void tst_NavLinkV56Manager::differsFromProtocol34_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<Difference>("difference");
    const QList<QPair<const char*, Difference>> differences = {
        {"trigger sent in rescue mode", Difference::TriggerInRescue},
        {"no trigger outside rescue mode", Difference::NoTriggerOutsideRescue},
        {"no settings, status, progress, association or token requests", Difference::NoProtocol34Requests},
        {"hello() after every hello reply, no API test", Difference::HelloAfterEveryReply},
        {"relay's device environment and busy reports ignored", Difference::RelayReportsIgnored},
        {"proxy status asked only in rescue mode", Difference::ProxyStatusOnlyInRescue},
    };
    for (const auto& difference : differences) {
        for (int protocol : {5, 6})
            QTest::addRow("%d: %s", protocol, difference.first) << protocol << difference.second;
    }
}

void tst_NavLinkV56Manager::differsFromProtocol34()
{
    QFETCH(int, protocol);
    QFETCH(Difference, difference);
    std::unique_ptr<V56Driver> driver;
    auto manager = Started(protocol, driver);
    QVERIFY(manager);
    QCOMPARE(manager->StatusErrorCode(), 0);
    driver->events.clear();
    NavLinkV56Manager* m = manager.get();

    switch (difference) {
    case Difference::TriggerInRescue:
        manager->SetRescueMode(true, false);
        manager->SendTrigger(false, false);
        QVERIFY(driver->WaitFor(QStringLiteral("trigger")));
        QCOMPARE(iPeer.Requests(kTrigger).size(), 1);
        QCOMPARE(driver->events, (QStringList{"addUrlFilters(1)", "trigger"}));
        break;
    case Difference::NoTriggerOutsideRescue:
        manager->SendTrigger(false, false);
        manager->SendSayHello(); // queued behind a trigger, were there one
        QVERIFY(driver->WaitFor(QStringLiteral("hello")));
        QCOMPARE(iPeer.Requests(kTrigger).size(), 0);
        break;
    case Difference::NoProtocol34Requests:
        manager->SendJobStatusRequest();
        manager->SendProgressRequest();
        QMetaObject::invokeMethod(m, "onDeviceStatusPing");
        // The defaults of the device-manager base answer these.
        QMetaObject::invokeMethod(m, "onAssociate", Q_ARG(QString, QStringLiteral("user")));
        QMetaObject::invokeMethod(m, "onAuthenticationSubstitutionTokenRequest", Q_ARG(QByteArray, "token"));
        manager->SendSayHello();
        QVERIFY(driver->WaitFor(QStringLiteral("hello")));
        for (const PeerRequest& request : iPeer.Log())
            QCOMPARE(request.path, kHello);
        QCOMPARE(driver->events, (QStringList{"association(1)", "token(404)", "hello"}));
        QVERIFY(!manager->IsBusy());
        break;
    case Difference::HelloAfterEveryReply:
        manager->SendSayHello();
        QVERIFY(driver->WaitFor(QStringLiteral("hello")));
        manager->SendSayHello();
        QVERIFY(driver->WaitFor(QStringLiteral("hello"), 2));
        QCOMPARE(iPeer.Requests(kHello).size(), 3);
        QCOMPARE(iPeer.Log().size(), 3); // no API test (HEAD /mpnd/progressupdate)
        QVERIFY(!driver->events.contains(QStringLiteral("helloResentToPND")));
        break;
    case Difference::RelayReportsIgnored:
        QMetaObject::invokeMethod(m, "onDeviceEnv", Q_ARG(QString, QStringLiteral("pnd.example.test:8080")));
        QMetaObject::invokeMethod(m, "onDeviceBusy", Q_ARG(bool, true));
        QTest::qWait(100);
        QCOMPARE(driver->events, QStringList());
        QVERIFY(!manager->IsBusy());
        break;
    case Difference::ProxyStatusOnlyInRescue:
        QMetaObject::invokeMethod(m, "onDeviceStatusPing");
        QCOMPARE(driver->events, QStringList());
        manager->SetRescueMode(true, false);
        QMetaObject::invokeMethod(m, "onDeviceStatusPing");
        QCOMPARE(driver->events, (QStringList{"addUrlFilters(1)", "requestProxyStatus"}));
        QCOMPARE(iPeer.Log().size(), 1); // the hello of the start only
        break;
    }
    QCOMPARE(manager->StatusErrorCode(), 0);
    QVERIFY(manager->StopDevice(false));
    // The goodbye is answered (so logged at the peer) before the next row
    // starts counting the peer's requests.
    QVERIFY(driver->WaitFor(QStringLiteral("goodbye")));
}

// The emulator, its id in any case: a connector, no worker, the hello at
// once when connected. Every later start makes a new connector.
void tst_NavLinkV56Manager::emulatorHasNoWorker_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("usbId");
    QTest::addColumn<int>("state");
    for (int protocol : {5, 6}) {
        QTest::addRow("%d: upper case, connected", protocol) << protocol << "USBEMULATOR" << int(Dizidoved);
        QTest::addRow("%d: mixed case, not connected", protocol) << protocol << "UsbEmulator" << int(Disconnected);
    }
}

void tst_NavLinkV56Manager::emulatorHasNoWorker()
{
    QFETCH(int, protocol);
    QFETCH(QString, usbId);
    QFETCH(int, state);
    auto manager = Manager(protocol, usbId, DeviceState(state));
    V56Driver driver(*manager);
    driver.Start();
    QVERIFY(!manager->RelayThread());
    QVERIFY(manager->WebServerDizidovor());
    const QString log = iLog->Text();
    QVERIFY(log.contains(Origin(*manager, "Information", "StartDevice")
                         + QStringLiteral("Disabling relay agent for emulated device.")));
    if (state == int(Disconnected)) {
        QVERIFY(log.contains(Origin(*manager, "Information", "DizidovedToPND") + QStringLiteral("not connected")));
        QTest::qWait(100);
        QCOMPARE(iPeer.Log().size(), 0);
        return;
    }
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    QPointer<DeviceWebServerDizidovor> first = manager->WebServerDizidovor();
    driver.Start();
    QVERIFY(manager->WebServerDizidovor() && manager->WebServerDizidovor() != first);
    QVERIFY(!manager->RelayThread());
    QVERIFY(driver.WaitFor(QStringLiteral("hello"), 2));
    QVERIFY(manager->StopDevice(false));
    QVERIFY(driver.WaitFor(QStringLiteral("goodbye")));
}

// A connector left from an earlier start (the emulator's first one, or one
// still waiting for the goodbye answer of a stop) goes when the next start
// makes its own: its late answers reach nothing, and the new one stays.
void tst_NavLinkV56Manager::earlierConnectorGoesFirst_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("emulator");
    for (int protocol : {5, 6}) {
        QTest::addRow("%d: emulator started twice", protocol) << protocol << true;
        QTest::addRow("%d: started while the goodbye is answered", protocol) << protocol << false;
    }
}

void tst_NavLinkV56Manager::earlierConnectorGoesFirst()
{
    QFETCH(int, protocol);
    QFETCH(bool, emulator);
    auto manager = Manager(protocol, emulator ? QStringLiteral("USBEMULATOR") : QStringLiteral("usb-1"));
    V56Driver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QVERIFY(driver.WaitFor(QStringLiteral("hello")));
    QPointer<DeviceWebServerDizidovor> old = manager->WebServerDizidovor();
    if (!emulator) {
        QVERIFY(iPeer.Script(kGoodbye, Delayed(400)));
        QVERIFY(manager->StopDevice(false));
        QVERIFY(iPeer.WaitForRequests(kGoodbye, 1));
        QVERIFY(iDevicePeer.reset());
    }
    driver.Start();
    DeviceWebServerDizidovor* fresh = manager->WebServerDizidovor();
    QVERIFY(fresh && fresh != old);
    QVERIFY(driver.WaitFor(QStringLiteral("hello"), 2));
    // Let go at the start: nothing it emits reaches the manager, and it goes
    // with the garbage; its goodbye answer (due 400 ms after the stop) is
    // never heard.
    if (old)
        emit old->hello(kMuid);
    QCOMPARE(driver.events.count(QStringLiteral("hello")), 2);
    QTRY_VERIFY(!old);
    QTest::qWait(500);
    QCOMPARE(manager->WebServerDizidovor(), fresh);
    QVERIFY(!driver.events.contains(QStringLiteral("goodbye")));
    QVERIFY(manager->StopDevice(false));
    QVERIFY(driver.WaitFor(QStringLiteral("goodbye")));
}

// The application's network access manager is shared: stopping, and the
// worker's agent ending, leave every connection on it in place.
void tst_NavLinkV56Manager::sharedNetworkAccessKeepsItsConnections_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("agentStopped");
    for (int protocol : {5, 6}) {
        QTest::addRow("%d: stop", protocol) << protocol << false;
        QTest::addRow("%d: agent stopped", protocol) << protocol << true;
    }
}

void tst_NavLinkV56Manager::sharedNetworkAccessKeepsItsConnections()
{
    QFETCH(int, protocol);
    QFETCH(bool, agentStopped);
    std::unique_ptr<V56Driver> driver;
    auto manager = Started(protocol, driver);
    QVERIFY(manager);
    int heard = 0;
    connect(&driver->networkAccess, &QNetworkAccessManager::finished, this, [&heard] { ++heard; });
    if (agentStopped)
        QMetaObject::invokeMethod(manager.get(), "onAgentStopped");
    else
        QVERIFY(manager->StopDevice(false));
    emit driver->networkAccess.finished(nullptr);
    QCOMPARE(heard, 1);
    manager->StopDevice(false);
}

// A second start while the worker runs only moves Dizidoving to Dizidoved;
// a device without an address gets a connector but no worker and becomes
// Disconnected.
void tst_NavLinkV56Manager::startEdges_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("withAddress");
    for (int protocol : {5, 6}) {
        QTest::addRow("%d: second start", protocol) << protocol << true;
        QTest::addRow("%d: no address", protocol) << protocol << false;
    }
}

void tst_NavLinkV56Manager::startEdges()
{
    QFETCH(int, protocol);
    QFETCH(bool, withAddress);
    auto manager = Manager(protocol, QStringLiteral("usb-1"), Dizidoving);
    if (!withAddress)
        Store()->SetIPAddress(manager->Device(), QString());
    V56Driver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    if (!withAddress) {
        QVERIFY(!manager->RelayThread());
        QVERIFY(manager->WebServerDizidovor());
        QCOMPARE(manager->State(), Disconnected);
        QCOMPARE(driver.events, QStringList{"deviceStateChanged(0)"});
        return;
    }
    QThread* thread = manager->RelayThread();
    DeviceWebServerDizidovor* connector = manager->WebServerDizidovor();
    driver.Start();
    QCOMPARE(manager->RelayThread(), thread);
    QCOMPARE(manager->WebServerDizidovor(), connector);
    QCOMPARE(manager->State(), Dizidoved);
    QCOMPARE(driver.events, QStringList{"deviceStateChanged(4)"});
    QVERIFY(iLog->Text().contains(Origin(*manager, "Debug", "StartDevice") + QStringLiteral("already started.")));
    QVERIFY(manager->StopDevice(false));
    // The goodbye is at the peer before the next row. (Its answer need not
    // bring goodbye(): the hello of this start may still be unanswered.)
    QVERIFY(iPeer.WaitForRequests(kGoodbye, 1));
}

// How the worker ends a device: it asks for a stop (here because the device
// is no longer ready when its link drops), its agent ends, or it asks for a
// new address lease.
void tst_NavLinkV56Manager::workerStopRoads_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("road");
    for (int protocol : {5, 6}) {
        for (const char* road : {"schedule stop", "agent stopped", "renew lease"})
            QTest::addRow("%d: %s", protocol, road) << protocol << road;
    }
}

void tst_NavLinkV56Manager::workerStopRoads()
{
    QFETCH(int, protocol);
    QFETCH(QString, road);
    std::unique_ptr<V56Driver> driver;
    auto manager = Started(protocol, driver);
    QVERIFY(manager);
    QVERIFY(iDevicePeer.wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool());
    driver->events.clear();
    if (road == QLatin1String("schedule stop")) {
        Store()->SetDisableDevicePing(true);
        Store()->SetProperty(manager->Device(), QString(),
                             DeviceProperty(QStringLiteral("AnyIPAddress"), QStringLiteral("false")));
        QVERIFY(iDevicePeer.closeControl());
        QVERIFY(driver->WaitFor(QStringLiteral("goodbye")));
        Store()->SetDisableDevicePing(false);
        QVERIFY(!manager->RelayThread());
        QVERIFY(iLog->Text().contains(Origin(*manager, "Trace", "onTimerScheduleStopDevice") + QStringLiteral("Enter.")));
        QVERIFY(manager->IsDeviceStopped());
        QVERIFY(!manager->StopDevice(false)); // already stopped
    } else if (road == QLatin1String("agent stopped")) {
        QMetaObject::invokeMethod(manager.get(), "onAgentStopped");
        QCOMPARE(driver->events, (QStringList{"stopDeviceResponsiveTimer", "clearRequests"}));
        QVERIFY(manager->RelayThread()); // 100 ms (here 50) later
        QTRY_VERIFY(!manager->RelayThread());
        QVERIFY(manager->WebServerDizidovor());
        QVERIFY(iDevicePeer.wait(QStringLiteral("control_closed")).value(QStringLiteral("ok")).toBool());
        QVERIFY(!driver->events.contains(QStringLiteral("goodbye")));
        // No worker and still connected: stopped already. The connector
        // stays for the next start, which replaces it.
        QVERIFY(!manager->StopDevice(false));
        QVERIFY(manager->IsDeviceStopped());
    } else {
        QMetaObject::invokeMethod(manager.get(), "onRenewDHCPLease");
        QCOMPARE(manager->State(), Unresponsive);
        QVERIFY(!manager->RelayThread());
        QVERIFY(!manager->WebServerDizidovor()); // unresponsive: no goodbye
        QCOMPARE(driver->events.last(), QStringLiteral("renewDHCPLease"));
        QVERIFY(!driver->events.contains(QStringLiteral("deviceStateChanged(11)")));
        QCOMPARE(iPeer.Requests(kGoodbye).size(), 0);
    }
}

// Deleting the manager while its relay thread runs stops the worker first.
void tst_NavLinkV56Manager::destroyedWhileRelayRuns_data()
{
    QTest::addColumn<int>("protocol");
    QTest::newRow("5") << 5;
    QTest::newRow("6") << 6;
}

void tst_NavLinkV56Manager::destroyedWhileRelayRuns()
{
    QFETCH(int, protocol);
    auto manager = Manager(protocol);
    V56Driver driver(*manager, iDevicePeer.reversePort());
    driver.Start();
    QVERIFY(iDevicePeer.wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool());
    QPointer<QThread> thread = manager->RelayThread();
    const QString origin = Origin(*manager, "Trace", protocol == 5 ? "~NavLinkV5Manager" : "~NavLinkV6Manager");
    manager.reset();
    QVERIFY(!thread || thread->isFinished());
    QVERIFY(iDevicePeer.wait(QStringLiteral("control_closed")).value(QStringLiteral("ok")).toBool());
    QTRY_VERIFY(!thread);
    QVERIFY(iLog->Text().contains(origin + QStringLiteral("Enter.")));
}

// The connector's unresponsive report: protocol 5 an error whose report id
// carries the product id, protocol 6 a warning without code; then
// unresponsive() or the state Unresponsive.
void tst_NavLinkV56Manager::unresponsiveReport_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("afterHello");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reportId");
    QTest::addColumn<QString>("event");
    const QString connected = QStringLiteral("Unresponsive: Device is connected but not responding");
    const QString beforeHello = QStringLiteral("Unresponsive: We are unresponsive for the ck/hello");
    const QString v5 = QString::number(NavLinkV5Manager::kDeviceGroup, 16);
    QTest::newRow("5: after hello") << 5 << true
        << "|251658281|Error|NavLinkV5Manager::onReportDeviceNotResponding|" + connected << "251658281_" + v5
        << "unresponsive(4)";
    QTest::newRow("5: before hello") << 5 << false
        << "|251658280|Error|NavLinkV5Manager::onReportDeviceNotResponding|" + beforeHello << "251658280_" + v5
        << "deviceStateChanged(11)";
    QTest::newRow("6: after hello") << 6 << true
        << "|Warning|NavLinkV6Manager::onReportDeviceNotResponding|" + connected << QString() << "unresponsive(4)";
    QTest::newRow("6: before hello") << 6 << false
        << "|Warning|NavLinkV6Manager::onReportDeviceNotResponding|" + beforeHello << QString()
        << "deviceStateChanged(11)";
}

void tst_NavLinkV56Manager::unresponsiveReport()
{
    QFETCH(int, protocol);
    QFETCH(bool, afterHello);
    QFETCH(QString, line);
    QFETCH(QString, reportId);
    QFETCH(QString, event);
    auto manager = Manager(protocol);
    // Not asked to report to the statistics: protocol 5 logs an error all
    // the same.
    Store()->SetReportPNDUnresponsiveToStats(manager->Device(), false);
    V56Driver driver(*manager);
    RecordingErrorReporter reporter;
    QMetaObject::invokeMethod(manager.get(), "onReportDeviceNotResponding", Q_ARG(bool, afterHello));
    const QString log = iLog->Text();
    QCOMPARE(driver.events, QStringList{event});
    QVERIFY2(log.contains(line), qPrintable(log));
    QCOMPARE(reporter.Ids(), reportId.isEmpty() ? QStringList() : QStringList{reportId});
    QCOMPARE(log.contains(QLatin1String("|Error|")), protocol == 5);
}

// The connector's report ends when the device answers again by the
// connector's rule (here an accepted hello), and the manager says so, once.
void tst_NavLinkV56Manager::answersAgainIsPassedOn_data()
{
    QTest::addColumn<int>("protocol");
    QTest::newRow("5") << 5;
    QTest::newRow("6") << 6;
}

void tst_NavLinkV56Manager::answersAgainIsPassedOn()
{
    QFETCH(int, protocol);
    std::unique_ptr<V56Driver> driver;
    auto manager = Started(protocol, driver);
    QVERIFY(manager);
    QVERIFY(manager->WebServerDizidovor());
    QMetaObject::invokeMethod(manager->WebServerDizidovor(), "onReportDeviceNotResponding");
    QVERIFY(driver->WaitFor(QStringLiteral("unresponsive(4)")));
    QCOMPARE(driver->events.count(QStringLiteral("answersAgain")), 0);
    manager->SendSayHello();
    QVERIFY(driver->WaitFor(QStringLiteral("hello"), 2));
    QCOMPARE(driver->events.count(QStringLiteral("answersAgain")), 1);
    QVERIFY(driver->events.indexOf(QStringLiteral("answersAgain")) < driver->events.lastIndexOf(QStringLiteral("hello")));
}

// A hello naming another MUID moves the stored address to it before
// hello(); one naming none, or no valid MUID, leaves the record as it was
// and shows the text only by its length.
void tst_NavLinkV56Manager::helloMuid_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QString>("muid");
    QTest::addColumn<QString>("shown");
    for (int protocol : {5, 6}) {
        QTest::addRow("%d: new MUID", protocol) << protocol << " deviceid=\"new999\"" << "NEW999"
                                                << "assign the IP 127.0.0.1 to the new muid NEW999";
        QTest::addRow("%d: no MUID", protocol) << protocol << "" << "ABC123"
                                               << "hello names no valid muid (<redacted, 0 bytes>), keeping the device's";
        QTest::addRow("%d: not a MUID", protocol) << protocol << " deviceid=\"ab 12&lt;x\"" << "ABC123"
                                                  << "hello names no valid muid (<redacted, 7 bytes>), keeping the device's";
    }
}

void tst_NavLinkV56Manager::helloMuid()
{
    QFETCH(int, protocol);
    QFETCH(QString, deviceId);
    QFETCH(QString, muid);
    QFETCH(QString, shown);
    QVERIFY(iPeer.SetDefault(kHello, HelloReply(deviceId)));
    std::unique_ptr<V56Driver> driver;
    auto manager = Started(protocol, driver);
    QVERIFY(manager);
    QCOMPARE(manager->MUID(), muid);
    const unsigned long product = ProtocolGroup(protocol);
    const DeviceNav filed(muid.toStdWString(), L"usb-1", ProductTable::kVendorId, product);
    QCOMPARE(Store()->GetIPAddress(filed), QStringLiteral("127.0.0.1"));
    if (muid != kMuid)
        QCOMPARE(Store()->GetIPAddress(DeviceNav(kMuid.toStdWString(), L"usb-1", ProductTable::kVendorId, product)),
                 QString());
    QVERIFY(iLog->Text().contains(Origin(*manager, "Debug", "onCKHello") + shown));
    QVERIFY(manager->StopDevice(false));
    QVERIFY(driver->WaitFor(QStringLiteral("goodbye")));
}

void tst_NavLinkV56Manager::stateRule_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("result");
    for (int protocol : {5, 6}) {
        QTest::addRow("%d: to unresponsive", protocol) << protocol << int(Dizidoved) << int(Unresponsive) << false
                                                       << int(Dizidoved);
        QTest::addRow("%d: to unresponsive, forced", protocol) << protocol << int(Dizidoved) << int(Unresponsive)
                                                               << true << int(Unresponsive);
        QTest::addRow("%d: from disconnected", protocol) << protocol << int(Disconnected) << int(Dizidoved) << false
                                                         << int(Disconnected);
        QTest::addRow("%d: from disconnected, forced", protocol) << protocol << int(Disconnected) << int(Dizidoved)
                                                                 << true << int(Dizidoved);
        QTest::addRow("%d: same state, forced", protocol) << protocol << int(Dizidoved) << int(Dizidoved) << true
                                                          << int(Dizidoved);
        QTest::addRow("%d: to installing", protocol) << protocol << int(Dizidoved) << int(Installing) << false
                                                     << int(Installing);
    }
}

void tst_NavLinkV56Manager::stateRule()
{
    QFETCH(int, protocol);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, force);
    QFETCH(int, result);
    auto manager = Manager(protocol, QStringLiteral("usb-1"), DeviceState(from));
    V56Driver driver(*manager);
    QSignalSpy states(manager.get(), &NavLinkV56Manager::state);
    manager->SetDeviceState(DeviceState(to), force);
    QCOMPARE(int(manager->State()), result);
    QCOMPARE(states.count(), result == from ? 0 : 1);
    QCOMPARE(driver.events,
             result == from ? QStringList() : QStringList{QStringLiteral("deviceStateChanged(%1)").arg(result)});
}

void tst_NavLinkV56Manager::readiness_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("anyAddress");
    QTest::addColumn<bool>("ready");
    for (int protocol : {5, 6}) {
        QTest::addRow("%d: 169.254.255.10", protocol) << protocol << "169.254.255.10" << false << true;
        QTest::addRow("%d: 169.254.25.1", protocol) << protocol << "169.254.25.1" << false << false;
        QTest::addRow("%d: any address, none", protocol) << protocol << "" << true << true;
    }
}

void tst_NavLinkV56Manager::readiness()
{
    QFETCH(int, protocol);
    QFETCH(QString, address);
    QFETCH(bool, anyAddress);
    QFETCH(bool, ready);
    DeviceNavEthernet device(DeviceNav(kMuid.toStdWString(), L"usb-1", ProductTable::kVendorId, ProtocolGroup(protocol)));
    Store()->SetIPAddress(device, address);
    Store()->SetProperty(device, QString(),
                         DeviceProperty(QStringLiteral("AnyIPAddress"), anyAddress ? QStringLiteral("TRUE") : QString()));
    auto manager = MakeManager(protocol, device, NavLinkV56Manager::Timings());
    QCOMPARE(manager->IsDeviceReady(), ready);
    QCOMPARE(manager->IsDeviceDetected(), !address.isEmpty());
    QCOMPARE(iLog->Text().contains(Origin(*manager, "Warning", "IsDeviceReady") + QStringLiteral("AnyIPAddress property enabled.")),
             anyAddress);
}

QTEST_GUILESS_MAIN(tst_NavLinkV56Manager)
#include "tst_NavLinkV56Manager.moc"
