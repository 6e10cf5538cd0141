// FlashChannel: the device-status message (DEST) for the page.
#include "FlashChannel.h"

#include "DeviceStatusInlineServer.h"
#include "FlashDizidovion.h"
#include "FlashMessage.h"
#include "NavUnitManager.h"
#include "SystemConfig.h"

#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

namespace
{
struct StatusWords
{
    const char* status;
    const char* connected;
};

// By DeviceState 0..13.
const StatusWords kStatusWords[] = {
    {"disconnected", "false"},            // Disconnected
    {"dizidov", "false"},                 // Dizidov
    {"connecting", "true"},               // Dizidoving
    {"disconnected", "false"},            // WaitOnMUID
    {"connected", "true"},                // Dizidoved
    {"installing", "true"},               // Uploading
    {"installing", "true"},               // UpdateDeviceStatus
    {"installingpreparebackup", "true"},  // InstallingPrepareBackup
    {"installing", "true"},               // Installing
    {"installingrestorebackup", "true"},  // InstallingRestoreBackup
    {"rebooting", "false"},               // Rebooting
    {"unresponsive", "true"},             // Unresponsive
    {"broken", "true"},                   // Broken
    {"waitoninstall", "true"},            // WaitOnInstall
};

QString CategoryOf(const DeviceNav& aDevice)
{
    switch (NavUnitManager::DeviceGroup(aDevice)) {
    case 0x0001:
        return QStringLiteral("mass-storage");
    case 0x1000:
        return QStringLiteral("mass-storage3");
    case 0x564C:
        return QStringLiteral("ethernet");
    case 0x5A01:
        return QStringLiteral("ethernetv5");
    default:
        return QString();
    }
}
} // namespace

FlashMessage* FlashChannel::DizidovionMessage(const DeviceNav& aDevice)
{
    QString muid = SystemConfig::WStringToQString(aDevice.MUID());
    QString status;
    QString connected;
    const int state = int(aDevice.State());
    if (state >= 0 && state < int(sizeof(kStatusWords) / sizeof(kStatusWords[0]))) {
        status = QLatin1String(kStatusWords[state].status);
        connected = QLatin1String(kStatusWords[state].connected);
    }
    if (aDevice.State() == WaitOnMUID)
        muid.clear();
    const QString category = CategoryOf(aDevice);
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    const QString cancel = store->IsCancelDownloadsSupported(muid) ? QStringLiteral("yes") : QStringLiteral("no");

    QByteArray* payload = new QByteArray;
    QXmlStreamWriter writer(payload);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("device"));
    writer.writeAttribute(QStringLiteral("xmlns"), kNamespace);
    writer.writeAttribute(QStringLiteral("status"), status);
    writer.writeAttribute(QStringLiteral("connected"), connected);
    writer.writeAttribute(QStringLiteral("muid"), muid);
    writer.writeAttribute(QStringLiteral("category"), category);
    writer.writeAttribute(QStringLiteral("devicestatuschanged"), store->GetDeviceStatusChanged(aDevice));
    writer.writeAttribute(QStringLiteral("canceldownloadssupported"), cancel);
    AddFragmentXML(writer, store->GetVehicleInfo(aDevice));
    writer.writeEndElement();
    writer.writeEndDocument();

    FlashMessage* message = new FlashMessage(kMessageDeviceStatus, 0);
    message->SetContent(payload);
    return message;
}

void FlashChannel::AddFragmentXML(QXmlStreamWriter& aWriter, const QString& aFragment)
{
    if (aFragment.isEmpty())
        return;
    QXmlStreamReader reader(aFragment);
    int open = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            aWriter.writeStartElement(reader.name().toString());
            ++open;
            // Prefixes are dropped, so two attributes may share a local
            // name: only the first is written, keeping the payload
            // well-formed.
            QSet<QString> written;
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                const QString name = attribute.name().toString();
                if (written.contains(name))
                    continue;
                written.insert(name);
                aWriter.writeAttribute(name, attribute.value().toString());
            }
            break;
        }
        case QXmlStreamReader::Characters:
            aWriter.writeCharacters(reader.text().toString());
            break;
        case QXmlStreamReader::EndElement:
            if (open > 0) {
                aWriter.writeEndElement();
                --open;
            }
            break;
        default:
            break;
        }
    }
    // Elements a broken fragment left open are closed here, so that the
    // caller's end of "device" closes "device".
    while (open-- > 0)
        aWriter.writeEndElement();
}

void FlashChannel::SendDizidovionMessage(FlashDizidovion& aDizidovion, const DeviceNav& aDevice)
{
    std::unique_ptr<FlashMessage> message(DizidovionMessage(aDevice));
    aDizidovion.SendMessage(*message);
}
