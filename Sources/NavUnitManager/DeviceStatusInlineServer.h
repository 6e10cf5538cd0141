#pragma once

#include "DeviceProperty.h"
#include "ICaretakerInstance.h"
#include "NavUnitManagerExport.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <shared_mutex>

class DeviceNav;

// The process-wide store of facts about devices that the libraries and
// plug-ins hand to each other. One entry per MUID, and "CK" for the
// application as a whole; an entry is a property tree plus the local time of
// its last change. Storing a value equal to the stored one (same kind, same
// variant type, equal value) keeps that time.
//
// Keys are MUIDs: one or more ASCII letters or digits. A store under any
// other key (empty, or with other characters) is refused with a warning line
// and writes nothing. Keys from a device record are its MUID upper-cased;
// texts are taken as passed.
//
// It is registered in the singleton hook as "CaretakerApplication".
//
// Threads: the main thread and the relay worker threads of the network
// device managers use it at once. Every operation but Delete may be called
// from any thread; each one is atomic on its own (a get sees a store either
// wholly or not at all) and hands back copies, never references into the
// store. A read followed by a store is not atomic as a pair: a caller that
// derives a value from the stored one keeps its own lock around both. The
// store emits no signals and calls back into no caller; its lock is held
// only while the map and the trees are touched (the property tree's line
// for a path that names no node is logged under it). Delete, and so the
// singleton hook's end of the process, must come after every other thread
// has stopped using the store.
class NAVUNITMANAGER_EXPORT DeviceStatusInlineServer : public ICaretakerInstance
{
public:
    struct DeviceStatus
    {
        DeviceProperty root;
        QDateTime lastModified;
    };

    ~DeviceStatusInlineServer() override;

    // The process-wide store, made on first use. The singleton hook must be
    // installed before.
    static DeviceStatusInlineServer* GetInstance();
    // Clears the store, deletes the process-wide instance and forgets it.
    void Delete() override;
    void Clear();

    DeviceProperty GetProperty(const QString& aKey, const QString& aPath, const QString& aName) const;
    void SetProperty(const QString& aKey, const QString& aPath, const DeviceProperty& aProperty);
    QDateTime GetLastModified(const QString& aKey) const;

    // The key of the device's entry: its MUID, upper-cased.
    static QString GetMUID(const DeviceNav& aDevice);
    DeviceProperty GetProperty(const DeviceNav& aDevice, const QString& aPath, const QString& aName) const;
    void SetProperty(const DeviceNav& aDevice, const QString& aPath, const DeviceProperty& aProperty);
    QDateTime GetLastModified(const DeviceNav& aDevice) const;

    // Per-device facts.
    QString GetIPAddress(const DeviceNav& aDevice) const;
    void SetIPAddress(const DeviceNav& aDevice, const QString& aAddress);
    bool IsInRescueMode(const DeviceNav& aDevice) const;
    void SetRescueMode(const DeviceNav& aDevice, bool aRescue);
    bool IsPersonalContentEnabled(const DeviceNav& aDevice) const;
    void SetPersonalContentEnabled(const DeviceNav& aDevice, bool aEnabled);
    bool IsFindUpdatesEnabled(const DeviceNav& aDevice) const;
    void SetFindUpdatesEnabled(const DeviceNav& aDevice, bool aEnabled);
    bool Report500Error(const DeviceNav& aDevice) const;
    void SetReport500Error(const DeviceNav& aDevice, bool aReport);
    QString GetVehicleInfo(const DeviceNav& aDevice) const;
    void SetVehicleInfo(const DeviceNav& aDevice, const QString& aVehicle);
    QString GetDeviceStatusChanged(const DeviceNav& aDevice) const;
    void SetDeviceStatusChanged(const DeviceNav& aDevice, const QString& aChanged);
    QString GetDeviceStatusUploadDate(const QString& aMUID) const;
    void SetDeviceStatusUploadDate(const QString& aMUID, const QString& aDate);
    QString GetStatusId(const QString& aMUID) const;
    void SetStatusId(const DeviceNav& aDevice, const QString& aStatusId);
    QString GetRSID(const QString& aMUID) const;
    void SetRSID(const QString& aMUID, const QString& aRSID);
    QString GetFreeSpaceMemoryCard(const QString& aMUID) const;
    void SetFreeSpaceMemoryCard(const QString& aMUID, const QString& aFreeSpace);
    QString PNDSoftwareVersion(const QString& aMUID) const;
    void PNDSoftwareVersion(const QString& aMUID, const QString& aVersion);
    bool HasEncryptedJobsChanged(const QString& aMUID) const;
    void SetEncryptedJobsChanged(const QString& aMUID, bool aChanged);
    QString GetEXT3ImageName(const QString& aMUID) const;
    void SetEXT3ImageName(const QString& aMUID, const QString& aName);
    QByteArray GetDeviceCertificate(const QString& aMUID) const;
    void SetDeviceCertificate(const QString& aMUID, const QByteArray& aCertificate);
    QByteArray GetDevicePrivateKey(const QString& aMUID) const;
    void SetDevicePrivateKey(const QString& aMUID, const QByteArray& aKey);
    QByteArray GetAuthorizationToken(const QString& aMUID) const;
    void SetAuthorizationToken(const QString& aMUID, const QByteArray& aToken);
    QString GetDeviceModelName(const QString& aMUID) const;
    void SetDeviceModelName(const QString& aMUID, const QString& aName);
    QString GetDeviceType(const QString& aMUID) const;
    void SetDeviceType(const QString& aMUID, const QString& aType);
    QString GetSerialPrefix(const QString& aMUID) const;
    void SetSerialPrefix(const QString& aMUID, const QString& aPrefix);
    QString GetScreenHeight(const QString& aMUID) const;
    void SetScreenHeight(const QString& aMUID, const QString& aHeight);
    QString GetScreenWidth(const QString& aMUID) const;
    void SetScreenWidth(const QString& aMUID, const QString& aWidth);
    QString GetMaxNumberInstallLocations(const QString& aMUID) const;
    void SetMaxNumberInstallLocations(const QString& aMUID, const QString& aCount);
    QString GetNavBasePlatformID(const QString& aMUID) const;
    void SetNavBasePlatformID(const QString& aMUID, const QString& aId);
    QString GetFamilyName(const QString& aMUID) const;
    void SetFamilyName(const QString& aMUID, const QString& aName);
    QString GetImagesFileName(const QString& aMUID) const;
    void SetImagesFileName(const QString& aMUID, const QString& aName);
    QString GetUserId(const QString& aMUID) const;
    void SetUserId(const QString& aMUID, const QString& aUserId);
    int GetDeviceProductGroup(const DeviceNav& aDevice) const;
    void SetDeviceProductGroup(const DeviceNav& aDevice, int aGroup);
    bool CanIgnoreFailures(const QString& aMUID) const;
    void SetCanIgnoreFailures(const QString& aMUID, bool aCanIgnore);
    bool IsCancelDownloadsSupported(const QString& aMUID) const;
    void SetCancelDownloadsSupported(const DeviceNav& aDevice, bool aSupported);
    QString GetDeviceEnvironment(const DeviceNav& aDevice) const;
    void SetDeviceEnvironment(const DeviceNav& aDevice, const QString& aEnvironment);
    // Stored under "isproductionenvironment": true means NOT production.
    bool IsNotProductionEnvironment(const QString& aMUID) const;
    void SetIsNotProductionEnvironment(const QString& aMUID, bool aNotProduction);
    bool ReportPNDUnresponsiveToStats(const DeviceNav& aDevice) const;
    void SetReportPNDUnresponsiveToStats(const DeviceNav& aDevice, bool aReport);
    void SetIdentified(const QString& aMUID, bool aIdentified);

    // Application-wide facts (entry "CK").
    bool DisableDevicePing() const;
    void SetDisableDevicePing(bool aDisable);
    QStringList GetSupportedBrands(const QString& aMUID) const;
    void SetSupportedBrands(const QString& aMUID, const QStringList& aBrands);

    // Attributes of the "vehicle" element of a vehicle description (the last
    // such element wins); empty when missing.
    QString GetAttributeFromVehicleInfo(const QString& aVehicleInfo, const QString& aAttribute) const;
    QString GetVehicleBrand(const QString& aVehicleInfo) const;
    QString GetVehicleOEM(const QString& aVehicleInfo) const;
    QString GetVehicleModel(const QString& aVehicleInfo) const;
    bool IsKestrinDevice(const DeviceNav& aDevice) const;

    // Parts of a protocol version "d.d": the digit's value (-1 when it is no
    // digit); any other text gives 1 and 0.
    static int GetVersionMajor(const QString& aVersion);
    static int GetVersionMinor(const QString& aVersion);

    static const char* const kApplicationKey;

private:
    DeviceStatusInlineServer();
    DeviceStatusInlineServer(const DeviceStatusInlineServer&) = delete;
    DeviceStatusInlineServer& operator=(const DeviceStatusInlineServer&) = delete;

    // The key for a device: GetMUID when the MUID is valid, else the MUID
    // as it is (refused by every store).
    static QString KeyOf(const DeviceNav& aDevice);
    QString GetText(const QString& aKey, const char* aName) const;
    void SetText(const QString& aKey, const char* aName, const QString& aValue);
    bool GetBool(const QString& aKey, const char* aName) const;
    void SetBoolText(const QString& aKey, const char* aName, bool aValue);
    QVariant GetVariant(const QString& aKey, const char* aName) const;
    void SetVariant(const QString& aKey, const char* aName, const QVariant& aValue);

    // Guards statusMap and every entry in it: shared for gets, exclusive
    // for stores and Clear.
    mutable std::shared_mutex statusLock;
    QMap<QString, DeviceStatus*> statusMap;

    static std::atomic<DeviceStatusInlineServer*> sInstance;
};
