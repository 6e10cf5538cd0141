// Construction, stopping, dispatch of the page's messages, the device status
// message on a handshake and the version answer.

#include "WebKitChannel.h"

#include "Log.h"
#include "RegisteredTimer.h"
#include "SystemConfig.h"
#include "WebChannelHelper.h"
#include "WebConnectorDefs.h"
#include "WebKitDizidovion.h"

#include <QCoreApplication>

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const on its own would be internal to this source, and users of the library could not link to
// it.
const quint32 gHandShakeId = 0x20000;

namespace
{
const unsigned int kErrorAssociationParse = 0x0B000029;
} // namespace

// The relay is created in the initializer list but the page-facing object only in the body, since
// it takes the relay as an argument. iDizidovion is declared before iHelper and so is initialized
// first; building it in the list would read iHelper before it has a value.
WebKitChannel::WebKitChannel(QObject* aParent)
    : QObject(aParent)
    , iDizidovion(nullptr)
    , iHelper(new WebChannelHelper(this))
    , iStatusRequested(false)
    , iProgressRequested(false)
    , iStatusRequestId(0)
    , iProgressRequestId(0)
    , iReportingState(false)
    , iHandshakeCount(0)
    , iDevicesReceived(false)
    , iCancelDownloadsSupported(false)
{
    RD_TRACE(QStringLiteral("Enter."));
    iDizidovion = new WebKitDizidovion(iHelper, this);
    // These string-based connections are matched at run time, so a changed parameter type in the
    // signal or slot still compiles and only yields a Qt warning while messages stop arriving.
    connect(iHelper, SIGNAL(handleMessage(quint32, const QString&, const QString&)), this,
            SLOT(onHandleMessage(quint32, const QString&, const QString&)));
    connect(iHelper, SIGNAL(sendDizidovionMessage()), this, SLOT(onSendDizidovionMessage()));
    // Read once here, so the application version has to be set before the channel is constructed;
    // a later change does not reach the VERS answer.
    iApplicationVersion = QCoreApplication::applicationVersion();
}

WebKitChannel::~WebKitChannel()
{
    RD_TRACE(QStringLiteral("Enter."));
}

WebKitDizidovion* WebKitChannel::WebDizidovion() const
{
    return iDizidovion;
}

bool WebKitChannel::HandshakeRecieved() const
{
    return iHandshakeCount != 0;
}

// Both pointers are nulled, so a second call does nothing and SendToPage can tell that the page is
// cut off.
void WebKitChannel::Stop()
{
    if (iDizidovion) {
        // The page's web channel keeps its own connection to destroyed() so
        // that it forgets the object once it is deleted; cutting that one too
        // would leave the web channel with a dangling object for the page's
        // next call. Everything that carries messages is cut.
        disconnect(iDizidovion, &WebKitDizidovion::sendMessage, nullptr, nullptr);
        RegisteredTimer::Cleanup(iDizidovion, false);
        // Deletion waits for the event loop because Stop can be reached from a signal emitted
        // inside the page's own call, with this object still on the call stack.
        iDizidovion->deleteLater();
        iDizidovion = nullptr;
    }
    if (iHelper) {
        disconnect(iHelper, nullptr, nullptr, nullptr);
        iHelper->deleteLater();
        iHelper = nullptr;
    }
}

QString WebKitChannel::DeviceMUID() const
{
    return SystemConfig::WStringToQString(iDevice.MUID());
}

void WebKitChannel::SendToPage(quint32 aId, const QString& aType, const QString& aContent)
{
    if (!iDizidovion) {
        RD_DEBUG(QStringLiteral("The page connection is stopped, %1 with id %2 is dropped").arg(aType).arg(aId));
        return;
    }
    iDizidovion->Send(aId, aType, aContent);
}

void WebKitChannel::onSendDizidovionMessage()
{
    RD_TRACE(QStringLiteral("Enter."));
    SendDizidovionMessage(QLatin1String(kMessageHandshake));
}

// The type only selects the forms; what goes out is DEST either way. A HAND in state WaitOnInstall
// makes two passes, form 0 with the handshake flag true and form 1 with it false. Any other type
// or state makes one pass with the flag false.
void WebKitChannel::SendDizidovionMessage(const QString& aType)
{
    const bool handshakeForm = aType == QLatin1String(kMessageHandshake) && iDevice.State() == WaitOnInstall;
    const int forms = handshakeForm ? 2 : 1;
    for (int form = 0; form < forms; ++form) {
        const QString document = ToContent(DizidovionMessage(iDevice, handshakeForm && form == 0));
        RD_DEBUG(QStringLiteral("For device state %1, sending message %2").arg(int(iDevice.State())).arg(document));
        SendToPage(kIdDeviceStatus, QLatin1String(kMessageDeviceStatus), document);
    }
    emit lastCommunication();
}

void WebKitChannel::onHandleMessage(quint32 aId, const QString& aType, const QString& aContent)
{
    RD_INFO(QStringLiteral("The message type is %1").arg(aType));

    // Types match exactly, including letter case: "ping" is not PING and ends in the RUKM answer.
    const auto is = [&aType](const char* aName) { return aType == QLatin1String(aName); };

    if (is(kMessagePing)) {
        SendToPage(aId, QLatin1String(kMessagePong), QString());
    } else if (is(kMessageVersion)) {
        QString version;
        QString build;
        // A version without a dot cannot be split, so the page gets RUKM under its own id instead
        // of VERS.
        if (GetVersionAndBuild(version, build))
            SendVersionMessage(aId, version, build);
        else
            SendToPage(aId, QLatin1String(kMessageUnknown), QString());
    } else if (is(kMessageHandshake)) {
        // The reply carries the fixed handshake id, not the page's, and goes out before the device
        // status.
        SendToPage(gHandShakeId, QLatin1String(kMessageHandshake), QString());
        ++iHandshakeCount;
        SendDizidovionMessage(QLatin1String(kMessageHandshake));
        // The first HAND does not trigger, even after a DEVI. HAND, DEVI, HAND triggers at the
        // second HAND; HAND, HAND, DEVI only at a third. Each further HAND triggers again.
        if (iDevicesReceived && iHandshakeCount >= 2) {
            RD_INFO(QStringLiteral("Simulating a list message from %1 Hand messages, ").arg(iHandshakeCount));
            emit trigger();
        }
    } else if (is(kMessageJobsListStatus) || is(kMessageJobsListProgress)) {
        const bool status = is(kMessageJobsListStatus);
        QString muid;
        int interval = 0;
        if (ParseStatusMessage(aContent, muid, interval)) {
            // The account switch is signalled before the request is recorded, and also when the
            // interval is 0.
            if (QString::compare(muid, DeviceMUID(), Qt::CaseInsensitive) != 0)
                emit accountSelected(muid);
            bool& requested = status ? iStatusRequested : iProgressRequested;
            // Id and flag are stored before the signal, because receivers run synchronously and a
            // Status call from one of them must already find both. Interval 0 ends the request
            // without a signal and leaves the old id in place.
            if (interval != 0) {
                (status ? iStatusRequestId : iProgressRequestId) = aId;
                requested = true;
                if (status)
                    emit statusStart(interval);
                else
                    emit progressStart(interval);
            } else {
                requested = false;
            }
        }
    } else if (is(kMessageDeviceAssociate)) {
        // The muid is an output the parser requires; only the user id is passed on.
        QString muid;
        QString userid;
        if (ParseDeviceAssociateMessage(aContent, muid, userid))
            emit deviceAssociate(userid);
        else
            RD_ERROR(kErrorAssociationParse, ErrorExtras::None(),
                     QStringLiteral("Parsing Error for the Device Association XML: %1").arg(aContent));
    } else if (is(kMessageTOKN)) {
        QByteArray request;
        if (ParseDeviceAuthenticationSubstitutionTokenRequest(aContent, request))
            emit authenticationSubstitutionTokenRequest(request);
    } else if (is(kMessageMUID)) {
        QString muid;
        QString category;
        if (ParseMUIDMessage(aContent, muid, category))
            emit accountSelected(muid);
    } else if (is(kMessageTrigger)) {
        emit trigger();
    } else if (is(kMessageRefreshNewItems)) {
        emit refreshNewItems();
    } else if (is(kMessagePauseDownloads)) {
        RD_DEBUG(QStringLiteral("emitting downloadsPause"));
        emit downloadsPause();
    } else if (is(kMessageResumeDownloads)) {
        RD_DEBUG(QStringLiteral("emitting downloadsResume"));
        emit downloadsResume();
    } else if (is(kMessageUserAuthorizationToken)) {
        QByteArray token;
        if (ParseUserAuthorizationTokenMessage(aContent, token))
            emit authorizationTokenRecieved(token);
    } else if (is(kMessageCancelDownloads)) {
        if (ParseCancelDownloads(aContent)) {
            RD_DEBUG(QStringLiteral("Cancelling downloads"));
            emit requestCancelDownloads();
        }
    } else if (is(kMessageLocaleChange)) {
        emit localeChange();
    } else if (is(kMessageDevices)) {
        // Set before parsing, so even a DEVI whose content is rejected counts for the handshake
        // check above.
        iDevicesReceived = true;
        QString muids;
        if (ParseDevices(aContent, muids))
            emit associatedDevices(muids);
    } else if (is(kMessageCheckInternet)) {
        emit checkInternetDizidovion();
    } else if (is(kMessageStartWebSocketServer)) {
        // A document can parse and still leave no action, in which case neither signal is emitted.
        WebsocketServerAction action = NoWebsocketServerAction;
        if (ParseWebSocketServer(aContent, action)) {
            if (action == StopWebsocketServer)
                emit stopWebsocketServer();
            else if (action == StartWebsocketServer)
                emit startWebsocketServer();
        }
    } else if (is(kMessageWindowBringToFront)) {
        emit bringWindowToFront();
    } else {
        SendToPage(aId, QLatin1String(kMessageUnknown), QString());
    }

    // Reached for every message, including unknown types and content that failed to parse. HAND,
    // and VERS with a usable version, emit it twice, as their send methods emit it too.
    emit lastCommunication();
}

bool WebKitChannel::GetVersionAndBuild(QString& aVersion, QString& aBuild)
{
    RD_DEBUG(QStringLiteral("Application version %1").arg(iApplicationVersion));
    const int dot = iApplicationVersion.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    aVersion = iApplicationVersion.left(dot);
    aBuild = iApplicationVersion.mid(dot + 1);
    RD_DEBUG(QStringLiteral("Version %1, build %2").arg(aVersion, aBuild));
    return true;
}

void WebKitChannel::SendVersionMessage(quint32 aId, const QString& aVersion, const QString& aBuild)
{
    QByteArray document;
    {
        DocumentWriter writer(&document);
        writer.writeStartDocument();
        // Written without StartRoot, so this document has no xmlns attribute, unlike the notices.
        writer.writeStartElement(QStringLiteral("application"));
        writer.writeAttribute(QStringLiteral("version"), aVersion);
        writer.writeAttribute(QStringLiteral("build"), aBuild);
        writer.writeEndElement();
        writer.writeEndDocument();
    }
    SendToPage(aId, QLatin1String(kMessageVersion), ToContent(document));
    emit lastCommunication();
}
