#pragma once

#include <QByteArray>
#include <QString>

// Checksum files made at test time with the real tools: the content is cut
// with split(1) and every block and the whole file go through md5sum(1).
class ChecksumFixture
{
public:
    // Writes aSize bytes of reproducible pseudo-random content.
    static bool WriteContent(const QString& aPath, qint64 aSize, quint32 aSeed = 1);

    // The md5sum line of a file ("<32 hex>  <name>\n"); empty on failure.
    static QByteArray Md5SumLine(const QString& aPath);
    static QByteArray Md5Hex(const QString& aPath);

    // A ".md5x" text: the whole file's digest and size, then one row per
    // chunk of aChunkSize bytes (the last one shorter), TAB-separated, LF ends.
    static QByteArray MakeMd5x(const QString& aContentPath, qint64 aChunkSize);
};
