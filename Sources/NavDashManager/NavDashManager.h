#pragma once

#include "Ext3Thread.h"
#include "NavUnitManager.h"

#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>

class CKDir;
class DeviceNavInDashV3;
struct ReadOnlyCardInfo;
struct RemovableStorageInfo;

// The device manager of in-dash units (product 0x1000): car units known only
// by their memory card, which holds the navigation file system as an ext3
// image in numbered part files ("VORLIX.000", "VORLIX.001", ...).
//
// The road of one unit, everything on the main thread but the check (and the
// reading of a write-protected card, which the check thread does too):
//   IdentifyDevice   state Dizidoving, check thread started (Ext3Thread)
//   check ended      onExt3ThreadFinished: for a valid image the card is
//                    mounted, its identification files and brand are read,
//                    and the identity goes to the device record and the
//                    status store; identified(true) for an identified card,
//                    or state Disconnected / Broken
//   StartDevice      hello() at once
//   StopDevice(true) interrupts a running check; goodbye() once its end has
//                    been handled (the answer true says one will follow)
//
// Card files are outside input: every file read is bounded (64 KiB for the
// ".dat" and ".xml" files, 1 MiB for "statusid.enc"); a longer file counts
// as unreadable. The card is unmounted on every way out of the
// identification. Destroying the manager while a check runs interrupts the
// check and waits for the thread's end.
class NavDashManager : public NavUnitManager
{
    Q_OBJECT

public:
    static constexpr unsigned long kProductId = 0x1000;
    // The one error code of the plug-in: a write-protected card whose image
    // cannot even be mounted read-only.
    static constexpr unsigned int kErrorReadOnlyCard = 0x0500003d;
    static constexpr qint64 kMaxCardFileBytes = 64 * 1024;
    static constexpr qint64 kMaxStatusIdBytes = 1024 * 1024;

    NavDashManager(const DeviceNav& aDevice, QObject* aParent,
                   const Ext3Thread::Settings& aCheck = Ext3Thread::Settings());
    ~NavDashManager() override;

    void SendTrigger(bool aFirst, bool aSecond) override;
    void SendJobStatusRequest() override;
    void SendProgressRequest() override;
    bool IsDizidovedToCK() const override;
    const DeviceNav& Device() const override;
    void UpdateDevice(const DeviceNav& aDevice) override;
    void SetName(const QString& aName) override;
    void SetState(DeviceState aState) override;
    bool IsDeviceDetected() const override;
    bool IsDeviceReady() const override;
    bool IsDeviceStopped() const override;
    void StartDevice(NetworkAccessManager* aNetworkAccess, bool aFlag, DownloadFileCache* aCache,
                     const IniFile& aPreferences) override;
    bool StopDevice(bool aFlag) override;
    unsigned long DeviceManagerId() const override;
    int StatusErrorCode() override;
    bool HasExceptionPending() const override;
    void IdentifyDevice(const QString& aLastDizidovedDevice, const IniFile& aPreferences) override;
    bool IsManagerBusy() const override;
    QString CreateXMLData(const QString& aBrand, const QString& aModel, const QString& aOEM) override;

    // Asks a running check to stop; whether a check thread was held.
    bool SetInterrupted();
    // Unlocks the image's parts and mounts the image read-write; the volume
    // name, or empty.
    QString MountEXT3(const QString& aImagePath);
    // Unmounts the volume and locks the parts again; when the image is gone,
    // only forgets the volume.
    void UnmountEXT3(const QString& aImagePath, const QString& aVolumeId);
    QString GetExt3ImagePath() const;

    // The identification of a checked card: 0 interrupted or failed, 1
    // identified, 2 not identified, 3 no image, 4 the image did not mount.
    int ReadDeviceIdentification(RemovableStorageInfo& aInfo);
    // A card file, at most aMaxBytes of it; empty when it cannot be opened or
    // is longer.
    QByteArray ReadContent(const QString& aPath, qint64 aMaxBytes = kMaxCardFileBytes) const;
    // "statusid.enc" of the folder in Base64; null when it does not exist.
    QString ReadStatusIdEncFileContents(CKDir& aDir);

    // Who a write-protected card is, from a read-only mount of its image:
    // the MUID, the unit folder, the brand and whether it is supported. Runs
    // on the check thread (it touches no state of the manager); the volume is
    // unmounted again before it returns.
    ReadOnlyCardInfo ReadReadOnlyCard(const QString& aImage);

    // Brand, model and OEM of a "brand.xml".
    QString ReadVehicleInfo(const QString& aPath, QString& aModel, QString& aOEM);
    bool IsDeviceBrandMatching(const QString& aMUID, const QString& aRoot, const QString& aBrand);
    bool MatchVehicleBrandSDCard(const QString& aCardBrand, const QString& aSupportedBrand);

private slots:
    void onExt3ThreadFinished();
    void onChangeDeviceState(DeviceState aState);

private:
    // The card whose parts cannot be unlocked: what the check thread read of
    // it from a read-only mount becomes a device state (onExt3ThreadFinished).
    void HandleReadOnlyCard(const ReadOnlyCardInfo& aCard);
    void CheckInterruption() const;
    // The MUID as read, trimmed (the unit folder's name).
    static QString MuidText(const QByteArray& aBytes);

    DeviceNavInDashV3* iDevice;
    Ext3Thread* iExt3Thread;
    QRecursiveMutex iIdentifyMutex;
    bool iStarted;
    bool iInterrupted;
    QString iLastDizidovedDevice;
    const Ext3Thread::Settings iCheckSettings;
};
