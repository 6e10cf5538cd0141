#include "DocumentBounds.h"

#include "XmlNestingScanner.h"

namespace
{
template <typename Unit>
DocumentBounds::Verdict Scan(const Unit* aData, qint64 aSize, const DocumentBounds::Limits& aLimits, const char* aUnits)
{
    DocumentBounds::Verdict verdict;
    if (aSize > aLimits.size) {
        verdict.error = QStringLiteral("the document is larger than %1 %2").arg(aLimits.size).arg(QLatin1String(aUnits));
        return verdict;
    }
    XmlNestingScanner nesting(aLimits.depth);
    if (!nesting.Feed(aData, aSize)) {
        verdict.error = DocumentBounds::TooDeepText(aLimits.depth);
        verdict.line = nesting.Line();
    }
    return verdict;
}
} // namespace

QString DocumentBounds::TooDeepText(int aDepth)
{
    return QStringLiteral("the document nests more than %1 elements deep").arg(aDepth);
}

DocumentBounds::Verdict DocumentBounds::Check(const QByteArray& aDocument, const Limits& aLimits)
{
    return Scan(aDocument.constData(), aDocument.size(), aLimits, "bytes");
}

DocumentBounds::Verdict DocumentBounds::Check(const QString& aDocument, const Limits& aLimits)
{
    return Scan(aDocument.constData(), aDocument.size(), aLimits, "characters");
}

DocumentBounds::Verdict DocumentBounds::Check(const QByteArray& aDocument)
{
    return Check(aDocument, Limits());
}

DocumentBounds::Verdict DocumentBounds::Check(const QString& aDocument)
{
    return Check(aDocument, Limits());
}
