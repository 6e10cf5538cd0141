#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QChar>
#include <QVarLengthArray>

// How deeply the elements of an XML text nest, how many attributes an
// element has and how many namespace declarations are in scope, and
// whether it declares anything, read piece by piece as the text arrives:
// the pieces may be cut anywhere (inside a tag, a quoted value, a comment
// opener), the scanner keeps its state between them, and it tells after
// every piece whether the text has been refused. A reply can thus be
// refused at the start tag that goes too deep instead of after it has been
// read whole.
//
// It reads characters: the text as the parser that follows reads it, after
// decoding (XmlDocumentDecoder), so that no encoding hides markup from it.
// Comments, character data sections and processing instructions are
// stepped over, quoted attribute values are followed, start tags count
// against end tags, and an empty-element tag ("<a/>") does not nest.
//
// The attributes of a start tag are counted by their "=" outside quoted
// values (a reader reads no attribute without one), and those named
// "xmlns" or "xmlns:..." count as namespace declarations, in scope up to
// the end tag of their element; so do the characters of their quoted
// values, the namespace names (the units between the quotes, references
// unexpanded: a reader's name is never longer). The framework's reader
// compares every attribute with the earlier ones of its element (the local
// names, then the namespace names of those alike) and looks every prefix up
// among the declarations in scope: the three bounds keep its work linear in
// the size of the text. Without the bound on the namespace names a short
// prefix stands for a name declared once but as long as the document, and
// every two attributes of one local name under two prefixes cost the
// length of their names.
//
// A document type declaration without an internal subset ("<!DOCTYPE r>",
// "<!DOCTYPE r SYSTEM \"r.dtd\">") is stepped over: no reader fetches
// what it names, and without an internal subset it declares nothing. An
// internal subset ("[" in the declaration outside its quoted literals) and
// any other "<!" markup (an entity declaration) refuse the text: entities
// are how a document grows or nests beyond what its own text shows.
// Whether the text is well-formed is left to the reader that follows.
//
// A plain value, any thread; no allocation within the production bounds.
class VORLIXCARETAKERBASE_EXPORT XmlNestingScanner
{
public:
    static constexpr int kMaxAttributes = 256; // per element
    static constexpr int kMaxNamespaces = 64;  // declarations in scope
    static constexpr int kMaxNamespaceCharacters = 4096; // of the names declared in scope, all together

    enum class Refusal : quint8
    {
        None,
        TooDeep,           // a start tag passed the depth bound
        Declaration,       // "<!" that opens no comment, no character data section
                           // and no document type without an internal subset
        TooManyAttributes, // a start tag passed the attribute bound
        TooManyNamespaces, // a declaration passed the bound on those in scope
        NamespacesTooLong, // a declared name passed the bound on the characters in scope
    };

    explicit XmlNestingScanner(int aMaxDepth, int aMaxAttributes = kMaxAttributes,
                               int aMaxNamespaces = kMaxNamespaces,
                               int aMaxNamespaceCharacters = kMaxNamespaceCharacters);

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
        DocType,     // behind "<!DOCTYPE", up to its ">" outside quotes
    };

    // What the name being read in a start tag is so far: how much of
    // "xmlns" it spells, or more.
    enum Name : qint8
    {
        kNoName = -2,   // between names
        kOtherName = -1, // a name that declares no namespace
        kXmlns = 5,      // "xmlns" itself
        kXmlnsPrefix = 6, // "xmlns:" and more
    };

    // The declarations of one element, in scope until its end tag.
    struct Scope
    {
        int depth;
        int declarations;
        int characters; // of their names
    };

    // One unit; the line count is kept here only.
    void Step(ushort aUnit);
    void StepBang(ushort aUnit);
    void StepStartTag(ushort aUnit);
    void StepName(ushort aUnit);
    void StepDocType(ushort aUnit);
    void Attribute();
    void EndScope();

    int iMaxDepth;
    int iMaxAttributes;
    int iMaxNamespaces;
    int iMaxNamespaceCharacters;
    int iDepth = 0;
    int iLine = 1;
    int iTagLine = 0;  // line of the last "<" seen outside markup
    State iState = State::Text;
    ushort iQuote = 0; // the open quote of an attribute value
    int iRun = 0;      // "-", "]" or "?" just seen towards a closer
    ushort iLast = 0;  // the unit before the current one in a start tag
    int iMatched = 0;  // units behind "<!" that still spell "--", "[CDATA[" or "DOCTYPE"
    char iOpener = 0;  // which of them: '-', '[' or 'D'
    int iAttributes = 0;   // of the start tag being read
    int iDeclarations = 0; // among them
    qint8 iName = kNoName;
    bool iNameEnded = false; // white space behind the name being read
    int iInScope = 0;        // declarations of the open elements and the start tag being read
    int iDeclaredCharacters = 0; // of the names the start tag being read declares
    int iCharactersInScope = 0;  // of the names declared in scope, the start tag's included
    bool iDeclarationNext = false; // the next quoted value is a declaration's
    bool iInDeclaration = false;   // the quoted value being read is a declaration's
    QVarLengthArray<Scope, kMaxNamespaces> iScopes;
    Refusal iRefused = Refusal::None;
};
