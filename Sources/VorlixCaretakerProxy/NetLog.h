#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// How the network classes put requests and responses into log lines without
// their secrets: credential-bearing header values, passwords in URLs and
// token-like query values are replaced, bodies are logged by length only.
namespace NetLog
{
// The header's value as it may be logged: a secret value is replaced.
VORLIXCARETAKERPROXY_EXPORT QString HeaderValue(const QByteArray& name, const QByteArray& value);
// "Header. <name>: <value>" with a secret value replaced.
VORLIXCARETAKERPROXY_EXPORT QString Header(const QByteArray& name, const QByteArray& value);
// The URL as text, without a password and with token-like query values replaced.
VORLIXCARETAKERPROXY_EXPORT QString Url(const QUrl& url);
VORLIXCARETAKERPROXY_EXPORT QString Url(const QString& url);
// "<n> bytes".
VORLIXCARETAKERPROXY_EXPORT QString Body(const QByteArray& body);
// Raw HTTP message bytes (a request or status line, header lines, maybe a
// body) as they may be logged: the target of a request line without its
// password and token-like query values, secret header values replaced, the
// body and any unfinished line by length only. Bytes that do not look like
// an HTTP message are logged by length only.
VORLIXCARETAKERPROXY_EXPORT QString Message(const QByteArray& raw);
}
