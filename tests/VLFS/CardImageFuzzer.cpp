// libFuzzer target: a card image of any geometry and content, mounted through
// the card library, its folders walked, its files read and, on a read-write
// mount, changed. Every input must end with an answer (a refusal or a
// result): a crash, a sanitizer report or a hang is a finding.
//
// An input describes the image compactly, so that a card of some MiB fits in
// a few KiB of input:
//   bytes 0-3   the image size, little-endian, taken modulo 4 MiB (at least
//               1 KiB)
//   bytes 4-5   the part size in KiB, little-endian
//   bytes 6-7   bytes added to the part size, little-endian, taken modulo
//               1024; the sum taken modulo the image size (0: one part)
//   byte 8      bit 0 set: mounted read-write
//   then chunks until the end: offset (4 bytes, little-endian, taken modulo
//   the image size), length (2 bytes, little-endian) and that many bytes,
//   written over an image of zeros (cut at its end).
// The image is split into parts of the part size, "VORLIX.000" onwards (at
// most 257, one more than a card may have), in a temporary folder ($TMPDIR;
// a memory file system is fastest).
//
// One mutation in four changes the geometry (the part size in KiB, the
// bytes added to it, or the mode) instead of bytes anywhere: in an input of
// some KiB, libFuzzer's own mutations would hardly ever reach the header.
#include "VLFSDir.h"
#include "VLFSFile.h"
#include "VLFSFileInfo.h"
#include "VLFSFileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <random>

namespace
{
constexpr quint32 kMaxImage = 4 * 1024 * 1024;
constexpr int kMaxParts = 257;

quint32 Le32(const uint8_t* aAt)
{
    return quint32(aAt[0]) | quint32(aAt[1]) << 8 | quint32(aAt[2]) << 16 | quint32(aAt[3]) << 24;
}

QString PartName(int aNumber)
{
    return QStringLiteral("VORLIX.") + QString::number(aNumber, 16).toUpper().rightJustified(3, QLatin1Char('0'));
}

// Writes the parts of the image; the first part's path.
QString WriteParts(const QString& aFolder, const QByteArray& aImage, quint32 aStride)
{
    QDir folder(aFolder);
    for (const QString& old : folder.entryList(QDir::Files))
        folder.remove(old);
    const int parts = int(qMin<quint64>(kMaxParts, (quint64(aImage.size()) + aStride - 1) / aStride));
    for (int i = 0; i < parts; ++i) {
        QFile part(folder.filePath(PartName(i)));
        if (!part.open(QIODevice::WriteOnly))
            return QString();
        part.write(aImage.constData() + qint64(i) * aStride,
                   qMin<qint64>(aStride, aImage.size() - qint64(i) * aStride));
    }
    return folder.filePath(PartName(0));
}

// Every folder to a bounded depth, every file read to a bounded size.
int Walk(const QString& aFolder, int aDepth, int aSeen)
{
    if (aDepth > 6 || aSeen > 2000)
        return 0;
    const QList<VLFSFileInfo> entries = VLFSDir(aFolder, VLFS::ReadMode).entryList();
    int seen = entries.size();
    for (const VLFSFileInfo& entry : entries) {
        const QString name = entry.GetFilename();
        if (name == QLatin1String(".") || name == QLatin1String("..") || aSeen + seen > 2000)
            continue;
        const QString path = aFolder + QLatin1Char('/') + name;
        if (entry.isDir()) {
            seen += Walk(path, aDepth + 1, aSeen + seen);
            continue;
        }
        const VLFSFileInfo record(path);
        VLFSFile file(path, VLFS::ReadMode);
        if (!file.open(VLFS::ReadMode))
            continue;
        char chunk[16384];
        quint32 count = 0;
        for (int i = 0; i < 8 && file.read(chunk, sizeof(chunk), count) && count > 0; ++i) {
        }
        file.seek(quint64(record.size()) + 5, 0);
        file.read(chunk, 16, count);
        file.close();
    }
    return seen;
}

// Changes a read-write card: each may fail, none may crash.
void Change(const QString& aVolume)
{
    VLFSFile created(aVolume + QStringLiteral("fuzz/new.txt"), VLFS::WriteMode);
    if (created.open(VLFS::WriteMode)) {
        static const char kBytes[9000] = {'x'};
        quint32 count = 0;
        created.write(kBytes, sizeof(kBytes), count);
        created.close();
    }
    const QList<VLFSFileInfo> entries = VLFSDir(aVolume.left(aVolume.size() - 1), VLFS::ReadMode).entryList();
    for (const VLFSFileInfo& entry : entries) {
        const QString name = entry.GetFilename();
        if (entry.isDir() || name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        VLFSFile file(aVolume + name, VLFS::WriteMode);
        file.setSize(10);
        file.rename(aVolume + name + QStringLiteral(".old"));
        file.remove();
        break;
    }
    VLFSDir made(aVolume + QStringLiteral("made/here"), VLFS::WriteMode);
    made.create();
    made.remove();
}
} // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* aData, size_t aSize, size_t aMaxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* aData, size_t aSize, size_t aMaxSize, unsigned int aSeed)
{
    std::minstd_rand random(aSeed);
    if (aSize < 9 || random() % 4 != 0)
        return LLVMFuzzerMutate(aData, aSize, aMaxSize);
    switch (random() % 4) {
    case 0: {
        // Near the current part size, or anywhere.
        const quint32 kib = quint32(aData[4]) | quint32(aData[5]) << 8;
        const quint32 changed = random() % 2 ? kib + random() % 9 - 4 : random() % 4096;
        aData[4] = uint8_t(changed);
        aData[5] = uint8_t(changed >> 8);
        break;
    }
    case 1: {
        const quint32 bytes = random() % 2 ? 0 : random() % 1024;
        aData[6] = uint8_t(bytes);
        aData[7] = uint8_t(bytes >> 8);
        break;
    }
    case 2:
        aData[8] ^= 1;
        break;
    default:
        return LLVMFuzzerMutate(aData, aSize, aMaxSize);
    }
    return aSize;
}

extern "C" int LLVMFuzzerInitialize(int* aArgc, char*** aArgv)
{
    static QCoreApplication application(*aArgc, *aArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 9)
        return 0;
    static QTemporaryDir folder;
    if (!folder.isValid())
        return 0;
    const quint32 imageSize = qMax<quint32>(1024, Le32(aData) % kMaxImage);
    // In KiB and bytes, so that a change of the size in KiB keeps it a whole
    // number of KiB, as most cards' part sizes are (whole blocks or not).
    quint32 stride = ((quint32(aData[4]) | quint32(aData[5]) << 8) * 1024
                      + (quint32(aData[6]) | quint32(aData[7]) << 8) % 1024)
                     % imageSize;
    if (stride == 0)
        stride = imageSize;
    const bool readWrite = aData[8] & 1;
    QByteArray image(int(imageSize), '\0');
    for (size_t at = 9; at + 6 <= aSize;) {
        const quint32 offset = Le32(aData + at) % imageSize;
        const size_t length = qMin<size_t>(size_t(aData[at + 4]) | size_t(aData[at + 5]) << 8, aSize - at - 6);
        std::memcpy(image.data() + offset, aData + at + 6, qMin<size_t>(length, imageSize - offset));
        at += 6 + length;
    }
    const QString first = WriteParts(folder.path(), image, stride);
    if (first.isEmpty())
        return 0;
    VLFSFileSystem* table = VLFSFileSystem::GetInstance();
    QString volume;
    if (!table->MountEXT3(first, volume, !readWrite))
        return 0;
    Walk(volume.left(volume.size() - 1), 0, 0);
    if (readWrite)
        Change(volume);
    table->UnmountEXT3(volume, false);
    return 0;
}
