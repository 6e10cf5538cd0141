// The stop of a device's service, one table over the managers of protocols
// 3/4, 5 and 6: what StopDevice returns and emits, whether the goodbye goes
// out and the connector waits for its answer, and the manager's log lines of
// the stop with their levels, in order, each protocol with its own wording.
// The device's web server and its reverse server are the peers on
// 127.0.0.1; the device is placed there with "AnyIPAddress" set, so that it
// counts as ready without the device link's address.
#include "LinkDriver.h"
#include "ManagerTestBase.h"
#include "Nav34WebServerDizidovor.h"
#include "NavLinkManager.h"
#include "NavLinkV5Manager.h"
#include "NavLinkV6Manager.h"

#include <QRegularExpression>
#include <QThread>

#include <memory>

namespace
{
const QString kGoodbye = QStringLiteral("/ck/goodbye");

QVariantMap Delayed(int aMs)
{
    return {{QStringLiteral("fault"), QStringLiteral("delay")}, {QStringLiteral("delayMs"), aMs}};
}

// How a protocol's manager words the stop.
struct Wording
{
    const char* className;
    const char* stopRelay;         // the operation that stops the relay worker
    const char* stopRelayText;     // StopDevice's information line before it
    const char* alreadyStopped;    // level of the worker stop's "already stopped."
    const char* connectorGoes;     // level of the line when the connector goes at once
    const char* connectorGoesText;
};

Wording WordingOf(int aProtocol)
{
    if (aProtocol == 34)
        return {"NavLinkManager", "StopRelayAgent", "Stop relay agent.", "Debug", "Information",
                "removing web server connector"};
    return {aProtocol == 5 ? "NavLinkV5Manager" : "NavLinkV6Manager", "StopRelayWorker", "Stop the worker.", "Trace",
            "Debug", "remove the communications object"};
}

enum class Situation {
    NeverStartedDizidoved,
    NeverStartedDisconnected,
    StartedUnresponsive,
    StartedInstalling,
    EmulatorDizidoved,
    StopTimerRunning,
};
} // namespace
Q_DECLARE_METATYPE(Situation)

class tst_NavLinkManagerStop : public ManagerTestBase
{
    Q_OBJECT

private slots:
    void stopRules_data();
    void stopRules();

private:
    // A manager of the protocol for a placed device, with fast timings.
    std::unique_ptr<NavLinkManagerBase> Manager(int aProtocol, const QString& aUsbId, DeviceState aState)
    {
        const unsigned long group = aProtocol == 34 ? NavLinkManager::kDeviceGroup
                                    : aProtocol == 5 ? NavLinkV5Manager::kDeviceGroup
                                                     : NavLinkV6Manager::kDeviceGroup;
        const DeviceNavEthernet device = ReadyDevice(group, aUsbId, aState);
        const NavLinkManagerBase::Timings timings = FastLinkTimings();
        if (aProtocol == 5)
            return std::unique_ptr<NavLinkManagerBase>(new NavLinkV5Manager(device, nullptr, timings));
        if (aProtocol == 6)
            return std::unique_ptr<NavLinkManagerBase>(new NavLinkV6Manager(device, nullptr, timings));
        auto* manager = new NavLinkManager(device);
        NavLinkManager::Timings own;
        static_cast<NavLinkManagerBase::Timings&>(own) = timings;
        manager->SetTimings(own);
        return std::unique_ptr<NavLinkManagerBase>(manager);
    }

    // The manager's connector (null when there is none).
    static DeviceWebServerDizidovor* Connector(const NavLinkManagerBase& aManager, int aProtocol)
    {
        if (aProtocol == 34)
            return static_cast<const NavLinkManager&>(aManager).WebServerDizidovor();
        return static_cast<const NavLinkV56Manager&>(aManager).WebServerDizidovor();
    }

    // The log lines of StopDevice and of the relay worker's stop since the
    // last look, as "Level|Operation|text".
    QStringList StopLines(const Wording& aWording)
    {
        static const QRegularExpression line(
            QStringLiteral("\\|(Trace|Debug|Information|Warning|Error)\\|([^|:]+)::([^|]+)\\|(.*)$"));
        QStringList lines;
        for (const QString& text : iLog->Lines()) {
            const QRegularExpressionMatch match = line.match(text);
            if (!match.hasMatch() || match.captured(2) != QLatin1String(aWording.className))
                continue;
            const QString operation = match.captured(3);
            if (operation == QLatin1String("StopDevice") || operation == QLatin1String(aWording.stopRelay))
                lines << match.captured(1) + QLatin1Char('|') + operation + QLatin1Char('|') + match.captured(4);
        }
        return lines;
    }
};

void tst_NavLinkManagerStop::stopRules_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("goodbyeSent");
    QTest::addColumn<QStringList>("lines");
    for (int protocol : {34, 5, 6}) {
        const Wording w = WordingOf(protocol);
        const QString enter = QStringLiteral("Trace|StopDevice|Enter.");
        const QString done = QStringLiteral("Information|StopDevice|done.");
        const QString stopRelay = QStringLiteral("Information|StopDevice|") + w.stopRelayText;
        const QString relayEnter = QStringLiteral("Trace|%1|Enter.").arg(w.stopRelay);
        const QString relayAlreadyStopped = QStringLiteral("%1|%2|already stopped.").arg(w.alreadyStopped, w.stopRelay);
        const QStringList relayStop{
            relayEnter,
            QStringLiteral("Debug|%1|Requesting to stop Agent, making blocking signal.").arg(w.stopRelay),
            QStringLiteral("Debug|%1|blocking slot has returned.").arg(w.stopRelay),
        };
        const QString connectorGoes = QStringLiteral("%1|StopDevice|%2").arg(w.connectorGoes, w.connectorGoesText);
        const char* name = protocol == 34 ? "3/4" : protocol == 5 ? "5" : "6";

        QTest::addRow("%s: never started, connected", name)
            << protocol << Situation::NeverStartedDizidoved << false << false
            << QStringList{enter, QStringLiteral("Information|StopDevice|already stopped.")};
        QTest::addRow("%s: never started, not connected", name)
            << protocol << Situation::NeverStartedDisconnected << true << false
            << QStringList{enter, stopRelay, relayEnter, relayAlreadyStopped, done};
        QTest::addRow("%s: started, unresponsive", name)
            << protocol << Situation::StartedUnresponsive << true << false
            << QStringList{enter, QStringLiteral("Information|StopDevice|Device is Unresponsive: Skipping ck/goodbye"),
                           stopRelay}
                   + relayStop + QStringList{connectorGoes, done};
        QTest::addRow("%s: started, installing", name)
            << protocol << Situation::StartedInstalling << true << true
            << QStringList{enter, stopRelay} + relayStop + QStringList{done};
        QTest::addRow("%s: emulator, connected", name)
            << protocol << Situation::EmulatorDizidoved << true << true
            << QStringList{enter, stopRelay, relayEnter, relayAlreadyStopped, done};
        // Refused at first; the scheduled stop runs when its timer expires.
        QTest::addRow("%s: stop timer running", name)
            << protocol << Situation::StopTimerRunning << true << true
            << QStringList{enter, QStringLiteral("Information|StopDevice|Timer for stopping device is running."), enter,
                           stopRelay}
                   + relayStop + QStringList{done};
    }
}

void tst_NavLinkManagerStop::stopRules()
{
    QFETCH(int, protocol);
    QFETCH(Situation, situation);
    QFETCH(bool, result);
    QFETCH(bool, goodbyeSent);
    QFETCH(QStringList, lines);
    const bool emulator = situation == Situation::EmulatorDizidoved;
    const bool started = situation != Situation::NeverStartedDizidoved
                         && situation != Situation::NeverStartedDisconnected;
    auto manager = Manager(protocol, emulator ? QStringLiteral("USBEMULATOR") : QStringLiteral("usb-1"),
                           situation == Situation::NeverStartedDisconnected ? Disconnected : Dizidoved);
    const Wording wording = WordingOf(protocol);
    QCOMPARE(QLatin1String(manager->metaObject()->className()), QLatin1String(wording.className));
    LinkDriver driver(*manager, iDevicePeer.reversePort());
    if (started) {
        driver.Start();
        QVERIFY(driver.WaitFor(QStringLiteral("hello")));
        QCOMPARE(bool(manager->RelayThread()), !emulator);
    }
    if (goodbyeSent)
        QVERIFY(iPeer.Script(kGoodbye, Delayed(400)));
    iLog->Text();
    driver.events.clear();
    if (situation == Situation::StartedUnresponsive)
        manager->SetState(Unresponsive);
    else if (situation == Situation::StartedInstalling)
        manager->SetState(Installing);

    if (situation == Situation::StopTimerRunning) {
        // The worker asked for a stop: a second stop only says so.
        QVERIFY(!manager->IsDeviceStopped());
        QThread* thread = manager->RelayThread();
        DeviceWebServerDizidovor* connector = Connector(*manager, protocol);
        QMetaObject::invokeMethod(manager.get(), "onScheduleStopDevice");
        QVERIFY(manager->StopDevice(false));
        QCOMPARE(driver.events, QStringList());
        QCOMPARE(manager->RelayThread(), thread);
        QCOMPARE(Connector(*manager, protocol), connector);
        QVERIFY(!manager->IsDeviceStopped());
        QTRY_VERIFY(!manager->RelayThread());
    } else {
        QCOMPARE(manager->StopDevice(false), result);
        QCOMPARE(driver.events.contains(QStringLiteral("stopDeviceResponsiveTimer")), !result);
        QVERIFY(!manager->RelayThread());
    }
    // A goodbye sent keeps the connector until the device answers it.
    QCOMPARE(bool(Connector(*manager, protocol)), goodbyeSent);
    if (goodbyeSent)
        QVERIFY(driver.WaitFor(QStringLiteral("goodbye")));
    QVERIFY(!Connector(*manager, protocol));
    QCOMPARE(iPeer.Requests(kGoodbye).size(), goodbyeSent ? 1 : 0);
    QCOMPARE(StopLines(wording), lines);
    QVERIFY(manager->IsDeviceStopped());
}

QTEST_GUILESS_MAIN(tst_NavLinkManagerStop)
#include "tst_NavLinkManagerStop.moc"
