#pragma once

#include "DeviceException.h"
#include "DeviceNav.h"
#include "DeviceState.h"
#include "NavUnitManagerExport.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class DownloadFileCache;
class EthernetGarbageCollector;
class IniFile;
class NetworkAccessManager;

// The abstract device manager: the object that talks to one connected device
// for the core manager. The device-manager plug-ins implement it; the device
// factory hands them out.
class NAVUNITMANAGER_EXPORT NavUnitManager : public QObject
{
    Q_OBJECT
public:
    explicit NavUnitManager(QObject* aParent = nullptr);
    ~NavUnitManager() override;

    virtual void SendTrigger(bool aFirst, bool aSecond) = 0;
    virtual void SendJobStatusRequest() = 0;
    virtual void SendProgressRequest() = 0;
    virtual bool IsDizidovedToCK() const = 0;
    virtual const DeviceNav& Device() const = 0;
    virtual void UpdateDevice(const DeviceNav& aDevice) = 0;
    virtual void SetName(const QString& aName) = 0;
    virtual void SetState(DeviceState aState) = 0;
    virtual bool IsDeviceDetected() const = 0;
    virtual bool IsDeviceReady() const = 0;
    virtual bool IsDeviceStopped() const = 0;
    virtual void StartDevice(NetworkAccessManager* aNetworkAccess, bool aFlag, DownloadFileCache* aCache,
                             const IniFile& aPreferences) = 0;
    virtual bool StopDevice(bool aFlag) = 0;
    // The product id of the manager's device group.
    virtual unsigned long DeviceManagerId() const = 0;
    virtual int StatusErrorCode() = 0;

    virtual bool HasExceptionPending() const;
    // Busy while the connected device uploads or installs.
    virtual bool IsBusy() const;
    virtual void SendDizidovionPing() const;
    virtual void IdentifyDevice(const QString& aMUID, const IniFile& aPreferences);
    virtual void UpdateDevicePreferences(const IniFile& aPreferences);
    virtual void HandleDeviceException(DeviceException aException);
    virtual bool StartPcmi();
    virtual void StopPcmi();
    // Empty but not null by default.
    virtual QString GetPcmiUrl() const;
    virtual bool RefreshDeviceStatusBeforeTrigger() const;
    virtual bool IsManagerBusy() const;
    // The vehicle XML fragment; null by default.
    virtual QString CreateXMLData(const QString& aBrand, const QString& aModel, const QString& aOEM);
    virtual void TestDeviceEthernetUp() const;

    // The device record's MUID, upper-cased.
    QString MUID() const;
    bool IsDizidoved() const;
    DeviceState State() const;
    // The largest "statuscode" of the "job" elements of a job-status
    // document when above 10000, else 10000.
    quint32 StatusErrorCode(const QByteArray& aResponse) const;
    // True, with a debug line, when the MUID from the device's hello differs
    // (case-sensitively) from the record's.
    bool HasMuidChanged(const QString& aHelloMUID);
    // Hands the object over for deferred deletion.
    void AddToGarbage(QObject* aObject);

    // The record's device group (ProductTable: 0x5456 is grouped under
    // 0x564C; an unknown product id is its own group).
    static unsigned long DeviceGroup(const DeviceNav& aDevice);
    // One or more ASCII letters or digits, nothing else.
    static bool IsValidMUID(const QString& aMUID);
    static bool HasValidMUID(const DeviceNav& aDevice);

    // How long the garbage waits before the collector goes (3000 ms). Tests
    // shorten it.
    static void SetGarbageCleanUpDelay(int aMilliseconds);
    static int GarbageCleanUpDelay();

signals:
    void helloResentToPND();
    void trigger();
    void status(const QByteArray& aResponse);
    void progress(const QByteArray& aResponse);
    void proxyStatus(const QByteArray& aResponse);
    void hello();
    void goodbye();
    void unresponsive(const DeviceState& aDeviceState);
    void association(bool aSuccess);
    void authenticationSubstitutionTokenResponse(int aStatusCode, const QByteArray& aResponse);
    void identified(bool isDetected);
    void resendTrigger();
    void processedPrepareXML(bool aProcessed);
    void deviceStateChanged(const DeviceNav& aDevice);
    void pleaseReconnectDevice();
    void requestRestoreImage(const QString& aDate);
    void requestRestartUnitDetection();
    void requestRestartInstallation();
    void connectionPingResponse(bool aValidIP);
    void showFileInBrowser(const QString& aFilePath);
    void requestUserLogin();
    void deviceEnv(const QString& aDeviceEnv);
    void jobListPeek(const QString& aDeviceODSURL);
    void renewDHCPLease();
    void deviceCancelDownloadsResult(bool aSuccess);
    // The device reported with unresponsive() answers again, by the rule of
    // the manager's connection to it (not by any one document it sends).
    // After the signals above, so that theirs keep their meta-object places.
    void answersAgain();

private slots:
    void onGarbageCleanUp();
    virtual void onAssociate(const QString& aUserName);
    virtual void onAuthenticationSubstitutionTokenRequest(const QByteArray& aRequest);
    virtual void onDeviceStatusPing();
    virtual void onAuthorizationTokenRecieved(const QByteArray& aToken);

private:
    EthernetGarbageCollector* iGarbageCollector;
};
