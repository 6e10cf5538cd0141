/*
 * Polls with a basic timer whether the device that a modal question is about is still there, and
 * ends the question when it is not. Each tick goes from timerEvent() to DevicePresent(), which
 * picks the test by product group: the network interfaces for network groups, the volume's folder
 * for the in-dash group. The first negative answer is final: the timer stops, the flag is set and
 * the dialog finishes. Whatever cannot be determined counts as absent.
 */
#include "DeviceMessageBox.h"

#include "Log.h"
#include "NavUnitManager.h"
#include "NetworkConfiguration.h"
#include "ProductTable.h"

#include <QDir>
#include <QTimerEvent>

DeviceMessageBox::DeviceMessageBox(const DeviceNav& aDevice, QWidget* aParent, int aPollIntervalMs,
                                   std::shared_ptr<Platform::NetworkConfiguration> aNetwork)
    : QMessageBox(aParent)
    , iDevice(aDevice.Clone())
    , iPollIntervalMs(aPollIntervalMs)
    , iNetwork(aNetwork ? std::move(aNetwork) : Platform::NetworkConfiguration::Create())
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "DeviceMessageBox"), QStringLiteral("Enter."));
    // The first check comes one interval after construction, not at once: with the default 5000
    // ms, a device already missing is noticed after about five seconds.
    iTimer.start(iPollIntervalMs, this);
}

DeviceMessageBox::~DeviceMessageBox()
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "~DeviceMessageBox"), QStringLiteral("Enter."));
    iTimer.stop();
}

bool DeviceMessageBox::IsDeviceDizidoved() const
{
    const QByteArray function = Log::ClassFunction(this, "IsDeviceDizidoved");
    // No network configuration, or an interface list that cannot be had, gives the same answer as
    // a missing device, so the box closes.
    if (!iNetwork)
        return false;
    const auto interfaces = iNetwork->Interfaces();
    if (!interfaces)
        return false;
    for (const Platform::NetworkInterfaceInfo& info : *interfaces) {
        if (!info.up || info.type == QLatin1String("Loopback"))
            continue;
        RD_TRACE_AS(function.constData(),
                    QStringLiteral("name: %1 mac address:%2").arg(info.name, info.hardwareAddress));
        for (const QString& address : info.addresses) {
            RD_TRACE_AS(function.constData(), QStringLiteral("ip: %1").arg(address));
            if (address.startsWith(QLatin1String("169.254.255")))
                return true;
        }
    }
    return false;
}

bool DeviceMessageBox::DevicePresent(const char* aFunction) const
{
    const unsigned long group = NavUnitManager::DeviceGroup(*iDevice);
    if (ProductTable::IsNetworkGroup(group)) {
        if (IsDeviceDizidoved())
            return true;
        RD_TRACE_AS(aFunction, QStringLiteral("Device is not connected."));
        return false;
    }
    if (group == ProductTable::kInDash) {
        const QString path = QString::fromStdWString(iDevice->Path());
        RD_TRACE_AS(aFunction, QStringLiteral("Device path: %1").arg(path));
        // Must come before the folder test: QDir takes an empty path as the current directory,
        // which would pass as existing.
        if (path.isEmpty()) {
            RD_TRACE_AS(aFunction, QStringLiteral("Device path is empty."));
            return false;
        }
        if (!QDir(path).exists()) {
            RD_TRACE_AS(aFunction, QStringLiteral("Device path: %1 not existing.").arg(path));
            return false;
        }
        RD_TRACE_AS(aFunction, QStringLiteral("Device path: %1 existing.").arg(path));
        return true;
    }
    RD_TRACE_AS(aFunction, QStringLiteral("Unknown product id."));
    return false;
}

void DeviceMessageBox::timerEvent(QTimerEvent* aEvent)
{
    // Timers other than the poll timer belong to the base class and are handed on.
    if (aEvent->timerId() != iTimer.timerId()) {
        QMessageBox::timerEvent(aEvent);
        return;
    }
    const QByteArray function = Log::ClassFunction(this, "timerEvent");
    RD_TRACE_AS(function.constData(), QStringLiteral("Enter."));
    if (DevicePresent(function.constData()))
        return;
    // The timer stops and the flag is set before done(), because done() emits finished() and a
    // slot connected to it may already ask ClosedForMissingDevice().
    iTimer.stop();
    iClosedForMissingDevice = true;
    // done(0) ends the modal run without a clicked button; closing the box
    // would count as a click on its escape button (the "No" of a yes/no
    // question).
    QDialog::done(0);
}
