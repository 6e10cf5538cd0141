/*
 * Translates between INI text and the key map of QSettings, through the Read and Write callbacks
 * that Format registers. Reading goes through Parse: ReadLine cuts out a logical line,
 * UnescapedName decodes section and key, UnescapedValue decodes the value into text or a list, and
 * ValueOf or ListOf turns that into a QVariant. Writing goes through Serialize, which groups the
 * keys by section and uses AppendEscapedName, TextOf and AppendEscapedString as the counterparts
 * of the reading steps. A change to an escape or an "@" form on one side therefore needs its match
 * on the other. Lines that cannot be used are reported and skipped, so one damaged line does not
 * stop the rest.
 */
#include "IniFormat.h"

#include "IniFile.h"
#include "Log.h"

#include <QDateTime>
#include <QFile>
#include <QIODevice>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVector>

namespace
{
// Upper-case digits for the escapes in names; the \x escapes in values come from
// QByteArray::number, which gives lower case.
const char kHexDigits[] = "0123456789ABCDEF";

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The bytes at which ReadLine has to act; it steps over all others. A byte added here needs its
// own branch there, because the last else takes whatever is left for ";".
bool IsSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// One logical line from aPos on: blank lines and ";" comment lines are
// passed over, a "\" before a line break continues the line, an unquoted ";"
// ends it. Unlike Qt's reader a line break always ends a line outside a
// continuation, also within quotes: a value never holds a raw line break
// (writers escape it), and an unbalanced quote then costs one line, not
// the rest of the file.
bool ReadLine(const QByteArray& aData, int& aPos, int& aStart, int& aLength, int& aEquals)
{
    // The line is the aLength bytes from aStart, and aEquals is the absolute position of its first
    // unquoted "=", or -1. For the bytes a="x;y" ;n the quoted ";" is passed over and the one at 8
    // ends the line: aStart 0, aLength 8, aEquals 1, aPos 8. The next call starts on that ";" and
    // skips it as a comment.
    const int size = aData.size();
    bool inQuotes = false;
    aEquals = -1;
    aStart = aPos;
    while (aStart < size && IsSpace(aData.at(aStart)))
        ++aStart;
    int i = aStart;
    while (i < size) {
        char c = aData.at(i);
        if (!IsSpecial(c)) {
            ++i;
            continue;
        }
        ++i;
        if (c == '=') {
            if (!inQuotes && aEquals == -1)
                aEquals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == aStart + 1) {
                ++aStart;
            } else {
                // Steps back so that aPos stays on the line break; the next call passes over it as
                // leading blank space.
                --i;
                break;
            }
        } else if (c == '\\') {
            // The byte after "\" is passed over unseen, so \" does not toggle the quotes and "\;"
            // does not end the line. A CR LF or LF CR pair counts as one break, as it does in
            // UnescapedValue.
            if (i < size) {
                const char first = aData.at(i++);
                if (i < size) {
                    const char second = aData.at(i);
                    if ((first == '\n' && second == '\r') || (first == '\r' && second == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            // A ";" as the first byte makes the whole line a comment. The start moves behind it
            // and behind the blank space that follows, and the loop goes on with the next line.
            if (i == aStart + 1) {
                while (i < size && (c = aData.at(i)) != '\n' && c != '\r')
                    ++i;
                while (i < size && IsSpace(aData.at(i)))
                    ++i;
                aStart = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    aPos = i;
    aLength = i - aStart;
    // The length is 0 only when the data has run out, so false ends the loop in Parse.
    return aLength > 0;
}

// A section or key name: "\" is the sub-group separator "/", %XX and %UXXXX
// are escaped characters, every other byte is a Latin-1 character.
QString UnescapedName(const QByteArray& aText, int aFrom, int aTo)
{
    // Reads "a%20b\c" as "a b/c" and "%U20AC" as the one character U+20AC. An escape that does not
    // parse keeps its "%" as a plain character, and reading goes on right behind it, so "100%"
    // stays "100%".
    QString result;
    result.reserve(aTo - aFrom);
    int i = aFrom;
    while (i < aTo) {
        const int c = uchar(aText.at(i));
        if (c == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c != '%' || i == aTo - 1) {
            result += QLatin1Char(char(c));
            ++i;
            continue;
        }
        int digits = 2;
        int first = i + 1;
        if (aText.at(i + 1) == 'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        // The length check keeps a cut-off escape from taking digits beyond the end of the name.
        const int code = first + digits <= aTo ? aText.mid(first, digits).toInt(&ok, 16) : 0;
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(ushort(code));
        i = first + digits;
    }
    return result;
}

// Cuts trailing blanks but leaves the first aLimit characters alone; those came from quotes or
// escapes and belong to the value.
void ChopTrailingSpaces(QString& aText, int aLimit)
{
    int n = aText.size();
    while (n > aLimit && (aText.at(n - 1) == QLatin1Char(' ') || aText.at(n - 1) == QLatin1Char('\t')))
        --n;
    aText.truncate(n);
}

// A value: quotes, escapes and unquoted commas (which make it a list) as
// Qt's IniFormat reads them. True when the value is a list (then in aList).
bool UnescapedValue(const QByteArray& aText, int aFrom, int aTo, QString& aValue, QStringList& aList)
{
    static const char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
                                       {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    // For the text a, "b,c" the first comma is unquoted: it makes the value a list and stores "a".
    // The quotes then protect the second comma, and the end of the text adds "b,c" as the last
    // item. A trailing comma, as in "a,", gives a last item that is empty.
    bool isList = false;
    bool inQuotes = false;
    bool currentQuoted = false;
    int i = aFrom;
    auto skipSpaces = [&] {
        while (i < aTo && (aText.at(i) == ' ' || aText.at(i) == '\t'))
            ++i;
    };
    skipSpaces();
    // Length up to which aValue must not be chopped. For x\t followed by two blanks it is 2 after
    // the escape, so the blanks go and the tab stays.
    int chopLimit = aValue.size();
    // A value that ends in a lone "\" keeps its trailing blanks, as in Qt.
    bool chop = true;
    while (i < aTo) {
        const char c = aText.at(i);
        if (c == '\\') {
            ++i;
            if (i >= aTo) {
                chop = false;
                break;
            }
            const char e = aText.at(i++);
            bool simple = false;
            for (const auto& escape : kEscapes) {
                if (e == escape[0]) {
                    aValue += QLatin1Char(escape[1]);
                    simple = true;
                    break;
                }
            }
            if (simple) {
                chopLimit = aValue.size();
                continue;
            }
            if (e == 'x' || (e >= '0' && e <= '7')) {
                // \x followed by hex digits, or an octal number: one character.
                const bool hex = e == 'x';
                // An octal escape has its first digit in e already: \101 gives 1, then 8, then 65,
                // the letter A. Both forms take as many digits as follow, which is why
                // AppendEscapedString also escapes a hex digit that comes right after an escape.
                uint code = hex ? 0 : uint(e - '0');
                bool any = !hex;
                while (i < aTo) {
                    const char d = aText.at(i);
                    int digit = -1;
                    if (hex) {
                        if (d >= '0' && d <= '9')
                            digit = d - '0';
                        else if (d >= 'a' && d <= 'f')
                            digit = d - 'a' + 10;
                        else if (d >= 'A' && d <= 'F')
                            digit = d - 'A' + 10;
                    } else if (d >= '0' && d <= '7') {
                        digit = d - '0';
                    }
                    if (digit < 0)
                        break;
                    code = (code << (hex ? 4 : 3)) + uint(digit);
                    any = true;
                    ++i;
                }
                // "\x" without a digit adds nothing. Longer numbers keep their low 16 bits, so
                // \x12345 gives the character 0x2345.
                if (any)
                    aValue += QChar(ushort(code & 0xffff));
            } else if (e == '\n' || e == '\r') {
                // A line continuation.
                if (i < aTo) {
                    // The break itself adds no character; the second half of a CR LF or LF CR pair
                    // is swallowed with it.
                    const char next = aText.at(i);
                    if ((next == '\n' || next == '\r') && next != e)
                        ++i;
                }
            }
            // Reached as well by an unknown escape such as "\q", which is dropped together with
            // its "\".
            chopLimit = aValue.size();
        } else if (c == '"') {
            ++i;
            // Stays set until the next unquoted comma, so the blanks in "a " survive the chopping
            // at the end of the item.
            currentQuoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                // Blanks between the closing quote and the next comma or the end are not part of
                // the value.
                skipSpaces();
                chopLimit = aValue.size();
            }
        } else if (c == ',' && !inQuotes) {
            if (!currentQuoted)
                ChopTrailingSpaces(aValue, chopLimit);
            if (!isList) {
                isList = true;
                aList.clear();
            }
            aList.append(aValue);
            aValue.clear();
            currentQuoted = false;
            ++i;
            skipSpaces();
            // aValue was just cleared, so nothing in the new item is protected yet.
            chopLimit = 0;
        } else {
            // Copies a run of ordinary bytes at once. It starts at i + 1 because the byte at i may
            // be a quoted comma, which would otherwise stop the run at length zero and the loop
            // with it.
            int j = i + 1;
            while (j < aTo) {
                const char d = aText.at(j);
                if (d == '\\' || d == '"' || d == ',')
                    break;
                ++j;
            }
            // Each byte becomes one Latin-1 character. AppendEscapedString writes everything from
            // 0x7F up as \x escapes, so text from this writer needs no other encoding.
            aValue += QString::fromLatin1(aText.constData() + i, j - i);
            i = j;
        }
    }
    if (chop && !currentQuoted)
        ChopTrailingSpaces(aValue, chopLimit);
    if (isList)
        aList.append(aValue);
    return isList;
}

// The numbers between "@Name(" and ")" separated by blanks, when there are
// exactly aCount of them.
bool Numbers(const QString& aText, int aPrefix, int aCount, QVector<int>& aNumbers)
{
    // For "@Size(800 600)" with prefix 6, mid takes 7 characters, "800 600", leaving out the ")".
    // Two blanks in a row give an empty extra part and so a wrong count; a part that is no number
    // counts as 0. aNumbers is filled only when the count fits.
    const QStringList parts = aText.mid(aPrefix, aText.size() - aPrefix - 1).split(QLatin1Char(' '));
    if (parts.size() != aCount)
        return false;
    for (const QString& part : parts)
        aNumbers.append(part.toInt());
    return true;
}

// With Serialized the output value is not set, and Parse skips the key.
enum class Decoded { Value, Serialized };

// A value text as Qt reads it, without ever deserializing: "@Variant(...)"
// and "@DateTime(...)" give Serialized.
Decoded ValueOf(const QString& aText, QVariant& aValue)
{
    if (aText.startsWith(QLatin1Char('@'))) {
        // Without the closing ")" no form is recognised and the text is kept as a plain string.
        if (aText.endsWith(QLatin1Char(')'))) {
            QVector<int> n;
            if (aText.startsWith(QLatin1String("@ByteArray("))) {
                // The prefix has 11 characters and the ")" one more, hence 12: "@ByteArray(ab)" is
                // 14 long and yields the 2 characters "ab".
                aValue = aText.mid(11, aText.size() - 12).toLatin1();
                return Decoded::Value;
            }
            if (aText.startsWith(QLatin1String("@String("))) {
                aValue = aText.mid(8, aText.size() - 9);
                return Decoded::Value;
            }
            if (aText.startsWith(QLatin1String("@Variant(")) || aText.startsWith(QLatin1String("@DateTime(")))
                return Decoded::Serialized;
            // With a wrong count of numbers the text falls through all forms: "@Size(1 2 3)" stays
            // a plain string.
            if (aText.startsWith(QLatin1String("@Rect(")) && Numbers(aText, 6, 4, n)) {
                aValue = QRect(n[0], n[1], n[2], n[3]);
                return Decoded::Value;
            }
            if (aText.startsWith(QLatin1String("@Size(")) && Numbers(aText, 6, 2, n)) {
                aValue = QSize(n[0], n[1]);
                return Decoded::Value;
            }
            if (aText.startsWith(QLatin1String("@Point(")) && Numbers(aText, 7, 2, n)) {
                aValue = QPoint(n[0], n[1]);
                return Decoded::Value;
            }
            if (aText == QLatin1String("@Invalid()")) {
                aValue = QVariant();
                return Decoded::Value;
            }
        }
        // A doubled "@" marks text that only looks like a form: "@@Size(1 2)" matches none of the
        // prefixes above and gives the string "@Size(1 2)".
        if (aText.startsWith(QLatin1String("@@"))) {
            aValue = aText.mid(1);
            return Decoded::Value;
        }
    }
    aValue = aText;
    return Decoded::Value;
}

// A list value: plain items stay a string list ("@@" items lose one "@");
// with any other "@" item the list holds each item's value, as Qt reads it.
Decoded ListOf(const QStringList& aItems, QVariant& aValue)
{
    // The items "a" and "@@b" give the string list "a", "@b"; "a" and "@Size(1 2)" give a list of
    // a string and a QSize.
    QStringList texts = aItems;
    for (QString& text : texts) {
        if (!text.startsWith(QLatin1Char('@')))
            continue;
        if (text.startsWith(QLatin1String("@@"))) {
            text.remove(0, 1);
            continue;
        }
        QVariantList values;
        // Starts again from aItems, not from texts, where earlier items may have lost an "@"
        // already; ValueOf would then take the escaped text "@Size(1 2)" for a size.
        for (const QString& item : aItems) {
            QVariant value;
            // One serialized item makes the whole key unreadable, rather than giving a list with a
            // gap.
            if (ValueOf(item, value) == Decoded::Serialized)
                return Decoded::Serialized;
            values.append(value);
        }
        aValue = values;
        return Decoded::Value;
    }
    aValue = texts;
    return Decoded::Value;
}

// "a//b/" -> "a/b", as QSettings keys are.
QString NormalizedKey(const QString& aKey)
{
    // A text of separators alone, such as "//", becomes empty, which Parse and Serialize treat as
    // a key without a name.
    return aKey.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// --- writing -------------------------------------------------------------------

void AppendEscapedName(const QString& aName, QByteArray& aOut)
{
    // The counterpart of UnescapedName: "a b/c" becomes "a%20b\c". Characters such as "=", "]" and
    // ";" are escaped too, so a name cannot end its key or section header early.
    for (const QChar qc : aName) {
        const ushort c = qc.unicode();
        if (c == '/') {
            aOut += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                   || c == '.') {
            aOut += char(c);
        } else if (c <= 0xFF) {
            aOut += '%';
            aOut += kHexDigits[c / 16];
            aOut += kHexDigits[c % 16];
        } else {
            aOut += "%U";
            char code[4];
            ushort rest = c;
            // Fills the four digits from the right: 0x20AC gives C, A, 0, 2 and is written as
            // "%U20AC". A character outside the 16-bit range is two QChars and so becomes two such
            // escapes.
            for (int k = 3; k >= 0; --k) {
                code[k] = kHexDigits[rest % 16];
                rest /= 16;
            }
            aOut.append(code, 4);
        }
    }
}

void AppendEscapedString(const QString& aText, QByteArray& aOut)
{
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    // aOut already holds the section and key before this value; the opening quote has to go in
    // here, not at the front.
    const int start = aOut.size();
    for (const QChar qc : aText) {
        const uint c = qc.unicode();
        // Unquoted, a ";" would end the line and a "," would split the value into a list when read
        // back.
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        if (escapeNextIfDigit
            && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            // The reader takes every hex digit after \x. The character 0x01 followed by "a" is
            // written \x1\x61, since \x1a would read as one character. The flag stays set, because
            // this output is a \x escape as well and the next digit needs the same care.
            aOut += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (c) {
        case '\0':
            aOut += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a': aOut += "\\a"; break;
        case '\b': aOut += "\\b"; break;
        case '\f': aOut += "\\f"; break;
        case '\n': aOut += "\\n"; break;
        case '\r': aOut += "\\r"; break;
        case '\t': aOut += "\\t"; break;
        case '\v': aOut += "\\v"; break;
        case '"':
        case '\\':
            aOut += '\\';
            aOut += char(c);
            break;
        default:
            // Other control characters and everything from 0x7F up go out as \x escapes, which
            // keeps the written value plain ASCII.
            if (c <= 0x1F || c >= 0x7F) {
                aOut += "\\x" + QByteArray::number(c, 16);
                escapeNextIfDigit = true;
            } else {
                aOut += char(c);
            }
        }
    }
    // The reader drops unquoted blanks at either end, so they need quotes. A tab there is already
    // written as \t. Empty text gets no quotes and leaves "key=", which reads back as an existing
    // key with an empty value; the size check keeps at() within range for it.
    if (needsQuotes || (start < aOut.size() && (aOut.at(start) == ' ' || aOut.at(aOut.size() - 1) == ' '))) {
        aOut.insert(start, '"');
        aOut += '"';
    }
}

// The text of one value in Qt's plain forms; a value that Qt would write as
// a serialized object is written as its setting text instead.
QString TextOf(const QVariant& aValue)
{
    switch (aValue.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        // Every byte, NUL bytes included (QString::fromLatin1 of a whole
        // QByteArray would stop at the first NUL).
        const QByteArray bytes = aValue.toByteArray();
        return QStringLiteral("@ByteArray(") + QString::fromLatin1(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double: {
        // Numbers and bools are written as bare text and come back as strings: 5 is read as "5".
        // Text that starts with "@" gets a second one, which ValueOf removes. Inside
        // "@String(...)" no doubling is needed, since ValueOf takes the inner text as it is.
        QString text = aValue.toString();
        if (text.contains(QChar::Null))
            text = QStringLiteral("@String(") + text + QLatin1Char(')');
        else if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = aValue.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QSize: {
        const QSize s = aValue.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = aValue.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
    }
    default: {
        // No plain form: its text, as a plain string (a date and time as the
        // settings readers write it, a time or date in ISO form, any other
        // value as Qt converts it to text; empty when it has no text).
        QString text = aValue.userType() == QMetaType::QDateTime ? aValue.toDateTime().toString(Qt::TextDate)
                                                                  : aValue.toString();
        // Doubled here too, so that the converted text is not taken for one of the "@" forms when
        // read.
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    }
}

void AppendValue(const QVariant& aValue, QByteArray& aOut)
{
    // Items are escaped one by one, so "a" and "b,c" are written as a, "b,c" and the inner comma
    // does not split its item. A string list with one item has no comma in the file and is read
    // back as a plain string.
    QStringList items;
    bool isList = false;
    if (aValue.userType() == QMetaType::QStringList) {
        isList = true;
        for (const QString& item : aValue.toStringList())
            items << TextOf(item);
    } else if (aValue.userType() == QMetaType::QVariantList && aValue.toList().size() != 1) {
        isList = true;
        for (const QVariant& item : aValue.toList())
            items << TextOf(item);
    }
    if (!isList) {
        // A variant list with exactly one item is written as that item alone.
        const QVariant single = aValue.userType() == QMetaType::QVariantList ? aValue.toList().first() : aValue;
        AppendEscapedString(TextOf(single), aOut);
        return;
    }
    // An empty list is stored as a null value, so the key stays in the file but comes back without
    // a list.
    if (items.isEmpty()) {
        aOut += "@Invalid()";
        return;
    }
    for (int i = 0; i < items.size(); ++i) {
        if (i != 0)
            aOut += ", ";
        AppendEscapedString(items.at(i), aOut);
    }
}
} // namespace

QSettings::Format IniFormat::Format()
{
    // Registered once, on the first call. Each registerFormat call would give a new format value,
    // and Qt has only a limited number of them.
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("ini"), &IniFormat::Read,
                                                                      &IniFormat::Write);
    return format;
}

QSettings::SettingsMap IniFormat::Parse(const QByteArray& aText, QStringList* aProblems)
{
    QSettings::SettingsMap map;
    auto problem = [&](int aAt, const QString& aReason) {
        if (aProblems)
            aProblems->append(QStringLiteral("line %1: %2").arg(aText.left(aAt).count('\n') + 1).arg(aReason));
    };
    // Skips a UTF-8 byte order mark; otherwise a "[" at the start of the file would not be the
    // first byte of its line.
    int pos = aText.startsWith("\xef\xbb\xbf") ? 3 : 0;
    QString section;
    // Turned off by a section without a name and on again by the next header, so that its keys do
    // not land in the section before it.
    bool sectionUsable = true;
    int start = 0, length = 0, equals = -1;
    while (ReadLine(aText, pos, start, length, equals)) {
        const char first = aText.at(start);
        if (first == '[') {
            int close = aText.indexOf(']', start);
            // indexOf searches the rest of the file, so a "]" found on a later line must not count
            // as the end of this header.
            if (close < 0 || close >= start + length) {
                // Read as Qt reads it: the rest of the line names the section.
                problem(start, QStringLiteral("section header without \"]\""));
                close = start + length;
            }
            const QByteArray name = aText.mid(start + 1, close - start - 1).trimmed();
            sectionUsable = true;
            // Compared before unescaping. "[General]" in any case means keys outside any group, so
            // their names get no prefix; a group really called General is written "[%General]" and
            // loses the "%" here.
            if (name.compare("general", Qt::CaseInsensitive) == 0) {
                section.clear();
            } else if (name.compare("%general", Qt::CaseInsensitive) == 0) {
                section = QString::fromLatin1(name.mid(1));
            } else {
                section = NormalizedKey(UnescapedName(name, 0, name.size()));
                if (section.isEmpty()) {
                    problem(start, QStringLiteral("section without a name; its keys are skipped"));
                    sectionUsable = false;
                }
            }
            continue;
        }
        if (equals < 0) {
            problem(start, QStringLiteral("neither a section, a key nor a comment; skipped"));
            continue;
        }
        if (!sectionUsable)
            continue;
        // Blanks before the "=" are cut here and those behind it by UnescapedValue, so "key = v"
        // and "key=v" are the same.
        int keyEnd = equals;
        while (keyEnd > start && (aText.at(keyEnd - 1) == ' ' || aText.at(keyEnd - 1) == '\t'))
            --keyEnd;
        const QString name = NormalizedKey(UnescapedName(aText, start, keyEnd));
        if (name.isEmpty()) {
            problem(start, QStringLiteral("key without a name; skipped"));
            continue;
        }
        const QString key = section.isEmpty() ? name : section + QLatin1Char('/') + name;
        // New for every line, because UnescapedValue appends to the text it is given.
        QString text;
        QStringList items;
        QVariant value;
        const bool isList = UnescapedValue(aText, equals + 1, start + length, text, items);
        if ((isList ? ListOf(items, value) : ValueOf(text, value)) == Decoded::Serialized) {
            problem(start, QStringLiteral("the value of key \"%1\" is a serialized object, which is not read; key skipped")
                               .arg(key));
            continue;
        }
        // When a key appears twice in one section, the later line wins.
        map.insert(key, value);
    }
    return map;
}

// Writes only what the map holds: comments and lines that Parse skipped are not in it and do not
// appear in the output.
QByteArray IniFormat::Serialize(const QSettings::SettingsMap& aMap)
{
    // Section (the first part of a key) -> its keys, in name order; keys
    // outside any group first, under [General].
    QMap<QString, QList<QPair<QString, QVariant>>> sections;
    for (auto it = aMap.cbegin(); it != aMap.cend(); ++it) {
        const QString key = NormalizedKey(it.key());
        if (key.isEmpty())
            continue;
        // Only the first "/" separates the section: "a/b/c" goes under [a] as the key "b\c". The
        // empty section name sorts before all others, which puts [General] first.
        const int slash = key.indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QString() : key.left(slash);
        sections[section].append(qMakePair(slash < 0 ? key : key.mid(slash + 1), it.value()));
    }
    QByteArray out;
    bool firstSection = true;
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        if (!firstSection)
            out += '\n';
        firstSection = false;
        QByteArray name;
        // A section whose own name is "general" gets the "%" in front; without it, Parse would
        // read its keys as being outside any group.
        AppendEscapedName(it.key(), name);
        if (name.isEmpty())
            out += "[General]\n";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            out += "[%" + name + "]\n";
        else
            out += '[' + name + "]\n";
        for (const auto& entry : it.value()) {
            AppendEscapedName(entry.first, out);
            out += '=';
            AppendValue(entry.second, out);
            out += '\n';
        }
    }
    return out;
}

bool IniFormat::Read(QIODevice& aDevice, QSettings::SettingsMap& aMap)
{
    QStringList problems;
    // Replaces whatever the map held before.
    aMap = Parse(aDevice.readAll(), &problems);
    if (!problems.isEmpty() && Log::IsOn(LoggerDefs::Warning)) {
        // The file name is known only when the device is a QFile; for any other device the warning
        // uses a general name.
        const auto* file = qobject_cast<QFile*>(&aDevice);
        const QString name = file ? file->fileName() : QStringLiteral("settings file");
        for (const QString& text : qAsConst(problems))
            RD_WARNING(QStringLiteral("%1, %2").arg(name, text));
    }
    // The readable keys are kept, and the file may be written.
    return true;
}

bool IniFormat::Write(QIODevice& aDevice, const QSettings::SettingsMap& aMap)
{
    const QByteArray text = Serialize(aMap);
    // A failed or short write does not match the size and is reported as false.
    return aDevice.write(text) == text.size();
}
