// What the channel tells the page on its own: the device status message, the
// job reports and the one-element notices.

#include "WebKitChannel.h"

#include "DeviceStatusDocument.h"
#include "Log.h"
#include "ProductTable.h"
#include "SystemConfig.h"
#include "WebConnectorDefs.h"

#include <QList>
#include <QPair>

#include <string_view>

// Every detail is stored before sending, because the DEST document is built from these members.
// Without aSendNow nothing goes out here, and the page gets the new state with the next DEST, for
// example after its HAND. Passing the DEST type rather than HAND means a device waiting on install
// is reported in the normal form only.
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

// The device comes from the argument, but the changed date, card id, vehicle fragment and cancel
// support come from the members, so the two must belong together.
QByteArray WebKitChannel::DizidovionMessage(const DeviceNav& aDevice, bool aHandshakeForm)
{
    QString muid = SystemConfig::WStringToQString(aDevice.MUID());
    const int state = int(aDevice.State());
    QString status;
    QString connected;
    DeviceStatusDocument::StateWords(state, status, connected);
    // The attribute is still written in this state, as muid="".
    if (state == WaitOnMUID)
        muid.clear();
    // The handshake form shows a device waiting on an install as connected.
    if (state == WaitOnInstall && aHandshakeForm)
        status = QStringLiteral("connected");

    QByteArray document;
    DocumentWriter writer(&document);
    writer.writeStartDocument();
    writer.StartRoot(QStringLiteral("device"), kNamespace14);
    writer.writeAttribute(QStringLiteral("status"), status);
    writer.writeAttribute(QStringLiteral("connected"), connected);
    writer.writeAttribute(QStringLiteral("muid"), muid);
    writer.writeAttribute(QStringLiteral("category"), ProductTable::Category(aDevice.ProductId()));
    writer.writeAttribute(QStringLiteral("devicestatuschanged"), iChangedDate);
    writer.writeAttribute(QStringLiteral("canceldownloadssupported"),
                          iCancelDownloadsSupported ? QStringLiteral("yes") : QStringLiteral("no"));
    // The root's attributes must all be written by now: QXmlStreamWriter takes attributes only
    // directly after a start element, before any child. An empty card id leaves the sdcard element
    // out.
    if (!iSdCardId.isEmpty()) {
        writer.writeStartElement(QLatin1String(kSdCard));
        writer.writeAttribute(QLatin1String(kId), iSdCardId);
        writer.writeEndElement();
    }
    // Copied while the root is still open, so the vehicle data become children of the device
    // element, after sdcard.
    AddFragmentXML(writer, iVehicleInfo);
    writer.writeEndElement();
    writer.writeEndDocument();
    return document;
}

void WebKitChannel::AddFragmentXML(QXmlStreamWriter& aWriter, const QString& aFragment)
{
    DeviceStatusDocument::CopyFragment(aWriter, aFragment);
}

void WebKitChannel::Status(const QByteArray& aDocument)
{
    // Anywhere in the document. A job-status document is full of "<job"
    // elements; a first-character scan with a compare finds the answer about
    // three times faster there than QByteArray::contains.
    const bool progress =
        std::string_view(aDocument.constData(), size_t(aDocument.size())).find("<jobprogress") != std::string_view::npos;
    // Reporting alone lets job status through only while progress is not requested; it then
    // carries the last JOBS id, or 0 if there was none. With reporting on and JOBP requested but
    // not JOBS, a job-status document is dropped. Progress documents need a JOBP request whatever
    // the reporting state.
    if (!progress && (iStatusRequested || (iReportingState && !iProgressRequested)))
        SendToPage(iStatusRequestId, QLatin1String(kMessageJobsListStatus), ToContent(aDocument));
    else if (progress && iProgressRequested)
        SendToPage(iProgressRequestId, QLatin1String(kMessageJobsListProgress), ToContent(aDocument));
    // Emitted even when the document was not forwarded.
    emit lastCommunication();
}

void WebKitChannel::SetReportingState(bool aOn)
{
    // Sends nothing itself; the next Status call reads it.
    iReportingState = aOn;
}

// Attributes appear in the document in list order. After Stop the content is still built and
// lastCommunication still emitted; only the send is dropped.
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
    // The log name is fixed to the one caller that passes true, so another notice turning logging
    // on would appear under that name.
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
    // Flags in notices are written as "true" or "false", whereas the device status uses "yes" and
    // "no" for cancel support.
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
    // The muid is that of the device stored by the latest DeviceStateChanged, read at the moment
    // of sending.
    SendNotice(kMessageDeviceAssociation, kIdDeviceAssociation, QStringLiteral("association"), kNamespace,
               {{QStringLiteral("muid"), DeviceMUID()}, {QStringLiteral("success"), Bool(aSuccess)}});
}

void WebKitChannel::SendApplicationUpdateAvailableMessage(const QString& aVersion, bool aCritical)
{
    // The final true makes this notice log its content; the version is the one passed in, not the
    // running application's iApplicationVersion.
    SendNotice(kMessageApplicationUpdate, kIdApplicationUpdate, QStringLiteral("applicationupdate"), kNamespace11,
               {{QStringLiteral("critical"), Bool(aCritical)}, {QStringLiteral("version"), aVersion}}, true);
}

void WebKitChannel::RequestUserLogin()
{
    SendNotice(kMessageRequestLogin, kIdRequestLogin, QStringLiteral("login-request"), kNamespace11,
               {{QStringLiteral("muid"), DeviceMUID()}});
}
