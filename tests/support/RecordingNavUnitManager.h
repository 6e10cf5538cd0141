#pragma once

// RecordingNavUnitManager: a device manager for the core manager's tests. It
// keeps a copy of its device record, answers the questions the core manager
// asks with values the test sets, and records every call it gets, in order,
// as a text ("StartDevice(proxy=1, cache=1)", "StopDevice(1)", ...). Its
// signals are the interface's own, so a test raises them directly:
//
//     DeviceNav* record = DeviceNavFactory::CreateDevice("AB12", "/dev/x", 0x564C);
//     RecordingNavUnitManager manager(*record, 0x564C);
//     manager.ready = false;
//     ... hand it to the core manager (its factory, or a test peer) ...
//     emit manager.deviceEnv("http://host");
//     QCOMPARE(manager.calls, QStringList{"StopDevice(1)"});
//
// The group (DeviceManagerId) is given at construction: 0x564C protocol 3/4,
// 0x5A01 protocol 5, 0x5A05 protocol 6, 0x1000 in-dash unit.

#include "NavUnitManager.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class RecordingNavUnitManager : public NavUnitManager
{
    Q_OBJECT

public:
    explicit RecordingNavUnitManager(const DeviceNav& aDevice, unsigned long aGroup = 0x564C,
                                     QObject* aParent = nullptr);
    ~RecordingNavUnitManager() override;

    // --- what the manager answers -------------------------------------------
    bool ready = true;         // IsDeviceReady
    bool detected = true;      // IsDeviceDetected
    bool stopped = false;      // IsDeviceStopped
    bool talking = false;      // IsDizidovedToCK
    bool managerBusy = false;  // IsManagerBusy
    bool stopResult = true;    // StopDevice's result
    int statusErrorCode = 0;   // StatusErrorCode
    QString pcmiUrl;           // GetPcmiUrl

    // --- what it was asked ----------------------------------------------------
    QStringList calls;
    // The arguments of each StartDevice, in order.
    struct Start
    {
        NetworkAccessManager* networkAccess = nullptr;
        bool useProxy = false;
        DownloadFileCache* cache = nullptr;
        QString preferencesFile;
    };
    QList<Start> starts;

    void SendTrigger(bool aJobsWaiting, bool aCancelDownloads) override;
    void SendJobStatusRequest() override;
    void SendProgressRequest() override;
    bool IsDizidovedToCK() const override { return talking; }
    const DeviceNav& Device() const override { return *iDevice; }
    void UpdateDevice(const DeviceNav& aDevice) override;
    void SetName(const QString& aName) override;
    void SetState(DeviceState aState) override;
    bool IsDeviceDetected() const override { return detected; }
    bool IsDeviceReady() const override { return ready; }
    bool IsDeviceStopped() const override { return stopped; }
    void StartDevice(NetworkAccessManager* aNetworkAccess, bool aUseProxy, DownloadFileCache* aCache,
                     const IniFile& aPreferences) override;
    bool StopDevice(bool aGoodbye) override;
    unsigned long DeviceManagerId() const override { return iGroup; }
    int StatusErrorCode() override { return statusErrorCode; }
    using NavUnitManager::StatusErrorCode;
    void UpdateDevicePreferences(const IniFile& aPreferences) override;
    bool StartPcmi() override;
    void StopPcmi() override;
    QString GetPcmiUrl() const override { return pcmiUrl; }
    bool IsManagerBusy() const override { return managerBusy; }

public slots:
    void onDeviceStatusPing() override;

private:
    std::unique_ptr<DeviceNav> iDevice;
    unsigned long iGroup;
};
