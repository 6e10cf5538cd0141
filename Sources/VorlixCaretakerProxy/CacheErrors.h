#pragma once

// The error codes of the download cache (component byte 0x03 of the proxy
// library), with the report extras each is logged with.
namespace CacheErrors {
constexpr unsigned kItemFailed = 0x03000032;         // First: the item's status code
constexpr unsigned kValidationFailed = 0x0300003C;   // First: 500
constexpr unsigned kNoCacheFolder = 0x0300003D;      // None
constexpr unsigned kNoValidationFile = 0x03000046;   // First: 500
constexpr unsigned kUnknownDate = 0x03000047;        // None
constexpr unsigned kMd5xOpen = 0x03000048;           // None
constexpr unsigned kMd5xInvalid = 0x03000049;        // None
constexpr unsigned kMd5xTotal = 0x0300004A;          // None
constexpr unsigned kReadValidation = 0x0300004B;     // None
} // namespace CacheErrors
