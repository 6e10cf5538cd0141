/*
 * Makes test archives and files on disk, and damages finished archives on request. Folders go
 * through the external zip program, while listed entries go through QuaZip, so their names, modes
 * and declared sizes can be set freely. Both archive writers delete the old target first. The
 * methods share no state: each works from the paths it is given and reports failure as false,
 * which may leave a partial file behind.
 */
#include "ZipFixture.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <zlib.h>

bool ZipFixture::ZipFolder(const QString& aFolder, const QString& aArchive)
{
    QFile::remove(aArchive);
    QProcess zip;
    // The entry names come out relative to the folder. A relative aArchive would also resolve
    // against it, unlike in the remove above, so pass an absolute path.
    zip.setWorkingDirectory(aFolder);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-X"),
                                      QStringLiteral("-y"), aArchive, QStringLiteral(".")});
    return zip.waitForFinished(120000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

bool ZipFixture::Write(const QString& aArchive, const QList<Entry>& aEntries)
{
    QFile::remove(aArchive);
    QuaZip zip(aArchive);
    zip.setOsCode(3); // Unix: the mode travels in the external attributes
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const Entry& entry : aEntries) {
        QuaZipNewInfo info(entry.name);
        // The Unix mode fills the upper 16 bits: 0100644 is 0x81A4 and becomes 0x81A40000.
        info.externalAttr = entry.mode << 16;
        QuaZipFile file(&zip);
        if (entry.declared >= 0) {
            // Written raw: deflated here, with the true checksum and the
            // declared size.
            const QByteArray data = entry.zeros > 0 ? QByteArray(int(entry.zeros), '\0') : entry.data;
            const QByteArray zlib = qCompress(data, 9); // 4 bytes of length, 2 of header, 4 of trailer
            info.uncompressedSize = ulong(entry.declared);
            const quint32 crc = quint32(::crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
            if (!file.open(QIODevice::WriteOnly, info, nullptr, crc, Z_DEFLATED, 9, true))
                return false;
            // Raw mode stores these bytes as given, so only the bare deflate stream may go in: the
            // 6 leading and 4 trailing bytes are cut, 10 in all.
            file.write(zlib.mid(6, zlib.size() - 10));
        } else if (!file.open(QIODevice::WriteOnly, info)) {
            return false;
        } else if (entry.zeros > 0) {
            const QByteArray block(1 << 20, '\0');
            // One block of 1 MiB is reused, so huge entries need little memory. For 2.5 MiB it
            // writes two full blocks and then half of one.
            for (qint64 left = entry.zeros; left > 0; left -= block.size())
                file.write(block.constData(), qMin<qint64>(left, block.size()));
        } else {
            file.write(entry.data);
        }
        file.close();
        if (file.getZipError() != ZIP_OK)
            return false;
    }
    zip.close();
    return zip.getZipError() == ZIP_OK;
}

bool ZipFixture::Tamper(const QString& aArchive)
{
    QFile file(aArchive);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    auto field = [&bytes](int aAt, int aSize) {
        qint64 value = 0;
        for (int i = aSize - 1; i >= 0; --i)
            value = (value << 8) | quint8(bytes[aAt + i]);
        return value;
    };
    // Walk the local headers (30 bytes, the name, the extra field, the
    // data) to the first entry with data, and flip a byte in its middle.
    int at = 0;
    while (at + 30 <= bytes.size() && bytes.mid(at, 4) == QByteArray("PK\x03\x04", 4)) {
        // Little-endian header fields: compressed size at 18, name length at 26, extra length at
        // 28.
        const qint64 compressed = field(at + 18, 4);
        const int data = at + 30 + int(field(at + 26, 2)) + int(field(at + 28, 2));
        if (compressed >= 4 && data + compressed <= bytes.size()) {
            // XOR with a nonzero value is sure to change the byte, and the length stays the same.
            bytes[int(data + compressed / 2)] = char(bytes[int(data + compressed / 2)] ^ 0x5A);
            // readAll() left the position at the end; writing there would append a second copy.
            file.seek(0);
            return file.write(bytes) == bytes.size();
        }
        at = int(data + compressed);
    }
    return false;
}

bool ZipFixture::WriteFile(const QString& aPath, const QByteArray& aData, bool aExecutable)
{
    if (!QDir().mkpath(QFileInfo(aPath).absolutePath()))
        return false;
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(aData) != aData.size())
        return false;
    file.close();
    if (aExecutable)
        file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther);
    return true;
}
