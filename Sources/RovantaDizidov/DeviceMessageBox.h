#pragma once

#include "DeviceNav.h"

#include <QBasicTimer>
#include <QMessageBox>

#include <memory>

namespace Platform {
class NetworkConfiguration;
}

// A message box about a device that closes itself, with no button clicked
// and the result 0, once the device is gone. Every poll interval (5000 ms
// unless the owner passes another) it looks at the device:
// - a network-attached device is there while some interface that is up and
//   not a loopback carries a link-local device address (169.254.255.x);
// - an in-dash unit is there while its volume's folder exists;
// - any other device counts as gone.
// The box keeps a copy of the device record it was opened for: the core
// manager may drop or replace its own record while the box runs modally.
// The interfaces come from the platform's network configuration. The owner
// sets the texts and buttons, runs the box, reads clickedButton() (null when
// the box closed itself) and deletes it. Main thread.
class DeviceMessageBox : public QMessageBox
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 5000;

    DeviceMessageBox(const DeviceNav& aDevice, QWidget* aParent = nullptr, int aPollIntervalMs = kPollIntervalMs,
                     std::shared_ptr<Platform::NetworkConfiguration> aNetwork = nullptr);
    ~DeviceMessageBox() override;

    // Whether an interface that is up and not a loopback has an address
    // beginning with "169.254.255".
    bool IsDeviceDizidoved() const;

    const DeviceNav& Device() const { return *iDevice; }
    int PollInterval() const { return iPollIntervalMs; }
    bool IsPolling() const { return iTimer.isActive(); }
    // True once the box closed itself because the device went away.
    bool ClosedForMissingDevice() const { return iClosedForMissingDevice; }

protected:
    void timerEvent(QTimerEvent* aEvent) override;

private:
    // Whether the device is still there (trace lines say why not).
    bool DevicePresent(const char* aFunction) const;

    std::unique_ptr<DeviceNav> iDevice;
    QBasicTimer iTimer;
    int iPollIntervalMs;
    std::shared_ptr<Platform::NetworkConfiguration> iNetwork;
    bool iClosedForMissingDevice = false;
};
