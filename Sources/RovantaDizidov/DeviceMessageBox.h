#pragma once

#include "DeviceNav.h"

#include <QMessageBox>

class QTimer;

// A message box about a device that closes itself, with no button clicked,
// once the device is gone: every 5000 ms it asks whether the device is
// still connected. Interim least form until the dialogs of the program are
// built (the presence test answers "present").
class DeviceMessageBox : public QMessageBox
{
    Q_OBJECT

public:
    DeviceMessageBox(const DeviceNav& aDevice, QWidget* aParent = nullptr);

private slots:
    void onCheckDevice();

private:
    DeviceNav iDevice;
    QTimer* iTimer = nullptr;
};
