/*
 * Turns USB events into device signals. Subscribe creates the detector with this object as its
 * listener; arrivals and removals are compared with the controller's list, the address in the
 * shared status store is brought up to date, and a signal goes out. Modified feeds listed devices
 * back into DeviceArrival when an address turns up for them. The class reads the controller's list
 * but never adds or removes entries; that is left to the slots behind the signals. Subscribe and
 * Unsubscribe must alternate, as Refresh does.
 */
#include "USBSubscriber.h"

#include "DeviceNav.h"
#include "DeviceNavFactory.h"
#include "DeviceStatusInlineServer.h"
#include "IDeviceNetworkChangeEvent.h"
#include "IUnitController.h"
#include "Log.h"
#include "LoggerDefs.h"
#include "ProductTable.h"
#include "USBDeviceDetector.h"
#include "USBEthernet.h"

// Stored for a network device that has no address yet. DeviceRemoval and
// UnitController::onDeviceRemoved compare with it to recognise a device that was reported but is
// not in the list.
const char* const USBSubscriber::kPlaceholderAddress = "169.254.10.1";
// Compared with startsWith: kExpectedDeviceAddress matches, while kPlaceholderAddress does not,
// because its third number is 10 and not 255.
const char* const USBSubscriber::kDeviceLinkPrefix = "169.254.255";
const char* const USBSubscriber::kExpectedDeviceAddress = "169.254.255.1";

namespace {

QString W(const std::wstring& aText)
{
    return QString::fromStdWString(aText);
}

// The same shared instance that UnitController::onDeviceRemoved asks for a device's address.
DeviceStatusInlineServer& Store()
{
    return *DeviceStatusInlineServer::GetInstance();
}

} // namespace

// There is no detector until Subscribe: the volume questions answer with an empty serial or false,
// and a network arrival gets the placeholder, while the log methods already work.
USBSubscriber::USBSubscriber(IUnitController& aController, QObject* aParent)
    : QObject(aParent)
    , iController(aController)
    , iDetector(nullptr)
    , iEthernet(new USBEthernet)
{
}

USBSubscriber::~USBSubscriber()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~USBSubscriber"), QStringLiteral("Enter."));
    // Callers unsubscribe first; a detector left over still goes.
    Unsubscribe();
}

// Overwrites iDetector, so an earlier detector must have gone through Unsubscribe first. The
// window id is not used here.
void USBSubscriber::Subscribe(unsigned long)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "Subscribe"), QStringLiteral("Enter."));
    iDetector = new USBDeviceDetector(this);
    // The network watcher gets the detector before listening starts, so that an arrival reported
    // at once finds both in place.
    iEthernet->SetDeviceDetector(iDetector);
    iDetector->StartListening();
}

void USBSubscriber::Unsubscribe()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "Unsubscribe"), QStringLiteral("Enter."));
    if (!iDetector)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "Unsubscribe"), QStringLiteral("Stop listening for usb devices"));
    // Tear-down order matters: first no more events, then the watcher drops its pointer, and only
    // then is the detector deleted. Setting the member to null makes a second call, such as the
    // destructor's, return early.
    iDetector->StopListening();
    iEthernet->SetDeviceDetector(nullptr);
    delete iDetector;
    iDetector = nullptr;
}

void USBSubscriber::Refresh(unsigned long aWinId)
{
    Unsubscribe();
    Subscribe(aWinId);
}

std::wstring USBSubscriber::FindSerialForVorlixPND(const QString& aVolumePath)
{
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "FindSerialForVorlixPND"), QStringLiteral("The path to find the serial is: %1").arg(aVolumePath));
    if (!iDetector)
        return std::wstring();
    const std::wstring serial = iDetector->FindVorlixSerial(aVolumePath.toUtf8().toStdString());
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "FindSerialForVorlixPND"), QStringLiteral("serial is %1").arg(W(serial)));
    return serial;
}

bool USBSubscriber::HasEmptySDCardSlot(const QString& aVolumePath) const
{
    static const char* const kTag = "USBSubscriber::HasEmptySDCardSlot";
    RD_INFO_AS(kTag, QStringLiteral("The volume path used for checking empty SD card slot is : %1").arg(aVolumePath));
    if (!iDetector)
        return false;
    const bool empty = iDetector->HasEmptySDCardSlot(aVolumePath.toUtf8().toStdString());
    if (empty)
        RD_INFO_AS(kTag, QStringLiteral("Found an empty SD Card Slot in IO Registry for volume path : %1").arg(aVolumePath));
    return empty;
}

// Returns the first match in listing order. The record belongs to the controller and lasts only
// until the controller deletes it, so the pointer should not be kept.
DeviceNav* USBSubscriber::FindDeviceBySerial(const QString& aSerial) const
{
    for (DeviceNav* device : iController.Devices()) {
        if (W(device->MUID()) == aSerial)
            return device;
    }
    return nullptr;
}

// Matches on DeviceInfo alone, not on device equality, and then compares the address stored for
// the listed record.
bool USBSubscriber::MacIPAddressIsKnown(const DeviceNav& aDevice, const QString& aAddress) const
{
    for (const DeviceNav* device : iController.Devices()) {
        if (device->DeviceInfo() == aDevice.DeviceInfo() && Store().GetIPAddress(*device) == aAddress)
            return true;
    }
    return false;
}

// Works in two ways. A network product gets its address stored and is reported even when already
// listed, so that a changed address reaches the receivers. Any other product is reported only
// while its serial is not listed. A device without a serial is dropped before either.
void USBSubscriber::DeviceArrival(const DeviceNav& aDevice)
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "DeviceArrival"), QStringLiteral("Enter."));
    const QString serial = W(aDevice.MUID());
    if (serial.isEmpty())
        return;
    const unsigned long product = aDevice.ProductId();
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "DeviceArrival"), QStringLiteral("serial %1 for product id %2").arg(serial).arg(product));

    std::unique_ptr<DeviceNav> device;
    if (USBDeviceDetector::IsNetworkProduct(product)) {
        QString ip;
        // Without a detector the address stays empty, and the device takes the placeholder path.
        if (iDetector)
            ip = QString::fromStdString(iDetector->FindDeviceEthernetAddress(aDevice));
        QString address;
        if (ip.isEmpty()) {
            address = QLatin1String(kPlaceholderAddress);
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "DeviceArrival"), QStringLiteral("No IP Address assigned to %1, using %2").arg(serial, address));
            // The watcher is told of the device that still lacks an address; an address that
            // appears later can come in through Modified.
            iEthernet->DeviceArrival(aDevice);
        } else {
            address = ip;
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "DeviceArrival"), QStringLiteral("internal ip address %1").arg(address));
            // A stored address with the device link prefix wins over a different one. With
            // kExpectedDeviceAddress stored, a report of another address returns here, leaving the
            // store unchanged and sending no signal; the same address passes on and is reported
            // again. A stored placeholder lacks the prefix and is overwritten below. Only the
            // first equal record is looked at.
            for (const DeviceNav* listed : iController.Devices()) {
                if (!(*listed == aDevice))
                    continue;
                const QString stored = Store().GetIPAddress(*listed);
                if (stored.startsWith(QLatin1String(kDeviceLinkPrefix))) {
                    if (stored != address) {
                        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "DeviceArrival"), QStringLiteral("Ignoring IP Address %1 reported for %2. Keeping IP address %3.")
                                        .arg(address, serial, stored));
                        return;
                    }
                    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "DeviceArrival"), QStringLiteral("PND has a valid IP %1, report the PND %2").arg(stored, serial));
                }
                break;
            }
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "DeviceArrival"), QStringLiteral("IP Address assigned to %1 is %2").arg(serial, address));
        }
        if (Store().GetIPAddress(aDevice) == address)
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "DeviceArrival"), QStringLiteral("already reported IP Address assigned to %1, using %2").arg(serial, address));
        // Stored before the signal, so that a receiver can already read the address. An unchanged
        // address is only logged above and does not stop the report.
        Store().SetIPAddress(aDevice, address);
        device.reset(aDevice.Clone());
    } else {
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "DeviceArrival"), QStringLiteral("Device arrival; MUID %1, USBID %2").arg(serial, W(aDevice.LocationIdentifier())));
        // The controller already has a record with this serial, so a repeated arrival makes no
        // second one.
        if (FindDeviceBySerial(serial))
            return;
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "DeviceArrival"), QStringLiteral("creating device; MUID %1, USBID %2").arg(serial, W(aDevice.LocationIdentifier())));
        device.reset(DeviceNavFactory::CreateDevice(serial, W(aDevice.LocationIdentifier()), product));
        if (!device)
            return;
    }
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "DeviceArrival"), QStringLiteral("Reporting Device arrival; MUID %1, USBID %2").arg(W(device->MUID()), W(device->USBID())));
    // The record is destroyed when this method returns; a receiver that wants to keep it must
    // clone it, as UnitController::onDeviceAdded does.
    Q_EMIT deviceAdded(*device);
}

// Reports a listed device through the controller's own record. An unlisted one is reported only if
// the placeholder is stored for it; otherwise the removal ends silently.
void USBSubscriber::DeviceRemoval(const DeviceNav& aDevice)
{
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "DeviceRemoval"), QStringLiteral("device to be removed MUID %1, USBID %2 Product id %3")
                   .arg(W(aDevice.MUID()), W(aDevice.USBID()))
                   .arg(aDevice.ProductId()));
    DeviceNav* known = nullptr;
    for (DeviceNav* device : iController.Devices()) {
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "DeviceRemoval"), QStringLiteral("known device MUID %1, USBID %2 product id %3")
                       .arg(W(device->MUID()), W(device->USBID()))
                       .arg(device->ProductId()));
        if (*device == aDevice) {
            known = device;
            break;
        }
    }
    if (known) {
        Store().SetIPAddress(*known, QString());
        known->SetState(Disconnected);
        if (known->ProductId() == ProductTable::kLink)
            iEthernet->DeviceRemoval(*known);
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "DeviceRemoval"), QStringLiteral("fire event."));
        // The controller's slot may delete this record during the emit, so nothing may touch it
        // afterwards; hence the return.
        Q_EMIT deviceRemoved(*known);
        return;
    }
    const QString stored = Store().GetIPAddress(aDevice);
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "DeviceRemoval"), QStringLiteral("Device IP address %1").arg(stored));
    if (stored != QLatin1String(kPlaceholderAddress))
        return;
    // The argument is const, so the new state goes on a copy. The placeholder is left in the store
    // on purpose of the next step: UnitController::onDeviceRemoved needs it to accept an unlisted
    // device, and clears it there.
    std::unique_ptr<DeviceNav> device(aDevice.Clone());
    device->SetState(Disconnected);
    if (device->ProductId() == ProductTable::kLink)
        iEthernet->DeviceRemoval(*device);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "DeviceRemoval"), QStringLiteral("fire event."));
    Q_EMIT deviceRemoved(*device);
}

void USBSubscriber::Modified(IDeviceNetworkChangeEvent& aEvent)
{
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "Modified"), QString());
    // Works on copies because DeviceArrival emits deviceAdded, and the controller's slot may then
    // take records out of the list and delete them, which would break a loop over the list itself.
    std::vector<std::unique_ptr<DeviceNav>> clones;
    for (const DeviceNav* device : iController.Devices())
        clones.emplace_back(device->Clone());
    for (const auto& clone : clones) {
        const QString ip = QString::fromStdString(aEvent.GetDeviceIPAddress(clone->USBID()));
        if (ip.isEmpty())
            continue;
        RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "Modified"), QStringLiteral("Found id address %1").arg(ip));
        const QString stored = Store().GetIPAddress(*clone);
        // Skipped only when both stored and reported address are the expected one, as there is
        // nothing new to tell. A stored placeholder with the expected address reported goes on to
        // DeviceArrival, which asks the detector for the address itself.
        if (stored == QLatin1String(kExpectedDeviceAddress) && ip == QLatin1String(kExpectedDeviceAddress)) {
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "Modified"), QStringLiteral("Previous ip %1, current ip %2 expected %3")
                            .arg(stored, ip, QLatin1String(kExpectedDeviceAddress)));
            continue;
        }
        DeviceArrival(*clone);
    }
}

void USBSubscriber::InternetAdapterAdded(const std::vector<std::string>& aAddresses)
{
    bool usable = false;
    for (const std::string& text : aAddresses) {
        const QString address = QString::fromStdString(text);
        const QString prefix = address.left(3);
        RD_INFO_AS(RD_CLASS_FUNCTION(this, "InternetAdapterAdded"), QStringLiteral("Found ethernet adapter with IP Address: %1, starts with %2").arg(address, prefix));
        // Judged by the first three characters: a text starting with 192 counts, while loopback
        // (127), link-local (169), "Ada" and empty texts do not. One usable entry is enough, and
        // the signal is sent once per call however many there are.
        if (!prefix.isEmpty() && prefix != QLatin1String("127") && prefix != QLatin1String("169") && prefix != QLatin1String("Ada"))
            usable = true;
    }
    if (!usable)
        return;
    RD_INFO_AS(RD_CLASS_FUNCTION(this, "InternetAdapterAdded"), QStringLiteral("fire event."));
    Q_EMIT internetAdapterAdded();
}

// Takes the last component of the service path and looks for it in the media path from right to
// left. For service "/x/1-1" and media "/a/1-1/b" the name is found at 3 and ends at 6, with a
// slash on both sides, so the answer is true. For media "/a/1-10" the character at 6 is "0", and
// no further match is left. A service path without a slash, or ending in one, gives false.
bool USBSubscriber::IsServicePathFromVorlixDevice(const std::string& aMediaPath, const std::string& aServicePath)
{
    const QString media = QString::fromStdString(aMediaPath);
    const QString service = QString::fromStdString(aServicePath);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "IsServicePathFromVorlixDevice"), QStringLiteral("media device path is %1").arg(media));
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "IsServicePathFromVorlixDevice"), QStringLiteral("device service path is %1").arg(service));
    const int slash = service.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    const QString name = service.mid(slash + 1);
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "IsServicePathFromVorlixDevice"), QStringLiteral("device name is %1").arg(name));
    if (name.isEmpty())
        return false;
    // The name must be a whole component of the media path: "1-1" is no
    // parent of "1-10" or "1-1.2".
    for (int from = media.size() - 1; from >= 0;) {
        const int at = media.lastIndexOf(name, from);
        if (at < 0)
            return false;
        const int end = at + name.size();
        if ((at == 0 || media.at(at - 1) == QLatin1Char('/')) && (end == media.size() || media.at(end) == QLatin1Char('/'))) {
            RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "IsServicePathFromVorlixDevice"), QStringLiteral("device name index %1").arg(at));
            return true;
        }
        // Goes on to the left of the failed match. After a match at 0 this becomes -1, which
        // lastIndexOf would take as the last character; the loop condition must stop it first, or
        // the search would start over.
        from = at - 1;
    }
    return false;
}

// The log methods pass aFunction on as the tag, so an entry appears under the function that
// reported it and not under this class.
void USBSubscriber::LogError(unsigned int aCode, const char* aFunction, const std::string& aText)
{
    RD_ERROR_AS(aFunction, aCode, ErrorExtras::None(), QString::fromStdString(aText));
}

void USBSubscriber::LogTrace(const char* aFunction, const std::string& aText)
{
    RD_TRACE_AS(aFunction, QString::fromStdString(aText));
}

void USBSubscriber::LogInformation(const char* aFunction, const std::string& aText)
{
    RD_INFO_AS(aFunction, QString::fromStdString(aText));
}

void USBSubscriber::LogInformation(const char* aFunction, const std::wstring& aText)
{
    RD_INFO_AS(aFunction, QString::fromStdWString(aText));
}
