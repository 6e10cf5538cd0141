#pragma once

#include "DeviceState.h"
#include "NavLinkCoreExport.h"
#include "PingNavEthernetDevice.h"
#include "ProxyChain.h"
#include "RelayTimings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class DownloadFileCache;
class IDeviceManagerDelegate;
class QTimer;
class RelayAgent;

// Keeps the reverse relay (RelayAgent) of one network-attached device, on a
// thread of its own that its device manager creates: starts the agent when
// the thread starts, restarts it when the link to the device drops, probes
// the device link with the reachability ping to choose between a restart,
// an unresponsive report, a renewal of the host's address lease and
// stopping the device, and tells the manager what happened through queued
// signals and through the manager's IDeviceManagerDelegate.
//
// Once the agent's control link is up, the worker asks for the device's
// hello (sendCKHello) if the delegate counts the device as connected; a
// device that is not connected yet is asked when the manager's state tells
// the worker that it is (onState), as long as that link is up. Each link
// asks at most once.
//
// The worker has no parent; the manager moves it to the worker thread and
// connects the thread's started() to onStart() and its stopAgentWorker() to
// onStopAgentWorker() as a blocking queued connection (RelayWorkerHost).
// The worker, its agent, its ping objects and its timers live on the worker
// thread, and every slot runs there; the worker takes no lock. After onStopAgentWorker() the
// delegate is gone: the worker then ignores what its remaining objects might
// still report.
class NAVLINKCORE_EXPORT RelayAgentWorker : public QObject
{
    Q_OBJECT

public:
    // Every delay of the worker, production values by default (tests
    // shorten them).
    struct Timings
    {
        int restartDelayMs = 5000;                              // delayed restart of the agent
        int pingRetryMs = 400;                                  // between failed reachability pings
        int pingTimeoutMs = PingNavEthernetDevice::kTimeoutMs;  // one reachability ping
        RelayTimings relay;                                     // handed to every relay agent
    };

    RelayAgentWorker(const QString& aIPAddress, const ProxyChain& aProxyChain, DownloadFileCache* aDownloadFileCache,
                     int aPort, const DeviceState& aState, IDeviceManagerDelegate* aDelegate, bool aPingDisabled);
    ~RelayAgentWorker() override;

    // Before the thread starts.
    void SetTimings(const Timings& aTimings) { iTimings = aTimings; }

    // The ten retries of a failing reachability ping before the lease
    // renewal is asked for.
    static constexpr int kPingRetries = 10;
    // Drops of the link before the device link is checked.
    static constexpr int kReconnectChecksAfter = 4;
    // Drops with the device link confirmed before the worker gives up.
    static constexpr int kConfirmedDropsBeforeGivingUp = 3;

signals:
    void deviceEnv(const QString& aDeviceEnv);
    void jobListPeek(const QString& aDeviceODSURL);
    void deviceBusy(bool aBusyState);
    void proxyStatus(const QByteArray& aStatus);
    void stopDeviceResponsiveTimer();
    void unresponsive(const DeviceState& aDeviceState);
    void clearRequests();
    void agentStopped();
    void scheduleStopDevice();
    void connectedToCK(bool aDizidoved);
    void sendCKHello();
    void addUrlFilters(bool aEnabled, const QString& aMuid);
    void requestProxyStatus();
    void renewDHCPLease();
    // The agent's control link came up (true) or was lost or could not be
    // made (false), before the worker's own handling of it. Its manager
    // follows a relay it connects again with it. Declared after the signals
    // above, which keep their order.
    void relayLinkChanged(bool aUp);

private:
    // Wires the hosting slots below (onStart, onState, onStopAgentWorker).
    friend class RelayWorkerHost;

private slots:
    void onStopAgentWorker();
    void onReverseServerDisconnection(bool aRemoteHostClosedDizidovion, bool aDizidovionTimeout,
                                      bool aDizidovionRefused);
    void onStart();
    void onDelayForStartRelayAgent();
    void onDizidovedToPND();
    void onState(DeviceState aState);
    void onPNDEthernetUP();
    void onPNDEthernetDown();
    void onPNDEthernetDisconnected();
    void onPingEthernetDevice();

private:
    void StartRelayAgent();
    void StopRelayAgent();
    bool PingDevice();
    bool ReportUnresponsive(bool aDizidoved);
    void ReportStopDevice();
    // Whether this system may use the reachability ping at all.
    static bool PingAllowedOnThisSystem();
    // Removes a ping object's connections and deletes it later.
    static void DisposeOfPing(QObject* aPing);

    RelayAgent* iRelayAgent = nullptr;
    int iReconnectCount = 0;
    int iConfirmedReconnectCount = 0;
    QTimer* iRestartTimer = nullptr;
    DeviceState iState;
    IDeviceManagerDelegate* iDelegate;
    QString iIPAddress;
    ProxyChain iProxyChain;
    DownloadFileCache* iDownloadFileCache;
    int iPort;
    int iPingAttempts = 0;
    int iPingPurpose = 0;
    bool iLinkConfirmed = false;
    // The agent's control link is up (from onDizidovedToPND to its loss or
    // the agent's stop), and the hello was asked for on it: once for each
    // link, at the link's start when the device counts as connected then,
    // else at the first state the manager tells after which it does.
    bool iLinkUp = false;
    bool iHelloAsked = false;
    bool iPingDisabled;
    Timings iTimings;
};
