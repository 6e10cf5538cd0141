/*
 * Reads USB devices through libudev and turns hot-plug events into deviceArrived and
 * deviceRemoved. Watch opens one monitor and notes the wanted id pairs; from then on the event
 * loop calls OnMonitorReadable through the notifier. Devices and the "add" events store what they
 * read in iKnown, from which a later removal takes its ids. The paths given out in registryPath
 * are sysfs paths, and the per-device queries take them back as their key.
 */
#include "UdevUsbRegistry.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <libudev.h>

#include <cerrno>
#include <memory>

namespace Platform {

namespace {

// libudev objects are reference counted; these deleters drop the one reference held here,
// whichever way a function returns.
struct EnumerateDeleter { void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); } };
struct DeviceDeleter { void operator()(udev_device* d) const { udev_device_unref(d); } };
using EnumeratePtr = std::unique_ptr<udev_enumerate, EnumerateDeleter>;
using DevicePtr = std::unique_ptr<udev_device, DeviceDeleter>;

// Reads an id such as "1d6b" (7531). Null, non-hex text and values above 0xFFFF such as "10000"
// give false and leave value untouched.
bool ParseHex16(const char* text, quint16& value)
{
    if (!text)
        return false;
    bool ok = false;
    const uint v = QByteArray(text).trimmed().toUInt(&ok, 16);
    if (!ok || v > 0xFFFF)
        return false;
    value = quint16(v);
    return true;
}

QString Attribute(udev_device* node, const char* name)
{
    const char* value = udev_device_get_sysattr_value(node, name);
    return value ? QString::fromUtf8(value).trimmed() : QString();
}

// Runs fn(node) for every node of the subsystem (and device type, when given)
// below the parent, in registry order.
template <typename Fn>
void ForEachChild(udev* context, udev_device* parent, const char* subsystem, const char* devtype, Fn fn)
{
    EnumeratePtr e(udev_enumerate_new(context));
    if (!e)
        return;
    udev_enumerate_add_match_subsystem(e.get(), subsystem);
    if (devtype)
        udev_enumerate_add_match_property(e.get(), "DEVTYPE", devtype);
    // The parent match takes in the whole subtree, so nodes several levels below the device are
    // found too.
    udev_enumerate_add_match_parent(e.get(), parent);
    if (udev_enumerate_scan_devices(e.get()) < 0)
        return;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get()))
    {
        DevicePtr node(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        // A node that vanished since the scan is skipped. fn returns true to go on and false to
        // end the walk.
        if (node && !fn(node.get()))
            return;
    }
}

} // namespace

UdevUsbRegistry::UdevUsbRegistry(QObject* parent)
    : UsbRegistry(parent)
    , iUdev(udev_new())
{
}

UdevUsbRegistry::~UdevUsbRegistry()
{
    // The monitor was made from iUdev, so it is released before the context.
    StopWatching();
    if (iUdev)
        udev_unref(iUdev);
}

bool UdevUsbRegistry::IsAvailable() const
{
    return iUdev != nullptr;
}

bool UdevUsbRegistry::Watch(quint16 vendorId, quint16 productId)
{
    if (!iUdev)
        return false;
    // One monitor serves all watched pairs: the first call opens it, later calls only add a key.
    // Devices already attached raise no signal here; Devices() lists them.
    if (!iMonitor) {
        iMonitor = udev_monitor_new_from_netlink(iUdev, "udev");
        if (!iMonitor)
            return false;
        // The filter goes in before receiving is enabled, so events of other subsystems are not
        // queued.
        if (udev_monitor_filter_add_match_subsystem_devtype(iMonitor, "usb", "usb_device") < 0
            || udev_monitor_enable_receiving(iMonitor) < 0) {
            // Resetting iMonitor lets a later Watch try again from the start.
            udev_monitor_unref(iMonitor);
            iMonitor = nullptr;
            return false;
        }
        iNotifier = new QSocketNotifier(udev_monitor_get_fd(iMonitor), QSocketNotifier::Read, this);
        connect(iNotifier, &QSocketNotifier::activated, this, &UdevUsbRegistry::OnMonitorReadable);
    }
    iWatched.insert(Key(vendorId, productId));
    return true;
}

void UdevUsbRegistry::StopWatching()
{
    // The notifier watches the monitor's descriptor, so it must go before the monitor does. iKnown
    // is kept, so after a new Watch a removal can still be matched to a device read earlier.
    delete iNotifier;
    iNotifier = nullptr;
    if (iMonitor)
        udev_monitor_unref(iMonitor);
    iMonitor = nullptr;
    iWatched.clear();
}

bool UdevUsbRegistry::ReadDevice(udev_device* node, UsbDevice& device)
{
    device = UsbDevice();
    device.registryPath = QString::fromUtf8(udev_device_get_syspath(node));
    if (ParseHex16(udev_device_get_sysattr_value(node, "idVendor"), device.vendorId)
        && ParseHex16(udev_device_get_sysattr_value(node, "idProduct"), device.productId)) {
        const char* serial = udev_device_get_sysattr_value(node, "serial");
        device.serialNumber = serial ? QString::fromUtf8(serial).trimmed() : QString();
        return true;
    }
    // No readable attributes: the announced ids still tell whose it is.
    const QList<QByteArray> product = QByteArray(udev_device_get_property_value(node, "PRODUCT")).split('/');
    // "1d6b/2/510" gives vendor 0x1d6b and product 0x0002. A missing property splits into a single
    // empty part and fails the size test.
    if (product.size() >= 2 && ParseHex16(product[0].constData(), device.vendorId)
        && ParseHex16(product[1].constData(), device.productId)) {
        device.status = ENOENT;
        return true;
    }
    return false;
}

QVector<UsbDevice> UdevUsbRegistry::Devices(quint16 vendorId, quint16 productId) const
{
    QVector<UsbDevice> result;
    if (!iUdev)
        return result;
    EnumeratePtr e(udev_enumerate_new(iUdev));
    if (!e)
        return result;
    udev_enumerate_add_match_subsystem(e.get(), "usb");
    udev_enumerate_add_match_property(e.get(), "DEVTYPE", "usb_device");
    if (udev_enumerate_scan_devices(e.get()) < 0)
        return result;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get()))
    {
        DevicePtr node(udev_device_new_from_syspath(iUdev, udev_list_entry_get_name(entry)));
        UsbDevice device;
        if (!node || !ReadDevice(node.get(), device))
            continue;
        if (device.vendorId != vendorId || device.productId != productId)
            continue;
        // Remembered even though the method is const: a device attached before watching began can
        // then be reported when it is removed. An entry read only from PRODUCT is returned but not
        // stored.
        if (device.status == 0)
            iKnown.insert(device.registryPath, device);
        result.append(device);
    }
    return result;
}

void UdevUsbRegistry::OnMonitorReadable()
{
    // Drain the socket first: receivers may stop watching or drop this
    // registry while a notice is delivered.
    struct Event { bool added; UsbDevice device; };
    QVector<Event> events;
    // Runs until libudev has no further event to give. The monitor reports any usb_device, so the
    // watched pairs are sorted out below.
    while (iMonitor) {
        DevicePtr node(udev_monitor_receive_device(iMonitor));
        if (!node)
            break;
        const QByteArray action = udev_device_get_action(node.get());
        const QString path = QString::fromUtf8(udev_device_get_syspath(node.get()));
        if (action == "add") {
            UsbDevice device;
            if (!ReadDevice(node.get(), device) || !iWatched.contains(Key(device.vendorId, device.productId)))
                continue;
            if (device.status == 0)
                iKnown.insert(path, device);
            events.append({ true, device });
        } else if (action == "remove") {
            // The entry is erased even if its pair is no longer watched, so a path used again by
            // another device does not bring up old ids. A path never read in full has no entry and
            // raises no signal.
            const auto it = iKnown.find(path);
            if (it == iKnown.end())
                continue;
            const UsbDevice device = it.value();
            iKnown.erase(it);
            if (iWatched.contains(Key(device.vendorId, device.productId)))
                events.append({ false, device });
        }
    }
    // A receiver may delete this object, which makes self null; self must therefore be tested
    // before the member iMonitor is touched. If a receiver calls StopWatching, the rest of the
    // collected events is dropped.
    QPointer<UdevUsbRegistry> self(this);
    for (const Event& event : events) {
        if (!self || !iMonitor)
            return;
        if (event.added)
            Q_EMIT deviceArrived(event.device);
        else
            Q_EMIT deviceRemoved(event.device);
    }
}

UsbDevice UdevUsbRegistry::Entry(const QString& registryPath) const
{
    UsbDevice device;
    if (!iUdev || !registryPath.startsWith(QLatin1String("/sys/")))
        return UsbDevice();
    DevicePtr node(udev_device_new_from_syspath(iUdev, registryPath.toUtf8().constData()));
    const char* type = node ? udev_device_get_devtype(node.get()) : nullptr;
    // The order matters: type is null when there is no node, and ReadDevice needs one. A fresh
    // UsbDevice is returned on failure because ReadDevice may have filled device in part.
    if (!type || QByteArray(type) != "usb_device" || !ReadDevice(node.get(), device))
        return UsbDevice();
    return device;
}

// Gives the attribute as a number from 0 up, or a negative errno: -ENODEV without a node, -ENOENT
// without the attribute, -EINVAL for empty, non-numeric or negative text.
int UdevUsbRegistry::ReadIntAttribute(const QString& registryPath, const char* name) const
{
    if (!iUdev)
        return -ENODEV;
    DevicePtr node(udev_device_new_from_syspath(iUdev, registryPath.toUtf8().constData()));
    if (!node)
        return -ENODEV;
    const char* value = udev_device_get_sysattr_value(node.get(), name);
    if (!value)
        return -ENOENT;
    bool ok = false;
    const int v = QByteArray(value).trimmed().toInt(&ok);
    return ok && v >= 0 ? v : -EINVAL;
}

int UdevUsbRegistry::ConfigurationCount(const QString& registryPath) const
{
    return ReadIntAttribute(registryPath, "bNumConfigurations");
}

int UdevUsbRegistry::CurrentConfiguration(const QString& registryPath) const
{
    return ReadIntAttribute(registryPath, "bConfigurationValue");
}

int UdevUsbRegistry::ConfigurationValue(const QString& registryPath, int index) const
{
    // "descriptors": the device descriptor, then every configuration with
    // its interfaces and endpoints, each block wTotalLength bytes long.
    QFile file(registryPath + QLatin1String("/descriptors"));
    if (!file.open(QIODevice::ReadOnly))
        return -ENOENT;
    const QByteArray raw = file.read(64 * 1024);
    // The device descriptor must come first: at least 18 bytes long, with type 1 in its second
    // byte.
    if (raw.size() < 18 || quint8(raw[0]) < 18 || quint8(raw[1]) != 1)
        return -EINVAL;
    int offset = quint8(raw[0]);
    // index counts configurations by position from 0. With an 18-byte device descriptor and a
    // first configuration of 32 bytes in total, index 0 is read at offset 18 and index 1 at offset
    // 50. The loop condition ensures that the nine header bytes are present before they are read.
    for (int i = 0; offset + 9 <= raw.size(); ++i) {
        if (quint8(raw[offset + 1]) != 2)
            return -EINVAL;
        // Low byte first: 0x20 0x00 is 32, and 0xC1 0x01 is 449.
        const int total = quint8(raw[offset + 2]) | (quint8(raw[offset + 3]) << 8);
        if (i == index)
            return quint8(raw[offset + 5]);
        // A total of 0 would keep offset in place and the loop would never end; each step must
        // move past at least the nine-byte header.
        if (total < 9)
            return -EINVAL;
        offset += total;
    }
    return -ENOENT;
}

int UdevUsbRegistry::SetConfiguration(const QString& registryPath, int value)
{
    if (!iUdev)
        return ENODEV;
    DevicePtr node(udev_device_new_from_syspath(iUdev, registryPath.toUtf8().constData()));
    if (!node)
        return ENODEV;
    // Errors come back as positive errno values here, unlike the negative ones of the reading
    // methods; 0 means the write was accepted.
    QByteArray text = QByteArray::number(value);
    const int rc = udev_device_set_sysattr_value(node.get(), "bConfigurationValue", text.data());
    return rc < 0 ? -rc : 0;
}

QString UdevUsbRegistry::NetworkInterfaceName(const QString& registryPath) const
{
    QString name;
    if (!iUdev)
        return name;
    DevicePtr parent(udev_device_new_from_syspath(iUdev, registryPath.toUtf8().constData()));
    if (!parent)
        return name;
    // Returning false ends the walk at the first interface; with none, the name stays empty.
    ForEachChild(iUdev, parent.get(), "net", nullptr, [&](udev_device* node) {
        name = QString::fromUtf8(udev_device_get_sysname(node));
        return false;
    });
    return name;
}

QString UdevUsbRegistry::BlockDevicePath(const QString& mediaId) const
{
    if (!iUdev || !IsPlainDeviceName(mediaId))
        return QString();
    DevicePtr node(udev_device_new_from_subsystem_sysname(iUdev, "block", mediaId.toUtf8().constData()));
    return node ? QString::fromUtf8(udev_device_get_syspath(node.get())) : QString();
}

QVector<UsbLogicalUnit> UdevUsbRegistry::LogicalUnits(const QString& registryPath) const
{
    QVector<UsbLogicalUnit> units;
    if (!iUdev)
        return units;
    DevicePtr parent(udev_device_new_from_syspath(iUdev, registryPath.toUtf8().constData()));
    if (!parent)
        return units;
    ForEachChild(iUdev, parent.get(), "scsi", "scsi_device", [&](udev_device* node) {
        // The name is "host:channel:target:lun".
        const QList<QByteArray> parts = QByteArray(udev_device_get_sysname(node)).split(':');
        bool ok = false;
        // "6:0:0:1" gives unit 1. With other than four parts ok stays false, so the node is passed
        // over and the walk goes on.
        const int lun = parts.size() == 4 ? parts[3].toInt(&ok) : -1;
        if (!ok)
            return true;
        UsbLogicalUnit unit;
        unit.lun = lun;
        unit.vendor = Attribute(node, "vendor");
        unit.product = Attribute(node, "model");
        // The type "disk" leaves partitions out. The walk ends at the first disk with a size above
        // 0; a missing size attribute reads as 0, so the unit counts as having no medium.
        ForEachChild(iUdev, node, "block", "disk", [&](udev_device* disk) {
            unit.hasMedium = QByteArray(udev_device_get_sysattr_value(disk, "size")).trimmed().toLongLong() > 0;
            return !unit.hasMedium;
        });
        units.append(unit);
        return true;
    });
    // The walk follows registry order, which need not be the order of the unit numbers.
    std::sort(units.begin(), units.end(), [](const UsbLogicalUnit& a, const UsbLogicalUnit& b) { return a.lun < b.lun; });
    return units;
}

} // namespace Platform
