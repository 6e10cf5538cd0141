/*
 * Defines the cache type texts used in the status file.
 */
#include "CacheTypes.h"

namespace RVL_GLOBALS {

const char* const gODSType = "ODS";
const char* const gPNDType = "PND";
const char* const gCancelledType = "Cancelled";

} // namespace RVL_GLOBALS
