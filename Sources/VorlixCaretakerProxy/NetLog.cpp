#include "NetLog.h"

#include "LogRedaction.h"

QString NetLog::HeaderValue(const QByteArray& name, const QByteArray& value)
{
    return LogRedaction::HeaderValue(name, value);
}

QString NetLog::Header(const QByteArray& name, const QByteArray& value)
{
    return QStringLiteral("Header. ") + LogRedaction::Header(name, value);
}

QString NetLog::Url(const QUrl& url)
{
    return LogRedaction::Url(url);
}

QString NetLog::Url(const QString& url)
{
    return LogRedaction::Url(QUrl(url));
}

QString NetLog::Body(const QByteArray& body)
{
    return QStringLiteral("%1 bytes").arg(body.size());
}
