#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

// Reader of the checksum companions of a download, as pure functions over
// bytes.
//
// A ".md5x" file holds one TAB-separated row per line: first the MD5 and the
// size of the whole content, then the MD5 and size of each consecutive chunk.
// Rows whose first field is "debughash" are options ("removeonechunk",
// "chancelastchunk"). A ".md5" file holds the MD5 of the whole content in the
// first 32 characters of its first line.
class VORLIXCARETAKERPROXY_EXPORT Md5XFile
{
public:
    using Chunk = QPair<qint64, QByteArray>; // size, lower-case hex digest

    static const qint64 MaxChunkSize = 200000000;

    enum Outcome {
        Valid,
        RowError,          // a line without exactly two fields
        InvalidDigest,     // a digest that is not 32 hex digits
        ChunkTooLarge,     // a chunk above MaxChunkSize
        ChunkSizeInvalid,  // a chunk of zero or negative size
        NoDigestLine,      // only line endings or option lines
        TotalMismatch      // the chunk sizes do not add up to the final size
    };

    // One line of the file as read, kept for the reader's log lines.
    struct Row {
        enum Kind { Option, FinalLine, ChunkLine, Bad };
        Kind kind = Bad;
        int fieldCount = 0;
        QString field1;
        QString field2;
        qint64 size = 0;
        QString optionEffect; // "removing the last chunk" and the like
    };

    struct Result {
        Outcome outcome = NoDigestLine;
        QByteArray finalMd5;   // the whole-file digest
        qint64 finalSize = 0;
        qint64 total = 0;      // sum of the chunk sizes read
        qint64 badSize = 0;    // the offending size of ChunkTooLarge / ChunkSizeInvalid
        QVector<Chunk> chunks; // empty unless outcome is Valid
        QVector<Row> rows;

        bool IsValid() const { return outcome == Valid; }
        // The error text of the outcome; aUrl fills the texts that name it.
        QString ErrorText(const QString& aUrl) const;
    };

    static Result Parse(const QByteArray& aData);

    // The digest that "chancelastchunk" puts in place of a chunk's own.
    static QByteArray ChangedChunkDigest();

    // The ".md5" rule: the first line, at most 32 bytes of it, lower-cased,
    // accepted when it is exactly 32 hex digits. Empty when not accepted.
    static QByteArray DigestFromFirstLine(const QByteArray& aFirstLineUpTo32Bytes);

    // Exactly 32 hex digits (either case).
    static bool IsHexDigest(const QByteArray& aText);

    // Number of whole chunks held by a content file of aLength bytes, found
    // by walking the cumulative chunk sizes; aBoundary receives their total.
    static int WholeChunks(const QVector<Chunk>& aChunks, qint64 aLength, qint64* aBoundary);
};
