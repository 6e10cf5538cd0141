#include "DownloadFileCache.h"

#include "CacheLogging.h"
#include "CacheStatusDocument.h"
#include "CachedItem.h"
#include "CheckInternetRequest.h"
#include "DiskSpace.h"
#include "JobStatusDocument.h"
#include "Logger.h"
#include "NetworkAccessManager.h"
#include "RegisteredTimer.h"
#include "SystemConfig.h"
#include "ValidationThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <QSet>
#include <QTime>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

using namespace CacheLogging;

namespace {

constexpr unsigned kErrItemFailed = 0x03000032;
constexpr unsigned kErrValidationFailed = 0x0300003C;
constexpr unsigned kErrNoCacheFolder = 0x0300003D;

constexpr qint64 kUnknownLength = 2147483648LL;
constexpr qint64 kSpareBytes = 1048576;
constexpr int kMaxIndex = 1000000000;
constexpr int kMaxRestarts = 5;

QString TypeText(RVL_GLOBALS::CacheType aType)
{
    return CachedItem::DownloadTypeToString(aType);
}

} // namespace

#define DC_TRACE(fn, text) do { if (Logger::IsOn(kTrace)) Logger::LogTrace("DownloadFileCache::" fn, (text)); } while (0)
#define DC_DEBUG(fn, text) do { if (Logger::IsOn(kDebug)) Logger::LogDebug("DownloadFileCache::" fn, (text)); } while (0)
#define DC_INFO(fn, text) do { if (Logger::IsOn(kInformation)) Logger::LogInformation("DownloadFileCache::" fn, (text)); } while (0)
#define DC_WARN(fn, text) do { if (Logger::IsOn(kWarning)) Logger::LogWarning("DownloadFileCache::" fn, (text)); } while (0)

bool DownloadFileCache::sPreventRecursion = false;

// ---------------------------------------------------------------------------
// Construction and folder
// ---------------------------------------------------------------------------

DownloadFileCache::DownloadFileCache(NetworkAccessManager* aNetworkAccess, const QString& aCacheFolder,
                                     QObject* aParent)
    : QObject(aParent)
    , iNetworkAccess(aNetworkAccess)
{
    iFreeSpaceProvider = [](const QString& aPath) { return DiskSpace::GetFreeDiskSpace(aPath); };
    iProgressTimer.setSingleShot(true);
    connect(&iProgressTimer, &QTimer::timeout, this, [this]() { StoreCacheStatus(true); });
    UpdateCacheDirectory(aCacheFolder);
}

DownloadFileCache::~DownloadFileCache()
{
    DC_TRACE("~DownloadFileCache", QStringLiteral("Enter."));
    // No validation thread may outlive its object: end them all first.
    iRunningValidation = nullptr;
    iValidatingItem = nullptr;
    const QList<ValidationThread*> threads = findChildren<ValidationThread*>(QString(), Qt::FindDirectChildrenOnly);
    for (ValidationThread* thread : threads) {
        thread->disconnect(this);
        thread->Abort();
        thread->wait();
    }
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    const QList<CachedItem*> items = iItems;
    iItems.clear();
    qDeleteAll(items);
}

void DownloadFileCache::SetFreeSpaceProvider(const FreeSpaceProvider& aProvider)
{
    iFreeSpaceProvider = aProvider;
}

qint64 DownloadFileCache::FreeDiskSpace(const QString& aPath) const
{
    return iFreeSpaceProvider ? iFreeSpaceProvider(aPath) : -1;
}

QString DownloadFileCache::CacheFolder() const
{
    std::lock_guard<std::mutex> lock(iFolderMutex);
    return iCacheFolder;
}

void DownloadFileCache::SetCacheFolder(const QString& aFolder)
{
    std::lock_guard<std::mutex> lock(iFolderMutex);
    iCacheFolder = aFolder;
}

void DownloadFileCache::UpdateCacheDirectory(const QString& aFolder)
{
    DC_TRACE("UpdateCacheDirectory", QStringLiteral("Enter."));
    if (aFolder == CacheFolder())
        return;
    SetCacheFolder(QDir(aFolder).absolutePath());
    const QString folder = CacheFolder();
    DC_DEBUG("UpdateCacheDirectory", QStringLiteral("Using folder: %1").arg(folder));
    if (!SystemConfig::CreateFolder(folder))
        return;
    ReadCacheStatus();
    DeleteAllNonCacheFilesFromCacheFolder();
}

bool DownloadFileCache::CreateCacheFolder()
{
    if (SystemConfig::CreateFolder(CacheFolder()))
        return true;
    SetCacheFolder(SystemConfig::GetUserCachePath());
    const QString folder = CacheFolder();
    if (SystemConfig::CreateFolder(folder)) {
        emit updateCacheFolder(folder);
        return true;
    }
    LogError(kErrNoCacheFolder, 0, "DownloadFileCache::CreateCacheFolder",
             QStringLiteral("Cache folder does not exist %1").arg(folder), -1);
    return false;
}

QString DownloadFileCache::GetContentDataFilePath(int aIndex) const
{
    return QDir(CacheFolder()).filePath(QStringLiteral("content%1").arg(aIndex));
}

QString DownloadFileCache::GetResponseFilePath(int aIndex) const
{
    return CacheFolder() + QLatin1Char('/') + QStringLiteral("response%1").arg(aIndex);
}

QString DownloadFileCache::CacheStatusFile(bool aTemporary) const
{
    return CacheFolder() + QLatin1Char('/')
           + (aTemporary ? QStringLiteral("cache-status.xml.tmp") : QStringLiteral("cache-status.xml"));
}

QByteArray DownloadFileCache::GetResponseFromDisk(int aIndex) const
{
    QFile file(GetResponseFilePath(aIndex));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QFile* DownloadFileCache::PrepareCache(const QString& aUrl, const QByteArray& aResponse, int aIndex, bool aAppend)
{
    DC_TRACE("PrepareCache", QStringLiteral("Enter."));
    DC_DEBUG("PrepareCache", QStringLiteral("the index is %1, append is %2").arg(aIndex).arg(Flag(aAppend)));
    QString responsePath = GetResponseFilePath(aIndex);
    QString contentPath = GetContentDataFilePath(aIndex);
    if (aUrl.endsWith(QLatin1String(".md5x"))) {
        responsePath += QStringLiteral(".md5x");
        contentPath += QStringLiteral(".md5x");
    } else if (aUrl.endsWith(QLatin1String(".md5"))) {
        responsePath += QStringLiteral(".md5");
        contentPath += QStringLiteral(".md5");
    }
    DC_DEBUG("PrepareCache", QStringLiteral("the response file is %1, the content file is %2").arg(responsePath, contentPath));

    QFile response(responsePath);
    if (!response.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return nullptr;
    DC_DEBUG("PrepareCache", QStringLiteral("opened response file"));
    response.write(aResponse);
    response.close();

    // Unbuffered, so that a failed write shows at once.
    QFile* content = new QFile(contentPath);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered
                                     | (aAppend ? QIODevice::Append : QIODevice::Truncate);
    if (!content->open(mode)) {
        delete content;
        return nullptr;
    }
    DC_DEBUG("PrepareCache", QStringLiteral("opened content file"));
    return content;
}

// ---------------------------------------------------------------------------
// Item list
// ---------------------------------------------------------------------------

bool DownloadFileCache::IsCacheableUrl(const QString& aUrl)
{
    const QUrl url(aUrl, QUrl::TolerantMode); // as the requests parse it
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool DownloadFileCache::IsCacheFileName(const QString& aFileName)
{
    return SystemConfig::FileIsCacheFile(aFileName);
}

CachedItem* DownloadFileCache::FindItem(const QString& aUrl) const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    for (CachedItem* item : iItems) {
        if (item->URL() == aUrl)
            return item;
    }
    return nullptr;
}

CachedItem* DownloadFileCache::GetCachedItem(const QString& aUrl) const
{
    DC_TRACE("GetCachedItem", QStringLiteral("Enter."));
    const bool debug = Logger::IsOn(kDebug);
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    for (CachedItem* item : iItems) {
        if (debug)
            Logger::LogDebug("DownloadFileCache::GetCachedItem",
                             QStringLiteral("comparing url %1, with cache item url %2").arg(aUrl, item->URL()));
        if (item->URL() == aUrl) {
            if (debug)
                Logger::LogDebug("DownloadFileCache::GetCachedItem", QStringLiteral("found entry with url %1").arg(aUrl));
            return item;
        }
    }
    return nullptr;
}

int DownloadFileCache::NextIndex()
{
    int index = iLastIndex + 1;
    while (QFile::exists(GetContentDataFilePath(index)))
        ++index;
    iLastIndex = index;
    return index;
}

CachedItem* DownloadFileCache::AddCachedItem(const QString& aUrl, const QString& aMUID,
                                             const RVL_GLOBALS::CacheType& aType, const QString& aContentType,
                                             bool aValidationMandatory)
{
    if (!IsCacheableUrl(aUrl)) {
        DC_WARN("AddCachedItem", QStringLiteral("Refusing url %1: only http and https downloads are cached").arg(aUrl));
        return nullptr;
    }
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    if (CachedItem* item = GetCachedItem(aUrl)) {
        item->AddMUID(aType, aMUID);
        return item;
    }
    const int index = NextIndex();
    // A new item carries the time it was made, so that the age rule counts
    // from then and not from 1970.
    const uint now = uint(QDateTime::currentSecsSinceEpoch());
    CachedItem* item = new CachedItem(index, *this, aUrl, 0, 0, 0, now, false, QByteArray(),
                                      aValidationMandatory, aContentType, this);
    DizidovSignals(item);
    iItems.append(item);
    item->AddMUID(aType, aMUID);
    return item;
}

CachedItem* DownloadFileCache::AddCachedItem(const QString& aUrl)
{
    return AddCachedItem(aUrl, iCurrentMUID, RVL_GLOBALS::ODS, QString(), false);
}

void DownloadFileCache::RemoveEntryFromCache(CachedItem* aItem)
{
    if (!aItem)
        return;
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    RemoveEntryFromDisk(aItem);
    DeleteItem(aItem);
}

void DownloadFileCache::DeleteItem(CachedItem* aItem)
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    if (aItem == iValidatingItem) {
        AbandonValidation(false);
        if (!iStopped)
            QMetaObject::invokeMethod(this, [this]() { Finished(nullptr); }, Qt::QueuedConnection);
    }
    iItems.removeAll(aItem);
    delete aItem;
}

void DownloadFileCache::AbandonValidation(bool aWait)
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    ValidationThread* thread = iRunningValidation;
    iRunningValidation = nullptr;
    iValidatingItem = nullptr;
    if (!thread)
        return;
    // Its result is never delivered, and the object goes only once its run
    // has ended.
    thread->disconnect();
    connect(thread, &QThread::finished, thread, [thread]() {
        thread->wait(); // its run has returned: this returns at once
        thread->deleteLater();
    });
    thread->Abort();
    if (aWait && !thread->wait(500))
        DC_WARN("Stop", QStringLiteral("Thread failed to finish in %1 milliseconds.").arg(500));
    if (thread->isFinished())
        thread->deleteLater();
}

void DownloadFileCache::DizidovSignals(CachedItem* aItem)
{
    connect(aItem, SIGNAL(finished()), this, SLOT(onFinished()));
    connect(aItem, SIGNAL(stalled(bool)), this, SLOT(onStalled(bool)));
    connect(aItem, SIGNAL(networkError()), this, SLOT(onNetworkError()));
    connect(aItem, SIGNAL(freeUpDiskSpace()), this, SIGNAL(freeUpDiskSpace()));
    connect(aItem, SIGNAL(cacheWriteError()), this, SIGNAL(cacheWriteError()));
}

QPair<int, int> DownloadFileCache::GetActiveDownloads() const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    QPair<int, int> counts(0, 0);
    for (const CachedItem* item : iItems) {
        if (!item->IsBusy())
            continue;
        if (item->IsHead())
            ++counts.second;
        else
            ++counts.first;
    }
    return counts;
}

QList<CachedItem*> DownloadFileCache::GetCachedItems() const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    return iItems;
}

// ---------------------------------------------------------------------------
// Caching
// ---------------------------------------------------------------------------

void DownloadFileCache::StartCache(const QStringList& aUrls, const QString& aMUID, bool aValidationMandatory)
{
    DC_DEBUG("StartCache", QStringLiteral("Number of urls: %1, MUID: %2").arg(aUrls.size()).arg(aMUID));
    if (!CreateCacheFolder())
        return;
    ResetCurrentList();
    iCurrentMUID = aMUID;
    iInternetTestRunning = false;

    bool changed = false;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        for (const QString& url : aUrls) {
            CachedItem* item = GetCachedItem(url);
            if (item) {
                DC_TRACE("StartCache", QStringLiteral("Existing item for url: %1").arg(url));
                bool keep = !item->IsInCache();
                if (!keep) {
                    DC_DEBUG("StartCache", QStringLiteral("item in cache status code: %1").arg(item->StatusCode()));
                    keep = item->StatusCode() == 200;
                }
                if (keep) {
                    RVL_GLOBALS::CacheType type = RVL_GLOBALS::ODS;
                    if (aMUID.compare(QLatin1String("CK"), Qt::CaseInsensitive) == 0) {
                        DC_DEBUG("StartCache", QStringLiteral("download is the application update"));
                        type = RVL_GLOBALS::CK;
                    }
                    if (item->AddMUID(type, aMUID)) {
                        DC_DEBUG("StartCache", QStringLiteral("adding new muid to cached item %1").arg(aMUID));
                        changed = true;
                    }
                } else {
                    RemoveEntryFromDisk(item);
                    DeleteItem(item);
                    DC_DEBUG("StartCache", QStringLiteral("removing item from list"));
                    item = nullptr;
                }
            }
            if (!item) {
                DC_TRACE("StartCache", QStringLiteral("creating new cached item for url: %1").arg(url));
                item = AddCachedItem(url, aMUID, RVL_GLOBALS::ODS, QString(), aValidationMandatory);
                if (!item)
                    continue;
                changed = true;
            }
            item->SetIsInCurrentList(true);
            if (item->IsSuspended() && item->CacheType() == RVL_GLOBALS::ODS) {
                DC_DEBUG("StartCache", QStringLiteral("url: %1 is an active download so reset suspension").arg(url));
                item->SetIsSuspended(false);
            }
            if (item->CacheType() == RVL_GLOBALS::ODS && item->IsComplete())
                item->ShouldCheckLastModified(iCurrentMUID);
        }
    }

    QDateTime start = QDateTime::currentDateTimeUtc();
    bool startFromItem = false;
    for (CachedItem* item : GetCachedItems()) {
        item->blockSignals(false);
        if (item->CacheType() != RVL_GLOBALS::ODS)
            continue;
        DC_DEBUG("StartCache", QStringLiteral("adding to current list url: %1").arg(item->URL()));
        item->SetIsInCurrentList(true);
        if (!startFromItem && item->CacheTimestamp().isValid()) {
            DC_DEBUG("StartCache", QStringLiteral("setting timestamp to first cached item : %1").arg(item->CacheTimestamp().toString()));
            start = item->CacheTimestamp();
            startFromItem = true;
        }
    }

    if (changed)
        StoreCacheStatus(false);

    iStatus.Timestamp = start;
    if (iStatus.InStall) {
        DC_TRACE("StartCache", QStringLiteral("Cancelling stall state"));
        iStatus.InStall = false;
    }
    iStopped = false;

    if (SendRequests(true)) {
        iLastReport = CacheReport();
        iStatus.TransferTimer.start();
        DC_DEBUG("StartCache", QStringLiteral("the active downloads type is %1, suspend type %2 cache suspended %3 cached stopped state %4")
                                   .arg(TypeText(iStatus.ActiveType), TypeText(iStatus.SuspendType),
                                        Flag(iStatus.Suspended), Flag(iStopped)));
        emit started(iStatus.ActiveType == RVL_GLOBALS::AUTO);
    } else if (!aUrls.isEmpty()) {
        iLastReport = CacheReport();
        iStatus.TransferTimer.start();
        emit started(false);
        Finished(nullptr);
    } else if (iStatus.Suspended) {
        ResumeCaching(iCurrentMUID);
    }
}

bool DownloadFileCache::SendRequests(bool aResetResumeCounts)
{
    if (iStopped) {
        DC_DEBUG("SendRequests", QStringLiteral("downloads are currently stopped %1").arg(1));
        return false;
    }
    const QPair<int, int> active = GetActiveDownloads();
    int gets = active.first;
    int heads = active.second;
    DC_TRACE("SendRequests", QStringLiteral("the number of active downloads %1").arg(gets + heads));

    QList<QPair<QString, StatusCodeAndError>> failures;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        for (CachedItem* item : iItems) {
            if (aResetResumeCounts) {
                item->ResetResumeCount();
                continue;
            }
            // A download that is still running, or that ended whole, has not
            // failed, whatever its resume count says.
            const bool endedWhole = item->IsComplete() && item->StatusCode() == 200;
            if (item->ResumeCount() >= 5 && !item->IsBusy() && !endedWhole) {
                StatusCodeAndError failure;
                failure.StatusCode = item->StatusCode();
                failure.ErrorString = item->ErrorString();
                failure.ValidationMandatory = item->IsValidationMandatory();
                failures.append(qMakePair(item->URL(), failure));
                DC_WARN("SendRequests", QStringLiteral("URL = %1 Status Code = %2 Error String = %3")
                                            .arg(item->URL()).arg(failure.StatusCode).arg(failure.ErrorString));
            }
        }
    }

    if (!failures.isEmpty()) {
        onDownloadsStop();
        bool mandatoryFailed = false;
        StatusCodeAndError mandatory;
        for (const auto& failure : failures) {
            if (failure.second.ValidationMandatory) {
                mandatoryFailed = true;
                mandatory = failure.second;
                continue;
            }
            const QString text = QStringLiteral("url: %1, error: %2").arg(failure.first, failure.second.ErrorString);
            if (iReportErrors)
                LogError(kErrItemFailed, 3, "DownloadFileCache::SendRequests", text, failure.second.StatusCode);
            else
                DC_WARN("SendRequests", text);
        }
        if (mandatoryFailed)
            emit showRVLDownloadPage(false, uint(mandatory.StatusCode), mandatory.ErrorString);
        else
            emit downloadError(failures.first().first);
        return gets + heads > 0;
    }

    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    int checks = 0;
    for (CachedItem* item : iItems) {
        if (!item->IsInCurrentList() || !item->IsLastModifiedCheckRequired())
            continue;
        iStatus.ActiveType = item->CacheType();
        DC_TRACE("SendRequests", QStringLiteral("the active downloads type is %1").arg(TypeText(iStatus.ActiveType)));
        item->blockSignals(false); // a stopped item's new request must be heard
        item->SendHeadRequest();
        if (++checks >= 4)
            break;
    }
    if (checks > 0)
        return true;

    const QList<CachedItem*> items = iItems;
    for (CachedItem* item : items) {
        if (gets + heads > 3)
            break;
        if (iReportErrors)
            item->SetReportError(true);
        DC_DEBUG("SendRequests", item->toString());
        if (item->IsBusy() || !item->IsStartable()) {
            item->UpdateInCache();
            continue;
        }
        DC_DEBUG("SendRequests", QStringLiteral("the get calls %1 Head calls %2").arg(gets).arg(heads));
        DC_DEBUG("SendRequests", QStringLiteral("the active downloads %1 is Head").arg(Flag(gets > 1)));
        if (gets >= 2 && item->IsHead())
            continue;
        const bool head = gets >= 2;
        item->blockSignals(false); // a stopped item's new request must be heard
        if (item->SendRequest(head)) {
            iStatus.ActiveType = item->CacheType();
            if (head)
                ++heads;
            else
                ++gets;
            DC_TRACE("SendRequests", QStringLiteral("the active downloads type is %1").arg(TypeText(iStatus.ActiveType)));
        }
    }
    return gets + heads > 0;
}

void DownloadFileCache::onFinished()
{
    DC_TRACE("onFinished", QStringLiteral("Enter."));
    Finished(qobject_cast<CachedItem*>(sender()));
}

void DownloadFileCache::Finished(CachedItem* aItem)
{
    DC_TRACE("Finished", QStringLiteral("Enter."));
    StoreCacheStatus(false);
    if (!IsAllDownloaded()) {
        DC_DEBUG("Finished", QStringLiteral("ResumeDownload"));
        ResumeDownload(aItem);
        return;
    }
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        if (iValidating && iRunningValidation && iValidatingItem)
            return;
    }
    if (StartValidation())
        return;
    if (Logger::IsOn(kTrace)) {
        const qint64 elapsed = iStatus.TransferTimer.isValid() ? iStatus.TransferTimer.elapsed() : 0;
        Logger::LogTrace("DownloadFileCache::Finished",
                         QStringLiteral("caching took %1").arg(QTime(0, 0).addMSecs(int(elapsed % 86400000)).toString()));
    }
    iStatus.TransferTimer.invalidate();
    if (aItem)
        DC_TRACE("Finished", QStringLiteral("status code is %1").arg(aItem->StatusCode()));
    emit complete();
}

void DownloadFileCache::ResumeDownload(CachedItem* aItem)
{
    DC_TRACE("ResumeDownload", QStringLiteral("Enter."));
    iInternetTestRunning = false;
    iResendAfterTest = true;
    if (aItem && !aItem->IsHead()) {
        DC_DEBUG("ResumeDownload", QStringLiteral("item is complete %1, error is %2, item is startable %3")
                                       .arg(Flag(aItem->IsComplete())).arg(aItem->Error()).arg(Flag(aItem->IsStartable())));
        if (!aItem->IsComplete() && (aItem->Error() != 0 || aItem->IsStartable()))
            onStalled(true);
    }
    if (!iInternetTestRunning && iResendAfterTest) {
        DC_DEBUG("ResumeDownload", QStringLiteral("sending the request to start download"));
        SendRequests(false);
    }
}

void DownloadFileCache::StartInternetTest()
{
    CheckInternetRequest* test = new CheckInternetRequest(false, this);
    connect(test, SIGNAL(internetDizidovion(bool)), this, SLOT(onBusyCachingCheckInternetDizidovion(bool)));
    connect(test, SIGNAL(requestRestartApplication()), this, SLOT(onRequestRestartApplication()));
    test->TestDizidovion(iNetworkAccess, true);
}

void DownloadFileCache::onStalled(bool aResend)
{
    if (iInternetTestRunning)
        return;
    DC_DEBUG("onStalled", QStringLiteral("Checking for internet connect after stall"));
    iInternetTestRunning = true;
    iResendAfterTest = aResend;
    StartInternetTest();
}

void DownloadFileCache::onNetworkError()
{
    DC_TRACE("onNetworkError", QStringLiteral("Enter."));
    iResendAfterTest = true;
    StartInternetTest();
}

void DownloadFileCache::onBusyCachingCheckInternetDizidovion(bool aHasInternet)
{
    DC_TRACE("onBusyCachingCheckInternetDizidovion", QStringLiteral("Enter."));
    const bool resend = iResendAfterTest;
    iInternetTestRunning = false;
    iResendAfterTest = false;
    if (QObject* test = sender())
        test->deleteLater();
    if (aHasInternet) {
        if (resend)
            SendRequests(false);
    } else {
        Stop(false);
        StoreCacheStatus(false);
        emit interrupted();
    }
}

void DownloadFileCache::onRequestRestartApplication()
{
    CheckInternetRequest* test = qobject_cast<CheckInternetRequest*>(sender());
    if (!test)
        return;
    if (test->ReportNetworkSessionError()) {
        emit requestRestartApplication(test->ErrorCode() == QNetworkReply::NetworkSessionFailedError);
        test->deleteLater();
    } else {
        test->TestDizidovion(iNetworkAccess, true);
    }
}

// ---------------------------------------------------------------------------
// Status file
// ---------------------------------------------------------------------------

bool DownloadFileCache::WriteStatusFile()
{
    const QString temporary = CacheStatusFile(true);
    const QString target = CacheStatusFile(false);
    QFile file(temporary);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        DC_WARN("StoreCacheStatus", QStringLiteral("File could not be created or written %1").arg(temporary));
        return false;
    }
    DC_DEBUG("StoreCacheStatus", QStringLiteral("writing temp cache status file"));

    CacheStatusDocument::Document document;
    document.suspended = iStatus.Suspended;
    document.suspendedType = TypeText(iStatus.SuspendType);
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        const uint now = uint(QDateTime::currentSecsSinceEpoch());
        for (const CachedItem* item : iItems) {
            DC_TRACE("StoreCacheStatus", item->toString());
            CacheStatusDocument::Url url;
            url.index = item->Index();
            url.href = item->URL();
            url.percentage = item->Percentage();
            url.contentLength = item->ContentLength();
            url.cacheLength = item->CacheLength();
            url.contentType = item->ContentType();
            url.statusCode = item->StatusCode();
            url.timestamp = item->CacheTimestamp().isValid() ? uint(item->CacheTimestamp().toSecsSinceEpoch()) : now;
            url.validationMandatory = item->IsValidationMandatory();
            url.downloadSuspended = item->IsSuspended();
            CacheStatusDocument::Checksum checksum;
            checksum.isMd5x = item->Md5XValidation();
            checksum.percentage = item->Md5Percentage();
            checksum.contentLength = item->Md5ContentLength();
            checksum.cacheLength = item->Md5CacheLength();
            checksum.statusCode = item->Md5StatusCode();
            checksum.md5Checked = item->Md5Validated();
            checksum.computedMd5Hex = item->ComputedMd5Hex();
            url.checksums.append(checksum);
            for (const CachedItem::MuidPair& pair : item->MUIDs())
                url.muids.append(CacheStatusDocument::Muid{TypeText(pair.first), pair.second});
            document.urls.append(url);
        }
    }

    const QByteArray data = CacheStatusDocument::Write(document);
    bool written = file.write(data) == data.size() && file.flush();
    if (written)
        written = ::fsync(file.handle()) == 0;
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        DC_WARN("StoreCacheStatus", QStringLiteral("File could not be created or written %1").arg(temporary));
        QFile::remove(temporary);
        return false;
    }
    DC_DEBUG("StoreCacheStatus", QStringLiteral("renaming temp cache status file"));
    // rename() replaces the old file in one step: a reader finds either the
    // old list or the new one.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        DC_WARN("StoreCacheStatus", QStringLiteral("File could not be renamed %1").arg(temporary));
        QFile::remove(temporary);
        return false;
    }
    DC_DEBUG("StoreCacheStatus", QStringLiteral("Written to disk"));
    iLastStatusWrite.start();
    return true;
}

void DownloadFileCache::StoreCacheStatus(bool aSuppressFreeUpDiskSpace)
{
    if (WriteStatusFile())
        return;
    // The items and their files stay; the old status file stays in force and
    // the write is tried again later.
    DC_WARN("StoreCacheStatus", QStringLiteral("The cache status could not be written; keeping %1 items, retrying in %2 ms")
                                    .arg(GetCachedItems().size()).arg(iTimings.StatusWriteRetryMs));
    if (!iStatusWritePending) {
        iStatusWritePending = true;
        RegisteredTimer::singleShot(iTimings.StatusWriteRetryMs, this, SLOT(onRetryStoreCacheStatus()));
    }
    if (!aSuppressFreeUpDiskSpace)
        emit freeUpDiskSpace();
}

void DownloadFileCache::onRetryStoreCacheStatus()
{
    iStatusWritePending = false;
    StoreCacheStatus(true);
}

void DownloadFileCache::ReadCacheStatus()
{
    DC_TRACE("ReadCacheStatus", QStringLiteral("reading"));
    RemoveAll();
    QFile file(CacheStatusFile(false));
    if (!file.exists()) {
        DC_WARN("ReadCacheStatus", QStringLiteral("File does not exist %1").arg(file.fileName()));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        DC_WARN("ReadCacheStatus", QStringLiteral("File could not be opened for reading %1").arg(file.fileName()));
        return;
    }

    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    const CacheStatusDocument::Document document = CacheStatusDocument::Read(&file);
    if (document.xmlError)
        DC_WARN("ReadCacheStatus", QStringLiteral("The status file is damaged, keeping what was read before: %1").arg(document.errorText));
    if (document.suspendedPresent)
        iStatus.Suspended = document.suspended;
    if (document.suspendedTypePresent)
        iStatus.SuspendType = CachedItem::DownloadTypeToEnum(document.suspendedType);

    QList<CachedItem*> checksumItems;
    QSet<int> indexes;
    for (const CacheStatusDocument::Url& url : document.urls) {
        DC_DEBUG("ReadCacheStatus", QStringLiteral("found url %1").arg(url.href));
        DC_DEBUG("ReadCacheStatus", QStringLiteral("found muid %1").arg(url.muidAttribute));
        const QString defaultMuid = url.href.contains(QLatin1String("static/ck/versions"))
                                        ? SystemConfig::ApplicationShortName() : iCurrentMUID;
        if (!IsCacheableUrl(url.href)) {
            DC_WARN("ReadCacheStatus", QStringLiteral("Refusing url %1: only http and https downloads are cached").arg(url.href));
            continue;
        }
        CachedItem* item = GetCachedItem(url.href);
        if (item) {
            if (!url.muidAttribute.isEmpty())
                item->AddMUIDAndType(url.muidAttribute, RVL_GLOBALS::ODS);
        } else {
            const int index = url.index;
            if (index < 0 || index > kMaxIndex || indexes.contains(index)) {
                DC_WARN("ReadCacheStatus", QStringLiteral("Refusing url %1: its index %2 is not usable").arg(url.href).arg(index));
                continue;
            }
            indexes.insert(index);
            if (index > iLastIndex)
                iLastIndex = index;
            qint64 contentLength = 0;
            qint64 cacheLength = 0;
            int statusCode = 0;
            qint64 storedLength = 0;
            if (url.lengthsPresent) {
                contentLength = qMax<qint64>(0, url.contentLength);
                cacheLength = qMax<qint64>(0, url.cacheLength);
                statusCode = url.statusCode;
                DC_DEBUG("ReadCacheStatus", QStringLiteral("content length %1 cache length %2, status code %3")
                                                .arg(contentLength).arg(cacheLength).arg(statusCode));
                storedLength = cacheLength;
                cacheLength = ContentFileLength(index, cacheLength);
            }
            uint timestamp = uint(QDateTime::currentSecsSinceEpoch());
            DC_DEBUG("ReadCacheStatus", QStringLiteral("current time %1").arg(timestamp));
            if (url.timestampPresent) {
                DC_DEBUG("ReadCacheStatus", QStringLiteral("cache timestamp string%1").arg(url.timestampText));
                bool ok = false;
                const uint stored = url.timestampText.toUInt(&ok, 10);
                if (ok) {
                    timestamp = stored;
                    DC_DEBUG("ReadCacheStatus", QStringLiteral("current cache timestamp %1").arg(timestamp));
                }
            }
            item = new CachedItem(index, *this, url.href, contentLength, cacheLength, statusCode, timestamp,
                                  url.md5Checked, url.computedMd5Hex, url.validationMandatory, url.contentType, this);
            item->SetStoredLength(storedLength);
            if (IsMd5File(url.href)) {
                checksumItems.append(item);
            } else {
                DizidovSignals(item);
                iItems.append(item);
            }
            item->SetIsSuspended(url.downloadSuspended);
        }
        for (const CacheStatusDocument::Checksum& checksum : url.checksums)
            item->SetMd5Information(checksum.isMd5x, qMax<qint64>(0, checksum.contentLength),
                                    qMax<qint64>(0, checksum.cacheLength), checksum.statusCode,
                                    checksum.md5Checked, checksum.computedMd5Hex);
        for (const CacheStatusDocument::Muid& muid : url.muids) {
            DC_DEBUG("ReadCacheStatus", QStringLiteral("cache type is %1").arg(muid.typeText));
            if (!muid.muid.isEmpty()) {
                DC_DEBUG("ReadCacheStatus", QStringLiteral("found muid %1 from muid element").arg(muid.muid));
                item->AddMUIDAndType(muid.muid, CachedItem::DownloadTypeToEnum(muid.typeText));
            }
        }
        if (url.ended) {
            if (item->MUIDs().isEmpty())
                item->AddMUIDAndType(defaultMuid, RVL_GLOBALS::ODS);
            DC_DEBUG("ReadCacheStatus", item->toString());
        }
    }
    SetMd5Information(checksumItems);
    file.close();
}

// ---------------------------------------------------------------------------
// Whole-file validation
// ---------------------------------------------------------------------------

qint64 DownloadFileCache::ContentFileLength(int aIndex, qint64 aStoredLength) const
{
    // A stored length other than 0 gives way to what the content file holds.
    if (aStoredLength == 0)
        return 0;
    const QFileInfo content(GetContentDataFilePath(aIndex));
    const qint64 length = content.exists() ? content.size() : 0;
    DC_DEBUG("ReadCacheStatus", QStringLiteral("new cache length %1").arg(length));
    return length;
}

void DownloadFileCache::StoreProgress()
{
    // Downloaded data has landed in a content file: the status file follows,
    // at most once per interval, so that a program that does not stop
    // cleanly resumes from there.
    if (iProgressTimer.isActive())
        return;
    const qint64 since = iLastStatusWrite.isValid() ? iLastStatusWrite.elapsed() : qint64(iTimings.StatusProgressIntervalMs);
    if (since >= iTimings.StatusProgressIntervalMs) {
        StoreCacheStatus(true);
        return;
    }
    iProgressTimer.start(int(iTimings.StatusProgressIntervalMs - since));
}

bool DownloadFileCache::StartValidation()
{
    DC_DEBUG("StartValidation", QStringLiteral("Cached stopped %1").arg(Flag(iStopped)));
    bool started = false;
    bool wasValidating = false;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        wasValidating = iValidating;
        iValidating = true;
        for (CachedItem* item : iItems) {
            if (item->Md5Validated() || item->Md5StatusCode() != 200 || item->StatusCode() != 200 || item->IsSuspended()) {
                DC_DEBUG("StartValidation", QStringLiteral("CachedItem already validated : %1, or md5 status code %2 not equal 200 or download status code %3 not equal 200 or item suspended %4")
                                                .arg(Flag(item->Md5Validated())).arg(item->Md5StatusCode())
                                                .arg(item->StatusCode()).arg(Flag(item->IsSuspended())));
                continue;
            }
            if (iStopped) {
                DC_DEBUG("StartValidation", QStringLiteral("Caching has been stopped %1 but validation is still outstanding, reset stopped flag").arg(1));
                iStopped = false;
            }
            const QString content = GetContentDataFilePath(item->Index());
            const QString checksum = content + (item->Md5XValidation() ? QStringLiteral(".md5x") : QStringLiteral(".md5"));
            ValidationThread* thread = new ValidationThread(content, checksum, iTimings.ValidationPauseMs, this);
            connect(thread, SIGNAL(finished()), this, SLOT(onValidationDone()));
            iRunningValidation = thread;
            iValidatingItem = item;
            thread->start(QThread::InheritPriority);
            DC_DEBUG("StartValidation", QStringLiteral("CachedItem: %1, Index: %2").arg(item->URL()).arg(item->Index()));
            started = true;
            break;
        }
        iValidating = started;
    }
    if (!wasValidating && started)
        emit validating(true);
    else if (wasValidating && !started)
        emit validating(false);
    return started;
}

void DownloadFileCache::onValidationDone()
{
    DC_TRACE("onValidationDone", QStringLiteral("Enter."));
    ValidationThread* thread = nullptr;
    CachedItem* item = nullptr;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        if (!iRunningValidation || !iValidatingItem || sender() != iRunningValidation) {
            lock.unlock();
            if (iStopped)
                StoreCacheStatus(true);
            return;
        }
        thread = iRunningValidation;
        item = iValidatingItem;
        iRunningValidation = nullptr;
        iValidatingItem = nullptr;
    }
    thread->blockSignals(true);
    thread->disconnect();
    const bool valid = thread->IsValid();
    const QString errorString = thread->ErrorString();
    const int error = thread->GetError();
    const QByteArray computed = thread->ComputedMd5Hex();
    const QByteArray original = thread->OriginalMd5Hex();
    DC_DEBUG("onValidationDone", QStringLiteral("computed hash: %1 original hash: %2.")
                                     .arg(QString::fromLatin1(computed), QString::fromLatin1(original)));
    thread->wait(); // finished() came from its last steps: this returns at once
    thread->deleteLater();

    if (iStopped) {
        StoreCacheStatus(true);
        return;
    }

    if (valid) {
        DC_INFO("onValidationDone", QStringLiteral("CachedItem validation succeeded; index: %1.").arg(item->Index()));
        item->SetMd5Validated(true, computed);
    } else {
        DC_WARN("onValidationDone", QStringLiteral("CachedItem validation failed; index: %1; error string: %2").arg(item->Index()).arg(errorString));
        const QString content = GetContentDataFilePath(item->Index());
        QFile contentFile(content);
        const bool contentUnusable = !contentFile.exists() || !contentFile.open(QIODevice::ReadOnly);
        contentFile.close();
        // A digest that differs, content that is gone or unreadable, or a
        // package that must be validated but has no usable digest: the
        // download is done again (up to five times in all).
        const bool downloadAgain = error == 8 || contentUnusable || item->IsValidationMandatory();
        if (downloadAgain) {
            RemoveEntryFromDisk(item);
            item->SetMd5Validated(false, computed);
            if (item->RestartCount() >= kMaxRestarts) {
                LogError(kErrValidationFailed, 3, "DownloadFileCache::onValidationDone",
                         QStringLiteral("Validation failed.Downloaded %1 times. %2").arg(item->RestartCount()).arg(item->toString()), 500);
                item->SetStatusCode(500);
                item->SetMd5Validated(true, computed);
            }
        } else {
            item->SetMd5Validated(true, QByteArray());
        }
    }
    Finished(item);
}

bool DownloadFileCache::IsBusyValidating() const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    return iValidating && iRunningValidation && iValidatingItem;
}

void DownloadFileCache::SetMd5Information(QList<CachedItem*>& aChecksumItems)
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    for (CachedItem* entry : aChecksumItems) {
        const QString url = ContentUrlOfChecksum(entry->URL());
        CachedItem* item = GetCachedItem(url);
        if (item) {
            item->SetMd5Information(false, entry->ContentLength(), entry->CacheLength(), entry->StatusCode(),
                                    entry->Md5Validated(), entry->ComputedMd5Hex());
            const QString oldContent = GetContentDataFilePath(entry->Index());
            if (QFile::exists(oldContent)) {
                const QString newContent = GetContentDataFilePath(item->Index()) + QStringLiteral(".md5");
                QFile::remove(newContent);
                if (QFile::rename(oldContent, newContent)) {
                    DC_INFO("SetMd5Information", QStringLiteral("MD5 file renamed %1").arg(newContent));
                    const QString oldResponse = GetResponseFilePath(entry->Index());
                    if (QFile::exists(oldResponse)) {
                        const QString newResponse = GetResponseFilePath(item->Index()) + QStringLiteral(".md5");
                        QFile::remove(newResponse);
                        if (QFile::rename(oldResponse, newResponse))
                            DC_INFO("SetMd5Information", QStringLiteral("MD5 Response file Renamed %1").arg(newResponse));
                        else
                            DC_WARN("SetMd5Information", QStringLiteral("MD5 Response file could not be renamed %1").arg(oldResponse));
                    }
                } else {
                    DC_WARN("SetMd5Information", QStringLiteral("MD5 file could not be renamed %1").arg(oldContent));
                }
            }
        }
        entry->deleteLater();
    }
    aChecksumItems.clear();
}

// ---------------------------------------------------------------------------
// Suspending, resuming, stopping and automatic downloads
// ---------------------------------------------------------------------------

void DownloadFileCache::Stop(bool aSuspend)
{
    DC_TRACE("Stop", QStringLiteral("stopping"));
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    AbandonValidation(true);
    for (CachedItem* item : iItems) {
        if (aSuspend) {
            DC_DEBUG("Stop", QStringLiteral("Suspending caching for type '%1' of url '%2'")
                                 .arg(TypeText(iStatus.SuspendType), item->URL()));
            item->SuspendCaching(iStatus.SuspendType);
        }
        item->blockSignals(true);
        item->StopCaching();
    }
    iStopped = true;
    iValidating = false;
    StoreCacheStatus(true);
    DC_TRACE("Stop", QStringLiteral("stopped"));
}

void DownloadFileCache::SuspendCache(const RVL_GLOBALS::CacheType& aType, bool aRequestFromCKHello)
{
    DC_TRACE("SuspendCache", QStringLiteral("Enter."));
    iStatus.SuspendType = aType;
    iStatus.Suspended = true;
    iLastReport = CacheReport();
    DC_DEBUG("SuspendCache", QStringLiteral("the active downloads type is '%1', suspend type '%2' cache suspended '%3'")
                                 .arg(TypeText(iStatus.ActiveType), TypeText(iStatus.SuspendType), Flag(iStatus.Suspended)));
    Stop(true);
    if (aType == RVL_GLOBALS::Cancelled) {
        DC_DEBUG("SuspendCache", QStringLiteral("downloads are being cancelled"));
        emit cancelled(aRequestFromCKHello);
    }
}

void DownloadFileCache::ResumeCaching(const QString& aMUID)
{
    DC_TRACE("ResumeCaching", QStringLiteral("Enter."));
    DC_DEBUG("ResumeCaching", QStringLiteral("the active downloads type is %1, suspend type %2 cache suspended %3 cached was stopped %4")
                                  .arg(TypeText(iStatus.ActiveType), TypeText(iStatus.SuspendType),
                                       Flag(iStatus.Suspended), Flag(iStopped)));
    iStopped = false;
    for (CachedItem* item : GetCachedItems()) {
        item->blockSignals(false);
        item->ResumeCaching(iStatus.SuspendType);
    }
    iStatus.Suspended = false;
    StartCache(QStringList(), aMUID, false);
    DC_DEBUG("ResumeCaching", QStringLiteral("the active downloads type is %1, suspend type %2 cache suspended %3")
                                  .arg(TypeText(iStatus.ActiveType), TypeText(iStatus.SuspendType), Flag(iStatus.Suspended)));
}

void DownloadFileCache::onDownloadsStop()
{
    DC_TRACE("onDownloadsStop", QStringLiteral("Enter."));
    if (IsBusy(QString())) {
        DC_DEBUG("onDownloadsStop", QStringLiteral("pausing caching"));
        emit paused();
        Stop(false);
    }
}

void DownloadFileCache::onDownloadsStart(const QString& aMUID)
{
    DC_TRACE("onDownloadsStart", QStringLiteral("Enter."));
    if (IsComplete(false)) {
        DC_DEBUG("onDownloadsStart", QStringLiteral("all items complete"));
        Finished(nullptr);
    } else if (!IsBusy(QString())) {
        iReportErrors = true;
        StartCache(QStringList(), aMUID, false);
    }
}

void DownloadFileCache::ResetCurrentList()
{
    DC_TRACE("ResetCurrentList", QStringLiteral("Enter."));
    for (CachedItem* item : GetCachedItems())
        item->SetIsInCurrentList(false);
}

void DownloadFileCache::StartAutoCache(const QList<AutoDownloadsContent*>& aContents)
{
    DC_TRACE("StartAutoCache", QStringLiteral("Enter."));
    AddToAutoCache(aContents, false);
    iStopped = false;
    iStatus.Timestamp = QDateTime::currentDateTimeUtc();
    if (SendRequests(true)) {
        iLastReport = CacheReport();
        iStatus.TransferTimer.start();
        iStatus.ActiveType = RVL_GLOBALS::AUTO;
        emit started(true);
    }
}

void DownloadFileCache::AddToAutoCache(const QList<AutoDownloadsContent*>& aContents, bool aSuspended)
{
    DC_TRACE("AddToAutoCache", QStringLiteral("Enter."));
    if (!CreateCacheFolder())
        return;
    QString lastMuid;
    bool changed = false;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        for (const AutoDownloadsContent* content : aContents) {
            if (!content)
                continue;
            const QString muid = content->MUID();
            lastMuid = muid;
            DC_DEBUG("AddToAutoCache", QStringLiteral("Number of urls: %1, MUID: %2").arg(content->URLs().size()).arg(muid));
            for (const QString& url : content->URLs()) {
                CachedItem* item = GetCachedItem(url);
                if (item) {
                    DC_TRACE("AddToAutoCache", QStringLiteral("Existing item for url: %1").arg(url));
                    if (item->IsInCache()) {
                        DC_DEBUG("AddToAutoCache", QStringLiteral("item in cache status code: %1").arg(item->StatusCode()));
                        if (item->StatusCode() != 200) {
                            RemoveEntryFromDisk(item);
                            DeleteItem(item);
                            DC_DEBUG("AddToAutoCache", QStringLiteral("removing item from list"));
                            item = nullptr;
                        }
                    }
                }
                if (item) {
                    if (item->AddMUID(RVL_GLOBALS::AUTO, muid)) {
                        DC_TRACE("AddToAutoCache", QStringLiteral("adding new muid to cached item %1").arg(muid));
                        changed = true;
                    }
                    if (item->ContentType().isEmpty())
                        item->SetContentType(content->ContentType());
                    // Only downloads wanted for automatic content alone wait;
                    // a device's own download of the same URL goes on.
                    if (!aSuspended || item->CheckAutoDownloadMUIDs() == CachedItem::OnlyAutoPairs)
                        item->SetIsSuspended(aSuspended);
                    item->blockSignals(false);
                } else {
                    DC_DEBUG("AddToAutoCache", QStringLiteral("creating new cached item for url: %1").arg(url));
                    item = AddCachedItem(url, muid, RVL_GLOBALS::AUTO, content->ContentType(), false);
                    if (!item)
                        continue;
                    changed = true;
                    item->SetIsSuspended(aSuspended);
                }
            }
        }
    }
    iCurrentMUID = lastMuid;
    iInternetTestRunning = false;
    iStatus.Suspended = aSuspended;
    if (aSuspended)
        iStatus.SuspendType = RVL_GLOBALS::AUTO;
    if (changed)
        StoreCacheStatus(false);
}

void DownloadFileCache::onCancelAutodownloads()
{
    CancelAutodownloads();
}

void DownloadFileCache::CancelAutodownloads()
{
    DC_TRACE("CancelAutodownloads", QStringLiteral("Enter."));
    if (!IsBusy(QString()))
        return;
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    if (iRunningValidation) {
        DC_DEBUG("CancelAutodownloads", QStringLiteral("delay auto cancallation"));
        RegisteredTimer::singleShot(iTimings.CancelRetryMs, this, SLOT(onCancelAutodownloads()));
        return;
    }
    QList<CachedItem*> queued;
    for (CachedItem* item : GetCachedItems()) {
        if (item->IsComplete()) {
            DC_TRACE("CancelAutodownloads", QStringLiteral("CachedItem is already downloaded"));
            continue;
        }
        const int pairs = item->CheckAutoDownloadMUIDs();
        if (item->IsBusy()) {
            item->blockSignals(true);
            item->StopCaching();
        }
        if (pairs == CachedItem::MixedAutoPairs) {
            DC_DEBUG("CancelAutodownloads", QStringLiteral("CachedItem contains few Auto download MUIDs"));
            item->RemoveDownloadTypeMUIDs(RVL_GLOBALS::AUTO);
        } else if (pairs == CachedItem::OnlyAutoPairs) {
            DC_DEBUG("CancelAutodownloads", QStringLiteral("CachedItem contains all Auto downloads MUIDs"));
            queued.append(item);
        }
    }
    for (CachedItem* item : queued) {
        RemoveEntryFromDisk(item);
        DeleteItem(item);
    }
    iStopped = true;
    iValidating = false;
    StoreCacheStatus(true);
    emit autoDownloadsCanceled();
    DC_DEBUG("CancelAutodownloads", QStringLiteral("Auto downloads canceled"));
}

bool DownloadFileCache::HasUserCancelledDownloading() const
{
    DC_DEBUG("HasUserCancelledDownloading", QStringLiteral("suspended type is '%1' cached suspended %2")
                                                .arg(TypeText(iStatus.SuspendType), Flag(iStatus.Suspended)));
    return iStatus.Suspended && iStatus.SuspendType == RVL_GLOBALS::Cancelled;
}

void DownloadFileCache::ResetCacheTypeToPND(const QString& aMUID)
{
    DC_TRACE("ResetCacheTypeToPND", QStringLiteral("Enter."));
    for (CachedItem* item : GetCachedItems()) {
        if (item->IsInCurrentList())
            item->ChangeCacheTypeODStoPND(aMUID);
    }
    StoreCacheStatus(false);
}

bool DownloadFileCache::UpdatesDownloaded() const
{
    for (const CachedItem* item : GetCachedItems()) {
        if (item->IsComplete() && item->CheckAutoDownloadMUIDs() != CachedItem::NoAutoPairs)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Progress report and job status
// ---------------------------------------------------------------------------

DownloadFileCache::CacheReport DownloadFileCache::GetReport() const
{
    CacheReport report;
    QString lastMuid;
    const QList<CachedItem*> items = GetCachedItems();
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    for (const CachedItem* item : items) {
        if (item->IsApplicationUpdate() || item->IsSuspended() || item->CacheType() == RVL_GLOBALS::AUTO
            || !item->IsInCurrentList())
            continue;
        report.HasItems = true;
        lastMuid = item->ActiveMUID();
        if (item->IsComplete())
            ++report.CompleteCount;
        else if (item->IsBusy() || item->IsHead() || item->IsStartable())
            ++report.ActiveCount;
        if (item->IsBusy() && !item->IsHead()) {
            report.ActiveMUID = (lastMuid == iCurrentMUID || item->HasMUID(iCurrentMUID)) ? iCurrentMUID : lastMuid;
            DC_TRACE("GetReport", QStringLiteral("active url download, muid is %1").arg(report.ActiveMUID));
        }
        if (item->IsInCache() && (!iStatus.Timestamp.isValid() || item->CacheTimestamp() < iStatus.Timestamp))
            continue;
        if (item->ContentLength() != 0) {
            if (!item->IsComplete())
                report.ResumeLength += item->ResumeLength();
            report.BytesDownloaded += item->CacheLength();
            report.BytesToDownload += quint64(item->ContentLength());
        } else {
            DC_TRACE("GetReport", QStringLiteral("no content length for url download, assuming %1 bytes").arg(kUnknownLength));
            report.BytesToDownload += quint64(kUnknownLength);
        }
    }
    if (report.ActiveMUID.isEmpty()) {
        if (lastMuid.isEmpty() && iCurrentMUID != SystemConfig::ApplicationShortName()) {
            report.ActiveMUID = iCurrentMUID;
            DC_TRACE("GetReport", QStringLiteral("no items in cache, so active is (last) connected %1").arg(iCurrentMUID));
        } else if (!lastMuid.isEmpty()) {
            report.ActiveMUID = lastMuid;
            DC_TRACE("GetReport", QStringLiteral("No active downloads, muid is last cached item %1").arg(lastMuid));
        }
    }
    if (report.ActiveCount == 0 && report.CompleteCount == items.size()
        && report.BytesToDownload == quint64(qMax<qint64>(0, report.BytesDownloaded)))
        report.Percentage = 10000;
    else if (report.BytesToDownload == 0)
        report.Percentage = 0;
    else
        report.Percentage = int(quint64(qMax<qint64>(0, report.BytesDownloaded)) * 10000 / report.BytesToDownload);
    if (Logger::IsOn(kDebug)) {
        Logger::LogDebug("DownloadFileCache::GetReport", QString());
        Logger::LogDebug("DownloadFileCache::GetReport", QStringLiteral("Percentage complete %1 bytes downloaded %2, resume length %3, iBytes to downloaded %4")
                                                             .arg(report.Percentage).arg(report.BytesDownloaded)
                                                             .arg(report.ResumeLength).arg(report.BytesToDownload));
    }
    return report;
}

QByteArray DownloadFileCache::GetJobStatus() const
{
    const CacheReport report = GetReport();
    if (!report.HasItems)
        return QByteArray();
    QString status = QStringLiteral("pending");
    if (IsComplete(false)) {
        status = QStringLiteral("success");
        iStatus.Eta = 0;
    } else if ((report.Percentage != 0 && iStatus.TransferTimer.isValid() && IsBusy(QString())) || IsChunkValidationFailed()) {
        status = QStringLiteral("in-progress");
        const qint64 delta = report.BytesDownloaded - iLastReport.BytesDownloaded;
        DC_TRACE("GetJobStatus", QStringLiteral("bytes downloaded :%1 last bytes downloaded :%2 delta :%3")
                                     .arg(report.BytesDownloaded).arg(iLastReport.BytesDownloaded).arg(delta));
        if (delta <= 0 && !iStatus.InStall) {
            iStatus.InStall = true;
            iStatus.StallTimer.start();
        } else if (delta > 0 && iStatus.InStall) {
            iStatus.InStall = false;
            iStatus.StallTimer.invalidate();
        }
        const double elapsed = iStatus.TransferTimer.isValid() ? double(iStatus.TransferTimer.elapsed()) : 0.0;
        DC_TRACE("GetJobStatus", QStringLiteral("elapse time %1").arg(elapsed, 0, 'g'));
        const double stall = iStatus.InStall ? double(iStatus.StallTimer.elapsed()) : 0.0;
        const double effective = elapsed - stall;
        DC_TRACE("GetJobStatus", QStringLiteral("time in stall :%1 elapse time after taken stall into account :%2")
                                     .arg(stall, 0, 'g').arg(effective, 0, 'g'));
        if (effective > 0 && report.BytesDownloaded != 0) {
            const qint64 transferred = report.BytesDownloaded - report.ResumeLength;
            const qint64 rate = qint64(double(transferred) / effective);
            DC_TRACE("GetJobStatus", QStringLiteral("average transfer %1").arg(rate));
            DC_TRACE("GetJobStatus", QStringLiteral("the transfer rate %1 average rate %2").arg(rate).arg(rate));
            if (rate > 0) {
                // What is left is what is not yet in the cache, resumed bytes
                // included in what is there.
                const qint64 left = qMax<qint64>(0, qint64(report.BytesToDownload) - report.BytesDownloaded);
                iStatus.Eta = quint64(left) / (quint64(rate) * 1000);
            }
        }
        iLastReport = report;
        DC_TRACE("GetJobStatus", QStringLiteral("eta time %1").arg(iStatus.Eta));
    }

    JobStatusDocument::Values values;
    values.deviceId = report.ActiveMUID;
    values.status = status;
    values.progress = report.Percentage;
    values.eta = iStatus.Eta;
    values.bytesToDownload = report.BytesToDownload;
    values.bytesDownloaded = report.BytesDownloaded;
    return JobStatusDocument::Write(values);
}

void DownloadFileCache::onCacheStatusPing()
{
    if (iStatus.Suspended && iStatus.SuspendType == RVL_GLOBALS::Cancelled) {
        DC_DEBUG("onCacheStatusPing", QStringLiteral("caching has been suspened"));
        return;
    }
    const QByteArray document = GetJobStatus();
    if (!document.isEmpty())
        emit downloadStatus(document);
}

bool DownloadFileCache::IsComplete(bool aCurrentListOnly) const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    for (const CachedItem* item : iItems) {
        if (item->IsComplete())
            continue;
        if (aCurrentListOnly && !item->IsInCurrentList()) {
            DC_DEBUG("IsComplete", QStringLiteral("Ignoring item as it is not in current list"));
            continue;
        }
        return false;
    }
    return true;
}

bool DownloadFileCache::IsAllDownloaded() const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    bool result = true;
    for (const CachedItem* item : iItems) {
        if (item->StatusCode() == 404)
            continue;
        if (item->IsStartable() || item->IsBusy()) {
            result = false;
            break;
        }
    }
    DC_DEBUG("IsAllDownloaded", QStringLiteral("Is all downloaded %1").arg(Flag(result)));
    return result;
}

bool DownloadFileCache::IsBusy(const QString& aMUID) const
{
    bool result = false;
    if (iValidating && iRunningValidation && iValidatingItem
        && (aMUID.isEmpty() || iValidatingItem->HasMUID(aMUID))) {
        DC_TRACE("IsBusy", QStringLiteral("validating content for muid %1").arg(aMUID));
        result = true;
    } else {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        for (const CachedItem* item : iItems) {
            if (item->IsBusy() && (aMUID.isEmpty() || item->HasMUID(aMUID))) {
                DC_DEBUG("IsBusy", QStringLiteral("Cache is busy for muid %1 active type %2").arg(aMUID, TypeText(iStatus.ActiveType)));
                result = true;
                break;
            }
        }
    }
    DC_DEBUG("IsBusy", QStringLiteral("Is Busy %1").arg(Flag(result)));
    return result;
}

bool DownloadFileCache::IsBusy(RVL_GLOBALS::CacheType aType) const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    const bool result = IsBusy(QString()) && iStatus.ActiveType == aType;
    DC_TRACE("IsBusy", QStringLiteral("Is Busy %1").arg(Flag(result)));
    return result;
}

bool DownloadFileCache::IsChunkValidationFailed() const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    for (const CachedItem* item : iItems) {
        if (item->IsChunkValidationFailed())
            return true;
    }
    return false;
}

qint64 DownloadFileCache::GetBytesRequired() const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    qint64 required = 0;
    for (const CachedItem* item : iItems)
        required += item->ContentLength() - item->CacheLength();
    return required;
}

bool DownloadFileCache::CheckAvailableFreeDiskSpace() const
{
    const qint64 required = GetBytesRequired();
    const QString folder = CacheFolder();
    if (!QDir(folder).exists())
        return true;
    const qint64 free = FreeDiskSpace(folder);
    // Only a negative answer means the free space is not known; 0 is a full disk.
    return free < 0 || required + kSpareBytes < free;
}

// ---------------------------------------------------------------------------
// Folder maintenance
// ---------------------------------------------------------------------------

void DownloadFileCache::DeleteAllNonCacheFilesFromCacheFolder()
{
    DC_TRACE("DeleteAllNonCacheFilesFromCacheFolder", QStringLiteral("Enter."));
    const QDir folder(CacheFolder());
    const QStringList files = folder.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    QStringList keep;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        QList<CachedItem*> removals;
        for (CachedItem* item : GetCachedItems()) {
            const QString content = GetContentDataFilePath(item->Index());
            const QString response = GetResponseFilePath(item->Index());
            DC_DEBUG("DeleteAllNonCacheFilesFromCacheFolder", QStringLiteral("Content file: %1, Response file: %2").arg(content, response));
            if ((QFile::exists(content) && QFile::exists(response)) || item->IsSuspended()) {
                const QString contentName = QFileInfo(content).fileName();
                const QString responseName = QFileInfo(response).fileName();
                keep << contentName << responseName;
                DC_DEBUG("DeleteAllNonCacheFilesFromCacheFolder", QStringLiteral("Content file: %1 and Response file: %2 exists or cache item is suspended %3")
                                                                      .arg(contentName, responseName, Flag(item->IsSuspended())));
            } else {
                DC_DEBUG("DeleteAllNonCacheFilesFromCacheFolder", QStringLiteral("Content file: %1 and Response file: %2 do not exist, so remove entries").arg(content, response));
                removals.append(item);
            }
        }
        for (CachedItem* item : removals) {
            RemoveEntryFromDisk(item);
            DeleteItem(item);
        }
    }
    for (const QString& name : files) {
        DC_TRACE("DeleteAllNonCacheFilesFromCacheFolder", QStringLiteral("the file is %1").arg(name));
        if (name.compare(QLatin1String("cache-status.xml"), Qt::CaseInsensitive) == 0)
            continue;
        const bool cacheFile = IsCacheFileName(name);
        DC_DEBUG("DeleteAllNonCacheFilesFromCacheFolder", QStringLiteral("the file %1 is a cache file %2").arg(name, Flag(cacheFile)));
        const QString base = name.section(QLatin1Char('.'), 0, 0);
        bool inCache = false;
        for (const QString& kept : keep) {
            if (kept.compare(base, Qt::CaseInsensitive) == 0) {
                inCache = true;
                break;
            }
        }
        DC_DEBUG("DeleteAllNonCacheFilesFromCacheFolder", QStringLiteral("the file %1 is in cache %2").arg(base, Flag(inCache)));
        if (cacheFile && !inCache) {
            DC_DEBUG("DeleteAllNonCacheFilesFromCacheFolder", QStringLiteral("Cleaning up file from cache: %1").arg(folder.filePath(name)));
            QFile::remove(folder.filePath(name));
        }
    }
}

bool DownloadFileCache::CleanCacheFolder(const QString& aFolder, bool aCacheInvalid)
{
    const QString current = CacheFolder();
    DC_DEBUG("CleanCacheFolder", QStringLiteral("Existing Cache location: %1").arg(current));
    DC_DEBUG("CleanCacheFolder", QStringLiteral("New Cache location: %1").arg(aFolder));
    if (aFolder == current && !aCacheInvalid)
        return false;
    DC_TRACE("CleanCacheFolder", QStringLiteral("Caching cache as directory: %1 is new or cache is invalid %2").arg(aFolder, Flag(aCacheInvalid)));
    RemoveAll();
    const bool removed = RemoveInvalidCacheFolder();
    UpdateCacheDirectory(aFolder);
    return removed;
}

void DownloadFileCache::RemoveAll()
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    const QList<CachedItem*> items = iItems;
    for (CachedItem* item : items)
        DeleteItem(item);
    iItems.clear();
}

bool DownloadFileCache::RemoveInvalidCacheFolder()
{
    const QDir folder(CacheFolder());
    const QStringList files = folder.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    bool matched = false;
    for (const QString& name : files) {
        if (IsCacheFileName(name) || name.compare(QLatin1String("cache-status.xml"), Qt::CaseInsensitive) == 0) {
            DC_DEBUG("RemoveInvalidCacheFolder", QStringLiteral("Cleaning up file from cache: %1").arg(folder.filePath(name)));
            QFile::remove(folder.filePath(name));
            matched = true;
        }
    }
    return matched;
}

void DownloadFileCache::DeleteFromDisk()
{
    DC_TRACE("DeleteFromDisk", QStringLiteral("Enter."));
    if (sPreventRecursion)
        return;
    sPreventRecursion = true;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        const QList<CachedItem*> items = iItems;
        for (CachedItem* item : items) {
            RemoveEntryFromDisk(item);
            DeleteItem(item);
        }
        iItems.clear();
    }
    iLastIndex = 0;
    StoreCacheStatus(false);
    sPreventRecursion = false;
}

bool DownloadFileCache::IsMd5File(const QString& aUrl)
{
    const QUrl url(aUrl, QUrl::TolerantMode);
    return url.path(QUrl::FullyDecoded).endsWith(QLatin1String(".md5"));
}

QString DownloadFileCache::ContentUrlOfChecksum(const QString& aChecksumUrl)
{
    // The path ends at the query or the fragment; ".md5" elsewhere in the
    // URL (a folder, a host, a query value) belongs to the content's URL.
    int pathEnd = aChecksumUrl.size();
    for (const QChar mark : {QLatin1Char('?'), QLatin1Char('#')}) {
        const int at = aChecksumUrl.indexOf(mark);
        if (at >= 0 && at < pathEnd)
            pathEnd = at;
    }
    const QLatin1String suffix(".md5");
    if (!aChecksumUrl.leftRef(pathEnd).endsWith(suffix))
        return aChecksumUrl;
    return aChecksumUrl.left(pathEnd - suffix.size()) + aChecksumUrl.mid(pathEnd);
}

// ---------------------------------------------------------------------------
// Queries for the relay and the installer copy
// ---------------------------------------------------------------------------

QFile* DownloadFileCache::GetCachedData(const QString& aUrl, bool aServeIncomplete)
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    const CachedItem* item = GetCachedItem(aUrl);
    if (!item || (!item->IsComplete() && !aServeIncomplete))
        return nullptr;
    return GetContentData(aUrl);
}

QFile* DownloadFileCache::GetContentData(const QString& aUrl)
{
    QString path;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        const CachedItem* item = GetCachedItem(aUrl);
        if (!item)
            return nullptr;
        path = GetContentDataFilePath(item->Index());
    }
    QFile* file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return nullptr;
    }
    return file;
}

int DownloadFileCache::StatusCode(const QString& aUrl) const
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    const CachedItem* item = GetCachedItem(aUrl);
    return item && item->IsComplete() ? item->StatusCode() : 0;
}

bool DownloadFileCache::InPackageDownloadList(const QString& aUrl)
{
    std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
    return GetCachedItem(aUrl) != nullptr;
}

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
    if (item->HasBadRequestError()) {
        aStatus = QStringLiteral("400 Bad Request");
        return true;
    }
    return false;
}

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

QString DownloadFileCache::GetMd5FileUrl(const QString& aUrl)
{
    QUrl url(aUrl, QUrl::TolerantMode);
    url.setPath(url.path(QUrl::FullyDecoded) + QStringLiteral(".md5"), QUrl::DecodedMode);
    return QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded));
}

QString DownloadFileCache::InstallerTargetPath(const QString& aUpdatesFolder, const QString& aUrl)
{
    const QUrl url(aUrl, QUrl::TolerantMode);
    if (!url.isValid() || aUpdatesFolder.isEmpty())
        return QString();
    const QString path = url.path(QUrl::FullyDecoded);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return QString();
    return QDir(aUpdatesFolder).filePath(name);
}

bool DownloadFileCache::CopyContentData(const QString& aUrl, const QString& aTargetPath)
{
    iFileErrorText.clear();
    QString sourcePath;
    bool usable = false;
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        const CachedItem* item = GetCachedItem(aUrl);
        if (!item) {
            iFileErrorText = QStringLiteral("Application update no longer in cache");
            DC_DEBUG("CopyContentData", QStringLiteral("copying failed with error %1").arg(iFileErrorText));
            return false;
        }
        sourcePath = GetContentDataFilePath(item->Index());
        // Only a whole download, validated when it must be, is handed on.
        usable = item->IsComplete() && item->StatusCode() == 200
                 && (!item->IsValidationMandatory() || item->Md5Validated());
    }

    QString failure;
    QFile source(sourcePath);
    const QFileInfo target(aTargetPath);
    const QString targetFolder = target.absolutePath();
    if (!usable) {
        failure = QStringLiteral("Application update is not completely downloaded");
    } else if (!source.open(QIODevice::ReadOnly)) {
        failure = source.errorString().isEmpty() ? QStringLiteral("Error code: %1").arg(int(source.error()))
                                                 : source.errorString();
    } else {
        const qint64 free = FreeDiskSpace(targetFolder);
        if (free >= 0 && free < source.size() + kSpareBytes) {
            failure = QStringLiteral("Not enough disk space to copy installer");
            DC_DEBUG("CopyContentData", failure);
        }
    }

    if (failure.isEmpty()) {
        DC_DEBUG("CopyContentData", QStringLiteral("copying cache content to %1").arg(aTargetPath));
        // Copy beside the target under a temporary name, then put it in place
        // in one step; an old target is replaced or the copy fails.
        const QString temporary = QDir(targetFolder).filePath(QStringLiteral(".%1.part").arg(target.fileName()));
        QFile copy(temporary);
        if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            failure = copy.errorString();
        } else {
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
                if (copy.write(buffer.constData(), read) != read) {
                    failure = copy.errorString();
                    break;
                }
            }
            if (failure.isEmpty() && (!copy.flush() || ::fsync(copy.handle()) != 0))
                failure = copy.errorString();
            copy.close();
            if (failure.isEmpty() && copy.size() != source.size())
                failure = QStringLiteral("Error code: %1").arg(int(QFileDevice::WriteError));
            if (failure.isEmpty()
                && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(aTargetPath).constData()) != 0)
                failure = QStringLiteral("The old installer %1 could not be replaced").arg(aTargetPath);
            if (!failure.isEmpty())
                QFile::remove(temporary);
        }
    }
    source.close();

    if (failure.isEmpty())
        return true;
    iFileErrorText = failure;
    DC_DEBUG("CopyContentData", QStringLiteral("copying failed with error %1").arg(failure));
    return false;
}

// ---------------------------------------------------------------------------
// Removing items
// ---------------------------------------------------------------------------

void DownloadFileCache::RemoveEntryFromDisk(const CachedItem* aItem)
{
    if (!aItem)
        return;
    const QString content = GetContentDataFilePath(aItem->Index());
    const QString response = GetResponseFilePath(aItem->Index());
    QFile::remove(content);
    QFile::remove(response);
    QFile::remove(content + QStringLiteral(".md5"));
    QFile::remove(response + QStringLiteral(".md5"));
    QFile::remove(content + QStringLiteral(".md5x"));
    QFile::remove(response + QStringLiteral(".md5x"));
}

void DownloadFileCache::RemoveCachedItems(const QVector<DownloadFileCache::CachePair*>& aPairs)
{
    DC_TRACE("RemoveCachedItems", QStringLiteral("Enter."));
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        for (const CachePair* pair : aPairs) {
            if (!pair)
                continue;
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
    for (const CachedItem::MuidPair& pair : item->MUIDs())
        pairs.append(new CachePair{aUrl, pair.first, pair.second});
    RemoveCachedItems(pairs);
    qDeleteAll(pairs);
}

void DownloadFileCache::CleanCache(const QStringList& aKeepUrls, bool aRemovePND)
{
    DC_TRACE("CleanCache", QStringLiteral("Enter."));
    QVector<CachePair*> queue;
    for (CachedItem* item : GetCachedItems()) {
        if (!item->CanDeleteCacheItem() || aKeepUrls.contains(item->URL()))
            continue;
        DC_DEBUG("CleanCache", QStringLiteral("Testing if %1 can be removed").arg(item->URL()));
        const bool update = item->IsApplicationUpdate();
        for (const CachedItem::MuidPair& pair : item->MUIDs()) {
            if (pair.first == RVL_GLOBALS::AUTO || (pair.first == RVL_GLOBALS::PND && aRemovePND) || update)
                queue.append(new CachePair{item->URL(), pair.first, pair.second});
        }
    }
    RemoveCachedItems(queue);
    qDeleteAll(queue);
}

void DownloadFileCache::RemoveCachedItemsForDevice(const QString& aMUID)
{
    DC_TRACE("RemoveCachedItemsForDevice", QStringLiteral("Enter."));
    const QString muid = aMUID.toUpper();
    {
        std::unique_lock<std::recursive_mutex> lock(iItemsMutex);
        for (CachedItem* item : GetCachedItems()) {
            bool remove = item->RemoveMUID(RVL_GLOBALS::ODS, muid) == 0;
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
