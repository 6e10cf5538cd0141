/*
 * Adds the device's identifier to restore URLs passing through the filter. Rewrite() returns true
 * only when it changed the URL.
 */
#include "AppendMuidToRescuePackUrlFilter.h"

AppendMuidToRescuePackUrlFilter::AppendMuidToRescuePackUrlFilter(const QString& aMuid)
    : iMuid(aMuid)
{
}

IUrlRewriteFilter* AppendMuidToRescuePackUrlFilter::Clone() const
{
    return new AppendMuidToRescuePackUrlFilter(*this);
}

bool AppendMuidToRescuePackUrlFilter::Rewrite(const QByteArray& aUrl, QByteArray& aOutput)
{
    // Copied first, so the output holds the unchanged URL even when the answer is false.
    aOutput = aUrl;
    const int restore = aUrl.indexOf("/restore/");
    if (restore < 0 || aUrl.contains("muid"))
        return false;
    // "/restore/a" gets "?muid=", while "/restore/a?x=1" already has a query and gets "&muid=".
    const char separator = aUrl.indexOf('?', restore) < 0 ? '?' : '&';
    aOutput += QStringLiteral("%1%2=%3")
                   .arg(QString(QLatin1Char(separator)), QStringLiteral("muid"), iMuid)
                   .toUtf8();
    return true;
}

// The object must come from new, as Clone() makes it, and may not be used afterwards.
void AppendMuidToRescuePackUrlFilter::Delete()
{
    delete this;
}
