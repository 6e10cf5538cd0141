#pragma once

#include "NavLinkCoreExport.h"

#include <QtGlobal>

// Names and delays the network-device plug-ins share with this library.
namespace RVL_GLOBALS
{
// The query item that carries the device's API version.
NAVLINKCORE_EXPORT extern const char* const gApi;                // "api"
// The XML attribute that carries the device's MUID.
NAVLINKCORE_EXPORT extern const char* const gAttributeDeviceID;  // "deviceid"
// The XML attribute that carries the rescue-mode flag.
NAVLINKCORE_EXPORT extern const char* const gAttributeRescue;    // "rescue"
// The short and the long delay, in milliseconds.
NAVLINKCORE_EXPORT extern const qint32 gTimerShortDelay;         // 200
NAVLINKCORE_EXPORT extern const qint32 gTimerLongDelay;          // 5000
}
