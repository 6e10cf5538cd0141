#include "XmlNestingScanner.h"

namespace
{
const char kCommentOpener[] = "--";    // behind "<!"
const char kCDataOpener[] = "[CDATA["; // behind "<!"
const char kDocTypeOpener[] = "DOCTYPE"; // behind "<!"
const char kXmlnsText[] = "xmlns";

bool IsSpace(ushort aUnit)
{
    return aUnit == ' ' || aUnit == '\t' || aUnit == '\r' || aUnit == '\n';
}
} // namespace

XmlNestingScanner::XmlNestingScanner(int aMaxDepth, int aMaxAttributes, int aMaxNamespaces,
                                     int aMaxNamespaceCharacters)
    : iMaxDepth(aMaxDepth)
    , iMaxAttributes(aMaxAttributes)
    , iMaxNamespaces(aMaxNamespaces)
    , iMaxNamespaceCharacters(aMaxNamespaceCharacters)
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
            EndScope();
            iState = State::EndTag;
        } else {
            // The first unit of a start tag; the "<" counts as the unit
            // before it ("<>" is a start tag that nests).
            iState = State::StartTag;
            iQuote = 0;
            iLast = '<';
            iAttributes = 0;
            iDeclarations = 0;
            iDeclaredCharacters = 0;
            iDeclarationNext = false;
            iInDeclaration = false;
            iName = kNoName;
            iNameEnded = false;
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
    case State::DocType:
        StepDocType(aUnit);
        break;
    }
}

// Behind "<!" only a comment, a character data section or a document type
// may follow; anything else is a declaration.
void XmlNestingScanner::StepBang(ushort aUnit)
{
    if (iMatched == 0)
        iOpener = aUnit == '[' ? '[' : aUnit == 'D' ? 'D' : '-';
    const char* opener = iOpener == '[' ? kCDataOpener : iOpener == 'D' ? kDocTypeOpener : kCommentOpener;
    if (aUnit != ushort(uchar(opener[iMatched]))) {
        iRefused = Refusal::Declaration;
        return;
    }
    if (opener[++iMatched] == 0) {
        iState = iOpener == '[' ? State::CData : iOpener == 'D' ? State::DocType : State::Comment;
        iRun = 0;
        iQuote = 0;
    }
}

// A document type runs to its ">" outside quoted literals; "[" outside
// them opens an internal subset.
void XmlNestingScanner::StepDocType(ushort aUnit)
{
    if (iQuote) {
        if (aUnit == iQuote)
            iQuote = 0;
    } else if (aUnit == '"' || aUnit == '\'') {
        iQuote = aUnit;
    } else if (aUnit == '[') {
        iRefused = Refusal::Declaration;
    } else if (aUnit == '>') {
        iState = State::Text;
    }
}

// A start tag runs to its ">" outside quoted values; it nests unless the
// unit before that ">" is "/". Its declarations stay in scope while it
// nests.
void XmlNestingScanner::StepStartTag(ushort aUnit)
{
    if (iQuote) {
        if (aUnit == iQuote) {
            iQuote = 0;
            iName = kNoName;
            iInDeclaration = false;
        } else if (iInDeclaration) {
            ++iDeclaredCharacters;
            if (++iCharactersInScope > iMaxNamespaceCharacters)
                iRefused = Refusal::NamespacesTooLong;
        }
    } else if (aUnit == '"' || aUnit == '\'') {
        iQuote = aUnit;
        iInDeclaration = iDeclarationNext;
        iDeclarationNext = false;
    } else if (aUnit == '>') {
        iState = State::Text;
        if (iLast == '/') {
            iInScope -= iDeclarations;
            iCharactersInScope -= iDeclaredCharacters;
        } else if (++iDepth > iMaxDepth) {
            iRefused = Refusal::TooDeep;
        } else if (iDeclarations > 0) {
            iScopes.append(Scope{iDepth, iDeclarations, iDeclaredCharacters});
        }
        return;
    } else if (aUnit == '=') {
        Attribute();
    } else {
        StepName(aUnit);
    }
    iLast = aUnit;
}

// A unit of a start tag outside quoted values, but for "=", quotes and
// ">": follows the name being read.
void XmlNestingScanner::StepName(ushort aUnit)
{
    if (IsSpace(aUnit)) {
        if (iName != kNoName)
            iNameEnded = true;
        return;
    }
    if (iName == kNoName || iNameEnded) {
        iName = 0;
        iNameEnded = false;
    }
    if (iName >= 0 && iName < kXmlns)
        iName = aUnit == ushort(uchar(kXmlnsText[iName])) ? qint8(iName + 1) : qint8(kOtherName);
    else if (iName == kXmlns)
        iName = aUnit == ':' ? qint8(kXmlnsPrefix) : qint8(kOtherName);
}

// The "=" of an attribute: the name before it was read.
void XmlNestingScanner::Attribute()
{
    if (++iAttributes > iMaxAttributes) {
        iRefused = Refusal::TooManyAttributes;
        return;
    }
    iDeclarationNext = iName == kXmlns || iName == kXmlnsPrefix;
    if (iDeclarationNext) {
        ++iDeclarations;
        if (++iInScope > iMaxNamespaces) {
            iRefused = Refusal::TooManyNamespaces;
            return;
        }
    }
    iName = kNoName;
}

// An end tag: the declarations of the elements it closed leave scope.
void XmlNestingScanner::EndScope()
{
    while (!iScopes.isEmpty() && iScopes.last().depth > iDepth) {
        iInScope -= iScopes.last().declarations;
        iCharactersInScope -= iScopes.last().characters;
        iScopes.removeLast();
    }
}
