/*
 * Holds the first bytes of a document back in iHeld until Settle() has chosen a codec, then
 * decodes through one QTextDecoder. Feed() and Finish() both lead to Settle() while no decoder
 * exists; iDecoder being set is what marks the encoding as settled, and from then on Feed() hands
 * its pieces straight to it.
 */
#include "XmlDocumentDecoder.h"

#include <QRegularExpression>
#include <QTextCodec>
#include <QTextDecoder>

namespace
{
const QLatin1String kDeclarationOpener("<?xml");

// The framework's reader's first choice, by the first four bytes.
QTextCodec* FirstChoice(const QByteArray& aBytes)
{
    int mib = 106; // UTF-8
    if (aBytes.size() >= 4) {
        const uchar b1 = uchar(aBytes.at(0));
        const uchar b2 = uchar(aBytes.at(1));
        const uchar b3 = uchar(aBytes.at(2));
        const uchar b4 = uchar(aBytes.at(3));
        // The longer patterns are tested first: FF FE 00 00 also begins with the UTF-16 mark FF
        // FE, and 3C 00 00 00 with 3C 00, so the shorter tests would take UTF-32 for UTF-16.
        if ((b1 == 0 && b2 == 0 && b3 == 0xfe && b4 == 0xff) || (b1 == 0xff && b2 == 0xfe && b3 == 0 && b4 == 0))
            mib = 1017; // UTF-32 with a byte-order mark
        else if (b1 == 0x3c && b2 == 0 && b3 == 0 && b4 == 0)
            mib = 1019; // UTF-32LE
        else if (b1 == 0 && b2 == 0 && b3 == 0 && b4 == 0x3c)
            mib = 1018; // UTF-32BE
        else if ((b1 == 0xfe && b2 == 0xff) || (b1 == 0xff && b2 == 0xfe))
            mib = 1015; // UTF-16 with a byte-order mark
        else if (b1 == 0x3c && b2 == 0)
            mib = 1014; // UTF-16LE
        else if (b1 == 0 && b2 == 0x3c)
            mib = 1013; // UTF-16BE
    }
    return QTextCodec::codecForMib(mib);
}

bool IsSpace(QChar aCharacter)
{
    return aCharacter == QLatin1Char(' ') || aCharacter == QLatin1Char('\t') || aCharacter == QLatin1Char('\r')
        || aCharacter == QLatin1Char('\n');
}
} // namespace

XmlDocumentDecoder::XmlDocumentDecoder() = default;
XmlDocumentDecoder::~XmlDocumentDecoder() = default;
XmlDocumentDecoder::XmlDocumentDecoder(XmlDocumentDecoder&&) noexcept = default;
XmlDocumentDecoder& XmlDocumentDecoder::operator=(XmlDocumentDecoder&&) noexcept = default;

QString XmlDocumentDecoder::Feed(const char* aData, qint64 aSize)
{
    if (iDecoder)
        return iDecoder->toUnicode(aData, int(aSize));
    iHeld.append(aData, int(aSize));
    return Settle(false);
}

QString XmlDocumentDecoder::Finish()
{
    // Characters are left here only if nothing was settled yet, as with a document of the two
    // bytes "<a", too few for Feed() to decide on.
    return iDecoder ? QString() : Settle(true);
}

bool XmlDocumentDecoder::HasFailure() const
{
    return iDecoder && iDecoder->hasFailure();
}

QByteArray XmlDocumentDecoder::Encoding() const
{
    return iCodec ? iCodec->name() : QByteArray();
}

QString XmlDocumentDecoder::Settle(bool aAtEnd)
{
    if (iHeld.size() < 4 && !aAtEnd)
        return QString();
    QTextCodec* codec = FirstChoice(iHeld);
    const QString text = codec->toUnicode(iHeld);
    // Up to five characters need only be a beginning of "<?xml", so "<?x" keeps waiting; a sixth
    // must be white space, which rules out "<?xml-stylesheet".
    const bool mayOpen = text.size() <= kDeclarationOpener.size()
        ? kDeclarationOpener.startsWith(text)
        : text.startsWith(kDeclarationOpener) && IsSpace(text.at(5));
    if (mayOpen) {
        const int end = text.indexOf(QLatin1String("?>"));
        if (end < 0 && !aAtEnd && iHeld.size() < kMaxDeclarationBytes)
            return QString(); // the rest of the declaration may name the encoding
        static const QRegularExpression encoding(QStringLiteral("\\sencoding\\s*=\\s*([\"'])(.*?)\\1"));
        const QRegularExpressionMatch match = encoding.match(end < 0 ? text : text.left(end));
        QTextCodec* named = match.hasMatch() ? QTextCodec::codecForName(match.captured(2).toLatin1()) : nullptr;
        if (named)
            codec = named;
    }
    iCodec = codec;
    iDecoder.reset(codec->makeDecoder());
    // The trial text above is dropped and the bytes are decoded again by the decoder that stays,
    // so a character cut at their end is completed by the next Feed().
    const QString characters = iDecoder->toUnicode(iHeld);
    iHeld.clear();
    return characters;
}
