// The download cache's queries for the relay (safe on the relay's threads)
// and the installer copy, and the removal of items.
#include "DownloadFileCache.h"

#include "CachedItem.h"
#include "CheckedContentFile.h"
#include "Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Queries for the relay and the installer copy
// ---------------------------------------------------------------------------

QFile* DownloadFileCache::GetCachedData(const QString& aUrl, bool aServeIncomplete)
{
    // The mutex is recursive, so GetContentData can take it again while it is held here. The item
    // found complete is therefore still the item whose file is opened.
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    const CachedItem* item = GetCachedItem(aUrl);
    if (!item || (!item->IsComplete() && !aServeIncomplete))
        return nullptr;
    return GetContentData(aUrl);
}

// Returns an open file that nothing here keeps hold of, so the caller must delete it. The result
// is null when the URL has no item or when its content file cannot be opened.
QFile* DownloadFileCache::GetContentData(const QString& aUrl)
{
    // Opened and measured under the lock: the item's readable length and
    // the file's size then belong together (a download starts writing
    // unchecked bytes only after taking the lock, ExcludeReaders), and the
    // file ends there for good, whatever is written to it later.
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    const CachedItem* item = GetCachedItem(aUrl);
    if (!item)
        return nullptr;
    CheckedContentFile* file = new CheckedContentFile(GetContentDataFilePath(item->Index()));
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return nullptr;
    }
    // The qualified QFile::size() asks for the real size on disk, whatever CheckedContentFile
    // itself reports. ReadableLength needs that size to work out the limit set here.
    file->SetLimit(item->ReadableLength(file->QFile::size()));
    return file;
}

// The result 0 stands both for an unknown URL and for a download that is not complete yet. A 404,
// for example, is reported once the item is complete and reads as 0 until then.
int DownloadFileCache::StatusCode(const QString& aUrl) const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    const CachedItem* item = GetCachedItem(aUrl);
    return item && item->IsComplete() ? item->StatusCode() : 0;
}

// An item counts as soon as it exists, whatever its completeness or status.
bool DownloadFileCache::InPackageDownloadList(const QString& aUrl)
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    return GetCachedItem(aUrl) != nullptr;
}

// Tells whether the item's download ended in an error to pass on. aStatus is written only when the
// result is true. Unlike StatusCode(), this does not ask whether the item is complete. A status of
// 502 gives "502 Bad Gateway", while 503 is not among the cases and leaves the answer to
// HasBadRequestError().
bool DownloadFileCache::DizidovionRefused(const QString& aUrl, QString& aStatus)
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    const CachedItem* item = GetCachedItem(aUrl);
    if (!item)
        return false;
    const int status = item->StatusCode();
    switch (status) {
    case 500: aStatus = QStringLiteral("%1 Internal Server Error").arg(500); return true;
    case 501: aStatus = QStringLiteral("%1 Not Implemented").arg(501); return true;
    case 502: aStatus = QStringLiteral("%1 Bad Gateway").arg(502); return true;
    case 504: aStatus = QStringLiteral("%1 Gateway Timed Out").arg(504); return true;
    case 505: aStatus = QStringLiteral("%1 HTTP Version Not Supported").arg(505); return true;
    default: break;
    }
    // Asked after the switch, so one of the server errors above takes precedence over the 400.
    if (item->HasBadRequestError()) {
        aStatus = QStringLiteral("400 Bad Request");
        return true;
    }
    return false;
}

// Gives a bare path, without the read limit that GetContentData sets on its file. The lock ends
// with the call, so the item may be gone by the time the path is used. An empty string means there
// is no item, or an incomplete one that the caller did not ask for.
QString DownloadFileCache::GetCachedDataFilePath(const QString& aUrl, bool aServeIncomplete)
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    const CachedItem* item = GetCachedItem(aUrl);
    if (!item || (!item->IsComplete() && !aServeIncomplete))
        return QString();
    return GetContentDataFilePath(item->Index());
}

qint64 DownloadFileCache::ContentLength(const QString& aUrl) const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    const CachedItem* item = GetCachedItem(aUrl);
    return item ? item->ContentLength() : 0;
}

// The suffix goes on the path and not on the whole text, so a query stays behind it:
// "/p/a.bin?v=2" becomes "/p/a.bin.md5?v=2". ContentUrlOfChecksum goes the other way.
QString DownloadFileCache::GetMd5FileUrl(const QString& aUrl)
{
    QUrl url(aUrl, QUrl::TolerantMode);
    // The path is read decoded and set as decoded, so a percent sign in a file name is encoded
    // once on output and not twice.
    url.setPath(url.path(QUrl::FullyDecoded) + QStringLiteral(".md5"), QUrl::DecodedMode);
    return QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded));
}

// Takes the last part of the URL's path as the file name within the updates folder:
// "/ck/setup.run?x=1" gives "setup.run". An empty result means that no usable name came out.
QString DownloadFileCache::InstallerTargetPath(const QString& aUpdatesFolder, const QString& aUrl)
{
    const QUrl url(aUrl, QUrl::TolerantMode);
    if (!url.isValid() || aUpdatesFolder.isEmpty())
        return QString();
    const QString path = url.path(QUrl::FullyDecoded);
    // Without a slash lastIndexOf gives -1, and the whole path becomes the name. A path that ends
    // in a slash gives an empty name, which is refused below.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // The path is decoded, so "%5C" or "%00" has become a real backslash or null character by now.
    // The name must be a plain entry of the folder: ".." would lead out of it, and a null
    // character would cut the name short in system calls.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return QString();
    return QDir(aUpdatesFolder).filePath(name);
}

bool DownloadFileCache::CopyContentData(const QString& aUrl, const QString& aTargetPath)
{
    return CopyContent(aUrl, aTargetPath, nullptr);
}

// The results are cleared first, so a failed copy leaves no digest or open file of an earlier call
// in aCopy.
bool DownloadFileCache::CopyContentData(const QString& aUrl, const QString& aTargetPath, CheckedCopy& aCopy)
{
    aCopy.sha256Hex.clear();
    aCopy.file.reset();
    return CopyContent(aUrl, aTargetPath, &aCopy);
}

// Works in three stages: the item's facts are read under the lock, the preconditions are tested,
// then the file is copied. An empty failure text means that nothing has gone wrong so far, and
// each stage depends on it. On failure the text ends up in iFileErrorText.
bool DownloadFileCache::CopyContent(const QString& aUrl, const QString& aTargetPath, CheckedCopy* aCheck)
{
    iFileErrorText.clear();
    QString sourcePath;
    bool usable = false;
    qint64 readable = 0;
    QByteArray expectedMd5;
    {
        // The lock covers just the reading of the item into locals. The copy may take long and
        // would otherwise hold up the relay's queries. The item must not be touched after this
        // block, since it may be deleted then.
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        const CachedItem* item = GetCachedItem(aUrl);
        if (!item) {
            iFileErrorText = QStringLiteral("Application update no longer in cache");
            RD_DEBUG(QStringLiteral("copying failed with error %1").arg(iFileErrorText));
            return false;
        }
        sourcePath = GetContentDataFilePath(item->Index());
        // Only a whole download, validated when it must be, is handed on;
        // whole means checked up to its end too (the last chunk's digest
        // may still be awaited when the last byte has come).
        usable = item->IsComplete() && item->StatusCode() == 200
                 && (!item->IsValidationMandatory() || item->Md5Validated());
        readable = item->ReadableLength(QFileInfo(sourcePath).size());
        // With a cache length of 1000 and 800 readable bytes, the last 200 are still unchecked and
        // the item is refused.
        usable = usable && readable >= item->CacheLength();
        // Without a validated digest expectedMd5 stays empty, and a checked copy is refused below.
        // It is put in lower case because toHex() gives lower case and the comparisons are byte by
        // byte.
        if (aCheck && item->Md5Validated())
            expectedMd5 = item->ComputedMd5Hex().toLower();
    }

    QString failure;
    CheckedContentFile source(sourcePath);
    source.SetLimit(readable);
    const QFileInfo target(aTargetPath);
    const QString targetFolder = target.absolutePath();
    if (!usable) {
        failure = QStringLiteral("Application update is not completely downloaded");
    } else if (aCheck && (expectedMd5.size() != 32 || QByteArray::fromHex(expectedMd5).toHex() != expectedMd5)) {
        // The cache's flag alone is not enough: the bytes are compared with
        // the digest that matched the maker's checksum.
        failure = QStringLiteral("Application update has no checked MD5 digest");
    } else if (!source.open(QIODevice::ReadOnly)) {
        failure = source.errorString().isEmpty() ? QStringLiteral("Error code: %1").arg(int(source.error()))
                                                 : source.errorString();
    } else {
        // A negative result does not stop the copy. Otherwise there must be room for the whole
        // file and kSpareBytes on top.
        const qint64 free = FreeDiskSpace(targetFolder);
        if (free >= 0 && free < source.size() + kSpareBytes) {
            failure = QStringLiteral("Not enough disk space to copy installer");
            RD_DEBUG(failure);
        }
    }

    if (failure.isEmpty()) {
        RD_DEBUG(QStringLiteral("copying cache content to %1").arg(aTargetPath));
        // Copy beside the target under a temporary name, then put it in place
        // in one step; an old target is replaced or the copy fails. The
        // temporary file is a new one (a file or link left under its name
        // goes first), of the user's alone when it is checked.
        const QString temporary = QDir(targetFolder).filePath(QStringLiteral(".%1.part").arg(target.fileName()));
        // The temporary name lies in the target's own folder because rename() cannot cross file
        // systems: "setup.run" is first written as ".setup.run.part".
        const QByteArray temporaryName = QFile::encodeName(temporary);
        ::unlink(temporaryName.constData());
        // O_EXCL makes the call fail if something has taken the name again since the unlink, and
        // O_CLOEXEC keeps the descriptor from programs started meanwhile. It is opened for reading
        // too, since a checked copy is handed back for reading. The umask still narrows 0666.
        const int fd = ::open(temporaryName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              aCheck ? 0600 : 0666);
        // With AutoCloseHandle the QFile owns the descriptor once its open succeeds; before that
        // the descriptor must be closed by hand. The object is on the heap so that it can be moved
        // to the caller while still open.
        std::unique_ptr<QFile> copy(new QFile);
        if (fd < 0) {
            failure = QStringLiteral("%1: %2").arg(temporary, QString::fromLocal8Bit(std::strerror(errno)));
        } else if (!copy->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            failure = copy->errorString();
        } else {
            QCryptographicHash md5(QCryptographicHash::Md5);
            QCryptographicHash sha256(QCryptographicHash::Sha256);
            const bool wantSha256 = aCheck && aCheck->wantSha256;
            // Pieces of 1 << 20 = 1048576 bytes keep the memory use the same for any file size,
            // and the cast of read to int cannot overflow.
            QByteArray buffer(1 << 20, Qt::Uninitialized);
            for (;;) {
                const qint64 read = source.read(buffer.data(), buffer.size());
                if (read < 0) {
                    failure = source.errorString().isEmpty() ? QStringLiteral("Error code: %1").arg(int(source.error()))
                                                             : source.errorString();
                    break;
                }
                if (read == 0)
                    break;
                // The digests are fed from the buffer that is written next, so they describe the
                // bytes of the copy and not those of a second reading.
                if (aCheck)
                    md5.addData(buffer.constData(), int(read));
                if (wantSha256)
                    sha256.addData(buffer.constData(), int(read));
                if (copy->write(buffer.constData(), read) != read) {
                    failure = copy->errorString();
                    break;
                }
            }
            // The data must be on the disk before the rename. Otherwise the target's name could
            // stand for a file without its content after a power failure.
            if (failure.isEmpty() && (!copy->flush() || ::fsync(copy->handle()) != 0))
                failure = copy->errorString();
            if (failure.isEmpty() && copy->size() != source.size())
                failure = QStringLiteral("Error code: %1").arg(int(QFileDevice::WriteError));
            if (failure.isEmpty() && aCheck && md5.result().toHex() != expectedMd5) {
                // Changed in the cache since it was validated (by another
                // program, or on the disk): never handed on.
                failure = QStringLiteral("Application update does not match the MD5 digest it was checked against");
                RD_WARNING(QStringLiteral("the copy of %1 has the MD5 digest %2, not %3")
                               .arg(aUrl, QString::fromLatin1(md5.result().toHex()), QString::fromLatin1(expectedMd5)));
            }
            // Up to this rename an old target is untouched, and a failure leaves just the
            // temporary file to remove.
            if (failure.isEmpty()
                && ::rename(temporaryName.constData(), QFile::encodeName(aTargetPath).constData()) != 0)
                failure = QStringLiteral("The old installer %1 could not be replaced").arg(aTargetPath);
            if (!failure.isEmpty())
                QFile::remove(temporary);
            if (failure.isEmpty() && aCheck) {
                if (wantSha256)
                    aCheck->sha256Hex = sha256.result().toHex();
                // The handle follows the file through the rename, so the caller reads the file
                // that was checked even if the path is replaced later. Writing left the position
                // at the end, hence the rewind.
                copy->seek(0);
                aCheck->file = std::move(copy);
            }
        }
    }
    source.close();

    if (failure.isEmpty())
        return true;
    iFileErrorText = failure;
    RD_DEBUG(QStringLiteral("copying failed with error %1").arg(failure));
    return false;
}

// ---------------------------------------------------------------------------
// Removing items
// ---------------------------------------------------------------------------

void DownloadFileCache::RemoveEntryFromDisk(const CachedItem* aItem)
{
    // Removes the files but leaves the item in the list. Callers follow it with DeleteItem, in
    // this order, because the index comes from the item.
    if (aItem)
        iFolder.RemoveItemFiles(aItem->Index());
}

// Takes the given MUIDs off their items. An item and its files go once RemoveMUID returns 0. The
// pairs still belong to the caller, and null pairs are skipped.
void DownloadFileCache::RemoveCachedItems(const QVector<DownloadFileCache::CachePair*>& aPairs)
{
    RD_TRACE(QStringLiteral("Enter."));
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        for (const CachePair* pair : aPairs) {
            if (!pair)
                continue;
            // Looked up anew for each pair, since an earlier pair with the same URL may have
            // deleted the item.
            CachedItem* item = GetCachedItem(pair->URL);
            if (!item)
                continue;
            if (item->RemoveMUID(pair->CacheType, pair->MUID) == 0) {
                RemoveEntryFromDisk(item);
                DeleteItem(item);
            }
        }
    }
    StoreCacheStatus(false);
}

void DownloadFileCache::RemoveCachedItemsForUrl(const QString& aUrl)
{
    CachedItem* item = GetCachedItem(aUrl);
    if (!item)
        return;
    QVector<CachePair*> pairs;
    // The pairs are collected before the removal, which changes the item they are read from and
    // may delete it. They are freed here afterwards.
    for (const CachedItem::MuidPair& pair : item->MUIDs())
        pairs.append(new CachePair{aUrl, pair.first, pair.second});
    RemoveCachedItems(pairs);
    qDeleteAll(pairs);
}

// Gathers what can go and removes it in one call at the end, so no item is deleted while the list
// is walked and the status file is stored once.
void DownloadFileCache::CleanCache(const QStringList& aKeepUrls, bool aRemovePND)
{
    RD_TRACE(QStringLiteral("Enter."));
    QVector<CachePair*> queue;
    // Looked up once per old item: a list of many thousand URLs is not
    // walked for each.
    QSet<QString> keep;
    // The set is built at the first deletable item, so a run that finds none does not pay for it.
    bool keepBuilt = false;
    for (CachedItem* item : GetCachedItems()) {
        if (!item->CanDeleteCacheItem())
            continue;
        if (!keepBuilt) {
            keep = QSet<QString>(aKeepUrls.cbegin(), aKeepUrls.cend());
            keepBuilt = true;
        }
        if (keep.contains(item->URL()))
            continue;
        RD_DEBUG(QStringLiteral("Testing if %1 can be removed").arg(item->URL()));
        const bool update = item->IsApplicationUpdate();
        for (const CachedItem::MuidPair& pair : item->MUIDs()) {
            // An application update gives up its pairs of any type. Other items give up AUTO, and
            // PND when aRemovePND is set; an ODS pair of theirs is not queued.
            if (pair.first == RVL_GLOBALS::AUTO || (pair.first == RVL_GLOBALS::PND && aRemovePND) || update)
                queue.append(new CachePair{item->URL(), pair.first, pair.second});
        }
    }
    RemoveCachedItems(queue);
    qDeleteAll(queue);
}

// Takes the device's ODS and AUTO pairs off the items; a PND pair is not touched. The MUID is put
// in upper case, as in HasCachedItemForDevice.
void DownloadFileCache::RemoveCachedItemsForDevice(const QString& aMUID)
{
    RD_TRACE(QStringLiteral("Enter."));
    const QString muid = aMUID.toUpper();
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        for (CachedItem* item : GetCachedItems()) {
            bool remove = item->RemoveMUID(RVL_GLOBALS::ODS, muid) == 0;
            // AUTO is tried only when the first removal did not return 0, as the item goes in that
            // case anyway.
            if (!remove)
                remove = item->RemoveMUID(RVL_GLOBALS::AUTO, muid) == 0;
            if (remove) {
                RemoveEntryFromDisk(item);
                DeleteItem(item);
            }
        }
    }
    StoreCacheStatus(false);
}

// Type and MUID must both match, so a device that has just an AUTO pair gives false.
bool DownloadFileCache::HasCachedItemForDevice(const QString& aMUID) const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    const CachedItem::MuidPair wanted(RVL_GLOBALS::ODS, aMUID.toUpper());
    for (const CachedItem* item : iItems) {
        if (item->MUIDs().contains(wanted))
            return true;
    }
    return false;
}
