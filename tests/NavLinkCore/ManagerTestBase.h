#pragma once
// What the device-manager tests share beyond the connector tests: the
// device's reverse server (tests/peers/device_peer.py) beside its web
// server, a device placed at the peers that counts as ready without the
// device link's address ("AnyIPAddress" set), and a manager's stop and
// relay-worker delays short enough for tests. Its slots start both peers
// (and clean stopped managers up after 50 ms), reset them before every test
// function and stop them at the end; a test class declares a slot of the
// same name where it needs more or less.
#include "ConnectorTestSupport.h"
#include "DevicePeer.h"
#include "NavLinkManagerBase.h"
#include "ProductTable.h"

class ManagerTestBase : public ConnectorTestBase
{
    Q_OBJECT

protected slots:
    void initTestCase()
    {
        StartPeers();
        NavUnitManager::SetGarbageCleanUpDelay(50);
    }
    void init() { ResetPeers(); }
    void cleanupTestCase() { StopPeers(); }

protected:
    // The base and both peers. Call from initTestCase.
    void StartPeers()
    {
        StartBase();
        DeviceNav::RegisterMetaTypes();
        QVERIFY2(iDevicePeer.start(), qPrintable(iDevicePeer.errorText()));
    }

    // The base, and the reverse server's scripts and log. Call from init.
    void ResetPeers()
    {
        ResetBase();
        QVERIFY(iDevicePeer.reset());
    }

    // Call from cleanupTestCase.
    void StopPeers()
    {
        iDevicePeer.stop();
        StopBase();
    }

    // A device of the group (MUID "ABC123") at the peers, ready without the
    // device link's address.
    DeviceNavEthernet ReadyDevice(unsigned long aGroup, const QString& aUsbId = QStringLiteral("usb-1"),
                                  DeviceState aState = Dizidoved)
    {
        DeviceNavEthernet device(DeviceNav(L"ABC123", aUsbId.toStdWString(), ProductTable::kVendorId, aGroup));
        device.SetState(aState);
        Place(device);
        Store()->SetProperty(device, QString(), DeviceProperty(QStringLiteral("AnyIPAddress"), QStringLiteral("true")));
        return device;
    }

    // The connector's fast delays, and the stop's and relay worker's.
    static NavLinkManagerBase::Timings FastLinkTimings()
    {
        NavLinkManagerBase::Timings timings;
        timings.connector = FastTimings();
        timings.scheduleStopMs = 50;
        timings.stopThreadMs = 50;
        timings.threadWaitMs = 5000;
        timings.worker.restartDelayMs = 300;
        timings.worker.pingRetryMs = 20;
        timings.worker.pingTimeoutMs = 200;
        return timings;
    }

    DevicePeer iDevicePeer;
};
