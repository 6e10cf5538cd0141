// A device reported unresponsive and declared (its state Unresponsive, as the
// core manager declares it) whose relay's control link closes, inside the
// device-link namespace: the device at 169.254.255.1 (its web server on port
// 80, which also answers the relay worker's reachability ping, its reverse
// server at a free port named in the preferences), ready by its address, the
// real relay agent on the worker's thread. The managers of protocols 3/4 and
// 5 give the relay up as ever (the device's service stopped without a
// goodbye), then connect it again while the device's link is up, at the
// pace of their back-off, until the device answers again; a device whose
// link goes down is not tried again.
#include "DeviceLinkSupport.h"
#include "DeviceNavEthernet.h"
#include "DevicePeer.h"
#include "DeviceStatusInlineServer.h"
#include "DeviceWebPeer.h"
#include "HookedSingleton.h"
#include "LinkDriver.h"
#include "LogCapture.h"
#include "Nav34WebServerDizidovor.h"
#include "NavLinkManager.h"
#include "NavLinkV5Manager.h"
#include "SingletonHook.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QtTest>

#include <memory>

namespace
{
const QString kDeviceAddress = QStringLiteral("169.254.255.1");
const QString kHello = QStringLiteral("/ck/hello");
const QString kGoodbye = QStringLiteral("/ck/goodbye");
// The managers' back-off here: the first pause, and the longest.
const int kPauseMs = 400;
const int kLongestMs = 800;
// What a wait on the peers may see late (they are asked every 50 ms).
const int kSlackMs = 150;

const QVariantMap kHang{{QStringLiteral("fault"), QStringLiteral("hang")}};

DeviceStatusInlineServer* Store()
{
    return DeviceStatusInlineServer::GetInstance();
}

int ControlCount(DevicePeer& aReverse)
{
    return aReverse.state().value(QStringLiteral("control_count")).toInt();
}
} // namespace

class tst_LostRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void backWhenItAnswersAgain_data();
    void backWhenItAnswersAgain();
    void triesKeepTheBackOff();
    void notTriedOnceItsLinkIsDown_data();
    void notTriedOnceItsLinkIsDown();

private:
    // A manager of the protocol (34 or 5) for the device at its address,
    // with short delays.
    std::unique_ptr<NavLinkManagerBase> Manager(int aProtocol)
    {
        DeviceNavEthernet device(DeviceNav(L"ABC123", L"usb-1", ProductTable::kVendorId,
                                           aProtocol == 5 ? NavLinkV5Manager::kDeviceGroup
                                                          : NavLinkManager::kDeviceGroup));
        device.SetState(Dizidoved);
        Store()->SetIPAddress(device, kDeviceAddress);
        NavLinkManagerBase::Timings timings;
        timings.connector.requestTimeoutMs = 2000;
        timings.connector.helloResendMs = 150;
        timings.connector.unresponsivePollMs = kPauseMs;
        timings.connector.unresponsivePollMaxMs = kLongestMs;
        timings.scheduleStopMs = 50;
        timings.stopThreadMs = 50;
        timings.threadWaitMs = 5000;
        timings.worker.restartDelayMs = 300;
        timings.worker.pingRetryMs = 20;
        timings.worker.pingTimeoutMs = 500;
        if (aProtocol == 5)
            return std::unique_ptr<NavLinkManagerBase>(new NavLinkV5Manager(device, nullptr, timings));
        auto* manager = new NavLinkManager(device);
        NavLinkManager::Timings own;
        static_cast<NavLinkManagerBase::Timings&>(own) = timings;
        manager->SetTimings(own);
        return std::unique_ptr<NavLinkManagerBase>(manager);
    }

    static DeviceWebServerDizidovor* Connector(const NavLinkManagerBase& aManager)
    {
        if (auto* m = qobject_cast<const NavLinkManager*>(&aManager))
            return m->WebServerDizidovor();
        return static_cast<const NavLinkV56Manager&>(aManager).WebServerDizidovor();
    }

    // Started, its hello answered and its relay up, then reported by its
    // connector and declared; the device holds its hello from now on.
    bool Declared(NavLinkManagerBase& aManager, LinkDriver& aDriver)
    {
        aDriver.Start();
        if (!aDriver.WaitFor(QStringLiteral("hello")) || !iReverse.waitForControl() || !Connector(aManager))
            return false;
        QMetaObject::invokeMethod(Connector(aManager), "onReportDeviceNotResponding");
        if (!aDriver.WaitFor(QStringLiteral("unresponsive(4)")))
            return false;
        aManager.SetDeviceState(Unresponsive, true);
        return iWeb.SetDefault(kHello, kHang);
    }

    // Runs the event loop until the log has the text, after what earlier
    // waits found.
    bool WaitForLog(const QString& aText, int aTimeoutMs = 10000)
    {
        return WaitUntil(
            [&] {
                iSeen += iLog->Text();
                const int at = iSeen.indexOf(aText);
                if (at < 0)
                    return false;
                iSeen.remove(0, at + aText.size());
                return true;
            },
            aTimeoutMs, 50);
    }

    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
    QString iSeen;
    DeviceWebPeer iWeb;
    bool iWebRuns = false;
    DevicePeer iReverse;
};

void tst_LostRelay::initTestCase()
{
    const QByteArray missing = DeviceNetnsMissing();
    if (!missing.isEmpty())
        QSKIP(missing.constData());
    iHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iHook.get());
    iLog.reset(new LogCapture);
    DeviceNav::RegisterMetaTypes();
    NavUnitManager::SetGarbageCleanUpDelay(50);
    QVERIFY2(iReverse.start(kDeviceAddress), qPrintable(iReverse.errorText()));
}

void tst_LostRelay::init()
{
    if (!iWebRuns) {
        QVERIFY2(iWeb.StartOnAllAddresses(80), qPrintable(iWeb.ErrorText()));
        iWebRuns = true;
    }
    QVERIFY(iWeb.Reset());
    QVERIFY(iReverse.listen());
    QVERIFY(iReverse.reset());
    Store()->Clear();
    iLog->Text();
    iSeen.clear();
}

void tst_LostRelay::cleanupTestCase()
{
    iReverse.stop();
    iWeb.Stop();
}

void tst_LostRelay::backWhenItAnswersAgain_data()
{
    QTest::addColumn<int>("protocol");
    QTest::newRow("protocol 3/4") << 34;
    QTest::newRow("protocol 5") << 5;
}

// The device closes the relay's control link and refuses new ones for a
// while: its service is stopped without a goodbye, as ever, and the relay
// is tried again, refused. Once the device takes it again, its next hello
// (through a new connector that keeps the report) is answered: the device
// answers again, and its relay stays up. Nothing was started anew from
// outside.
void tst_LostRelay::backWhenItAnswersAgain()
{
    QFETCH(int, protocol);
    auto manager = Manager(protocol);
    LinkDriver driver(*manager, iReverse.reversePort());
    QVERIFY(Declared(*manager, driver));
    QPointer<QThread> firstThread = manager->RelayThread();
    const int controls = ControlCount(iReverse);

    QVERIFY(iReverse.stopListening());
    QVERIFY(iReverse.reset());
    QVERIFY(WaitForLog(QStringLiteral("Failed to reconnect to relay agent.")));
    QVERIFY(WaitForLog(QStringLiteral("Device is Unresponsive: Skipping ck/goodbye")));
    QTRY_VERIFY(!firstThread);
    // A try, refused.
    QVERIFY(WaitForLog(QStringLiteral("Relay Agent connection is DOWN.")));
    QVERIFY(driver.events.count(QStringLiteral("answersAgain")) == 0);

    QVERIFY(iWeb.SetDefault(kHello, QVariantMap()));
    QVERIFY(iWeb.Release());
    QVERIFY(iReverse.listen());
    QVERIFY(iReverse.waitForControl());
    QVERIFY(driver.WaitFor(QStringLiteral("hello"), 2));
    QCOMPARE(driver.events.count(QStringLiteral("answersAgain")), 1);
    QVERIFY(driver.events.indexOf(QStringLiteral("answersAgain")) < driver.events.lastIndexOf(QStringLiteral("hello")));
    QVERIFY(!manager->IsReportedUnresponsive());
    QVERIFY(Connector(*manager) && !Connector(*manager)->IsUnresponsiveReported());
    QVERIFY(!manager->IsRelinking());
    QVERIFY(manager->RelayThread() && manager->RelayThread()->isRunning());
    QVERIFY(manager->IsDizidovedToCK());
    QCOMPARE(iWeb.Requests(kGoodbye).size(), 0);
    QCOMPARE(ControlCount(iReverse), controls + 1);
    QVERIFY(iReverse.wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool());
}

// A device that takes each new control link and closes it at once, its
// hello held: the tries come no faster than the back-off, the first after
// its first pause, every later one after a doubled pause, here already the
// longest.
void tst_LostRelay::triesKeepTheBackOff()
{
    auto manager = Manager(34);
    LinkDriver driver(*manager, iReverse.reversePort());
    QVERIFY(Declared(*manager, driver));

    const int controls = ControlCount(iReverse);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(iReverse.reset());
    QList<qint64> taken;
    for (int count = controls + 1; count <= controls + 4; ++count) {
        QVERIFY2(iReverse.wait(QStringLiteral("control_count"), {{QStringLiteral("count"), count}}, 15000)
                     .value(QStringLiteral("ok"))
                     .toBool(),
                 qPrintable(QStringLiteral("try %1").arg(count - controls)));
        taken << clock.elapsed();
        QVERIFY(iReverse.reset());
    }
    QVERIFY2(taken.at(0) >= kPauseMs - kSlackMs, qPrintable(QString::number(taken.at(0))));
    for (int i = 1; i < taken.size(); ++i)
        QVERIFY2(taken.at(i) - taken.at(i - 1) >= kLongestMs - kSlackMs,
                 qPrintable(QStringLiteral("%1 ms between tries").arg(taken.at(i) - taken.at(i - 1))));
    QVERIFY(manager->IsRelinking());
    QCOMPARE(driver.events.count(QStringLiteral("answersAgain")), 0);
    QCOMPARE(iWeb.Requests(kGoodbye).size(), 0);
}

// The device's link goes down: it is unplugged while its relay is tried
// (the detection takes its address and marks it disconnected), or its link
// does not answer the worker's reachability test when the relay closes
// (nothing at 169.254.255.1:80: the address lease is renewed, as ever). Its
// reverse server then takes links again, yet no relay comes.
void tst_LostRelay::notTriedOnceItsLinkIsDown_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("unplugged");
    QTest::newRow("protocol 3/4, unplugged") << 34 << true;
    QTest::newRow("protocol 5, link unanswered") << 5 << false;
}

void tst_LostRelay::notTriedOnceItsLinkIsDown()
{
    QFETCH(int, protocol);
    QFETCH(bool, unplugged);
    auto manager = Manager(protocol);
    LinkDriver driver(*manager, iReverse.reversePort());
    QVERIFY(Declared(*manager, driver));
    const int controls = ControlCount(iReverse);

    QVERIFY(iReverse.stopListening());
    if (unplugged) {
        QVERIFY(iReverse.reset());
        QVERIFY(WaitForLog(QStringLiteral("Device is Unresponsive: Skipping ck/goodbye")));
        QVERIFY(WaitForLog(QStringLiteral("Relay Agent connection is DOWN.")));
        std::unique_ptr<DeviceNav> gone(manager->Device().Clone());
        Store()->SetIPAddress(*gone, QString());
        gone->SetState(Disconnected);
        manager->UpdateDevice(*gone);
    } else {
        iWeb.Stop();
        iWebRuns = false;
        QVERIFY(iReverse.reset());
        QVERIFY(driver.WaitFor(QStringLiteral("renewDHCPLease")));
    }
    QVERIFY(iReverse.listen());
    QVERIFY(!iReverse.wait(QStringLiteral("control_count"), {{QStringLiteral("count"), controls + 1}}, 3 * kLongestMs)
                 .value(QStringLiteral("ok"))
                 .toBool());
    QVERIFY(!manager->IsRelinking());
    QCOMPARE(driver.events.count(QStringLiteral("answersAgain")), 0);
}

QTEST_GUILESS_MAIN(tst_LostRelay)
#include "tst_LostRelay.moc"
