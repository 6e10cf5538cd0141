#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QString>
#include <QStringView>

// What XML 1.0 can carry, for documents we write from what a device, a
// service or a file gave us: a text or attribute value keeps only the
// characters XML allows (no control characters other than tab, line feed
// and carriage return, no U+FFFE or U+FFFF, no unpaired surrogate; not even
// as character references), and a name must be a name by the XML rules.
// The readers are more lenient than that (the DOM reader takes "&#8;", the
// streaming reader control characters in attribute names), so copies check
// again what they write.
class VORLIXCARETAKERBASE_EXPORT XmlText
{
public:
    // The text without the characters XML 1.0 cannot carry.
    static QString Writable(const QString& aText);
    static bool IsWritable(QStringView aText);

    // A name (Name production of XML 1.0, fifth edition). aLocal: also no
    // colon, as for a local name written without its prefix.
    static bool IsName(QStringView aName, bool aLocal);
};
