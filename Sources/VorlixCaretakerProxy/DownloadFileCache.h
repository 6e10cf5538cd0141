#pragma once

#include "AutoDownloadsContent.h"
#include "CacheTypes.h"
#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <mutex>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <functional>

class CachedItem;
class NetworkAccessManager;
class QFile;
class ValidationThread;

// The download cache: downloads package files by URL into one folder, one
// CachedItem per URL, resumes interrupted downloads, validates them against
// their ".md5x" / ".md5" companions, keeps its item list in
// "cache-status.xml" and reports progress as a job-status document.
//
// The cache and its items live on the main thread. The relay's threads call
// InPackageDownloadList, DizidovionRefused, GetCachedData, GetContentData,
// StatusCode, ContentLength and GetCachedDataFilePath; these hold the item-list
// lock until they have read what they need, and the main thread deletes items
// only while it holds that lock.
class VORLIXCARETAKERPROXY_EXPORT DownloadFileCache : public QObject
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

    struct CachePair {
        QString URL;
        RVL_GLOBALS::CacheType CacheType = RVL_GLOBALS::CK;
        QString MUID;
    };

    // The durations of the cache and its items. Tests shorten them; the
    // defaults are the production values.
    struct Timings {
        int ProgressIntervalMs = 1000;       // progress watchdog of a request
        qint64 StallAfterMs = 61000;         // more than 60 s without data
        qint64 TimeoutAfterMs = 301000;      // more than 300 s without data
        int ResendDelayMs = 10000;           // delay of a resumed request
        int ChunkFailedResendDelayMs = 3000; // the same after a failed chunk
        int HeadTimeoutMs = 60000;           // last-modified HEAD check
        int CancelRetryMs = 100;             // cancelling during a validation
        unsigned ValidationPauseMs = 20;     // whole-file validation: work, then rest
        int StatusWriteRetryMs = 60000;      // retry of a failed status-file write
        int StatusProgressIntervalMs = 1000; // status-file writes as downloaded data lands
    };

    using FreeSpaceProvider = std::function<qint64(const QString&)>;

    DownloadFileCache(NetworkAccessManager* aNetworkAccess, const QString& aCacheFolder, QObject* aParent);
    ~DownloadFileCache() override;

    // --- seams ------------------------------------------------------------
    const Timings& GetTimings() const { return iTimings; }
    void SetTimings(const Timings& aTimings) { iTimings = aTimings; }
    // Free bytes of the volume that holds a path; -1 when unknown.
    void SetFreeSpaceProvider(const FreeSpaceProvider& aProvider);

    // --- folder and files ---------------------------------------------------
    void UpdateCacheDirectory(const QString& aFolder);
    bool CreateCacheFolder();
    NetworkAccessManager* NetworkAccess() const { return iNetworkAccess; }
    // A copy: the relay's threads ask for paths while the main thread may
    // move the cache to another folder.
    QString CacheFolder() const;
    QString GetContentDataFilePath(int aIndex) const;
    QString GetResponseFilePath(int aIndex) const;
    QString CacheStatusFile(bool aTemporary) const;
    QByteArray GetResponseFromDisk(int aIndex) const;
    QFile* PrepareCache(const QString& aUrl, const QByteArray& aResponse, int aIndex, bool aAppend);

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
    // file is written at most once per StatusProgressIntervalMs for it.
    void StoreProgress();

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
    bool CheckAvailableFreeDiskSpace() const;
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
    CachedItem* FindItem(const QString& aUrl) const; // under the lock, without log lines
    int NextIndex();
    qint64 FreeDiskSpace(const QString& aPath) const;
    qint64 ContentFileLength(int aIndex, qint64 aStoredLength) const;

    void SetCacheFolder(const QString& aFolder);

    mutable std::mutex iFolderMutex; // guards iCacheFolder alone
    QString iCacheFolder;
    QList<CachedItem*> iItems;
    ValidationThread* iRunningValidation = nullptr;
    CachedItem* iValidatingItem = nullptr;
    mutable std::recursive_mutex iItemsMutex;
    int iLastIndex = 0;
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
    QTimer iProgressTimer;
    static bool sPreventRecursion;
};
