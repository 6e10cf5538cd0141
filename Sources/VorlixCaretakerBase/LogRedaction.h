#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// Puts secrets into log lines, error reports and messages only as their
// presence and length: "<redacted, N bytes>". Use it for every value that may
// carry a credential before it reaches the Logger.
//
// Secret header values: Authorization, Proxy-Authorization, Cookie,
// Set-Cookie and every header whose name contains "token", "secret",
// "password" or "api-key" (names compared ignoring case).
// Secret query items of a URL: names containing "token", "password",
// "secret" or "signature", and the names "sig", "key", "apikey", "api_key",
// "passwd" (ignoring case).
// Secret path segments of a URL: the access key that ends a traffic summary
// path ".../summary/<n>/xml/<country>/<key>".
class VORLIXCARETAKERBASE_EXPORT LogRedaction
{
public:
    static bool IsSecretHeader(const QByteArray& name);
    static bool IsSecretQueryName(const QString& name);
    // A settings key whose value is a secret: names containing "password",
    // "secret", "token", "accountkey" or "apikey"/"api_key" (ignoring case).
    static bool IsSecretSettingName(const QString& name);

    // "<redacted, N bytes>".
    static QString Redacted(qint64 length);
    // The value as text, or its redacted form when the header is secret.
    static QString HeaderValue(const QByteArray& name, const QByteArray& value);
    // "Name: value" with a secret value redacted.
    static QString Header(const QByteArray& name, const QByteArray& value);
    // Every header as "Name: value", joined with ", ".
    static QString Headers(const QList<QPair<QByteArray, QByteArray>>& headers);
    // A token, password or other secret value: always redacted (its length
    // in UTF-8 bytes).
    static QString Secret(const QString& value);
    static QString Secret(const QByteArray& value);
    // The URL as text without its password and with secret query values and
    // path segments replaced by "redacted".
    static QString Url(const QUrl& url);
    // An XML text (a web-connector or device document, well-formed or not)
    // with every value of an attribute named "token" and the content of every
    // element named "token" replaced by "<redacted, N bytes>" (N: the UTF-8
    // length of the value as written). Names match with any prefix and
    // ignoring case. A value whose end is missing is redacted to the end of
    // the text. The bytes form is decoded as UTF-8 up to its first NUL.
    static QString XmlTokens(const QString& xml);
    static QString XmlTokens(const QByteArray& xml);
};
