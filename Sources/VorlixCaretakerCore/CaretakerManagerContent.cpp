// Content checks and downloads of the core manager: the device-status peek
// and the package list, the new-items counts, the traffic summary, the
// periodic check with the automatic downloads.
#include "CaretakerManager.h"

#include "AutoDownloadsContent.h"
#include "BoundedXmlReader.h"
#include "CacheTypes.h"
#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "CheckForNewItems.h"
#include "DeviceStatusInlineServer.h"
#include "DownloadFileCache.h"
#include "EtagInfo.h"
#include "IniFile.h"
#include "Log.h"
#include "NavUnitManager.h"
#include "ProductTable.h"
#include "RegisteredTimer.h"
#include "ServerRequest.h"
#include "StatusThread.h"
#include "SystemConfig.h"

#include <QLocale>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

namespace
{
// Groups of the settings file: "App" is read here for service addresses and the traffic key,
// "Environment" for the times of the last checks and the cleaning switch, "Cache" for the
// inactivity rule of the automatic downloads.
const QString kApp = QStringLiteral("App");
const QString kEnvironment = QStringLiteral("Environment");
const QString kCache = QStringLiteral("Cache");

// Device groups (DeviceManagerId) with handling of their own.
constexpr unsigned long kProtocol34 = ProductTable::kLink;
constexpr unsigned long kInDash = ProductTable::kInDash;

// Bodies quoted in error lines are cut to this many characters.
constexpr int kQuotedBodyLimit = 1024;

// The traffic service's access key when application.ini names none
// ("App"/"TrafficAccessKey").
const char kDefaultTrafficKey[] = "3f9a1c52-7be4-4d0e-a6c1-58e2d0b7f4a9";

// Meant for log text; booleans that go into the settings are written with IniFile::ToString
// instead.
QString Flag(bool aValue)
{
    return aValue ? QStringLiteral("1") : QStringLiteral("0");
}

// An answer body as text: up to its first NUL byte, cut to a bounded length.
QString QuotedBody(const QByteArray& aBody)
{
    // The cut is made on a copy, so the size quoted at the end is still that of the whole body. A
    // plain ASCII body of 5000 bytes without a NUL becomes its first 1024 characters followed by
    // "... (5000 bytes)". The limit counts characters after UTF-8 decoding, the size counts bytes.
    QByteArray text = aBody;
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    QString quoted = QString::fromUtf8(text);
    if (quoted.size() > kQuotedBodyLimit)
        quoted = quoted.left(kQuotedBodyLimit) + QStringLiteral("... (%1 bytes)").arg(aBody.size());
    return quoted;
}

// A device-status service URL for a MUID: "/" ensured, "%LOCALE%" (any case)
// replaced by the lower-cased locale.
QString ServiceUrl(const QString& aBase, const QString& aLocale)
{
    // The result ends in "/", so callers append the MUID directly: base "host/%Locale%" with
    // locale "en_GB" gives "host/en_gb/". An empty base would come back as "/", which is why the
    // peek tests its setting for emptiness before calling this.
    QString url = aBase;
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    url.replace(QStringLiteral("%LOCALE%"), aLocale.toLower(), Qt::CaseInsensitive);
    return url;
}

// Whether the key was found is dropped here; callers test the text for emptiness and treat that as
// not configured. Code that must tell an absent key from a present one calls GetKeyValue itself.
QString Setting(const IniFile& aFile, const QString& aGroup, const QString& aKey)
{
    QString value;
    aFile.GetKeyValue(aGroup, aKey, value);
    return value;
}

// Whether a device's MUID may go to a service: not while its manager still
// waits for it, and only a well-formed one. The trace line names aFunction.
bool MUIDReady(const NavUnitManager& aManager, const QString& aMUID, const char* aFunction)
{
    // The state is tested before the text, so a MUID the manager still waits for is traced as
    // waiting and not as invalid. Both callers have already dealt with an empty MUID.
    if (aManager.State() == WaitOnMUID) {
        RD_TRACE_AS(aFunction, QStringLiteral("WaitOnMUID"));
        return false;
    }
    if (!NavUnitManager::IsValidMUID(aMUID)) {
        RD_TRACE_AS(aFunction, QStringLiteral("Invalid MUID"));
        return false;
    }
    return true;
}
}

// --- device-status peek and package list -------------------------------------

void CaretakerManager::SendPeekAndNewItemsRequests(bool aNewItemsOnly)
{
    // The flag works once: the first check after a change clears it and sends nothing. No time is
    // stamped, so the check stays due at the next tick. SendAutomaticDownloadsRequests consumes
    // the same flag, so whichever of the two runs first skips its turn.
    if (iEnvironmentChanged) {
        iEnvironmentChanged = false;
        RD_INFO(QStringLiteral("Environment changed"));
        return;
    }
    if (iState == CriticalUpdateAvailable) {
        RD_INFO(QStringLiteral("Critical updated waiting so don't contact ODS"));
        // Nothing is sent, yet the time is stamped, so onTimerUpdate measures the next interval
        // from here.
        iLastCheckForUpdates = CurrentTime();
        return;
    }
    if (iState == NoLastDizidovedDevice) {
        RD_INFO(QStringLiteral("no last connected device so don't contact ODS"));
        iLastCheckForUpdates = CurrentTime();
    }
    // This return and the next two set no time stamp of their own, so a missing device or MUID
    // does not use up the interval.
    if (!iDeviceManager) {
        RD_TRACE(QStringLiteral("No device manager so don't contact ODS"));
        return;
    }
    const QString muid = iDeviceManager->MUID();
    if (muid.isEmpty()) {
        RD_TRACE(QStringLiteral("Muid is empty"));
        return;
    }
    if (!MUIDReady(*iDeviceManager, muid, "CaretakerManager::SendPeekAndNewItemsRequests"))
        return;

    // Stamped in memory before the delay test below but written to the settings only after it, so
    // a delayed check leaves the stored time unchanged.
    iLastCheckForUpdates = CurrentTime();
    // The refresh is the left operand so that it runs whether or not the device is connected; only
    // for a connected device does a false result put off the check. Swapping the operands would
    // skip the refresh for a disconnected one.
    if (!iDeviceManager->RefreshDeviceStatusBeforeTrigger() && iDeviceManager->IsDizidoved()) {
        RD_INFO(QStringLiteral("Delay sending peek until device manager has process dispatch actions"));
        return;
    }
    iPreferences.SetKeyValue(kEnvironment, QStringLiteral("LastCheckForUpdates"),
                             QStringLiteral("%1").arg(quint64(iLastCheckForUpdates.toSecsSinceEpoch())));
    // Done before the pending test, so the next tick comes a full short interval after this
    // attempt even if nothing is sent.
    RestartServerRequestTimer();

    // The bits in iPendingRequests are set where a request is sent and cleared in the slot that
    // takes its answer. A new check does not overlap with one whose answers are still due.
    if (PendingRequests()) {
        RD_INFO(QStringLiteral("not sending requests due to pending requests"));
        return;
    }

    RD_INFO(QStringLiteral("sending requests"));
    // Becomes true only when a request really goes out; the wait timer at the end depends on it.
    bool sent = false;
    const QString updateUrl = Setting(iPreferences, kApp, QStringLiteral("update"));
    if (updateUrl.isEmpty()) {
        RD_WARNING(QStringLiteral("Configuration is missing URL for Update Service (expected for Q-Deck Toolbox)."));
    } else if (iAutoDownloadsEnabled) {
        RD_DEBUG(QStringLiteral("checking cache for updates"));
        // With automatic downloads on, no new-items request is sent from here; the local cache is
        // asked instead. The count of 1 is a marker for "something is there", not the number of
        // packages.
        if (iDownloadCache && iState != NewItemsAvailable && iDownloadCache->UpdatesDownloaded()
            && !iDownloadCache->IsBusy(QString())) {
            iNewItemsCount = 1;
            RD_DEBUG(QStringLiteral("updates available in cache %1").arg(iNewItemsCount));
            UpdateState(false);
        }
    } else {
        // The MUIDs are passed on as one text, just as they are stored. Without the setting there
        // is no request, and the peek below is still considered.
        const QPair<bool, QString> devices = AssociatedDevices();
        if (devices.first) {
            SetState(ContactingVorlix);
            // The bit is set before sending, so that the answer slot, however soon it runs, clears
            // a bit that is already there.
            iPendingRequests |= NewItemsRequest;
            CheckForNewItems* items = iFactory.newItems(iNetworkAccess, updateUrl, devices.second, this);
            RD_TRACE(QStringLiteral("sending requests for MUIDs %1").arg(devices.second));
            // Request answers are wired by their signature text.
            connect(items, SIGNAL(done()), this, SLOT(onCheckNewItemsDone()));
            items->SendNextRequest(true);
            sent = true;
        }
    }

    if (!aNewItemsOnly) {
        const unsigned long group = iDeviceManager->DeviceManagerId();
        bool peek = false;
        qint64 days = 0;
        // Decides whether the device status is asked for: rescue-only groups are not peeked, a
        // connected device is, and a disconnected one is only if its last connection has a valid
        // date less than 11 days back (950400 seconds).
        if (ProductTable::IsRescueOnly(group)) {
            peek = false;
        } else if (iDeviceManager->IsDizidoved()) {
            peek = true;
        } else if (!iLastDizidovionDate.isValid()) {
            RD_DEBUG(QStringLiteral("last connection date is invalid"));
        } else {
            // The random part of under 30 minutes moves the cut-off a little for each check. At 10
            // days, 23 hours and 45 minutes (949500 seconds), a random 899 gives 950399 and still
            // peeks, while 900 gives 950400 and does not.
            const qint32 seconds = qint32(iLastDizidovionDate.secsTo(CurrentTime()) + RandomNumber() % 1800);
            days = seconds / 86400;
            RD_DEBUG(QStringLiteral("%1 days since device was connected").arg(days));
            // The empty list protects nothing but the updater's installer address. This runs for a
            // disconnected device whether or not a peek follows.
            CleanCache(QStringList());
            peek = seconds < 950400;
        }

        if (!peek) {
            // Without a peek no answer will come to settle an unknown state, so it is settled
            // here, either by UpdateState when the updater has something or as up to date. If the
            // new-items request above has moved the state to ContactingVorlix, its own answer
            // takes care of that.
            if (iState == UnknownState) {
                RD_DEBUG(QStringLiteral("No call to ODS check if there is an update"));
                if (iUpdater && iUpdater->IsUpdateAvailable()) {
                    RD_DEBUG(QStringLiteral("revalidate the state"));
                    UpdateState(false);
                } else {
                    SetState(DeviceIsUpToDate);
                }
            }
            if (ProductTable::IsRescueOnly(group))
                RD_DEBUG(QStringLiteral("No need to check ODS for Ostra/Varnell devices"));
            else
                RD_DEBUG(QStringLiteral("peek request ignored as device has not been connected for %1 days").arg(days));
        } else {
            const QString statusUrl = Setting(iPreferences, kApp, QStringLiteral("devicestatus"));
            if (statusUrl.isEmpty()) {
                RD_WARNING(QStringLiteral("Configuration is missing URL for ODS"));
            } else {
                SetState(ContactingVorlix);
                // Both bits are set at once because the package list belongs to the same exchange.
                // Setting the second only after the peek's answer would leave a gap in which
                // another check could start.
                iPendingRequests |= PeekRequest | PackageListRequest;
                RD_TRACE(QStringLiteral("pending requests %1").arg(iPendingRequests));
                const bool inDash = group == kInDash;
                ServerRequest* request = iFactory.serverRequest(!inDash, this);
                // Request answers are wired by their signature text.
                connect(request, SIGNAL(done()), this, SLOT(onJobListPeekDone()));
                QString etag;
                // The condition header goes out only if a tag is stored and its Prepare job is
                // marked as processed. With unfinished work the request stays unconditional, so
                // the server does not answer 304, which would be taken as no jobs.
                if (inDash && ReadEtag(etag) && IsPrepareXMLProcessed())
                    request->AddHeader(QStringLiteral("If-None-Match"), etag);
                QString url = ServiceUrl(statusUrl, iLocale) + muid + QStringLiteral("/peek?api=1.0");
                if (inDash)
                    url += QStringLiteral("&prepare=true");
                request->SetTimeout(iTimings.peekRequestTimeoutMs);
                RD_TRACE(QStringLiteral("sending request for peek"));
                request->SendRequest(iNetworkAccess, QUrl(url), nullptr, nullptr, QByteArray(), true);
                sent = true;
            }
        }
    }

    if (sent) {
        RD_DEBUG(QStringLiteral("starting timer for state change peek/update service"));
        // The earlier timer is stopped first, so that a wait begun by a previous check cannot run
        // out in the middle of this one.
        StopWaitOnStateChangeTimer();
        iWaitOnStateChangeTimer = RegisteredTimer::singleShot(iTimings.peekWaitMs, this, SLOT(onTimerWaitOnStateChange()));
    }
}

// Turns the peek's answer into iJobsWaitingOnODS and acts on it: with jobs waiting, the package
// list is requested next; without them, the cache is cleaned and the exchange ends. Status 200 and
// 202 mean jobs; 204, 304 and 404 mean none and are not logged as errors.
void CaretakerManager::onJobListPeekDone()
{
    ServerRequest* request = qobject_cast<ServerRequest*>(sender());
    if (!iDeviceManager) {
        // The answer is not used, but its request and its two bits must not
        // outlive it: the next check would otherwise wait for ever.
        RD_DEBUG(QStringLiteral("no device manager: answer ignored"));
        if (request)
            request->deleteLater();
        ClearRequests(PeekRequest | PackageListRequest);
        return;
    }
    // Reset before anything is evaluated, so a failed connection, a login problem or an unexpected
    // status all count as no jobs.
    iJobsWaitingOnODS = false;
    const int error = request ? request->ErrorCode() : 0;
    const int status = request ? request->StatusCode() : 0;
    const QByteArray body = request ? request->Body() : QByteArray();
    RD_DEBUG(QStringLiteral("error code: %1, iJobsWaitingOnODS: %2").arg(error).arg(Flag(iJobsWaitingOnODS)));

    const unsigned long group = iDeviceManager->DeviceManagerId();
    const QString muid = iDeviceManager->MUID();
    if (HaveInternetDizidovion(error, true, true)) {
        switch (status) {
        case 200:
        case 202:
            iJobsWaitingOnODS = true;
            break;
        case 204:
        case 304:
        case 404:
            break;
        case 401:
        case 407:
            // The proxy login is called with empty credentials and the state moves to
            // CheckInternetDizidovion. That state also keeps CleanCache below from starting a
            // download.
            SetProxyUserAndPassword(QString(), QString(), false);
            SetState(CheckInternetDizidovion);
            break;
        default:
            RD_EXCEPTION(0x02000046,
                         QStringLiteral("ODS 'peek' returned unhandled status code: %1, error code: %2, error string: %3, response: %4")
                             .arg(status)
                             .arg(error)
                             .arg(request ? request->ErrorString() : QString(), QuotedBody(body)),
                         status);
            break;
        }
        RD_INFO(QStringLiteral("status code: %1, iJobsWaitingOnODS: %2").arg(status).arg(Flag(iJobsWaitingOnODS)));

        if (group == kProtocol34 && request) {
            const QByteArray etag = request->GetHeader("ETag");
            QByteArray date = request->GetHeader("Date");
            RD_TRACE(QStringLiteral("The headers are %1 ").arg(QString::fromLatin1(request->ReportAllHeaders())));
            EtagInfo* info = EtagInfo::GetInstance();
            // An answer without a tag leaves the one kept earlier in place, whereas the date is
            // replaced each time, by the local clock if the header is missing.
            if (!etag.isEmpty()) {
                RD_TRACE(QStringLiteral("peek Etag is: %1").arg(QString::fromLatin1(etag)));
                info->SetETag(etag);
            }
            if (!date.isEmpty()) {
                RD_TRACE(QStringLiteral("peek Date is: %1").arg(QString::fromLatin1(date)));
                info->SetDate(date);
            } else {
                info->SetDate(CurrentTime().toString().toUtf8());
            }
            info->SetStatusCode(status);
        } else if (group == kInDash && iJobsWaitingOnODS && request) {
            // For an in-dash device a 200 or 202 counts as work only if the Prepare job behind its
            // tag is not yet processed. With "a1" stored and "b2" received, the processed mark is
            // reset, the jobs stay waiting and "b2" is stored. With "a1" received again and marked
            // as processed, the jobs are dropped. The order matters: the old tag must be read
            // before it is overwritten, and the mark reset before IsPrepareXMLProcessed reads it
            // back.
            QString stored;
            const bool haveStored = ReadEtag(stored);
            QByteArray header = request->GetHeader("ETag");
            // The tag is kept as settings text and compared with that text at the next peek, so
            // anything from a NUL onwards is removed before both uses.
            const int nul = header.indexOf('\0');
            if (nul >= 0)
                header.truncate(nul);
            const QString etag = QString::fromLatin1(header);
            if (haveStored && stored != etag)
                SetLastDizidovedDeviceSetting(muid, "ProcessedPrepareXML", IniFile::ToString(false));
            if (IsPrepareXMLProcessed()) {
                // Taking the flag back here leads to the cleaning below and keeps the package list
                // from being requested.
                iJobsWaitingOnODS = false;
                RD_INFO(QStringLiteral("ODS 'peek' returned status code: %1, but we have already processed Prepare.xml").arg(status));
            } else {
                if (DeviceStatusInlineServer* store = DeviceStatusInlineServer::GetInstance())
                    store->SetEncryptedJobsChanged(muid, true);
                SetLastDizidovedDeviceSetting(muid, "ETagForPrepare", etag);
            }
        }
    }

    if (request)
        request->deleteLater();
    // Only the peek's own bit goes; the package list bit stays until the list has been handled or
    // found unnecessary below.
    ClearRequests(PeekRequest);
    if (!iJobsWaitingOnODS)
        CleanCache(QStringList());

    // In-dash devices get their package list even with caching switched off; for other groups
    // iCacheEnabled decides. After a login problem no second request is sent into the same
    // failure.
    if (iState != CheckInternetDizidovion && iJobsWaitingOnODS && (iCacheEnabled || group == kInDash)) {
        ServerRequest* list = iFactory.serverRequest(true, this);
        // Request answers are wired by their signature text.
        connect(list, SIGNAL(done()), this, SLOT(onNewDownloadPackageList()));
        const QString url = ServiceUrl(Setting(iPreferences, kApp, QStringLiteral("devicestatus")), iLocale) + muid
                            + QStringLiteral("/downloads.xml?api=1.0");
        list->SendRequest(iNetworkAccess, QUrl(url), nullptr, nullptr, QByteArray(), true);
    } else {
        // No list request follows, so the bit that was set together with the peek has to be
        // cleared here; onNewDownloadPackageList will not run to do it.
        ClearRequests(PackageListRequest);
    }
}

// The "url" elements of a package list, in order, duplicates kept, read up
// to the first XML error. Only http and https addresses are taken.
static QStringList ReadPackageList(const QByteArray& aBody)
{
    QStringList urls;
    BoundedXmlReader reader(aBody);
    while (!reader.atEnd()) {
        // The token is read inside the condition, so each pass moves forward and the continue
        // statements cannot stall the loop.
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("url"))
            continue;
        // The error test comes before the text is used: an element broken off in the middle is not
        // added, while the addresses read before it are still returned.
        const QString text = reader.readElementText().trimmed();
        if (reader.hasError())
            break;
        if (text.isEmpty())
            continue;
        // A relative address has an empty scheme and is therefore skipped too. The log line quotes
        // at most 200 characters of it.
        const QString scheme = QUrl(text).scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            RD_WARNING_AS("CaretakerManager::onNewDownloadPackageList",
                          QStringLiteral("package address skipped, not http(s): %1").arg(text.left(200)));
            continue;
        }
        urls.append(text);
    }
    return urls;
}

// Second half of the exchange begun by the peek: the list is read, everything not on it may be
// cleaned from the cache, and the cache is started with it. The package list bit is cleared on
// each path, including failures, so later checks are not held up.
void CaretakerManager::onNewDownloadPackageList()
{
    ServerRequest* request = qobject_cast<ServerRequest*>(sender());
    const int error = request ? request->ErrorCode() : 0;
    const int status = request ? request->StatusCode() : 0;
    const QByteArray body = request ? request->Body() : QByteArray();
    // The level is tested first, so the body is decoded and cut only if it will really be logged.
    if (Log::IsOn(LoggerDefs::Information))
        Log::Information("CaretakerManager::onNewDownloadPackageList", QuotedBody(body));

    if (HaveInternetDizidovion(error, false, true)) {
        // Unlike in the peek, the error code decides here whether the answer is used; the status
        // serves only to tell login problems from other failures.
        if (error != 0) {
            if (status == 407 || status == 401) {
                SetProxyUserAndPassword(QString(), QString(), false);
                SetState(CheckInternetDizidovion);
            } else {
                RD_EXCEPTION(0x02000050,
                             QStringLiteral("ODS 'downloads' failed, error code: %1, status code: %2, error string: %3")
                                 .arg(error)
                                 .arg(status)
                                 .arg(request ? request->ErrorString() : QString()),
                             status);
            }
        } else {
            const QStringList urls = ReadPackageList(body);
            const QString text = CancelDownloadsStatusToString(iCancelDownloadsStatus);
            // With one of these three cancel states the list is dropped whole: no cleaning and no
            // start. Any other value lets the downloads go ahead.
            const bool cancelling = iCancelDownloadsStatus == RVL_GLOBALS::CDCancelFromUser
                                    || iCancelDownloadsStatus == RVL_GLOBALS::CDDeviceRequest
                                    || iCancelDownloadsStatus == RVL_GLOBALS::CDDeviceRequestSent;
            RD_DEBUG(QStringLiteral("cancel download status %1, user has cancelled downloads %2").arg(text, Flag(cancelling)));
            if (!cancelling) {
                RD_DEBUG(QStringLiteral("Caching starting if downloads not cancelled %1").arg(text));
                // Cleaning comes before the start and is given the new addresses, so packages of
                // this list that are already in the cache are not deleted and fetched again.
                CleanCache(urls);
                if (iDownloadCache && iDeviceManager) {
                    // A running automatic download is suspended first, so that the packages for
                    // the current device take its place.
                    if (iDownloadCache->IsBusy(RVL_GLOBALS::AUTO))
                        iDownloadCache->SuspendCache(RVL_GLOBALS::AUTO, false);
                    iDownloadCache->StartCache(urls, iDeviceManager->MUID(), false);
                }
            }
        }
    }
    // Deleted later and not at once, because this slot is still running inside the request's own
    // signal.
    if (request)
        request->deleteLater();
    ClearRequests(PackageListRequest);
}

// Sets the mark, kept per MUID, that the next peek reads: true makes an unchanged tag count as
// done, false makes it count as work again. Without a device manager there is no MUID to file it
// under and the call has no effect.
void CaretakerManager::onProcessedPrepareXML(bool aProcessed)
{
    if (iDeviceManager)
        SetLastDizidovedDeviceSetting(iDeviceManager->MUID(), "ProcessedPrepareXML", IniFile::ToString(aProcessed));
}

// Works in two steps: an idle cache is first started for the device's unfinished items, and only
// if it is still idle afterwards are files removed. Deletion thus does not run beside a download;
// when the first step finds work, the removal waits for a later call.
void CaretakerManager::CleanCache(const QStringList& aKeep)
{
    bool removeDevicePackages = true;
    QString allowed;
    // A missing setting allows the cleaning; only a present value that reads as false forbids it.
    // Even then just the removal of device packages is withheld, and the rest of the method runs
    // as usual.
    if (iPreferences.GetKeyValue(kEnvironment, QStringLiteral("CleanCache"), allowed) && !IniFile::ToBool(allowed)) {
        removeDevicePackages = false;
        RD_DEBUG(QStringLiteral("Cleaning the cache is not allowed: %1").arg(0));
    }
    if (!iDownloadCache)
        return;
    if (!iDownloadCache->IsBusy(QString()) && iDeviceManager && iState != CheckInternetDizidovion) {
        RD_DEBUG(QStringLiteral("Starting the cache to complete unfinished items for the connected device"));
        iDownloadCache->StartCache(QStringList(), iDeviceManager->MUID(), false);
    }
    if (!iDownloadCache->IsBusy(QString())) {
        QStringList keep = aKeep;
        // The installer address is added here so that callers need not know of it; the number
        // logged below counts only the caller's addresses.
        keep.append(iUpdater ? iUpdater->GetInstallerURL() : QString());
        RD_DEBUG(QStringLiteral("Protecting %1 number of urls in cache from deletion").arg(aKeep.size()));
        iDownloadCache->CleanCache(keep, removeDevicePackages);
    }
}

// The tag is stored per MUID and used for the in-dash group only. For other groups, without a
// device manager or with nothing stored, the result is false and aEtag is empty, whatever it held
// before.
bool CaretakerManager::ReadEtag(QString& aEtag)
{
    aEtag.clear();
    if (!iDeviceManager || iDeviceManager->DeviceManagerId() != kInDash)
        return false;
    aEtag = GetLastDizidovedDeviceSetting(iDeviceManager->MUID(), "ETagForPrepare");
    return !aEtag.isEmpty();
}

// False for other groups as well, so a caller may ask without testing the group first.
bool CaretakerManager::IsPrepareXMLProcessed()
{
    if (!iDeviceManager || iDeviceManager->DeviceManagerId() != kInDash)
        return false;
    return IniFile::ToBool(GetLastDizidovedDeviceSetting(iDeviceManager->MUID(), "ProcessedPrepareXML"));
}

// The first value tells whether the setting exists, not whether it lists anything: a key with an
// empty value gives true and an empty text.
QPair<bool, QString> CaretakerManager::AssociatedDevices() const
{
    QString muids;
    const bool present = iPreferences.GetKeyValue(QStringLiteral("AssociatedDevices"), QStringLiteral("MUIDs"), muids);
    if (present || !muids.isEmpty()) {
        RD_TRACE(QStringLiteral("The associated muids %1").arg(muids));
        return qMakePair(true, muids);
    }
    return qMakePair(false, QString());
}

// Starts the interval afresh, so the tick after a check made by other means than the timer does
// not follow it too closely. Nothing happens while the timer does not exist.
void CaretakerManager::RestartServerRequestTimer()
{
    if (iUpdateTimer) {
        iUpdateTimer->stop();
        iUpdateTimer->start(iShortIntervalUpdate);
    }
}

// --- new-items counts -----------------------------------------------------------

int CaretakerManager::NewItemsCount() const
{
    RD_TRACE_AS(RD_CLASS_FUNCTION(this, "NewItemsCount"), QStringLiteral("iNewItemsCount: %1").arg(iNewItemsCount));
    return iNewItemsCount;
}

// The result of ReportNewItems is not needed here, since a plain check has no addresses to
// download; only the count and the state matter. The bit is cleared even if the sender is of
// another type.
void CaretakerManager::onCheckNewItemsDone()
{
    RD_TRACE(QStringLiteral("Enter."));
    CheckForNewItems* items = qobject_cast<CheckForNewItems*>(sender());
    if (items) {
        ReportNewItems(*items);
        items->deleteLater();
    }
    ClearRequests(NewItemsRequest);
}

// Sets iNewItemsCount and, where needed, the state from a finished request. The result tells
// onCheckAutoUpdatesDone whether there is a list to hand to the cache. For plain checks the count
// is just 0 or 1; for automatic downloads it is the number of addresses.
bool CaretakerManager::ReportNewItems(const CheckForNewItems& aRequest)
{
    iNewItemsCount = 0;
    const CheckForNewItems::Result status = aRequest.NewItemsStatus();
    bool answer = false;
    if (!HaveInternetDizidovion(status.errorCode, false, true)) {
        // Without a connection the count is 0, so an earlier claim of new items is withdrawn;
        // other states are left alone.
        if (iState == NewItemsAvailable)
            SetState(UnknownState);
    } else {
        switch (status.status) {
        case CheckForNewItems::NothingNew:
            iNewItemsCount = 0;
            break;
        case CheckForNewItems::NewItems:
            iNewItemsCount = 1;
            break;
        case CheckForNewItems::AutoDownloads:
            iNewItemsCount = aRequest.UrlsToDownload().size();
            answer = true;
            break;
        case CheckForNewItems::Failed:
            // A series can fail after some of its requests have delivered. With three addresses
            // collected before the failure the count is 3 and the result true, so these three are
            // still downloaded, while the error is handled as well.
            iNewItemsCount = aRequest.UrlsToDownload().size();
            if (status.errorKind == CheckForNewItems::NotAnInteger) {
                if (iState == NewItemsAvailable)
                    SetState(UnknownState);
                RD_ERROR(0x0200003C, ErrorExtras::None(),
                         QStringLiteral("Server did not return an integer as expected, response: %1").arg(QuotedBody(status.response)));
            } else if (status.errorCode == 105 || status.errorCode == 204) {
                SetProxyUserAndPassword(QString(), QString(), false);
                SetState(CheckInternetDizidovion);
            } else if (status.errorCode == 403) {
                SetState(NewItemsFailed);
            } else {
                if (iState == NewItemsAvailable)
                    SetState(UnknownState);
                RD_ERROR(0x0200003C, ErrorExtras::First(status.statusCode),
                         QStringLiteral("CSL 'newitems' returned an error. code: %1, status code %2, error string: %3. response: %4")
                             .arg(status.errorCode)
                             .arg(status.statusCode)
                             .arg(status.errorString, QuotedBody(status.response)));
            }
            answer = iNewItemsCount > 0;
            break;
        default:
            break;
        }
    }
    RD_DEBUG(QStringLiteral("Application State: %1, iNewItemsCount: %2").arg(ApplicationStateToString(iState)).arg(iNewItemsCount));
    return answer;
}

// --- traffic summary --------------------------------------------------------------

void CaretakerManager::SendTrafficRequest()
{
    // Answers from memory if the last figure is recent, otherwise asks the traffic service. It
    // touches neither the application state nor the pending bits, so it runs independently of the
    // update checks.
    if (!iConfiguration)
        return;
    const QDateTime now = CurrentTime();
    // At an age of 120 seconds the kept figure is still sent out, at 121 a new one is requested.
    // Only an answer that held a length sets this time, so after a failure the next call asks
    // again.
    if (iLastTrafficUpdate.isValid() && iLastTrafficUpdate.secsTo(now) <= 120) {
        emit traffic(iTrafficLengthMeters, iConfiguration->Traffic());
        return;
    }
    const ConfigurationItem service = iConfiguration->GetService(QStringLiteral("traffic"));
    const QString country = iConfiguration->GetCountry(iLocale);
    if (country.isEmpty() || service.link.isEmpty())
        return;
    // A request is sent only if the menu has an entry with ":traffic:" in its id. The loop ends at
    // the first such entry, so several of them still cause one request.
    for (const ConfigurationItem& item : iConfiguration->MenuItems()) {
        if (!item.id.contains(QStringLiteral(":traffic:")))
            continue;
        // The access key is a setting of the installation; it goes into no
        // log line (the request's own lines redact the URL's path).
        const IniFile application(SystemConfig::GetApplicationIniPath());
        QString key = Setting(application, kApp, QStringLiteral("TrafficAccessKey"));
        if (key.isEmpty())
            key = QString::fromLatin1(kDefaultTrafficKey);
        const QString url = service.link + QStringLiteral("/summary/1/xml/") + country.toLower() + QLatin1Char('/') + key;
        ServerRequest* request = iFactory.serverRequest(false, this);
        // Request answers are wired by their signature text.
        connect(request, SIGNAL(done()), this, SLOT(onTraffic()));
        request->SendRequest(iNetworkAccess, QUrl(url), "application/xml", nullptr, QByteArray(), true);
        break;
    }
}

void CaretakerManager::onTraffic()
{
    ServerRequest* request = qobject_cast<ServerRequest*>(sender());
    if (!request)
        return;
    const int error = request->ErrorCode();
    if (HaveInternetDizidovion(error, false, true) && error == 0) {
        BoundedXmlReader reader(request->Body());
        while (!reader.atEnd() && !reader.hasError()) {
            // Each region with a length overwrites the previous one and is announced at once, so
            // after several regions the last one is the figure kept for SendTrafficRequest.
            // Regions without a length change nothing, not even the time.
            if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("region"))
                continue;
            const QString length = reader.attributes().value(QStringLiteral("totalLengthMeters")).toString();
            if (length.isEmpty())
                continue;
            iLastTrafficUpdate = CurrentTime();
            // A length that is not a whole number becomes 0, as toInt reports failure that way.
            iTrafficLengthMeters = length.toInt();
            if (iConfiguration)
                emit traffic(iTrafficLengthMeters, iConfiguration->Traffic());
        }
    }
    request->deleteLater();
}

// --- periodic check and automatic downloads ------------------------------------

void CaretakerManager::onTimerUpdate()
{
    // One tick starts the configuration feed or, failing that, whatever is due of automatic
    // downloads and peek. All ages are derived from stored times, so the tick interval does not
    // set how often requests go out.
    if (iStopped)
        return;
    const QDateTime now = CurrentTime();
    // The feed is due about once a day and goes alone: the return leaves the other checks to a
    // later tick. The random part brings it forward by up to half an hour; 85000 seconds after the
    // last one, a random 1400 reaches 86400 and triggers it.
    if (!iLastCheckForConfigurationFeed.isValid()
        || iLastCheckForConfigurationFeed.secsTo(now) + RandomNumber() % 1800 >= 86400) {
        SendConfigurationFeedRequest();
        return;
    }
    bool peek = false;
    if (iState == NoLastDizidovedDevice) {
        peek = false;
    } else if (iState == UnknownState || !iLastCheckForUpdates.isValid()) {
        // An unknown state asks on each tick, whatever the chosen frequency, until some state is
        // reached.
        peek = true;
    } else {
        // Frequency 0 stands for a day, 1 for 7 days and 2 for 30 days; with any other value the
        // time alone triggers no peek. For frequency 0 and a check 85000 seconds ago, a random
        // 1399 gives 86399, which is not enough, and 1400 is.
        const qint64 r = iLastCheckForUpdates.secsTo(now) + RandomNumber() % 1800;
        peek = (iUpdateFrequency == 0 && r > 86399) || (iUpdateFrequency == 1 && r > 604799)
               || (iUpdateFrequency == 2 && r > 2591999);
    }
    // 0 stands for "no run yet" and switches off the minimum gap in CanStartAutoDownloads.
    const int sinceAuto = iLastCheckForAutoDownloads.isValid() ? int(iLastCheckForAutoDownloads.secsTo(now)) : 0;
    // Automatic downloads go before the peek. If they send a request, its pending bit makes a peek
    // in the same tick stop before sending its own.
    if (CanStartAutoDownloads(sinceAuto, now.time()))
        SendAutomaticDownloadsRequests();
    if (peek) {
        RD_TRACE(QStringLiteral("Sending peek and new request at %1").arg(now.toString()));
        SendPeekAndNewItemsRequests(false);
    }
}

// Works over several ticks. The first call inside the window draws a random delay and fixes a
// target time; later calls return true once that time is reached. A delay of 0 means nothing is
// drawn yet, and SendAutomaticDownloadsRequests sets it back to 0.
bool CaretakerManager::CanStartAutoDownloads(int aSecondsSinceLastRun, const QTime& aNow)
{
    const int h = aNow.hour();
    const int m = aNow.minute();
    const int s = aNow.second();
    const int hs = iAutoDownloadsStart.hour();
    const int ms = iAutoDownloadsStart.minute();
    const int he = iAutoDownloadsEnd.hour();
    const int me = iAutoDownloadsEnd.minute();

    if (h < hs || h > he) {
        if (h < he || iAutoDownloadsRandomDelay == 0)
            return false;
    }
    // Before a delay is drawn, at least 84600 seconds (23 and a half hours) must have passed since
    // the last run, which keeps it to one run per window while letting the start drift a little.
    if (aSecondsSinceLastRun != 0 && aSecondsSinceLastRun <= 84599 && iAutoDownloadsRandomDelay == 0)
        return false;
    // The edges of the window count only until the delay is drawn. With a window from 03:00 to
    // 05:10, a delay of 1200 drawn at 05:05 sets the target to 05:25, and the call at 05:25 still
    // gets through.
    if (((h == hs && m < ms) || (h == he && m > me)) && iAutoDownloadsRandomDelay == 0)
        return false;
    if (iAutoDownloadsRandomDelay == 0) {
        // Spreads the start over up to half an hour. If 0 is drawn, the target is the current time
        // and the test below succeeds in this same call.
        iAutoDownloadsRandomDelay = RandomNumber() % 1800;
        iAutoDownloadsTargetTime = aNow.addSecs(iAutoDownloadsRandomDelay);
        RD_DEBUG(QStringLiteral("the target time %1:%2:%3, the current time %4:%5:%6")
                     .arg(iAutoDownloadsTargetTime.hour())
                     .arg(iAutoDownloadsTargetTime.minute())
                     .arg(iAutoDownloadsTargetTime.second())
                     .arg(h)
                     .arg(m)
                     .arg(s));
    }
    // Hour and minute must match exactly, and the seconds may be up to 10 early: a target of
    // 03:12:40 is met from 03:12:30 to 03:12:59.
    if (iAutoDownloadsTargetTime.hour() == h && iAutoDownloadsTargetTime.minute() == m
        && s >= iAutoDownloadsTargetTime.second() - 10) {
        RD_DEBUG(QStringLiteral("Sending autodownload at %1").arg(aNow.toString()));
        return true;
    }
    return false;
}

void CaretakerManager::SendAutomaticDownloadsRequests()
{
    RD_TRACE(QStringLiteral("Enter."));
    // Cleared before the early returns, so a run that ends in one of them also needs a freshly
    // drawn delay before the next attempt.
    iAutoDownloadsRandomDelay = 0;
    if (iEnvironmentChanged) {
        iEnvironmentChanged = false;
        RD_TRACE(QStringLiteral("Environment changed"));
        return;
    }
    // The state is taken once at the start; the choice further down whether to show
    // ContactingVorlix uses this copy.
    const ApplicationState state = iState;
    const QDateTime now = CurrentTime();
    // Sets the time in memory and in the settings together, so that CanStartAutoDownloads and the
    // stored value agree.
    auto stamp = [this](const QDateTime& aStamp) {
        iLastCheckForAutoDownloads = aStamp;
        iPreferences.SetKeyValue(kEnvironment, QStringLiteral("LastCheckAutoDownloads"),
                                 QStringLiteral("%1").arg(aStamp.toSecsSinceEpoch()));
    };
    if (state == CriticalUpdateAvailable) {
        RD_DEBUG(QStringLiteral("Critical updated waiting so don't contact update service"));
        stamp(now);
        return;
    }
    // No stamp here: without a device manager the run is not counted and may be tried again in the
    // same window. An empty MUID, in contrast, uses it up.
    if (!iDeviceManager) {
        RD_TRACE(QStringLiteral("No device manager"));
        return;
    }
    const QString muid = iDeviceManager->MUID();
    if (muid.isEmpty()) {
        RD_TRACE(QStringLiteral("No Muid"));
        stamp(now);
        return;
    }
    if (!MUIDReady(*iDeviceManager, muid, "CaretakerManager::SendAutomaticDownloadsRequests"))
        return;

    // A run outside the window counts as that day's run.
    const QTime time = now.time();
    const int hs = iAutoDownloadsStart.hour();
    const int he = iAutoDownloadsEnd.hour();
    bool inside = time.hour() >= hs && time.hour() <= he;
    if (inside && (time.hour() == hs || time.hour() == he))
        inside = time.minute() >= iAutoDownloadsStart.minute() && time.minute() <= iAutoDownloadsEnd.minute();
    QDateTime runStamp = now;
    // The stamp is moved to 15 minutes after the window's start. With a start at 03:00, a run at
    // 14:00 is recorded as 03:15, so at 03:00 the next day 85500 seconds have passed and the gap
    // of 84600 is met. Counted from 14:00 it would be 46800, and that start would be refused.
    if (!inside)
        runStamp.setTime(iAutoDownloadsStart.addSecs(900));
    stamp(runStamp);

    // The stamp is already set, so a run that gives way to pending requests counts as done.
    if (PendingRequests()) {
        RD_DEBUG(QStringLiteral("pending requests"));
        return;
    }

    RD_DEBUG(QStringLiteral("sending requests"));
    const QString url = Setting(iPreferences, kApp, QStringLiteral("autodownloads"));
    if (url.isEmpty()) {
        RD_WARNING(QStringLiteral("Configuration is missing URL for Auto downloads Service (expected for Q-Deck Toolbox). Or VL has switched off Auto Downloads"));
        // Without an address the feature is switched off, and from then on
        // SendPeekAndNewItemsRequests sends the plain new-items request instead of asking the
        // cache.
        iAutoDownloadsEnabled = false;
    } else if (iAutoDownloadsEnabled) {
        const QPair<bool, QString> devices = AssociatedDevices();
        bool disabled = false;
        QString inactivity;
        // The inactivity rule can only stop the downloads if this setting is present and true. It
        // is then lifted again when the last communication is recent enough; with no valid date of
        // it, the downloads stay off.
        if (iPreferences.GetKeyValue(kCache, QStringLiteral("AutoDownloadsDisabledByInactivity"), inactivity)) {
            disabled = IniFile::ToBool(inactivity);
            RD_DEBUG(QStringLiteral("disabling auto downloads is %1").arg(Flag(disabled)));
            if (disabled) {
                bool ok = false;
                int limit = Setting(iPreferences, kCache, QStringLiteral("AutoDownloadsUserInactivity")).toInt(&ok);
                // A limit that is missing or not a number falls back to 90 days.
                if (!ok)
                    limit = 90;
                RD_TRACE(QStringLiteral("the number of inactive days before being disabled is %1").arg(limit));
                if (iLastCommunication.isValid()) {
                    // The random part is added before rounding down to whole days. At 89 days, 23
                    // hours and 50 minutes, a random part of 600 seconds or more gives 90, which
                    // with the default limit leaves the downloads disabled.
                    const qint64 days = (iLastCommunication.secsTo(now) + RandomNumber() % 1800) / 86400;
                    RD_TRACE(QStringLiteral("the number of days since the last activity %1").arg(days));
                    if (days < limit)
                        disabled = false;
                    RD_DEBUG(QStringLiteral("disabling auto downloads is %1").arg(Flag(disabled)));
                }
            }
        }
        if (!devices.first || disabled) {
            RD_DEBUG(QStringLiteral("requests not sent as either there are no devices %1 or feature is disabled %2")
                         .arg(Flag(devices.first), Flag(disabled)));
        } else {
            iPendingRequests |= NewItemsRequest;
            RD_DEBUG(QStringLiteral("pending requests %1").arg(iPendingRequests));
            // A running installation or caching keeps its state; showing contact with the server
            // instead would hide it.
            if (state != BusyInstalling && state != BusyCaching)
                SetState(ContactingVorlix);
            CheckForNewItems* items = iFactory.newItems(iNetworkAccess, url, devices.second, this);
            RD_DEBUG(QStringLiteral("sending requests for MUIDs %1").arg(devices.second));
            connect(items, &CheckForNewItems::done, this, &CaretakerManager::onCheckAutoUpdatesDone);

            items->SendNextAutoRequest(true);
        }
    }
    RD_DEBUG(QStringLiteral("starting timer for state change auto downloads"));
    StopWaitOnStateChangeTimer();
    iWaitOnStateChangeTimer = RegisteredTimer::singleShot(iTimings.autoDownloadsWaitMs, this, SLOT(onTimerWaitOnStateChange()));
}

// Hands the addresses of a finished series to the cache. The contents are deleted only after the
// cache call, and the series itself only after its list has been used.
void CaretakerManager::onCheckAutoUpdatesDone()
{
    RD_TRACE(QStringLiteral("Enter."));
    CheckForNewItems* items = qobject_cast<CheckForNewItems*>(sender());
    if (items && ReportNewItems(*items)) {
        const QList<AutoDownloadsContent*> list = items->UrlsToDownload();
        if (iDownloadCache) {
            // A package download for the device or an installation has priority: the list is then
            // only added to the automatic cache and its download is not started.
            if (iDownloadCache->IsBusy(RVL_GLOBALS::ODS) || iState == BusyInstalling) {
                iDownloadCache->AddToAutoCache(list, true);
                RD_DEBUG(QStringLiteral("Auto downloads cancelled by ODS download or Device installing, application state %1")
                             .arg(ApplicationStateToString(iState)));
            } else {
                iDownloadCache->StartAutoCache(list);
            }
        }
        // The series hands its contents over; the cache copies what it needs.
        qDeleteAll(list);
    }
    if (items)
        items->deleteLater();
    ClearRequests(NewItemsRequest);
}

// Empties the cache and then corrects everything that relied on its files: the updater's offer and
// the state that promises items to install.
void CaretakerManager::onEmptyCache()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (!iDownloadCache)
        return;
    iDownloadCache->RemoveAll();
    RD_TRACE(QStringLiteral("application state is %1").arg(ApplicationStateToString(iState)));
    if (iUpdater && iUpdater->IsUpdateAvailable()) {
        RD_DEBUG(QStringLiteral("Cache has been emptied, so update no longer available"));
        // The updater is cleared, told the running version again and, through CheckForUpdates
        // below, made to look afresh, because the offer it held has lost its file.
        iUpdater->Clear();
        iUpdater->CurrentVersion(iApplicationVersion);
        RD_TRACE(QStringLiteral("Force a state change"));
        // The state is written directly and the signal sent by hand, so that listeners are told
        // even if the state was already unknown.
        iState = UnknownState;
        emit applicationStateChanged(UnknownState);
        CheckForUpdates();
    }
    // The packages that this state announced have just been removed.
    if (iState == ItemsToInstall)
        SetState(UnknownState);
}

void CaretakerManager::onPausingDownloads()
{
    RD_TRACE(QStringLiteral("Enter."));
    emit downloadsPause();
}

// The state is worked out again, since the cancelled download may have been what it showed.
void CaretakerManager::onAutoDownloadsCanceled()
{
    UpdateState(false);
}

void CaretakerManager::onTimerInstall()
{
}

// Changes the value in memory only; unlike the stamp made by a run, it is not written to the
// settings.
void CaretakerManager::SetLastCheckForAutoDownloads(const QDateTime& aTime)
{
    iLastCheckForAutoDownloads = aTime;
}
