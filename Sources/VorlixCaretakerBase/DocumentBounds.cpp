#include "DocumentBounds.h"

namespace
{
QString LargerText(qint64 aSize, const char* aUnits)
{
    return QStringLiteral("the document is larger than %1 %2").arg(aSize).arg(QLatin1String(aUnits));
}

// The error of a scan that refused the text.
QString ScanError(const XmlNestingScanner& aScanner, int aDepth)
{
    return aScanner.TooDeep() ? DocumentBounds::TooDeepText(aDepth) : DocumentBounds::DeclarationText();
}
} // namespace

DocumentBounds::DocumentBounds()
    : DocumentBounds(Limits())
{
}

DocumentBounds::DocumentBounds(const Limits& aLimits, bool aKeepText)
    : iLimits(aLimits)
    , iKeepText(aKeepText)
    , iNesting(aLimits.depth)
{
}

bool DocumentBounds::Feed(const char* aData, qint64 aSize)
{
    if (!iVerdict.ok())
        return false;
    iBytes += aSize;
    if (iBytes > iLimits.size) {
        Refuse(LargerText(iLimits.size, "bytes"), 0);
        return false;
    }
    return Scan(iDecoder.Feed(aData, aSize));
}

bool DocumentBounds::Finish()
{
    return iVerdict.ok() && Scan(iDecoder.Finish());
}

QString DocumentBounds::TakeText()
{
    return std::move(iText);
}

bool DocumentBounds::Scan(const QString& aCharacters)
{
    iCharacters += aCharacters.size();
    if (iCharacters > iLimits.size) {
        Refuse(LargerText(iLimits.size, "characters"), 0);
        return false;
    }
    if (!iNesting.Feed(aCharacters.constData(), aCharacters.size())) {
        Refuse(ScanError(iNesting, iLimits.depth), iNesting.Line());
        return false;
    }
    if (iKeepText)
        iText += aCharacters;
    return true;
}

void DocumentBounds::Refuse(const QString& aError, int aLine)
{
    iVerdict.error = aError;
    iVerdict.line = aLine;
    iText.clear();
}

QString DocumentBounds::TooDeepText(int aDepth)
{
    return QStringLiteral("the document nests more than %1 elements deep").arg(aDepth);
}

QString DocumentBounds::DeclarationText()
{
    return QStringLiteral("the document declares a document type or entities, which are not accepted");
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
    XmlNestingScanner nesting(aLimits.depth);
    if (!nesting.Feed(aDocument.constData(), aDocument.size())) {
        verdict.error = ScanError(nesting, aLimits.depth);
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
