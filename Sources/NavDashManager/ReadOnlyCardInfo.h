#pragma once

#include <QString>

// Who a write-protected card says it is: what NavDashManager::ReadReadOnlyCard
// read from a read-only mount of its image, on the check thread, for the
// manager's handling of the check's end. Nothing here is stored anywhere.
struct ReadOnlyCardInfo
{
    QString volume;          // the volume it was mounted under; empty: it did not mount
    QString muidPath;        // the path of "device"/"device.dat" on that volume
    bool muidFound = false;  // "device.dat" is a file there
    QString muid;            // its text up to the first zero byte
    QString unitPath;        // the unit folder, "device"/<MUID>
    bool unitFound = false;  // the unit folder exists
    QString brand;           // from the unit folder's "brand.xml"
    QString model;
    QString oem;
    bool brandSupported = false;
};
