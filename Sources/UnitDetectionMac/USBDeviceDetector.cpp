/*
 * Keeps the list of attached USB devices and reports their coming and going to a listener, both
 * for the USB connection and for the network interface that some of them bring. Registry notices
 * pass through the two notification functions, which check and name a device before it enters the
 * list; network changes arrive from NetworkListener and are matched by interface name.
 * StartListening sets up both sources and StopListening takes them down and empties the list. The
 * notify port marks the time in between: code that calls the listener watches it to learn that
 * listening has ended. Further methods trace a mounted volume back to its USB device.
 */
#include "USBDeviceDetector.h"

#include "DeviceNav.h"
#include "IDeviceListener.h"
#include "NetworkListener.h"
#include "ProductTable.h"
#include "VolumeTable.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>

#include <cerrno>

namespace {

// The registry's notices reach the detector through these two, like the
// platform's matching and termination callbacks.
void DeviceFirstMatchNotification(USBDeviceDetector* aDetector, const QVector<Platform::UsbDevice>& aDevices);
void DeviceTerminatedNotification(USBDeviceDetector* aDetector, const QVector<Platform::UsbDevice>& aDevices);
int ConfigureDevice(const Platform::UsbDevice& aDevice, USBDeviceDetector* aDetector);

// Switches a device with exactly two configurations from configuration 1 to the other one. It
// returns 0 when there is nothing to switch, a negative number when the registry cannot be read,
// and otherwise the result of the switch.
int ConfigureDevice(const Platform::UsbDevice& aDevice, USBDeviceDetector* aDetector)
{
    static const char* const kTag = "ConfigureDevice";
    Platform::UsbRegistry& registry = aDetector->Registry();
    const int count = registry.ConfigurationCount(aDevice.registryPath);
    aDetector->LogInformation(kTag, QString::asprintf("number of configurations (%08x)\n", unsigned(count)));
    if (count < 0)
        return count;
    const int current = registry.CurrentConfiguration(aDevice.registryPath);
    if (current < 0)
        return current;
    if (count != 2 || current != 1)
        return 0;
    const int value = registry.ConfigurationValue(aDevice.registryPath, 1);
    if (value < 0)
        return value;
    const int result = registry.SetConfiguration(aDevice.registryPath, value);
    // The cases differ only in what is logged. The code is returned unchanged in each of them, and
    // one without a case is returned without a log line.
    switch (result) {
    case 0:
        aDetector->LogInformation(kTag, QStringLiteral("device open"));
        aDetector->LogInformation(kTag, QStringLiteral("Configuration set ok"));
        break;
    case EBUSY:
        aDetector->LogInformation(kTag, QStringLiteral("device already open"));
        break;
    case EACCES:
    case EPERM:
        aDetector->LogInformation(kTag, QStringLiteral("failed to open device"));
        break;
    case ENODEV:
    case ENOENT:
        aDetector->LogInformation(kTag, QStringLiteral("Configuration no device"));
        break;
    default:
        break;
    }
    return result;
}

void DeviceFirstMatchNotification(USBDeviceDetector* aDetector, const QVector<Platform::UsbDevice>& aDevices)
{
    static const char* const kTag = "DeviceFirstMatchNotification";
    // A receiver may stop listening, or drop the detector, while a device is
    // reported: then the rest is not reported.
    const QPointer<QObject> port(aDetector->NotifyPort());
    for (const Platform::UsbDevice& entry : aDevices) {
        if (!port)
            return;
        aDetector->LogInformation(kTag, QStringLiteral("USB device added"));
        // An entry that carries an error status is skipped before its other fields are read; the
        // remaining entries are still handled.
        if (entry.status != 0) {
            aDetector->LogInformation(kTag, QString::asprintf("couldn't create a device interface (%08x)\n", unsigned(entry.status)));
            continue;
        }
        const unsigned long vendor = entry.vendorId;
        const unsigned long product = entry.productId;
        // The result is not used: a device whose configuration could not be switched is still
        // reported.
        if (USBDeviceDetector::IsNetworkProduct(product))
            ConfigureDevice(entry, aDetector);

        aDetector->LogInformation(kTag, QStringLiteral("Reporting found device.\n"));
        const std::wstring serial = USBDeviceDetector::GetSerialNumber(entry);
        const QString serialText = QString::fromStdWString(serial);
        // The check comes before the serial enters the log, the USB id and the device list. A
        // device that fails it is not reported at all.
        if (!USBDeviceDetector::IsValidMUID(serialText)) {
            // Never logged as it is: it may hold anything.
            aDetector->LogInformation(kTag, QStringLiteral("ignoring device %1: its serial number (%2 characters) is not "
                                                           "1 to 64 letters and digits")
                                                .arg(entry.registryPath)
                                                .arg(serialText.size()));
            continue;
        }
        aDetector->LogInformation(kTag, QStringLiteral("serial is %1").arg(serialText));

        // The ids are written in upper-case hexadecimal without leading zeros: vendor 0x1234,
        // product 0x00ab and serial "X9" give "//1234//AB//X9". The part without the serial is
        // logged before the serial is appended.
        QString usbId = QString::asprintf("//%lX//%lX//", vendor, product);
        aDetector->LogInformation(kTag, usbId);
        usbId += serialText;

        DeviceNav record(serial, usbId.toStdWString(), vendor, product);
        if (USBDeviceDetector::IsNetworkProduct(product)) {
            const QString path = entry.registryPath;
            aDetector->LogInformation(kTag, QStringLiteral("search path is %1").arg(path));
            QString name;
            // Paths under the legacy root need the search by vendor and product id, which can also
            // return "incorrectservice". That marker is then stored like a name, and
            // FindDeviceEthernetAddress recognises it later.
            if (path.contains(QLatin1String("AppleUSBLegacyRoot"), Qt::CaseInsensitive))
                name = NetworkListener::SearchForNetworkName(path, (unsigned short)vendor, (unsigned short)product, aDetector);
            else
                name = aDetector->Registry().NetworkInterfaceName(path);
            // Without a name the device info stays unset, and NameNetworkInterfaces can fill it in
            // later. The cut to 1023 Latin-1 bytes is the same one applied to names before they
            // are compared with the device info, so both sides stay comparable.
            if (!name.isEmpty()) {
                record.SetDeviceInfo(name.toLatin1().left(1023).toStdString());
                aDetector->LogInformation(kTag, QStringLiteral("DeviceFirstMatchNotification setting BSD Name %1").arg(name));
            }
        }
        // The path has to be stored before the arrival is reported. The listener may end listening
        // during that report, and nothing of the detector may be used afterwards.
        aDetector->RememberRegistryPath(record.USBID(), entry.registryPath);
        aDetector->DeviceArrival(record);
    }
}

void DeviceTerminatedNotification(USBDeviceDetector* aDetector, const QVector<Platform::UsbDevice>& aDevices)
{
    if (!aDetector)
        return;
    aDetector->LogInformation("DeviceTerminatedNotification", QStringLiteral("DeviceTerminatedNotification"));
    // Removal goes by serial number alone. A device that was turned away on arrival is not in the
    // list, so its removal does nothing.
    for (const Platform::UsbDevice& entry : aDevices)
        aDetector->DeviceRemoval(USBDeviceDetector::GetSerialNumber(entry));
}

} // namespace

// The pairs are collected once, on the first call, from the rows that count as USB products. The
// table is static, so the returned reference stays valid for the life of the program.
const std::vector<std::pair<unsigned short, unsigned short>>& USBDeviceDetector::MatchTable()
{
    static const std::vector<std::pair<unsigned short, unsigned short>> table = [] {
        std::vector<std::pair<unsigned short, unsigned short>> pairs;
        for (const ProductTable::Row& row : ProductTable::kRows) {
            if (ProductTable::IsUsbProduct(row.productId))
                pairs.emplace_back(ProductTable::kVendorId, static_cast<unsigned short>(row.productId));
        }
        return pairs;
    }();
    return table;
}

bool USBDeviceDetector::IsNetworkProduct(unsigned long aProductId)
{
    return ProductTable::IsNetwork(aProductId);
}

bool USBDeviceDetector::IsValidMUID(const QString& aSerial)
{
    // An empty serial fails as well, and so does "AB-12" because of the hyphen. The expression is
    // static, so it is built once and not for each device.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9]{1,64}$"));
    return valid.match(aSerial).hasMatch();
}

USBDeviceDetector::USBDeviceDetector(IDeviceListener* aListener)
    : iRegistry(Platform::UsbRegistry::Create())
    , iNotifyPort(nullptr)
    , iListener(aListener)
    , iNetworkChangeSource(nullptr)
{
}

// The shutdown line still goes through the listener, so a listener that was given has to outlive
// the detector.
USBDeviceDetector::~USBDeviceDetector()
{
    LogInformation("USBDeviceDetector::~USBDeviceDetector", QStringLiteral("shutting down"));
    StopListening();
}

// Returns 0 on success and -1 when the registry is unavailable or refuses a watch. After a refused
// watch the port and the connections stay in place until StopListening. Call StopListening before
// starting again, because each call adds another pair of connections.
int USBDeviceDetector::StartListening()
{
    static const char* const kTag = "USBDeviceDetector::StartListening";
    LogInformation(kTag, QStringLiteral("starting"));
    if (!iRegistry || !iRegistry->IsAvailable())
        return -1;
    // The port is the context object of both registry connections: deleting it disconnects them
    // and clears each QPointer that watches it.
    if (!iNotifyPort)
        iNotifyPort = new QObject;
    // value() gives an empty text for a missing part, which toInt turns into 0, so a short version
    // text does no harm. A kernel version of "23.1.0" is logged as 23.1.
    const QStringList version = QSysInfo::kernelVersion().split(QLatin1Char('.'));
    LogInformation(kTag, QString::asprintf("OS version: %d.%d", version.value(0).toInt(), version.value(1).toInt()));

    // Every system version here reports network changes.
    if (!iNetworkChangeSource)
        iNetworkChangeSource = NetworkListener::ListenForNetworkChange(this);

    // The connections are made before the present devices are listed, so one plugged in during the
    // listing is not missed. If a device is seen both ways, DeviceArrival finds it in the list and
    // drops the second report.
    QObject::connect(iRegistry.get(), &Platform::UsbRegistry::deviceArrived, iNotifyPort,
                     [this](const Platform::UsbDevice& aDevice) { DeviceFirstMatchNotification(this, { aDevice }); });
    QObject::connect(iRegistry.get(), &Platform::UsbRegistry::deviceRemoved, iNotifyPort,
                     [this](const Platform::UsbDevice& aDevice) { DeviceTerminatedNotification(this, { aDevice }); });

    for (const auto& pair : MatchTable()) {
        if (!iRegistry->Watch(pair.first, pair.second))
            return -1;
        // Devices already present; a receiver may stop listening meanwhile.
        const QPointer<QObject> port(iNotifyPort);
        DeviceFirstMatchNotification(this, iRegistry->Devices(pair.first, pair.second));
        // A stop during the report is not a failure, hence 0. The detector itself may be gone by
        // now, so no member may be touched after this test.
        if (!port)
            return 0;
    }
    return 0;
}

// The port goes first, so that no registry notice comes in while the rest is taken down. The
// pointers are reset and the containers emptied, which makes a second call harmless, such as the
// destructor's after an explicit stop.
void USBDeviceDetector::StopListening()
{
    delete iNotifyPort;
    iNotifyPort = nullptr;
    if (iRegistry)
        iRegistry->StopWatching();
    delete iNetworkChangeSource;
    iNetworkChangeSource = nullptr;
    // The list owns its devices through plain pointers, so they have to be deleted before it is
    // cleared. Pointers obtained from Devices() are invalid from here on.
    for (DeviceNav* device : iDevices)
        delete device;
    iDevices.clear();
    iRegistryPaths.clear();
}

void USBDeviceDetector::RememberRegistryPath(const std::wstring& aUSBID, const QString& aPath)
{
    // The entry stays when the device is removed and goes only with StopListening. That does no
    // harm, since paths are looked up only for devices in the list.
    iRegistryPaths.insert(QString::fromStdWString(aUSBID), aPath);
}

IDeviceListener* USBDeviceDetector::GetListener() const
{
    return iListener;
}

QObject* USBDeviceDetector::NotifyPort() const
{
    return iNotifyPort;
}

// The pointer is dereferenced without a check, so call this only where a registry is known to
// exist, as it is once StartListening has got past its first test.
Platform::UsbRegistry& USBDeviceDetector::Registry() const
{
    return *iRegistry;
}

// The devices still belong to the detector. A pointer taken from this list is good only until that
// device is removed or listening stops.
const std::vector<DeviceNav*>& USBDeviceDetector::Devices() const
{
    return iDevices;
}

// Compares by value: serial and USB id must both match, so a copy of a listed device is found too.
// The interface name plays no part, and a renamed device still counts as the same one.
bool USBDeviceDetector::FindDevice(const DeviceNav& aDevice) const
{
    for (const DeviceNav* device : iDevices) {
        if (device->MUID() == aDevice.MUID() && device->USBID() == aDevice.USBID())
            return true;
    }
    return false;
}

void USBDeviceDetector::DeviceArrival(const DeviceNav& aDevice)
{
    static const char* const kTag = "USBDeviceDetector::DeviceArrival";
    LogInformation(kTag, QStringLiteral("USB Detection"));
    // A device already listed is dropped without telling the listener, which keeps each serial and
    // USB id pair in the list once.
    if (FindDevice(aDevice))
        return;
    // The copy is listed before the listener is told, so a listener that asks for the devices
    // finds the new one. The listener gets the caller's object, which stays valid even if it
    // empties the list.
    iDevices.push_back(new DeviceNav(aDevice));
    if (iListener) {
        LogInformation(kTag, QStringLiteral("emit DeviceArrival USB Detection"));
        iListener->DeviceArrival(aDevice);
    }
}

void USBDeviceDetector::DeviceArrival(const QString& aBSDName, const std::vector<std::string>& aAddresses)
{
    static const char* const kTag = "USBDeviceDetector::DeviceArrival";
    LogInformation(kTag, QStringLiteral("Network change"));
    const std::string name = aBSDName.toLatin1().left(1023).toStdString();
    // A network device reported before its interface existed: its interface
    // name, when the registry has it now, lets its address be found.
    NameNetworkInterfaces();
    // A copy: the listener may change the list while it is told.
    const std::vector<DeviceNav*> devices = iDevices;
    for (const DeviceNav* device : devices) {
        LogInformation(kTag, QStringLiteral("DeviceArrival has device: %1 comparing device : %2")
                                 .arg(QString::fromStdString(device->DeviceInfo()), QString::fromStdString(name)));
        // A network device that still has no name is taken for the owner of the interface. With
        // "en5" coming up, a device named "en5" matches, and so does an unnamed network product;
        // whichever comes first in the list is reported, and only that one. If none matches, the
        // addresses are reported as those of an unrelated adapter.
        if (device->DeviceInfo() == name || (device->DeviceInfo().empty() && IsNetworkProduct(device->ProductId()))) {
            LogInformation(kTag, QStringLiteral("emit DeviceArrival Network change"));
            // The listener gets a temporary copy, because it may cause the listed device to be
            // deleted while it is being told.
            if (iListener)
                iListener->DeviceArrival(DeviceNav(*device));
            return;
        }
    }
    if (iListener)
        iListener->InternetAdapterAdded(aAddresses);
}

// True means that at least one device got a new interface name, even if the reports were cut
// short. While not listening, names are still updated but nothing is reported, since the port is
// null from the start.
bool USBDeviceDetector::NetworkInterfaceChanged()
{
    static const char* const kTag = "USBDeviceDetector::NetworkInterfaceChanged";
    const std::vector<DeviceNav*> named = NameNetworkInterfaces();
    // Copies: the listener may change the list while it is told.
    std::vector<DeviceNav> reports;
    for (const DeviceNav* device : named)
        reports.emplace_back(*device);
    // A receiver may stop listening, or drop the detector, while a device is
    // reported: then the rest is not reported.
    const QPointer<QObject> port(iNotifyPort);
    for (const DeviceNav& device : reports) {
        if (!port)
            break;
        // An earlier report may have led to the removal of this device; announcing it as arrived
        // would then be wrong.
        if (!FindDevice(device))
            continue;
        LogInformation(kTag, QStringLiteral("emit DeviceArrival for the interface %1")
                                 .arg(QString::fromStdString(device.DeviceInfo())));
        if (iListener)
            iListener->DeviceArrival(device);
    }
    return !reports.empty();
}

// Asks the registry for the current interface name of each listed network device, stores it in the
// device and returns the devices whose name changed. The returned pointers still belong to
// iDevices.
std::vector<DeviceNav*> USBDeviceDetector::NameNetworkInterfaces()
{
    static const char* const kTag = "USBDeviceDetector::NameNetworkInterfaces";
    std::vector<DeviceNav*> named;
    for (DeviceNav* device : iDevices) {
        if (!IsNetworkProduct(device->ProductId()))
            continue;
        const QString path = iRegistryPaths.value(QString::fromStdWString(device->USBID()));
        // An interface name found by the registry search of a legacy path
        // is kept as it is.
        if (path.isEmpty() || path.contains(QLatin1String("AppleUSBLegacyRoot"), Qt::CaseInsensitive))
            continue;
        const std::string found = iRegistry->NetworkInterfaceName(path).toLatin1().left(1023).toStdString();
        // No name in the registry leaves the old one in place, so DeviceRemoval can still match
        // the device by it after its interface has gone. An unchanged name is left out, which
        // keeps a device from being reported again and again.
        if (found.empty() || found == device->DeviceInfo())
            continue;
        LogInformation(kTag, QStringLiteral("DeviceArrival found BSD Name %1").arg(QString::fromStdString(found)));
        device->SetDeviceInfo(found);
        named.push_back(device);
    }
    return named;
}

void USBDeviceDetector::DeviceRemoval(const std::wstring& aSerial)
{
    static const char* const kTag = "USBDeviceDetector::DeviceRemoval";
    LogInformation(kTag, QStringLiteral("USB disconnect"));
    for (auto it = iDevices.begin(); it != iDevices.end(); ++it) {
        if ((*it)->MUID() != aSerial)
            continue;
        // The device leaves the list before the listener is told, so a listener that stops
        // listening does not delete it a second time. The object itself has to live until the call
        // returns. Erasing invalidates the iterator, so the loop must end here.
        DeviceNav* device = *it;
        iDevices.erase(it);
        if (iListener) {
            LogInformation(kTag, QStringLiteral("emit DeviceRemoval wstring"));
            iListener->DeviceRemoval(*device);
        }
        delete device;
        return;
    }
}

// Reports the loss of an address, not of the device: it stays in the list with its interface name,
// so a later network arrival under that name finds it again.
void USBDeviceDetector::DeviceRemoval(const QString& aBSDName)
{
    static const char* const kTag = "USBDeviceDetector::DeviceRemoval";
    LogInformation(kTag, QStringLiteral("network change"));
    const std::string name = aBSDName.toLatin1().left(1023).toStdString();
    for (const DeviceNav* device : iDevices) {
        if (device->DeviceInfo() != name)
            continue;
        if (iListener) {
            LogInformation(kTag, QStringLiteral("emit DeviceRemoval network change"));
            iListener->DeviceRemoval(DeviceNav(*device));
            LogInformation(kTag, QStringLiteral("device still connected to USB but no longer ip"));
        }
        return;
    }
}

std::string USBDeviceDetector::FindDeviceEthernetAddress(const DeviceNav& aDevice)
{
    static const char* const kTag = "USBDeviceDetector::FindDeviceEthernetAddress";
    LogInformation(kTag, QStringLiteral("Finding IP"));
    const QString name = QString::fromStdString(aDevice.DeviceInfo());
    LogInformation(kTag, QStringLiteral("BSDName is %1").arg(name));
    if (name == QLatin1String("incorrectservice"))
        return std::string();
    const QString address = NetworkListener::FindDeviceIPAddress(name, this);
    return address.toLatin1().left(1023).toStdString();
}

std::wstring USBDeviceDetector::FindVorlixSerial(const std::string& aVolumePath) const
{
    LogInformation("USBDeviceDetector::FindVorlixSerial", QStringLiteral("path is %1").arg(QString::fromStdString(aVolumePath)));
    const std::string mediaId = GetDeviceMediaId(aVolumePath);
    return FindVorlixSerialFromMediaID(mediaId.c_str());
}

std::string USBDeviceDetector::GetDeviceMediaId(const std::string& aVolumePath) const
{
    static const char* const kTag = "USBDeviceDetector::GetDeviceMediaId";
    // The mount source of the file system holding the path ("/dev/sdb1").
    // When it cannot be found, or is no device node, there is no media id.
    // A volume's own root (the paths the device controller asks about) is
    // found in the table alone, without asking its file system, which may
    // have stopped answering; any other path is resolved on the file system.
    const QString path = QString::fromStdString(aVolumePath);
    QString source;
    QString failure;
    const auto table = Platform::VolumeTable::Create();
    const auto entries = table ? table->Entries() : std::nullopt;
    // The last mount at that point is the one seen there.
    int root = -1;
    if (entries && QDir::isAbsolutePath(path)) {
        // cleanPath drops a trailing slash, so "/Volumes/X/" equals the mount point "/Volumes/X".
        // It works on the text alone and does not touch the file system.
        const QString clean = QDir::cleanPath(path);
        for (int i = entries->size() - 1; i >= 0 && root < 0; --i) {
            if (entries->at(i).mountPoint == clean)
                root = i;
        }
    }
    if (!entries) {
        failure = QStringLiteral("the volume table cannot be read");
    } else if (root >= 0) {
        source = entries->at(root).source;
    } else if (!QFileInfo::exists(path)) {
        failure = QStringLiteral("no such file or folder");
    } else {
        // Symbolic links are resolved first, so the mount is looked for where the file really lies
        // and not where the link is.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        const int index = Platform::VolumeTable::IndexOfMountHolding(*entries, canonical);
        if (index < 0)
            failure = QStringLiteral("no file system holds it");
        else
            source = entries->at(index).source;
    }
    // A device link such as "/dev/disk/by-label/X" is followed to its node, for example
    // "/dev/sdb1", since the id is taken from the node's name. If it cannot be resolved,
    // canonicalFilePath gives an empty text and the source is kept as it was.
    const QString resolved = source.startsWith(QLatin1String("/dev/")) ? QFileInfo(source).canonicalFilePath() : QString();
    if (!resolved.isEmpty())
        source = resolved;
    // The test is repeated after the links are followed, as the target may lie elsewhere. "/dev/"
    // has 5 characters, so a longer source leaves at least one for the id: "/dev/sdb1" gives
    // "sdb1".
    if (!source.startsWith(QLatin1String("/dev/")) || source.size() <= 5) {
        if (failure.isEmpty())
            failure = QStringLiteral("not mounted from a device");
        LogInformation(kTag, QStringLiteral("path %1 is not a valid path, error message %2").arg(source, failure));
        return std::string();
    }
    const QString mediaId = source.mid(5);
    LogInformation(kTag, QStringLiteral("DeviceName is %1").arg(mediaId));
    return mediaId.toStdString();
}

std::wstring USBDeviceDetector::FindVorlixSerialFromMediaID(const char* aMediaId) const
{
    static const char* const kTag = "USBDeviceDetector::FindVorlixSerialFromMediaID";
    // A null id is treated as an empty one, because the conversion result is used below without
    // further checks.
    const QString mediaId = QString::fromUtf8(aMediaId ? aMediaId : "");
    LogInformation(kTag, QStringLiteral("media id is %1").arg(mediaId));
    std::wstring result;
    if (!iRegistry || !iRegistry->IsAvailable())
        return result;
    const QVector<Platform::UsbDevice> devices = iRegistry->Devices(ProductTable::kVendorId, ProductTable::kMassStorage);
    const QString mediaPath = iRegistry->BlockDevicePath(mediaId);
    if (mediaPath.isEmpty())
        return result;
    LogInformation(kTag, QStringLiteral("media path is %1").arg(mediaPath));
    // The search does not stop at a match: if several devices match, the last one decides, and an
    // invalid serial there clears one found earlier.
    for (const Platform::UsbDevice& device : devices) {
        if (device.status != 0 || device.registryPath.isEmpty())
            continue;
        LogInformation(kTag, QStringLiteral("service path is %1").arg(device.registryPath));
        if (IsServicePathFromVorlixDevice(mediaPath, device.registryPath)) {
            // A serial that is no valid MUID identifies no device of ours.
            const std::wstring serial = GetSerialNumber(device);
            result = IsValidMUID(QString::fromStdWString(serial)) ? serial : std::wstring();
        }
    }
    return result;
}

bool USBDeviceDetector::IsServicePathFromVorlixDevice(const QString& aMediaPath, const QString& aServicePath) const
{
    // Only the listener can decide whether the two paths belong together. Without one the answer
    // is false, so FindVorlixSerialFromMediaID finds no serial.
    if (!iListener)
        return false;
    return iListener->IsServicePathFromVorlixDevice(GetLogMessage(aMediaPath), GetLogMessage(aServicePath));
}

// True when the volume lies on a mass storage device with at least two logical units and one of
// the first two has no medium. The first device whose path holds the volume settles the answer; no
// further device is tried.
bool USBDeviceDetector::HasEmptySDCardSlot(const std::string& aVolumePath) const
{
    static const char* const kTag = "USBDeviceDetector::HasEmptySDCardSlot";
    if (!iRegistry || !iRegistry->IsAvailable())
        return false;
    const QVector<Platform::UsbDevice> devices = iRegistry->Devices(ProductTable::kVendorId, ProductTable::kMassStorage);
    const QString mediaPath = iRegistry->BlockDevicePath(QString::fromStdString(GetDeviceMediaId(aVolumePath)));
    if (mediaPath.isEmpty())
        return false;
    // The added slash keeps a path ending in "1-1" from matching a medium below "1-10".
    for (const Platform::UsbDevice& device : devices) {
        // The medium lies below the device's node (whole path components).
        if (device.registryPath.isEmpty() || !mediaPath.startsWith(device.registryPath + QLatin1Char('/')))
            continue;
        const QVector<Platform::UsbLogicalUnit> units = iRegistry->LogicalUnits(device.registryPath);
        if (units.isEmpty())
            return false;
        if (units.size() >= 2) {
            LogInformation(kTag, QStringLiteral("Device has two install location"));
            // The lun of the unit is passed on, not its position, because FindLogicalSlot searches
            // by lun and the two need not be equal. Only a result of 1 means empty; 0, for
            // unknown, does not count.
            if (FindLogicalSlot(device.registryPath, units[0].lun) == 1) {
                LogInformation(kTag, QStringLiteral("Empty SD Card slot found at IOSCSILogicalUnitNub@0"));
                return true;
            }
            if (FindLogicalSlot(device.registryPath, units[1].lun) == 1) {
                LogInformation(kTag, QStringLiteral("Empty SD Card slot found at IOSCSILogicalUnitNub@1"));
                return true;
            }
            return false;
        }
        LogInformation(kTag, QStringLiteral("Device has single install location"));
        return false;
    }
    return false;
}

// Returns 2 for a unit with a medium, 1 for one without, and 0 when the unit is not found or lacks
// a vendor or product text.
int USBDeviceDetector::FindLogicalSlot(const QString& aDevicePath, int aUnit) const
{
    static const char* const kTag = "USBDeviceDetector::FindLogicalSlot";
    if (!iRegistry)
        return 0;
    for (const Platform::UsbLogicalUnit& unit : iRegistry->LogicalUnits(aDevicePath)) {
        if (unit.lun != aUnit)
            continue;
        LogInformation(kTag, QStringLiteral("logical slot %1 unit %2").arg(aDevicePath).arg(aUnit));
        if (unit.vendor.isNull() || unit.product.isNull())
            return 0;
        // The name is built for the log only and has no influence on the result.
        const std::string mediaName = GetMediaName(unit.product, unit.vendor);
        LogInformation(kTag, QStringLiteral("driver slot %1").arg(QString::fromStdString(mediaName)));
        return unit.hasMedium ? 2 : 1;
    }
    return 0;
}

std::string USBDeviceDetector::GetMediaName(const QString& aProduct, const QString& aVendor) const
{
    // Only the vendor is trimmed, so "ABC  " and "Disk" give "ABC Disk Media". Both texts are
    // filled in by one arg call, which leaves a "%2" inside the vendor text alone.
    const QString name = QStringLiteral("%1 %2 Media").arg(aVendor.trimmed(), aProduct);
    LogInformation("USBDeviceDetector::GetMediaName", QStringLiteral("Media Name is %1").arg(name));
    return name.toLatin1().left(2047).toStdString();
}

std::wstring USBDeviceDetector::GetSerialNumber(const Platform::UsbDevice& aEntry)
{
    return aEntry.serialNumber.toStdWString();
}

Platform::UsbDevice USBDeviceDetector::GetRegistryEntry(const Platform::UsbRegistry* aPort, const std::string& aPath)
{
    // A registry created here for a null aPort is held by this pointer until the entry has been
    // read. The entry is returned by value and so does not depend on it; if none can be created, a
    // default entry comes back.
    std::shared_ptr<Platform::UsbRegistry> machine;
    if (!aPort) {
        machine = Platform::UsbRegistry::Create();
        aPort = machine.get();
    }
    return aPort ? aPort->Entry(QString::fromStdString(aPath)) : Platform::UsbDevice();
}

std::string USBDeviceDetector::GetLogMessage(const QString& aText) const
{
    return aText.toUtf8().toStdString();
}

void USBDeviceDetector::LogInformation(const char* aFunction, const QString& aText) const
{
    // Without a listener the text is dropped before it is converted to UTF-8, so calls from
    // anywhere in the class need no check of their own.
    if (iListener)
        iListener->LogInformation(aFunction, GetLogMessage(aText));
}

void USBDeviceDetector::LogErrorMessage(unsigned int aCode, const char* aFunction, const QString& aText) const
{
    if (iListener)
        iListener->LogError(aCode, aFunction, GetLogMessage(aText));
}
