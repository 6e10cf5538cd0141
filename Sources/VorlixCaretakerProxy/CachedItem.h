#pragma once

#include "CacheTypes.h"
#include "CachedItemHost.h"
#include "ChunkPipeline.h"
#include "VorlixCaretakerProxyExport.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QSslError>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class ChunkFileCheck;
class QFile;
class QIODevice;
class QTimer;

// One URL of the download cache: what is known about its download (lengths,
// status, checksum state, time stamps), the (cache type, MUID) pairs of the
// devices that want it, and the request running for it.
//
// An item talks to its cache only through CachedItemHost (durations, network
// access, its files, free space, stored progress), so one item can run
// without a cache. Its sources: CachedItem.cpp (record, pairs, text),
// CachedItemRequest.cpp (requests, headers and body, last-modified check,
// certificate errors), CachedItemChecksum.cpp (checksum files, chunk
// validation, resuming a content file left by a killed program).
//
// Threads: an item lives on the thread of its cache (the main thread), and
// every operation runs there except these reads by the relay's threads,
// made through the cache's queries while they hold the cache's item-list
// lock: URL and Index (constant), StatusCode, Error, ContentLength,
// IsComplete and ReadableLength (atomic, so such a read always sees a whole
// value). The cache
// deletes items only while it holds that lock. The chunk pipeline's threads
// and the check of a reopened content file only read pieces and files and
// report back to the main thread through queued calls.
class VORLIXCARETAKERPROXY_EXPORT CachedItem : public QObject
{
    Q_OBJECT

public:
    using MuidPair = QPair<RVL_GLOBALS::CacheType, QString>;
    using Chunk = QPair<qint64, QByteArray>;

    // Results of CheckAutoDownloadMUIDs.
    enum AutoPairs { NoAutoPairs = 0, OnlyAutoPairs = 1, MixedAutoPairs = 2 };
    // What the next request of the item fetches; logged and compared as the
    // numbers, any value above ChecksumMd5 counting as Content.
    enum Phase { ChecksumMd5x = 0, ChecksumMd5 = 1, Content = 2 };

    CachedItem(int aIndex, CachedItemHost& aHost, const QString& aUrl, qint64 aContentLength,
               qint64 aCacheLength, int aStatusCode, uint aCacheTimestamp, bool aMd5Validated,
               const QByteArray& aComputedMd5Hex, bool aValidationMandatory, const QString& aContentType,
               QObject* aParent);
    ~CachedItem() override;

    // Cache types as texts.
    static QString DownloadTypeToString(const RVL_GLOBALS::CacheType& aType);
    static RVL_GLOBALS::CacheType DownloadTypeToEnum(const QString& aText);

    // HTTP date texts; invalid when the text is empty or matches no format.
    // Safe on any thread.
    static QDateTime ConvertDateTime(const QString& aText);

    // One header of a stored response text ("Name: value" lines ended by
    // CR LF, up to the first empty line); a null string when absent.
    static QString GetHeaderValueFromResponse(const QByteArray& aResponse, const char* aName);
    QString GetHeaderValueFromResponseFromDisk(const char* aName);

    // --- record, status and age ----------------------------------------
    void SetStatusCode(int aStatusCode);
    void UpdatePercentage();
    void UpdateInCache();
    void SetCacheTimestamp(uint aTime);
    void SetLastModified(uint aTime);
    bool IsStartable() const;
    bool IsBusy() const;
    QString ActiveURL() const;
    bool CanDeleteCacheItem() const;
    bool HasBadRequestError() const;
    QString ErrorString() const;
    bool IsApplicationUpdate() const;

    // --- (cache type, MUID) pairs --------------------------------------
    bool AddMUID(const RVL_GLOBALS::CacheType& aType, const QString& aMUID);
    void AddMUIDAndType(const QString& aMUID, const RVL_GLOBALS::CacheType& aType);
    int RemoveMUID(const RVL_GLOBALS::CacheType& aType, const QString& aMUID);
    void RemoveDownloadTypeMUIDs(RVL_GLOBALS::CacheType aType);
    void ChangeCacheTypeODStoPND(const QString& aMUID);
    bool HasMUID(const QString& aMUID) const;
    bool HasODSCacheType(const QString& aMUID);
    bool IsCacheType(const RVL_GLOBALS::CacheType& aType) const;
    RVL_GLOBALS::CacheType CacheType() const;
    QString ActiveMUID() const;
    int CheckAutoDownloadMUIDs() const;
    const QList<MuidPair>& MUIDs() const { return iMUIDs; }

    // --- requests --------------------------------------------------------
    bool SendRequest(bool aHead);
    void StopCaching();
    void SuspendCaching(RVL_GLOBALS::CacheType aType);
    void ResumeCaching(RVL_GLOBALS::CacheType aType);
    void SetCancelledDownload();
    void ResetCancelledDownloadType();
    qint64 WriteToCacheFile(int aStatusCode, QIODevice* aFile, bool aHash);

    // --- checksum files --------------------------------------------------
    void SetMd5StatusCode(int aStatusCode);
    void UpdateMd5Percentage();
    void ReadMd5XFile();
    bool ReadMd5File();
    void SetMd5Validated(bool aValidated, const QByteArray& aComputedMd5Hex);
    void SetMd5Information(bool aIsMd5x, long long aMd5ContentLength, long long aMd5CacheLength,
                           int aMd5StatusCode, bool aValidated, const QByteArray& aComputedMd5Hex);
    bool ValidateChunk(long long aCarry, long long aUnread, const char* aCarriedData);
    // The content length the status file recorded for an item read back from
    // it (before the content file's size took its place). Whole chunks the
    // content file holds beyond it, left by a program that ended without a
    // clean stop, are checked against the ".md5x" digests before the
    // download resumes: those that match are kept.
    void SetStoredLength(qint64 aLength);
    // The content file may hold bytes beyond aLength that were never checked
    // (left by a program that ended while a chunk was under way): no reader
    // is shown them, and they are checked or cut before the download goes on.
    void SetUncheckedBeyond(qint64 aLength);

    // --- what readers may see of the content file --------------------------
    // While a chunk is under way its bytes are written to the content file
    // beyond the checked ones; only the checked ones are shown. The length
    // of a content file of aFileSize bytes that readers may read (any
    // thread, under the cache's item-list lock).
    qint64 ReadableLength(qint64 aFileSize) const;
    // CacheLength as far as the content file holds checked bytes: what the
    // status file records.
    qint64 CheckedLength() const;

    // --- last-modified check ---------------------------------------------
    bool ShouldCheckLastModified(const QString& aMUID);
    bool IsLastModifiedCheckRequired() const { return iLastModifiedCheckRequired; }
    void SendHeadRequest();

    QString toString() const;

    // --- accessors ---------------------------------------------------------
    const QString& URL() const { return iURL; }
    const QString& ContentType() const { return iContentType; }
    void SetContentType(const QString& aContentType) { iContentType = aContentType; }
    int Index() const { return iIndex; }
    int StatusCode() const { return iStatusCode.load(); }
    int ServerStatusCode() const { return iServerStatusCode; }
    int Md5StatusCode() const { return iMd5StatusCode; }
    int Error() const { return iError.load(); }
    int ResumeCount() const { return iResumeCount; }
    void ResetResumeCount() { iResumeCount = 0; }
    int RestartCount() const { return iRestartCount; }
    int Percentage() const { return iPercentage; }
    qint64 ContentLength() const { return iContentLength.load(); }
    qint64 CacheLength() const { return iCacheLength; }
    qint64 ResumeLength() const { return iResumeLength; }
    qint64 Md5ContentLength() const { return iMd5ContentLength; }
    qint64 Md5CacheLength() const { return iMd5CacheLength; }
    int Md5Percentage() const { return iMd5Percentage; }
    bool Md5Validated() const { return iMd5Validated; }
    const QByteArray& ComputedMd5Hex() const { return iComputedMd5Hex; }
    const QDateTime& CacheTimestamp() const { return iCacheTimestamp; }
    uint LastModified() const { return iLastModified; }
    bool Md5XValidation() const { return iMd5XActive || iMd5XStored; }
    bool IsComplete() const { return iComplete.load(); }
    bool IsInCache() const { return iInCache; }
    bool IsMd5Complete() const { return iMd5Complete; }
    bool IsHead() const { return iIsHead; }
    bool IsSuspended() const { return iIsSuspended; }
    void SetIsSuspended(bool aSuspended) { iIsSuspended = aSuspended; }
    bool IsInCurrentList() const { return iIsInCurrentList; }
    void SetIsInCurrentList(bool aInList) { iIsInCurrentList = aInList; }
    bool IsValidationMandatory() const { return iValidationMandatory; }
    bool IsChunkValidationFailed() const { return iChunkValidationFailed; }
    bool CanReportError() const { return iReportError; }
    void SetReportError(bool aReport) { iReportError = aReport; }
    Phase RequestPhase() const { return iRequestPhase; }
    int ValidatedChunk() const { return iValidatedChunk; }
    const QVector<Chunk>& Md5XChunks() const { return iMd5XChunks; }
    const QByteArray& FinalMd5() const { return iFinalMd5; }
    bool IsMd5XActive() const { return iMd5XActive; }
    const QString& SslErrorText() const { return iSslErrorText; }

signals:
    void finished();
    void stalled(bool aResend);
    void networkError();
    void freeUpDiskSpace();
    void cacheWriteError();

private slots:
    void onMetaDataChanged();
    void onMetaDataChangedMd5();
    void onRead();
    void onReadMd5();
    void onReadValidation();
    void onError(QNetworkReply::NetworkError aError);
    void onRequestFinished();
    void onMd5RequestFinished();
    void onProgressTimeout();
    void onSendRequest();
    void onSSLError(QList<QSslError> aErrors);
    void onHeadMetaDataChanged();
    void onHeadCallTimeout();

private:
    void Cleanup();
    // Let go of the running reply (aborted now, or once its signal handlers
    // have returned) or of the request's progress timer.
    void DropReply(bool aAbortNow);
    void DropRequestTimer();
    void EndRequest();
    ChunkPipeline& Chunks();
    void OnChunkDigest();
    void OnChunkWritten();
    void BeginCheckedWrites();
    void PublishChecked();
    void CutUncheckedTail();
    bool StartStoredChunkCheck();
    void OnStoredChunksChecked(quint64 aTicket, int aMatching);
    void FinishWhenSettled();
    void FailChunk(const QString& aMessage);
    void SetComplete(bool aComplete) { iComplete.store(aComplete); }
    void ResetForNewDownload();
    bool AcceptSslErrors(const QUrl& aUrl);
    static QByteArray ResponseText(const QNetworkReply* aReply);
    static bool IsOpenCode(int aCode);

    static constexpr int kReadSize = ChunkPipeline::kPieceSize;
    static constexpr qint64 kReadBufferSize = ChunkPipeline::kReadAhead;
    static constexpr qint64 kFinishOnStop = 8 * 1024 * 1024;
    static constexpr int kMaxResumeCount = 4;

    QNetworkReply* iReply = nullptr;
    QTimer* iRequestTimer = nullptr;
    QDateTime iLastActivity;
    const QString iURL;
    QString iContentType;
    QFile* iContentFile = nullptr;
    CachedItemHost& iHost;
    const int iIndex;
    std::atomic<int> iStatusCode;
    int iServerStatusCode = 0;
    int iPercentage = 0;
    int iResumeCount = 0;
    int iRestartCount = 0;
    std::atomic<qint64> iContentLength;
    qint64 iCacheLength = 0;
    qint64 iResumeLength = 0;
    QList<MuidPair> iMUIDs;
    std::atomic<int> iError;
    QString iErrorText;
    QDateTime iCacheTimestamp;
    std::atomic<bool> iComplete;
    bool iInCache = false;
    bool iServerRespectBytes = false;
    bool iIsHead = false;
    bool iRequestDelayed = false;
    bool iMd5Validated = false;
    QByteArray iComputedMd5Hex;
    uint iLastModified = 0;
    QVector<Chunk> iMd5XChunks;
    qint64 iMd5ContentLength = 0;
    qint64 iMd5CacheLength = 0;
    int iMd5StatusCode = 0;
    bool iMd5XStored = false;
    int iMd5Percentage = 0;
    int iValidatedChunk = -1;
    bool iMd5XActive = false;
    // Pieces, digests and writer of a download validated chunk by chunk:
    // built when the item first downloads that way (Chunks()), so that an
    // item that waits in a long list costs little; then kept with the item,
    // idle (no threads, no memory blocks) between requests.
    std::unique_ptr<ChunkPipeline> iChunks;
    bool iFinishPending = false; // the reply finished while a chunk was being checked or stored
    std::function<void()> iAfterWrites; // a failed chunk, told once those before it are stored
    QByteArray iFinalMd5;
    Phase iRequestPhase = ChecksumMd5x;
    int iMd5ServerStatusCode = 0;
    bool iMd5Complete = false;
    QIODevice* iMd5File = nullptr;
    bool iChunkValidationFailed = false;
    bool iValidationMandatory = false;
    bool iIsSuspended = false;
    bool iStallSignalled = false;
    bool iLastModifiedCheckRequired = false;
    bool iIsInCurrentList = false;
    QString iSslErrorText;
    bool iReportError = false;
    QByteArray iReadBuffer; // one fixed buffer for the parts read from a reply
    // Resuming a content file left by a program that did not stop cleanly.
    qint64 iStoredLength = -1;      // as the status file recorded it; -1 once used
    qint64 iCheckFrom = 0;          // the file's size once the known chunks are kept
    QVector<Chunk> iCheckChunks;    // the chunks beyond them, to be checked
    std::unique_ptr<ChunkFileCheck> iChunkCheck;
    quint64 iCheckTicket = 0;
    // -1: the content file holds checked bytes only; else the bytes beyond
    // this offset may be unchecked and are shown to no reader.
    std::atomic<qint64> iReadableEnd{-1};
};
