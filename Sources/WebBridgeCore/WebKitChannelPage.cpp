// What the channel tells the page on its own: the device status message, the
// job reports and the one-element notices.

#include "WebKitChannel.h"

#include "Logger.h"
#include "SystemConfig.h"
#include "WebConnectorDefs.h"

#include <QList>
#include <QPair>
#include <QXmlStreamReader>

#include <string_view>

namespace
{
struct StateWords
{
    const char* status;
    const char* connected;
};

// Status word and connected flag by device state 0 to 13; WaitOnInstall's
// status depends on the form and is chosen by the caller.
const StateWords kStateWords[] = {
    {"disconnected", "false"},            // 0 Disconnected
    {"dizidov", "false"},                 // 1 Dizidov
    {"connecting", "true"},               // 2 Dizidoving
    {"disconnected", "false"},            // 3 WaitOnMUID (muid left empty)
    {"connected", "true"},                // 4 Dizidoved
    {"installing", "true"},               // 5 Uploading
    {"installing", "true"},               // 6 UpdateDeviceStatus
    {"installingpreparebackup", "true"},  // 7 InstallingPrepareBackup
    {"installing", "true"},               // 8 Installing
    {"installingrestorebackup", "true"},  // 9 InstallingRestoreBackup
    {"rebooting", "false"},               // 10 Rebooting
    {"unresponsive", "true"},             // 11 Unresponsive
    {"broken", "true"},                   // 12 Broken
    {"waitoninstall", "true"},            // 13 WaitOnInstall
};

QString Category(unsigned long aProductId)
{
    switch (aProductId) {
    case 0x0001:
        return QStringLiteral("mass-storage");
    case 0x1000:
        return QStringLiteral("mass-storage3");
    case 0x564C:
        return QStringLiteral("ethernet");
    case 0x5A01:
        return QStringLiteral("ethernetv5");
    case 0x5A05:
        return QStringLiteral("ethernetv6");
    default: // 0x5456 among them
        return QString();
    }
}
} // namespace

void WebKitChannel::DeviceStateChanged(const DeviceNav& aDevice, bool aSendNow, const QString& aChangedDate,
                                       const QString& aSdCardId, const QString& aVehicleInfo,
                                       bool aCancelDownloadsSupported)
{
    iDevice = aDevice;
    iChangedDate = aChangedDate;
    iVehicleInfo = aVehicleInfo;
    iSdCardId = aSdCardId;
    iCancelDownloadsSupported = aCancelDownloadsSupported;
    RD_DEBUG(QStringLiteral("Channel is accepting connetions %1").arg(aSendNow ? 1 : 0));
    if (aSendNow) {
        RD_DEBUG(QStringLiteral("sending message"));
        SendDizidovionMessage(QLatin1String(kMessageDeviceStatus));
    }
}

QByteArray WebKitChannel::DizidovionMessage(const DeviceNav& aDevice, bool aHandshakeForm)
{
    QString muid = SystemConfig::WStringToQString(aDevice.MUID());
    const int state = int(aDevice.State());
    QString status;
    QString connected;
    if (state >= 0 && state < int(sizeof(kStateWords) / sizeof(kStateWords[0]))) {
        status = QLatin1String(kStateWords[state].status);
        connected = QLatin1String(kStateWords[state].connected);
    }
    if (state == WaitOnMUID)
        muid.clear();
    if (state == WaitOnInstall && aHandshakeForm)
        status = QStringLiteral("connected");

    QByteArray document;
    DocumentWriter writer(&document);
    writer.writeStartDocument();
    writer.StartRoot(QStringLiteral("device"), kNamespace14);
    writer.writeAttribute(QStringLiteral("status"), status);
    writer.writeAttribute(QStringLiteral("connected"), connected);
    writer.writeAttribute(QStringLiteral("muid"), muid);
    writer.writeAttribute(QStringLiteral("category"), Category(aDevice.ProductId()));
    writer.writeAttribute(QStringLiteral("devicestatuschanged"), iChangedDate);
    writer.writeAttribute(QStringLiteral("canceldownloadssupported"),
                          iCancelDownloadsSupported ? QStringLiteral("yes") : QStringLiteral("no"));
    if (!iSdCardId.isEmpty()) {
        writer.writeStartElement(QLatin1String(kSdCard));
        writer.writeAttribute(QLatin1String(kId), iSdCardId);
        writer.writeEndElement();
    }
    AddFragmentXML(writer, iVehicleInfo);
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}

void WebKitChannel::AddFragmentXML(QXmlStreamWriter& aWriter, const QString& aFragment)
{
    if (aFragment.isEmpty())
        return;
    QXmlStreamReader reader(aFragment);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            aWriter.writeStartElement(reader.name().toString());
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute& attribute : attributes)
                aWriter.writeAttribute(attribute.name().toString(), attribute.value().toString());
            ++depth;
            break;
        }
        case QXmlStreamReader::Characters:
            aWriter.writeCharacters(reader.text().toString());
            break;
        case QXmlStreamReader::EndElement:
            aWriter.writeEndElement();
            if (--depth == 0)
                return; // the first top-level element is complete
            break;
        default: // declaration, comment, processing instruction, DTD, entity reference
            break;
        }
    }
}

void WebKitChannel::Status(const QByteArray& aDocument)
{
    // Anywhere in the document. A job-status document is full of "<job"
    // elements; a first-character scan with a compare finds the answer about
    // three times faster there than QByteArray::contains.
    const bool progress =
        std::string_view(aDocument.constData(), size_t(aDocument.size())).find("<jobprogress") != std::string_view::npos;
    if (!progress && (iStatusRequested || (iReportingState && !iProgressRequested)))
        SendToPage(iStatusRequestId, QLatin1String(kMessageJobsListStatus), ToContent(aDocument));
    else if (progress && iProgressRequested)
        SendToPage(iProgressRequestId, QLatin1String(kMessageJobsListProgress), ToContent(aDocument));
    emit lastCommunication();
}

void WebKitChannel::SetReportingState(bool aOn)
{
    iReportingState = aOn;
}

void WebKitChannel::SendNotice(const char* aType, quint32 aId, const QString& aRoot, const QString& aNamespace,
                               const QList<QPair<QString, QString>>& aAttributes, bool aLogContent)
{
    QByteArray document;
    {
        DocumentWriter writer(&document);
        writer.writeStartDocument();
        writer.StartRoot(aRoot, aNamespace);
        for (const auto& attribute : aAttributes)
            writer.writeAttribute(attribute.first, attribute.second);
        writer.writeEndElement();
        writer.writeEndDocument();
    }
    const QString content = ToContent(document);
    if (aLogContent)
        RD_DEBUG_AS("WebKitChannel::SendApplicationUpdateAvailableMessage", QStringLiteral("content:%1").arg(content));
    SendToPage(aId, QLatin1String(aType), content);
    emit lastCommunication();
}

void WebKitChannel::SendWebServerUrls(const QString& aWebSocketServer, const QString& aLocalServer)
{
    SendNotice(kMessageWebServerUrls, kIdWebServerUrls, QStringLiteral("webserver-urls"), kNamespace16,
               {{QStringLiteral("websocket-server"), aWebSocketServer}, {QStringLiteral("local-server"), aLocalServer}});
}

void WebKitChannel::SendInternetStatus(bool aUp)
{
    SendNotice(kMessageInternetStatus, kIdInternetStatus, QStringLiteral("internet-connection"), kNamespace15,
               {{QStringLiteral("up"), Bool(aUp)}});
}

void WebKitChannel::CacheValidation(bool aValidating)
{
    SendNotice(kMessageCacheValidation, kIdCacheValidation, QStringLiteral("cache-validation"), kNamespace12,
               {{QStringLiteral("validating"), Bool(aValidating)}});
}

void WebKitChannel::CancelDownloads(bool aCancelled)
{
    SendNotice(kMessageCancelDownloads, kIdCancelDownloads, QStringLiteral("downloads"), kNamespace15,
               {{QStringLiteral("cancelled"), Bool(aCancelled)}});
}

void WebKitChannel::DeviceAssociation(bool aSuccess)
{
    SendNotice(kMessageDeviceAssociation, kIdDeviceAssociation, QStringLiteral("association"), kNamespace,
               {{QStringLiteral("muid"), DeviceMUID()}, {QStringLiteral("success"), Bool(aSuccess)}});
}

void WebKitChannel::SendApplicationUpdateAvailableMessage(const QString& aVersion, bool aCritical)
{
    SendNotice(kMessageApplicationUpdate, kIdApplicationUpdate, QStringLiteral("applicationupdate"), kNamespace11,
               {{QStringLiteral("critical"), Bool(aCritical)}, {QStringLiteral("version"), aVersion}}, true);
}

void WebKitChannel::RequestUserLogin()
{
    SendNotice(kMessageRequestLogin, kIdRequestLogin, QStringLiteral("login-request"), kNamespace11,
               {{QStringLiteral("muid"), DeviceMUID()}});
}
