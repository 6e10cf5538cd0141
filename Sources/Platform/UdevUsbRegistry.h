#pragma once

#include "PlatformUsbExport.h"
#include "UsbRegistry.h"

#include <QHash>
#include <QSet>

class QSocketNotifier;
struct udev;
struct udev_device;
struct udev_monitor;

namespace Platform {

// The USB registry of a Linux machine, read through libudev.
//
// - Devices() enumerates usb_device nodes, Entry() reads the one node at a
//   sysfs path (only a usb_device node is an entry); ids come from the idVendor and
//   idProduct attributes, else from the PRODUCT property ("vvvv/pppp/rrrr")
//   with status ENOENT (the node is incomplete or vanishing).
// - Watching uses one udev monitor ("udev" events, subsystem usb, device type
//   usb_device) read on the calling thread through a QSocketNotifier.
// - Configurations: bNumConfigurations, bConfigurationValue and the raw
//   "descriptors" attribute; the switch writes bConfigurationValue (root only).
// - Network child: the first node of subsystem "net" below the device.
// - Logical units: scsi_device nodes below the device ("H:C:T:L", vendor,
//   model); a unit has a medium when a disk below it has a non-zero size.
class PLATFORMUSB_EXPORT UdevUsbRegistry : public UsbRegistry
{
    Q_OBJECT
public:
    explicit UdevUsbRegistry(QObject* parent = nullptr);
    ~UdevUsbRegistry() override;

    bool IsAvailable() const override;
    bool Watch(quint16 vendorId, quint16 productId) override;
    void StopWatching() override;
    QVector<UsbDevice> Devices(quint16 vendorId, quint16 productId) const override;
    UsbDevice Entry(const QString& registryPath) const override;
    int ConfigurationCount(const QString& registryPath) const override;
    int CurrentConfiguration(const QString& registryPath) const override;
    int ConfigurationValue(const QString& registryPath, int index) const override;
    int SetConfiguration(const QString& registryPath, int value) override;
    QString NetworkInterfaceName(const QString& registryPath) const override;
    QString BlockDevicePath(const QString& mediaId) const override;
    QVector<UsbLogicalUnit> LogicalUnits(const QString& registryPath) const override;

private:
    void OnMonitorReadable();
    // Fills device from a node; false when the node carries no USB ids.
    static bool ReadDevice(udev_device* node, UsbDevice& device);
    int ReadIntAttribute(const QString& registryPath, const char* name) const;
    static quint32 Key(quint16 vendorId, quint16 productId) { return (quint32(vendorId) << 16) | productId; }

    udev* iUdev = nullptr;
    udev_monitor* iMonitor = nullptr;
    QSocketNotifier* iNotifier = nullptr;
    QSet<quint32> iWatched;
    // Devices announced or listed, by registry path: removal notices carry
    // them, since a removed node can no longer be read.
    mutable QHash<QString, UsbDevice> iKnown;
};

} // namespace Platform
