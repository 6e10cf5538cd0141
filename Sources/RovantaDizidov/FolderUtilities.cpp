/*
 * Makes the runtime folder through UserTempFolder and reads the application's version out of a
 * property list. The version is found by walking the XML as a stream and counting element depth,
 * so that only entries of the top dictionary are considered. Failures come back as empty values.
 */
#include "FolderUtilities.h"

#include "ApplicationShell.h"
#include "BoundedXmlReader.h"
#include "SystemConfig.h"
#include "UserTempFolder.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

QString FolderUtilities::CreateTempFolder(const QByteArray& aName, QString* aError)
{
    QString error;
    const QString path = UserTempFolder::CreateRuntime(QString::fromUtf8(aName), &error);
    if (path.isEmpty()) {
        Platform::ApplicationShell::Create()->Console(
            QStringLiteral("CreateTempFolder: %1: %2").arg(QString::fromUtf8(aName), error));
    }
    // Written on success too, so text left in the caller's string by an earlier call does not
    // survive.
    if (aError)
        *aError = error;
    return path;
}

QByteArray FolderUtilities::ApplicationVersionFromInfo()
{
    return VersionFromInfoFile(QDir(SystemConfig::GetApplicationPath()).filePath(QStringLiteral("Info.plist")));
}

QByteArray FolderUtilities::VersionFromInfoFile(const QString& aPath)
{
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // The property list's top dictionary: <key>name</key> followed by its
    // value element.
    BoundedXmlReader reader(&file);
    int depth = 0;
    bool versionKeyFollows = false;
    // A parse error also ends the loop, since atEnd() then turns true, and the result is empty.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            // plist (1) > dict (2) > key or value (3)
            if (depth == 3) {
                const QString name = reader.name().toString();
                if (name == QLatin1String("key")) {
                    // Set anew at each key, so the flag speaks only for the value directly after
                    // it.
                    versionKeyFollows = reader.readElementText() == QLatin1String("CFBundleShortVersionString");
                    // readElementText() has already consumed the closing tag, which the loop
                    // therefore never sees; without this step the depth would stay at 3 and the
                    // value would be counted as 4.
                    --depth;
                } else if (versionKeyFollows) {
                    // A version entry of another type, such as an integer, gives an empty result.
                    if (name != QLatin1String("string"))
                        return QByteArray();
                    return reader.readElementText().trimmed().toUtf8();
                }
            }
        } else if (reader.isEndElement()) {
            --depth;
        }
    }
    return QByteArray();
}
