#pragma once
// The web-connector vocabulary of the channel's own sources: message types,
// namespaces, fixed ids and the document writing rules. Private to this
// library (internal linkage); only gHandShakeId is exported (WebKitChannel.h).

#include "MakerNames.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamWriter>

namespace
{
// Message types in the protocol's order. The first nineteen are also the
// browser channel's set.
constexpr char kMessagePing[] = "PING";
constexpr char kMessagePong[] = "PONG";
constexpr char kMessageVersion[] = "VERS";
constexpr char kMessageUnknown[] = "RUKM";
constexpr char kMessageHandshake[] = "HAND";
constexpr char kMessageJobsListStatus[] = "JOBS";
constexpr char kMessageJobsListProgress[] = "JOBP";
constexpr char kMessageTrigger[] = "LIST";
constexpr char kMessagePauseDownloads[] = "PAUS";
constexpr char kMessageResumeDownloads[] = "RESM";
constexpr char kMessageDeviceStatus[] = "DEST";
constexpr char kMessageDeviceAssociate[] = "ASSO";
constexpr char kMessageDeviceAssociation[] = "ASSA";
constexpr char kMessageMUID[] = "MUID";
constexpr char kMessageTOKN[] = "TOKN";
constexpr char kMessageTOKR[] = "TOKR";
constexpr char kMessageRefreshNewItems[] = "REFU";
constexpr char kMessageRequestLogin[] = "LOGN";
constexpr char kMessageUserAuthorizationToken[] = "USRA";
constexpr char kMessageApplicationUpdate[] = "APUP";
constexpr char kMessageLocaleChange[] = "LOCH";
constexpr char kMessageCacheValidation[] = "CAVA";
constexpr char kMessageDevices[] = "DEVI";
constexpr char kMessageCheckInternet[] = "CHIC";
constexpr char kMessageInternetStatus[] = "ICST";
constexpr char kMessageStartWebSocketServer[] = "STWS";
constexpr char kMessageWebServerUrls[] = "WSUS";
constexpr char kMessageWindowBringToFront[] = "BWTF";
constexpr char kMessageCancelDownloads[] = "CADO";

// Fixed ids of the application's own messages.
constexpr quint32 kIdDeviceStatus = 20;
constexpr quint32 kIdLoginToken = 30;
constexpr quint32 kIdRequestLogin = 40;
constexpr quint32 kIdDeviceAssociation = 50;
constexpr quint32 kIdCacheValidation = 70;
constexpr quint32 kIdInternetStatus = 80;
constexpr quint32 kIdWebServerUrls = 90;
constexpr quint32 kIdCancelDownloads = 100;
constexpr quint32 kIdApplicationUpdate = 0;

// Namespaces: the maker's one namespace base followed by a fixed path. There
// is no web-connector 1.3.
inline QString NamespaceUri(const char* aPath)
{
    return QLatin1String(RVL_GLOBALS::gNamespaceBase) + QLatin1String(aPath);
}
const QString kNamespace = NamespaceUri("/ns/web-connector/1.0");
const QString kNamespace11 = NamespaceUri("/ns/web-connector/1.1");
const QString kNamespace12 = NamespaceUri("/ns/web-connector/1.2");
const QString kNamespace14 = NamespaceUri("/ns/web-connector/1.4");
const QString kNamespace15 = NamespaceUri("/ns/web-connector/1.5");
const QString kNamespace16 = NamespaceUri("/ns/web-connector/1.6");
const QString kNameSpaceDevice = NamespaceUri("/ns/device/1.0");

// The memory-card child of the device status document.
constexpr char kSdCard[] = "sdcard";
constexpr char kId[] = "id";
// Separator of the MUID list passed on from DEVI.
constexpr char kMUIDSeparator[] = ":";

// A writer by the protocol's rules: UTF-8 into the buffer, one element per
// line with children indented by four spaces. The caller writes the XML
// declaration (writeStartDocument) first.
class DocumentWriter : public QXmlStreamWriter
{
public:
    explicit DocumentWriter(QByteArray* aBuffer)
        : QXmlStreamWriter(aBuffer)
    {
        setCodec("UTF-8");
        setAutoFormatting(true);
        setAutoFormattingIndent(4);
    }
    // The root element with its namespace as a plain "xmlns" attribute.
    void StartRoot(const QString& aName, const QString& aNamespace)
    {
        writeStartElement(aName);
        writeAttribute(QStringLiteral("xmlns"), aNamespace);
    }
};

// A written document as message content: UTF-8 up to the first NUL byte.
inline QString ToContent(const QByteArray& aDocument)
{
    return QString::fromUtf8(aDocument.constData());
}

inline QString Bool(bool aValue)
{
    return aValue ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace
