/*
 * Checks a document while it arrives: Feed counts the bytes, the decoder turns them into
 * characters, and Scan counts these, runs them through the nesting scanner and keeps them if
 * asked. The first refusal is stored in the verdict and stops all later work, so pieces must come
 * in order and Finish last. Bad encoding is tracked apart from the verdict. The static checks run
 * the same limits over a whole document, and the text functions word the errors.
 */
#include "DocumentBounds.h"

namespace
{
QString LargerText(qint64 aSize, const char* aUnits)
{
    return QStringLiteral("the document is larger than %1 %2").arg(aSize).arg(QLatin1String(aUnits));
}

// The error of a scan that refused the text.
QString ScanError(const XmlNestingScanner& aScanner, const DocumentBounds::Limits& aLimits)
{
    switch (aScanner.Refused()) {
    case XmlNestingScanner::Refusal::TooDeep:
        return DocumentBounds::TooDeepText(aLimits.depth);
    case XmlNestingScanner::Refusal::TooManyAttributes:
        return DocumentBounds::TooManyAttributesText(aLimits.attributes);
    case XmlNestingScanner::Refusal::TooManyNamespaces:
        return DocumentBounds::TooManyNamespacesText(aLimits.namespaces);
    case XmlNestingScanner::Refusal::NamespacesTooLong:
        return DocumentBounds::NamespacesTooLongText(aLimits.namespaceCharacters);
    // Any refusal not named above is reported as a declaration.
    default:
        return DocumentBounds::DeclarationText();
    }
}
} // namespace

DocumentBounds::DocumentBounds()
    : DocumentBounds(Limits())
{
}

DocumentBounds::DocumentBounds(const Limits& aLimits, bool aKeepText)
    : iLimits(aLimits)
    , iKeepText(aKeepText)
    , iNesting(aLimits.depth, aLimits.attributes, aLimits.namespaces, aLimits.namespaceCharacters)
{
}

bool DocumentBounds::Feed(const char* aData, qint64 aSize)
{
    if (!iVerdict.ok())
        return false;
    iBytes += aSize;
    // A document of exactly the limit passes; one byte more refuses it, before the piece is
    // decoded.
    if (iBytes > iLimits.size) {
        Refuse(LargerText(iLimits.size, "bytes"), 0);
        return false;
    }
    return Scan(iDecoder.Feed(aData, aSize));
}

// True means only that the bounds were kept. Misencoded() must be asked separately, and after this
// call, since the last held-back bytes and a surrogate left open at the end are judged here.
bool DocumentBounds::Finish()
{
    if (!iVerdict.ok() || !Scan(iDecoder.Finish()))
        return false;
    iLoneSurrogate = iLoneSurrogate || iHighSurrogate;
    iHighSurrogate = false;
    return true;
}

QString DocumentBounds::TakeText()
{
    // Moves the text out, so a later call gives only what was decoded since.
    return std::move(iText);
}

bool DocumentBounds::Scan(const QString& aCharacters)
{
    iCharacters += aCharacters.size();
    if (iCharacters > iLimits.size) {
        Refuse(LargerText(iLimits.size, "characters"), 0);
        return false;
    }
    // The scan comes before the text is kept, so characters of a refused piece are never added to
    // it.
    if (!iNesting.Feed(aCharacters.constData(), aCharacters.size())) {
        Refuse(ScanError(iNesting, iLimits), iNesting.Line());
        return false;
    }
    FollowSurrogates(aCharacters);
    if (iKeepText)
        iText += aCharacters;
    return true;
}

// A pair may be cut between two pieces.
void DocumentBounds::FollowSurrogates(const QString& aCharacters)
{
    // A character is in order when "the previous one was a high surrogate" and "this one is a low
    // surrogate" are both true or both false. D83D DE00 passes; D83D followed by "a", or DE00
    // alone, sets the flag, which is never reset. The state lives in a member, so D83D may end one
    // piece and DE00 begin the next.
    for (const QChar character : aCharacters) {
        if (iHighSurrogate != character.isLowSurrogate())
            iLoneSurrogate = true;
        iHighSurrogate = character.isHighSurrogate();
    }
}

void DocumentBounds::Refuse(const QString& aError, int aLine)
{
    iVerdict.error = aError;
    iVerdict.line = aLine;
    // A refused document leaves no partial text behind for a reader.
    iText.clear();
}

QString DocumentBounds::TooDeepText(int aDepth)
{
    return QStringLiteral("the document nests more than %1 elements deep").arg(aDepth);
}

QString DocumentBounds::DeclarationText()
{
    return QStringLiteral("the document declares entities or a document type with an internal subset, which are not "
                          "accepted");
}

QString DocumentBounds::TooManyAttributesText(int aAttributes)
{
    return QStringLiteral("an element of the document has more than %1 attributes").arg(aAttributes);
}

QString DocumentBounds::TooManyNamespacesText(int aNamespaces)
{
    return QStringLiteral("the document has more than %1 namespace declarations in scope").arg(aNamespaces);
}

QString DocumentBounds::NamespacesTooLongText(int aCharacters)
{
    return QStringLiteral("the document has more than %1 characters of namespace names in scope").arg(aCharacters);
}

QString DocumentBounds::MisencodedText()
{
    return QStringLiteral("Encountered incorrectly encoded content.");
}

bool DocumentBounds::HasLoneSurrogate(const QString& aText)
{
    bool high = false;
    for (const QChar character : aText) {
        if (high != character.isLowSurrogate())
            return true;
        high = character.isHighSurrogate();
    }
    // A high surrogate as the last character has no other half either.
    return high;
}

DocumentBounds::Verdict DocumentBounds::Check(const QByteArray& aDocument, const Limits& aLimits)
{
    DocumentBounds bounds(aLimits);
    if (bounds.Feed(aDocument.constData(), aDocument.size()))
        bounds.Finish();
    return bounds.Result();
}

DocumentBounds::Verdict DocumentBounds::Check(const QString& aDocument, const Limits& aLimits)
{
    Verdict verdict;
    if (aDocument.size() > aLimits.size) {
        verdict.error = LargerText(aLimits.size, "characters");
        return verdict;
    }
    XmlNestingScanner nesting(aLimits.depth, aLimits.attributes, aLimits.namespaces, aLimits.namespaceCharacters);
    if (!nesting.Feed(aDocument.constData(), aDocument.size())) {
        verdict.error = ScanError(nesting, aLimits);
        verdict.line = nesting.Line();
    }
    return verdict;
}

DocumentBounds::Verdict DocumentBounds::Check(const QByteArray& aDocument)
{
    return Check(aDocument, Limits());
}

DocumentBounds::Verdict DocumentBounds::Check(const QString& aDocument)
{
    return Check(aDocument, Limits());
}
