#include "XmlNestingScanner.h"

namespace
{
const char kCommentOpener[] = "--";    // behind "<!"
const char kCDataOpener[] = "[CDATA["; // behind "<!"
} // namespace

XmlNestingScanner::XmlNestingScanner(int aMaxDepth)
    : iMaxDepth(aMaxDepth)
{
}

bool XmlNestingScanner::Feed(const QChar* aData, qint64 aSize)
{
    for (qint64 i = 0; i < aSize && iRefused == Refusal::None; ++i)
        Step(aData[i].unicode());
    return iRefused == Refusal::None;
}

void XmlNestingScanner::Step(ushort aUnit)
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
            iMatched = 0;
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
        StepBang(aUnit);
        break;
    case State::Comment:
    case State::CData: {
        const ushort runUnit = iState == State::Comment ? '-' : ']';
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
    }
}

// Behind "<!" only a comment or a character data section may follow;
// anything else is a declaration.
void XmlNestingScanner::StepBang(ushort aUnit)
{
    if (iMatched == 0)
        iCData = aUnit == '[';
    const char* opener = iCData ? kCDataOpener : kCommentOpener;
    const int length = iCData ? int(sizeof(kCDataOpener)) - 1 : int(sizeof(kCommentOpener)) - 1;
    if (aUnit != ushort(uchar(opener[iMatched]))) {
        iRefused = Refusal::Declaration;
        return;
    }
    if (++iMatched == length) {
        iState = iCData ? State::CData : State::Comment;
        iRun = 0;
    }
}

// A start tag runs to its ">" outside quoted values; it nests unless the
// unit before that ">" is "/".
void XmlNestingScanner::StepStartTag(ushort aUnit)
{
    if (iQuote) {
        if (aUnit == iQuote)
            iQuote = 0;
    } else if (aUnit == '"' || aUnit == '\'') {
        iQuote = aUnit;
    } else if (aUnit == '>') {
        iState = State::Text;
        if (iLast != '/' && ++iDepth > iMaxDepth)
            iRefused = Refusal::TooDeep;
        return;
    }
    iLast = aUnit;
}
