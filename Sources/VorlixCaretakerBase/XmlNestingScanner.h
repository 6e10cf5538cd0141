#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QByteArray>
#include <QChar>

// How deeply the elements of an XML text nest, read piece by piece as the
// text arrives: the pieces may be cut anywhere (inside a tag, a quoted value,
// a comment opener), the scanner keeps its state between them, and it tells
// after every piece whether the depth bound has been passed. A reply can
// thus be refused at the start tag that goes too deep instead of after it
// has been read whole.
//
// The scan is the one DocumentBounds applies to a whole document: comments,
// character data sections, processing instructions and declarations (a
// document type's internal subset included) are stepped over, quoted
// attribute values are followed, start tags count against end tags, and an
// empty-element tag ("<a/>") does not nest. Whether the text is well-formed
// is left to the reader that follows.
//
// A plain value: no allocation, no framework object, any thread.
class VORLIXCARETAKERBASE_EXPORT XmlNestingScanner
{
public:
    explicit XmlNestingScanner(int aMaxDepth);

    // Scans the next piece of the text (bytes, or UTF-16 code units of a
    // string); false once the bound has been passed, by this piece or an
    // earlier one. Nothing after the start tag that passed it is scanned.
    bool Feed(const char* aData, qint64 aSize);
    bool Feed(const QByteArray& aData) { return Feed(aData.constData(), aData.size()); }
    bool Feed(const QChar* aData, qint64 aSize);

    bool TooDeep() const { return iTooDeep; }
    int MaxDepth() const { return iMaxDepth; }
    // The line (from 1) of the start tag that passed the bound; 0 while
    // within it.
    int Line() const { return iTooDeep ? iTagLine : 0; }

private:
    enum class State : quint8
    {
        Text,         // outside markup
        Open,         // just behind "<"
        Bang,         // behind "<!", matching "--" or "[CDATA["
        Comment,      // inside "<!--", up to "-->"
        CData,        // inside "<![CDATA[", up to "]]>"
        Instruction,  // inside "<?", up to "?>"
        Declaration,  // inside "<!...", up to its ">" outside quotes and brackets
        DeclOpen,     // a "<" inside a declaration
        DeclBang,     // "<!" inside a declaration, matching "--"
        DeclComment,  // a comment inside a declaration
        DeclInstruction, // a processing instruction inside a declaration
        EndTag,       // behind "</", up to ">"
        StartTag,     // inside a start tag, up to its ">" outside quotes
    };

    // One unit; the line count is kept here only.
    void Step(int aUnit);
    void StepStartTag(int aUnit);
    void StepDeclaration(int aUnit);

    int iMaxDepth;
    int iDepth = 0;
    int iLine = 1;
    int iTagLine = 0;     // line of the last "<" seen outside markup
    State iState = State::Text;
    int iQuote = 0;       // the open quote of a value or a declaration's literal
    int iBrackets = 0;    // open "[" of a declaration
    int iRun = 0;         // "-", "]" or "?" just seen towards a closer
    int iLast = 0;        // the unit before the current one in a start tag
    char iPending[8] = {}; // what "<!" was followed by while it may open a comment or a CDATA section
    int iPendingSize = 0;
    bool iTooDeep = false;
};
