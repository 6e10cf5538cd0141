// End to end through the real libudev back end (umockdev test bed): a
// protocol-3/4 device with a serial and a network child becomes a deviceAdded
// record of the controller; unplugging it gives deviceRemoved. Network,
// volumes and administrator rights are the fakes.
#include "DetectionFixture.h"
#include "DeviceNavMassStorageDetector.h"
#include "DeviceStatusInlineServer.h"
#include "UmockdevBed.h"

#include <QtTest>

class tst_UnitControllerUdev : public QObject
{
    Q_OBJECT

    DetectionFixture iWorld;
    std::unique_ptr<Platform::ScopedFactory<Platform::UsbRegistry>> iMachineUsb;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(UmockdevBed::InMockEnvironment(), "run under umockdev-wrapper");
        iWorld.Install();
        iWorld.Reset();
        // The machine's registry (libudev) instead of the fixture's fake.
        iMachineUsb = std::make_unique<Platform::ScopedFactory<Platform::UsbRegistry>>(Platform::UsbRegistry::Factory());
    }

    void aNetworkDeviceIsDetectedAndRemoved()
    {
        UmockdevBed bed;
        iWorld.network->AddInterface(QStringLiteral("usb0"), QStringLiteral("S0"));
        iWorld.network->SetAddresses(QStringLiteral("S0"), { QStringLiteral("169.254.255.2") });

        UnitController controller(true, nullptr);
        ControllerRecorder recorder(controller);
        controller.Add(new DeviceNavMassStorageDetector);
        controller.StartUnitDetection(nullptr, 0);
        QVERIFY(recorder.events.empty());

        bed.AddUsbDevice("1-4", 0x1234, 0x564C, "FOREIGN");
        const std::string nav = bed.AddUsbDevice("1-5", 0x7E2D, 0x564C, "NAV564C", 2);
        // The arrival is handled before the network child appears: the
        // device is reported without an interface name and with the
        // placeholder address; the interface's address then reports it again.
        QTRY_COMPARE(recorder.Signals(), QStringList { QStringLiteral("added") });
        bed.AddNetworkChild(nav, "usb0");
        const ControllerEvent added = recorder.events[0];
        QCOMPARE(QString::fromStdWString(added.record.MUID()), QStringLiteral("NAV564C"));
        QCOMPARE(added.record.ProductId(), 0x564CUL);
        QCOMPARE(QString::fromStdWString(added.record.USBID()), QStringLiteral("//7E2D//564C//NAV564C"));
        QCOMPARE(controller.Devices().size(), 1);
        QCOMPARE(DeviceStatusInlineServer::GetInstance()->GetIPAddress(added.record), QStringLiteral("169.254.10.1"));

        iWorld.network->SetAddresses(QStringLiteral("S0"), { QStringLiteral("169.254.255.2") });
        QCOMPARE(recorder.Signals(), (QStringList { QStringLiteral("added"), QStringLiteral("updated") }));
        QCOMPARE(DeviceStatusInlineServer::GetInstance()->GetIPAddress(added.record), QStringLiteral("169.254.255.1"));

        bed.Unplug(nav);
        QTRY_COMPARE(recorder.Signals().last(), QStringLiteral("removed"));
        QCOMPARE(QString::fromStdWString(recorder.events.back().record.MUID()), QStringLiteral("NAV564C"));
        QVERIFY(controller.Devices().isEmpty());
        controller.Stop();
    }

    void aDevicePresentAtStartComesWithItsInterfaceAndAddress()
    {
        UmockdevBed bed;
        const std::string nav = bed.AddUsbDevice("2-5", 0x7E2D, 0x5A05, "NAV5A05", 2);
        bed.AddNetworkChild(nav, "usb1");
        iWorld.network->AddInterface(QStringLiteral("usb1"), QStringLiteral("S1"));
        iWorld.network->SetAddresses(QStringLiteral("S1"), { QStringLiteral("169.254.255.2") });

        UnitController controller(true, nullptr);
        ControllerRecorder recorder(controller);
        controller.StartUnitDetection(nullptr, 0);
        QCOMPARE(recorder.Signals(), QStringList { QStringLiteral("added") });
        QCOMPARE(recorder.events[0].record.DeviceInfo(), std::string("usb1"));
        QCOMPARE(DeviceStatusInlineServer::GetInstance()->GetIPAddress(recorder.events[0].record), QStringLiteral("169.254.255.1"));
        controller.Stop();
    }
};

QTEST_GUILESS_MAIN(tst_UnitControllerUdev)
#include "tst_UnitControllerUdev.moc"
