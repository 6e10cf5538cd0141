// A protocol-5 and a protocol-6 device end to end, inside the device-link
// namespace: the device at 169.254.255.1 (its web server on port 80, its
// reverse server at a free port named in the preferences), ready by its
// address alone. Start, the relay worker on its thread with the real relay
// agent, the hello; stop, the worker stopped and its thread joined, the
// goodbye; then no thread, worker or descriptor of the run left.
#include "DeviceLinkSupport.h"
#include "DevicePeer.h"
#include "DeviceStatusInlineServer.h"
#include "DeviceWebPeer.h"
#include "HookedSingleton.h"
#include "LogCapture.h"
#include "NetworkAccessManager.h"
#include "OpenDescriptors.h"
#include "SingletonHook.h"
#include "V56Driver.h"

#include <QPointer>
#include <QThread>
#include <QtTest>

#include <memory>

namespace
{
const QString kDeviceAddress = QStringLiteral("169.254.255.1");
} // namespace

class tst_NavLinkV56EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void startHelloStopGoodbye_data();
    void startHelloStopGoodbye();

private:
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
    DeviceWebPeer iWeb;
    DevicePeer iReverse;
};

void tst_NavLinkV56EndToEnd::initTestCase()
{
    const QByteArray missing = DeviceNetnsMissing();
    if (!missing.isEmpty())
        QSKIP(missing.constData());
    iHook.reset(new SingletonHook);
    HookedSingleton::InstallHook(iHook.get());
    iLog.reset(new LogCapture);
    DeviceNav::RegisterMetaTypes();
    NavUnitManager::SetGarbageCleanUpDelay(50);
    QVERIFY2(iWeb.StartOnAllAddresses(80), qPrintable(iWeb.ErrorText()));
    QVERIFY2(iReverse.start(kDeviceAddress), qPrintable(iReverse.errorText()));
    // The first network access manager of a process opens descriptors of
    // the framework's that stay for the process's life: made here, before
    // any count.
    {
        NetworkAccessManager first(nullptr);
    }
}

void tst_NavLinkV56EndToEnd::cleanupTestCase()
{
    iReverse.stop();
    iWeb.Stop();
}

void tst_NavLinkV56EndToEnd::startHelloStopGoodbye_data()
{
    QTest::addColumn<int>("protocol");
    QTest::newRow("protocol 5") << 5;
    QTest::newRow("protocol 6") << 6;
}

void tst_NavLinkV56EndToEnd::startHelloStopGoodbye()
{
    QFETCH(int, protocol);
    QVERIFY(iWeb.Reset());
    QVERIFY(iReverse.reset());
    DeviceNavEthernet device(DeviceNav(L"ABC123", L"usb-1", ProductTable::kVendorId, ProtocolGroup(protocol)));
    device.SetState(Dizidoved);
    DeviceStatusInlineServer::GetInstance()->SetIPAddress(device, kDeviceAddress);
    NavLinkV56Manager::Timings timings;
    timings.worker.restartDelayMs = 300;
    const OpenDescriptors before;
    {
        auto manager = MakeManager(protocol, device, timings);
        QVERIFY(manager->IsDeviceReady());
        V56Driver driver(*manager, iReverse.reversePort());
        driver.Start();
        QPointer<QThread> thread = manager->RelayThread();
        QPointer<QObject> worker = manager->RelayWorker();
        QVERIFY(thread && thread->isRunning() && worker);
        QVERIFY(driver.WaitFor(QStringLiteral("hello")));
        QVERIFY(iReverse.wait(QStringLiteral("control")).value(QStringLiteral("ok")).toBool());
        QCOMPARE(iWeb.Log().size(), 1);
        QCOMPARE(iWeb.Log().at(0).path, QStringLiteral("/ck/hello"));

        QVERIFY(manager->StopDevice(false));
        QVERIFY(!manager->RelayThread());
        QVERIFY(!thread || thread->isFinished()); // joined before StopDevice returned
        QVERIFY(driver.WaitFor(QStringLiteral("goodbye")));
        QCOMPARE(iWeb.Requests(QStringLiteral("/ck/goodbye")).size(), 1);
        QVERIFY(!manager->WebServerDizidovor());
        QVERIFY(iReverse.wait(QStringLiteral("control_closed")).value(QStringLiteral("ok")).toBool());
        QTRY_VERIFY(!thread);
        QVERIFY(!worker);
    }
    // The relay agent's links, the connector's and the thread's own
    // descriptors are all closed once the garbage has gone.
    QTRY_VERIFY2(OpenDescriptors().OpenedSince(before).isEmpty(),
                 qPrintable(OpenDescriptors().OpenedSince(before).join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(tst_NavLinkV56EndToEnd)
#include "tst_NavLinkV56EndToEnd.moc"
