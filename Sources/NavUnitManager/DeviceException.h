#pragma once

// The user's answer to a device exception, passed from the core manager to
// the device manager.
enum DeviceException
{
    // The user chose to restore the device.
    ExceptionRestore = 0,
    // The computer lacked space for the backup and the user chose to go on
    // installing on the memory card ("Restart Installation").
    ExceptionRestartInstallation = 1,
    // The user cancelled or closed the restore dialog.
    ExceptionCancel = 2
};
