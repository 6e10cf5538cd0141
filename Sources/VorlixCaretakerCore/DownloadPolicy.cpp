/*
 * Decides by text alone, without touching the files, which URLs may be requested and which file
 * names may be written. MayWritePath splits a path and hands it to MayWrite, which checks the name
 * first and then the program's own files.
 */
#include "DownloadPolicy.h"

#include "SystemConfig.h"

#include <QDir>
#include <QFileInfo>

namespace
{
const char* const kOwnFiles[] = {"prefs.ini", "Configuration.xml", "appdata.bin", "Log.txt",
                                 "Logs",      "Updates",           "cache"};

// Brings two spellings of a folder to one form for comparison, so "/d/x/../y/" and "/d/y" are
// equal. An empty folder stands for the current directory.
QString CleanFolder(const QString& aFolder)
{
    return QDir::cleanPath(QFileInfo(aFolder.isEmpty() ? QStringLiteral(".") : aFolder).absoluteFilePath());
}
} // namespace

bool DownloadPolicy::IsFetchable(const QUrl& aUrl)
{
    const QString scheme = aUrl.scheme().toLower();
    return aUrl.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !aUrl.host().isEmpty();
}

bool DownloadPolicy::IsPlainName(const QString& aName)
{
    return !aName.isEmpty() && aName != QLatin1String(".") && aName != QLatin1String("..")
        && !aName.contains(QLatin1Char('/')) && !aName.contains(QLatin1Char('\\')) && !aName.contains(QChar(0));
}

bool DownloadPolicy::MayWrite(const QString& aFolder, const QString& aName, QString* aWhy)
{
    if (!IsPlainName(aName)) {
        if (aWhy)
            *aWhy = QStringLiteral("\"%1\" is not a plain file name").arg(aName);
        return false;
    }
    // The reserved names count only in the user data folder; elsewhere "cache" is an ordinary
    // name.
    if (CleanFolder(aFolder) == CleanFolder(SystemConfig::GetUserDataPath())) {
        for (const char* own : kOwnFiles) {
            if (aName.compare(QLatin1String(own), Qt::CaseInsensitive) == 0) {
                if (aWhy)
                    *aWhy = QStringLiteral("\"%1\" is one of the program's own files").arg(aName);
                return false;
            }
        }
    }
    return true;
}

bool DownloadPolicy::MayWritePath(const QString& aPath, QString* aWhy)
{
    const int slash = aPath.lastIndexOf(QLatin1Char('/'));
    // "a.png" gives an empty folder, "/a.png" gives "/" and "/d/a.png" gives "/d". A path ending
    // in a slash has an empty name and is refused.
    const QString folder = slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : aPath.left(slash);
    return MayWrite(folder, aPath.mid(slash + 1), aWhy);
}
