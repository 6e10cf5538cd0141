#pragma once

#include "NavLinkCoreExport.h"
#include "NavUnitManager.h"

#include <QRecursiveMutex>
#include <QString>

// What the managers of network-attached devices (protocols 3/4, 5 and 6)
// share: their device record and its state. The relay worker's delegate
// reaches that state from the worker's thread, so it is guarded by one
// recursive mutex, which the delegate and the manager's own operations on it
// take. Log lines carry the manager's run-time class name.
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

protected:
    NavLinkManagerBase(const DeviceNav& aDevice, QObject* aParent);

    // The record's state and connected flag, read under the state lock.
    DeviceState LockedState() const;
    bool LockedIsDizidoved() const;

    mutable QRecursiveMutex iStateMutex;
    DeviceNav* iDevice;
};
