#pragma once

#include "UsbRegistry.h"

#include <QHash>
#include <QPair>
#include <QSet>

namespace Platform {

// A USB registry that tests drive: Plug() and Unplug() play arrivals and
// removals (announced only for watched pairs, as the real registry does),
// and every query answers from the devices described here.
class FakeUsbRegistry : public UsbRegistry
{
    Q_OBJECT
public:
    struct Device
    {
        UsbDevice usb;
        int configurationCount = 1;
        int currentConfiguration = 1;
        QVector<int> configurationValues { 1 };
        int setConfigurationResult = 0; // what SetConfiguration answers
        QString networkInterface;
        QVector<UsbLogicalUnit> logicalUnits;
    };

    // A device of the maker (vendor 0x7E2D) with the given product id and
    // serial number, and the name of its network interface, if it has one.
    static Device MakerDevice(const QString& registryPath, quint16 productId, const QString& serialNumber,
                              const QString& networkInterface = QString());

    using UsbRegistry::UsbRegistry;

    // Scripted failures.
    bool available = true;
    bool watchFails = false;

    // Adds the device; its arrival is announced at once unless announce is
    // false (then Announce() does it later, as a late registry notice).
    void Plug(const Device& device, bool announce = true);
    void Announce(const QString& registryPath);
    void Unplug(const QString& registryPath);
    Device* Find(const QString& registryPath);
    void AddBlockDevice(const QString& mediaId, const QString& registryPath);
    bool IsWatching() const { return !iWatched.isEmpty(); }
    // Every SetConfiguration call: (registry path, value).
    QVector<QPair<QString, int>> configurationRequests;

    bool IsAvailable() const override { return available; }
    bool Watch(quint16 vendorId, quint16 productId) override;
    void StopWatching() override { iWatched.clear(); }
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
    bool IsWatched(const UsbDevice& device) const;
    const Device* Lookup(const QString& registryPath) const;

    QVector<Device> iDevices;
    QHash<QString, QString> iBlockDevices;
    QSet<QPair<quint16, quint16>> iWatched;
};

} // namespace Platform
