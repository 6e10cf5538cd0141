#pragma once

#include "PlatformUsbExport.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

namespace Platform {

// One USB device as the registry sees it.
struct UsbDevice
{
    // Where the device sits in the registry (on Linux its sysfs path). It
    // identifies the device while it is attached; a child node's path starts
    // with it followed by "/".
    QString registryPath;
    quint16 vendorId = 0;
    quint16 productId = 0;
    // The device's serial number string as the device reports it, unchecked.
    // Empty when the device has none.
    QString serialNumber;
    // 0 when the device's attributes could be read. Otherwise an errno value:
    // the device matched by its announced ids but vanished or is incomplete.
    int status = 0;
};

// One logical unit (LUN) of a USB mass-storage device.
struct UsbLogicalUnit
{
    int lun = 0;
    QString vendor;  // "Vendor Identification", blanks trimmed
    QString product; // "Product Identification", blanks trimmed
    bool hasMedium = false; // a medium of non-zero size is inserted
};

// The USB device registry.
//
// Watching: Watch() adds a (vendor, product) pair; from the first call on the
// registry follows the machine's USB devices and emits deviceArrived and
// deviceRemoved for devices of the watched pairs only, on the thread that
// called Watch(). Devices already present are not announced: callers ask
// Devices() for them. deviceRemoved carries the device as it was announced
// (by deviceArrived or Devices()), because a removed device can no longer be
// read. StopWatching() ends the notices and forgets the pairs.
//
// Queries work whether or not the registry watches. Failures give the
// documented "nothing" answer and never throw.
class PLATFORMUSB_EXPORT UsbRegistry : public QObject
{
    Q_OBJECT
public:
    using Factory = std::function<std::shared_ptr<UsbRegistry>()>;

    // A registry of the machine, or what the factory installed with
    // SetFactory() gives (tests install a fake this way).
    static std::shared_ptr<UsbRegistry> Create();
    // Installs the factory used by Create() and gives the one it replaces;
    // an empty one restores the machine's registry (see PlatformFactory.h).
    static Factory SetFactory(Factory factory);

    using QObject::QObject;
    ~UsbRegistry() override;

    // Whether the registry can be reached at all.
    virtual bool IsAvailable() const = 0;
    // Starts following arrivals and removals of this pair. False when the
    // registry cannot deliver notices.
    virtual bool Watch(quint16 vendorId, quint16 productId) = 0;
    virtual void StopWatching() = 0;

    // The attached devices of one pair, in registry order.
    virtual QVector<UsbDevice> Devices(quint16 vendorId, quint16 productId) const = 0;

    // The device at that registry path, any vendor's; a device with an
    // empty registryPath when no USB device sits there.
    virtual UsbDevice Entry(const QString& registryPath) const = 0;

    // Number of configurations the device offers, its current configuration
    // value, and the configuration value of the configuration at an index
    // (0-based). Negative errno values on failure.
    virtual int ConfigurationCount(const QString& registryPath) const = 0;
    virtual int CurrentConfiguration(const QString& registryPath) const = 0;
    virtual int ConfigurationValue(const QString& registryPath, int index) const = 0;
    // Switches the device to the configuration with that value. 0 or an
    // errno value (EBUSY in use, EACCES/EPERM not permitted, ENODEV gone).
    virtual int SetConfiguration(const QString& registryPath, int value) = 0;

    // Name of the first network interface below the device (for example
    // "usb0"), empty when it has none.
    virtual QString NetworkInterfaceName(const QString& registryPath) const = 0;

    // Registry path of the block device (disk or partition) with that kernel
    // name, for example "sdb1"; empty when there is none or the name is not
    // a plain device name.
    virtual QString BlockDevicePath(const QString& mediaId) const = 0;

    // The SCSI logical units below a mass-storage device, by ascending LUN.
    virtual QVector<UsbLogicalUnit> LogicalUnits(const QString& registryPath) const = 0;

    // True when name is a plain kernel device name: letters, digits and
    // ".", "_", "-", ":", not "." or "..", at most 64 characters.
    static bool IsPlainDeviceName(const QString& name);

Q_SIGNALS:
    void deviceArrived(const Platform::UsbDevice& device);
    void deviceRemoved(const Platform::UsbDevice& device);
};

} // namespace Platform

Q_DECLARE_METATYPE(Platform::UsbDevice)
