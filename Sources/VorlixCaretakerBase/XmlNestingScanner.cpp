#include "XmlNestingScanner.h"

#include <cstring>

namespace
{
const char kCommentOpener[] = "--";       // behind "<!"
const char kCDataOpener[] = "[CDATA[";    // behind "<!"

// Whether the units seen so far and this one still spell the start of aWord.
bool Continues(const char* aSeen, int aSeenSize, int aUnit, const char* aWord)
{
    const int length = int(std::strlen(aWord));
    return aSeenSize < length && std::memcmp(aSeen, aWord, size_t(aSeenSize)) == 0 && aUnit == uchar(aWord[aSeenSize]);
}
} // namespace

XmlNestingScanner::XmlNestingScanner(int aMaxDepth)
    : iMaxDepth(aMaxDepth)
{
}

bool XmlNestingScanner::Feed(const char* aData, qint64 aSize)
{
    for (qint64 i = 0; i < aSize && !iTooDeep; ++i)
        Step(uchar(aData[i]));
    return !iTooDeep;
}

bool XmlNestingScanner::Feed(const QChar* aData, qint64 aSize)
{
    for (qint64 i = 0; i < aSize && !iTooDeep; ++i)
        Step(aData[i].unicode());
    return !iTooDeep;
}

void XmlNestingScanner::Step(int aUnit)
{
    if (aUnit == '\n')
        ++iLine;
    switch (iState) {
    case State::Text:
        if (aUnit == '<') {
            iState = State::Open;
            iTagLine = iLine;
        }
        break;
    case State::Open:
        if (aUnit == '!') {
            iState = State::Bang;
            iPendingSize = 0;
        } else if (aUnit == '?') {
            iState = State::Instruction;
            iRun = 0;
        } else if (aUnit == '/') {
            if (iDepth > 0)
                --iDepth;
            iState = State::EndTag;
        } else {
            // The first unit of a start tag; the "<" counts as the unit
            // before it ("<>" is a start tag that nests).
            iState = State::StartTag;
            iQuote = 0;
            iLast = '<';
            StepStartTag(aUnit);
        }
        break;
    case State::Bang:
        if (Continues(iPending, iPendingSize, aUnit, kCommentOpener)
            || Continues(iPending, iPendingSize, aUnit, kCDataOpener)) {
            iPending[iPendingSize++] = char(aUnit);
            if (iPendingSize == 2 && std::memcmp(iPending, kCommentOpener, 2) == 0) {
                iState = State::Comment;
                iRun = 0;
            } else if (iPendingSize == 7) {
                iState = State::CData;
                iRun = 0;
            }
        } else {
            // A declaration from just behind "<!": what was held back for
            // a comment or a section opener belongs to it.
            iState = State::Declaration;
            iQuote = 0;
            iBrackets = 0;
            const int held = iPendingSize;
            iPendingSize = 0;
            for (int i = 0; i < held && iState == State::Declaration; ++i)
                StepDeclaration(uchar(iPending[i]));
            StepDeclaration(aUnit);
        }
        break;
    case State::Comment:
    case State::CData: {
        const int runUnit = iState == State::Comment ? '-' : ']';
        if (aUnit == runUnit) {
            ++iRun;
        } else {
            if (aUnit == '>' && iRun >= 2)
                iState = State::Text;
            iRun = 0;
        }
        break;
    }
    case State::Instruction: {
        const bool closes = aUnit == '>' && iRun != 0;
        iRun = aUnit == '?' ? 1 : 0;
        if (closes)
            iState = State::Text;
        break;
    }
    case State::EndTag:
        if (aUnit == '>')
            iState = State::Text;
        break;
    case State::StartTag:
        StepStartTag(aUnit);
        break;
    default:
        StepDeclaration(aUnit);
        break;
    }
}

// A start tag runs to its ">" outside quoted values; it nests unless the
// unit before that ">" is "/".
void XmlNestingScanner::StepStartTag(int aUnit)
{
    if (iQuote) {
        if (aUnit == iQuote)
            iQuote = 0;
    } else if (aUnit == '"' || aUnit == '\'') {
        iQuote = aUnit;
    } else if (aUnit == '>') {
        iState = State::Text;
        if (iLast != '/' && ++iDepth > iMaxDepth)
            iTooDeep = true;
        return;
    }
    iLast = aUnit;
}

// A declaration runs to its ">" outside quoted literals and the brackets of
// an internal subset; comments and processing instructions inside it are
// stepped over.
void XmlNestingScanner::StepDeclaration(int aUnit)
{
    switch (iState) {
    case State::Declaration:
        if (iQuote) {
            if (aUnit == iQuote)
                iQuote = 0;
        } else if (aUnit == '"' || aUnit == '\'') {
            iQuote = aUnit;
        } else if (aUnit == '<') {
            iState = State::DeclOpen;
        } else if (aUnit == '[') {
            ++iBrackets;
        } else if (aUnit == ']') {
            if (iBrackets > 0)
                --iBrackets;
        } else if (aUnit == '>' && iBrackets == 0) {
            iState = State::Text;
        }
        break;
    case State::DeclOpen:
        if (aUnit == '?') {
            iState = State::DeclInstruction;
            iRun = 0;
        } else if (aUnit == '!') {
            iState = State::DeclBang;
            iPendingSize = 0;
        } else {
            // A plain "<": the unit after it is the declaration's own.
            iState = State::Declaration;
            StepDeclaration(aUnit);
        }
        break;
    case State::DeclBang:
        if (aUnit == '-') {
            if (++iPendingSize == 2) {
                iState = State::DeclComment;
                iRun = 0;
            }
        } else {
            // "<!" and a "-" are plain units of the declaration.
            iState = State::Declaration;
            iPendingSize = 0;
            StepDeclaration(aUnit);
        }
        break;
    case State::DeclComment:
        if (aUnit == '-') {
            ++iRun;
        } else {
            if (aUnit == '>' && iRun >= 2)
                iState = State::Declaration;
            iRun = 0;
        }
        break;
    case State::DeclInstruction: {
        const bool closes = aUnit == '>' && iRun != 0;
        iRun = aUnit == '?' ? 1 : 0;
        if (closes)
            iState = State::Declaration;
        break;
    }
    default:
        break;
    }
}
