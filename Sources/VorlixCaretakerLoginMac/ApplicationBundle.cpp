/*
 * Maps between an application folder, the program inside it and the folder's URL. Executable takes
 * the program's name from Info.plist with a streaming XML reader and builds a path under
 * Contents/MacOS, without checking that the file exists. BundleOfExecutable goes the other way by
 * path text alone. No state is kept between calls.
 */
#include "ApplicationBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {
// The text of CFBundleExecutable in the property list's top dictionary.
QString ExecutableName(const QString& aInfoPlist)
{
    QFile file(aInfoPlist);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return QString();
    QXmlStreamReader reader(&file);
    int depth = 0;
    bool wanted = false;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isEndElement()) {
            --depth;
            continue;
        }
        if (!reader.isStartElement())
            continue;
        ++depth;
        if (depth != 3) // plist > dict > key or value
            continue;
        const bool isKey = reader.name() == QLatin1String("key");
        const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
        // readElementText has already consumed the end tag, so the level is taken back here; the
        // end-element branch above will not see that tag.
        --depth;
        if (wanted)
            return reader.name() == QLatin1String("string") ? text : QString();
        // Carried to the next element at this depth: after the key CFBundleExecutable that element
        // is the value, and it ends the search whatever its type.
        wanted = isKey && text == QLatin1String("CFBundleExecutable");
    }
    return QString();
}
} // namespace

QString ApplicationBundle::Executable(const QString& aBundlePath)
{
    if (!QFileInfo(aBundlePath).isDir())
        return QString();
    QString name = ExecutableName(aBundlePath + QStringLiteral("/Contents/Info.plist"));
    if (name.isEmpty()) {
        name = QFileInfo(aBundlePath).fileName();
        if (name.endsWith(QLatin1String(".app")))
            name.chop(4);
    }
    // The name becomes a single path component, so a slash or a dot name, which would point
    // elsewhere than to a file directly in Contents/MacOS, is refused.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return QDir::cleanPath(aBundlePath) + QStringLiteral("/Contents/MacOS/") + name;
}

QString ApplicationBundle::BundleOfExecutable(const QString& aProgramPath)
{
    const QString path = QDir::cleanPath(aProgramPath);
    if (!QDir::isAbsolutePath(path))
        return QString();
    // Three steps up by text: for /a/B.app/Contents/MacOS/sub/B the first gives a folder named
    // "sub", not "MacOS", so the result is empty.
    const QString macOS = QFileInfo(path).path();
    const QString contents = QFileInfo(macOS).path();
    const QString bundle = QFileInfo(contents).path();
    if (QFileInfo(macOS).fileName() != QLatin1String("MacOS") || QFileInfo(contents).fileName() != QLatin1String("Contents")
        || !bundle.endsWith(QLatin1String(".app")))
        return QString();
    return bundle;
}

QUrl ApplicationBundle::FolderUrl(const QString& aBundlePath)
{
    QString path = QDir::cleanPath(aBundlePath);
    // cleanPath drops a trailing slash except on the root, so one is added only where it is
    // missing.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return QUrl::fromLocalFile(path);
}
