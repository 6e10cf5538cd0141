/*
 * Checks and filters text by the character rules of XML, judging code points and not UTF-16 units,
 * so that a surrogate pair counts as one character. The public methods share ForEachCodePoint(),
 * which hands each code point with its position and length to a lambda until that returns false.
 */
#include "XmlText.h"

namespace
{
bool IsXmlChar(uint aCode)
{
    return aCode == 0x9 || aCode == 0xA || aCode == 0xD || (aCode >= 0x20 && aCode <= 0xD7FF)
        || (aCode >= 0xE000 && aCode <= 0xFFFD) || (aCode >= 0x10000 && aCode <= 0x10FFFF);
}

bool IsNameStart(uint aCode)
{
    return aCode == ':' || aCode == '_' || (aCode >= 'A' && aCode <= 'Z') || (aCode >= 'a' && aCode <= 'z')
        || (aCode >= 0xC0 && aCode <= 0xD6) || (aCode >= 0xD8 && aCode <= 0xF6) || (aCode >= 0xF8 && aCode <= 0x2FF)
        || (aCode >= 0x370 && aCode <= 0x37D) || (aCode >= 0x37F && aCode <= 0x1FFF)
        || (aCode >= 0x200C && aCode <= 0x200D) || (aCode >= 0x2070 && aCode <= 0x218F)
        || (aCode >= 0x2C00 && aCode <= 0x2FEF) || (aCode >= 0x3001 && aCode <= 0xD7FF)
        || (aCode >= 0xF900 && aCode <= 0xFDCF) || (aCode >= 0xFDF0 && aCode <= 0xFFFD)
        || (aCode >= 0x10000 && aCode <= 0xEFFFF);
}

bool IsNameChar(uint aCode)
{
    return IsNameStart(aCode) || aCode == '-' || aCode == '.' || (aCode >= '0' && aCode <= '9') || aCode == 0xB7
        || (aCode >= 0x300 && aCode <= 0x36F) || (aCode >= 0x203F && aCode <= 0x2040);
}

// Walks the text by code points; an unpaired surrogate comes out as itself
// (which no rule above accepts). aVisit returns false to stop.
template <typename Visit>
void ForEachCodePoint(QStringView aText, Visit aVisit)
{
    const qsizetype size = aText.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = aText.at(i);
        uint code = c.unicode();
        qsizetype units = 1;
        if (c.isHighSurrogate() && i + 1 < size && aText.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, aText.at(i + 1));
            units = 2;
        }
        if (!aVisit(code, i, units))
            return;
        // The loop adds one unit itself, so a pair moves on by two in all.
        i += units - 1;
    }
}
} // namespace

QString XmlText::Writable(const QString& aText)
{
    // Text that needs no change is returned as it came, sharing its data instead of building a
    // copy.
    if (IsWritable(aText))
        return aText;
    QString out;
    out.reserve(aText.size());
    ForEachCodePoint(aText, [&](uint aCode, qsizetype aAt, qsizetype aUnits) {
        // Both units of a valid pair are copied together; a lone 0xD800 or a backspace is dropped,
        // so "a", 0x8, "b" gives "ab".
        if (IsXmlChar(aCode))
            out.append(aText.constData() + aAt, int(aUnits));
        return true;
    });
    return out;
}

bool XmlText::IsWritable(QStringView aText)
{
    bool writable = true;
    ForEachCodePoint(aText, [&](uint aCode, qsizetype, qsizetype) {
        writable = IsXmlChar(aCode);
        return writable;
    });
    return writable;
}

bool XmlText::IsName(QStringView aName, bool aLocal)
{
    // An empty name would never reach the lambda and so would pass.
    if (aName.isEmpty())
        return false;
    bool name = true;
    bool first = true;
    ForEachCodePoint(aName, [&](uint aCode, qsizetype, qsizetype) {
        // "1a" fails at its first character although digits may follow later; "a:b" passes unless
        // aLocal is set.
        name = (first ? IsNameStart(aCode) : IsNameChar(aCode)) && !(aLocal && aCode == ':');
        first = false;
        return name;
    });
    return name;
}
