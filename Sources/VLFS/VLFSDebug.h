#pragma once

#include "VLFSExport.h"

#include <QtGlobal>

// The layer's trace level: a process-wide number, 5 when the library is
// loaded. VLFSFileSystemManager::SwitchOffSpyInfo sets it to 2; nothing in the
// layer reads it. Set it once, from one thread, before the layer is used from
// others; reading it is safe from any thread.
namespace VLFS
{
using SpyLevel = qint32;

VLFS_EXPORT SpyLevel spyLevel();
VLFS_EXPORT void SetSpyLevel(SpyLevel aLevel);
} // namespace VLFS
