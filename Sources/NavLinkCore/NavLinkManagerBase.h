#pragma once

#include "RecursiveLock.h"
#include "DeviceWebServerDizidovor.h"
#include "NavLinkCoreExport.h"
#include "NavUnitManager.h"
#include "RelayAgentWorker.h"

#include <QPointer>
#include <QString>

class DownloadFileCache;
class IDeviceManagerDelegate;
class NetworkAccessManager;
class QThread;
class QTimer;
class RegisteredTimer;

// What the managers of network-attached devices (protocols 3/4, 5 and 6)
// share: their device record and its state, the connector to the device's
// web server, the relay worker on a thread of its own, the stop of the
// device's service, and the handling of the device's hello, goodbye and
// silence. The relay worker's delegate reaches the state from the worker's
// thread, so it is guarded by one recursive lock (RecursiveLock), which
// the delegate and the manager's own operations on it take. The relay thread
// changes nothing of the record but its state, which the record keeps
// atomically: the main thread reads the record (Device(), State(),
// IsDizidoved()) without the lock. Log lines carry the manager's run-time
// class name.
//
// A device reported unresponsive (by a connector, or by the relay worker)
// stays reported with the manager, which outlives its connectors, until a
// connector says the device answers again (answersAgain()): a connector
// made meanwhile (a restart of the service, a renewed address lease) is
// handed the report (DeviceWebServerDizidovor::KeepUnresponsiveReport), and
// the relay's report is handed to the current one, so that whichever
// connector is current ends it by its rule.
//
// A relay that the worker gives up while the device is reported
// unresponsive (its control link closed, the device stopped without a
// goodbye) is connected again by the manager, which outlives it, while the
// device's network link is up (the device connected and ready at its
// address): after a pause that starts at the connector's first unresponsive
// pause (Timings::connector.unresponsivePollMs) and doubles with every try up
// to its longest (unresponsivePollMaxMs), a new connector that keeps the
// report and a new relay worker are started as the last start made them.
// Each loss of the relay before the device answers again waits for the next
// pause. Once its control link is up, the worker asks for the hello, and the
// current connector ends the report by its rule. The tries end when the
// device answers again with its relay up (one answering while its relay is
// down gets one more try at once, the relay worker's own restarts then
// follow), when its link is gone (no longer connected or ready, or without
// an address), or with any stop of the device's service.
//
// A protocol's manager hands the base its wording (Wording) and its own
// parts: the connector and the delegate it makes, the connections of its own
// slots, what a hello answer leads to and how silence is logged.
class NAVLINKCORE_EXPORT NavLinkManagerBase : public NavUnitManager
{
    Q_OBJECT

public:
    // The delays every manager has, production values by default; tests
    // shorten them.
    struct Timings
    {
        int scheduleStopMs = 100;  // the worker asked to stop the device
        int stopThreadMs = 100;    // the worker's agent ended
        int threadWaitMs = 10000;  // the relay thread's end after the stop
        DeviceWebServerDizidovor::Timings connector;
        RelayAgentWorker::Timings worker;
    };

    ~NavLinkManagerBase() override;

    const DeviceNav& Device() const override;
    void UpdateDevice(const DeviceNav& aDevice) override;
    void SetName(const QString& aName) override;
    // Sets the record's state and emits state(); no deviceStateChanged().
    void SetState(DeviceState aState) override;
    bool IsDizidovedToCK() const override;
    // Identified (MUID and USB id), and at an address starting with
    // "169.254.255" unless the status store's "AnyIPAddress" is true.
    bool IsDeviceReady() const override;
    // No relay worker runs, or the device is not connected to the service.
    bool IsDeviceStopped() const override;
    // Ends the service of the device: nothing when it is already stopped
    // (false), nothing more while a stop is scheduled (true). Otherwise the
    // queue is cleared, the manager's timers and the rescue mode end, a
    // connected device that is not unresponsive is told goodbye, the relay
    // worker is stopped (waiting for it), and without a goodbye the
    // connector goes at once; true.
    bool StopDevice(bool aFlag) override;
    // The connector's link test, for a device at an address starting with
    // "169.254.255.1".
    void TestDeviceEthernetUp() const override;
    // new = on OR (current AND NOT replace); addUrlFilters() on a change.
    void SetRescueMode(bool aOn, bool aReplace);
    // The goodbye to the device, through the connector if there is one.
    void SendGoodbye();

    static const char* const kAnyIPAddressProperty; // "AnyIPAddress"

    // The state-change rule: a Disconnected device leaves that state, and a
    // device becomes Unresponsive, only when forced; the same state again
    // changes nothing.
    void SetDeviceState(DeviceState aState, bool aForce);
    // The device's address in the status store.
    QString IPAddress() const;

    // A relay lost while the device was reported unresponsive is being
    // connected again (see the class comment).
    bool IsRelinking() const { return iRelinking; }

    // The lock of the state the relay worker reaches.
    RecursiveLock& StateMutex() const { return iStateMutex; }
    // The device was reported unresponsive and no connector has said since
    // that it answers again.
    bool IsReportedUnresponsive() const { return iReportedUnresponsive; }

    // The relay thread and its worker (null when none runs); tests and the
    // benchmarks look at them.
    QThread* RelayThread() const { return iRelayThread; }
    QObject* RelayWorker() const { return iRelayWorker; }

signals:
    void state(DeviceState aValue);
    void stopAgentWorker();
    void stopDeviceResponsiveTimer();
    void clearRequests();
    void addUrlFilters(bool aEnabled, const QString& aMuid);
    void requestProxyStatus();

protected slots:
    // The stop a worker's report scheduled (iStopDeviceTimer): the timer
    // goes, then StopDevice.
    void onTimerScheduleStopDevice();
    // The worker's agent ended: the responsiveness timer, the rescue mode,
    // the queue and the network access go, and the worker 100 ms later
    // (onTimerScheduleStopThread).
    void onAgentStopped();
    void onTimerScheduleStopThread();
    void onDizidovedToCK(bool aDizidoved);
    // A hello answer: connected to the service; a new MUID takes the stored
    // address along; then HelloAnswered.
    void onCKHello(const QString& aMuid);
    // The device's goodbye answer: the connector goes (unless it is still
    // starting up), and without a connector goodbye().
    void onGoodbye();
    // The connector's report of a device that stopped answering: logged
    // (LogUnresponsive), then unresponsive() after a hello answer, the state
    // Unresponsive (forced) before one.
    void onReportDeviceNotResponding(bool aDizidovedToCK);
    // The state Unresponsive without deviceStateChanged(), a stop, then
    // renewDHCPLease().
    void onRenewDHCPLease();
    // The relay worker's report of a device that stopped answering: kept
    // and handed to the current connector, then unresponsive().
    void onRelayReportsUnresponsive(const DeviceState& aDeviceState);
    // A connector says the reported device answers again: the report ends,
    // then answersAgain(); a relay being connected again is then up, or is
    // tried once more at once.
    void onConnectorAnswersAgain();
    // The next try of a relay being connected again (see the class comment).
    void onRelinkTimer();

protected:
    // What a protocol says or does its own way in the shared steps.
    struct Wording
    {
        const char* startRelay;         // name of the operation that starts the worker
        const char* stopRelay;          // name of the operation that stops it
        int alreadyStoppedLevel;        // level (LoggerDefs) of its "already stopped."
        const char* stopRelayText;      // StopDevice's information line before it
        int connectorGoesLevel;         // level of the line when a start or stop lets
        const char* connectorGoesText;  // the connector go, and its text
        bool blockConnectorSignals;     // a connector let go emits nothing more
        bool helloNeedsValidMuid;       // a hello without a valid MUID keeps the record's
    };

    NavLinkManagerBase(const DeviceNav& aDevice, QObject* aParent, const Wording& aWording);

    void SetLinkTimings(const Timings& aTimings) { iLinkTimings = aTimings; }

    // The record's state and connected flag, read under the state lock.
    DeviceState LockedState() const;
    bool LockedIsDizidoved() const;
    // The record's USB id is the test emulator's, in any case.
    bool IsEmulator() const;
    // The rescue mode, under the state lock.
    bool LockedIsInRescueMode() const;

    // --- the protocol's parts ---------------------------------------------------
    // A new connector of the protocol's class for the record (the state lock
    // is held), a child of the manager.
    virtual DeviceWebServerDizidovor* CreateConnector(
        const DeviceWebServerDizidovor::RemoteAccessDetails& aDetails) = 0;
    // The protocol's own connections to a new connector.
    virtual void WireConnector(DeviceWebServerDizidovor* aConnector) = 0;
    // A new delegate of the protocol's class for this manager.
    virtual IDeviceManagerDelegate* CreateDelegate() = 0;
    // The connections of the worker's signals that reach the protocol's own
    // slots: deviceEnv, scheduleStopDevice, sendCKHello and deviceBusy.
    virtual void WireRelayWorker(RelayAgentWorker* aWorker) = 0;
    // After a hello answer from aConnector (null: none known); hello() here.
    virtual void HelloAnswered(DeviceWebServerDizidovor* aConnector);
    // The log line of a device that stopped answering, with its text.
    virtual void LogUnresponsive(bool aDizidovedToCK, const QString& aText) = 0;

    // --- steps the protocols run alike ------------------------------------------
    // The start's first steps. With aStarted: "already started.", a
    // Dizidoving device becomes Dizidoved; false. Otherwise a connector of an
    // earlier start goes, the network access is kept and a new connector is
    // made (StartWebServerComs); true.
    bool BeginStart(bool aStarted, NetworkAccessManager* aNetworkAccess, bool aUseProxy);
    // The connector with the application's proxy, its timings and its
    // connections.
    void StartWebServerComs(bool aUseProxy);
    // The relay worker for the device's address on a thread of its own: none
    // for a device without an address, which becomes Disconnected (false).
    bool StartRelayWorker(DownloadFileCache* aCache, int aPort);
    // Asks the relay worker to stop and waits for it (the blocking signal),
    // then lets its thread go, waiting at most threadWaitMs for its end.
    // Never with the state lock held.
    void StopRelayWorker();
    // The current connector goes, with the protocol's line naming aOperation.
    void LetConnectorGoAs(const char* aOperation);
    // Forgets the connector if it is the current one, cuts its connections,
    // stops its queue and hands it to deferred deletion.
    void LetConnectorGo(DeviceWebServerDizidovor* aConnector);
    // The application's shared access manager: its signals belong to the
    // core manager, so only the pointer is forgotten.
    void ReleaseNetworkAccessManager() { iNetworkAccessManager = nullptr; }
    // The destructor's work: its trace line, the worker stopped (a relay
    // thread destroyed while it runs would end the process), the connector
    // and the stop timer let go. The derived destructor calls it, so that
    // its lines still carry the derived class name; later calls do nothing.
    void Shutdown();
    // A line at a level given as a LoggerDefs bit (Information, Debug, Trace).
    void LogAt(int aLevel, const char* aOperation, const QString& aText) const;

    mutable RecursiveLock iStateMutex;
    DeviceNav* iDevice;
    bool iDizidovedToCK = false;
    // The application's shared access manager: not owned, only forgotten.
    NetworkAccessManager* iNetworkAccessManager = nullptr;
    // The emulator is served without a relay worker.
    bool iRelayAgentDisabled = false;
    DeviceWebServerDizidovor* iWebServerDizidovor = nullptr;
    QThread* iRelayThread = nullptr;
    // The worker of iRelayThread, only to cut the manager's connections to
    // it; never used across the thread otherwise.
    QObject* iRelayWorker = nullptr;
    QPointer<RegisteredTimer> iStopDeviceTimer;
    Timings iLinkTimings;

private:
    // Stops and disposes of iStopDeviceTimer, if there is one.
    void DropStopTimer();
    // The device is connected and ready at an address, and the manager runs
    // relay workers for it: its network link is up.
    bool IsDeviceLinkUp() const;
    // After the worker's report stopped the device: the relay is connected
    // again when the device is reported unresponsive and its link is up.
    void BeginRelink();
    // The tries end (the timer stops).
    void EndRelink(const QString& aWhy);
    // The worker of start aGeneration says its control link is up or lost.
    void onRelayLinkChanged(quint64 aGeneration, bool aUp);

    const Wording iWording;
    bool iShutDown = false;
    // See IsReportedUnresponsive; main thread only.
    bool iReportedUnresponsive = false;

    // What the last start was given, for a relay connected again.
    QPointer<NetworkAccessManager> iStartAccess;
    bool iStartUseProxy = false;
    QPointer<DownloadFileCache> iStartCache;
    int iStartPort = 0;
    // The relay being connected again: the pause before the next try, the
    // current worker's control link, and the number of the worker started
    // last (a worker's late report names an earlier one). Main thread only.
    QTimer* iRelinkTimer = nullptr;
    // StopDevice was asked while the worker's stop was scheduled.
    bool iStopAskedWhileScheduled = false;
    bool iRelinking = false;
    int iRelinkPauseMs = 0;
    bool iRelayLinked = false;
    quint64 iRelayGeneration = 0;
};
