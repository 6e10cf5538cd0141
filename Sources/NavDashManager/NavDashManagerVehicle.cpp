// NavDashManager: the car brand of a card and the vehicle information.
#include "NavDashManager.h"

#include "BoundedXmlReader.h"
#include "CKDir.h"
#include "CKFile.h"
#include "DeviceStatusInlineServer.h"
#include "Log.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

// Walks the document token by token and takes the attributes of a "vehicle" element inside
// "brand"; if there are several, the last one counts. aModel and aOEM are written only when such
// an element is found, so callers pass in empty strings. An empty result can mean a missing, too
// long or invalid file, or no brand attribute.
QString NavDashManager::ReadVehicleInfo(const QString& aPath, QString& aModel, QString& aOEM)
{
    QString brand;
    RD_TRACE(QStringLiteral("file path is %1").arg(aPath));
    const QByteArray bytes = ReadContent(aPath);
    RD_TRACE(QString::fromUtf8(bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0'))));
    BoundedXmlReader reader(bytes);
    bool inBrand = false;
    // A document refused before reading starts at its end, in error: the
    // first turn takes the error road.
    do {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Checked before the token is used. Values taken from elements ahead of the error are kept
        // and returned.
        if (reader.hasError()) {
            RD_WARNING(QStringLiteral("Invalid XML file"));
            break;
        }
        if (token == QXmlStreamReader::StartElement) {
            if (reader.name() == QLatin1String("brand")) {
                // Remembers that the reader is inside "brand"; a "vehicle" element before it or
                // after its end is ignored.
                inBrand = true;
            } else if (reader.name() == QLatin1String("vehicle") && inBrand) {
                const QXmlStreamAttributes attributes = reader.attributes();
                brand = attributes.value(QLatin1String("brand")).toString();
                RD_TRACE(QStringLiteral("The vehicle brand is %1").arg(brand));
                aModel = attributes.value(QLatin1String("model")).toString();
                RD_TRACE(QStringLiteral("The vehicle model is %1").arg(aModel));
                aOEM = attributes.value(QLatin1String("oem")).toString();
                RD_TRACE(QStringLiteral("The vehicle oem is %1").arg(aOEM));
            }
        } else if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("brand")) {
            inBrand = false;
        }
    } while (!reader.atEnd());
    return brand;
}

// aMUID must be the folder name as it stands on the card, because the path is built as aRoot,
// "device", aMUID, "brand.xml". It reads from the card, so the volume has to be mounted during the
// call.
bool NavDashManager::IsDeviceBrandMatching(const QString& aMUID, const QString& aRoot, const QString& aBrand)
{
    const CKDir root(aRoot);
    const CKDir device(root.filePath(QStringLiteral("device")));
    const CKDir unit(device.filePath(aMUID));
    const QString path = unit.filePath(QStringLiteral("brand.xml"));
    RD_TRACE(QStringLiteral("File Path = %1").arg(path));
    QString brand = aBrand;
    // Callers that have read the brand already pass it in; the file is parsed here only when they
    // got none.
    if (brand.isEmpty()) {
        QString model;
        QString oem;
        brand = ReadVehicleInfo(path, model, oem);
    }
    // The file has to exist even when the caller supplied a brand, and a card without a brand
    // matches nothing.
    if (!CKFile::exists(path) || brand.isEmpty())
        return false;
    const QStringList supported = DeviceStatusInlineServer::GetInstance()->GetSupportedBrands(QStringLiteral("CK"));
    // The first supported brand that fits is enough. An empty list from the store leaves every
    // card unmatched.
    for (const QString& candidate : supported) {
        if (MatchVehicleBrandSDCard(brand, candidate))
            return true;
    }
    return false;
}

bool NavDashManager::MatchVehicleBrandSDCard(const QString& aCardBrand, const QString& aSupportedBrand)
{
    RD_TRACE(QStringLiteral("Matching Vehicle brand %1, against SD card Vehicle brand %2")
                 .arg(aSupportedBrand, aCardBrand));
    // The supported name only has to occur somewhere in the card's text, ignoring case. A card
    // brand "Abcd" fits the supported "BC", but a card brand "bc" does not fit the supported
    // "Abcd", so the order of the arguments matters.
    if (aCardBrand.indexOf(aSupportedBrand, 0, Qt::CaseInsensitive) < 0)
        return false;
    RD_TRACE(QStringLiteral("Vehicle brand %1 found on SD card").arg(aSupportedBrand));
    return true;
}

// Builds a single "vehicle" element without an XML declaration, as no start of document is
// written. The writer escapes quotes and angle brackets in the values, so text from the card
// cannot break the fragment.
QString NavDashManager::CreateXMLData(const QString& aBrand, const QString& aModel, const QString& aOEM)
{
    RD_TRACE(QStringLiteral("the brand %1, the model %2, the OEM %3").arg(aBrand, aModel, aOEM));
    QString text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    // The element stays open for attributes until something else is written, so the three
    // attributes must follow directly.
    writer.writeEmptyElement(QStringLiteral("vehicle"));
    writer.writeAttribute(QStringLiteral("brand"), aBrand);
    writer.writeAttribute(QStringLiteral("model"), aModel);
    writer.writeAttribute(QStringLiteral("oem"), aOEM);
    // Ending the document closes the element; the line ends the formatting
    // puts after it are not part of the fragment.
    writer.writeEndDocument();
    // Takes off however many line ends there are, so the stored text ends with the element itself.
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    RD_TRACE(QStringLiteral("CreateXMl theretval is %1").arg(text));
    return text;
}
