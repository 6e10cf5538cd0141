/*
 * Stands in for a real device manager where a test needs an object but no device traffic: the
 * requests do nothing and the state queries give constants. Only the record has real behaviour,
 * since Device(), UpdateDevice(), SetName() and SetState() all work on the one clone the object
 * owns.
 */
#pragma once

// A minimal device manager for tests: it keeps a clone of its record and
// answers the pure operations with fixed values.

#include "NavUnitManager.h"

#include <memory>

class TestManager : public NavUnitManager
{
    Q_OBJECT
public:
    // The group is taken as given, not from the record: a record of product 0x5456 may sit in a
    // manager of group 0x564C.
    explicit TestManager(const DeviceNav& aDevice, unsigned long aGroup = 0x564C, QObject* aParent = nullptr)
        : NavUnitManager(aParent)
        , iDevice(aDevice.Clone())
        , iGroup(aGroup)
    {
    }

    void SendTrigger(bool, bool) override {}
    void SendJobStatusRequest() override {}
    void SendProgressRequest() override {}
    bool IsDizidovedToCK() const override { return false; }
    const DeviceNav& Device() const override { return *iDevice; }
    // The clone is made before the old record is deleted, so the argument may be this manager's
    // own Device(). References taken from Device() earlier are invalid afterwards.
    void UpdateDevice(const DeviceNav& aDevice) override { iDevice.reset(aDevice.Clone()); }
    void SetName(const QString& aName) override { iDevice->SetName(aName.toStdWString()); }
    void SetState(DeviceState aState) override { iDevice->SetState(aState); }
    bool IsDeviceDetected() const override { return true; }
    bool IsDeviceReady() const override { return true; }
    bool IsDeviceStopped() const override { return false; }
    void StartDevice(NetworkAccessManager*, bool, DownloadFileCache*, const IniFile&) override {}
    bool StopDevice(bool) override { return true; }
    unsigned long DeviceManagerId() const override { return iGroup; }
    int StatusErrorCode() override { return 0; }
    using NavUnitManager::StatusErrorCode;

private:
    std::unique_ptr<DeviceNav> iDevice;
    unsigned long iGroup;
};
