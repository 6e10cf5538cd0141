#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QString>

class QXmlStreamWriter;

// Pieces of the device-status document ("device" element) that both page
// channels write: the status word and connected flag of a device state, and
// the copy of a device's stored vehicle fragment.
class VORLIXCARETAKERBASE_EXPORT DeviceStatusDocument
{
public:
    // The "status" and "connected" words for a device state (0 Disconnected
    // ... 13 WaitOnInstall); both empty for a value outside that range.
    static void StateWords(int aState, QString& aStatus, QString& aConnected);

    // Copies the elements, attributes and text of an XML fragment into the
    // writer at its current position, by local names: prefixes and namespace
    // declarations are dropped, so the copy lands in the enclosing document's
    // namespace. Declarations, comments, processing instructions and
    // document types are skipped. The fragment is read as a document, so only
    // its first top-level element is copied; the copy ends silently at the
    // first point where it is not well-formed, and the elements it left open
    // are closed here, so that the caller's next end element closes its own.
    // Two attributes that share a local name once prefixes are dropped are
    // written once (the first), so that the result stays well-formed.
    static void CopyFragment(QXmlStreamWriter& aWriter, const QString& aFragment);
};
