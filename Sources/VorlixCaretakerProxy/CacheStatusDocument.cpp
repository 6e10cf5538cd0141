/*
 * Turns the cache's item list into XML and back. Read() goes through the tokens in one flat loop
 * and remembers the url element it is in, to which checksum and muid children are attached;
 * Write() builds the bytes by hand with the Append helpers. Reading is lenient: a bad number
 * becomes 0, a bad checksum becomes empty, and after an XML error the entries read so far are
 * still returned, with xmlError set.
 */
#include "CacheStatusDocument.h"

#include "BoundedXmlReader.h"

#include <QBuffer>
#include <QXmlStreamReader>

#include <charconv>
#include <cstring>

namespace {

const QString kUrls = QStringLiteral("urls");
const QString kUrl = QStringLiteral("url");
const QString kMd5 = QStringLiteral("md5");
const QString kMd5x = QStringLiteral("md5x");
const QString kMuid = QStringLiteral("muid");

// An absent attribute arrives here as empty text and gives 0, as do "12a" and numbers out of
// range.
qint64 ToInt64(const QStringRef& aText)
{
    bool ok = false;
    const qint64 value = aText.toLongLong(&ok, 10);
    return ok ? value : 0;
}

// A number too large for an int is not clamped: "3000000000" gives 0.
int ToInt32(const QStringRef& aText)
{
    bool ok = false;
    const int value = aText.toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

bool CacheStatusDocument::ToBool(const QString& aText)
{
    // Anything but the word itself, such as "1" or an empty text, counts as false.
    return aText.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString CacheStatusDocument::FromBool(bool aValue)
{
    return aValue ? QStringLiteral("true") : QStringLiteral("false");
}

QByteArray CacheStatusDocument::CheckHex(const QString& aText)
{
    const QByteArray text = aText.toLatin1().toLower();
    if (text.size() != 32)
        return QByteArray();
    // fromHex() skips characters that are not hex digits, so only converting back and comparing
    // reveals them. The text was lowered first because toHex() writes lower case; upper-case input
    // is therefore accepted and returned in lower case.
    if (QByteArray::fromHex(text).toHex() != text)
        return QByteArray();
    return text;
}

CacheStatusDocument::Document CacheStatusDocument::Read(const QByteArray& aData)
{
    QBuffer buffer;
    buffer.setData(aData);
    buffer.open(QIODevice::ReadOnly);
    return Read(&buffer);
}

CacheStatusDocument::Document CacheStatusDocument::Read(QIODevice* aDevice)
{
    Document document;
    // Our own file, one entry of some 400 bytes per cached item: a size
    // bound far above any cache, so that a large one keeps its index.
    DocumentBounds::Limits limits;
    // At 400 bytes an entry, 128 MiB hold some 335,000 entries.
    limits.size = 128 * 1024 * 1024;
    BoundedXmlReader reader(aDevice, limits);
    int current = -1; // the url element the children belong to

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (reader.hasError())
            break;

        if (token == QXmlStreamReader::EndElement) {
            // Only a url whose end was seen is marked as ended, so in a file cut off midway the
            // last entry can be told from the whole ones. An element closed within its own start
            // tag yields an EndElement as well.
            if (reader.name() == kUrl && current >= 0) {
                document.urls[current].ended = true;
                current = -1;
            }
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;

        const QStringRef name = reader.name();
        const QXmlStreamAttributes attributes = reader.attributes();

        if (name == kUrls) {
            // The Present flags tell an attribute that is missing from one that holds "false",
            // zero or nothing.
            if (attributes.hasAttribute(QLatin1String("cacheSuspended"))) {
                document.suspendedPresent = true;
                document.suspended = ToBool(attributes.value(QLatin1String("cacheSuspended")).toString());
            }
            if (attributes.hasAttribute(QLatin1String("cacheSuspendedType"))) {
                document.suspendedTypePresent = true;
                document.suspendedType = attributes.value(QLatin1String("cacheSuspendedType")).toString();
            }
        } else if (name == kUrl) {
            Url url;
            url.href = attributes.value(QLatin1String("href")).toString();
            url.muidAttribute = attributes.value(QLatin1String("muid")).toString();
            if (attributes.hasAttribute(QLatin1String("index"))) {
                url.indexPresent = true;
                url.index = ToInt32(attributes.value(QLatin1String("index")));
            }
            // The three values are taken together or not at all: if statusCode is missing, the two
            // lengths are ignored as well.
            if (attributes.hasAttribute(QLatin1String("contentLength"))
                && attributes.hasAttribute(QLatin1String("cacheLength"))
                && attributes.hasAttribute(QLatin1String("statusCode"))) {
                url.lengthsPresent = true;
                url.contentLength = ToInt64(attributes.value(QLatin1String("contentLength")));
                url.cacheLength = ToInt64(attributes.value(QLatin1String("cacheLength")));
                url.statusCode = ToInt32(attributes.value(QLatin1String("statusCode")));
            }
            if (attributes.hasAttribute(QLatin1String("timestamp"))) {
                url.timestampPresent = true;
                // The text is kept even when it is not a number; the numeric timestamp is then
                // left as it was.
                url.timestampText = attributes.value(QLatin1String("timestamp")).toString();
                bool ok = false;
                const uint value = url.timestampText.toUInt(&ok, 10);
                if (ok)
                    url.timestamp = value;
            }
            url.md5Checked = ToBool(attributes.value(QLatin1String("md5checked")).toString());
            url.computedMd5Hex = CheckHex(attributes.value(QLatin1String("computedMd5Hex")).toString());
            url.validationMandatory = ToBool(attributes.value(QLatin1String("validationMandatory")).toString());
            url.contentType = attributes.value(QLatin1String("contentType")).toString();
            url.downloadSuspended = ToBool(attributes.value(QLatin1String("downloadSuspended")).toString());
            url.percentage = ToInt32(attributes.value(QLatin1String("percentage")));
            document.urls.append(url);
            // Children reach their url by index, since a later append may move the list's elements
            // in memory. Until the next url ends or starts, md5, md5x and muid elements go to this
            // one; outside a url they are ignored.
            current = document.urls.size() - 1;
        } else if ((name == kMd5 || name == kMd5x) && current >= 0) {
            Checksum checksum;
            checksum.isMd5x = (name == kMd5x);
            if (attributes.hasAttribute(QLatin1String("contentLength"))
                && attributes.hasAttribute(QLatin1String("cacheLength"))
                && attributes.hasAttribute(QLatin1String("statusCode"))) {
                checksum.contentLength = ToInt64(attributes.value(QLatin1String("contentLength")));
                checksum.cacheLength = ToInt64(attributes.value(QLatin1String("cacheLength")));
                checksum.statusCode = ToInt32(attributes.value(QLatin1String("statusCode")));
            }
            checksum.md5Checked = ToBool(attributes.value(QLatin1String("md5checked")).toString());
            checksum.computedMd5Hex = CheckHex(attributes.value(QLatin1String("computedMd5Hex")).toString());
            checksum.percentage = ToInt32(attributes.value(QLatin1String("percentage")));
            document.urls[current].checksums.append(checksum);
        } else if (name == kMuid && current >= 0) {
            Muid muid;
            // The default stands in only for a missing attribute; an empty type stays empty.
            muid.typeText = attributes.hasAttribute(QLatin1String("type"))
                ? attributes.value(QLatin1String("type")).toString()
                : QStringLiteral("ODS");
            // An element nested inside the muid raises a reader error, which ends the reading
            // before this muid is added.
            muid.muid = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (reader.hasError())
                break;
            document.urls[current].muids.append(muid);
            // readElementText consumed the end tag of "muid"
        }
    }

    if (reader.hasError()) {
        document.xmlError = true;
        document.errorText = reader.errorString();
    }
    return document;
}

namespace {

// The document is written straight into UTF-8 bytes, in the form an XML
// stream writer with automatic formatting gives it (four blanks per level):
// a list of many thousand items is written in a few milliseconds.

// aText escaped for an attribute value or for element text. Characters XML
// does not allow (controls other than tab, line feed and carriage return,
// U+FFFE, U+FFFF, halves of surrogate pairs standing alone) are dropped, so
// that the document stays well-formed whatever the text holds.
void AppendEscaped(QByteArray& aOut, const QString& aText, bool aAttribute)
{
    const QChar* const text = aText.constData();
    const int size = aText.size();
    // At most six bytes per character ("&quot;"); written in place.
    const int start = aOut.size();
    aOut.resize(start + size * 6);
    // Taken after the resize, which may move the bytes; nothing resizes aOut again until the text
    // is complete, so the pointer stays valid.
    char* out = aOut.data() + start;
    const auto put = [&out](const char* aText, int aLength) {
        memcpy(out, aText, size_t(aLength));
        out += aLength;
    };
    for (int i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
        case '<': put("&lt;", 4); continue;
        case '>': put("&gt;", 4); continue;
        case '&': put("&amp;", 5); continue;
        case '"': put("&quot;", 6); continue;
        // XML parsers turn a bare tab or line break in an attribute value into a blank, so there
        // they are written as character references.
        case '\t': aAttribute ? put("&#9;", 4) : put("\t", 1); continue;
        case '\n': aAttribute ? put("&#10;", 5) : put("\n", 1); continue;
        case '\r': aAttribute ? put("&#13;", 5) : put("\r", 1); continue;
        default: break;
        }
        if (c < 0x20 || c >= 0xFFFE)
            continue;
        // UTF-8 by hand: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC.
        if (c < 0x80) {
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c)) {
            // A pair gives four bytes: D83D DE00 is U+1F600 and becomes F0 9F 98 80. For a lone
            // half nothing is written and i stays put, so the next character is still handled on
            // its own.
            if (i + 1 < size && text[i + 1].isLowSurrogate()) {
                const char32_t code = QChar::surrogateToUcs4(c, text[i + 1].unicode());
                ++i;
                *out++ = char(0xF0 | (code >> 18));
                *out++ = char(0x80 | ((code >> 12) & 0x3F));
                *out++ = char(0x80 | ((code >> 6) & 0x3F));
                *out++ = char(0x80 | (code & 0x3F));
            }
        } else if (!QChar::isLowSurrogate(c)) {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    // Cuts off the unused reserve: three characters, one of them a double quote, reserve 18 bytes
    // and keep 8.
    aOut.resize(int(out - aOut.constData()));
}

// ' name="' for a literal name.
template <int N>
void AppendName(QByteArray& aOut, const char (&aName)[N])
{
    // N counts the literal's closing NUL, hence N - 1. The opening quote is written here; each
    // AppendAttribute() closes it.
    aOut += ' ';
    aOut.append(aName, N - 1);
    aOut.append("=\"", 2);
}

// The value must already be a QString: a bare string literal would choose the bool overload, as
// pointer to bool is a built-in conversion.
template <int N>
void AppendAttribute(QByteArray& aOut, const char (&aName)[N], const QString& aValue)
{
    AppendName(aOut, aName);
    AppendEscaped(aOut, aValue, true);
    aOut += '"';
}

// The longest qint64, with its sign, takes 20 characters, so to_chars() cannot run out of room. It
// writes no NUL, so the length comes from end.ptr.
template <int N>
void AppendAttribute(QByteArray& aOut, const char (&aName)[N], qint64 aValue)
{
    AppendName(aOut, aName);
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), aValue);
    aOut.append(digits, int(end.ptr - digits));
    aOut += '"';
}

template <int N>
void AppendAttribute(QByteArray& aOut, const char (&aName)[N], bool aValue)
{
    AppendName(aOut, aName);
    if (aValue)
        aOut.append("true\"", 5);
    else
        aOut.append("false\"", 6);
}

} // namespace

bool CacheStatusDocument::Write(QIODevice* aDevice, const Document& aDocument)
{
    const QByteArray data = Write(aDocument);
    // A partial write counts as failure, as does the -1 of a device that refuses it.
    return aDevice->write(data) == data.size();
}

QByteArray CacheStatusDocument::Write(const Document& aDocument)
{
    QByteArray out;
    // Only a first estimate, 512,256 bytes for 1000 items; longer entries make the array grow.
    out.reserve(256 + aDocument.urls.size() * 512);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urls";
    AppendAttribute(out, "cacheSuspended", aDocument.suspended);
    AppendAttribute(out, "cacheSuspendedType", aDocument.suspendedType);
    // With no items the root element is still written, so the suspended state survives an empty
    // cache.
    if (aDocument.urls.isEmpty()) {
        out += "/>\n";
        return out;
    }
    out += '>';
    for (const Url& url : aDocument.urls) {
        out += "\n    <url";
        // The casts to qint64 are needed: for an int the qint64 and bool overloads would be
        // equally good and the call ambiguous.
        AppendAttribute(out, "index", qint64(url.index));
        AppendAttribute(out, "href", url.href);
        AppendAttribute(out, "percentage", qint64(url.percentage));
        AppendAttribute(out, "contentLength", url.contentLength);
        AppendAttribute(out, "cacheLength", url.cacheLength);
        // Left out when empty; Read() gets an empty string for the missing attribute.
        if (!url.contentType.isEmpty())
            AppendAttribute(out, "contentType", url.contentType);
        AppendAttribute(out, "statusCode", qint64(url.statusCode));
        AppendAttribute(out, "timestamp", qint64(url.timestamp));
        AppendAttribute(out, "validationMandatory", url.validationMandatory);
        AppendAttribute(out, "downloadSuspended", url.downloadSuspended);
        if (url.checksums.isEmpty() && url.muids.isEmpty()) {
            out += "/>";
            continue;
        }
        out += '>';
        for (const Checksum& checksum : url.checksums) {
            out += checksum.isMd5x ? "\n        <md5x" : "\n        <md5";
            AppendAttribute(out, "percentage", qint64(checksum.percentage));
            AppendAttribute(out, "contentLength", checksum.contentLength);
            AppendAttribute(out, "cacheLength", checksum.cacheLength);
            AppendAttribute(out, "statusCode", qint64(checksum.statusCode));
            AppendAttribute(out, "md5checked", checksum.md5Checked);
            // Cuts at the first NUL. AppendEscaped() would drop just the NUL itself and join what
            // follows it to the digits.
            const int nul = checksum.computedMd5Hex.indexOf('\0');
            const QByteArray hex = nul < 0 ? checksum.computedMd5Hex : checksum.computedMd5Hex.left(nul);
            AppendAttribute(out, "computedMd5Hex", QString::fromLatin1(hex));
            out += "/>";
        }
        for (const Muid& muid : url.muids) {
            out += "\n        <muid";
            AppendAttribute(out, "type", muid.typeText);
            out += '>';
            // Written without line breaks or indentation around it, since Read() would take such
            // blanks as part of the muid.
            AppendEscaped(out, muid.muid, false);
            out += "</muid>";
        }
        out += "\n    </url>";
    }
    out += "\n</urls>\n";
    return out;
}
