/*
 * Keeps facts about devices in memory as small property trees, one per key, and lets callers read
 * and write them by name. A named getter or setter first settles the key (KeyOf for a device
 * record, the given text otherwise), then goes through a text, flag or variant helper to the
 * GetProperty or SetProperty that takes a key. Those two do the locking for facts, so the layers
 * above them take no lock. A fact lives directly under the root of its entry, either as text or as
 * a typed variant, and its getter and setter must agree on name and form. The vehicle and version
 * helpers at the end just parse text.
 */
#include "DeviceStatusInlineServer.h"

#include "BoundedXmlReader.h"
#include "DeviceNav.h"
#include "HookedSingleton.h"
#include "IniFile.h"
#include "Log.h"
#include "NavUnitManager.h"
#include "SingletonHook.h"

#include <QXmlStreamReader>

// Null until the first GetInstance and again after Delete. It is atomic because threads may ask
// for the instance at once.
std::atomic<DeviceStatusInlineServer*> DeviceStatusInlineServer::sInstance{nullptr};
// Two ASCII letters, so the key passes the same check as a MUID and the application's entry needs
// no special case in SetProperty.
const char* const DeviceStatusInlineServer::kApplicationKey = "CK";

namespace
{
const char* const kInstanceName = "CaretakerApplication";
} // namespace

DeviceStatusInlineServer::DeviceStatusInlineServer() = default;

// The map holds raw pointers that the store owns, so they have to be freed here. After Delete the
// map is already empty and this second Clear finds nothing to do.
DeviceStatusInlineServer::~DeviceStatusInlineServer()
{
    Clear();
}

DeviceStatusInlineServer* DeviceStatusInlineServer::GetInstance()
{
    // The constructor is private. The lambda may call it because it is written inside a member
    // function; a free factory function could not.
    return HookedSingleton::Resolve(sInstance, kInstanceName, nullptr,
                                    [](SingletonHook*) { return new DeviceStatusInlineServer(); });
}

// Ends with the object destroyed, so neither this method nor its caller may touch a member
// afterwards. The pointer is reset before the memory is freed, so that sInstance does not refer to
// a dead object.
void DeviceStatusInlineServer::Delete()
{
    Clear();
    // A failed compare_exchange_strong overwrites its first argument with the value it found,
    // hence the local copy of this. The exchange resets sInstance only if it still points at this
    // object; another instance would stay registered.
    DeviceStatusInlineServer* self = this;
    sInstance.compare_exchange_strong(self, nullptr);
    delete this;
}

// Takes the whole map out under the exclusive lock and frees the trees after releasing it, so
// other threads wait only for a swap. This relies on the other methods not keeping an entry
// pointer beyond their own lock.
void DeviceStatusInlineServer::Clear()
{
    QMap<QString, DeviceStatus*> entries;
    {
        const std::unique_lock<std::shared_mutex> lock(statusLock);
        entries.swap(statusMap);
    }
    // Nobody else can reach these entries any more.
    qDeleteAll(entries);
}

// The result is built before the lock is released, since locals are destroyed after the return
// value is made. The caller therefore gets a complete copy even if a store or Clear is waiting. An
// unknown key gives the empty property, just as an unknown name does.
DeviceProperty DeviceStatusInlineServer::GetProperty(const QString& aKey, const QString& aPath,
                                                     const QString& aName) const
{
    const std::shared_lock<std::shared_mutex> lock(statusLock);
    // value() inserts nothing for a missing key, which matters here: the shared lock lets other
    // readers walk the map at the same time.
    const DeviceStatus* entry = statusMap.value(aKey, nullptr);
    if (!entry)
        return DeviceProperty();
    return entry->root.GetProperty(aPath, aName);
}

// Compares, stores and stamps under one exclusive lock, so no other store can slip in between the
// comparison and the write. An entry comes into being with the first accepted store for its key.
void DeviceStatusInlineServer::SetProperty(const QString& aKey, const QString& aPath,
                                           const DeviceProperty& aProperty)
{
    // Checked before the lock is taken, so a refused store holds up no other thread and its
    // warning is logged outside the lock.
    if (!NavUnitManager::IsValidMUID(aKey)) {
        RD_WARNING(QStringLiteral("Refusing key \"%1\": property \"%2\" not stored").arg(aKey, aProperty.GetName()));
        return;
    }
    const std::unique_lock<std::shared_mutex> lock(statusLock);
    DeviceStatus* entry = statusMap.value(aKey, nullptr);
    if (entry) {
        // A name not stored yet comes back as the empty property with an invalid value. Its
        // variant type differs from that of a text, so a first store of "" is written and stamped;
        // storing "" again matches and leaves the time alone.
        const DeviceProperty current = entry->root.GetProperty(aPath, aProperty.GetName());
        // The variant's own type counts too: the text "1" and the number 1
        // compare equal as variants but are different values.
        if (current.GetType() == aProperty.GetType()
            && current.GetValue().userType() == aProperty.GetValue().userType()
            && current.GetValue() == aProperty.GetValue())
            return;
    } else {
        // The new entry has an empty root and a null time until the lines below fill it. The
        // exclusive lock keeps readers from seeing it in that state.
        entry = new DeviceStatus;
        statusMap.insert(aKey, entry);
    }
    entry->root.SetProperty(aPath, aProperty);
    entry->lastModified = QDateTime::currentDateTime();
}

// One time serves the whole entry: a change to any fact moves it, and it does not tell which fact
// changed. An unknown key gives a null QDateTime, for which isValid() is false.
QDateTime DeviceStatusInlineServer::GetLastModified(const QString& aKey) const
{
    const std::shared_lock<std::shared_mutex> lock(statusLock);
    const DeviceStatus* entry = statusMap.value(aKey, nullptr);
    return entry ? entry->lastModified : QDateTime();
}

// Only converts and upper-cases; whether the MUID is valid is judged in KeyOf. Callers of the
// methods that take a text key should pass this form: a device with MUID "ab12" is stored under
// "AB12", and the text "ab12" would name a different entry.
QString DeviceStatusInlineServer::GetMUID(const DeviceNav& aDevice)
{
    const std::wstring& muid = aDevice.MUID();
    if (muid.empty())
        return QString();
    return QString::fromStdWString(muid).toUpper();
}

// Forwards without locking. The overload it calls takes the lock itself, and a std::shared_mutex
// must not be locked again by a thread that already holds it.
DeviceProperty DeviceStatusInlineServer::GetProperty(const DeviceNav& aDevice, const QString& aPath,
                                                     const QString& aName) const
{
    return GetProperty(KeyOf(aDevice), aPath, aName);
}

void DeviceStatusInlineServer::SetProperty(const DeviceNav& aDevice, const QString& aPath,
                                           const DeviceProperty& aProperty)
{
    SetProperty(KeyOf(aDevice), aPath, aProperty);
}

// The device-based methods get their key here, so a device's facts end up under one spelling of
// its MUID whatever case the device reports.
QString DeviceStatusInlineServer::KeyOf(const DeviceNav& aDevice)
{
    // Judge the MUID as the device gave it: upper-casing can turn other
    // letters into ASCII ones (a sharp s becomes "SS"). An invalid MUID stays
    // as it is, so that stores under it are refused and reads find nothing.
    if (!NavUnitManager::HasValidMUID(aDevice))
        return QString::fromStdWString(aDevice.MUID());
    return GetMUID(aDevice);
}

QDateTime DeviceStatusInlineServer::GetLastModified(const DeviceNav& aDevice) const
{
    return GetLastModified(KeyOf(aDevice));
}

// The empty path names the root itself, so aName is looked up among the root's direct children. A
// fact that was never stored and one stored as empty text both read as an empty string.
QString DeviceStatusInlineServer::GetText(const QString& aKey, const char* aName) const
{
    return GetProperty(aKey, QString(), QString::fromLatin1(aName)).GetString();
}

void DeviceStatusInlineServer::SetText(const QString& aKey, const char* aName, const QString& aValue)
{
    SetProperty(aKey, QString(), DeviceProperty(QString::fromLatin1(aName), aValue));
}

// A missing fact reaches IniFile::ToBool as empty text, so that function decides what an unset
// flag means.
bool DeviceStatusInlineServer::GetBool(const QString& aKey, const char* aName) const
{
    return IniFile::ToBool(GetText(aKey, aName));
}

// Writes the flag in the spelling of IniFile::ToString, the counterpart of the ToBool used by
// GetBool. Change the two together.
void DeviceStatusInlineServer::SetBoolText(const QString& aKey, const char* aName, bool aValue)
{
    SetText(aKey, aName, IniFile::ToString(aValue));
}

// A missing fact gives an invalid variant, which Qt converts to a default: 0 from toInt(), an
// empty array from toByteArray(), an empty list from toStringList().
QVariant DeviceStatusInlineServer::GetVariant(const QString& aKey, const char* aName) const
{
    return GetProperty(aKey, QString(), QString::fromLatin1(aName)).GetValue();
}

// Keeps the value's own type, unlike SetText. Storing the number 5 over the text "5" therefore
// counts as a change and renews the entry's time.
void DeviceStatusInlineServer::SetVariant(const QString& aKey, const char* aName, const QVariant& aValue)
{
    SetProperty(aKey, QString(), DeviceProperty(QString::fromLatin1(aName), aValue));
}

// --- per-device facts ---------------------------------------------------

QString DeviceStatusInlineServer::GetIPAddress(const DeviceNav& aDevice) const
{
    return GetText(KeyOf(aDevice), "ipaddress");
}
void DeviceStatusInlineServer::SetIPAddress(const DeviceNav& aDevice, const QString& aAddress)
{
    // The name must match the getter's letter for letter, since children are found
    // case-sensitively; a typo in one of them would make the getter read as if nothing was stored.
    // The same holds for each pair below.
    SetText(KeyOf(aDevice), "ipaddress", aAddress);
}

bool DeviceStatusInlineServer::IsInRescueMode(const DeviceNav& aDevice) const
{
    return GetBool(KeyOf(aDevice), "rescue");
}
void DeviceStatusInlineServer::SetRescueMode(const DeviceNav& aDevice, bool aRescue)
{
    SetBoolText(KeyOf(aDevice), "rescue", aRescue);
}

bool DeviceStatusInlineServer::IsPersonalContentEnabled(const DeviceNav& aDevice) const
{
    return GetBool(KeyOf(aDevice), "pcmi");
}
void DeviceStatusInlineServer::SetPersonalContentEnabled(const DeviceNav& aDevice, bool aEnabled)
{
    SetBoolText(KeyOf(aDevice), "pcmi", aEnabled);
}

bool DeviceStatusInlineServer::IsFindUpdatesEnabled(const DeviceNav& aDevice) const
{
    return GetBool(KeyOf(aDevice), "findupdates");
}
void DeviceStatusInlineServer::SetFindUpdatesEnabled(const DeviceNav& aDevice, bool aEnabled)
{
    SetBoolText(KeyOf(aDevice), "findupdates", aEnabled);
}

bool DeviceStatusInlineServer::Report500Error(const DeviceNav& aDevice) const
{
    return GetBool(KeyOf(aDevice), "TestTOKR500");
}
void DeviceStatusInlineServer::SetReport500Error(const DeviceNav& aDevice, bool aReport)
{
    SetBoolText(KeyOf(aDevice), "TestTOKR500", aReport);
}

QString DeviceStatusInlineServer::GetVehicleInfo(const DeviceNav& aDevice) const
{
    return GetText(KeyOf(aDevice), "vehicle");
}
void DeviceStatusInlineServer::SetVehicleInfo(const DeviceNav& aDevice, const QString& aVehicle)
{
    SetText(KeyOf(aDevice), "vehicle", aVehicle);
}

QString DeviceStatusInlineServer::GetDeviceStatusChanged(const DeviceNav& aDevice) const
{
    return GetText(KeyOf(aDevice), "devicestatuschanged");
}
void DeviceStatusInlineServer::SetDeviceStatusChanged(const DeviceNav& aDevice, const QString& aChanged)
{
    SetText(KeyOf(aDevice), "devicestatuschanged", aChanged);
}

QString DeviceStatusInlineServer::GetDeviceStatusUploadDate(const QString& aMUID) const
{
    return GetText(aMUID, "devicestatusuploaddate");
}
void DeviceStatusInlineServer::SetDeviceStatusUploadDate(const QString& aMUID, const QString& aDate)
{
    SetText(aMUID, "devicestatusuploaddate", aDate);
}

QString DeviceStatusInlineServer::GetStatusId(const QString& aMUID) const
{
    return GetText(aMUID, "statusid");
}
// Stores by device although GetStatusId reads by text. After a store for MUID "ab12" the reader
// has to ask for "AB12", the key GetMUID gives.
void DeviceStatusInlineServer::SetStatusId(const DeviceNav& aDevice, const QString& aStatusId)
{
    SetText(KeyOf(aDevice), "statusid", aStatusId);
}

QString DeviceStatusInlineServer::GetRSID(const QString& aMUID) const { return GetText(aMUID, "rsid"); }
void DeviceStatusInlineServer::SetRSID(const QString& aMUID, const QString& aRSID)
{
    SetText(aMUID, "rsid", aRSID);
}

QString DeviceStatusInlineServer::GetFreeSpaceMemoryCard(const QString& aMUID) const
{
    return GetText(aMUID, "freespacememorycard");
}
void DeviceStatusInlineServer::SetFreeSpaceMemoryCard(const QString& aMUID, const QString& aFreeSpace)
{
    SetText(aMUID, "freespacememorycard", aFreeSpace);
}

QString DeviceStatusInlineServer::PNDSoftwareVersion(const QString& aMUID) const
{
    return GetText(aMUID, "pndsoftwareversion");
}
// The setter shares its name with the getter above; the second argument makes the call a store.
void DeviceStatusInlineServer::PNDSoftwareVersion(const QString& aMUID, const QString& aVersion)
{
    SetText(aMUID, "pndsoftwareversion", aVersion);
}

bool DeviceStatusInlineServer::HasEncryptedJobsChanged(const QString& aMUID) const
{
    return GetBool(aMUID, "encryptedjobschanged");
}
void DeviceStatusInlineServer::SetEncryptedJobsChanged(const QString& aMUID, bool aChanged)
{
    SetBoolText(aMUID, "encryptedjobschanged", aChanged);
}

QString DeviceStatusInlineServer::GetEXT3ImageName(const QString& aMUID) const
{
    return GetText(aMUID, "ext3imagename");
}
void DeviceStatusInlineServer::SetEXT3ImageName(const QString& aMUID, const QString& aName)
{
    SetText(aMUID, "ext3imagename", aName);
}

QByteArray DeviceStatusInlineServer::GetDeviceCertificate(const QString& aMUID) const
{
    // Kept as a variant rather than as text so that the bytes come back unchanged, zero bytes
    // included. An empty array means nothing was stored or an empty one was. The private key and
    // the token below work the same way.
    return GetVariant(aMUID, "devicecertificate").toByteArray();
}
void DeviceStatusInlineServer::SetDeviceCertificate(const QString& aMUID, const QByteArray& aCertificate)
{
    SetVariant(aMUID, "devicecertificate", aCertificate);
}

QByteArray DeviceStatusInlineServer::GetDevicePrivateKey(const QString& aMUID) const
{
    return GetVariant(aMUID, "deviceprivatekey").toByteArray();
}
void DeviceStatusInlineServer::SetDevicePrivateKey(const QString& aMUID, const QByteArray& aKey)
{
    SetVariant(aMUID, "deviceprivatekey", aKey);
}

QByteArray DeviceStatusInlineServer::GetAuthorizationToken(const QString& aMUID) const
{
    return GetVariant(aMUID, "authorizationtoken").toByteArray();
}
void DeviceStatusInlineServer::SetAuthorizationToken(const QString& aMUID, const QByteArray& aToken)
{
    SetVariant(aMUID, "authorizationtoken", aToken);
}

QString DeviceStatusInlineServer::GetDeviceModelName(const QString& aMUID) const
{
    // This is an ordinary child called "name"; it has nothing to do with the root node's own name,
    // which DeviceProperty keeps separately.
    return GetText(aMUID, "name");
}
void DeviceStatusInlineServer::SetDeviceModelName(const QString& aMUID, const QString& aName)
{
    SetText(aMUID, "name", aName);
}

// The names from here to ImagesFileName use mixed case. A raw GetProperty call must spell them
// exactly so: "devicetype" finds nothing.
QString DeviceStatusInlineServer::GetDeviceType(const QString& aMUID) const { return GetText(aMUID, "DeviceType"); }
void DeviceStatusInlineServer::SetDeviceType(const QString& aMUID, const QString& aType)
{
    SetText(aMUID, "DeviceType", aType);
}

QString DeviceStatusInlineServer::GetSerialPrefix(const QString& aMUID) const
{
    return GetText(aMUID, "SerialPrefix");
}
void DeviceStatusInlineServer::SetSerialPrefix(const QString& aMUID, const QString& aPrefix)
{
    SetText(aMUID, "SerialPrefix", aPrefix);
}

// Held as text, as are the width and the install location count below. The store does not check
// that it is a number, so a caller that calculates with it must convert it and handle empty text.
QString DeviceStatusInlineServer::GetScreenHeight(const QString& aMUID) const
{
    return GetText(aMUID, "ScreenHeight");
}
void DeviceStatusInlineServer::SetScreenHeight(const QString& aMUID, const QString& aHeight)
{
    SetText(aMUID, "ScreenHeight", aHeight);
}

QString DeviceStatusInlineServer::GetScreenWidth(const QString& aMUID) const
{
    return GetText(aMUID, "ScreenWidth");
}
void DeviceStatusInlineServer::SetScreenWidth(const QString& aMUID, const QString& aWidth)
{
    SetText(aMUID, "ScreenWidth", aWidth);
}

QString DeviceStatusInlineServer::GetMaxNumberInstallLocations(const QString& aMUID) const
{
    return GetText(aMUID, "MaxNumberInstallLocations");
}
void DeviceStatusInlineServer::SetMaxNumberInstallLocations(const QString& aMUID, const QString& aCount)
{
    SetText(aMUID, "MaxNumberInstallLocations", aCount);
}

QString DeviceStatusInlineServer::GetNavBasePlatformID(const QString& aMUID) const
{
    return GetText(aMUID, "NavBasePlatformID");
}
void DeviceStatusInlineServer::SetNavBasePlatformID(const QString& aMUID, const QString& aId)
{
    SetText(aMUID, "NavBasePlatformID", aId);
}

QString DeviceStatusInlineServer::GetFamilyName(const QString& aMUID) const
{
    return GetText(aMUID, "FamilyName");
}
void DeviceStatusInlineServer::SetFamilyName(const QString& aMUID, const QString& aName)
{
    SetText(aMUID, "FamilyName", aName);
}

QString DeviceStatusInlineServer::GetImagesFileName(const QString& aMUID) const
{
    return GetText(aMUID, "ImagesFileName");
}
void DeviceStatusInlineServer::SetImagesFileName(const QString& aMUID, const QString& aName)
{
    SetText(aMUID, "ImagesFileName", aName);
}

QString DeviceStatusInlineServer::GetUserId(const QString& aMUID) const { return GetText(aMUID, "userid"); }
void DeviceStatusInlineServer::SetUserId(const QString& aMUID, const QString& aUserId)
{
    SetText(aMUID, "userid", aUserId);
}

// Gives 0 both for a group stored as 0 and for a device with no group stored. GetProperty can tell
// them apart, because a missing fact has an invalid value.
int DeviceStatusInlineServer::GetDeviceProductGroup(const DeviceNav& aDevice) const
{
    return GetVariant(KeyOf(aDevice), "deviceproductgroup").toInt();
}
void DeviceStatusInlineServer::SetDeviceProductGroup(const DeviceNav& aDevice, int aGroup)
{
    SetVariant(KeyOf(aDevice), "deviceproductgroup", aGroup);
}

bool DeviceStatusInlineServer::CanIgnoreFailures(const QString& aMUID) const
{
    return GetBool(aMUID, "canignorefailures");
}
void DeviceStatusInlineServer::SetCanIgnoreFailures(const QString& aMUID, bool aCanIgnore)
{
    SetBoolText(aMUID, "canignorefailures", aCanIgnore);
}

bool DeviceStatusInlineServer::IsCancelDownloadsSupported(const QString& aMUID) const
{
    return GetBool(aMUID, "canceldownloads");
}
// Stores by device while its getter takes a text key, so the getter needs the upper-cased MUID
// here too.
void DeviceStatusInlineServer::SetCancelDownloadsSupported(const DeviceNav& aDevice, bool aSupported)
{
    SetBoolText(KeyOf(aDevice), "canceldownloads", aSupported);
}

QString DeviceStatusInlineServer::GetDeviceEnvironment(const DeviceNav& aDevice) const
{
    return GetText(KeyOf(aDevice), "deviceenvironment");
}
void DeviceStatusInlineServer::SetDeviceEnvironment(const DeviceNav& aDevice, const QString& aEnvironment)
{
    SetText(KeyOf(aDevice), "deviceenvironment", aEnvironment);
}

bool DeviceStatusInlineServer::IsNotProductionEnvironment(const QString& aMUID) const
{
    return GetBool(aMUID, "isproductionenvironment");
}
void DeviceStatusInlineServer::SetIsNotProductionEnvironment(const QString& aMUID, bool aNotProduction)
{
    SetBoolText(aMUID, "isproductionenvironment", aNotProduction);
}

bool DeviceStatusInlineServer::ReportPNDUnresponsiveToStats(const DeviceNav& aDevice) const
{
    return GetBool(KeyOf(aDevice), "ReportPNDUnresponsiveToStats");
}
void DeviceStatusInlineServer::SetReportPNDUnresponsiveToStats(const DeviceNav& aDevice, bool aReport)
{
    // Held as a bool variant, not as the text SetBoolText would write; the getter above reads the
    // variant's text form.
    SetVariant(KeyOf(aDevice), "ReportPNDUnresponsiveToStats", aReport);
}

// The class has no named getter for this fact. It is read through GetProperty with an empty path
// and the name "Identified", and comes back as a bool variant.
void DeviceStatusInlineServer::SetIdentified(const QString& aMUID, bool aIdentified)
{
    SetVariant(aMUID, "Identified", aIdentified);
}

// --- application-wide facts ---------------------------------------------

bool DeviceStatusInlineServer::DisableDevicePing() const
{
    // Uses the application's entry, so a change here renews that entry's time and leaves the
    // devices' times alone.
    return GetBool(QString::fromLatin1(kApplicationKey), "DisableDevicePing");
}
void DeviceStatusInlineServer::SetDisableDevicePing(bool aDisable)
{
    SetBoolText(QString::fromLatin1(kApplicationKey), "DisableDevicePing", aDisable);
}

// The caller chooses the entry through aMUID; unlike the ping switch above, the application key is
// not filled in here. An entry without brands gives an empty list.
QStringList DeviceStatusInlineServer::GetSupportedBrands(const QString& aMUID) const
{
    return GetVariant(aMUID, "supportedbrands").toStringList();
}
void DeviceStatusInlineServer::SetSupportedBrands(const QString& aMUID, const QStringList& aBrands)
{
    SetVariant(aMUID, "supportedbrands", aBrands);
}

// --- vehicle and version ------------------------------------------------

QString DeviceStatusInlineServer::GetAttributeFromVehicleInfo(const QString& aVehicleInfo,
                                                              const QString& aAttribute) const
{
    // The class name in these lines is spelled as the log readers know it.
    static const char* const kFunction = "DeviceStatusInlineSever::GetAttributeFromVehicleInfo";
    QString result;
    if (aVehicleInfo.isEmpty()) {
        RD_INFO_AS(kFunction, QStringLiteral("Vehicle info value is empty"));
    } else {
        BoundedXmlReader reader(aVehicleInfo);
        while (!reader.atEnd()) {
            reader.readNext();
            // Stops at the first malformed spot but keeps what was found before it: text that
            // breaks off after a complete vehicle start tag still yields that tag's attribute.
            if (reader.hasError())
                break;
            // Matches at any depth, with the case as written. Each match overwrites the result, so
            // with brand="A" on the first vehicle element and no brand on the second, the answer
            // is empty, not "A".
            if (reader.isStartElement() && reader.name() == QLatin1String("vehicle"))
                result = reader.attributes().value(aAttribute).toString();
        }
    }
    RD_INFO_AS(kFunction, QStringLiteral("GetAttributeFromVehicleInfo theretval is %1").arg(result));
    return result;
}

QString DeviceStatusInlineServer::GetVehicleBrand(const QString& aVehicleInfo) const
{
    return GetAttributeFromVehicleInfo(aVehicleInfo, QStringLiteral("brand"));
}

QString DeviceStatusInlineServer::GetVehicleOEM(const QString& aVehicleInfo) const
{
    return GetAttributeFromVehicleInfo(aVehicleInfo, QStringLiteral("oem"));
}

QString DeviceStatusInlineServer::GetVehicleModel(const QString& aVehicleInfo) const
{
    return GetAttributeFromVehicleInfo(aVehicleInfo, QStringLiteral("model"));
}

// Copies the stored description out under the lock, then parses it without the lock. The text is
// parsed and logged anew on each call. A device with no description has an empty brand and gives
// false.
bool DeviceStatusInlineServer::IsKestrinDevice(const DeviceNav& aDevice) const
{
    return GetVehicleBrand(GetVehicleInfo(aDevice)).compare(QLatin1String("Kestrin"), Qt::CaseInsensitive) == 0;
}

// Accepts exactly three characters with the first dot in the middle: "2.5" gives 2 and "x.5" gives
// -1. Longer text such as "2.10" does not fit the form and falls back to 1.
int DeviceStatusInlineServer::GetVersionMajor(const QString& aVersion)
{
    if (aVersion.size() == 3 && aVersion.indexOf(QLatin1Char('.')) == 1)
        return aVersion.at(0).digitValue();
    return 1;
}

// Tests the same form as GetVersionMajor, so both fall back together and "2.10" reads as 1 and 0,
// not as a mix. "2.5" gives 5 and "2.x" gives -1. Keep the two conditions identical.
int DeviceStatusInlineServer::GetVersionMinor(const QString& aVersion)
{
    if (aVersion.size() == 3 && aVersion.indexOf(QLatin1Char('.')) == 1)
        return aVersion.at(2).digitValue();
    return 0;
}
