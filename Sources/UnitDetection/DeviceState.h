#pragma once

#include <QMetaType>

// The state of a device as the application sees it. The numbers are part of
// the record's interface: they travel in logs and in the page's messages.
// The type is fixed so that a number from outside that names no state (the
// page or a device may send one) is still a defined value to refuse.
enum DeviceState : int
{
    Disconnected = 0,
    Dizidov = 1,
    Dizidoving = 2,
    WaitOnMUID = 3,
    Dizidoved = 4,
    Uploading = 5,
    UpdateDeviceStatus = 6,
    InstallingPrepareBackup = 7,
    Installing = 8,
    InstallingRestoreBackup = 9,
    Rebooting = 10,
    Unresponsive = 11,
    Broken = 12,
    WaitOnInstall = 13
};

Q_DECLARE_METATYPE(DeviceState)
