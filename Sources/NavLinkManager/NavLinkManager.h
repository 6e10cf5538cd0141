#pragma once

#include "DeviceWebServerDizidovor.h"
#include "NavLinkManagerBase.h"
#include "ProductTable.h"
#include "RelayAgentWorker.h"

#include <QString>

class DownloadFileCache;
class Nav34WebServerDizidovor;

// The device manager of network-attached devices of protocols 3 and 4
// (device group 0x564C). For its device it owns a connector to the device's
// web server (Nav34WebServerDizidovor) and, for a device with an address
// that is not the test emulator, a relay worker on a thread of its own
// (RelayAgentWorker) that keeps the device's reverse relay. What every
// network-device manager does alike (the connector's and the worker's common
// wiring, the stop of the service, hello, goodbye and silence) is
// NavLinkManagerBase's, with this manager's wording; this class adds the
// protocol-3/4 requests, the API-version test after a hello, the delayed
// device environment, the busy flag and the link ping.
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
    struct Timings : NavLinkManagerBase::Timings
    {
        int deviceEnvDelayMs = 500; // protocol-3 device environment
        int pingTimeoutMs = PingNavEthernetDevice::kTimeoutMs;
    };

    NavLinkManager(const DeviceNav& aDevice, QObject* aParent = nullptr);
    ~NavLinkManager() override;

    void SetTimings(const Timings& aTimings);

    // --- NavUnitManager ------------------------------------------------------
    void SendTrigger(bool aFirst, bool aSecond) override;
    void SendJobStatusRequest() override;
    void SendProgressRequest() override;
    bool IsDeviceDetected() const override;
    void StartDevice(NetworkAccessManager* aNetworkAccess, bool aUseProxy, DownloadFileCache* aCache,
                     const IniFile& aPreferences) override;
    unsigned long DeviceManagerId() const override;
    int StatusErrorCode() override;
    bool IsBusy() const override;
    void SendDizidovionPing() const override;
    using NavUnitManager::StatusErrorCode;

    // --- device state --------------------------------------------------------
    bool IsPNDProxyCallInProgress() const;
    void UpdatePerfInfo();

    void SendProgressUpdateRequest();
    void SendSayHello();
    void SendSettings();

    // The connector (null when there is none); tests and the benchmark look
    // at it.
    Nav34WebServerDizidovor* WebServerDizidovor() const;
    int ReverseProxyPort() const { return iReverseProxyPort; }

signals:
    void authenticationSubstitutionTokenRequest(const QByteArray& aRequest);
    void associate(const QString& aUsername);
    void requestProgress();

protected:
    DeviceWebServerDizidovor* CreateConnector(
        const DeviceWebServerDizidovor::RemoteAccessDetails& aDetails) override;
    // The protocol-3/4 connector's own signals and slots.
    void WireConnector(DeviceWebServerDizidovor* aConnector) override;
    IDeviceManagerDelegate* CreateDelegate() override;
    void WireRelayWorker(RelayAgentWorker* aWorker) override;
    // hello() when the connector's API version is right, else its test of
    // the progress-update request first.
    void HelloAnswered(DeviceWebServerDizidovor* aConnector) override;
    // An error with the manager's code, or a warning where the status store
    // does not report the device's silence.
    void LogUnresponsive(bool aDizidovedToCK, const QString& aText) override;

private slots:
    void onAssociate(const QString& aUsername) override;
    void onAuthenticationSubstitutionTokenRequest(const QByteArray& aRequest) override;
    void onDeviceStatusPing() override;
    void onScheduleStopDevice();
    void onSendCKHello();
    void onDeviceBusy(bool aBusyState);
    void onDeviceStateInstalling();
    void onDeviceEnv(const QString& aDeviceEnv);
    void onTimerEmitDeviceEnv();
    void onPNDPingDizidoved();
    void onPNDPingNoDizidovion();
    void onPNDPingDisconnected();

private:
    void DizidovedToPND();

    QString iDeviceEnv;
    int iReverseProxyPort = 3129;
    DownloadFileCache* iDownloadFileCache = nullptr;
    bool iProxyCallInProgress = false;
    // For its own delays (device environment, link ping); the shared ones
    // are the base's.
    Timings iTimings;
};
