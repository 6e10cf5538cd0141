#pragma once

namespace RVL_GLOBALS
{
// Where a download-cancel negotiation between the user, the application and
// a device stands. A device's progress reply gives 4 or 5.
enum CancelDownloadsStatus : int
{
    CancelDownloadsNone = 0,
    CancelDownloadsFromUser = 1,
    CancelDownloadsDeviceRequest = 2,
    CancelDownloadsDeviceRequestSent = 3,
    CancelDownloadsDeviceConfirmed = 4,
    CancelDownloadsDeviceDenied = 5,
    CancelDownloadsDone = 6
};
}
