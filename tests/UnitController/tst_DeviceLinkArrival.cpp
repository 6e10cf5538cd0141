// A network device whose USB node is announced before its network interface,
// through the machine's own back ends: the USB node and its network child on
// the umockdev test bed (libudev), the interface a veth link of the test's
// network namespace, its notices from rtnetlink. The controller reports the
// device again as soon as the interface appears, so the network helper (a
// fake administrator runner here) is asked to set the interface up at that
// moment; the address the interface then gets reports the device ready.
// Skips outside a network namespace of its own (tests/peers/in-device-netns).
#include "DetectionFixture.h"
#include "DeviceNavMassStorageDetector.h"
#include "DeviceStatusInlineServer.h"
#include "UmockdevBed.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

namespace
{
bool Ip(const QStringList& aArguments)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), aArguments);
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}
} // namespace

class tst_DeviceLinkArrival : public QObject
{
    Q_OBJECT

    DetectionFixture iWorld;
    std::unique_ptr<Platform::ScopedFactory<Platform::UsbRegistry>> iMachineUsb;
    std::unique_ptr<Platform::ScopedFactory<Platform::NetworkConfiguration>> iMachineNetwork;

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("RD_DEVICE_NETNS_SKIP"))
            QSKIP(qgetenv("RD_DEVICE_NETNS_SKIP").constData());
        if (!qEnvironmentVariableIsSet("RD_DEVICE_NETNS"))
            QSKIP("not run inside tests/peers/in-device-netns: its links would be the machine's");
        QVERIFY2(UmockdevBed::InMockEnvironment(), "run under umockdev-wrapper");
        if (!Ip({ QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("probe0"), QStringLiteral("type"),
                  QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("probe1") }))
            QSKIP("no veth link can be made here");
        QVERIFY(Ip({ QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("probe0") }));
        iWorld.Install();
        iWorld.Reset();
        DeviceStatusInlineServer::GetInstance()->Clear();
        // The machine's registry (libudev) and network (rtnetlink) instead
        // of the fixture's fakes.
        iMachineUsb = std::make_unique<Platform::ScopedFactory<Platform::UsbRegistry>>(Platform::UsbRegistry::Factory());
        iMachineNetwork = std::make_unique<Platform::ScopedFactory<Platform::NetworkConfiguration>>(
            Platform::NetworkConfiguration::Factory());
    }

    void interfaceArrivalStartsTheDevice()
    {
        UmockdevBed bed;
        UnitController controller(true, nullptr);
        ControllerRecorder recorder(controller);
        controller.Add(new DeviceNavMassStorageDetector);
        controller.StartUnitDetection(nullptr, 0);
        const std::string node = bed.AddUsbDevice("1-6", 0x7E2D, 0x564C, "NAV6LINK", 2);
        QTRY_COMPARE(recorder.Signals(), QStringList { QStringLiteral("added") });
        QCOMPARE(recorder.events[0].record.DeviceInfo(), std::string());
        QVERIFY(iWorld.admin->calls.isEmpty());

        // The interface appears: its node below the device, then the link.
        QElapsedTimer clock;
        clock.start();
        bed.AddNetworkChild(node, "usb6");
        QVERIFY(Ip({ QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("usb6"), QStringLiteral("type"),
                     QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("usb6p") }));
        QTRY_COMPARE_WITH_TIMEOUT(iWorld.admin->calls.size(), 1, 3000);
        const qint64 helperAfter = clock.elapsed();
        QCOMPARE(iWorld.admin->calls[0].arguments, (QStringList { QStringLiteral("--bsdname"), QStringLiteral("usb6") }));
        QCOMPARE(recorder.events.back().record.DeviceInfo(), std::string("usb6"));

        // The helper's work: the link up with the computer's address.
        QVERIFY(Ip({ QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("169.254.255.2/16"), QStringLiteral("dev"),
                     QStringLiteral("usb6") }));
        QVERIFY(Ip({ QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("usb6"), QStringLiteral("up") }));
        QTRY_COMPARE_WITH_TIMEOUT(DeviceStatusInlineServer::GetInstance()->GetIPAddress(recorder.events.back().record),
                                  QStringLiteral("169.254.255.1"), 3000);
        qInfo("helper asked %lld ms after the interface appeared, device address known after %lld ms", helperAfter,
              clock.elapsed());
        controller.Stop();
        QVERIFY(Ip({ QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("usb6") }));
    }
};

QTEST_GUILESS_MAIN(tst_DeviceLinkArrival)
#include "tst_DeviceLinkArrival.moc"
