/*
 * Source text is searched for Qt resource names, and each name found is checked against the
 * resources built into the running program. UnderFolders() feeds files to InText() and adds the
 * file to each occurrence; Unregistered() passes the names to IsRegistered() and formats those
 * that fail. BrokenImages() goes the other way, from the registered images to whether they load.
 */
#include "ResourceNames.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

namespace ResourceNames {

QList<Occurrence> InText(const QString& aText)
{
    // ":" then "/" or a folder name and "/", and at least one character up
    // to the end of the literal, the style sheet's url() or the form's
    // element ("://" of a URL is none).
    static const QRegularExpression name(
        QStringLiteral(R"((?<=["(>])(:(?:/(?!/)|[A-Za-z_][\w.-]*/)[^"\s)<>]+))"));
    QList<Occurrence> found;
    QRegularExpressionMatchIterator it = name.globalMatch(aText);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        Occurrence occurrence;
        occurrence.line = aText.leftRef(match.capturedStart(1)).count(QLatin1Char('\n')) + 1;
        occurrence.name = match.captured(1);
        found << occurrence;
    }
    return found;
}

QList<Occurrence> UnderFolders(const QStringList& aFolders, const QStringList& aExcluded)
{
    QList<Occurrence> found;
    for (const QString& folder : aFolders) {
        // Paths are given relative to the folder's parent: for the folder "/src/app", a file reads
        // "app/x.cpp".
        const QDir base = QFileInfo(folder).dir();
        QDirIterator files(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            bool excluded = false;
            for (const QString& skip : aExcluded)
                excluded = excluded || path.startsWith(skip + QLatin1Char('/'));
            QFile file(path);
            if (excluded || !file.open(QIODevice::ReadOnly))
                continue;
            for (Occurrence occurrence : InText(QString::fromUtf8(file.readAll()))) {
                occurrence.file = base.relativeFilePath(path);
                found << occurrence;
            }
        }
    }
    return found;
}

namespace {
QStringList AllResources()
{
    QStringList all;
    // Folders are listed too, so a name with a placeholder can also match a folder.
    QDirIterator it(QStringLiteral(":/"), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        all << it.next();
    return all;
}

// ":images/x" and ":/images/x" name the same resource.
QString Rooted(const QString& aName)
{
    return aName.startsWith(QLatin1String(":/")) ? aName : QStringLiteral(":/") + aName.mid(1);
}
} // namespace

bool IsRegistered(const QString& aName)
{
    const QString name = Rooted(aName);
    static const QRegularExpression field(QStringLiteral("%\\d+"));
    if (name.contains(field)) {
        // A placeholder stands for one or more characters: ":/images/icon_%1.png" becomes a
        // pattern that ":/images/icon_3.png" meets and ":/images/icon_.png" does not. Escaping the
        // parts keeps their dots literal.
        QStringList parts = name.split(field);
        for (QString& part : parts)
            part = QRegularExpression::escape(part);
        const QRegularExpression matcher(QRegularExpression::anchoredPattern(parts.join(QStringLiteral(".+"))));
        for (const QString& resource : AllResources()) {
            if (matcher.match(resource).hasMatch())
                return true;
        }
        return false;
    }
    const QFileInfo info(name);
    // A name ending in a slash is a prefix completed at run time, so it must be a folder.
    return name.endsWith(QLatin1Char('/')) ? info.isDir() : info.exists();
}

QStringList Unregistered(const QList<Occurrence>& aOccurrences)
{
    QStringList missing;
    for (const Occurrence& occurrence : aOccurrences) {
        if (!IsRegistered(occurrence.name))
            missing << QStringLiteral("%1:%2 %3").arg(occurrence.file).arg(occurrence.line).arg(occurrence.name);
    }
    return missing;
}

QStringList BrokenImages()
{
    QStringList broken;
    QDirIterator it(QStringLiteral(":/images"), {QStringLiteral("*.png"), QStringLiteral("*.svg")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The image is really decoded, so an SVG also counts as broken when Qt's SVG image plugin
        // is absent.
        if (QImage(path).isNull())
            broken << path;
    }
    return broken;
}

} // namespace ResourceNames
