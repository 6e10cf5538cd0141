// FlashChannel: the device-status message (DEST) for the page.
#include "FlashChannel.h"

#include "DeviceStatusDocument.h"
#include "DeviceStatusInlineServer.h"
#include "FlashDizidovion.h"
#include "FlashMessage.h"
#include "NavUnitManager.h"
#include "ProductTable.h"
#include "SystemConfig.h"

#include <QXmlStreamWriter>

#include <memory>

// Builds the message in two steps: gather every value from the device and the inline server, then
// write one device element around them. The returned message owns the payload, and the caller must
// delete the message.
FlashMessage* FlashChannel::DizidovionMessage(const DeviceNav& aDevice)
{
    QString muid = SystemConfig::WStringToQString(aDevice.MUID());
    QString status;
    QString connected;
    DeviceStatusDocument::StateWords(int(aDevice.State()), status, connected);
    // Emptied before the cancel lookup below, so the lookup and the muid attribute use the same
    // value.
    if (aDevice.State() == WaitOnMUID)
        muid.clear();
    const QString category = ProductTable::FlashCategory(NavUnitManager::DeviceGroup(aDevice));
    DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance();
    const QString cancel = store->IsCancelDownloadsSupported(muid) ? QStringLiteral("yes") : QStringLiteral("no");

    // On the heap because SetContent takes it over at the end; nothing here may delete it or keep
    // it on the stack.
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
    // Must follow the last attribute and precede the end tag: the stream writer accepts attributes
    // only before an element's first child.
    AddFragmentXML(writer, store->GetVehicleInfo(aDevice));
    writer.writeEndElement();
    writer.writeEndDocument();

    FlashMessage* message = new FlashMessage(kMessageDeviceStatus, 0);
    message->SetContent(payload);
    return message;
}

void FlashChannel::AddFragmentXML(QXmlStreamWriter& aWriter, const QString& aFragment)
{
    DeviceStatusDocument::CopyFragment(aWriter, aFragment);
}

void FlashChannel::SendDizidovionMessage(FlashDizidovion& aDizidovion, const DeviceNav& aDevice)
{
    // Owns the built message, so it and its payload are deleted on return, whether or not
    // SendMessage succeeds.
    std::unique_ptr<FlashMessage> message(DizidovionMessage(aDevice));
    aDizidovion.SendMessage(*message);
}
