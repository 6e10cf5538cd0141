#include "LogRedaction.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrlQuery>
#include <QVector>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

bool LogRedaction::IsSecretHeader(const QByteArray& name)
{
    const QByteArray n = name.trimmed().toLower();
    return n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "set-cookie"
        || n.contains("token") || n.contains("secret") || n.contains("password") || n.contains("api-key");
}

bool LogRedaction::IsSecretQueryName(const QString& name)
{
    const QString n = name.toLower();
    static const QStringList exact{QStringLiteral("sig"), QStringLiteral("key"), QStringLiteral("apikey"),
                                   QStringLiteral("api_key"), QStringLiteral("passwd")};
    return n.contains(QLatin1String("token")) || n.contains(QLatin1String("password"))
        || n.contains(QLatin1String("secret")) || n.contains(QLatin1String("signature")) || exact.contains(n);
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
    return Redacted(value.toUtf8().size());
}

QString LogRedaction::Secret(const QByteArray& value)
{
    return Redacted(value.size());
}

QString LogRedaction::Url(const QUrl& url)
{
    QUrl shown = url;
    if (!shown.password().isEmpty())
        shown.setPassword(QString());
    if (shown.hasQuery()) {
        QUrlQuery query(shown);
        QList<QPair<QString, QString>> items = query.queryItems(QUrl::PrettyDecoded);
        bool changed = false;
        for (auto& item : items) {
            if (IsSecretQueryName(QUrl::fromPercentEncoding(item.first.toUtf8()))) {
                item.second = QStringLiteral("redacted");
                changed = true;
            }
        }
        if (changed) {
            QUrlQuery redacted;
            redacted.setQueryItems(items);
            shown.setQuery(redacted);
        }
    }
    return shown.toString();
}

QString LogRedaction::Xml(const QByteArray& document)
{
    if (document.isEmpty())
        return QString();
    QString shown;
    QXmlStreamWriter writer(&shown);
    QXmlStreamReader reader(document);
    QVector<bool> secretElements;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            writer.writeStartElement(reader.qualifiedName().toString());
            for (const QXmlStreamNamespaceDeclaration& declaration : reader.namespaceDeclarations()) {
                const QString prefix = declaration.prefix().toString();
                writer.writeAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                                      declaration.namespaceUri().toString());
            }
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                const QString value = attribute.value().toString();
                writer.writeAttribute(attribute.qualifiedName().toString(),
                                      IsSecretQueryName(attribute.name().toString()) ? Secret(value) : value);
            }
            secretElements.append(IsSecretQueryName(reader.name().toString()));
            break;
        }
        case QXmlStreamReader::EndElement:
            writer.writeEndElement();
            if (!secretElements.isEmpty())
                secretElements.removeLast();
            break;
        case QXmlStreamReader::Characters:
            if (!secretElements.isEmpty() && secretElements.last() && !reader.isWhitespace())
                writer.writeCharacters(Secret(reader.text().toString()));
            else
                writer.writeCharacters(reader.text().toString());
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return Redacted(document.size());
    // The writer escaped the redaction marks; show them as everywhere else.
    static const QRegularExpression escapedMark(QStringLiteral("&lt;redacted, (\\d+) bytes&gt;"));
    return shown.replace(escapedMark, QStringLiteral("<redacted, \\1 bytes>"));
}
