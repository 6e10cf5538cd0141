#include "DeviceMessageBox.h"

#include <QTimer>

DeviceMessageBox::DeviceMessageBox(const DeviceNav& aDevice, QWidget* aParent)
    : QMessageBox(aParent)
    , iDevice(aDevice)
    , iTimer(new QTimer(this))
{
    connect(iTimer, &QTimer::timeout, this, &DeviceMessageBox::onCheckDevice);
    iTimer->start(5000);
}

void DeviceMessageBox::onCheckDevice()
{
}
