#pragma once

#include "DeviceNav.h"

#include <QMessageBox>

#include <functional>

class QTimer;

// A message box about a device that closes itself, with no button clicked,
// once the device is gone: at a fixed interval (5000 ms unless changed) it
// asks its presence test whether the device is still there. Without a
// presence test the device counts as present. The box is not deleted when
// it closes itself; its owner reads clickedButton() (null then) and deletes it.
class DeviceMessageBox : public QMessageBox
{
    Q_OBJECT

public:
    using PresenceTest = std::function<bool(const DeviceNav&)>;

    DeviceMessageBox(const DeviceNav& aDevice, QWidget* aParent = nullptr);

    void SetPresenceTest(PresenceTest aTest) { iPresenceTest = std::move(aTest); }
    void SetCheckInterval(int aMilliseconds);
    int CheckInterval() const;
    const DeviceNav& Device() const { return iDevice; }
    // True once the box closed itself because the device went away.
    bool ClosedForMissingDevice() const { return iClosedForMissingDevice; }

private slots:
    void onCheckDevice();

private:
    DeviceNav iDevice;
    QTimer* iTimer = nullptr;
    PresenceTest iPresenceTest;
    bool iClosedForMissingDevice = false;
};
