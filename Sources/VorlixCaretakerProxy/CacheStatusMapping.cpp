/*
 * Translates between a live cache item and the plain record the status file keeps for it. On the
 * way out, one call copies the item's getters into a record with exactly one checksum entry. On
 * the way back, lengths, time stamp and chunk flag are taken from the record to build the item,
 * and the checksums are then replayed onto it. Nothing here keeps state between calls.
 */
#include "CacheStatusMapping.h"

#include "CachedItem.h"

// The presence flags such as lengthsPresent stay false, as they tell what a read has found. A
// record made here and handed straight to ItemLengths would therefore give zeros.
CacheStatusDocument::Url CacheStatusMapping::Record(const CachedItem& aItem, uint aNow)
{
    CacheStatusDocument::Url url;
    url.index = aItem.Index();
    url.href = aItem.URL();
    url.percentage = aItem.Percentage();
    url.contentLength = aItem.ContentLength();
    // Only checked bytes count: those of a chunk under way are cut on reopen.
    url.cacheLength = aItem.CheckedLength();
    url.contentType = aItem.ContentType();
    url.statusCode = aItem.StatusCode();
    url.timestamp = aItem.CacheTimestamp().isValid() ? uint(aItem.CacheTimestamp().toSecsSinceEpoch()) : aNow;
    url.validationMandatory = aItem.IsValidationMandatory();
    url.downloadSuspended = aItem.IsSuspended();
    CacheStatusDocument::Checksum checksum;
    checksum.isMd5x = aItem.Md5XValidation();
    checksum.percentage = aItem.Md5Percentage();
    checksum.contentLength = aItem.Md5ContentLength();
    checksum.cacheLength = aItem.Md5CacheLength();
    checksum.statusCode = aItem.Md5StatusCode();
    checksum.md5Checked = aItem.Md5Validated();
    checksum.computedMd5Hex = aItem.ComputedMd5Hex();
    url.checksums.append(checksum);
    for (const CachedItem::MuidPair& pair : aItem.MUIDs())
        url.muids.append(CacheStatusDocument::Muid{CachedItem::DownloadTypeToString(pair.first), pair.second});
    return url;
}

CacheStatusMapping::Lengths CacheStatusMapping::ItemLengths(const CacheStatusDocument::Url& aRecord)
{
    Lengths lengths;
    if (aRecord.lengthsPresent) {
        lengths.contentLength = qMax<qint64>(0, aRecord.contentLength);
        lengths.cacheLength = qMax<qint64>(0, aRecord.cacheLength);
        lengths.statusCode = aRecord.statusCode;
    }
    return lengths;
}

uint CacheStatusMapping::ItemTimestamp(const CacheStatusDocument::Url& aRecord, uint aNow, bool* aParsed)
{
    // Text that is missing, empty, negative or above 4294967295 leaves ok false and yields aNow.
    // The text "0" does parse, so it is returned as 0 and not replaced.
    bool ok = false;
    const uint stored = aRecord.timestampPresent ? aRecord.timestampText.toUInt(&ok, 10) : 0;
    if (aParsed)
        *aParsed = ok;
    return ok ? stored : aNow;
}

bool CacheStatusMapping::ChunkChecked(const CacheStatusDocument::Url& aRecord)
{
    // One chunk-checked entry is enough, whatever its position; a record without checksums gives
    // false.
    for (const CacheStatusDocument::Checksum& checksum : aRecord.checksums) {
        if (checksum.isMd5x)
            return true;
    }
    return false;
}

void CacheStatusMapping::RestoreChecksums(CachedItem& aItem, const CacheStatusDocument::Url& aRecord)
{
    for (const CacheStatusDocument::Checksum& checksum : aRecord.checksums)
        aItem.SetMd5Information(checksum.isMd5x, qMax<qint64>(0, checksum.contentLength),
                                qMax<qint64>(0, checksum.cacheLength), checksum.statusCode, checksum.md5Checked,
                                checksum.computedMd5Hex);
}
