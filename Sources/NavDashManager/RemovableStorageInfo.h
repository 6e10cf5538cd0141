#pragma once

#include <QString>

// What the card identification read from a card; filled by
// NavDashManager::ReadDeviceIdentification for its caller.
struct RemovableStorageInfo
{
    QString rsid;        // "rsid.dat", trimmed
    QString version;     // "version.dat", as stored
    QString muid;        // "device.dat", trimmed and upper-cased
    QString statusId;    // "statusid.enc" in Base64
    bool hasMuidFolder = false;
};
