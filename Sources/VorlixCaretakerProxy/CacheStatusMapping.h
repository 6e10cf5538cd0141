#pragma once

#include "CacheStatusDocument.h"
#include "VorlixCaretakerProxyExport.h"

class CachedItem;

// How one CachedItem maps to its "url" record of "cache-status.xml"
// (CacheStatusDocument) and back: what is stored of an item, and what an
// item read back from the file is built from.
class VORLIXCARETAKERPROXY_EXPORT CacheStatusMapping
{
public:
    // The record of an item; an item without a valid time stamp is stored
    // with aNow.
    static CacheStatusDocument::Url Record(const CachedItem& aItem, uint aNow);

    // The lengths and status of a record as the item is built from them:
    // all three are 0 unless the record holds all three; negative lengths
    // read as 0.
    struct Lengths {
        qint64 contentLength = 0;
        qint64 cacheLength = 0;
        int statusCode = 0;
    };
    static Lengths ItemLengths(const CacheStatusDocument::Url& aRecord);
    // The record's time stamp when it parses as an unsigned decimal, else aNow.
    static uint ItemTimestamp(const CacheStatusDocument::Url& aRecord, uint aNow, bool* aParsed = nullptr);
    // Restores the checksum state and the (cache type, MUID) pairs a record
    // carries to aItem.
    static void RestoreChecksums(CachedItem& aItem, const CacheStatusDocument::Url& aRecord);
    // Whether the record's download was checked chunk by chunk (".md5x").
    static bool ChunkChecked(const CacheStatusDocument::Url& aRecord);
};
