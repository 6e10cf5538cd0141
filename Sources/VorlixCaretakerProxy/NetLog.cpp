/*
 * Turns network data into single-line log text, leaving the decision about what is secret to
 * LogRedaction. Message does the real work: it splits raw bytes into head and body, passes the
 * first line and the headers through redaction, and replaces what it can't interpret with a byte
 * count.
 */
#include "NetLog.h"

#include "LogRedaction.h"

#include <QList>
#include <QStringList>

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

namespace
{
bool IsText(const QByteArray& aLine)
{
    for (const char c : aLine) {
        // Without the cast, bytes from 0x80 up could be negative and count as control characters;
        // they are accepted as text.
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

QString FirstLine(const QByteArray& aLine)
{
    // "METHOD target HTTP/1.x" or "HTTP/1.x status reason".
    const QList<QByteArray> parts = aLine.split(' ');
    // Status lines have three parts as well but carry no target, so they are shown unchanged.
    if (parts.size() >= 3 && !aLine.startsWith("HTTP/")) {
        const QByteArray target = parts.at(1);
        // A target such as host:443 in a CONNECT request is neither a URL nor a path and is shown
        // as it stands.
        QString shown = target.contains("://") || target.startsWith('/')
                            ? LogRedaction::Url(QUrl::fromEncoded(target, QUrl::TolerantMode))
                            : QString::fromLatin1(target);
        // The 2 stands for the two spaces: in "GET /a HTTP/1.1" the rest starts at 3 + 2 + 2 = 7.
        return QString::fromLatin1(parts.at(0)) + QLatin1Char(' ') + shown + QLatin1Char(' ')
            + QString::fromLatin1(aLine.mid(parts.at(0).size() + target.size() + 2));
    }
    return QString::fromLatin1(aLine);
}
}

QString NetLog::Message(const QByteArray& raw)
{
    const int headEnd = raw.indexOf("\r\n\r\n");
    const QByteArray head = headEnd >= 0 ? raw.left(headEnd) : raw;
    QList<QByteArray> lines = head.split('\n');
    QByteArray unfinished;
    if (headEnd < 0) {
        // The last piece is a line still on its way: shown by length only.
        unfinished = lines.takeLast();
        if (!IsText(unfinished))
            return QStringLiteral("<%1 bytes>").arg(raw.size());
    }
    QStringList shown;
    for (int i = 0; i < lines.size(); ++i) {
        // Splitting at LF leaves the CR, which IsText would reject as a control character.
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        // One binary line gives up the whole message, including the lines already gathered.
        if (!IsText(line))
            return QStringLiteral("<%1 bytes>").arg(raw.size());
        if (i == 0) {
            shown << FirstLine(line);
            continue;
        }
        const int colon = line.indexOf(':');
        // Without a name there is no telling whether the value is secret, so only the length is
        // shown.
        if (colon <= 0) {
            shown << QStringLiteral("<%1 bytes>").arg(line.size());
            continue;
        }
        shown << LogRedaction::Header(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    // The separators are written as visible backslash sequences, which keeps the message on one
    // log line.
    QString text = shown.join(QStringLiteral("\\r\\n"));
    if (headEnd < 0) {
        if (!unfinished.isEmpty())
            text += QStringLiteral("%1<%2 bytes unfinished>")
                        .arg(shown.isEmpty() ? QString() : QStringLiteral("\\r\\n"))
                        .arg(unfinished.size());
    } else {
        text += QStringLiteral("\\r\\n\\r\\n");
        // The 4 is the blank-line separator: 100 raw bytes with the head ending at 60 leave a body
        // of 36.
        const qint64 body = raw.size() - headEnd - 4;
        if (body > 0)
            text += QStringLiteral("<%1 bytes of body>").arg(body);
    }
    return text;
}
