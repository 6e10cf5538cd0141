#include "AutoDownloadsContent.h"

#include "Logger.h"

AutoDownloadsContent::AutoDownloadsContent(const QString& aMUID, const QString& aContentType)
    : iMUID(aMUID)
    , iContentType(aContentType)
{
    if (Logger::GetInstance()->GetLevel() & 8)
        Logger::LogTrace("AutoDownloadsContent", QStringLiteral("Enter."));
}

AutoDownloadsContent::~AutoDownloadsContent()
{
    if (Logger::GetInstance()->GetLevel() & 8)
        Logger::LogTrace("~AutoDownloadsContent", QStringLiteral("Enter."));
}

void AutoDownloadsContent::AddUrl(const QString& aUrl)
{
    iURLs.append(aUrl);
}
