#include "CacheStatusDocument.h"

#include "BoundedXmlReader.h"

#include <QBuffer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const QString kUrls = QStringLiteral("urls");
const QString kUrl = QStringLiteral("url");
const QString kMd5 = QStringLiteral("md5");
const QString kMd5x = QStringLiteral("md5x");
const QString kMuid = QStringLiteral("muid");

qint64 ToInt64(const QStringRef& aText)
{
    bool ok = false;
    const qint64 value = aText.toLongLong(&ok, 10);
    return ok ? value : 0;
}

int ToInt32(const QStringRef& aText)
{
    bool ok = false;
    const int value = aText.toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

bool CacheStatusDocument::ToBool(const QString& aText)
{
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
    limits.size = 128 * 1024 * 1024;
    BoundedXmlReader reader(aDevice, limits);
    int current = -1; // the url element the children belong to

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (reader.hasError())
            break;

        if (token == QXmlStreamReader::EndElement) {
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
            muid.typeText = attributes.hasAttribute(QLatin1String("type"))
                ? attributes.value(QLatin1String("type")).toString()
                : QStringLiteral("ODS");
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

bool CacheStatusDocument::Write(QIODevice* aDevice, const Document& aDocument)
{
    QXmlStreamWriter writer(aDevice);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(kUrls);
    writer.writeAttribute(QStringLiteral("cacheSuspended"), FromBool(aDocument.suspended));
    writer.writeAttribute(QStringLiteral("cacheSuspendedType"), aDocument.suspendedType);

    for (const Url& url : aDocument.urls) {
        writer.writeStartElement(kUrl);
        writer.writeAttribute(QStringLiteral("index"), QString::number(url.index));
        writer.writeAttribute(QStringLiteral("href"), url.href);
        writer.writeAttribute(QStringLiteral("percentage"), QString::number(url.percentage));
        writer.writeAttribute(QStringLiteral("contentLength"), QString::number(url.contentLength));
        writer.writeAttribute(QStringLiteral("cacheLength"), QString::number(url.cacheLength));
        if (!url.contentType.isEmpty())
            writer.writeAttribute(QStringLiteral("contentType"), url.contentType);
        writer.writeAttribute(QStringLiteral("statusCode"), QString::number(url.statusCode));
        writer.writeAttribute(QStringLiteral("timestamp"), QString::number(url.timestamp));
        writer.writeAttribute(QStringLiteral("validationMandatory"), FromBool(url.validationMandatory));
        writer.writeAttribute(QStringLiteral("downloadSuspended"), FromBool(url.downloadSuspended));

        for (const Checksum& checksum : url.checksums) {
            writer.writeEmptyElement(checksum.isMd5x ? kMd5x : kMd5);
            writer.writeAttribute(QStringLiteral("percentage"), QString::number(checksum.percentage));
            writer.writeAttribute(QStringLiteral("contentLength"), QString::number(checksum.contentLength));
            writer.writeAttribute(QStringLiteral("cacheLength"), QString::number(checksum.cacheLength));
            writer.writeAttribute(QStringLiteral("statusCode"), QString::number(checksum.statusCode));
            writer.writeAttribute(QStringLiteral("md5checked"), FromBool(checksum.md5Checked));
            const int nul = checksum.computedMd5Hex.indexOf('\0');
            const QByteArray hex = nul < 0 ? checksum.computedMd5Hex : checksum.computedMd5Hex.left(nul);
            writer.writeAttribute(QStringLiteral("computedMd5Hex"), QString::fromLatin1(hex));
        }
        for (const Muid& muid : url.muids) {
            writer.writeStartElement(kMuid);
            writer.writeAttribute(QStringLiteral("type"), muid.typeText);
            writer.writeCharacters(muid.muid);
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }

    writer.writeEndElement();
    writer.writeEndDocument();
    return !writer.hasError();
}

QByteArray CacheStatusDocument::Write(const Document& aDocument)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    Write(&buffer, aDocument);
    return data;
}
