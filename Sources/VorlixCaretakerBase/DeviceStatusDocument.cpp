/*
 * Looks up the words for a device state in a table indexed by the state number, and replays an XML
 * fragment event by event into a writer the caller already has open. The copy keeps two counters,
 * the elements it has open in the writer and the depth inside a left-out element, and they decide
 * which events are written. The writer's indentation setting changes during the copy and is put
 * back at the end.
 */
#include "DeviceStatusDocument.h"

#include "BoundedXmlReader.h"
#include "XmlText.h"

#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{
struct StateWords
{
    const char* status;
    const char* connected;
};

// By device state 0..13.
const StateWords kStateWords[] = {
    {"disconnected", "false"},            // 0 Disconnected
    {"dizidov", "false"},                 // 1 Dizidov
    {"connecting", "true"},               // 2 Dizidoving
    {"disconnected", "false"},            // 3 WaitOnMUID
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
} // namespace

void DeviceStatusDocument::StateWords(int aState, QString& aStatus, QString& aConnected)
{
    // The bound follows the table's 14 rows: 13 gives "waitoninstall" and "true", while -1 and 14
    // clear both outputs, so no text from an earlier call stays in them.
    if (aState >= 0 && aState < int(sizeof(kStateWords) / sizeof(kStateWords[0]))) {
        aStatus = QLatin1String(kStateWords[aState].status);
        aConnected = QLatin1String(kStateWords[aState].connected);
    } else {
        aStatus.clear();
        aConnected.clear();
    }
}

void DeviceStatusDocument::CopyFragment(QXmlStreamWriter& aWriter, const QString& aFragment)
{
    if (aFragment.isEmpty())
        return;
    DocumentBounds::Limits limits;
    // Only the size is narrowed here; depth, attributes and namespaces keep the DocumentBounds
    // defaults.
    limits.size = kMaxFragmentSize;
    BoundedXmlReader reader(aFragment, limits);
    const bool formatting = aWriter.autoFormatting();
    int open = 0;    // elements of the fragment open in the copy
    int dropped = 0; // levels inside an element left out for its name
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Inside a left-out element every start tag counts, whatever its name, so that its own
            // end tag is the one that brings the counter back to 0. A bad element with one child
            // runs 1, 2, 1, 0.
            if (dropped > 0 || !XmlText::IsName(reader.name(), true)) {
                ++dropped;
                break;
            }
            aWriter.setAutoFormatting(formatting && open < kIndentedLevels);
            aWriter.writeStartElement(reader.name().toString());
            ++open;
            QSet<QString> written;
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute& attribute : attributes) {
                const QString name = attribute.name().toString();
                // With a:id="1" b:id="2" both local names are "id", and only id="1" is written.
                if (written.contains(name) || !XmlText::IsName(name, true))
                    continue;
                written.insert(name);
                aWriter.writeAttribute(name, XmlText::Writable(attribute.value().toString()));
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (dropped == 0)
                aWriter.writeCharacters(XmlText::Writable(reader.text().toString()));
            break;
        case QXmlStreamReader::EndElement:
            if (dropped > 0) {
                --dropped;
            } else if (open > 0) {
                // At an end tag the counter still includes the element being closed, hence <= here
                // and < at the start tag. The eighth level opens at 7 and closes at 8, both
                // indented; the ninth opens at 8 and closes at 9, both plain.
                aWriter.setAutoFormatting(formatting && open <= kIndentedLevels);
                aWriter.writeEndElement();
                --open;
            }
            break;
        default:
            break;
        }
    }
    // Reached with elements open when the reader stopped on an error before their end tags.
    for (; open > 0; --open) {
        aWriter.setAutoFormatting(formatting && open <= kIndentedLevels);
        aWriter.writeEndElement();
    }
    aWriter.setAutoFormatting(formatting);
}
