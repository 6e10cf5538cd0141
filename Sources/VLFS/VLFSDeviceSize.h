#pragma once

#include "VLFSExport.h"

#include <stdint.h>

// The size, in blocks, of a card image split over numbered part files
// ("VORLIX.000", "VORLIX.001", ... "VORLIX.00A", ...), in the shape of
// libext2fs's device-size query. fileName is the first part (UTF-8). The walk
// counts the part and goes on to the next one (its number plus one, as three
// upper-case hexadecimal digits, as the image channel names them) only while
// the part is exactly 2 GiB, 256 parts at most; a missing part, or one that is
// no regular file, ends it.
//
// Returns 0 when at least one part was found, and then writes
// total bytes / blockSize (low 32 bits) when the total is above 0;
// EXT2_ET_UNEXPECTED_BLOCK_SIZE for a block size below 1;
// EXT2_ET_BAD_DEVICE_NAME for a null name or a first part that is no regular
// file. On an error, and for a total of 0, *blockCount is left as it was.
extern "C" VLFS_EXPORT int32_t vlfs_get_device_size(const char* fileName, int32_t blockSize, uint64_t* blockCount);
