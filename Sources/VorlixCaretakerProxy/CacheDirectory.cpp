/*
 * Builds the names of the cache's files from one folder path and lists, reads and deletes them.
 * The path is reached through Path() and SetPath(), which hold iMutex just for the copy, so no
 * lock is held during file access.
 */
#include "CacheDirectory.h"

#include "SystemConfig.h"

#include <QDir>
#include <QFile>

QString CacheDirectory::Path() const
{
    std::lock_guard<std::mutex> lock(iMutex);
    return iPath;
}

void CacheDirectory::SetPath(const QString& aPath)
{
    std::lock_guard<std::mutex> lock(iMutex);
    iPath = aPath;
}

QString CacheDirectory::ContentPath(int aIndex) const
{
    return QDir(Path()).filePath(QStringLiteral("content%1").arg(aIndex));
}

QString CacheDirectory::ResponsePath(int aIndex) const
{
    return Path() + QLatin1Char('/') + QStringLiteral("response%1").arg(aIndex);
}

QString CacheDirectory::StatusFile(bool aTemporary) const
{
    return Path() + QLatin1Char('/')
           + (aTemporary ? QStringLiteral("cache-status.xml.tmp") : QStringLiteral("cache-status.xml"));
}

QString CacheDirectory::ChecksumSuffix(const QString& aUrl)
{
    // The comparison is case-sensitive and looks at the very end of the URL: "a.md5x" gives
    // ".md5x", while "a.MD5" or "a.md5?x=1" gives an empty string.
    if (aUrl.endsWith(QLatin1String(".md5x")))
        return QStringLiteral(".md5x");
    if (aUrl.endsWith(QLatin1String(".md5")))
        return QStringLiteral(".md5");
    return QString();
}

bool CacheDirectory::IsCacheFileName(const QString& aFileName)
{
    return SystemConfig::FileIsCacheFile(aFileName);
}

bool CacheDirectory::IsStatusFileName(const QString& aFileName)
{
    // Ignores case, unlike ChecksumSuffix(), and does not match the temporary file's name.
    return aFileName.compare(QLatin1String("cache-status.xml"), Qt::CaseInsensitive) == 0;
}

QStringList CacheDirectory::Files() const
{
    return QDir(Path()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
}

void CacheDirectory::RemoveItemFiles(int aIndex) const
{
    // For item 7 this covers content7 and response7, each bare, with ".md5" and with ".md5x".
    // Files that do not exist are simply passed over.
    const QString content = ContentPath(aIndex);
    const QString response = ResponsePath(aIndex);
    QFile::remove(content);
    QFile::remove(response);
    QFile::remove(content + QStringLiteral(".md5"));
    QFile::remove(response + QStringLiteral(".md5"));
    QFile::remove(content + QStringLiteral(".md5x"));
    QFile::remove(response + QStringLiteral(".md5x"));
}

QByteArray CacheDirectory::ReadResponse(int aIndex) const
{
    QFile file(ResponsePath(aIndex));
    // A file that cannot be opened gives the same empty result as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
