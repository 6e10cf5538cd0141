/*
 * Speaks a small message protocol with web pages in a browser: typed messages with an ID and an
 * optional XML payload arrive over a local socket server, and leave here as Qt signals for the
 * rest of the program. The server hands each message to onMessageReceived, which picks a branch by
 * type and lets a Parse function read the payload into out-parameters. Direct answers go back on
 * the asking connection, while device changes, association results, login requests and token
 * answers go out through the server to no particular connection. iDevice, the last device
 * reported, is shared by both directions: it is sent after a handshake, compared with the muid of
 * a subscription and written into outgoing payloads. Listening takes two steps, as Listen only
 * starts a port probe and the socket is opened in onTestPortDone.
 */
#include "FlashChannel.h"

#include "BoundedXmlReader.h"
#include "FlashDizidovion.h"
#include "FlashMessage.h"
#include "Log.h"
#include "LogRedaction.h"
#include "MakerNames.h"
#include "SystemConfig.h"
#include "TestPort.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

// Types are compared exactly, case included. Not each of them is understood on arrival: an
// incoming PONG, for example, matches no branch of onMessageReceived and is answered with RUKM
// like an unknown type.
const QString FlashChannel::kMessagePing = QStringLiteral("PING");
const QString FlashChannel::kMessagePong = QStringLiteral("PONG");
const QString FlashChannel::kMessageVersion = QStringLiteral("VERS");
const QString FlashChannel::kMessageUnknown = QStringLiteral("RUKM");
const QString FlashChannel::kMessageHandshake = QStringLiteral("HAND");
const QString FlashChannel::kMessageJobsListStatus = QStringLiteral("JOBS");
const QString FlashChannel::kMessageJobsListProgress = QStringLiteral("JOBP");
const QString FlashChannel::kMessageTrigger = QStringLiteral("LIST");
const QString FlashChannel::kMessagePauseDownloads = QStringLiteral("PAUS");
const QString FlashChannel::kMessageResumeDownloads = QStringLiteral("RESM");
const QString FlashChannel::kMessageDeviceStatus = QStringLiteral("DEST");
const QString FlashChannel::kMessageDeviceAssociate = QStringLiteral("ASSO");
const QString FlashChannel::kMessageDeviceAssociation = QStringLiteral("ASSA");
const QString FlashChannel::kMessageMUID = QStringLiteral("MUID");
const QString FlashChannel::kMessageTOKN = QStringLiteral("TOKN");
const QString FlashChannel::kMessageTOKR = QStringLiteral("TOKR");
const QString FlashChannel::kMessageRefreshNewItems = QStringLiteral("REFU");
const QString FlashChannel::kMessageRequestLogin = QStringLiteral("LOGN");
const QString FlashChannel::kMessageUserAuthorizationToken = QStringLiteral("USRA");

const QString FlashChannel::kNamespace = QLatin1String(RVL_GLOBALS::gNamespaceBase) + QLatin1String("/ns/web-connector/1.0");
const QString FlashChannel::kNamespace11 = QLatin1String(RVL_GLOBALS::gNamespaceBase) + QLatin1String("/ns/web-connector/1.1");
// Used for the token request that leaves through a signal, not for payloads sent to the browser.
const QString FlashChannel::kNameSpaceDevice = QLatin1String(RVL_GLOBALS::gNamespaceBase) + QLatin1String("/ns/device/1.0");

namespace
{
// Comparisons and payloads here take the device's muid through this one conversion, so that they
// agree on its text.
QString MuidOf(const DeviceNav& aDevice)
{
    return SystemConfig::WStringToQString(aDevice.MUID());
}

// The next token of a payload; a document-type declaration is an error, as
// no payload of this protocol needs one.
QXmlStreamReader::TokenType Next(QXmlStreamReader& aReader)
{
    // Raising the error puts the reader in its Invalid state, so atEnd() turns true, the caller's
    // loop ends and hasError() reports the failure. The parsers must read through this function
    // and not call readNext() themselves, or a document type would pass.
    const QXmlStreamReader::TokenType token = aReader.readNext();
    if (token == QXmlStreamReader::DTD) {
        aReader.raiseError(QStringLiteral("document-type declaration in a payload"));
        return QXmlStreamReader::Invalid;
    }
    return token;
}

// A missing attribute and an empty one both come back as an empty string, so callers test for
// emptiness, not for presence.
QString Attribute(const QXmlStreamReader& aReader, const char* aName)
{
    return aReader.attributes().value(QLatin1String(aName)).toString();
}

// The payload as Latin-1 text up to the first NUL; empty without payload.
QString Latin1Text(const QByteArray* aPayload)
{
    if (!aPayload)
        return QString();
    // Latin-1 turns each byte into one character, so even a payload that is not valid XML or UTF-8
    // can be shown in a log line. The bytes "<a/>", NUL, "xyz" give "<a/>".
    const int nul = aPayload->indexOf('\0');
    return QString::fromLatin1(nul >= 0 ? aPayload->left(nul) : *aPayload);
}

QString Redacted(const QByteArray* aPayload)
{
    return aPayload ? LogRedaction::XmlTokens(*aPayload) : QString();
}

// A writer set up as every payload of the channel is written.
void BeginDocument(QXmlStreamWriter& aWriter)
{
    // Formatting has to be switched on before the first element is written. The caller closes the
    // document with writeEndDocument() and keeps the target array alive as long as the writer.
    aWriter.setAutoFormatting(true);
    aWriter.writeStartDocument();
}

// Sends a message that is all type and ID, with no payload. Passing on the ID of a request lets
// the other side match the answer to it.
void SendOn(FlashDizidovion& aDizidovion, const QString& aType, quint32 aID)
{
    FlashMessage message(aType, aID);
    aDizidovion.SendMessage(message);
}
} // namespace

// Port 4000 holds until Listen sets another. The server is a member and also has this object as
// its QObject parent; that causes no double delete, because members are destroyed before the
// QObject base deletes its children, and the server takes itself off that list.
FlashChannel::FlashChannel(QObject* aParent)
    : QObject(aParent)
    , iPort(4000)
    , iServer(this)
    , iBrowserDizidoved(false)
{
    RD_TRACE(QStringLiteral("Enter."));
    // Connected once for the object's life. Listen and Stop reuse the same server, so connecting
    // there instead would deliver each message several times after a restart.
    connect(&iServer, &FlashServer::messageReceived, this, &FlashChannel::onMessageReceived);
    connect(&iServer, &FlashServer::browserDizidoved, this, &FlashChannel::onBrowserDizidoved);
    connect(&iServer, &FlashServer::browserDisconnected, this, &FlashChannel::onBrowserDisconnected);
    connect(&iServer, &FlashServer::sendStatus, this, &FlashChannel::onSendStatus);
    connect(&iServer, &FlashServer::error, this, &FlashChannel::onSocketError);
}

FlashChannel::~FlashChannel()
{
    RD_TRACE(QStringLiteral("Enter."));
}

void FlashChannel::Listen(quint16 aPort)
{
    RD_TRACE(QStringLiteral("Port is %1").arg(aPort));
    // Our own socket is closed before the probe starts, since a port this server still holds could
    // look taken.
    Stop();
    iPort = aPort;
    iServer.SetBaseSocketPort(aPort);
    // Each call gets its own probe, which remembers the port it tests and is deleted in
    // onTestPortDone.
    TestPort* probe = new TestPort(aPort, this);
    connect(probe, &TestPort::done, this, &FlashChannel::onTestPortDone);
    probe->StartTest();
}

void FlashChannel::Stop()
{
    RD_TRACE(QStringLiteral("Enter."));
    // Listen comes through here each time, also when nothing has been opened yet, so a server that
    // is not listening is left as it is.
    if (iServer.isListening())
        iServer.close();
}

bool FlashChannel::IsListening() const
{
    return iServer.isListening();
}

void FlashChannel::AcceptDizidovions()
{
    iServer.AcceptDizidovions();
}

void FlashChannel::SetApplicationVersion(const QString& aVersion)
{
    iApplicationVersion = aVersion;
}

void FlashChannel::onTestPortDone(bool aIsFree)
{
    RD_TRACE(QStringLiteral("Enter."));
    quint16 port = iPort;
    // The port is taken from the probe, because iPort may have moved on: after Listen(4000) and at
    // once Listen(4010), the first probe still reports for 4000. Without a probe as sender, iPort
    // is used. The probe is in the middle of emitting done(), so it must be deleted later and not
    // here.
    if (TestPort* probe = qobject_cast<TestPort*>(sender())) {
        port = probe->Port();
        probe->deleteLater();
    }
    if (aIsFree) {
        RD_TRACE(QStringLiteral("listen to port %1").arg(port));
        // Bound to the loopback address, so programs on other machines cannot reach the port.
        if (!iServer.listen(QHostAddress(QHostAddress::LocalHost), port))
            RD_WARNING(QStringLiteral("failed to listen on port %1").arg(port));
    }
    // Emitted in every case: port opened, port taken or listen failed. It says that the attempt is
    // over; IsListening() tells how it ended.
    emit testDone(port);
}

void FlashChannel::onBrowserDizidoved()
{
    // The flag changes before the signal goes out, so a slot that asks for the state sees the new
    // one. The disconnect below keeps the same order.
    iBrowserDizidoved = true;
    emit browserDizidoved();
}

void FlashChannel::onBrowserDisconnected()
{
    iBrowserDizidoved = false;
    emit browserDisconnected();
}

void FlashChannel::onSocketError(QAbstractSocket::SocketError aError)
{
    RD_TRACE(QStringLiteral("Socket error is %1").arg(int(aError)));
}

bool FlashChannel::GetVersionAndBuild(QString& aVersion, QString& aBuild) const
{
    const int dot = iApplicationVersion.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    aVersion = iApplicationVersion.left(dot);
    aBuild = iApplicationVersion.mid(dot + 1);
    return true;
}

void FlashChannel::SendVersionMessage(FlashDizidovion& aDizidovion, quint32 aID, const QString& aVersion,
                                      const QString& aBuild)
{
    // Allocated on the heap because SetContent is given the pointer and nothing here deletes the
    // array. The document must be finished before the message is sent, as the writer fills this
    // same array.
    QByteArray* payload = new QByteArray;
    QXmlStreamWriter writer(payload);
    BeginDocument(writer);
    writer.writeStartElement(QStringLiteral("application"));
    writer.writeAttribute(QStringLiteral("version"), aVersion);
    writer.writeAttribute(QStringLiteral("build"), aBuild);
    writer.writeEndElement();
    writer.writeEndDocument();
    FlashMessage message(kMessageVersion, aID);
    message.SetContent(payload);
    aDizidovion.SendMessage(message);
}

void FlashChannel::SendHandshakeMessage(FlashDizidovion& aDizidovion)
{
    // Uses the fixed handshake ID and not the ID of the message being answered, unlike the answers
    // to PING and VERS.
    SendOn(aDizidovion, kMessageHandshake, kHandshakeID);
}

void FlashChannel::onMessageReceived(FlashDizidovion& aDizidovion, const FlashMessage& aMessage)
{
    // An unknown type is answered with RUKM and the sender's ID. A known type whose payload cannot
    // be parsed gets no answer; its signal is just not emitted.
    const QString& type = aMessage.GetMessageType();
    RD_INFO(QStringLiteral("message type %1").arg(type));
    if (type == kMessagePing) {
        SendOn(aDizidovion, kMessagePong, aMessage.GetID());
    } else if (type == kMessageVersion) {
        // Both stay empty when the application version has no dot or was not set, and the answer
        // is sent all the same.
        QString version;
        QString build;
        GetVersionAndBuild(version, build);
        SendVersionMessage(aDizidovion, aMessage.GetID(), version, build);
    } else if (type == kMessageHandshake) {
        // The device state follows the handshake at once, so a newly connected page need not wait
        // for the next onDeviceStateChanged to learn it.
        SendHandshakeMessage(aDizidovion);
        SendDizidovionMessage(aDizidovion, iDevice);
    } else if (type == kMessageJobsListStatus) {
        Subscription(aDizidovion, aMessage, true);
    } else if (type == kMessageJobsListProgress) {
        Subscription(aDizidovion, aMessage, false);
    } else if (type == kMessageDeviceAssociate) {
        QString muid;
        QString userId;
        if (ParseDeviceAssociateMessage(aMessage.GetContent(), muid, userId))
            emit deviceAssociate(userId);
        else
            RD_ERROR(0x0200008E, ErrorExtras::None(),
                     QStringLiteral("Parsing Error for the Device Association XML: %1").arg(Latin1Text(aMessage.GetContent())));
    } else if (type == kMessageTOKN) {
        QByteArray request;
        if (ParseDeviceAuthenticationSubstitutionTokenRequest(aMessage.GetContent(), request))
            emit authenticationSubstitutionTokenRequest(request);
    } else if (type == kMessageMUID) {
        // The parser needs somewhere to put the category, but only the muid is passed on.
        QString muid;
        QString category;
        if (ParseMUIDMessage(aMessage.GetContent(), muid, category))
            emit accountSelected(muid);
    } else if (type == kMessageTrigger) {
        emit trigger();
    } else if (type == kMessageRefreshNewItems) {
        emit refreshNewItems();
    } else if (type == kMessagePauseDownloads) {
        emit downloadsPause();
    } else if (type == kMessageResumeDownloads) {
        emit downloadsResume();
    } else if (type == kMessageUserAuthorizationToken) {
        QByteArray token;
        if (ParseUserAuthorizationTokenMessage(aMessage.GetContent(), token))
            emit authorizationTokenRecieved(token);
    } else {
        SendOn(aDizidovion, kMessageUnknown, aMessage.GetID());
    }
}

// Handles both kinds of subscription; aStatus picks the status signals (JOBS) or the progress
// signals (JOBP). The two kinds share the server's one subscriber list.
void FlashChannel::Subscription(FlashDizidovion& aDizidovion, const FlashMessage& aMessage, bool aStatus)
{
    QString muid;
    int interval = 0;
    if (!ParseStatusMessage(aMessage.GetContent(), muid, interval))
        return;
    // The page may be showing another device than the current one. The account is switched before
    // the start signal below, so with direct connections the status begins for the right device.
    // Upper and lower case in a muid do not count as a difference.
    if (MuidOf(iDevice).compare(muid, Qt::CaseInsensitive) != 0)
        emit accountSelected(muid);
    // A non-zero interval subscribes. The start signal is emitted for each such request, also from
    // a further subscriber, so the latest interval is the one passed on.
    if (interval != 0) {
        iServer.AddSubscriber(&aDizidovion, aMessage.GetID());
        if (aStatus)
            emit statusStart(interval);
        else
            emit progressStart(interval);
        return;
    }
    iServer.RemoveSubscriber(&aDizidovion);
    // Stops only when the last subscriber is gone. With two pages subscribed, the first one's
    // interval of 0 leaves a count of 1 and no signal; the second one's brings it to 0 and emits
    // the stop.
    if (iServer.SubscriberCount() == 0) {
        if (aStatus)
            emit statusStop();
        else
            emit progressStop();
    }
}

void FlashChannel::onStatus(const QByteArray& aStatus)
{
    // Only hands the bytes over; the message for a connection is built in onSendStatus when the
    // server emits sendStatus for it.
    iServer.BroadcastStatus(aStatus);
}

void FlashChannel::onSendStatus(FlashDizidovion& aDizidovion, const QByteArray& aStatus, quint32 aMessageID)
{
    // The type is found by searching the bytes, not by parsing: a payload containing
    // "<jobprogress" goes out as JOBP, anything else as JOBS. That element has no hyphen, unlike
    // "job-progress" in the request. Each message gets its own copy of the bytes.
    FlashMessage message(aStatus.contains("<jobprogress") ? kMessageJobsListProgress : kMessageJobsListStatus, aMessageID);
    message.SetContent(new QByteArray(aStatus));
    aDizidovion.SendMessage(message);
}

bool FlashChannel::ParseStatusMessage(const QByteArray* aPayload, QString& aMUID, int& aInterval)
{
    // Cleared before the first return, so a failed parse leaves no values from an earlier message.
    aMUID.clear();
    aInterval = 0;
    if (!aPayload)
        return false;
    BoundedXmlReader reader(*aPayload);
    // Reads on to the end even after a match, so broken XML further down still fails the whole
    // payload, and if several elements match, the last one counts.
    while (!reader.atEnd()) {
        if (Next(reader) != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("job-status") || reader.name() == QLatin1String("job-progress")) {
            bool ok = false;
            const int interval = reader.attributes().value(QLatin1String("interval")).toInt(&ok);
            // A missing interval, or one that is no number such as "5s", becomes 0, which
            // Subscription takes as a request to unsubscribe.
            aInterval = ok ? interval : 0;
            aMUID = Attribute(reader, "muid");
        }
    }
    return !reader.hasError();
}

bool FlashChannel::ParseDeviceAssociateMessage(const QByteArray* aPayload, QString& aMUID, QString& aUserID)
{
    aMUID.clear();
    aUserID.clear();
    if (!aPayload)
        return false;
    RD_TRACE(QStringLiteral("payload %1").arg(Redacted(aPayload)));
    BoundedXmlReader reader(*aPayload);
    while (!reader.atEnd()) {
        if (Next(reader) != QXmlStreamReader::StartElement || reader.name() != QLatin1String("association-check"))
            continue;
        aUserID = Attribute(reader, "userid");
        aMUID = Attribute(reader, "muid");
        RD_TRACE(QStringLiteral("The parsed user-id is: %1, MUID is: %2").arg(aUserID, aMUID));
    }
    if (reader.hasError())
        return false;
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    if (aUserID.isEmpty() || !digits.match(aUserID).hasMatch())
        RD_ERROR(0x0200008F, ErrorExtras::None(),
                 QStringLiteral("Device Association UserId in wrong format, XML: %2").arg(QString::fromUtf8(*aPayload)));
    return true;
}

bool FlashChannel::ParseMUIDMessage(const QByteArray* aPayload, QString& aMUID, QString& aCategory)
{
    aMUID.clear();
    aCategory.clear();
    if (!aPayload)
        return false;
    BoundedXmlReader reader(*aPayload);
    while (!reader.atEnd()) {
        if (Next(reader) != QXmlStreamReader::StartElement || reader.name() != QLatin1String("device"))
            continue;
        // No early return, so the rest of the payload must be well formed too, and the last
        // "device" element decides.
        aMUID = Attribute(reader, "muid");
        aCategory = Attribute(reader, "category");
    }
    return !reader.hasError();
}

bool FlashChannel::ParseUserAuthorizationTokenMessage(const QByteArray* aPayload, QByteArray& aToken)
{
    aToken.clear();
    if (!aPayload)
        return false;
    RD_TRACE(QStringLiteral("The message is: %1").arg(Redacted(aPayload)));
    BoundedXmlReader reader(*aPayload);
    while (!reader.atEnd()) {
        if (Next(reader) == QXmlStreamReader::StartElement && reader.name() == QLatin1String("user-authorization")) {
            // The first match ends the parse, and what follows it is not read. The token goes on
            // as bytes, so it is expected to consist of Latin-1 characters.
            aToken = Attribute(reader, "token").toLatin1();
            return true;
        }
    }
    return !reader.hasError();
}

bool FlashChannel::ParseDeviceAuthenticationSubstitutionTokenRequest(const QByteArray* aPayload, QByteArray& aRequest)
{
    aRequest.clear();
    if (!aPayload)
        return false;
    RD_TRACE(QStringLiteral("payload %1").arg(Redacted(aPayload)));
    BoundedXmlReader reader(*aPayload);
    while (!reader.atEnd()) {
        if (Next(reader) != QXmlStreamReader::StartElement || reader.name() != QLatin1String("login-token"))
            continue;
        const QString muid = Attribute(reader, "muid");
        const QString level = Attribute(reader, "level");
        const QString lifetime = Attribute(reader, "lifetime");
        static const QRegularExpression validLevel(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
        static const QRegularExpression validLifetime(QStringLiteral("^[0-9]+$"));
        // These values come from a web page and go into a request, so their form is checked before
        // anything is written: level "basic-1" with lifetime "3600" passes, lifetime "1h" or "-5"
        // does not. Returning here leaves aRequest empty.
        if (muid.isEmpty() || !validLevel.match(level).hasMatch() || !validLifetime.match(lifetime).hasMatch())
            return false;
        QXmlStreamWriter writer(&aRequest);
        BeginDocument(writer);
        writer.writeStartElement(QStringLiteral("logintoken"));
        writer.writeAttribute(QStringLiteral("xmlns"), kNameSpaceDevice);
        // The names change on the way: the page's "muid" becomes "deviceid", and level and
        // lifetime turn from attributes into child elements.
        // onAuthenticationSubstitutionTokenResponse maps "deviceid" back to "muid".
        writer.writeAttribute(QStringLiteral("deviceid"), muid);
        writer.writeTextElement(QStringLiteral("level"), level);
        writer.writeTextElement(QStringLiteral("lifetime"), lifetime);
        writer.writeEndElement();
        writer.writeEndDocument();
        RD_TRACE(QStringLiteral("request %1").arg(LogRedaction::XmlTokens(aRequest)));
        return true;
    }
    // Reached when no "login-token" element was found or the XML was broken. Both are failures, so
    // hasError() need not be asked.
    return false;
}

void FlashChannel::SendToAll(const QString& aType, const QByteArray& aPayload)
{
    // ID 0, as the message is not tied to one connection's request.
    FlashMessage message(aType, 0);
    // A heap copy, because SetContent takes a pointer and the callers' payloads are local
    // variables.
    message.SetContent(new QByteArray(aPayload));
    iServer.SendMessage(message);
}

void FlashChannel::onDeviceStateChanged(const DeviceNav& aDevice, const QString& aChangeDate, const QString& aRSID,
                                        const QString& aVehicleInfo, bool aCancelDownloadsSupported)
{
    Q_UNUSED(aChangeDate)
    Q_UNUSED(aRSID)
    Q_UNUSED(aVehicleInfo)
    Q_UNUSED(aCancelDownloadsSupported)
    RD_TRACE(QStringLiteral("Incoming device muid is %1").arg(MuidOf(aDevice)));
    // Stored first: the message below is built from iDevice, and later handshakes, subscriptions
    // and payloads must refer to the same device.
    iDevice = aDevice;
    // The message is allocated by DizidovionMessage and belongs to this function; the server is
    // only lent a reference, and the pointer frees it on return.
    std::unique_ptr<FlashMessage> message(DizidovionMessage(iDevice));
    iServer.SendMessage(*message);
}

void FlashChannel::onDeviceAssociation(bool aSuccess)
{
    QByteArray payload;
    QXmlStreamWriter writer(&payload);
    BeginDocument(writer);
    writer.writeStartElement(QStringLiteral("association"));
    writer.writeAttribute(QStringLiteral("xmlns"), kNamespace);
    // The muid is that of the current device, not the one named in the association request. If the
    // device changed in between, the answer carries the new one.
    writer.writeAttribute(QStringLiteral("muid"), MuidOf(iDevice));
    writer.writeAttribute(QStringLiteral("success"), aSuccess ? QStringLiteral("true") : QStringLiteral("false"));
    writer.writeEndElement();
    writer.writeEndDocument();
    SendToAll(kMessageDeviceAssociation, payload);
}

void FlashChannel::onRequestUserLogin()
{
    QByteArray payload;
    QXmlStreamWriter writer(&payload);
    BeginDocument(writer);
    writer.writeStartElement(QStringLiteral("login-request"));
    writer.writeAttribute(QStringLiteral("xmlns"), kNamespace11);
    writer.writeAttribute(QStringLiteral("muid"), MuidOf(iDevice));
    writer.writeEndElement();
    writer.writeEndDocument();
    SendToAll(kMessageRequestLogin, payload);
}

void FlashChannel::onAuthenticationSubstitutionTokenResponse(int aStatusCode, const QByteArray& aResponse)
{
    RD_TRACE(QStringLiteral("status code %1, response %2").arg(aStatusCode).arg(LogRedaction::XmlTokens(aResponse)));
    BoundedXmlReader reader(aResponse);
    while (!reader.atEnd()) {
        if (Next(reader) != QXmlStreamReader::StartElement || reader.name() != QLatin1String("logintoken"))
            continue;
        const QString deviceId = Attribute(reader, "deviceid");
        const QString token = Attribute(reader, "token");
        // Without both values there is nothing a page could use, so no TOKR is sent, whatever the
        // status code.
        if (deviceId.isEmpty() || token.isEmpty())
            return;
        QByteArray payload;
        QXmlStreamWriter writer(&payload);
        BeginDocument(writer);
        writer.writeStartElement(QStringLiteral("login-token"));
        writer.writeAttribute(QStringLiteral("xmlns"), kNamespace);
        // The answer goes to no particular connection, so the muid in it is what tells a page
        // which device the token is for.
        writer.writeAttribute(QStringLiteral("muid"), deviceId);
        writer.writeAttribute(QStringLiteral("code"), QString::number(aStatusCode));
        writer.writeAttribute(QStringLiteral("token"), token);
        writer.writeEndElement();
        writer.writeEndDocument();
        SendToAll(kMessageTOKR, payload);
        // One answer yields one message: later "logintoken" elements are not looked at.
        return;
    }
}
