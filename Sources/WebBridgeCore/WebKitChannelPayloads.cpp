// Readers of the page's documents and the login-token answer.

#include "WebKitChannel.h"

#include "BoundedXmlReader.h"
#include "IniFile.h"
#include "Log.h"
#include "LogRedaction.h"
#include "WebConnectorDefs.h"

#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

namespace
{
const unsigned int kErrorAssociationUserId = 0x0B000028;
const unsigned int kErrorTokenResponse = 0x0B00002A;

// Sent to the page in the token attribute when a 403 answer from the device carries no token text
// of its own.
const QString kAccessDenied = QStringLiteral("Access Denied");
const QString kInvalidResponse = QStringLiteral("Invalid response from the device");

// The next start element, or false at the end of the document or at the
// first XML error.
bool NextStartElement(QXmlStreamReader& aReader)
{
    // readNext reports an XML error as an Invalid token, after which atEnd is true, so malformed
    // input ends the loop just as the end of the document does. A caller that must tell the two
    // apart asks hasError afterwards.
    while (!aReader.atEnd()) {
        if (aReader.readNext() == QXmlStreamReader::StartElement)
            return true;
    }
    return false;
}

// A missing attribute and an empty one both come back as an empty string, so callers can test only
// for empty. The result is a copy and stays valid when the reader moves on.
QString Attribute(const QXmlStreamReader& aReader, const char* aName)
{
    return aReader.attributes().value(QLatin1String(aName)).toString();
}

// Compares the local name, case-sensitively. The namespace and its prefix play no part, so a
// prefixed element matches as well.
bool IsElement(const QXmlStreamReader& aReader, const char* aName)
{
    return aReader.name() == QLatin1String(aName);
}

// A MUID that can stand in the ":"-joined list of associated devices.
bool IsPlainMUID(const QString& aMUID)
{
    // The ranges are spelled out because QChar's own letter and digit tests also accept characters
    // outside ASCII. An empty string passes, so ParseDevices drops empty values before it asks.
    for (const QChar c : aMUID) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')))
            return false;
    }
    return true;
}

// A device body for a log line: UTF-8 up to its first NUL, tokens redacted.
QString Body(const QByteArray& aBody)
{
    return LogRedaction::XmlTokens(aBody);
}
} // namespace

// Goes through the whole document, and the last job-status or job-progress element wins. With muid
// "A" and interval "5" followed by muid "B" and no interval, the caller gets "B" and 0. True means
// only that the content was not empty: malformed XML, or no matching element, also returns true,
// so callers have to look at the values.
bool WebKitChannel::ParseStatusMessage(const QString& aContent, QString& aMUID, int& aInterval)
{
    aMUID.clear();
    aInterval = 0;
    if (aContent.isEmpty())
        return false;
    BoundedXmlReader reader(aContent);
    while (NextStartElement(reader)) {
        if (IsElement(reader, "job-status") || IsElement(reader, "job-progress")) {
            bool ok = false;
            // The whole value has to be a decimal number: "15" gives 15, while "15s" or a missing
            // attribute gives 0.
            aInterval = Attribute(reader, "interval").toInt(&ok, 10);
            if (!ok)
                aInterval = 0;
            aMUID = Attribute(reader, "muid");
        }
    }
    RD_DEBUG(QStringLiteral("muid %1, interval %2").arg(aMUID).arg(aInterval));
    return true;
}

// Takes the ids from the last association-check element. A malformed user id is reported as an
// error, yet it is still handed out and the result is still true, so a caller that needs digits
// has to test for them itself.
bool WebKitChannel::ParseDeviceAssociateMessage(const QString& aContent, QString& aMUID, QString& aUserid)
{
    RD_TRACE(QStringLiteral("Enter."));
    aMUID.clear();
    aUserid.clear();
    if (aContent.isEmpty())
        return false;
    RD_DEBUG(aContent);
    // Anchored, so the whole id has to be digits: "123" matches, "12a" and an empty id do not.
    // Being static, the pattern is built once and reused by later calls.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    BoundedXmlReader reader(aContent);
    while (NextStartElement(reader)) {
        if (!IsElement(reader, "association-check"))
            continue;
        aUserid = Attribute(reader, "userid");
        aMUID = Attribute(reader, "muid");
        RD_DEBUG(QStringLiteral("userid %1, muid %2").arg(aUserid, aMUID));
        if (!digits.match(aUserid).hasMatch())
            RD_ERROR(kErrorAssociationUserId, ErrorExtras::None(),
                     QStringLiteral("Device Association UserId in wrong format, XML: %1").arg(aContent));
    }
    return true;
}

// Turns the page's login-token element into the request body for the device. A muid of "A1", level
// "2" and lifetime "60" become a logintoken root with deviceid "A1" and the child elements level
// and lifetime. On false aRequest is left empty.
bool WebKitChannel::ParseDeviceAuthenticationSubstitutionTokenRequest(const QString& aContent, QByteArray& aRequest)
{
    aRequest.clear();
    RD_DEBUG(LogRedaction::XmlTokens(aContent));
    bool found = false;
    QString muid;
    QString level;
    QString lifetime;
    if (!aContent.isEmpty()) {
        BoundedXmlReader reader(aContent);
        while (NextStartElement(reader)) {
            if (IsElement(reader, "login-token")) {
                found = true;
                // Stopping here keeps the reader on the element, so its attributes can still be
                // read after the loop. XML after this point is not looked at.
                break;
            }
        }
        // An XML error is only logged. It can be met only before a login-token was found, so found
        // is still false and the request is refused below.
        if (reader.hasError())
            RD_DEBUG(reader.errorString());
        if (found) {
            muid = Attribute(reader, "muid");
            level = Attribute(reader, "level");
            lifetime = Attribute(reader, "lifetime");
        }
    }
    // All three values are required; a single empty one refuses the request before anything is
    // written.
    if (!found || muid.isEmpty() || level.isEmpty() || lifetime.isEmpty()) {
        RD_DEBUG(QStringLiteral("the return value: %1, muid %2, level %3, lifetime %4")
                     .arg(found ? 1 : 0)
                     .arg(muid, level, lifetime));
        return false;
    }
    {
        // The block ends the writer's life before aRequest is read for the log line.
        DocumentWriter writer(&aRequest);
        writer.writeStartDocument();
        writer.StartRoot(QStringLiteral("logintoken"), kNameSpaceDevice);
        // Attributes have to be written before the first child element, because that child closes
        // the root's start tag.
        writer.writeAttribute(QStringLiteral("deviceid"), muid);
        writer.writeTextElement(QStringLiteral("level"), level);
        writer.writeTextElement(QStringLiteral("lifetime"), lifetime);
        writer.writeEndElement();
        writer.writeEndDocument();
    }
    RD_DEBUG(ToContent(aRequest));
    return true;
}

// Both values come from the last device element. If that one has no category, the category is
// empty even when an earlier device had one.
bool WebKitChannel::ParseMUIDMessage(const QString& aContent, QString& aMUID, QString& aCategory)
{
    aMUID.clear();
    aCategory.clear();
    if (aContent.isEmpty())
        return false;
    BoundedXmlReader reader(aContent);
    while (NextStartElement(reader)) {
        if (IsElement(reader, "device")) {
            aMUID = Attribute(reader, "muid");
            aCategory = Attribute(reader, "category");
        }
    }
    return true;
}

// Here the first user-authorization element wins. True does not promise a token: a document
// without the element, or with an XML error ahead of it, returns true with aToken empty.
bool WebKitChannel::ParseUserAuthorizationTokenMessage(const QString& aContent, QByteArray& aToken)
{
    aToken.clear();
    RD_DEBUG(LogRedaction::XmlTokens(aContent));
    if (aContent.isEmpty())
        return false;
    BoundedXmlReader reader(aContent);
    while (NextStartElement(reader)) {
        if (IsElement(reader, "user-authorization")) {
            aToken = Attribute(reader, "token").toLatin1();
            break;
        }
    }
    return true;
}

// The result is the cancel flag itself, not the success of parsing, so false also stands for empty
// content and for a document without a downloads element. The last such element decides.
bool WebKitChannel::ParseCancelDownloads(const QString& aContent)
{
    bool cancel = false;
    if (aContent.isEmpty())
        return false;
    BoundedXmlReader reader(aContent);
    while (NextStartElement(reader)) {
        if (IsElement(reader, "downloads"))
            cancel = IniFile::ToBool(Attribute(reader, "cancel"));
    }
    RD_DEBUG(QStringLiteral("cancel downloads %1").arg(cancel ? 1 : 0));
    return cancel;
}

// Empty content counts as a valid answer with no devices, hence true. Muids "A1", "", "B:2" and
// "C3" leave "A1" and "C3" in the joined list, in document order; duplicates are kept.
bool WebKitChannel::ParseDevices(const QString& aContent, QString& aMUIDs)
{
    aMUIDs.clear();
    RD_DEBUG(aContent);
    if (aContent.isEmpty())
        return true;
    QStringList muids;
    BoundedXmlReader reader(aContent);
    while (NextStartElement(reader)) {
        if (!IsElement(reader, "device"))
            continue;
        const QString muid = Attribute(reader, "muid");
        if (muid.isEmpty())
            continue;
        if (!IsPlainMUID(muid)) {
            // A ":" would split the joined list wrongly; nothing else belongs
            // in a MUID either.
            RD_WARNING(QStringLiteral("Skipping a device whose muid holds more than letters and digits: %1").arg(muid));
            continue;
        }
        muids.append(muid);
    }
    // The loop ends in the same way for a complete and a broken document; only hasError tells them
    // apart. Muids read before an error are still handed out, together with a false result.
    const bool result = !reader.hasError();
    if (!result)
        RD_WARNING(QStringLiteral("XML error %1").arg(int(reader.error())));
    if (!muids.isEmpty())
        aMUIDs = muids.join(QLatin1String(kMUIDSeparator));
    RD_DEBUG(aMUIDs);
    return result;
}

// The last recognised action wins, so "start" followed by "stop" gives StopWebsocketServer, and an
// unknown word leaves the earlier choice alone. On an XML error the result is false, though
// aAction may already hold an action read before it.
bool WebKitChannel::ParseWebSocketServer(const QString& aContent, WebsocketServerAction& aAction)
{
    aAction = NoWebsocketServerAction;
    RD_DEBUG(aContent);
    if (aContent.isEmpty())
        return true;
    BoundedXmlReader reader(aContent);
    while (NextStartElement(reader)) {
        if (!IsElement(reader, "websocket-server"))
            continue;
        const QString action = Attribute(reader, "action");
        if (action == QLatin1String("start"))
            aAction = StartWebsocketServer;
        else if (action == QLatin1String("stop"))
            aAction = StopWebsocketServer;
    }
    const bool result = !reader.hasError();
    if (!result)
        RD_WARNING(QStringLiteral("XML error %1").arg(int(reader.error())));
    RD_DEBUG(QStringLiteral("action %1").arg(int(aAction)));
    return result;
}

// Sends the page one login-token message whatever the device answered; a failure travels as
// readable text in the token attribute beside the status code. A 403 with an empty body, for
// example, becomes code "403", token "Access Denied" and this device's own MUID.
void WebKitChannel::AuthenticationSubstitutionTokenResponse(int aStatusCode, const QByteArray& aResponse)
{
    RD_DEBUG(QStringLiteral("status code %1").arg(aStatusCode));
    RD_DEBUG(QStringLiteral("response %1").arg(Body(aResponse)));
    QString deviceId;
    QString token;
    // Only a token the device sent is a secret; the texts put in its place
    // are shown as they are.
    bool tokenFromDevice = false;

    // Only for these statuses is the body searched for a logintoken element. Any other status gets
    // the fixed text without its body being parsed.
    if (aStatusCode == 201 || aStatusCode == 403 || aStatusCode == 500) {
        BoundedXmlReader reader(aResponse);
        while (NextStartElement(reader)) {
            RD_DEBUG(QStringLiteral("element %1").arg(reader.name().toString()));
            if (IsElement(reader, "logintoken")) {
                deviceId = Attribute(reader, "deviceid");
                token = Attribute(reader, "token");
                tokenFromDevice = true;
                RD_DEBUG(QStringLiteral("deviceid %1, token %2").arg(deviceId, LogRedaction::Secret(token)));
                break;
            }
        }
        if (reader.hasError()) {
            RD_DEBUG(reader.errorString());
            // Only 201 is handled here. For 403 and 500 an error met before the element leaves the
            // token empty, and the block below fills it in.
            if (aStatusCode == 201) {
                token = kInvalidResponse;
                tokenFromDevice = false;
                RD_ERROR(kErrorTokenResponse, ErrorExtras::First(aStatusCode),
                         QStringLiteral("Invalid response from the device, response %1").arg(Body(aResponse)));
            }
        }
        if (aStatusCode != 201) {
            // Text that the device itself put in the token is passed on for 403 and 500; the fixed
            // texts only fill a gap.
            if (token.isEmpty()) {
                token = aStatusCode == 403 ? kAccessDenied : kInvalidResponse;
                tokenFromDevice = false;
            }
            RD_ERROR(kErrorTokenResponse, ErrorExtras::First(aStatusCode),
                     QStringLiteral("token %1, response %2")
                         .arg(tokenFromDevice ? LogRedaction::Secret(token) : token, Body(aResponse)));
        }
    } else {
        token = kInvalidResponse;
        RD_ERROR(kErrorTokenResponse, ErrorExtras::First(aStatusCode),
                 QStringLiteral("Invalid response from the device, response %1").arg(Body(aResponse)));
    }

    // Covers a body that was not parsed, had no logintoken element or named no device.
    if (deviceId.isEmpty())
        deviceId = DeviceMUID();

    QByteArray document;
    {
        DocumentWriter writer(&document);
        writer.writeStartDocument();
        writer.StartRoot(QStringLiteral("login-token"), kNamespace);
        writer.writeAttribute(QStringLiteral("muid"), deviceId);
        writer.writeAttribute(QStringLiteral("code"), QString::number(aStatusCode));
        writer.writeAttribute(QStringLiteral("token"), token);
        writer.writeEndElement();
        writer.writeEndDocument();
    }
    const QString content = ToContent(document);
    // The log gets the redacted form, while the page gets the content whole.
    RD_DEBUG(LogRedaction::XmlTokens(content));
    SendToPage(kIdLoginToken, QLatin1String(kMessageTOKR), content);
    emit lastCommunication();
}
