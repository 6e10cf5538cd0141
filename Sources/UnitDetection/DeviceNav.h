#pragma once

#include "DeviceState.h"
#include "UnitDetectionExport.h"

#include <QMetaType>

#include <atomic>
#include <string>

// The device record: one detected device (a USB device, a mounted volume of a
// device, or the emulated test device).
//
// Texts are wide strings (32-bit characters); the device-info text is narrow.
// The record is a value type with virtual operations; the device classes of
// the device model refine it.
//
// Choices this library makes where callers leave them open:
// - The second constructor argument is the USB id for a USB device and the
//   volume path for a record made for a volume. It becomes the USB id, the
//   path and the location identifier of the record alike; SetPath and
//   SetLocationIdentifier change those two later.
// - Equality (operator==) compares vendor id, product id, MUID and USB id,
//   exactly. State, name, path, device info and location identifier do not
//   take part, so that a record keeps matching its listed copy while volumes
//   join it or its state changes.
// - DetectedSameDevice is equality, or the same vendor and product with either
//   the same USB id or the same non-empty MUID.
// - IsDizidoved is true for the states that the page shows as connected:
//   Dizidoving, Dizidoved, Uploading, UpdateDeviceStatus, the three installing
//   states, Unresponsive, Broken and WaitOnInstall.
// - IsInstalling is true for Uploading, UpdateDeviceStatus,
//   InstallingPrepareBackup, Installing and InstallingRestoreBackup.
// - NoDevice() has empty texts, vendor and product id 0 and the state
//   Disconnected; its product id 0 is no device group.
// - A USB id equal to "USBEMULATOR", ignoring case, marks the emulated test
//   device (IsEmulatedDevice).
//
// Queued signals copy the record as a DeviceNav (the metatype registered by
// RegisterMetaTypes); a receiver that needs the refined class gets it only
// through direct connections.
//
// The state is kept atomically: a device manager's worker thread may change
// it while the main thread reads the record (State, IsDizidoved,
// IsInstalling, a copy). Every other field is changed only by the thread
// that owns the record.
class UNITDETECTION_EXPORT DeviceNav
{
public:
    static const wchar_t* const kEmulatorUSBID;

    DeviceNav();
    DeviceNav(const std::wstring& aMUID, const std::wstring& aUSBID, unsigned long aVendorId,
              unsigned long aProductId);
    DeviceNav(const DeviceNav& aOther);
    DeviceNav& operator=(const DeviceNav& aOther);
    virtual ~DeviceNav();

    static const DeviceNav& NoDevice();

    const std::wstring& MUID() const;
    const std::wstring& USBID() const;
    const std::wstring& Name() const;
    const std::wstring& LocationIdentifier() const;
    const std::string& DeviceInfo() const;
    unsigned long VendorId() const;
    unsigned long ProductId() const;
    DeviceState State() const;
    bool IsDizidoved() const;
    bool IsInstalling() const;
    bool IsEmulatedDevice() const;

    void SetMUID(const std::wstring& aMUID);
    void SetName(const std::wstring& aName);
    void SetState(DeviceState aState);
    void SetDeviceInfo(const std::string& aDeviceInfo);
    void SetLocationIdentifier(const std::wstring& aLocationIdentifier);

    // The state's name ("Disconnected" ... "WaitOnInstall"), or null for a
    // value outside the enumeration.
    static const char* DeviceStateToString(DeviceState aState);

    // Registers DeviceNav and DeviceState for queued signals. Runs on its own
    // when the application object is created; calling it again is harmless.
    static void RegisterMetaTypes();

    virtual const std::wstring& Path() const;
    virtual bool HasPath(const std::wstring& aPath) const;
    virtual void SetPath(const std::wstring& aPath);
    virtual DeviceNav* Clone() const;
    virtual bool DetectedSameDevice(const DeviceNav& aOther) const;
    virtual bool operator==(const DeviceNav& aOther) const;

private:
    std::wstring iMUID;
    std::wstring iUSBID;
    std::wstring iName;
    std::wstring iPath;
    std::wstring iLocationIdentifier;
    std::string iDeviceInfo;
    unsigned long iVendorId;
    unsigned long iProductId;
    std::atomic<DeviceState> iState;
};

Q_DECLARE_METATYPE(DeviceNav)
