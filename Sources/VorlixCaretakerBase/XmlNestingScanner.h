#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QChar>

// How deeply the elements of an XML text nest, and whether it declares
// anything, read piece by piece as the text arrives: the pieces may be cut
// anywhere (inside a tag, a quoted value, a comment opener), the scanner
// keeps its state between them, and it tells after every piece whether the
// text has been refused. A reply can thus be refused at the start tag that
// goes too deep instead of after it has been read whole.
//
// It reads characters: the text as the parser that follows reads it, after
// decoding (XmlDocumentDecoder), so that no encoding hides markup from it.
// Comments, character data sections and processing instructions are
// stepped over, quoted attribute values are followed, start tags count
// against end tags, and an empty-element tag ("<a/>") does not nest. Any
// other "<!" markup (a document type declaration and the entity
// declarations it holds) refuses the text: entities are how a document
// grows or nests beyond what its own text shows. Whether the text is
// well-formed is left to the reader that follows.
//
// A plain value: no allocation, no framework object, any thread.
class VORLIXCARETAKERBASE_EXPORT XmlNestingScanner
{
public:
    enum class Refusal : quint8
    {
        None,
        TooDeep,     // a start tag passed the depth bound
        Declaration, // "<!" that opens no comment and no character data section
    };

    explicit XmlNestingScanner(int aMaxDepth);

    // Scans the next piece of the text; false once it has been refused, by
    // this piece or an earlier one. Nothing after the markup that refused it
    // is scanned.
    bool Feed(const QChar* aData, qint64 aSize);

    Refusal Refused() const { return iRefused; }
    bool TooDeep() const { return iRefused == Refusal::TooDeep; }
    // The line (from 1) of the markup that refused the text; 0 while it is
    // not refused.
    int Line() const { return iRefused != Refusal::None ? iTagLine : 0; }

private:
    enum class State : quint8
    {
        Text,        // outside markup
        Open,        // just behind "<"
        Bang,        // behind "<!", matching "--" or "[CDATA["
        Comment,     // inside "<!--", up to "-->"
        CData,       // inside "<![CDATA[", up to "]]>"
        Instruction, // inside "<?", up to "?>"
        EndTag,      // behind "</", up to ">"
        StartTag,    // inside a start tag, up to its ">" outside quotes
    };

    // One unit; the line count is kept here only.
    void Step(ushort aUnit);
    void StepBang(ushort aUnit);
    void StepStartTag(ushort aUnit);

    int iMaxDepth;
    int iDepth = 0;
    int iLine = 1;
    int iTagLine = 0;  // line of the last "<" seen outside markup
    State iState = State::Text;
    ushort iQuote = 0; // the open quote of an attribute value
    int iRun = 0;      // "-", "]" or "?" just seen towards a closer
    ushort iLast = 0;  // the unit before the current one in a start tag
    int iMatched = 0;  // units behind "<!" that still spell "--" or "[CDATA["
    bool iCData = false; // what they spell: "[CDATA[" (else "--")
    Refusal iRefused = Refusal::None;
};
