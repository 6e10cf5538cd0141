#pragma once

#include "DeviceWebServerDizidovor.h"
#include "NavLinkManagerBase.h"
#include "ProductTable.h"
#include "RelayAgentWorker.h"

#include <QPointer>
#include <QRecursiveMutex>
#include <QString>

class DownloadFileCache;
class Nav34WebServerDizidovor;
class QThread;
class RegisteredTimer;

// The device manager of network-attached devices of protocols 3 and 4
// (device group 0x564C). For its device it owns a connector to the device's
// web server (Nav34WebServerDizidovor) and, for a device with an address
// that is not the test emulator, a relay worker on a thread of its own
// (RelayAgentWorker) that keeps the device's reverse relay.
//
// The manager, its connector and its timers live on the thread that made it.
// The worker reaches the manager through queued signals and through an
// EthernetManagerDelegate, from the worker's thread. The state the delegate
// reaches (the device record, the connected-to-service flag, the rescue flag
// in the status store) is guarded by one recursive mutex, which the delegate
// and the manager's own operations on that state take. The manager never
// holds it while it blocks in stopping the worker.
class NavLinkManager : public NavLinkManagerBase
{
    Q_OBJECT

public:
    static constexpr unsigned long kDeviceGroup = ProductTable::kLink;

    // The manager's delays, production values by default; tests shorten them.
    struct Timings
    {
        int scheduleStopMs = 100;      // worker asked to stop the device
        int stopThreadMs = 100;        // worker's agent ended
        int deviceEnvDelayMs = 500;    // protocol-3 device environment
        int threadWaitMs = 10000;      // relay thread's end after the stop
        DeviceWebServerDizidovor::Timings connector;
        RelayAgentWorker::Timings worker;
        int pingTimeoutMs = PingNavEthernetDevice::kTimeoutMs;
    };

    NavLinkManager(const DeviceNav& aDevice, QObject* aParent = nullptr);
    ~NavLinkManager() override;

    void SetTimings(const Timings& aTimings) { iTimings = aTimings; }

    // --- NavUnitManager ------------------------------------------------------
    void SendTrigger(bool aFirst, bool aSecond) override;
    void SendJobStatusRequest() override;
    void SendProgressRequest() override;
    bool IsDizidovedToCK() const override;
    bool IsDeviceDetected() const override;
    bool IsDeviceReady() const override;
    bool IsDeviceStopped() const override;
    void StartDevice(NetworkAccessManager* aNetworkAccess, bool aUseProxy, DownloadFileCache* aCache,
                     const IniFile& aPreferences) override;
    bool StopDevice(bool aFlag) override;
    unsigned long DeviceManagerId() const override;
    int StatusErrorCode() override;
    bool IsBusy() const override;
    void SendDizidovionPing() const override;
    void TestDeviceEthernetUp() const override;
    using NavUnitManager::StatusErrorCode;

    // --- device state --------------------------------------------------------
    bool IsPNDProxyCallInProgress() const;
    // new = on OR (current AND NOT replace); addUrlFilters on a change.
    void SetRescueMode(bool aOn, bool aReplace);
    void UpdatePerfInfo();

    void SendProgressUpdateRequest();
    void SendSayHello();
    void SendSettings();
    void SendGoodbye();

    // The connector (null when there is none); tests and the benchmark look
    // at it.
    Nav34WebServerDizidovor* WebServerDizidovor() const { return iWebServerDizidovor; }
    QThread* RelayThread() const { return iRelayThread; }
    int ReverseProxyPort() const { return iReverseProxyPort; }

    static const char* const kAnyIPAddressProperty; // "AnyIPAddress"

signals:
    void requestProxyStatus();
    void stopAgentWorker();
    void authenticationSubstitutionTokenRequest(const QByteArray& aRequest);
    void associate(const QString& aUsername);
    void stopDeviceResponsiveTimer();
    void clearRequests();
    void requestProgress();
    void addUrlFilters(bool aEnabled, const QString& aMuid);

private slots:
    void onReportDeviceNotResponding(bool aDizidovedToCK);
    void onAssociate(const QString& aUsername) override;
    void onAuthenticationSubstitutionTokenRequest(const QByteArray& aRequest) override;
    void onDeviceStatusPing() override;
    void onCKHello(const QString& aMuid);
    void onGoodbye();
    void onAgentStopped();
    void onDizidovedToCK(bool aDizidoved);
    void onScheduleStopDevice();
    void onTimerScheduleStopDevice();
    void onTimerScheduleStopThread();
    void onSendCKHello();
    void onDeviceBusy(bool aBusyState);
    void onDeviceStateInstalling();
    void onDeviceEnv(const QString& aDeviceEnv);
    void onTimerEmitDeviceEnv();
    void onPNDPingDizidoved();
    void onPNDPingNoDizidovion();
    void onPNDPingDisconnected();
    void onRenewDHCPLease();

private:
    void StartWebServerComs(bool aUseProxy);
    void StartRelayAgent();
    void DizidovedToPND();
    void StopRelayAgent();
    // Forgets the connector, cuts its connections, stops its queue and hands
    // it to deferred deletion.
    void DisposeOfDizidovor(Nav34WebServerDizidovor* aDizidovor);
    void ReleaseNetworkAccessManager();

    NetworkAccessManager* iNetworkAccessManager = nullptr;
    Nav34WebServerDizidovor* iWebServerDizidovor = nullptr;
    bool iDizidovedToCK = false;
    QString iDeviceEnv;
    int iReverseProxyPort = 3129;
    DownloadFileCache* iDownloadFileCache = nullptr;
    bool iRelayAgentDisabled = false;
    QThread* iRelayThread = nullptr;
    // The worker of iRelayThread, only to cut the manager's connections to
    // it; never used across the thread otherwise.
    QObject* iRelayWorker = nullptr;
    QPointer<RegisteredTimer> iStopDeviceTimer;
    bool iProxyCallInProgress = false;
    Timings iTimings;
};
