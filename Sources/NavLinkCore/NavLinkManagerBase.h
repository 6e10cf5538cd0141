#pragma once

#include "NavLinkCoreExport.h"
#include "NavUnitManager.h"

#include <QPointer>
#include <QRecursiveMutex>
#include <QString>

class NetworkAccessManager;
class QThread;
class RegisteredTimer;

// What the managers of network-attached devices (protocols 3/4, 5 and 6)
// share: their device record and its state, the relay worker's thread, and
// the stop of the device's service. The relay worker's delegate reaches the
// state from the worker's thread, so it is guarded by one recursive mutex,
// which the delegate and the manager's own operations on it take. Log lines
// carry the manager's run-time class name.
//
// A protocol's manager gives the stop its own parts: the goodbye to the
// device (SendGoodbye), the worker's stop with its own log line
// (StopRelay) and the connector's end when no goodbye went out
// (DropConnector).
class NAVLINKCORE_EXPORT NavLinkManagerBase : public NavUnitManager
{
    Q_OBJECT

public:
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
    // Ends the service of the device: nothing when it is already stopped
    // (false), nothing more while a stop is scheduled (true). Otherwise the
    // queue is cleared, the manager's timers and the rescue mode end, a
    // connected device that is not unresponsive is told goodbye, the relay
    // worker is stopped (waiting for it), and without a goodbye the
    // connector goes at once; true.
    bool StopDevice(bool aFlag) override;
    // new = on OR (current AND NOT replace); addUrlFilters() on a change.
    void SetRescueMode(bool aOn, bool aReplace);
    // The goodbye to the device, through the connector if there is one.
    virtual void SendGoodbye() = 0;

    static const char* const kAnyIPAddressProperty; // "AnyIPAddress"

    // The state-change rule: a Disconnected device leaves that state, and a
    // device becomes Unresponsive, only when forced; the same state again
    // changes nothing.
    void SetDeviceState(DeviceState aState, bool aForce);
    // The device's address in the status store.
    QString IPAddress() const;

    // The lock of the state the relay worker reaches.
    QRecursiveMutex& StateMutex() const { return iStateMutex; }

signals:
    void state(DeviceState aValue);
    void stopAgentWorker();
    void stopDeviceResponsiveTimer();
    void clearRequests();
    void addUrlFilters(bool aEnabled, const QString& aMuid);

protected slots:
    // The stop a worker's report scheduled (iStopDeviceTimer): the timer
    // goes, then StopDevice.
    void onTimerScheduleStopDevice();

protected:
    NavLinkManagerBase(const DeviceNav& aDevice, QObject* aParent);

    // The record's state and connected flag, read under the state lock.
    DeviceState LockedState() const;
    bool LockedIsDizidoved() const;

    // The protocol's stop of the relay worker, with its log line.
    virtual void StopRelay() = 0;
    // The connector goes at once (the stop sent no goodbye), if there is one.
    virtual void DropConnector() = 0;
    // Asks the relay worker to stop and waits for it (the blocking signal),
    // then lets its thread go, waiting at most aWaitMs for its end; the log
    // lines name aOperation. Never with the state lock held.
    void StopRelayWorkerAs(const char* aOperation, int aWaitMs);

    mutable QRecursiveMutex iStateMutex;
    DeviceNav* iDevice;
    bool iDizidovedToCK = false;
    // The application's shared access manager: not owned, only forgotten.
    NetworkAccessManager* iNetworkAccessManager = nullptr;
    // The emulator is served without a relay worker.
    bool iRelayAgentDisabled = false;
    QThread* iRelayThread = nullptr;
    // The worker of iRelayThread, only to cut the manager's connections to
    // it; never used across the thread otherwise.
    QObject* iRelayWorker = nullptr;
    QPointer<RegisteredTimer> iStopDeviceTimer;
};
