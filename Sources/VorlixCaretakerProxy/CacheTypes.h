#pragma once

#include "VorlixCaretakerProxyExport.h"

// Why a download is in the cache: for the application's own update, for a
// device's automatic downloads, for a connected device's package list, for a
// device whose install has completed, or cancelled by the user. The values
// are stored as numbers in log texts and as their texts in the status file.
namespace RVL_GLOBALS {

enum CacheType {
    CK = 0,
    AUTO = 1,
    ODS = 2,
    PND = 3,
    Cancelled = 4
};

VORLIXCARETAKERPROXY_EXPORT extern const char* const gODSType;
VORLIXCARETAKERPROXY_EXPORT extern const char* const gPNDType;
VORLIXCARETAKERPROXY_EXPORT extern const char* const gCancelledType;

} // namespace RVL_GLOBALS
