#pragma once

#include "NavLinkManagerBase.h"

#include <QString>

// What the protocol-5 and protocol-6 device managers share: everything.
// NavLinkV5Manager and NavLinkV6Manager derive from it and only name their
// device group, whether an unresponsive device is an error or a warning, and
// their delegate class; log lines carry the run-time class name, so each
// logs under its own.
//
// For its device the manager owns a connector to the device's web server
// (the base DeviceWebServerDizidovor: hello, goodbye, trigger and link test
// only) and, for a device with an address that is not the test emulator, a
// relay worker on a thread of its own (RelayAgentWorker, no download cache).
// What every network-device manager does alike is NavLinkManagerBase's,
// with this manager's wording. Unlike the protocol-3/4 manager it asks the device for no settings,
// status, progress, association or login token, sends the trigger only in
// rescue mode, emits hello() after every hello reply, and ignores the
// relay's device-environment and busy reports.
//
// The manager, its connector and its timers live on the thread that made it.
// The worker reaches the manager through queued signals and through the
// delegate, from the worker's thread. The state the delegate reaches (the
// device record, the connected-to-service flag, the rescue flag in the
// status store) is guarded by one recursive mutex that the delegate and the
// manager's own operations on that state take; the manager never holds it
// while it waits for the worker to stop.
class NavLinkV56Manager : public NavLinkManagerBase
{
    Q_OBJECT

public:
    // --- NavUnitManager ------------------------------------------------------
    // Sent only while the status store has the device in rescue mode.
    void SendTrigger(bool aFirst, bool aSecond) override;
    void SendJobStatusRequest() override;
    void SendProgressRequest() override;
    bool IsDeviceDetected() const override;
    // The download cache is not used; the reverse-relay port is the
    // preferences' "Ports"/"ReverseProxy".
    void StartDevice(NetworkAccessManager* aNetworkAccess, bool aUseProxy, DownloadFileCache* aCache,
                     const IniFile& aPreferences) override;
    unsigned long DeviceManagerId() const override;
    int StatusErrorCode() override;
    using NavUnitManager::StatusErrorCode;

    // --- device state --------------------------------------------------------
    void SendSayHello();

    // The connector (null when there is none); tests and the benchmark look
    // at it.
    DeviceWebServerDizidovor* WebServerDizidovor() const { return iWebServerDizidovor; }
    // The reverse-relay port of the last worker started.
    int ReverseProxyPort() const { return iReverseProxyPort; }

protected:
    // What a protocol's manager sets.
    struct Protocol
    {
        unsigned long deviceGroup;  // product id of its device group
        bool unresponsiveIsError;   // an error with a code, or a warning
    };

    NavLinkV56Manager(const DeviceNav& aDevice, QObject* aParent, const Protocol& aProtocol,
                      const Timings& aTimings);

    DeviceWebServerDizidovor* CreateConnector(
        const DeviceWebServerDizidovor::RemoteAccessDetails& aDetails) override;
    // Nothing beyond the connections every manager makes.
    void WireConnector(DeviceWebServerDizidovor* aConnector) override;
    void WireRelayWorker(RelayAgentWorker* aWorker) override;
    // An error with the product id, or a warning, as the protocol says.
    void LogUnresponsive(bool aDizidovedToCK, const QString& aText) override;

private slots:
    void onDeviceEnv(const QString& aDeviceEnv);
    void onScheduleStopDevice();
    void onSendSayHello();
    void onDeviceBusy(bool aBusyState);
    void onDeviceStatusPing() override;

private:
    void DizidovedToPND();

    const Protocol iProtocol;
    int iReverseProxyPort = 0;
};
