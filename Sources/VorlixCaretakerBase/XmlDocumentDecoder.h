#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QTextCodec;
class QTextDecoder;

// The characters of an XML document's bytes, decoded piece by piece as
// they arrive, the way the framework's streaming reader decodes a document
// it is given as bytes: the first four bytes choose the encoding (a UTF-8,
// UTF-16 or UTF-32 byte-order mark; "<" as UTF-16 or UTF-32 without a
// mark; else UTF-8), and an XML declaration at the start that names
// another encoding the framework knows switches to it, the bytes decoded
// again from the first. A name the framework does not know leaves the
// first choice (the reader then refuses the document for it).
//
// The bytes are held back until the encoding is settled: the first four,
// and a declaration up to its "?>" (at most kMaxDeclarationBytes; a longer
// one is read in the first choice). Finish() settles it with what has
// come.
//
// Whoever scans the characters and hands exactly them to a reader (as a
// string, which the reader takes as it is whatever the declaration says)
// sees what the reader sees: no encoding can hide markup from the scan.
class VORLIXCARETAKERBASE_EXPORT XmlDocumentDecoder
{
public:
    static constexpr int kMaxDeclarationBytes = 4096;

    XmlDocumentDecoder();
    ~XmlDocumentDecoder();
    XmlDocumentDecoder(XmlDocumentDecoder&&) noexcept;
    XmlDocumentDecoder& operator=(XmlDocumentDecoder&&) noexcept;

    // The characters of the next piece (those the bytes held back so far
    // make, once the encoding is settled); empty while it is not.
    QString Feed(const char* aData, qint64 aSize);
    // The end of the bytes: the characters of what was held back.
    QString Finish();

    // Whether bytes that are no character of the encoding were decoded
    // (each became U+FFFD).
    bool HasFailure() const;
    // The encoding's name; empty until it is settled.
    QByteArray Encoding() const;

private:
    QString Settle(bool aAtEnd);

    QByteArray iHeld;
    QTextCodec* iCodec = nullptr;
    std::unique_ptr<QTextDecoder> iDecoder;
};
