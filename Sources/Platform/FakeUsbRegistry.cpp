/*
 * Keeps a list of described USB devices and looks them up by registry path, the first match
 * winning. Arrivals and removals are signalled only for vendor and product pairs that Watch has
 * put in iWatched. Devices and Entry come back empty while available is false; the other lookups
 * do not consult that flag. The configuration getters report failure as a negative errno value,
 * SetConfiguration as a positive one.
 */
#include "FakeUsbRegistry.h"

#include <cerrno>

namespace Platform {

FakeUsbRegistry::Device FakeUsbRegistry::MakerDevice(const QString& registryPath, quint16 productId,
                                                     const QString& serialNumber, const QString& networkInterface)
{
    Device device;
    device.usb.registryPath = registryPath;
    device.usb.vendorId = 0x7E2D;
    device.usb.productId = productId;
    device.usb.serialNumber = serialNumber;
    device.networkInterface = networkInterface;
    return device;
}

void FakeUsbRegistry::Plug(const Device& device, bool announce)
{
    // Listed before the signal, so a receiver that queries the registry at once already finds the
    // device.
    iDevices.append(device);
    if (announce && IsWatched(device.usb))
        Q_EMIT deviceArrived(device.usb);
}

void FakeUsbRegistry::Announce(const QString& registryPath)
{
    const Device* device = Find(registryPath);
    if (device && IsWatched(device->usb))
        Q_EMIT deviceArrived(device->usb);
}

void FakeUsbRegistry::Unplug(const QString& registryPath)
{
    for (int i = 0; i < iDevices.size(); ++i) {
        if (iDevices[i].usb.registryPath == registryPath) {
            // Copied out and taken off the list first: the signal needs the data, and a receiver
            // asking for this path must find it gone.
            const UsbDevice usb = iDevices.takeAt(i).usb;
            if (IsWatched(usb))
                Q_EMIT deviceRemoved(usb);
            return;
        }
    }
}

// The pointer reaches into iDevices, so a test can alter a device in place. Do not keep it across
// Plug or Unplug, which may move the elements.
FakeUsbRegistry::Device* FakeUsbRegistry::Find(const QString& registryPath)
{
    for (Device& device : iDevices) {
        if (device.usb.registryPath == registryPath)
            return &device;
    }
    return nullptr;
}

const FakeUsbRegistry::Device* FakeUsbRegistry::Lookup(const QString& registryPath) const
{
    return const_cast<FakeUsbRegistry*>(this)->Find(registryPath);
}

void FakeUsbRegistry::AddBlockDevice(const QString& mediaId, const QString& registryPath)
{
    iBlockDevices.insert(mediaId, registryPath);
}

bool FakeUsbRegistry::IsWatched(const UsbDevice& device) const
{
    return iWatched.contains(qMakePair(device.vendorId, device.productId));
}

bool FakeUsbRegistry::Watch(quint16 vendorId, quint16 productId)
{
    // A refused call adds no pair, but pairs watched earlier stay watched.
    if (watchFails || !available)
        return false;
    iWatched.insert(qMakePair(vendorId, productId));
    return true;
}

QVector<UsbDevice> FakeUsbRegistry::Devices(quint16 vendorId, quint16 productId) const
{
    QVector<UsbDevice> result;
    if (!available)
        return result;
    for (const Device& device : iDevices) {
        if (device.usb.vendorId == vendorId && device.usb.productId == productId)
            result.append(device.usb);
    }
    return result;
}

UsbDevice FakeUsbRegistry::Entry(const QString& registryPath) const
{
    const Device* device = available ? Lookup(registryPath) : nullptr;
    return device ? device->usb : UsbDevice();
}

int FakeUsbRegistry::ConfigurationCount(const QString& registryPath) const
{
    const Device* device = Lookup(registryPath);
    return device ? device->configurationCount : -ENODEV;
}

int FakeUsbRegistry::CurrentConfiguration(const QString& registryPath) const
{
    const Device* device = Lookup(registryPath);
    return device ? device->currentConfiguration : -ENODEV;
}

int FakeUsbRegistry::ConfigurationValue(const QString& registryPath, int index) const
{
    const Device* device = Lookup(registryPath);
    if (!device)
        return -ENODEV;
    // The index counts positions in configurationValues, not configurationCount: with the default
    // list { 1 }, index 0 gives 1 and index 1 gives -ENOENT.
    return index >= 0 && index < device->configurationValues.size() ? device->configurationValues[index] : -ENOENT;
}

int FakeUsbRegistry::SetConfiguration(const QString& registryPath, int value)
{
    // Recorded before the lookup, so requests for unknown paths and refused ones are listed too.
    configurationRequests.append(qMakePair(registryPath, value));
    Device* device = Find(registryPath);
    if (!device)
        return ENODEV;
    // A scripted failure leaves the current configuration as it was; on success any value is
    // taken, listed or not.
    if (device->setConfigurationResult == 0)
        device->currentConfiguration = value;
    return device->setConfigurationResult;
}

QString FakeUsbRegistry::NetworkInterfaceName(const QString& registryPath) const
{
    const Device* device = Lookup(registryPath);
    return device ? device->networkInterface : QString();
}

QString FakeUsbRegistry::BlockDevicePath(const QString& mediaId) const
{
    // A name that IsPlainDeviceName turns down gives an empty path even if AddBlockDevice stored
    // it.
    return IsPlainDeviceName(mediaId) ? iBlockDevices.value(mediaId) : QString();
}

QVector<UsbLogicalUnit> FakeUsbRegistry::LogicalUnits(const QString& registryPath) const
{
    const Device* device = Lookup(registryPath);
    return device ? device->logicalUnits : QVector<UsbLogicalUnit>();
}

} // namespace Platform
