#pragma once

#include "DeviceWebServerDizidovor.h"
#include "NavLinkManagerBase.h"
#include "ProductTable.h"
#include "RelayAgentWorker.h"

#include <QString>

class DownloadFileCache;
class Nav34WebServerDizidovor;
class QThread;

// The device manager of network-attached devices of protocols 3 and 4
// (device group 0x564C). For its device it owns a connector to the device's
// web server (Nav34WebServerDizidovor) and, for a device with an address
// that is not the test emulator, a relay worker on a thread of its own
// (RelayAgentWorker) that keeps the device's reverse relay. The stop of the
// service is the one every network-device manager shares
// (NavLinkManagerBase), with this manager's wording.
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
    bool IsDeviceDetected() const override;
    bool IsDeviceStopped() const override;
    void StartDevice(NetworkAccessManager* aNetworkAccess, bool aUseProxy, DownloadFileCache* aCache,
                     const IniFile& aPreferences) override;
    unsigned long DeviceManagerId() const override;
    int StatusErrorCode() override;
    bool IsBusy() const override;
    void SendDizidovionPing() const override;
    void TestDeviceEthernetUp() const override;
    using NavUnitManager::StatusErrorCode;

    // --- device state --------------------------------------------------------
    bool IsPNDProxyCallInProgress() const;
    void UpdatePerfInfo();

    void SendProgressUpdateRequest();
    void SendSayHello();
    void SendSettings();
    void SendGoodbye() override;

    // The connector (null when there is none); tests and the benchmark look
    // at it.
    Nav34WebServerDizidovor* WebServerDizidovor() const { return iWebServerDizidovor; }
    QThread* RelayThread() const { return iRelayThread; }
    int ReverseProxyPort() const { return iReverseProxyPort; }

signals:
    void requestProxyStatus();
    void authenticationSubstitutionTokenRequest(const QByteArray& aRequest);
    void associate(const QString& aUsername);
    void requestProgress();

protected:
    // "Stop relay agent.", then StopRelayAgent.
    void StopRelay() override;
    // "removing web server connector", and the connector goes.
    void DropConnector() override;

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
    void StopRelayAgent() { StopRelayWorkerAs("StopRelayAgent", iTimings.threadWaitMs); }
    // Forgets the connector, cuts its connections, stops its queue and hands
    // it to deferred deletion.
    void DisposeOfDizidovor(Nav34WebServerDizidovor* aDizidovor);
    void ReleaseNetworkAccessManager();

    Nav34WebServerDizidovor* iWebServerDizidovor = nullptr;
    QString iDeviceEnv;
    int iReverseProxyPort = 3129;
    DownloadFileCache* iDownloadFileCache = nullptr;
    bool iProxyCallInProgress = false;
    Timings iTimings;
};
