/*
 * Implements the device record: its identity texts and ids, its path, and a state that another
 * thread may change. The state queries each load the atomic once and judge that single value. Two
 * levels of comparison build on each other: operator== demands the same identity in full, while
 * DetectedSameDevice starts from it and then accepts weaker evidence. Path, HasPath, SetPath,
 * Clone and both comparisons are virtual, so refined device classes can replace them.
 */
#include "DeviceNav.h"

#include <QCoreApplication>

#include <cwctype>

const wchar_t* const DeviceNav::kEmulatorUSBID = L"USBEMULATOR";

namespace
{
// Indexed by the numeric value of DeviceState, so the order must follow the enumeration: entry 4
// is "Dizidoved" because Dizidoved is 4. A new state needs its name at the matching position.
const char* const kStateNames[] = {
    "Disconnected",
    "Dizidov",
    "Dizidoving",
    "WaitOnMUID",
    "Dizidoved",
    "Uploading",
    "UpdateDeviceStatus",
    "InstallingPrepareBackup",
    "Installing",
    "InstallingRestoreBackup",
    "Rebooting",
    "Unresponsive",
    "Broken",
    "WaitOnInstall",
};

bool EqualsIgnoringCase(const std::wstring& aLeft, const wchar_t* aRight)
{
    const std::wstring right(aRight);
    // Equal lengths are required first, which also keeps right[i] within range in the loop below.
    if (aLeft.size() != right.size())
        return false;
    for (std::size_t i = 0; i < aLeft.size(); ++i) {
        if (std::towupper(static_cast<wint_t>(aLeft[i])) != std::towupper(static_cast<wint_t>(right[i])))
            return false;
    }
    return true;
}

// The startup macro pastes the function's name into new identifiers, so it needs a plain name and
// cannot take DeviceNav::RegisterMetaTypes directly.
void RegisterOnStartup()
{
    DeviceNav::RegisterMetaTypes();
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(RegisterOnStartup)

DeviceNav::DeviceNav()
    : iVendorId(0)
    , iProductId(0)
    , iState(Disconnected)
{
}

DeviceNav::DeviceNav(const std::wstring& aMUID, const std::wstring& aUSBID, unsigned long aVendorId,
                     unsigned long aProductId)
    : iMUID(aMUID)
    , iUSBID(aUSBID)
    , iPath(aUSBID)
    , iLocationIdentifier(aUSBID)
    , iVendorId(aVendorId)
    , iProductId(aProductId)
    , iState(Disconnected)
{
}

// Written out because std::atomic cannot be copied, which rules out a generated copy constructor.
// A new field must be added both here and in operator=, or copies silently lose it. Only the state
// is read atomically; the other fields rely on the owning thread.
DeviceNav::DeviceNav(const DeviceNav& aOther)
    : iMUID(aOther.iMUID)
    , iUSBID(aOther.iUSBID)
    , iName(aOther.iName)
    , iPath(aOther.iPath)
    , iLocationIdentifier(aOther.iLocationIdentifier)
    , iDeviceInfo(aOther.iDeviceInfo)
    , iVendorId(aOther.iVendorId)
    , iProductId(aOther.iProductId)
    , iState(aOther.iState.load())
{
}

DeviceNav& DeviceNav::operator=(const DeviceNav& aOther)
{
    iMUID = aOther.iMUID;
    iUSBID = aOther.iUSBID;
    iName = aOther.iName;
    iPath = aOther.iPath;
    iLocationIdentifier = aOther.iLocationIdentifier;
    iDeviceInfo = aOther.iDeviceInfo;
    iVendorId = aOther.iVendorId;
    iProductId = aOther.iProductId;
    iState.store(aOther.iState.load());
    return *this;
}
DeviceNav::~DeviceNav() = default;

const DeviceNav& DeviceNav::NoDevice()
{
    // Created on the first call and shared by all later ones; C++ guarantees that this
    // initialisation runs once even if threads race for it.
    static const DeviceNav noDevice;
    return noDevice;
}

const std::wstring& DeviceNav::MUID() const { return iMUID; }
const std::wstring& DeviceNav::USBID() const { return iUSBID; }
const std::wstring& DeviceNav::Name() const { return iName; }
const std::wstring& DeviceNav::LocationIdentifier() const { return iLocationIdentifier; }
const std::string& DeviceNav::DeviceInfo() const { return iDeviceInfo; }
unsigned long DeviceNav::VendorId() const { return iVendorId; }
unsigned long DeviceNav::ProductId() const { return iProductId; }
DeviceState DeviceNav::State() const { return iState.load(); }

bool DeviceNav::IsDizidoved() const
{
    switch (iState.load()) {
    case Dizidoving:
    case Dizidoved:
    case Uploading:
    case UpdateDeviceStatus:
    case InstallingPrepareBackup:
    case Installing:
    case InstallingRestoreBackup:
    case Unresponsive:
    case Broken:
    case WaitOnInstall:
        return true;
    // Covers Disconnected, Dizidov, WaitOnMUID and Rebooting, as well as any number that names no
    // state.
    default:
        return false;
    }
}

// Each state accepted here is also accepted by IsDizidoved. Two separate calls may still see
// different states if a worker changes the state between them.
bool DeviceNav::IsInstalling() const
{
    switch (iState.load()) {
    case Uploading:
    case UpdateDeviceStatus:
    case InstallingPrepareBackup:
    case Installing:
    case InstallingRestoreBackup:
        return true;
    default:
        return false;
    }
}

bool DeviceNav::IsEmulatedDevice() const
{
    return EqualsIgnoringCase(iUSBID, kEmulatorUSBID);
}

void DeviceNav::SetMUID(const std::wstring& aMUID) { iMUID = aMUID; }
void DeviceNav::SetName(const std::wstring& aName) { iName = aName; }
void DeviceNav::SetState(DeviceState aState) { iState.store(aState); }
void DeviceNav::SetDeviceInfo(const std::string& aDeviceInfo) { iDeviceInfo = aDeviceInfo; }
void DeviceNav::SetLocationIdentifier(const std::wstring& aLocationIdentifier)
{
    iLocationIdentifier = aLocationIdentifier;
}

const char* DeviceNav::DeviceStateToString(DeviceState aState)
{
    // The unsigned cast lets one comparison reject both ends: -1 becomes a huge index and 14 is
    // just past the 14 names, so both give null.
    const unsigned int index = static_cast<unsigned int>(aState);
    if (index >= sizeof(kStateNames) / sizeof(kStateNames[0]))
        return nullptr;
    return kStateNames[index];
}

void DeviceNav::RegisterMetaTypes()
{
    qRegisterMetaType<DeviceNav>("DeviceNav");
    qRegisterMetaType<DeviceState>("DeviceState");
}

const std::wstring& DeviceNav::Path() const { return iPath; }

// The match is exact, so "/Volumes/A" and "/Volumes/A/" differ. VolumeSubscriber uses this call
// both to skip a known volume and to find the holder of a vanished one, so an override has to
// serve both.
bool DeviceNav::HasPath(const std::wstring& aPath) const { return iPath == aPath; }

void DeviceNav::SetPath(const std::wstring& aPath) { iPath = aPath; }

// The caller owns the result. A refined class that does not override this yields a plain DeviceNav
// without its own fields.
DeviceNav* DeviceNav::Clone() const { return new DeviceNav(*this); }

bool DeviceNav::DetectedSameDevice(const DeviceNav& aOther) const
{
    if (*this == aOther)
        return true;
    if (iVendorId != aOther.iVendorId || iProductId != aOther.iProductId)
        return false;
    if (iUSBID == aOther.iUSBID)
        return true;
    // Joins records whose USB ids differ, such as a USB record and a volume record (whose USB id
    // is its path) that share the MUID "X". Without the check for an empty MUID, two units of one
    // product that both lack a MUID would count as the same device.
    return !iMUID.empty() && iMUID == aOther.iMUID;
}

bool DeviceNav::operator==(const DeviceNav& aOther) const
{
    return iVendorId == aOther.iVendorId && iProductId == aOther.iProductId && iMUID == aOther.iMUID
        && iUSBID == aOther.iUSBID;
}
