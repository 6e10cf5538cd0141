// File formats of the download cache: checksum files, HTTP dates, the status
// file document and the job-status document.

#include "CacheStatusDocument.h"
#include "ChecksumFixture.h"
#include "HostileXml.h"
#include "HttpDate.h"
#include "JobStatusDocument.h"
#include "Md5XFile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QXmlStreamWriter>
#include <QtTest>

// Pins the exact behaviour of the cache's text formats by feeding small literal inputs to the
// parsers and writers and comparing the outcome, the values and, for written XML, the bytes. Data
// functions supply rows that the test function of the same name fetches, so column names and types
// must agree on both sides; registering the outcome enum as a metatype is what lets it travel in
// such a column. Status documents are checked three ways: against a literal, against a reference
// built with Qt's own XML writer, and by reading back what was written. Damaged and odd inputs fix
// which entries survive an error and which values fall back to zero or empty.
Q_DECLARE_METATYPE(Md5XFile::Outcome)

namespace {
// Digests are 32 lower-case hex digits, because the parsers hand digests back in lower case and
// the tests compare with these directly. In the md5x rows this one stands on the first line, so it
// is the digest of the whole file, while the other two belong to chunks.
const QByteArray kA = "0123456789abcdef0123456789abcdef";
const QByteArray kB = "fedcba9876543210fedcba9876543210";
const QByteArray kC = "00112233445566778899aabbccddeeff";

// The status document as Qt's XML stream writer (automatic formatting) puts
// it: the form the status file has always had, kept by the writer that
// replaced it for speed.
QByteArray StreamWriterForm(const CacheStatusDocument::Document& aDocument)
{
    QByteArray data;
    // The buffer writes straight into data, which must therefore be declared first and outlive it.
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("urls"));
    writer.writeAttribute(QStringLiteral("cacheSuspended"), CacheStatusDocument::FromBool(aDocument.suspended));
    writer.writeAttribute(QStringLiteral("cacheSuspendedType"), aDocument.suspendedType);
    for (const CacheStatusDocument::Url& url : aDocument.urls) {
        writer.writeStartElement(QStringLiteral("url"));
        writer.writeAttribute(QStringLiteral("index"), QString::number(url.index));
        writer.writeAttribute(QStringLiteral("href"), url.href);
        writer.writeAttribute(QStringLiteral("percentage"), QString::number(url.percentage));
        writer.writeAttribute(QStringLiteral("contentLength"), QString::number(url.contentLength));
        writer.writeAttribute(QStringLiteral("cacheLength"), QString::number(url.cacheLength));
        // An empty content type leaves the attribute out altogether instead of writing it empty.
        // Its place, between cacheLength and statusCode, is part of the byte form, since
        // attributes come out in the order of these calls.
        if (!url.contentType.isEmpty())
            writer.writeAttribute(QStringLiteral("contentType"), url.contentType);
        writer.writeAttribute(QStringLiteral("statusCode"), QString::number(url.statusCode));
        writer.writeAttribute(QStringLiteral("timestamp"), QString::number(url.timestamp));
        writer.writeAttribute(QStringLiteral("validationMandatory"), CacheStatusDocument::FromBool(url.validationMandatory));
        writer.writeAttribute(QStringLiteral("downloadSuspended"), CacheStatusDocument::FromBool(url.downloadSuspended));
        for (const CacheStatusDocument::Checksum& checksum : url.checksums) {
            // An empty element needs no matching end call: the attributes that follow still belong
            // to it, and the writer closes it when the next element starts or the parent ends.
            writer.writeEmptyElement(checksum.isMd5x ? QStringLiteral("md5x") : QStringLiteral("md5"));
            writer.writeAttribute(QStringLiteral("percentage"), QString::number(checksum.percentage));
            writer.writeAttribute(QStringLiteral("contentLength"), QString::number(checksum.contentLength));
            writer.writeAttribute(QStringLiteral("cacheLength"), QString::number(checksum.cacheLength));
            writer.writeAttribute(QStringLiteral("statusCode"), QString::number(checksum.statusCode));
            writer.writeAttribute(QStringLiteral("md5checked"), CacheStatusDocument::FromBool(checksum.md5Checked));
            // The digest counts as text up to its first NUL, so the cut is made by hand before
            // conversion. A digest followed by a NUL and \"after\" gives the digest alone; without
            // a NUL the whole array is used.
            const int nul = checksum.computedMd5Hex.indexOf('\0');
            writer.writeAttribute(QStringLiteral("computedMd5Hex"),
                                  QString::fromLatin1(nul < 0 ? checksum.computedMd5Hex : checksum.computedMd5Hex.left(nul)));
        }
        for (const CacheStatusDocument::Muid& muid : url.muids) {
            writer.writeStartElement(QStringLiteral("muid"));
            writer.writeAttribute(QStringLiteral("type"), muid.typeText);
            // Called even for empty text, so that a muid without content still gets separate start
            // and end tags rather than the short empty form.
            writer.writeCharacters(muid.muid);
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    // With automatic formatting this also puts the line break after the closing root tag, which
    // the byte comparison includes.
    writer.writeEndDocument();
    return data;
}

// Builds an entry that carries the same text in the places where escaping matters: inside the
// href, as a whole attribute value and as element text. The numbers sit at the edges of their
// ranges, so that a narrower or wrongly signed conversion in the writer shows up as a byte
// difference.
CacheStatusDocument::Url TextUrl(int aIndex, const QString& aText, int aChecksums, int aMuids)
{
    CacheStatusDocument::Url url;
    url.index = aIndex;
    url.href = QStringLiteral("http://h/") + aText;
    url.contentType = aText;
    url.contentLength = -1;
    // 2 to the power 40 does not fit in 32 bits; the cast comes before the shift because shifting
    // a plain int that far is undefined.
    url.cacheLength = qint64(1) << 40;
    url.statusCode = 206;
    // The largest unsigned 32-bit value; formatted as a signed number it would come out as -1.
    url.timestamp = 4294967295u;
    url.validationMandatory = true;
    for (int i = 0; i < aChecksums; ++i) {
        CacheStatusDocument::Checksum checksum;
        // Kinds alternate from md5x, so two checksums cover both element names: index 0 gives
        // md5x, index 1 gives md5.
        checksum.isMd5x = i % 2 == 0;
        checksum.md5Checked = true;
        checksum.computedMd5Hex = kA;
        url.checksums << checksum;
    }
    // Only the first muid holds the text; later ones are empty, which brings in the empty element
    // form from two muids upwards.
    for (int i = 0; i < aMuids; ++i)
        url.muids << CacheStatusDocument::Muid{QStringLiteral("ODS"), i == 0 ? aText : QString()};
    return url;
}
}

// Qt Test finds the private slots by name and calls a slot ending in _data before the test it is
// named after. Renaming one of such a pair without the other leaves the test without its rows.
class tst_CacheFormats : public QObject
{
    Q_OBJECT

private slots:
    void md5x_data();
    void md5x();
    void md5xLineEndsAreEquivalent();
    void md5xOptions();
    void md5xFromRealTools();
    void wholeChunks_data();
    void wholeChunks();
    void md5FirstLine_data();
    void md5FirstLine();

    void httpDate();

    void statusDocumentWritesExactForm();
    void statusDocumentRoundTrip();
    void statusDocumentAsStreamWriter_data();
    void statusDocumentAsStreamWriter();
    void statusDocumentStaysWellFormed();
    void statusDocumentOddInput();
    void hostileStatusDocuments_data();
    void hostileStatusDocuments();
    void statusDocumentDamaged_data();
    void statusDocumentDamaged();

    void jobStatusDocument();
};

// Rows are lines of digest, tab and size. The first line describes the whole file and the later
// ones its chunks, whose sizes must add up to the first size. Rows that fail expect 0 chunks even
// where a chunk line was read before the failure, so a failed parse must not hand out a partial
// list.
void tst_CacheFormats::md5x_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Md5XFile::Outcome>("outcome");
    QTest::addColumn<int>("chunks");
    QTest::addColumn<QString>("error");

    // The first size is the total: 20 + 10 = 30, which leaves two chunks.
    QTest::newRow("two chunks") << QByteArray(kA + "\t30\n" + kB + "\t20\n" + kC + "\t10\n")
                                << Md5XFile::Valid << 2 << QString();
    QTest::newRow("upper-case digest") << QByteArray(kA.toUpper() + "\t5\n" + kB.toUpper() + "\t5\n")
                                       << Md5XFile::Valid << 1 << QString();
    // The second tab makes an empty field between digest and size, so the row itself is malformed,
    // and this is reported before the digest or size is judged.
    QTest::newRow("two tabs in a row") << QByteArray(kA + "\t\t5\n") << Md5XFile::RowError << 0
                                       << QStringLiteral("Error parsing row in md5x file.");
    QTest::newRow("no tab") << QByteArray(kA + " 5\n") << Md5XFile::RowError << 0
                            << QStringLiteral("Error parsing row in md5x file.");
    // The row splits properly into two fields, so the fault is put down to the digest. This
    // message names the url, unlike the one for a malformed row.
    QTest::newRow("31 digits") << QByteArray(kA.left(31) + "\t5\n") << Md5XFile::InvalidDigest << 0
                               << QStringLiteral("Error parsing md5x file: Invalid file. For url U");
    QTest::newRow("33 digits") << QByteArray(kA + "0\t5\n") << Md5XFile::InvalidDigest << 0
                               << QStringLiteral("Error parsing md5x file: Invalid file. For url U");
    QTest::newRow("non-hex digit") << QByteArray(kA.left(31) + "g\t5\n") << Md5XFile::InvalidDigest << 0
                                   << QStringLiteral("Error parsing md5x file: Invalid file. For url U");
    // The limit of 200000000 is inclusive; the next row goes one byte beyond it and fails.
    QTest::newRow("largest chunk") << QByteArray(kA + "\t200000000\n" + kB + "\t200000000\n")
                                   << Md5XFile::Valid << 1 << QString();
    QTest::newRow("chunk too large") << QByteArray(kA + "\t200000001\n" + kB + "\t200000001\n")
                                     << Md5XFile::ChunkTooLarge << 0
                                     << QStringLiteral("Chunk size 200000001 in md5x file is greater than max 200000000");
    // A size that does not convert is reported as 0, not as the text found, so \"12a\" and a real
    // 0 give the same message.
    QTest::newRow("size not a number") << QByteArray(kA + "\t12\n" + kB + "\t12a\n") << Md5XFile::ChunkSizeInvalid
                                       << 0 << QStringLiteral("Chunk size 0 in md5x file is not a positive number. For url U");
    // The other chunk already adds up to the total of 5, so only the check of the single size can
    // reject this file.
    QTest::newRow("zero-size chunk") << QByteArray(kA + "\t5\n" + kB + "\t0\n" + kC + "\t5\n")
                                     << Md5XFile::ChunkSizeInvalid << 0
                                     << QStringLiteral("Chunk size 0 in md5x file is not a positive number. For url U");
    // Here -5 + 5 equals the total of 0. A check of the sum alone would accept the file, so sizes
    // must be checked one by one as well.
    QTest::newRow("negative chunk") << QByteArray(kA + "\t0\n" + kB + "\t-5\n" + kC + "\t5\n")
                                    << Md5XFile::ChunkSizeInvalid << 0
                                    << QStringLiteral("Chunk size -5 in md5x file is not a positive number. For url U");
    // A lone first line means no chunks, whose sum is 0. That agrees with a total of 0 and so is
    // valid with an empty list, while the same line with size 5 in the next row is a mismatch.
    QTest::newRow("whole line alone, size 0") << QByteArray(kA + "\t0\n") << Md5XFile::Valid << 0 << QString();
    QTest::newRow("whole line alone, size 5") << QByteArray(kA + "\t5\n") << Md5XFile::TotalMismatch << 0
                                              << QStringLiteral("The total length 0 of the chunk and final size 5 does not match. for url U");
    QTest::newRow("sizes do not add up") << QByteArray(kA + "\t30\n" + kB + "\t20\n") << Md5XFile::TotalMismatch << 0
                                         << QStringLiteral("The total length 20 of the chunk and final size 30 does not match. for url U");
    QTest::newRow("empty") << QByteArray() << Md5XFile::NoDigestLine << 0
                           << QStringLiteral("File only contains line endings");
    QTest::newRow("blank lines") << QByteArray("\r\n\n\r") << Md5XFile::NoDigestLine << 0
                                 << QStringLiteral("File only contains line endings");
    // Option lines do not count as digest lines, so a file made only of them is treated like an
    // empty one.
    QTest::newRow("options only") << QByteArray("debughash\tremoveonechunk\n") << Md5XFile::NoDigestLine << 0
                                   << QStringLiteral("File only contains line endings");
    // The NUL is added through the counted constructor, since a string literal would end at it.
    // The text after it would be a malformed row if it were parsed.
    QTest::newRow("NUL ends the text") << QByteArray(kA + "\t5\n" + kB + "\t5\n" + QByteArray(1, '\0') + "junk")
                                       << Md5XFile::Valid << 1 << QString();
}

void tst_CacheFormats::md5x()
{
    QFETCH(QByteArray, file);
    QFETCH(Md5XFile::Outcome, outcome);
    QFETCH(int, chunks);
    QFETCH(QString, error);

    const Md5XFile::Result result = Md5XFile::Parse(file);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.chunks.size(), chunks);
    // The url passed in appears only in those messages that mention one; for a valid result the
    // text must be empty.
    QCOMPARE(result.ErrorText(QStringLiteral("U")), error);
    // A valid row must start with the first digest constant, in either case, because the final
    // digest is compared with it here. Add rows with that in mind.
    if (outcome == Md5XFile::Valid) {
        QCOMPARE(result.finalMd5, kA);
        for (const Md5XFile::Chunk& chunk : result.chunks)
            QCOMPARE(chunk.second, chunk.second.toLower());
    }
}

void tst_CacheFormats::md5xLineEndsAreEquivalent()
{
    const QByteArray lf = kA + "\t30\n" + kB + "\t20\n" + kC + "\t10\n";
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    // One more line end leaves a blank last line, which must be skipped and not taken for a
    // malformed row.
    crlf += "\r\n";
    QByteArray cr = lf;
    cr.replace('\n', '\r');

    const Md5XFile::Result a = Md5XFile::Parse(lf);
    for (const QByteArray& other : {crlf, cr}) {
        const Md5XFile::Result b = Md5XFile::Parse(other);
        QCOMPARE(b.outcome, a.outcome);
        QCOMPARE(b.finalMd5, a.finalMd5);
        QCOMPARE(b.finalSize, a.finalSize);
        QCOMPARE(b.chunks, a.chunks);
    }
    // Chunks are pairs of size and digest, in file order and without the first line. The
    // comparisons above only show that the three forms agree; this one shows that they agree on
    // the right values. The extra parentheses keep the preprocessor from splitting the braced list
    // at its commas.
    QCOMPARE(a.chunks, (QVector<Md5XFile::Chunk>{{20, kB}, {10, kC}}));
}

void tst_CacheFormats::md5xOptions()
{
    // The last chunk removed: its size still counts for the total.
    Md5XFile::Result removed = Md5XFile::Parse(kA + "\t30\n" + kB + "\t20\n" + kC + "\t10\n"
                                               + "DebugHash\tRemoveOneChunk\n");
    // 20 + 10 = 30 still matches although only the chunk of 20 is left. The mixed case of the
    // option line also shows that options are matched without regard to case.
    QCOMPARE(removed.outcome, Md5XFile::Valid);
    QCOMPARE(removed.chunks, (QVector<Md5XFile::Chunk>{{20, kB}}));

    // The option acts on the last chunk read so far, not on the last of the file: placed after the
    // chunk of 20, it changes that one and leaves the chunk of 10 alone. The option word must be
    // spelled exactly as it is here.
    Md5XFile::Result changed = Md5XFile::Parse(kA + "\t30\n" + kB + "\t20\n" + "debughash\tchancelastchunk\n"
                                               + kC + "\t10\n");
    QCOMPARE(changed.outcome, Md5XFile::Valid);
    // Only the digest is replaced; the size stays 20, so the total still adds up to 30.
    QCOMPARE(changed.chunks, (QVector<Md5XFile::Chunk>{{20, Md5XFile::ChangedChunkDigest()}, {10, kC}}));

    // Before any chunk, options do nothing; unknown options are ignored.
    Md5XFile::Result early = Md5XFile::Parse("debughash\tremoveonechunk\n" + kA + "\t5\n"
                                             + "debughash\tsomething\n" + kB + "\t5\n");
    QCOMPARE(early.outcome, Md5XFile::Valid);
    QCOMPARE(early.chunks.size(), 1);
}

void tst_CacheFormats::md5xFromRealTools()
{
    // The directory is removed with this object. It is declared before the QFile below, so the
    // file is closed first when the function ends.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString content = dir.filePath(QStringLiteral("package.bin"));
    QVERIFY(ChecksumFixture::WriteContent(content, 250000, 7));
    const QByteArray md5x = ChecksumFixture::MakeMd5x(content, 100000);
    QVERIFY(!md5x.isEmpty());

    const Md5XFile::Result result = Md5XFile::Parse(md5x);
    QCOMPARE(result.outcome, Md5XFile::Valid);
    QCOMPARE(result.finalSize, qint64(250000));
    // 250000 bytes in chunks of 100000 give 100000, 100000 and a shorter last one of 50000.
    QCOMPARE(result.chunks.size(), 3);
    QCOMPARE(result.chunks.at(2).first, qint64(50000));

    QFile file(content);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    // The digests are computed again with Qt from the bytes on disk, so the fixture and the parser
    // are both held against an independent result.
    QCOMPARE(result.finalMd5, QCryptographicHash::hash(all, QCryptographicHash::Md5).toHex());
    QCOMPARE(result.chunks.at(1).second,
             QCryptographicHash::hash(all.mid(100000, 100000), QCryptographicHash::Md5).toHex());

    // md5sum's own line is a valid ".md5" file.
    QCOMPARE(Md5XFile::DigestFromFirstLine(ChecksumFixture::Md5SumLine(content)), result.finalMd5);
}

// Gives the number of chunks that lie completely within the given length and the offset at which
// the last of them ends. The chunks end at 100, 150 and 250.
void tst_CacheFormats::wholeChunks_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("boundary");

    // Chunks of 100, 50 and 100 bytes: not uniform, so the count is walked.
    QTest::newRow("empty file") << qint64(0) << 0 << qint64(0);
    QTest::newRow("inside chunk 0") << qint64(99) << 0 << qint64(0);
    // A chunk counts as soon as its last byte is there: 100 bytes complete the first chunk, 99 do
    // not.
    QTest::newRow("end of chunk 0") << qint64(100) << 1 << qint64(100);
    QTest::newRow("inside chunk 1") << qint64(149) << 1 << qint64(100);
    // 160 covers 100 + 50 and 10 bytes of the third chunk, so two are whole and the boundary falls
    // back to 150. Dividing by a fixed chunk size of 100 would give one.
    QTest::newRow("inside chunk 2") << qint64(160) << 2 << qint64(150);
    QTest::newRow("whole") << qint64(250) << 3 << qint64(250);
    // Bytes past the last chunk add nothing: the count stops at 3 and the boundary at 250, not
    // 400.
    QTest::newRow("longer than the chunks") << qint64(400) << 3 << qint64(250);
}

void tst_CacheFormats::wholeChunks()
{
    QFETCH(qint64, length);
    QFETCH(int, count);
    QFETCH(qint64, boundary);
    const QVector<Md5XFile::Chunk> chunks{{100, kA}, {50, kB}, {100, kC}};
    // Starts at a value that no row expects, so a call that leaves the boundary unset fails even
    // where 0 is expected.
    qint64 found = -1;
    QCOMPARE(Md5XFile::WholeChunks(chunks, length, &found), count);
    QCOMPARE(found, boundary);
}

// The digest must begin in the first column and have 32 hex digits; what follows, such as a file
// name, is ignored. A line that does not fit gives an empty array, the only sign of failure here.
void tst_CacheFormats::md5FirstLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("digest");
    QTest::newRow("digest and name") << QByteArray(kA + "  package.bin\n") << kA;
    QTest::newRow("upper case") << kA.toUpper() << kA;
    QTest::newRow("31 digits") << QByteArray(kA.left(31) + "\n") << QByteArray();
    QTest::newRow("leading blank") << QByteArray(" " + kA) << QByteArray();
    QTest::newRow("not hex") << QByteArray("z" + kA.mid(1)) << QByteArray();
}

void tst_CacheFormats::md5FirstLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, digest);
    QCOMPARE(Md5XFile::DigestFromFirstLine(line), digest);
}

void tst_CacheFormats::httpDate()
{
    // Starts as the opposite of the expected answer, so the test fails unless the parser also sets
    // it for an empty string.
    HttpDate::Match match = HttpDate::KnownFormat;
    QVERIFY(!HttpDate::Parse(QString(), &match).isValid());
    QCOMPARE(match, HttpDate::NoMatch);

    const QDateTime common = HttpDate::Parse(QStringLiteral("Wed, 21 Oct 2015 07:28:00 GMT"), &match);
    QCOMPARE(match, HttpDate::KnownFormat);
    QCOMPARE(common.date(), QDate(2015, 10, 21));
    QCOMPARE(common.time(), QTime(7, 28, 0));

    // The match argument may be left out. Comparing the two times shows that the seconds are read
    // and that dates from separate calls can be compared.
    const QDateTime later = HttpDate::Parse(QStringLiteral("Wed, 21 Oct 2015 07:28:01 GMT"));
    QCOMPARE(common.secsTo(later), qint64(1));

    // An ISO date lies outside the known formats but is still accepted, and the match value tells
    // the caller that the fallback was used.
    const QDateTime iso = HttpDate::Parse(QStringLiteral("2015-10-21T07:28:00"), &match);
    QCOMPARE(match, HttpDate::BuiltInFormat);
    QCOMPARE(iso.date(), QDate(2015, 10, 21));

    QVERIFY(!HttpDate::Parse(QStringLiteral("next Tuesday"), &match).isValid());
    // The variable still holds the fallback value from the call before, so a failed parse has to
    // overwrite it.
    QCOMPARE(match, HttpDate::NoMatch);
}

// The expected bytes are spelled out here and not taken from Qt's writer, so a change that altered
// both writers alike would still be noticed. The first entry has no content type and the second
// has one, which shows the attribute both absent and in its place.
void tst_CacheFormats::statusDocumentWritesExactForm()
{
    CacheStatusDocument::Document document;
    document.suspended = true;
    document.suspendedType = QStringLiteral("AUTO");
    CacheStatusDocument::Url url;
    url.index = 12;
    url.href = QStringLiteral("http://h/a&b.bin");
    url.percentage = 40;
    url.contentLength = 1000;
    url.cacheLength = 400;
    url.statusCode = 206;
    url.timestamp = 1700000000;
    url.validationMandatory = true;
    CacheStatusDocument::Checksum checksum;
    checksum.isMd5x = true;
    checksum.percentage = 100;
    checksum.contentLength = 90;
    checksum.cacheLength = 90;
    checksum.statusCode = 200;
    url.checksums << checksum;
    url.muids << CacheStatusDocument::Muid{QStringLiteral("ODS"), QStringLiteral("ABC")};
    document.urls << url;
    CacheStatusDocument::Url bare;
    bare.index = 13;
    bare.href = QStringLiteral("http://h/c");
    bare.contentType = QStringLiteral("map");
    // An untouched checksum is of the md5 kind with zero numbers and no digest; all its attributes
    // are written all the same.
    bare.checksums << CacheStatusDocument::Checksum();
    document.urls << bare;

    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<urls cacheSuspended=\"true\" cacheSuspendedType=\"AUTO\">\n"
        "    <url index=\"12\" href=\"http://h/a&amp;b.bin\" percentage=\"40\" contentLength=\"1000\" "
        "cacheLength=\"400\" statusCode=\"206\" timestamp=\"1700000000\" validationMandatory=\"true\" "
        "downloadSuspended=\"false\">\n"
        "        <md5x percentage=\"100\" contentLength=\"90\" cacheLength=\"90\" statusCode=\"200\" "
        "md5checked=\"false\" computedMd5Hex=\"\"/>\n"
        "        <muid type=\"ODS\">ABC</muid>\n"
        "    </url>\n"
        "    <url index=\"13\" href=\"http://h/c\" percentage=\"0\" contentLength=\"0\" cacheLength=\"0\" "
        "contentType=\"map\" statusCode=\"0\" timestamp=\"0\" validationMandatory=\"false\" "
        "downloadSuspended=\"false\">\n"
        "        <md5 percentage=\"0\" contentLength=\"0\" cacheLength=\"0\" statusCode=\"0\" "
        "md5checked=\"false\" computedMd5Hex=\"\"/>\n"
        "    </url>\n"
        "</urls>\n";
    QCOMPARE(CacheStatusDocument::Write(document), expected);
}

void tst_CacheFormats::statusDocumentRoundTrip()
{
    CacheStatusDocument::Document document;
    document.suspendedType = QStringLiteral("Cancelled");
    CacheStatusDocument::Url url;
    url.index = 3;
    // Holds the ampersand and angle brackets that must be escaped on writing and restored on
    // reading.
    url.href = QStringLiteral("https://h/p?x=1&y=<2>");
    url.contentLength = 5;
    url.cacheLength = 5;
    url.statusCode = 200;
    url.timestamp = 42;
    url.downloadSuspended = true;
    CacheStatusDocument::Checksum checksum;
    checksum.md5Checked = true;
    checksum.computedMd5Hex = kA;
    url.checksums << checksum;
    url.muids << CacheStatusDocument::Muid{QStringLiteral("AUTO"), QStringLiteral("M1")}
              << CacheStatusDocument::Muid{QStringLiteral("PND"), QStringLiteral("M2")};
    document.urls << url;

    const CacheStatusDocument::Document read = CacheStatusDocument::Read(CacheStatusDocument::Write(document));
    QVERIFY(!read.xmlError);
    // The presence flags tell a value that was in the file from one that fell back to its default.
    // Here suspended is false and yet present, which the value alone could not show.
    QVERIFY(read.suspendedPresent && read.suspendedTypePresent);
    QCOMPARE(read.suspended, false);
    QCOMPARE(read.suspendedType, QStringLiteral("Cancelled"));
    QCOMPARE(read.urls.size(), 1);
    const CacheStatusDocument::Url& back = read.urls.first();
    QVERIFY(back.ended && back.indexPresent && back.lengthsPresent && back.timestampPresent);
    QCOMPARE(back.index, 3);
    QCOMPARE(back.href, url.href);
    QCOMPARE(back.statusCode, 200);
    QCOMPARE(back.timestamp, 42u);
    QVERIFY(back.downloadSuspended);
    QCOMPARE(back.checksums.size(), 1);
    QVERIFY(back.checksums.first().md5Checked);
    QCOMPARE(back.checksums.first().computedMd5Hex, kA);
    // Two muids of different types must keep their order and each its own type, so the second one
    // is looked at.
    QCOMPARE(back.muids.size(), 2);
    QCOMPARE(back.muids.at(1).typeText, QStringLiteral("PND"));
    QCOMPARE(back.muids.at(1).muid, QStringLiteral("M2"));
}

void tst_CacheFormats::statusDocumentAsStreamWriter_data()
{
    // Texts of every kind, in attributes and in element text, and documents
    // of every shape: the bytes are those Qt's stream writer gives.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("urls");
    QTest::addColumn<int>("checksums");
    QTest::addColumn<int>("muids");

    // With no entries the checksum and muid counts are never used; the root element is the whole
    // document.
    QTest::newRow("no urls") << QString() << 0 << 1 << 1;
    QTest::newRow("url without children") << QStringLiteral("a") << 1 << 0 << 0;
    QTest::newRow("muids only, one empty") << QStringLiteral("m") << 2 << 0 << 2;
    QTest::newRow("two checksums") << QStringLiteral("c") << 1 << 2 << 1;
    // The text already contains an escaped ampersand, which must be escaped once more, or reading
    // back would shorten it.
    QTest::newRow("markup") << QStringLiteral("a<b>&c\"d'e;&amp;") << 2 << 1 << 1;
    // Tab, line feed and carriage return matter most in attributes, where an XML reader turns them
    // into plain spaces unless they are written as character references.
    QTest::newRow("white space") << QStringLiteral(" t\tn\nr\r ") << 1 << 1 << 1;
    // The NUL is appended as a QChar because a conversion from a plain literal would stop there;
    // the final z shows what happens to the text behind it.
    QTest::newRow("controls") << QString::fromLatin1("a\x01b\x08\x0b\x0c\x1f\x7f") + QChar(0) + QStringLiteral("z") << 1 << 1 << 1;
    // Covers UTF-8 sequences of two, three and four bytes. The four-byte one is a surrogate pair
    // in the QString, so the writer has to join two units into one character.
    QTest::newRow("beyond ASCII") << QString::fromUtf8("\xc3\xa9\xc2\xa0\xe2\x82\xac\xe4\xb8\xad\xef\xbf\xbd\xf0\x9f\x98\x80") << 1 << 1 << 1;
    QTest::newRow("not characters") << QString(QChar(0xFFFE)) + QStringLiteral("x") + QChar(0xFFFF) << 1 << 1 << 1;
}

void tst_CacheFormats::statusDocumentAsStreamWriter()
{
    QFETCH(QString, text);
    QFETCH(int, urls);
    QFETCH(int, checksums);
    QFETCH(int, muids);
    CacheStatusDocument::Document document;
    // True for one entry and false for none or two, so the rows cover both spellings of the flag.
    document.suspended = urls % 2 == 1;
    document.suspendedType = text;
    for (int i = 0; i < urls; ++i)
        document.urls << TextUrl(i + 1, text, checksums, muids);
    // The guard keeps first() off empty lists. The explicit length of 6 is needed for the NUL to
    // become part of the array; both writers must then give the digest without the text behind it.
    if (urls > 0 && checksums > 0)
        document.urls.first().checksums.first().computedMd5Hex = kB + QByteArray("\0after", 6); // cut at the NUL
    QCOMPARE(CacheStatusDocument::Write(document), StreamWriterForm(document));
}

void tst_CacheFormats::statusDocumentStaysWellFormed()
{
    // Halves of surrogate pairs standing alone (which no XML may hold) are
    // dropped; everything else reads back as written.
    const QString text = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00) + QChar(0xD83D)
                         + QChar(0xDE00) + QStringLiteral("c") + QChar(0xDBFF);
    // The unit 0xD800 is followed by b, 0xDC00 comes before a high half and not after one, and
    // 0xDBFF stands at the end, so these three go. The pair 0xD83D 0xDE00 is complete and stays.
    const QString kept = QStringLiteral("ab") + QChar(0xD83D) + QChar(0xDE00) + QStringLiteral("c");
    CacheStatusDocument::Document document;
    document.suspendedType = text;
    // The second entry is ordinary and shows that dropping units in the first does not disturb
    // what is written after it.
    document.urls << TextUrl(1, text, 1, 1) << TextUrl(2, QStringLiteral("next"), 1, 1);
    const CacheStatusDocument::Document read = CacheStatusDocument::Read(CacheStatusDocument::Write(document));
    QVERIFY(!read.xmlError);
    QCOMPARE(read.suspendedType, kept);
    QCOMPARE(read.urls.size(), 2);
    QCOMPARE(read.urls.at(0).href, QStringLiteral("http://h/") + kept);
    QCOMPARE(read.urls.at(0).contentType, kept);
    // value(0) gives an empty muid when the list is empty, so a lost entry is reported as a failed
    // comparison and does not stop the program in an assertion.
    QCOMPARE(read.urls.at(0).muids.value(0).muid, kept);
    QVERIFY(read.urls.at(1).ended);
    QCOMPARE(read.urls.at(1).href, QStringLiteral("http://h/next"));
}

// A status file made hostile (entities, an internal subset, nesting hidden by
// the encoding) around an entry is read as a broken one: no entry.
void tst_CacheFormats::hostileStatusDocuments_data()
{
    // The two pieces go around the varying part: the first ends within the open start tag of x,
    // the second closes x and the root. The complete url entry comes before that point, so a
    // reader that kept what it had read so far would return it.
    HostileXml::AddRows(
        {"<urls><url href=\"u1\" contentLength=\"10\" cacheLength=\"4\" statusCode=\"200\"/><x", "</x></urls>"});
}

void tst_CacheFormats::hostileStatusDocuments()
{
    QFETCH(QByteArray, document);
    const CacheStatusDocument::Document read = CacheStatusDocument::Read(document);
    QVERIFY(read.xmlError);
    // This is stricter than for merely damaged files, where entries read before the error are
    // kept.
    QVERIFY(read.urls.isEmpty());
}

void tst_CacheFormats::statusDocumentOddInput()
{
    // Gathers deviations that are well-formed XML and must not raise an error. The md5 directly
    // under the root belongs to no entry and the unknown element has no meaning; both are passed
    // over.
    const QByteArray text =
        "<?xml version=\"1.0\"?><urls>"
        "<md5 contentLength=\"1\" cacheLength=\"1\" statusCode=\"200\"/>"
        "<url href=\"u1\" contentLength=\"10\" cacheLength=\"4\" timestamp=\"soon\" muid=\"old\""
        " md5checked=\"TRUE\" computedMd5Hex=\"" + kA.toUpper() + "\">"
        "<md5 contentLength=\"5\" statusCode=\"200\" computedMd5Hex=\"" + kA.left(31) + "\"/>"
        "<muid>abc</muid><muid type=\"weird\">def</muid><muid type=\"AUTO\"></muid>"
        "<other/></url></urls>";
    const CacheStatusDocument::Document read = CacheStatusDocument::Read(text);
    QVERIFY(!read.xmlError);
    QVERIFY(!read.suspendedPresent);
    QVERIFY(!read.suspendedTypePresent);
    QCOMPARE(read.urls.size(), 1);
    const CacheStatusDocument::Url& url = read.urls.first();
    QVERIFY(!url.indexPresent);
    QCOMPARE(url.index, 0);
    // Content length, cache length and status code count only as a group. The entry has 10 and 4
    // but no status code, so the two lengths are dropped as well.
    QVERIFY(!url.lengthsPresent);           // statusCode missing: all three 0
    QCOMPARE(url.contentLength, qint64(0));
    QVERIFY(url.timestampPresent);
    QCOMPARE(url.timestamp, 0u);           // not a number: left to the reader
    QCOMPARE(url.muidAttribute, QStringLiteral("old"));
    QVERIFY(url.md5Checked);
    QCOMPARE(url.computedMd5Hex, kA);      // upper case accepted, kept lower case
    QCOMPARE(url.checksums.size(), 1);
    // The same rule holds for checksums: 5 and 200 are given but the cache length is missing, so
    // the status code reads as 0. The 31-digit digest is dropped on its own account.
    QCOMPARE(url.checksums.first().statusCode, 0);
    QVERIFY(url.checksums.first().computedMd5Hex.isEmpty());
    // A muid without a type gets ODS, an unknown type is kept as it stands, and an empty muid
    // still takes its place in the list.
    QCOMPARE(url.muids.size(), 3);
    QCOMPARE(url.muids.at(0).typeText, QStringLiteral("ODS"));
    QCOMPARE(url.muids.at(1).typeText, QStringLiteral("weird"));
    QCOMPARE(url.muids.at(2).muid, QString());
}

void tst_CacheFormats::statusDocumentDamaged_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("urls");
    QTest::addColumn<bool>("lastEnded");

    // The second entry is cut off inside its muid. It is still listed, but its ended flag stays
    // false, which is how a caller tells it from a complete one.
    QTest::newRow("truncated inside the second url")
        << QByteArray("<urls><url href=\"a\" index=\"1\"><muid>A</muid></url><url href=\"b\" index=\"2\"><muid>B")
        << 2 << false;
    // Reading stops at the stray ampersands: the first entry is complete and the one behind them
    // is never reached.
    QTest::newRow("garbage after the first url")
        << QByteArray("<urls><url href=\"a\" index=\"1\"/>&&&<url href=\"b\"/></urls>") << 1 << true;
    // A muid may hold only text. The child element counts as an error even though the XML is well
    // formed, and the entry around it remains unended.
    QTest::newRow("element inside muid")
        << QByteArray("<urls><url href=\"a\"><muid>A<x/></muid></url></urls>") << 1 << false;
    QTest::newRow("not XML") << QByteArray("\x01\x02 garbage") << 0 << false;
    QTest::newRow("empty") << QByteArray() << 0 << false;
}

void tst_CacheFormats::statusDocumentDamaged()
{
    QFETCH(QByteArray, text);
    QFETCH(int, urls);
    QFETCH(bool, lastEnded);
    const CacheStatusDocument::Document read = CacheStatusDocument::Read(text);
    QVERIFY(read.xmlError);
    QCOMPARE(read.urls.size(), urls);
    // With no entries there is no last one to look at, so the lastEnded column has no effect in
    // those rows.
    if (urls > 0)
        QCOMPARE(read.urls.last().ended, lastEnded);
}

void tst_CacheFormats::jobStatusDocument()
{
    JobStatusDocument::Values values;
    values.deviceId = QStringLiteral("MUID1");
    values.status = QStringLiteral("in-progress");
    // Progress is in hundredths of a percent: 1005 of 2000 bytes is 50.25 percent, hence 5025. The
    // expected text has the same number twice, as progress of the job and as percentage of the
    // proxy status.
    values.progress = 5025;
    values.eta = 42;
    values.bytesToDownload = 2000;
    values.bytesDownloaded = 1005;
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<jobstatus deviceid=\"MUID1\">\n"
        "    <job id=\"0\" status=\"in-progress\" starttime=\"0\" endtime=\"0\" progress=\"5025\" eta=\"42\"/>\n"
        "    <proxystatus bytesToDownload=\"2000\" bytesDownloaded=\"1005\" percentage=\"5025\"/>\n"
        "</jobstatus>\n";
    QCOMPARE(JobStatusDocument::Write(values), expected);
}

// Runs the tests with a core application only, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CacheFormats)
#include "tst_CacheFormats.moc"
