/*
 * Finds a host name ending in a dot and rewrites the URL without it; otherwise the output is a
 * plain copy and the answer is false.
 */
#include "AppleITunesUrlRewriteFilter.h"

IUrlRewriteFilter* AppleITunesUrlRewriteFilter::Clone() const
{
    return new AppleITunesUrlRewriteFilter(*this);
}

bool AppleITunesUrlRewriteFilter::Rewrite(const QByteArray& aUrl, QByteArray& aOutput)
{
    aOutput = aUrl;
    if (!aUrl.contains("./") && !aUrl.endsWith('.'))
        return false;
    const int scheme = aUrl.indexOf("://");
    if (scheme <= 0)
        return false;
    const int hostStart = scheme + 3;
    const int slash = aUrl.indexOf('/', hostStart);
    QByteArray host;
    if (slash < 0) {
        if (!aUrl.endsWith('.'))
            return false;
        host = aUrl.mid(hostStart);
    } else {
        host = aUrl.mid(hostStart, slash - hostStart);
        if (!host.endsWith('.'))
            return false;
    }
    if (host.isEmpty())
        return false;
    aOutput.replace(host, host.left(host.size() - 1));
    return true;
}

void AppleITunesUrlRewriteFilter::Delete()
{
    delete this;
}
