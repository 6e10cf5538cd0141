#include "DeviceMessageBox.h"

#include "Log.h"

#include <QTimer>

DeviceMessageBox::DeviceMessageBox(const DeviceNav& aDevice, QWidget* aParent)
    : QMessageBox(aParent)
    , iDevice(aDevice)
    , iTimer(new QTimer(this))
{
    connect(iTimer, &QTimer::timeout, this, &DeviceMessageBox::onCheckDevice);
    iTimer->start(5000);
}

void DeviceMessageBox::SetCheckInterval(int aMilliseconds)
{
    iTimer->start(aMilliseconds);
}

int DeviceMessageBox::CheckInterval() const
{
    return iTimer->interval();
}

void DeviceMessageBox::onCheckDevice()
{
    if (!iPresenceTest || iPresenceTest(iDevice))
        return;
    iTimer->stop();
    iClosedForMissingDevice = true;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "onCheckDevice"), QStringLiteral("The device is gone; closing the message box."));
    // QDialog::done ends the modal run without a clicked button; closing the
    // box would count as a click on its escape button (the "No" of a
    // yes/no question).
    QDialog::done(-1);
}
