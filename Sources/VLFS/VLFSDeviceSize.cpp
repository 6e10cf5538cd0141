/*
 * Adds up the sizes of consecutive part files until one is missing, is not exactly full or has no
 * hexadecimal suffix, then turns the sum into a block count.
 */
#include "VLFSDeviceSize.h"

#include <QFile>
#include <QFileInfo>

#include <ext2fs/ext2_err.h>

namespace {
constexpr qint64 kFullPart = Q_INT64_C(0x80000000);
constexpr int kMaxParts = 256;
} // namespace

extern "C" int32_t vlfs_get_device_size(const char* fileName, int32_t blockSize, uint64_t* blockCount)
{
    if (blockSize < 1)
        return int32_t(EXT2_ET_UNEXPECTED_BLOCK_SIZE);
    if (!fileName)
        return int32_t(EXT2_ET_BAD_DEVICE_NAME);

    int32_t result = int32_t(EXT2_ET_BAD_DEVICE_NAME);
    qint64 total = 0;
    QString name = QFile::decodeName(fileName);
    for (int parts = 1;; ++parts) {
        const QFileInfo part(name);
        if (!part.exists() || !part.isFile())
            break;
        total += part.size();
        result = 0;
        if (part.size() != kFullPart || parts >= kMaxParts)
            break;
        bool isNumber = false;
        const int number = part.suffix().toInt(&isNumber, 16);
        if (!isNumber)
            break;
        // The suffix is read and written in base 16, so "VORLIX.009" is followed by "VORLIX.00A"
        // and "VORLIX.00F" by "VORLIX.010". toUpper applies to the digits alone; the base name
        // keeps its case.
        name = part.path() + QLatin1Char('/') + part.completeBaseName() + QLatin1Char('.')
               + QStringLiteral("%1").arg(number + 1, 3, 16, QLatin1Char('0')).toUpper();
    }
    if (total > 0 && blockCount)
        *blockCount = uint64_t(uint32_t(total / blockSize));
    return result;
}
