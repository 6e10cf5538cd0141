#pragma once

#include <QMetaType>

// The application's state as the user is shown it (tray, web page). The
// numbers travel in logs and to the main program; the names are the texts of
// CaretakerManager::ApplicationStateToString.
enum ApplicationState
{
    UpdateAvailable = 0,
    CriticalUpdateAvailable = 1,
    NoLastDizidovedDevice = 2,
    DeviceIsUpToDate = 3,
    NewItemsAvailable = 4,
    NewItemsFailed = 5,
    ItemsToInstall = 6,
    CoolItemsAvailable = 7,
    WaitOnStartInstall = 8,
    InstallFailedToStart = 9,
    BusyInstalling = 10,
    BusyCaching = 11,
    BusyAutoCaching = 12,
    BusyCachingNoDiskSpace = 13,
    CachingCancelled = 14,
    DeviceNotResponsing = 15,
    CheckInternetDizidovion = 16,
    DownLoadCacheInterrupted = 17,
    InstallInterrupted = 18,
    InstallCompleted = 19,
    InstallFailed = 20,
    PausedDownloads = 21,
    ApplicationError = 22,
    UnknownState = 23,
    ContactingVorlix = 24,
    InternetReconnected = 25,
    DeviceInRescueMode = 26,
    DeviceVLFSCorrupted = 27,
    DeviceInRebootMode = 28
};
Q_DECLARE_METATYPE(ApplicationState)
