#include "NetLog.h"

#include <QUrlQuery>

namespace
{
// Provisional rules until the shared redaction helper of the base library is merged.
bool SecretHeader(const QByteArray& name)
{
    const QByteArray n = name.toLower();
    return n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "set-cookie"
        || n.contains("token") || n.contains("secret") || n.contains("password");
}

bool SecretQueryName(const QString& name)
{
    const QString n = name.toLower();
    return n.contains(QLatin1String("token")) || n.contains(QLatin1String("password")) || n == QLatin1String("sig")
        || n.contains(QLatin1String("signature")) || n.contains(QLatin1String("secret"));
}

QString Redacted(int length)
{
    return QStringLiteral("<redacted, %1 bytes>").arg(length);
}
}

QString NetLog::HeaderValue(const QByteArray& name, const QByteArray& value)
{
    return SecretHeader(name) ? Redacted(value.size()) : QString::fromLatin1(value);
}

QString NetLog::Header(const QByteArray& name, const QByteArray& value)
{
    return QStringLiteral("Header. %1: %2").arg(QString::fromLatin1(name), HeaderValue(name, value));
}

QString NetLog::Url(const QUrl& url)
{
    QUrl shown = url;
    if (!shown.password().isEmpty())
        shown.setPassword(QStringLiteral("redacted"));
    if (shown.hasQuery()) {
        QUrlQuery query(shown);
        auto items = query.queryItems(QUrl::FullyEncoded);
        bool changed = false;
        for (auto& item : items) {
            if (SecretQueryName(item.first)) {
                item.second = QStringLiteral("redacted");
                changed = true;
            }
        }
        if (changed) {
            query.setQueryItems(items);
            shown.setQuery(query);
        }
    }
    return shown.toString();
}

QString NetLog::Url(const QString& url)
{
    return Url(QUrl(url));
}

QString NetLog::Body(const QByteArray& body)
{
    return QStringLiteral("%1 bytes").arg(body.size());
}
