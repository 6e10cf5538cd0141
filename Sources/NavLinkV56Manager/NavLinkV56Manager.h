#pragma once

#include "DeviceWebServerDizidovor.h"
#include "NavLinkManagerBase.h"
#include "RelayAgentWorker.h"

#include <QString>

class IDeviceManagerDelegate;
class QThread;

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
// Unlike the protocol-3/4 manager it asks the device for no settings,
// status, progress, association or login token, sends the trigger only in
// rescue mode, emits hello() after every hello reply, and ignores the
// relay's device-environment and busy reports. The stop of the service is
// the one every network-device manager shares (NavLinkManagerBase), with
// this manager's wording.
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
    // The manager's delays, production values by default; tests shorten them.
    struct Timings
    {
        int scheduleStopMs = 100;  // the worker asked to stop the device
        int stopThreadMs = 100;    // the worker's agent ended
        int threadWaitMs = 10000;  // the relay thread's end after the stop
        DeviceWebServerDizidovor::Timings connector;
        RelayAgentWorker::Timings worker;
    };

    ~NavLinkV56Manager() override;

    // --- NavUnitManager ------------------------------------------------------
    // Sent only while the status store has the device in rescue mode.
    void SendTrigger(bool aFirst, bool aSecond) override;
    void SendJobStatusRequest() override;
    void SendProgressRequest() override;
    bool IsDeviceDetected() const override;
    bool IsDeviceStopped() const override;
    // The download cache is not used; the reverse-relay port is the
    // preferences' "Ports"/"ReverseProxy".
    void StartDevice(NetworkAccessManager* aNetworkAccess, bool aUseProxy, DownloadFileCache* aCache,
                     const IniFile& aPreferences) override;
    unsigned long DeviceManagerId() const override;
    int StatusErrorCode() override;
    void TestDeviceEthernetUp() const override;
    using NavUnitManager::StatusErrorCode;

    // --- device state --------------------------------------------------------
    void SendSayHello();
    void SendGoodbye() override;

    // The connector and the relay thread (null when there is none), and the
    // worker of that thread; tests and the benchmark look at them.
    DeviceWebServerDizidovor* WebServerDizidovor() const { return iWebServerDizidovor; }
    QThread* RelayThread() const { return iRelayThread; }
    QObject* RelayWorker() const { return iRelayWorker; }
    // The reverse-relay port of the last worker started.
    int ReverseProxyPort() const { return iReverseProxyPort; }

signals:
    void requestProxyStatus();

protected:
    // What a protocol's manager sets.
    struct Protocol
    {
        unsigned long deviceGroup;  // product id of its device group
        bool unresponsiveIsError;   // an error with a code, or a warning
    };

    NavLinkV56Manager(const DeviceNav& aDevice, QObject* aParent, const Protocol& aProtocol,
                      const Timings& aTimings);

    // A new delegate of the protocol's class for this manager.
    virtual IDeviceManagerDelegate* CreateDelegate() = 0;
    // The destructor's work: its trace line, the worker stopped (a relay
    // thread destroyed while it runs would end the process), the connector
    // and the stop timer let go. The derived destructor calls it, so that
    // its lines still carry the derived class name; later calls do nothing.
    void Shutdown();
    // "Stop the worker.", then StopRelayWorker.
    void StopRelay() override;
    // "remove the communications object", and the connector goes.
    void DropConnector() override;

private slots:
    void onDeviceEnv(const QString& aDeviceEnv);
    void onAgentStopped();
    void onTimerScheduleStopThread();
    void onDizidovedToCK(bool aDizidoved);
    void onScheduleStopDevice();
    void onSendSayHello();
    void onDeviceBusy(bool aBusyState);
    void onCKHello(const QString& aMuid);
    void onGoodbye();
    void onReportDeviceNotResponding(bool aDizidovedToCK);
    void onRenewDHCPLease();
    void onDeviceStatusPing() override;

private:
    void StartWebServerComs(bool aUseProxy);
    void StartRelayAgentWorker(int aPort);
    void DizidovedToPND();
    void StopRelayWorker() { StopRelayWorkerAs("StopRelayWorker", iTimings.threadWaitMs); }
    // Forgets the connector if it is the current one, cuts its connections,
    // blocks its signals, stops its queue and hands it to deferred deletion.
    void LetConnectorGo(DeviceWebServerDizidovor* aConnector);
    // The rescue mode, under the state lock.
    bool LockedIsInRescueMode() const;

    const Protocol iProtocol;
    const Timings iTimings;
    DeviceWebServerDizidovor* iWebServerDizidovor = nullptr;
    int iReverseProxyPort = 0;
    bool iShutDown = false;
};
