#include "CardImageFixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

CardImageFixture::CardImageFixture() = default;

QString CardImageFixture::Tool(const QString& aName)
{
    QString found = QStandardPaths::findExecutable(aName);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(aName, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

int CardImageFixture::Run(const QString& aProgram, const QStringList& aArguments, QByteArray* aOutput,
                          QByteArray* aErrors)
{
    QProcess process;
    process.start(aProgram, aArguments);
    if (!process.waitForStarted(30000))
        return -1;
    if (!process.waitForFinished(120000)) {
        process.kill();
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

bool CardImageFixture::MakeImage(const QString& aImage, qint64 aBytes, int aBlockSize, const QString& aSource)
{
    QFile image(aImage);
    if (!image.open(QIODevice::WriteOnly | QIODevice::Truncate) || !image.resize(aBytes))
        return false;
    image.close();
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"), QStringLiteral("ext3"),
                          QStringLiteral("-b"), QString::number(aBlockSize)};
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
    if (!QDir().mkpath(aFolder))
        return {};
    const QString prefix = aFolder + QLatin1Char('/') + aPrefix;
    if (Run(QStringLiteral("split"), {QStringLiteral("-b"), QString::number(aStride), QStringLiteral("-a"),
                                      QStringLiteral("3"), QStringLiteral("-x"), aImage, prefix})
        != 0)
        return {};
    // split writes lower-case hexadecimal suffixes; the parts' names carry
    // upper-case ones.
    const QDir folder(aFolder);
    const QStringList written = folder.entryList({aPrefix + QLatin1Char('*')}, QDir::Files, QDir::Name);
    for (const QString& name : written) {
        const QString upper = name.left(name.size() - 3) + name.right(3).toUpper();
        if (upper != name && !QFile::rename(folder.filePath(name), folder.filePath(upper)))
            return {};
    }
    return Parts(aFolder, aPrefix);
}

QStringList CardImageFixture::Parts(const QString& aFolder, const QString& aPrefix)
{
    QStringList parts;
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
    QFile joined(aJoined);
    if (!joined.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const QString& path : aParts) {
        QFile part(path);
        if (!part.open(QIODevice::ReadOnly))
            return false;
        while (!part.atEnd()) {
            const QByteArray chunk = part.read(1 << 20);
            if (joined.write(chunk) != chunk.size())
                return false;
        }
    }
    return true;
}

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

QByteArray CardImageFixture::Debugfs(const QString& aImage, const QString& aRequest)
{
    QByteArray output;
    Run(Tool(QStringLiteral("debugfs")), {QStringLiteral("-R"), aRequest, aImage}, &output);
    return output;
}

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
    const QByteArray key = aField.toUtf8() + ':';
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().toLongLong();
    }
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
    QFile::remove(image);
    return parts.value(0);
}

QString CardImageFixture::Joined(const QString& aName)
{
    const QString joined = FilePath(aName + QStringLiteral(".joined"));
    return Join(Parts(FilePath(aName)), joined) ? joined : QString();
}

QByteArray PatternBytes(int aSize, int aSeed)
{
    QByteArray bytes(aSize, Qt::Uninitialized);
    quint32 state = quint32(aSeed) * 2654435761u + 1;
    for (int i = 0; i < aSize; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = char(state >> 16);
    }
    return bytes;
}
