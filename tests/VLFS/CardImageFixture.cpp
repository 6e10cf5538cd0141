/*
 * Builds ext3 card images for tests, cuts them into numbered part files and reads them back with
 * the e2fsprogs tools. Populate writes a folder of files, MakeImage turns it into one image with
 * mke2fs, and Split copies that image into parts; Join goes the other way, because Debugfs, Fsck
 * and SuperblockField take a single image file. Copies keep holes as holes, so large images need
 * little disk space. Content and Bytes give fingerprints for comparing parts before and after a
 * step. Failures come back as false, -1 or an empty value, not as exceptions.
 */
#include "CardImageFixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// 1 MiB, the most that is read and compared with zeros at a time.
constexpr qint64 kChunk = 1 << 20;

// Copies the data of [aFrom, aFrom + aBytes) of aIn to aOut at aTo; holes,
// and chunks of zeros, are left as holes.
bool CopyData(int aIn, qint64 aFrom, qint64 aBytes, int aOut, qint64 aTo)
{
    QByteArray buffer(int(kChunk), Qt::Uninitialized);
    const QByteArray zeros(int(kChunk), '\0');
    const qint64 end = aFrom + aBytes;
    qint64 at = aFrom;
    while (at < end) {
        const off_t data = ::lseek(aIn, off_t(at), SEEK_DATA);
        // ENXIO means that there is no data from here to the end of the file. The rest is a hole,
        // so the copy is complete.
        if (data < 0)
            return errno == ENXIO;
        // The next data lies behind the range, for instance in the following part.
        if (data >= end)
            return true;
        // Where no hole follows, SEEK_HOLE gives the end of the file, so data up to the last byte
        // is covered too.
        const off_t hole = ::lseek(aIn, data, SEEK_HOLE);
        if (hole < 0)
            return false;
        const qint64 stop = qMin<qint64>(hole, end);
        for (qint64 position = data; position < stop;) {
            const ssize_t n = ::pread(aIn, buffer.data(), size_t(qMin(kChunk, stop - position)), off_t(position));
            // Zero means that the file ended inside a stretch reported as data, which counts as a
            // failure like a read error.
            if (n <= 0)
                return false;
            // A chunk of zeros is skipped, which is right only because the target was just
            // truncated and reads as zeros there. The target offset is relative to the range: with
            // aFrom at 4 MiB and aTo 0, data at 5 MiB goes to 1 MiB.
            if (std::memcmp(buffer.constData(), zeros.constData(), size_t(n)) != 0
                && ::pwrite(aOut, buffer.constData(), size_t(n), off_t(aTo + position - aFrom)) != n)
                return false;
            position += n;
        }
        at = stop;
    }
    return true;
}

// A file descriptor closed with the object.
struct Descriptor
{
    // Owned by the object. It is negative when the open failed; callers test for that, and the
    // destructor then closes nothing.
    int fd;
    explicit Descriptor(int aFd)
        : fd(aFd)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// O_TRUNC matters: CopyData leaves zeros unwritten, so old content would show through in a file
// that was not emptied.
int OpenForWriting(const QString& aPath)
{
    return ::open(QFile::encodeName(aPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

int OpenForReading(const QString& aPath)
{
    return ::open(QFile::encodeName(aPath).constData(), O_RDONLY | O_CLOEXEC);
}
} // namespace

CardImageFixture::CardImageFixture() = default;

// The sbin folders are tried as well, since they are often not in an ordinary user's PATH. An
// empty result makes Run return -1.
QString CardImageFixture::Tool(const QString& aName)
{
    QString found = QStandardPaths::findExecutable(aName);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(aName, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

// Returns the program's exit code, or -1 if it did not start, ran longer than two minutes or
// crashed. When it does not start or runs too long, aOutput and aErrors are left as they were.
int CardImageFixture::Run(const QString& aProgram, const QStringList& aArguments, QByteArray* aOutput,
                          QByteArray* aErrors)
{
    QProcess process;
    process.start(aProgram, aArguments);
    if (!process.waitForStarted(30000))
        return -1;
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Lets the killed process end before the QProcess object is destroyed.
        process.waitForFinished(5000);
        return -1;
    }
    if (aOutput)
        *aOutput = process.readAllStandardOutput();
    if (aErrors)
        *aErrors = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool CardImageFixture::Populate(const QString& aFolder, const QMap<QString, QByteArray>& aFiles)
{
    if (!QDir().mkpath(aFolder))
        return false;
    for (auto it = aFiles.constBegin(); it != aFiles.constEnd(); ++it) {
        const QString path = aFolder + QLatin1Char('/') + it.key();
        // A key ending in a slash stands for a folder and its bytes are ignored; this is how an
        // empty folder is made.
        if (path.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path))
                return false;
            continue;
        }
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

bool CardImageFixture::MakeImage(const QString& aImage, qint64 aBytes, int aBlockSize, const QString& aSource,
                                 const QStringList& aOptions)
{
    QFile image(aImage);
    // Resizing the emptied file gives a sparse image of aBytes. No block count is passed below, so
    // mke2fs takes the size of the file system from the file.
    if (!image.open(QIODevice::WriteOnly | QIODevice::Truncate) || !image.resize(aBytes))
        return false;
    image.close();
    // -F lets mke2fs work on a regular file without asking.
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"), QStringLiteral("ext3"),
                          QStringLiteral("-b"), QString::number(aBlockSize)};
    arguments << aOptions;
    if (!aSource.isEmpty())
        arguments << QStringLiteral("-d") << aSource;
    arguments << aImage;
    QByteArray errors;
    const int code = Run(Tool(QStringLiteral("mke2fs")), arguments, nullptr, &errors);
    if (code != 0)
        qWarning("mke2fs failed (%d): %s", code, errors.constData());
    return code == 0;
}

QStringList CardImageFixture::Split(const QString& aImage, const QString& aFolder, qint64 aStride,
                                    const QString& aPrefix)
{
    // The stride is a divisor below, so zero has to be turned away here.
    if (aStride <= 0 || !QDir().mkpath(aFolder))
        return {};
    const Descriptor image(OpenForReading(aImage));
    const qint64 size = QFileInfo(aImage).size();
    if (image.fd < 0 || size <= 0)
        return {};
    // Rounds up so that a shorter last part is counted: size 10 with stride 4 gives (10 + 3) / 4 =
    // 3 parts of 4, 4 and 2 bytes.
    const int count = int((size + aStride - 1) / aStride);
    for (int n = 0; n < count; ++n) {
        // The suffix is three upper-case hex digits: part 10 ends in 00A, part 255 in 0FF. Parts
        // builds the same names, so both have to change together.
        const QString name = aFolder + QLatin1Char('/') + aPrefix
                             + QStringLiteral("%1").arg(n, 3, 16, QLatin1Char('0')).toUpper();
        const Descriptor part(OpenForWriting(name));
        const qint64 from = n * aStride;
        const qint64 bytes = qMin(aStride, size - from);
        // ftruncate sets the exact length, as a part ending in a hole would otherwise be too short
        // and shift all that follows when joined.
        if (part.fd < 0 || !CopyData(image.fd, from, bytes, part.fd, 0) || ::ftruncate(part.fd, off_t(bytes)) != 0)
            return {};
    }
    return Parts(aFolder, aPrefix);
}

QStringList CardImageFixture::Parts(const QString& aFolder, const QString& aPrefix)
{
    QStringList parts;
    // Three hex digits allow 4096 names, 000 to FFF. The list ends at the first number without a
    // file.
    for (int n = 0; n < 4096; ++n) {
        const QString path = aFolder + QLatin1Char('/') + aPrefix
                             + QStringLiteral("%1").arg(n, 3, 16, QLatin1Char('0')).toUpper();
        if (!QFileInfo::exists(path))
            break;
        parts << path;
    }
    return parts;
}

bool CardImageFixture::Join(const QStringList& aParts, const QString& aJoined)
{
    const Descriptor joined(OpenForWriting(aJoined));
    if (joined.fd < 0)
        return false;
    qint64 at = 0;
    for (const QString& path : aParts) {
        const Descriptor part(OpenForReading(path));
        const qint64 size = QFileInfo(path).size();
        if (part.fd < 0 || !CopyData(part.fd, 0, size, joined.fd, at))
            return false;
        // Advances by the full size, holes included: parts of 4, 4 and 2 bytes land at 0, 4 and 8.
        at += size;
    }
    return ::ftruncate(joined.fd, off_t(at)) == 0;
}

// The paths and times are hashed too, so rewriting a part with the same bytes may change the
// result, and the same parts in another folder give another one. Use Bytes to compare what the
// image holds.
QByteArray CardImageFixture::Content(const QStringList& aParts)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& path : aParts) {
        // Large (sparse) parts count by size and time of last change.
        const QFileInfo info(path);
        hash.addData(path.toUtf8());
        hash.addData(QByteArray::number(info.size()) + ' '
                     + QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
        QFile part(path);
        if (info.size() <= 64 * 1024 * 1024 && part.open(QIODevice::ReadOnly))
            hash.addData(&part);
    }
    return hash.result().toHex();
}

QByteArray CardImageFixture::Bytes(const QStringList& aParts, const QList<QPair<qint64, int>>& aIgnored)
{
    // The image in windows of 64 KiB at fixed offsets: a window holding any
    // byte other than zero counts with its offset and its bytes, one of zeros
    // (a hole, or data of zeros) not at all.
    constexpr qint64 kWindow = 64 * 1024;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray window(int(kWindow), Qt::Uninitialized);
    const QByteArray zeros(int(kWindow), '\0');
    qint64 base = 0;
    for (const QString& path : aParts) {
        const Descriptor part(OpenForReading(path));
        const qint64 size = QFileInfo(path).size();
        if (part.fd < 0)
            return QByteArray("unreadable ") + path.toUtf8();
        // The size of each part counts, so zeros added at the end are noticed even though windows
        // of zeros are left out.
        hash.addData(QByteArray::number(size) + '\n');
        qint64 at = 0;
        while (at < size) {
            const off_t data = ::lseek(part.fd, off_t(at), SEEK_DATA);
            if (data < 0 || data >= size)
                break;
            const off_t hole = ::lseek(part.fd, data, SEEK_HOLE);
            if (hole < 0)
                break;
            // Whole windows of the part from the one that holds the data on.
            for (qint64 start = data / kWindow * kWindow; start < hole; start += kWindow) {
                // The last window of a part may be shorter; the fill below keeps its remainder
                // zero, so that comparing and hashing the full 64 KiB is well defined.
                const qint64 length = qMin(kWindow, size - start);
                window.fill('\0');
                if (::pread(part.fd, window.data(), size_t(length), off_t(start)) != length)
                    return QByteArray("unreadable ") + path.toUtf8();
                for (const QPair<qint64, int>& range : aIgnored) {
                    // The ignored ranges are offsets in the joined image, hence the base. They are
                    // cut to this window: bytes 1072 to 1075 are blanked in the first window and
                    // touch no other.
                    const qint64 from = qMax(range.first, base + start);
                    const qint64 to = qMin(range.first + range.second, base + start + length);
                    if (from < to)
                        std::memset(window.data() + (from - base - start), 0, size_t(to - from));
                }
                if (std::memcmp(window.constData(), zeros.constData(), size_t(kWindow)) != 0) {
                    hash.addData(QByteArray::number(base + start) + ':');
                    hash.addData(window);
                }
            }
            // Goes on at the next window border, since the window holding the hole's start is
            // already done: a hole at 5000 continues at 65536. Otherwise data after a small hole
            // would bring the same window in twice.
            at = (hole + kWindow - 1) / kWindow * kWindow;
        }
        base += size;
    }
    return hash.result().toHex();
}

// Meant for the aIgnored argument of Bytes, so that images differing only in their last write or
// check time compare equal. The offsets are 1072 and 1088 in the joined image.
QList<QPair<qint64, int>> CardImageFixture::CheckTimes()
{
    // The superblock begins at byte 1024: s_wtime at 0x30, s_lastcheck at
    // 0x40, four bytes each.
    return {{1024 + 0x30, 4}, {1024 + 0x40, 4}};
}

// The exit code is dropped; the output is empty if debugfs could not be started.
QByteArray CardImageFixture::Debugfs(const QString& aImage, const QString& aRequest)
{
    QByteArray output;
    Run(Tool(QStringLiteral("debugfs")), {QStringLiteral("-R"), aRequest, aImage}, &output);
    return output;
}

// -f checks even a file system marked clean, and -n opens it read-only and answers no to every
// question, so the image is not changed. An exit code of 0 means no errors.
int CardImageFixture::Fsck(const QString& aImage, QByteArray* aReport)
{
    QByteArray output;
    QByteArray errors;
    const int code = Run(Tool(QStringLiteral("e2fsck")), {QStringLiteral("-fn"), aImage}, &output, &errors);
    if (aReport)
        *aReport = output + errors;
    return code;
}

qint64 CardImageFixture::SuperblockField(const QString& aImage, const QString& aField)
{
    QByteArray output;
    Run(Tool(QStringLiteral("dumpe2fs")), {QStringLiteral("-h"), aImage}, &output);
    // The colon makes the whole field name match: "Block" does not find the line "Block count:".
    const QByteArray key = aField.toUtf8() + ':';
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().toLongLong();
    }
    // No such line, or no output at all. A value that is not a plain number gives 0 instead.
    return -1;
}

QString CardImageFixture::MakeCard(const QMap<QString, QByteArray>& aFiles, qint64 aBytes, qint64 aStride,
                                   int aBlockSize, const QString& aName)
{
    const QString source = FilePath(aName + QStringLiteral(".content"));
    const QString image = FilePath(aName + QStringLiteral(".img"));
    if (!Populate(source, aFiles) || !MakeImage(image, aBytes, aBlockSize, source))
        return QString();
    const QStringList parts = Split(image, FilePath(aName), aStride);
    // Only the parts are needed from here on; Joined builds a whole image again from the same
    // aName.
    QFile::remove(image);
    // The first part's path, or an empty string when Split returned no parts.
    return parts.value(0);
}

QString CardImageFixture::Joined(const QString& aName)
{
    const QString joined = FilePath(aName + QStringLiteral(".joined"));
    return Join(Parts(FilePath(aName)), joined) ? joined : QString();
}

QMap<QString, QByteArray> CardImageFixture::LargeCardFiles()
{
    // 7 folders of 100 files make 700 small files, from 000/f00.txt to 006/f99.txt, each with a
    // text of its own.
    QMap<QString, QByteArray> files;
    for (int folder = 0; folder < 7; ++folder) {
        for (int i = 0; i < 100; ++i) {
            const QString name =
                QStringLiteral("%1/f%2.txt").arg(folder, 3, 10, QLatin1Char('0')).arg(i, 2, 10, QLatin1Char('0'));
            files.insert(name, QStringLiteral("file %1 of folder %2\n").arg(i).arg(folder).toUtf8());
        }
    }
    return files;
}

QString CardImageFixture::MakeLargeCard(const QMap<QString, QByteArray>& aFiles, qint64 aBytes, qint64 aStride,
                                        const QString& aName)
{
    QMap<QString, QByteArray> files = LargeCardFiles();
    // A file of the caller replaces a generated one of the same name.
    for (auto it = aFiles.constBegin(); it != aFiles.constEnd(); ++it)
        files.insert(it.key(), it.value());
    const QString source = FilePath(aName + QStringLiteral(".content"));
    const QString image = FilePath(aName + QStringLiteral(".img"));
    // -N asks for 768 inodes. The generated files and folders take 707 of them and ext3 reserves
    // some more, so only a few are left for aFiles.
    if (!Populate(source, files)
        || !MakeImage(image, aBytes, 4096, source, {QStringLiteral("-N"), QStringLiteral("768")}))
        return QString();
    const QStringList parts = Split(image, FilePath(aName), aStride);
    QFile::remove(image);
    return parts.value(0);
}

// The same size and seed give the same bytes on every run, so a test can work out the expected
// content again instead of storing it.
QByteArray PatternBytes(int aSize, int aSeed)
{
    QByteArray bytes(aSize, Qt::Uninitialized);
    // Unsigned arithmetic wraps by definition. The 1 keeps the state from starting at zero for
    // seed 0, whose first byte is 0xC6 (state 0x41C67EA6 shifted right by 16).
    quint32 state = quint32(aSeed) * 2654435761u + 1;
    for (int i = 0; i < aSize; ++i) {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after a short
        // period.
        bytes[i] = char(state >> 16);
    }
    return bytes;
}
