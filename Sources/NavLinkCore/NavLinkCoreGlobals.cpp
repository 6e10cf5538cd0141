/*
 * Defines the shared names and delays; the header's extern gives these constants external linkage.
 */
#include "NavLinkCoreGlobals.h"

namespace RVL_GLOBALS
{
const char* const gApi = "api";
const char* const gAttributeDeviceID = "deviceid";
const char* const gAttributeRescue = "rescue";
const qint32 gTimerShortDelay = 200;
const qint32 gTimerLongDelay = 5000;
}
