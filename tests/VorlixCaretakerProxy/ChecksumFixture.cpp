/*
 * Makes test files with repeatable content and works out their checksums with the md5sum and split
 * programs, so the expected values do not come from the code under test. MakeMd5x() combines
 * these: one line for the whole file, then one for each chunk.
 */
#include "ChecksumFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Failure and a successful run without output both give an empty array.
QByteArray Run(const QString& aProgram, const QStringList& aArguments)
{
    QProcess process;
    process.start(aProgram, aArguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

} // namespace

bool ChecksumFixture::WriteContent(const QString& aPath, qint64 aSize, quint32 aSeed)
{
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A zero state would stay zero through the shifts and fill the file with zeros, so seed 0
    // counts as 1. From state 1 the first round gives 270369, whose low byte is 0x21. The state
    // runs on across blocks, so with one seed a shorter file is the start of a longer one.
    quint32 state = aSeed ? aSeed : 1;
    QByteArray block(1 << 16, Qt::Uninitialized);
    qint64 left = aSize;
    while (left > 0) {
        const int n = int(qMin<qint64>(left, block.size()));
        for (int i = 0; i < n; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            block[i] = char(state & 0xff);
        }
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

QByteArray ChecksumFixture::Md5SumLine(const QString& aPath)
{
    const QFileInfo info(aPath);
    QProcess process;
    // Run inside the file's folder, so that the line carries the bare file name and no path.
    process.setWorkingDirectory(info.absolutePath());
    process.start(QStringLiteral("md5sum"), {info.fileName()});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

QByteArray ChecksumFixture::Md5Hex(const QString& aPath)
{
    return Run(QStringLiteral("md5sum"), {aPath}).left(32);
}

// Each line is hash, tab, size. Ten bytes in chunks of 4 give lines with sizes 10, 4, 4 and 2;
// empty content gives the first line only.
QByteArray ChecksumFixture::MakeMd5x(const QString& aContentPath, qint64 aChunkSize)
{
    QTemporaryDir parts;
    if (!parts.isValid())
        return QByteArray();
    const QString prefix = parts.filePath(QStringLiteral("block-"));
    if (QFileInfo(aContentPath).size() > 0) {
        QProcess split;
        // Numeric suffixes of fixed width ("block-000000", "block-000001") make the order by name
        // below the order of the chunks.
        split.start(QStringLiteral("split"), {QStringLiteral("-b"), QString::number(aChunkSize),
                                              QStringLiteral("-d"), QStringLiteral("-a"), QStringLiteral("6"),
                                              aContentPath, prefix});
        if (!split.waitForFinished(120000) || split.exitCode() != 0)
            return QByteArray();
    }

    QByteArray text = Md5Hex(aContentPath) + '\t' + QByteArray::number(QFileInfo(aContentPath).size()) + '\n';
    const QStringList names = QDir(parts.path()).entryList(QDir::Files, QDir::Name);
    if (!names.isEmpty()) {
        QStringList paths;
        for (const QString& name : names)
            paths << parts.filePath(name);
        const QList<QByteArray> lines = Run(QStringLiteral("md5sum"), paths).split('\n');
        for (int i = 0; i < names.size(); ++i) {
            // md5sum answers in the order of its arguments, so line i belongs to chunk i. If the
            // run failed, the first line is already too short.
            if (i >= lines.size() || lines.at(i).size() < 32)
                return QByteArray();
            text += lines.at(i).left(32) + '\t' + QByteArray::number(QFileInfo(paths.at(i)).size()) + '\n';
        }
    }
    return text;
}
