#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>

// The download cache's folder and the names of its files:
//   content<N>, response<N>      the body and the response headers of item N
//   ...<N>.md5x, ...<N>.md5      the same of its checksum file
//   cache-status.xml(.tmp)       the item list (CacheStatusDocument)
// One rule tells the cache's own files from others (SystemConfig::
// FileIsCacheFile); nothing else in the folder is ever deleted.
//
// The path changes on the main thread (the user moves the cache) and is read
// by the relay's threads: every function here is safe on any thread and
// hands out copies.
class VORLIXCARETAKERPROXY_EXPORT CacheDirectory
{
public:
    QString Path() const;
    void SetPath(const QString& aPath);

    QString ContentPath(int aIndex) const;
    QString ResponsePath(int aIndex) const;
    QString StatusFile(bool aTemporary) const;
    // ".md5x" or ".md5" when the URL names a checksum file, else empty.
    static QString ChecksumSuffix(const QString& aUrl);
    static bool IsCacheFileName(const QString& aFileName);
    static bool IsStatusFileName(const QString& aFileName);

    // The regular, visible files of the folder, unsorted; empty when it
    // cannot be listed.
    QStringList Files() const;
    // Deletes the files of item N and of its checksum file; a file that
    // cannot be deleted stays.
    void RemoveItemFiles(int aIndex) const;
    QByteArray ReadResponse(int aIndex) const;

private:
    mutable std::mutex iMutex;
    QString iPath;
};
