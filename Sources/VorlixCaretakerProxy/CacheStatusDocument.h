#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QString>
#include <QVector>

class QIODevice;

// The document of the cache's status file "cache-status.xml", read into and
// written from plain records; the download cache maps them to its items.
//
//   <urls cacheSuspended="false" cacheSuspendedType="PND">
//     <url index="1" href="..." percentage=".." contentLength=".."
//          cacheLength=".." [contentType=".."] statusCode=".." timestamp=".."
//          validationMandatory=".." downloadSuspended="..">
//       <md5x percentage=".." contentLength=".." cacheLength=".."
//             statusCode=".." md5checked=".." computedMd5Hex=".."/>
//       <muid type="ODS">MUID</muid>
//     </url>
//   </urls>
//
// Reading stops at the first XML error and keeps what was read before it.
class VORLIXCARETAKERPROXY_EXPORT CacheStatusDocument
{
public:
    struct Checksum {
        bool isMd5x = false;
        int percentage = 0;           // written only
        qint64 contentLength = 0;     // all three are 0 when one is missing
        qint64 cacheLength = 0;
        int statusCode = 0;
        bool md5Checked = false;
        QByteArray computedMd5Hex;    // empty unless 32 hex digits
    };

    struct Muid {
        QString typeText;             // "ODS" when the attribute is missing
        QString muid;
    };

    struct Url {
        bool indexPresent = false;
        int index = 0;
        QString href;
        QString muidAttribute;        // older files only
        int percentage = 0;           // written only
        bool lengthsPresent = false;  // contentLength, cacheLength and statusCode all present
        qint64 contentLength = 0;
        qint64 cacheLength = 0;
        int statusCode = 0;
        QString contentType;          // written only when not empty
        bool timestampPresent = false;
        QString timestampText;        // as read
        uint timestamp = 0;           // as written
        bool md5Checked = false;      // older files carry these on "url"
        QByteArray computedMd5Hex;
        bool validationMandatory = false;
        bool downloadSuspended = false;
        QVector<Checksum> checksums;  // written: exactly one
        QVector<Muid> muids;
        bool ended = false;           // the end tag was read
    };

    struct Document {
        bool suspendedPresent = false;
        bool suspended = false;
        bool suspendedTypePresent = false;
        QString suspendedType;
        QVector<Url> urls;
        bool xmlError = false;
        QString errorText;
    };

    static Document Read(QIODevice* aDevice);
    static Document Read(const QByteArray& aData);

    // Writes the whole document in UTF-8, formatted with four blanks per
    // level; characters XML does not allow are dropped. False when the
    // device reported an error.
    static bool Write(QIODevice* aDevice, const Document& aDocument);
    static QByteArray Write(const Document& aDocument);

    // The digest check of the file: 32 hex digits in either case give the
    // lower-case text, anything else an empty value.
    static QByteArray CheckHex(const QString& aText);

    // "true" in any letter case.
    static bool ToBool(const QString& aText);
    static QString FromBool(bool aValue);
};
