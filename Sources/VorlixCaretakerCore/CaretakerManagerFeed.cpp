// The configuration feed of the core manager: the conditional request, the
// reading of a feed (stored or answered), the answer with its retries, and
// the application-update check that every good reading ends with.
#include "CaretakerManager.h"

#include "AvailableLocales.h"
#include "CachedItem.h"
#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "CheckInternetRequest.h"
#include "DownloadFileCache.h"
#include "ErrorReporter.h"
#include "Logger.h"
#include "MakerNames.h"
#include "NavUnitManager.h"
#include "NetworkAccessManager.h"
#include "ProductTable.h"
#include "RegisteredTimer.h"
#include "ServerRequest.h"
#include "StatusThread.h"
#include "SystemConfig.h"
#include "UrlQueryManager.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

namespace
{
// Fetches the configuration feed, puts it in force and follows up on the outcome.
// SendConfigurationFeedRequest sends the request, onDiscoveryDone sorts the answer, and
// ReadConfiguration parses a new feed and rebuilds what depends on it: services, locale, error
// reporter, translations and updater. It ends with CheckForUpdates when the download cache exists.
// Failures that may pass go through RetryDiscovery, whose timer sends the request again. The
// stored feed file and its last-modified date belong together: the date makes a request
// conditional, so it is removed where the full feed is wanted next time. FinishDiscovery closes
// each handled answer with one signal and may start a waiting device.
const QString kEnvironment = QStringLiteral("Environment");
const QString kConfig = QStringLiteral("Config");
const QString kFeedUrlKey = QStringLiteral("ConfigurationFeedURL");

// Key of the stored feed's date in the "Environment" section. Read before a request, written after
// a good answer, and removed to make the next request unconditional.
QString LastModifiedKey()
{
    return QLatin1String(RVL_GLOBALS::gCFLastModified);
}

// Stores the feed in place of the old file in one step: the old file stays
// whole when the new one cannot be written.
bool StoreFeed(const QString& aPath, const QByteArray& aData)
{
    // QSaveFile writes to a temporary file and puts it in place of aPath on commit().
    QSaveFile file(aPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // write() gives -1 on an error and may give fewer bytes than asked; both count as failure, so
    // a truncated feed does not replace the stored one.
    if (file.write(aData) != aData.size()) {
        file.cancelWriting();
        return false;
    }
    // A write error that shows up only on flushing makes commit() return false and leaves the old
    // file alone.
    return file.commit();
}
} // namespace

// Sends the request and returns at once; the answer arrives in onDiscoveryDone. Without a network
// manager, or once the manager is stopped, nothing is sent and the time of the last check stays as
// it was.
void CaretakerManager::SendConfigurationFeedRequest()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iStopped || !iNetworkAccess)
        return;
    // The time of sending counts as the check, whatever the answer turns out to be.
    iLastCheckForConfigurationFeed = CurrentTime();

    QString lastModified;
    iPreferences.GetKeyValue(kEnvironment, LastModifiedKey(), lastModified);
    RD_DEBUG(QStringLiteral("The last modified date is %1").arg(lastModified));

    ServerRequest* request = iFactory.serverRequest(false, this);
    const QString feedFile = SystemConfig::GetConfigurationFileName();
    RD_DEBUG(QStringLiteral("Configuration file path %1").arg(feedFile));
    // Both the file and its date are needed. With a date but no file, a 304 answer would leave
    // nothing to read.
    if (QFileInfo::exists(feedFile) && !lastModified.isEmpty()) {
        RD_DEBUG(QStringLiteral("Setting last modified date is %1").arg(lastModified));
        request->SetLastModified(lastModified);
    }
    // Connected before the request is sent, so that its end cannot be missed.
    connect(request, &ServerRequest::done, this, &CaretakerManager::onDiscoveryDone);

    QString feedUrl;
    iPreferences.GetKeyValue(kConfig, kFeedUrlKey, feedUrl);
    QUrl url(feedUrl, QUrl::TolerantMode);
    QString os;
    QString version;
    QString details;
    SystemConfig::GetSystemInfo(os, version, details);
    // System name and version go out as one value without a separator: "Abc" and "10.1" become
    // "Abc10.1".
    UrlQueryManager::AddQueryParameters(url, {{QStringLiteral("version"), iApplicationVersion},
                                              {QStringLiteral("locale"), iLocale},
                                              {QStringLiteral("os"), os + version}});
    RD_DEBUG(QStringLiteral("version %1 locale %2 os %3").arg(iApplicationVersion, iLocale, os + version));
    request->SendRequest(iNetworkAccess, url, "application/atom+xml,text/xml,*/*", nullptr, QByteArray(), false);
    // Cleared as soon as the request is out. If it is set again before the answer comes,
    // ReadConfiguration clears it after reading that answer.
    iEnvironmentChanged = false;
}

// Puts a feed in force: the answer in aData, or the stored file when aData is empty. Returns 0 on
// success, 1 when there is nothing to read, and otherwise the parser's own non-zero result, which
// onDiscoveryDone tells apart. The numbered steps build on each other: the locale settled in step
// 3 is used by the reporter, the translations and the updater after it.
int CaretakerManager::ReadConfiguration(const QByteArray& aData, const QString& aLastModified)
{
    const QString feedFile = SystemConfig::GetConfigurationFileName();

    // The buffer: the answer, or the stored feed.
    QByteArray feed;
    QString stamp;
    if (!aData.isEmpty()) {
        feed = aData;
        // An answer without a date gets the current UTC time, so that the next request can still
        // be conditional. For the stored feed the stamp stays empty and is not written.
        stamp = aLastModified.isEmpty() ? CurrentTime().toUTC().toString(Qt::TextDate) : aLastModified;
    } else {
        // When the stored feed cannot be opened its date is dropped too, and the empty buffer then
        // ends in result 1 below.
        QFile file(feedFile);
        if (file.open(QIODevice::ReadOnly))
            feed = file.readAll();
        else
            iPreferences.RemoveKey(kEnvironment, LastModifiedKey());
    }

    QString feedUrl;
    iPreferences.GetKeyValue(kConfig, kFeedUrlKey, feedUrl);
    RD_INFO(QStringLiteral("The base url is %1").arg(feedUrl));
    RD_INFO(QStringLiteral("The response is %1").arg(QString::fromUtf8(aData)));

    // The feed is read into a configuration of its own first: a feed that
    // does not read leaves the configuration in force and the stored file as
    // they were.
    CaretakerConfiguration* configuration = iFactory.configuration(iLocale, iApplicationVersion);
    // An empty buffer is not given to the parser.
    const int result = feed.isEmpty() ? 1 : configuration->Parse(feed, feedUrl);
    if (result != 0) {
        RD_WARNING(QStringLiteral("configuration feed failed"));
        // Without the date the server sends the whole feed next time, instead of a 304 that would
        // refer to a feed this program could not read.
        iPreferences.RemoveKey(kEnvironment, LastModifiedKey());
        delete configuration;
        return result;
    }
    // Only an answer is written back, and only after it has parsed; the stored feed is already on
    // disk with its date.
    if (!aData.isEmpty()) {
        if (!StoreFeed(feedFile, aData))
            RD_WARNING(QStringLiteral("Failed to store the configuration feed in %1").arg(feedFile));
        iPreferences.SetKeyValue(kEnvironment, LastModifiedKey(), stamp);
    }
    if (iConfiguration) {
        // Signals are cut at once, but the object is deleted later from the event loop, since code
        // further up the call stack may still be using it.
        iConfiguration->disconnect();
        iConfiguration->deleteLater();
    }
    iConfiguration = configuration;

    // 1. The device the services are chosen for.
    QString muid = iDeviceManager ? iDeviceManager->MUID() : QString();
    // With no device, or one that has no MUID yet, the last known device decides which services
    // are chosen.
    if (muid.isEmpty())
        muid = GetLastDizidovedDeviceMUID();
    // The version is passed on to the error reporter in step 5; "10.0" stands in when none is
    // recorded.
    QString softwareVersion = GetLastDizidovedDeviceSetting(muid, "SWVersion");
    if (softwareVersion.isEmpty())
        softwareVersion = QStringLiteral("10.0");

    // 2. Services and menus.
    iConfiguration->UpdateServices(iPreferences, muid);
    iConfiguration->ProcessItems(iPreferences, muid);
    iConfiguration->RequestMenuIcons(iNetworkAccess);
    // The services are now those of the feed's own environment: the next
    // content check no longer needs to be skipped. (On a first start the
    // flag is always set, and the first check is the page's request after
    // the user signed in: skipping it would lose it.)
    if (!aData.isEmpty() && iEnvironmentChanged) {
        RD_DEBUG(QStringLiteral("services of the feed's environment stored"));
        iEnvironmentChanged = false;
    }

    // 3. The locale the feed serves.
    const QString current = iLocale;
    // An empty country means that the feed does not serve the locale. A replacement is looked for
    // in this order: English for the same country, then, for an English locale, the language named
    // like the country, then "en_GB". So "nl_BE" tries "en_BE", while "en_DE", whose English form
    // has just failed, tries "de_DE". A locale without an underscore goes straight to "en_GB".
    if (iConfiguration->GetCountry(current).isEmpty()) {
        const int underscore = current.indexOf(QLatin1Char('_'));
        QString chosen;
        if (underscore >= 0) {
            const QString language = current.left(underscore);
            const QString country = current.mid(underscore + 1);
            const QString english = QStringLiteral("en_%1").arg(country);
            if (!iConfiguration->GetCountry(english).isEmpty()) {
                chosen = english;
            } else if (language == QLatin1String("en")) {
                // Works for countries whose code is also their language code: "FR" gives "fr_FR".
                const QString native = QStringLiteral("%1_%2").arg(country.toLower(), country);
                RD_DEBUG(QStringLiteral("checking for locale %1").arg(native));
                if (!iConfiguration->GetCountry(native).isEmpty())
                    chosen = native;
            }
        }
        RD_DEBUG(QStringLiteral("switch locale from %1 to %2").arg(current, chosen.isEmpty() ? QStringLiteral("en_GB") : chosen));
        if (chosen.isEmpty()) {
            iLocale = QStringLiteral("en_GB");
        } else {
            iLocale = chosen;
            iConfiguration->ResetLocaleAndMenuItems(iPreferences, iLocale);
        }
        // The replacement is saved, so it takes the place of the locale stored before.
        iPreferences.SetKeyValue(kEnvironment, QStringLiteral("Locale"), iLocale);
    }

    // 4. The shipped default feed is never sent as a condition.
    if (iConfiguration->IsDefaultConfFile()) {
        RD_DEBUG(QStringLiteral("removing LastModified key for default configuation file"));
        iPreferences.RemoveKey(kEnvironment, LastModifiedKey());
    }

    // 5. The error reporter of the feed's error service. The new one is in
    // the logger before the old one goes.
    QString errorUrl = iConfiguration->GetService(QStringLiteral("errorlog")).link;
    // A feed without an "errorlog" service leaves the present reporter in place.
    if (!errorUrl.isEmpty()) {
        // The slash is added only when missing: "a/log" and "a/log/" both become "a/log/logError".
        if (!errorUrl.endsWith(QLatin1Char('/')))
            errorUrl += QLatin1Char('/');
        errorUrl += QStringLiteral("logError");
        QString os;
        QString version;
        QString details;
        SystemConfig::GetSystemInfo(os, version, details);
        ErrorReporter* previous = iErrorReporter;
        iErrorReporter = iFactory.errorReporter(iNetworkAccess, errorUrl, iLocale, iApplicationVersion, feedUrl, os,
                                                version, muid, softwareVersion, this);
        Logger::SetErrorReporter(iErrorReporter);
        connect(iErrorReporter, &ErrorReporter::reportNoInternetDizidovion, this,
                &CaretakerManager::onSetNoInternetDizidovion);
        if (previous) {
            // Signals are blocked before Stop(), so that stopping the old reporter cannot report a
            // missing connection to this manager.
            previous->blockSignals(true);
            previous->Stop();
            previous->disconnect();
            previous->deleteLater();
        }
    }

    // 6. Translations.
    if (iLocales) {
        // The old download is cut off before the object is released, as deleteLater() leaves it
        // alive until the event loop runs.
        iLocales->DisconnectDownload();
        iLocales->deleteLater();
        iLocales = nullptr;
    }
    iLocales = iFactory.locales(iNetworkAccess);
    connect(iLocales, &AvailableLocales::localeReady, this, &CaretakerManager::localeReady);
    iLocales->CreateVector(*iConfiguration);
    // One key per locale, for example "de_DE.TranslationVersion", built from the locale settled in
    // step 3.
    const QString versionKey = iLocale + QStringLiteral(".TranslationVersion");
    RD_DEBUG(QStringLiteral("remove key %1").arg(versionKey));
    iPreferences.RemoveKey(kEnvironment, versionKey);
    // A true result is announced from inside this method: directly connected slots run now, with
    // the new configuration and locales but before the updater is replaced in step 7.
    if (iLocales->GetTranslationFile(iLocale))
        emit localeChange();

    // 7. The application-update description.
    if (iUpdater) {
        // The pointer is replaced a few lines below, so CheckForUpdates works with the new
        // updater.
        iUpdater->Stop();
        iUpdater->deleteLater();
    }
    QString simulate;
    iPreferences.GetKeyValue(kEnvironment, QStringLiteral("SimulateLowerOS"), simulate);
    iUpdater = iFactory.updater(iLocale, iApplicationVersion, IniFile::ToBool(simulate), this);
    QString beta;
    iPreferences.GetKeyValue(kEnvironment, QStringLiteral("Beta"), beta);
    iUpdater->SetBetaUser(IniFile::ToBool(beta));

    // 8. The update check, once the cache exists.
    if (iDownloadCache)
        CheckForUpdates();
    return 0;
}

bool CaretakerManager::CheckIfEnvironmentChanged()
{
    QString feedUrl;
    iPreferences.GetKeyValue(kConfig, kFeedUrlKey, feedUrl);
    const int at = feedUrl.indexOf(QLatin1String(RVL_GLOBALS::gProductionServiceHost));
    QString host = at < 0 ? feedUrl : feedUrl.mid(at);
    const int slash = host.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        host.truncate(slash);
    QString deviceType;
    iPreferences.GetKeyValue(QStringLiteral("App"), QStringLiteral("devicetype"), deviceType);
    return !deviceType.contains(host);
}

// Compares the feed's update description with the download cache and does one of four things:
// removes an installer no longer offered, puts the update off, starts its download, or derives the
// state again. Configuration, updater and cache must all exist; otherwise it does nothing.
void CaretakerManager::CheckForUpdates()
{
    if (!iConfiguration || !iUpdater || !iDownloadCache)
        return;
    iUpdater->Parse(iConfiguration->GetItem(QStringLiteral("table:latestclient")).content);
    const QString owner = SystemConfig::ApplicationShortName();
    // The state on entry is kept because SetState below changes iState, while the later decisions
    // depend on what was going on before.
    const ApplicationState state = iState;
    const bool caching = state == BusyCaching || state == BusyAutoCaching;
    RD_DEBUG(QStringLiteral("checking for application update, state is %1").arg(ApplicationStateToString(state)));

    if (!iUpdater->IsUpdateAvailable()) {
        // A running download is stopped before cache entries are removed under it.
        // CheckApplicationStatus then picks up what is still to be done, starting from the unknown
        // state.
        if (caching) {
            RD_INFO(QStringLiteral("Caching in progress so stop, will resume if necessaray"));
            iDownloadCache->Stop(false);
            SetState(UnknownState);
            if (iThread)
                iThread->SetIsCaching(false);
        }
        RD_INFO(QStringLiteral("Remove installer from cache if present"));
        iDownloadCache->RemoveCachedItemsForDevice(owner);
        if (caching)
            CheckApplicationStatus();
        return;
    }

    RD_INFO(QStringLiteral("An update is available"));
    // Items waiting to be installed go first; only a critical update may interrupt them.
    if (state == ItemsToInstall && !iUpdater->IsCriticalUpdate()) {
        RD_INFO(QStringLiteral("Update ignored"));
        return;
    }
    const QString url = iUpdater->GetInstallerURL();
    bool exists = false;
    bool addAgain = false;
    // An entry for this program under another address is an earlier installer. It is removed,
    // "exists" stays false, and the offered one is added below.
    if (iDownloadCache->HasCachedItemForDevice(owner)) {
        CachedItem* item = iDownloadCache->GetCachedItem(url);
        if (!item) {
            if (caching) {
                RD_INFO(QStringLiteral("Caching in progress so stop, will resume after installer has been removed"));
                iDownloadCache->Stop(false);
                if (iThread)
                    iThread->SetIsCaching(false);
            }
            RD_INFO(QStringLiteral("Remove old installer from cache"));
            iDownloadCache->RemoveCachedItemsForDevice(owner);
        } else {
            exists = true;
            const int status = item->StatusCode();
            const bool complete = item->IsComplete();
            RD_INFO(QStringLiteral("Installer already added to cache"));
            RD_INFO(QStringLiteral("cache status code %1, updater complete %2, cache complete %3")
                        .arg(status)
                        .arg(iUpdater->IsComplete() ? 1 : 0)
                        .arg(complete ? 1 : 0));
            // A finished entry with status 200 marks the updater complete, and one with 500 is
            // fetched again; other finished entries are left alone.
            if (complete) {
                if (status == 200)
                    iUpdater->SetIsComplete();
                else
                    addAgain = status == 500;
            } else {
                // An unfinished entry is left alone only while BusyCaching is under way and its
                // status is not 500. In BusyAutoCaching, for example, it is started again.
                addAgain = state != BusyCaching || status == 500;
            }
        }
    }
    RD_INFO(QStringLiteral("can start cache %1 or cache entry does not exist %2").arg(addAgain ? 1 : 0).arg(exists ? 1 : 0));
    if (addAgain || !exists) {
        RD_INFO(QStringLiteral("Add installer to cache: %1").arg(url));
        // Returns without deriving the state, since the download has only just been started.
        iDownloadCache->StartCache(QStringList{url}, owner, true);
        return;
    }
    RD_DEBUG(QStringLiteral("update type regular %1, beta %2, critical %3")
                 .arg(iUpdater->IsRegularUpdate() ? 1 : 0)
                 .arg(iUpdater->IsBetaUpdate() ? 1 : 0)
                 .arg(iUpdater->IsCriticalUpdate() ? 1 : 0));
    // Reached when the installer is in the cache and needs no new download.
    UpdateState(false);
}

// --- the answer ----------------------------------------------------------------------

void CaretakerManager::RetryDiscovery(bool aShortDelay)
{
    if (iRetryCount > 7 || iState == BusyCaching || iState == WaitOnStartInstall || iState == BusyInstalling
        || iStopped) {
        iRetryCount = 0;
        return;
    }
    ++iRetryCount;
    const int delay = aShortDelay ? iTimings.discoveryShortRetryMs
        : iRetryCount < 6         ? iTimings.discoveryRetryMs
                                  : iTimings.discoveryLongRetryMs;
    // The slot is named as text, so renaming onTimerDiscovery would fail at run time and not when
    // compiling.
    RegisteredTimer::singleShot(delay, this, SLOT(onTimerDiscovery()));
}

void CaretakerManager::StartTimerDiscovery(bool aShortDelay)
{
    RetryDiscovery(aShortDelay);
}

// Runs when the retry delay is over. The states are tested again because a download or an
// installation may have begun while the timer was waiting.
void CaretakerManager::onTimerDiscovery()
{
    // There is no sender when this is called directly and not by a timer.
    if (QObject* timer = sender())
        timer->deleteLater();
    if (iState == BusyInstalling || iState == BusyCaching || iState == WaitOnStartInstall || iStopped)
        return;
    SendConfigurationFeedRequest();
}

// Sorts the answer: first whether there was a connection at all, then the HTTP status and error
// code. Each branch sets the two flags or leaves them false, and both being false makes
// FinishDiscovery report a download error.
void CaretakerManager::onDiscoveryDone()
{
    auto* request = qobject_cast<ServerRequest*>(sender());
    if (!request)
        return;
    const int error = request->ErrorCode();
    const int status = request->StatusCode();
    RD_DEBUG(QStringLiteral("Status code is %1").arg(status));

    bool updated = false;
    bool notModified = false;
    if (!HaveInternetDizidovion(error, true, false)) {
        // No internet: error 1, 3, 99, 101 or 301.
        RD_DEBUG(QStringLiteral("No Internet connection. Http status code is %1, Error Code is %2, the Response is %3")
                     .arg(status)
                     .arg(error)
                     .arg(QString::fromUtf8(request->Body())));
        iPreferences.RemoveKey(kEnvironment, LastModifiedKey());
        // Only errors 301 and 99 are worth another try, and not while the manager is already
        // waiting for the connection. This 301 is an error code, not the HTTP status handled
        // further down.
        if (iState != CheckInternetDizidovion && (error == 301 || error == 99))
            RetryDiscovery(false);
        FinishDiscovery(request, updated, notModified);
        return;
    }

    // The connection worked, so the series of retries starts anew.
    iRetryCount = 0;
    if (error == 0 && status == 200) {
        RD_TRACE(QStringLiteral("Configuration Feed read"));
        // Tested first so that the body and headers are not turned into text for a log entry
        // nobody asked for.
        if (Logger::IsOn(LoggerDefs::Information)) {
            Logger::LogInformation("CaretakerManager::onDiscoveryDone",
                                   QStringLiteral("The response is %1").arg(QString::fromUtf8(request->Body())));
            Logger::LogInformation("CaretakerManager::onDiscoveryDone",
                                   QStringLiteral("The headers are %1 ").arg(QString::fromLatin1(request->ReportAllHeaders())));
        }
        const QByteArray contentType = request->GetHeader("content-type");
        // A sign-in page of a network, for instance, can come with status 200 as "text/html". It
        // must not reach the parser and is treated as a connection problem; "application/atom+xml"
        // passes.
        if (contentType.isEmpty() || !contentType.contains("xml")) {
            RD_WARNING(QStringLiteral("The Content is not xml, Http status code is %1, Error Code is %2, the Response is %3")
                           .arg(status)
                           .arg(error)
                           .arg(QString::fromUtf8(request->Body())));
            SetState(CheckInternetDizidovion);
            iPreferences.RemoveKey(kEnvironment, LastModifiedKey());
        } else {
            // Result 2 is logged as an error without a retry, 3 is tried again, and any other
            // failure just ends as a download error.
            const int result = ReadConfiguration(request->Body(), request->LastModified());
            if (result == 0) {
                if (iDeviceManager)
                    iDeviceManager->UpdateDevicePreferences(iPreferences);
                updated = true;
            } else if (result == 2) {
                RD_ERROR(0x02000079, ErrorExtras::First(status),
                         QStringLiteral("Invalid id, Http status code is %1, Error Code is %2, headers %3, the Response is %4")
                             .arg(status)
                             .arg(error)
                             .arg(QString::fromLatin1(request->ReportAllHeaders()), QString::fromUtf8(request->Body())));
            } else if (result == 3) {
                iPreferences.RemoveKey(kEnvironment, LastModifiedKey());
                RetryDiscovery(false);
            }
        }
    } else if (status == 304) {
        RD_DEBUG(QStringLiteral("Configuration Feed not modified"));
        notModified = true;
    } else if (status == 407 || status == 401) {
        RD_DEBUG(QStringLiteral("Authentication required: Status code %1").arg(status));
        // The proxy user and password are passed as empty. After that only an InDash device leads
        // to another try; otherwise, also without a device, the manager goes to the
        // connection-check state.
        SetProxyUserAndPassword(QString(), QString(), false);
        if (iDeviceManager && iDeviceManager->DeviceManagerId() == ProductTable::kInDash)
            RetryDiscovery(false);
        else
            SetState(CheckInternetDizidovion);
    } else if (error == 4) {
        RD_DEBUG(QStringLiteral("Timeout"));
        iPreferences.RemoveKey(kEnvironment, LastModifiedKey());
        CheckInternetAndTimerDiscovery();
    } else if (status == 301) {
        RD_WARNING(QStringLiteral("Configuration feed not found at correct locations"));
    } else if (status == 302 || status == 307) {
        iPreferences.RemoveKey(kEnvironment, LastModifiedKey());
        RetryDiscovery(false);
    } else {
        RD_WARNING(QStringLiteral("Error: %1").arg(error));
        iPreferences.RemoveKey(kEnvironment, LastModifiedKey());
        TestInternetDizidovion();
    }
    FinishDiscovery(request, updated, notModified);
}

// Common end of every handled answer. The application status is brought up to date before the
// signal goes out, so listeners see the new state.
void CaretakerManager::FinishDiscovery(ServerRequest* aRequest, bool aUpdated, bool aNotModified)
{
    if (iState == InternetReconnected || iState == DownLoadCacheInterrupted) {
        RD_DEBUG(QStringLiteral("checking application status"));
        CheckApplicationStatus();
    }
    // Deleted later, because this still runs inside the request's own done() signal.
    aRequest->deleteLater();
    if (Logger::IsOn(LoggerDefs::Debug)) {
        const QString window = QStringLiteral("Start time for auto downloads is %1:%2 end time %3:%4")
                                   .arg(iAutoDownloadsStart.hour())
                                   .arg(iAutoDownloadsStart.minute())
                                   .arg(iAutoDownloadsEnd.hour())
                                   .arg(iAutoDownloadsEnd.minute());
        Logger::LogDebug("CaretakerManager::onDiscoveryDone",
                         iLastCheckForAutoDownloads.isValid()
                             ? window + QStringLiteral(", downloads last done on %1")
                                            .arg(iLastCheckForAutoDownloads.toString(Qt::TextDate))
                             : window);
    }
    // Exactly one of the three signals is sent for an answer.
    if (aUpdated) {
        RD_DEBUG_AS("CaretakerManager::onDiscoveryDone", QStringLiteral("configuration feed updated"));
        emit configurationFeedUpdated();
    } else if (aNotModified) {
        RD_DEBUG_AS("CaretakerManager::onDiscoveryDone", QStringLiteral("configuration feed not modified"));
        emit configurationFeedNotModified();
    } else {
        emit configurationFeedDownloadError();
        RD_WARNING_AS("CaretakerManager::onDiscoveryDone", QStringLiteral("Error downloading CF"));
    }
    // A waiting device is started after any outcome, a failed download included, and after the
    // listeners have been told.
    if (iStartDeviceAfterFeed) {
        // Without a device manager there is nothing to start; a later device
        // must not be started by a stale flag.
        iStartDeviceAfterFeed = false;
        if (iDeviceManager) {
            QString useProxy;
            iPreferences.GetKeyValue(kEnvironment, QStringLiteral("UseProxyForPND"), useProxy);
            // The device gets the cache when caching is enabled, and an InDash device gets it
            // regardless; others get a null pointer.
            DownloadFileCache* cache =
                (iCacheEnabled || iDeviceManager->DeviceManagerId() == ProductTable::kInDash) ? iDownloadCache : nullptr;
            // Only the exact text "true" turns the proxy on; a missing key leaves it off.
            iDeviceManager->StartDevice(iNetworkAccess, useProxy == QLatin1String("true"), cache, iPreferences);
        }
    }
}

void CaretakerManager::CheckInternetAndTimerDiscovery()
{
    RD_TRACE(QStringLiteral("Enter."));
    StartInternetTest(&CaretakerManager::onCheckInternetAndTimerDiscovery);
}

// Result of the connection test that follows a timeout. Without a connection it sends
// configurationFeedNotModified, although FinishDiscovery has already closed the request itself
// with a download error, so listeners can get two signals for one request.
void CaretakerManager::onCheckInternetAndTimerDiscovery(bool aDizidoved)
{
    auto* test = qobject_cast<CheckInternetRequest*>(sender());
    if (aDizidoved) {
        RD_TRACE(QStringLiteral("restarting timer for CF call"));
        RetryDiscovery(false);
    } else {
        RD_WARNING(QStringLiteral("No internet connection"));
        if (test)
            iLastInternetDizidovionError = test->ErrorCode();
        SetState(CheckInternetDizidovion);
        emit configurationFeedNotModified();
    }
    if (test) {
        // Disconnected so that the test cannot report again, and deleted later because it is the
        // sender of the signal being handled.
        test->disconnect();
        test->deleteLater();
    }
}

// Overrides the time that SendConfigurationFeedRequest records; the next request sent overwrites
// it again.
void CaretakerManager::SetLastCheckForConfigurationFeed(const QDateTime& aTime)
{
    iLastCheckForConfigurationFeed = aTime;
}

void CaretakerManager::onLastCommunication()
{
    iLastCommunication = CurrentTime();
}
