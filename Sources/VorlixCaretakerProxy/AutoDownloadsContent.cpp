/*
 * Keeps one entry's data in memory; URLs are appended as given, duplicates included, and creation
 * and destruction are traced in the log.
 */
#include "AutoDownloadsContent.h"

#include "Log.h"

AutoDownloadsContent::AutoDownloadsContent(const QString& aMUID, const QString& aContentType)
    : iMUID(aMUID)
    , iContentType(aContentType)
{
    RD_TRACE_AS("AutoDownloadsContent", QStringLiteral("Enter."));
}

AutoDownloadsContent::~AutoDownloadsContent()
{
    RD_TRACE_AS("~AutoDownloadsContent", QStringLiteral("Enter."));
}

void AutoDownloadsContent::AddUrl(const QString& aUrl)
{
    iURLs.append(aUrl);
}
