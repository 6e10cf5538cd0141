#pragma once

#include "AutoDownloadsContent.h"
#include "CacheDirectory.h"
#include "CacheStatusWriter.h"
#include "CacheTimings.h"
#include "CacheTypes.h"
#include "CachedItemHost.h"
#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>
#include <mutex>

class CachedItem;
class NetworkAccessManager;
class ValidationThread;

// The download cache: downloads package files by URL into one folder, one
// CachedItem per URL, resumes interrupted downloads, validates them against
// their ".md5x" / ".md5" companions, keeps its item list in
// "cache-status.xml" and reports progress as a job-status document.
//
// Its rooms: the folder and its file names (CacheDirectory), the item record
// in the status file (CacheStatusMapping), one CachedItem per URL talking to
// the cache as its CachedItemHost, and the chunk pipeline of each item
// (ChunkPipeline). The sources: DownloadFileCache.cpp (folder, item list,
// scheduling), DownloadFileCacheStatus.cpp (status file, whole-file
// validation, folder maintenance), DownloadFileCacheControl.cpp (suspend,
// resume, automatic downloads, progress), DownloadFileCacheQueries.cpp
// (relay queries, installer copy, removals).
//
// Threads. The cache and its items live on the main thread, and everything
// runs there except the queries below, which the relay's threads may call at
// any time: InPackageDownloadList, DizidovionRefused, GetCachedData,
// GetContentData, StatusCode, ContentLength, GetCachedDataFilePath,
// CacheFolder, GetContentDataFilePath and GetResponseFilePath (and
// CachedItem::ConvertDateTime). They find the item under the item-list lock
// (iItemsMutex) and hold it until they have read what they need of it: its
// URL and index (constant), its status code, error, content length,
// completeness and readable length (atomic). The main thread changes the
// list and deletes items only while it holds that lock, and the folder is handed out as a copy
// (CacheDirectory). GetCachedItem takes the lock too, but the item it
// returns belongs to the main thread: other threads use the queries above.
// The validation thread and the items' hashing, writing and checking threads
// report back to the main thread through queued calls only.
//
// Unchecked bytes. While a chunk of a download checked chunk by chunk is
// under way, its bytes are written to the content file beyond the checked
// ones (ChunkPipeline). No reader is shown them: the files GetCachedData and
// GetContentData hand out end at the item's readable length, the status
// file records the checked length, and the copy of the installer takes only
// a wholly checked file. A path (GetCachedDataFilePath, GetContentDataFilePath)
// says nothing about that: whoever opens it for an incomplete item must stop
// at what GetCachedData would show.
class VORLIXCARETAKERPROXY_EXPORT DownloadFileCache : public QObject, public CachedItemHost
{
    Q_OBJECT

public:
    struct CacheStatus {
        QDateTime Timestamp;           // start of the current run
        QElapsedTimer StallTimer;      // runs while no bytes arrive between reports
        bool InStall = false;
        QElapsedTimer TransferTimer;   // runs while a caching run is under way
        quint64 Eta = 0;               // seconds left
        RVL_GLOBALS::CacheType ActiveType = RVL_GLOBALS::PND;
        RVL_GLOBALS::CacheType SuspendType = RVL_GLOBALS::PND;
        bool Suspended = false;

        bool TimestampIsLater(const QDateTime& aTime) const
        {
            return Timestamp.isValid() && aTime >= Timestamp;
        }
    };

    struct CacheReport {
        int ActiveCount = 0;
        int CompleteCount = 0;
        quint64 BytesToDownload = 0;
        qint64 BytesDownloaded = 0;
        qint64 ResumeLength = 0;
        int Percentage = 0;            // hundredths of a percent
        QString ActiveMUID;
        bool HasItems = false;
    };

    struct StatusCodeAndError {
        int StatusCode = 0;
        QString ErrorString;
        bool ValidationMandatory = false;
    };

    // A copy of an item's content checked against the MD5 digest that its
    // validation found (the one that matched the maker's checksum file): the
    // bytes are hashed as they are copied, in the same read, and a copy whose
    // digest differs (the content file changed since it was checked) is
    // refused and removed. The copy is a new file of mode 0600, kept open.
    struct CheckedCopy {
        bool wantSha256 = false;     // in: also give the SHA-256 of the copy
        QByteArray sha256Hex;        // out: 64 lowercase hex digits, when asked for
        std::unique_ptr<QFile> file; // out: the copy, open for reading at its start
    };

    struct CachePair {
        QString URL;
        RVL_GLOBALS::CacheType CacheType = RVL_GLOBALS::CK;
        QString MUID;
    };

    // The durations of the cache and its items (CacheTimings).
    using Timings = CacheTimings;

    using FreeSpaceProvider = std::function<qint64(const QString&)>;

    DownloadFileCache(NetworkAccessManager* aNetworkAccess, const QString& aCacheFolder, QObject* aParent);
    ~DownloadFileCache() override;

    // --- seams ------------------------------------------------------------
    const Timings& GetTimings() const override { return iTimings; }
    void SetTimings(const Timings& aTimings) { iTimings = aTimings; }
    // Free bytes of the volume that holds a path; -1 when unknown.
    void SetFreeSpaceProvider(const FreeSpaceProvider& aProvider);

    // --- folder and files ---------------------------------------------------
    void UpdateCacheDirectory(const QString& aFolder);
    bool CreateCacheFolder();
    NetworkAccessManager* NetworkAccess() const override { return iNetworkAccess; }
    // A copy: the relay's threads ask for paths while the main thread may
    // move the cache to another folder.
    QString CacheFolder() const;
    QString GetContentDataFilePath(int aIndex) const override;
    QString GetResponseFilePath(int aIndex) const;
    QString CacheStatusFile(bool aTemporary) const;
    QByteArray GetResponseFromDisk(int aIndex) const override;
    QFile* PrepareCache(const QString& aUrl, const QByteArray& aResponse, int aIndex, bool aAppend) override;

    // --- item list ----------------------------------------------------------
    CachedItem* GetCachedItem(const QString& aUrl) const;
    CachedItem* AddCachedItem(const QString& aUrl, const QString& aMUID, const RVL_GLOBALS::CacheType& aType,
                              const QString& aContentType, bool aValidationMandatory);
    CachedItem* AddCachedItem(const QString& aUrl);
    void RemoveEntryFromCache(CachedItem* aItem);
    QPair<int, int> GetActiveDownloads() const;
    QList<CachedItem*> GetCachedItems() const;
    int LastIndex() const { return iLastIndex; }

    // Only http and https URLs with a host enter the cache.
    static bool IsCacheableUrl(const QString& aUrl);
    // Names of cache files: content<N>, response<N>, with ".md5" or ".md5x".
    static bool IsCacheFileName(const QString& aFileName);

    // --- caching ----------------------------------------------------------
    void StartCache(const QStringList& aUrls, const QString& aMUID, bool aValidationMandatory);
    bool SendRequests(bool aResetResumeCounts);
    void Finished(CachedItem* aItem);
    void ResumeDownload(CachedItem* aItem);

    // --- status file ------------------------------------------------------
    void StoreCacheStatus(bool aSuppressFreeUpDiskSpace);
    void ReadCacheStatus();
    // An item's downloaded data has landed in its content file; the status
    // file is written for it at most once per StatusProgressIntervalMs, on a
    // thread of its own (CacheStatusWriter), so that a program that ends
    // without a clean stop resumes from there.
    void StoreProgress() override;
    void ExcludeReaders(const std::function<void()>& aChange) override;

    // --- whole-file validation --------------------------------------------
    bool StartValidation();
    bool IsBusyValidating() const;
    void SetMd5Information(QList<CachedItem*>& aChecksumItems);

    // --- suspend, resume, stop, automatic downloads ----------------------
    void Stop(bool aSuspend);
    void SuspendCache(const RVL_GLOBALS::CacheType& aType, bool aRequestFromCKHello);
    bool IsSuspended() const { return iStatus.Suspended; }
    void ResumeCaching(const QString& aMUID);
    void ResetCurrentList();
    void StartAutoCache(const QList<AutoDownloadsContent*>& aContents);
    void AddToAutoCache(const QList<AutoDownloadsContent*>& aContents, bool aSuspended);
    void CancelAutodownloads();
    bool HasUserCancelledDownloading() const;
    void ResetCacheTypeToPND(const QString& aMUID);
    bool UpdatesDownloaded() const;
    bool IsStopped() const { return iStopped; }

    // --- progress ---------------------------------------------------------
    CacheReport GetReport() const;
    QByteArray GetJobStatus() const;
    bool IsComplete(bool aCurrentListOnly) const;
    bool IsAllDownloaded() const;
    bool IsBusy(RVL_GLOBALS::CacheType aType) const;
    bool IsBusy(const QString& aMUID) const;
    bool IsChunkValidationFailed() const;
    qint64 GetBytesRequired() const;
    bool CheckAvailableFreeDiskSpace() const override;
    const CacheStatus& Status() const { return iStatus; }

    // --- folder maintenance -----------------------------------------------
    void DeleteAllNonCacheFilesFromCacheFolder();
    bool CleanCacheFolder(const QString& aFolder, bool aCacheInvalid);
    void RemoveAll();
    bool RemoveInvalidCacheFolder();
    void DeleteFromDisk();
    static bool IsMd5File(const QString& aUrl);
    // The content URL a checksum entry stands for: its final ".md5" (the end
    // of the path) removed, nothing else.
    static QString ContentUrlOfChecksum(const QString& aChecksumUrl);

    // --- queries for the relay and the installer copy --------------------
    QFile* GetCachedData(const QString& aUrl, bool aServeIncomplete);
    QFile* GetContentData(const QString& aUrl);
    int StatusCode(const QString& aUrl) const;
    bool InPackageDownloadList(const QString& aUrl);
    bool DizidovionRefused(const QString& aUrl, QString& aStatus);
    bool CopyContentData(const QString& aUrl, const QString& aTargetPath);
    // The same copy, checked (CheckedCopy): false with the last file error
    // text also when the item is not validated, its digest is not known, or
    // the bytes copied do not match it.
    bool CopyContentData(const QString& aUrl, const QString& aTargetPath, CheckedCopy& aCopy);
    const QString& LastFileError() const { return iFileErrorText; }
    QString GetCachedDataFilePath(const QString& aUrl, bool aServeIncomplete);
    qint64 ContentLength(const QString& aUrl) const;
    static QString GetMd5FileUrl(const QString& aUrl);
    // The installer's file in the updates folder for a download URL: the file
    // name of the URL's path; empty when the URL names no usable file.
    static QString InstallerTargetPath(const QString& aUpdatesFolder, const QString& aUrl);

    // --- removing items ---------------------------------------------------
    void RemoveEntryFromDisk(const CachedItem* aItem);
    void RemoveCachedItems(const QVector<DownloadFileCache::CachePair*>& aPairs);
    void RemoveCachedItemsForUrl(const QString& aUrl);
    void CleanCache(const QStringList& aKeepUrls, bool aRemovePND);
    void RemoveCachedItemsForDevice(const QString& aMUID);
    bool HasCachedItemForDevice(const QString& aMUID) const;

signals:
    void updateCacheFolder(QString aCacheDirectory);
    void complete();
    void interrupted();
    void paused();
    void cancelled(bool aRequestFromCKHello);
    void started(bool aAutoDownload);
    void downloadStatus(QByteArray aStatus);
    void freeUpDiskSpace();
    void cacheWriteError();
    void downloadError(QString aURL);
    void validating(bool aValidating);
    void requestRestartApplication(bool aNetworkSessionError);
    void autoDownloadsCanceled();
    void showRVLDownloadPage(bool aAllowRetry, uint aErrorCode, QString aErrorString);

private slots:
    void onFinished();
    void onStalled(bool aResend);
    void onNetworkError();
    void onDownloadsStop();
    void onDownloadsStart(const QString& aMUID);
    void onBusyCachingCheckInternetDizidovion(bool aHasInternet);
    void onCacheStatusPing();
    void onValidationDone();
    void onCancelAutodownloads();
    void onRequestRestartApplication();
    void onRetryStoreCacheStatus();

private:
    void DizidovSignals(CachedItem* aItem);
    void StartInternetTest();
    // Takes the item out of the list and deletes it (the caller holds no
    // other reference); a validation of the item is abandoned first.
    void DeleteItem(CachedItem* aItem);
    void AbandonValidation(bool aWait);
    bool WriteStatusFile();
    QByteArray StatusDocument() const;
    // The item list and its index by URL change together, under the lock.
    void AppendItem(CachedItem* aItem);
    void TakeItem(CachedItem* aItem);
    void ClearItems();
    // The next item number: one above LastIndex, past the numbers of content
    // files in the folder.
    int NextIndex();
    // The numbers above LastIndex that content files in the folder hold.
    QSet<int> ContentNumbersInFolder() const;
    qint64 FreeDiskSpace(const QString& aPath) const;
    qint64 ContentFileLength(int aIndex, qint64 aStoredLength) const;
    // Both CopyContentData: unchecked when aCheck is null.
    bool CopyContent(const QString& aUrl, const QString& aTargetPath, CheckedCopy* aCheck);

    CacheDirectory iFolder;
    QList<CachedItem*> iItems;
    QHash<QString, CachedItem*> iItemsByUrl; // beside the list, whose order stays
    QHash<QString, int> iMoreItemsByUrl;      // URLs in the list more than once: the count beyond the first
    ValidationThread* iRunningValidation = nullptr;
    CachedItem* iValidatingItem = nullptr;
    mutable std::recursive_mutex iItemsMutex;
    int iLastIndex = 0;
    // The numbers above iLastIndex that content files held when the folder
    // iNumbersFolder was last listed (once per folder, at the first new
    // item; again after DeleteFromDisk). The cache's own content files
    // never hold such a number: items are numbered up to iLastIndex.
    QSet<int> iTakenNumbers;
    QString iNumbersFolder;
    NetworkAccessManager* iNetworkAccess = nullptr;
    mutable CacheReport iLastReport;
    mutable CacheStatus iStatus;
    QString iCurrentMUID;
    bool iStopped = true;
    bool iValidating = false;
    bool iInternetTestRunning = false;
    QString iFileErrorText;
    bool iResendAfterTest = false;
    bool iReportErrors = false;

    Timings iTimings;
    FreeSpaceProvider iFreeSpaceProvider;
    bool iStatusWritePending = false;
    QElapsedTimer iLastStatusWrite;
    CacheStatusWriter iStatusWriter;
    QTimer iProgressTimer;
    static bool sPreventRecursion;
    static constexpr qint64 kSpareBytes = 1048576; // kept free beside what is needed
};
