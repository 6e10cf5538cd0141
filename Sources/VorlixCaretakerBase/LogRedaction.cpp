/*
 * Replaces credentials in text bound for the log, keeping the rest readable. Headers, query items
 * and settings are judged by name alone, never by the look of the value. A URL is edited in a
 * copy, part by part. XML is searched with patterns instead of a parser, so a damaged document
 * still works: the value ranges are collected first and then replaced in one pass.
 */
#include "LogRedaction.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrlQuery>
#include <QVector>

#include <algorithm>

bool LogRedaction::IsSecretHeader(const QByteArray& name)
{
    const QByteArray n = name.trimmed().toLower();
    // The first six names must match whole, the other four anywhere: "X-Auth-Token" is secret,
    // "X-Cookie-Policy" is not.
    return n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "set-cookie"
        || n == "proxy-authenticate" || n == "www-authenticate"
        || n.contains("token") || n.contains("secret") || n.contains("password") || n.contains("api-key");
}

bool LogRedaction::IsSecretQueryName(const QString& name)
{
    const QString n = name.toLower();
    // Short names match only as a whole, so that "keyword" or "design" stays readable.
    static const QStringList exact{QStringLiteral("sig"), QStringLiteral("key"), QStringLiteral("apikey"),
                                   QStringLiteral("api_key"), QStringLiteral("passwd")};
    return n.contains(QLatin1String("token")) || n.contains(QLatin1String("password"))
        || n.contains(QLatin1String("secret")) || n.contains(QLatin1String("signature")) || exact.contains(n);
}

bool LogRedaction::IsSecretSettingName(const QString& name)
{
    const QString n = name.toLower();
    for (const char* part : {"password", "secret", "token", "accountkey", "apikey", "api_key"}) {
        if (n.contains(QLatin1String(part)))
            return true;
    }
    return false;
}

QString LogRedaction::Redacted(qint64 length)
{
    return QStringLiteral("<redacted, %1 bytes>").arg(length);
}

QString LogRedaction::HeaderValue(const QByteArray& name, const QByteArray& value)
{
    return IsSecretHeader(name) ? Redacted(value.size()) : QString::fromLatin1(value);
}

QString LogRedaction::Header(const QByteArray& name, const QByteArray& value)
{
    return QString::fromLatin1(name) + QStringLiteral(": ") + HeaderValue(name, value);
}

QString LogRedaction::Headers(const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QStringList parts;
    for (const auto& header : headers)
        parts << Header(header.first, header.second);
    return parts.join(QStringLiteral(", "));
}

QString LogRedaction::Secret(const QString& value)
{
    // Counted in UTF-8 so that both overloads report the same length for the same text: "é" gives
    // 2, not 1.
    return Redacted(value.toUtf8().size());
}

QString LogRedaction::Secret(const QByteArray& value)
{
    return Redacted(value.size());
}

namespace
{
// The traffic service's summary path ".../summary/<version>/xml/<country>/<key>":
// its last segment is the installation's access key.
const QRegularExpression& TrafficSummaryPath()
{
    // Group 1 is everything before the key and group 2 an optional final slash, so
    // "/summary/2/xml/DE/abc/" becomes "/summary/2/xml/DE/redacted/".
    static const QRegularExpression re(QStringLiteral("^(.*/summary/[0-9]+/xml/[^/]+/)[^/]+(/?)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
} // namespace

QString LogRedaction::Url(const QUrl& url)
{
    QUrl shown = url;
    if (!shown.password().isEmpty())
        shown.setPassword(QString());
    // Matched in encoded form, so that a "%2F" inside the key does not split it into two segments.
    const QRegularExpressionMatch summary = TrafficSummaryPath().match(shown.path(QUrl::FullyEncoded));
    // TolerantMode because the captured text is already encoded; the default mode would encode its
    // "%" signs again.
    if (summary.hasMatch())
        shown.setPath(summary.captured(1) + QStringLiteral("redacted") + summary.captured(2), QUrl::TolerantMode);
    if (shown.hasQuery()) {
        QUrlQuery query(shown);
        QList<QPair<QString, QString>> items = query.queryItems(QUrl::PrettyDecoded);
        bool changed = false;
        for (auto& item : items) {
            // PrettyDecoded can leave escapes in a name, so it is decoded fully for the test only.
            if (IsSecretQueryName(QUrl::fromPercentEncoding(item.first.toUtf8()))) {
                item.second = QStringLiteral("redacted");
                changed = true;
            }
        }
        // The query is rebuilt only after a replacement; otherwise it stays as it was given.
        if (changed) {
            QUrlQuery redacted;
            redacted.setQueryItems(items);
            shown.setQuery(redacted);
        }
    }
    return shown.toString();
}

namespace
{
// Attribute "token" (any prefix) up to its opening quote, if any.
const QRegularExpression& TokenAttribute()
{
    // The look-behind keeps longer names such as "mytoken=" from matching. Group 1 is empty for an
    // unquoted value.
    static const QRegularExpression re(QStringLiteral("(?<![\\w.:-])(?:[\\w.-]+:)?token\\s*=\\s*([\"']?)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Start tag of an element "token" (any prefix).
const QRegularExpression& TokenElement()
{
    // The look-ahead rejects longer names such as "<tokens>". Group 1 keeps the prefix, needed to
    // find the end tag.
    static const QRegularExpression re(QStringLiteral("<((?:[\\w.-]+:)?token)(?=[\\s/>])[^>]*>"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

struct Span
{
    int from;
    int to; // one past the value
};

// Attribute spans arrive before element spans, hence the sort. Merging needs that order, and it
// keeps "at" from passing the next span's start. Spans {2,6} and {4,9} become {2,9}, shown as 7
// bytes for ASCII text.
QString ReplaceSpans(const QString& text, QVector<Span> spans)
{
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    // Overlapping spans (a damaged document) are redacted as one.
    QVector<Span> merged;
    for (const Span& span : qAsConst(spans)) {
        if (!merged.isEmpty() && span.from <= merged.last().to)
            merged.last().to = std::max(merged.last().to, span.to);
        else
            merged.append(span);
    }
    QString out;
    out.reserve(text.size());
    int at = 0;
    for (const Span& span : qAsConst(merged)) {
        out += text.midRef(at, span.from - at);
        out += LogRedaction::Redacted(text.midRef(span.from, span.to - span.from).toUtf8().size());
        at = span.to;
    }
    out += text.midRef(at);
    return out;
}
} // namespace

QString LogRedaction::XmlTokens(const QString& xml)
{
    // Both patterns need this word, so other texts skip the searches.
    if (!xml.contains(QLatin1String("token"), Qt::CaseInsensitive))
        return xml;
    QVector<Span> spans;
    auto attributes = TokenAttribute().globalMatch(xml);
    while (attributes.hasNext()) {
        const QRegularExpressionMatch match = attributes.next();
        const int from = match.capturedEnd(0);
        int close = -1;
        if (match.capturedLength(1) > 0) {
            // Only the same kind of quote ends the value. In token="abc" the value starts at 7 and
            // the quote is found at 10, giving {7,10}.
            close = xml.indexOf(match.captured(1), from);
        } else { // unquoted, as in a damaged document: up to a blank or the tag's end
            static const QRegularExpression stop(QStringLiteral("[\\s>]"));
            close = xml.indexOf(stop, from);
        }
        spans.append({from, close < 0 ? xml.size() : close});
    }
    auto elements = TokenElement().globalMatch(xml);
    while (elements.hasNext()) {
        const QRegularExpressionMatch match = elements.next();
        // An empty element has no content; searching for its end tag would redact unrelated text
        // after it.
        if (match.captured(0).endsWith(QLatin1String("/>")))
            continue;
        const int from = match.capturedEnd(0);
        // The prefix must match the start tag's, and it is escaped because it may contain a dot.
        const QRegularExpression end(QStringLiteral("</%1\\s*>").arg(QRegularExpression::escape(match.captured(1))),
                                     QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch endMatch = end.match(xml, from);
        spans.append({from, endMatch.hasMatch() ? endMatch.capturedStart(0) : xml.size()});
    }
    return spans.isEmpty() ? xml : ReplaceSpans(xml, spans);
}

QString LogRedaction::XmlTokens(const QByteArray& xml)
{
    // Invalid UTF-8 decodes to replacement characters, so the reported length of a damaged value
    // can differ from its raw byte count.
    return XmlTokens(QString::fromUtf8(xml.constData()));
}
