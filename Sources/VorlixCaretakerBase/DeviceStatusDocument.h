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

    // The most a stored device fragment (a vehicle description) may hold,
    // in characters; real ones hold a few hundred.
    static constexpr int kMaxFragmentSize = 64 * 1024;
    // Elements of a copied fragment deeper than this below the insertion
    // point are written without line breaks and indentation, so that a
    // writer that indents does not make the copy grow with the square of
    // the fragment's depth; real fragments are one to three levels deep and
    // come out as before.
    static constexpr int kIndentedLevels = 8;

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
    // What XML 1.0 cannot carry is not copied: such characters are dropped
    // from texts and values, and an attribute or element whose name is no
    // XML name is left out whole. A fragment larger than kMaxFragmentSize or
    // beyond the document bounds (DocumentBounds) is not copied at all.
    static void CopyFragment(QXmlStreamWriter& aWriter, const QString& aFragment);
};
