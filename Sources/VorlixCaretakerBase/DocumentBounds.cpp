#include "DocumentBounds.h"

namespace
{
// The text as code units, whichever form it came in; -1 past its end.
template <typename Unit>
class Text
{
public:
    Text(const Unit* aData, qint64 aSize) : iData(aData), iSize(aSize) {}

    qint64 Size() const { return iSize; }
    int At(qint64 aIndex) const { return aIndex < iSize ? Code(iData[aIndex]) : -1; }

    bool StartsWith(qint64 aIndex, const char* aWord) const
    {
        for (; *aWord; ++aWord, ++aIndex) {
            if (At(aIndex) != uchar(*aWord))
                return false;
        }
        return true;
    }

    // The index just behind the next aWord from aIndex on; -1 when there is none.
    qint64 Behind(qint64 aIndex, const char* aWord) const
    {
        const int first = uchar(aWord[0]);
        for (; aIndex < iSize; ++aIndex) {
            if (Code(iData[aIndex]) == first && StartsWith(aIndex, aWord))
                return aIndex + qint64(qstrlen(aWord));
        }
        return -1;
    }

    int LineOf(qint64 aIndex) const
    {
        int line = 1;
        for (qint64 i = 0; i < aIndex && i < iSize; ++i) {
            if (Code(iData[i]) == '\n')
                ++line;
        }
        return line;
    }

private:
    static int Code(char aUnit) { return uchar(aUnit); }
    static int Code(QChar aUnit) { return aUnit.unicode(); }

    const Unit* iData;
    qint64 iSize;
};

// From just behind "<!" of a declaration to just behind its closing ">":
// quoted texts, brackets of an internal subset and the comments and
// processing instructions in it are stepped over. -1 when it never closes.
template <typename Unit>
qint64 SkipDeclaration(const Text<Unit>& aText, qint64 aIndex)
{
    int brackets = 0;
    int quote = 0;
    while (aIndex < aText.Size()) {
        const int c = aText.At(aIndex);
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '<' && aText.StartsWith(aIndex, "<!--")) {
            aIndex = aText.Behind(aIndex + 4, "-->");
            if (aIndex < 0)
                return -1;
            continue;
        } else if (c == '<' && aText.StartsWith(aIndex, "<?")) {
            aIndex = aText.Behind(aIndex + 2, "?>");
            if (aIndex < 0)
                return -1;
            continue;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            if (brackets > 0)
                --brackets;
        } else if (c == '>' && brackets == 0) {
            return aIndex + 1;
        }
        ++aIndex;
    }
    return -1;
}

template <typename Unit>
DocumentBounds::Verdict Scan(const Text<Unit>& aText, const DocumentBounds::Limits& aLimits, const char* aUnits)
{
    DocumentBounds::Verdict verdict;
    if (aText.Size() > aLimits.size) {
        verdict.error = QStringLiteral("the document is larger than %1 %2").arg(aLimits.size).arg(QLatin1String(aUnits));
        return verdict;
    }
    int depth = 0;
    qint64 i = 0;
    while (i >= 0 && i < aText.Size()) {
        if (aText.At(i) != '<') {
            ++i;
            continue;
        }
        if (aText.StartsWith(i, "<!--")) {
            i = aText.Behind(i + 4, "-->");
        } else if (aText.StartsWith(i, "<![CDATA[")) {
            i = aText.Behind(i + 9, "]]>");
        } else if (aText.StartsWith(i, "<?")) {
            i = aText.Behind(i + 2, "?>");
        } else if (aText.StartsWith(i, "<!")) {
            i = SkipDeclaration(aText, i + 2);
        } else if (aText.StartsWith(i, "</")) {
            if (depth > 0)
                --depth;
            i = aText.Behind(i + 2, ">");
        } else {
            // A start tag: to its ">" outside quoted attribute values.
            qint64 end = i + 1;
            int quote = 0;
            for (; end < aText.Size(); ++end) {
                const int c = aText.At(end);
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (end >= aText.Size())
                break; // never closed: no reader gets further
            if (aText.At(end - 1) != '/' && ++depth > aLimits.depth) {
                verdict.error = QStringLiteral("the document nests more than %1 elements deep").arg(aLimits.depth);
                verdict.line = aText.LineOf(i);
                return verdict;
            }
            i = end + 1;
        }
    }
    return verdict;
}
} // namespace

DocumentBounds::Verdict DocumentBounds::Check(const QByteArray& aDocument, const Limits& aLimits)
{
    return Scan(Text<char>(aDocument.constData(), aDocument.size()), aLimits, "bytes");
}

DocumentBounds::Verdict DocumentBounds::Check(const QString& aDocument, const Limits& aLimits)
{
    return Scan(Text<QChar>(aDocument.constData(), aDocument.size()), aLimits, "characters");
}

DocumentBounds::Verdict DocumentBounds::Check(const QByteArray& aDocument)
{
    return Check(aDocument, Limits());
}

DocumentBounds::Verdict DocumentBounds::Check(const QString& aDocument)
{
    return Check(aDocument, Limits());
}
