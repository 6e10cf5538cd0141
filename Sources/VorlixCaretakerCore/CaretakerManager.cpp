/*
 * Builds the manager in an idle state and supplies what the rest of the class leans on: the makers
 * of its collaborators, its clock and random number source, and the texts for its states.
 * Construction fills the factory with production makers but calls none of them, so the pointers to
 * collaborators start out null and the accessors here have to cope with that. SetFactory, SetClock
 * and SetRandomSource swap in replacements, which affect later calls only; objects already made
 * stay as they are. The state lookups are static and depend on tables whose order must follow the
 * enum values.
 */
#include "CaretakerManager.h"

#include "AvailableLocales.h"
#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "CheckForNewItems.h"
#include "CheckInternetRequest.h"
#include "DeviceNavFactory.h"
#include "DownloadFileCache.h"
#include "ErrorReporter.h"
#include "Log.h"
#include "NavUnitManager.h"
#include "NetworkAccessManager.h"
#include "ProductTable.h"
#include "ProxyPasswordStorageMac.h"
#include "ServerRequest.h"
#include "StatusThread.h"
#include "StoppedUpdateReport.h"

#include <QRandomGenerator>

#include <cstdlib>

namespace RVL_GLOBALS
{
// The extern declarations in the header give these constants external linkage. Without them, a
// const pointer at namespace scope would be private to this source file.
const char* const gEnableLimitedLogging_Max = "EnableLimitedLogging_Max";
const char* const gCFLastModified = "LastModified";
}

namespace
{
// The names of the application states, indexed by value.
const char* const ApplicationStateTexts[] = {
    "UpdateAvailable",          "CriticalUpdateAvailable",
    "NoLastDizidovedDevice",    "DeviceIsUpToDate",
    "NewItemsAvailable",        "NewItemsFailed",
    "ItemsToInstall",           "CoolItemsAvailable",
    "WaitOnStartInstall",       "InstallFailedToStart",
    "BusyInstalling",           "BusyCaching",
    "BusyAutoCaching",          "BusyCachingNoDiskSpace",
    "CachingCancelled",         "DeviceNotResponsing",
    "CheckInternetDizidovion",  "DownLoadCacheInterrupted",
    "InstallInterrupted",       "InstallCompleted",
    "InstallFailed",            "PausedDownloads",
    "ApplicationError",         "UnknownState",
    "ContactingVorlix",         "InternetReconnected",
    "DeviceInRescueMode",       "DeviceVLFSCorrupted",
    "DeviceInRebootMode"};

// The names of the device states, indexed by value.
const char* const DeviceStateTexts[] = {
    "Disconnected",      "Dizidov",     "Dizidoving",              "WaitOnMUID", "Dizidoved",
    "Uploading",         "UpdateDeviceStatus", "InstallingPrepareBackup", "Installing",
    "InstallingRestoreBackup", "Rebooting", "Unresponsive", "Broken", "WaitOnInstall"};

// Only the number of texts is checked here, not their order. A new state needs its text at the
// index equal to its value, a new count here and a higher bound in ApplicationStateToString.
static_assert(sizeof(ApplicationStateTexts) / sizeof(ApplicationStateTexts[0]) == 29, "29 application states");
static_assert(sizeof(DeviceStateTexts) / sizeof(DeviceStateTexts[0]) == 14, "14 device states");

// The production ways of making the manager's collaborators.
CaretakerManager::Factory ProductionFactory()
{
    // installerCopied and updaterCopied get no default and stay empty. Calling an empty
    // std::function throws, so test these two before use.
    CaretakerManager::Factory f;
    f.proxyPasswordStorage = [](const QString& aName) -> IProxyPasswordStorage* {
        return new ProxyPasswordStorageMac(aName);
    };
    f.networkAccess = [](QObject* aParent) { return new NetworkAccessManager(aParent); };
    f.downloadCache = [](NetworkAccessManager* aAccess, const QString& aFolder, QObject* aParent) {
        return new DownloadFileCache(aAccess, aFolder, aParent);
    };
    f.statusThread = [](QObject* aParent) { return new StatusThread(aParent); };
    // The null parent leaves deletion to the manager, unlike the makers that pass aParent on. The
    // omitted bounds argument selects the default document limits.
    f.configuration = [](const QString& aLocale, const QString& aVersion) {
        return new CaretakerConfiguration(aLocale, aVersion, nullptr);
    };
    f.errorReporter = [](NetworkAccessManager* aAccess, const QString& aUrl, const QString& aLocale,
                         const QString& aVersion, const QString& aFeedUrl, const QString& aOsName,
                         const QString& aOsVersion, const QString& aMUID, const QString& aSoftwareVersion,
                         QObject* aParent) {
        return new ErrorReporter(aAccess, aUrl, aLocale, aVersion, aFeedUrl, aOsName, aOsVersion, aMUID,
                                 aSoftwareVersion, aParent);
    };
    f.locales = [](NetworkAccessManager* aAccess) {
        return new AvailableLocales(aAccess, QVector<AvailableLocales::LocalePair*>(), nullptr);
    };
    f.updater = [](const QString& aLocale, const QString& aVersion, bool aSimulateLowerOS, QObject* aParent) {
        return new CaretakerUpdater(aLocale, aVersion, aSimulateLowerOS, aParent);
    };
    f.serverRequest = [](bool aUseResponseCache, QObject* aParent) {
        return new ServerRequest(aUseResponseCache, aParent);
    };
    f.internetTest = [](QObject* aParent) { return new CheckInternetRequest(false, aParent); };
    f.newItems = [](NetworkAccessManager* aAccess, const QString& aUrl, const QString& aMUIDs, QObject* aParent) {
        return new CheckForNewItems(aAccess, aUrl, aMUIDs, aParent);
    };
    f.deviceManager = [](const DeviceNav& aDevice, QObject* aParent) {
        return DeviceNavFactory::CreateManager(aDevice, aParent);
    };
    f.stoppedUpdateReport
        = [](QObject* aParent) { return new StoppedUpdateReport(StoppedUpdateReport::Settings(), aParent); };
    return f;
}

// An empty std::function tests false and leaves the target alone. A Factory with just
// networkAccess set therefore replaces that entry and keeps the other fourteen, but an entry can't
// be cleared this way.
template <class F>
void Take(F& aTarget, const F& aSource)
{
    if (aSource)
        aTarget = aSource;
}
} // namespace

CaretakerManager::CaretakerManager(const QString& aName, QObject* aParent)
    : QObject(aParent)
    , iPreferences(QString())
    , iName(aName)
    , iFactory(ProductionFactory())
{
    // Queued connections must copy their arguments through the meta-type system. The registered
    // names match the spelling in the signal declarations, scope included, because Qt can look
    // types up by that text.
    qRegisterMetaType<ApplicationState>("ApplicationState");
    qRegisterMetaType<ProgressReport>("ProgressReport");
    qRegisterMetaType<ConfigurationItem::Traffic>("ConfigurationItem::Traffic");
    DeviceNav::RegisterMetaTypes();
}

// This body runs before the QObject base destructor deletes the children, so the parentless
// objects and the waiting device records go first.
CaretakerManager::~CaretakerManager()
{
    RD_TRACE(QStringLiteral("Enter."));
    // The configuration and the locales object have no parent: the manager
    // owns the ones it still holds (Stop hands them to deferred deletion and
    // clears the members). Nothing else keeps either pointer.
    delete iLocales;
    delete iConfiguration;
    qDeleteAll(iWaitingDevices);
}

QDateTime CaretakerManager::CurrentTime() const
{
    return iClock ? iClock() : QDateTime::currentDateTime();
}

void CaretakerManager::SetFactory(const Factory& aFactory)
{
    Take(iFactory.proxyPasswordStorage, aFactory.proxyPasswordStorage);
    Take(iFactory.networkAccess, aFactory.networkAccess);
    Take(iFactory.downloadCache, aFactory.downloadCache);
    Take(iFactory.statusThread, aFactory.statusThread);
    Take(iFactory.configuration, aFactory.configuration);
    Take(iFactory.errorReporter, aFactory.errorReporter);
    Take(iFactory.locales, aFactory.locales);
    Take(iFactory.updater, aFactory.updater);
    Take(iFactory.serverRequest, aFactory.serverRequest);
    Take(iFactory.internetTest, aFactory.internetTest);
    Take(iFactory.newItems, aFactory.newItems);
    Take(iFactory.deviceManager, aFactory.deviceManager);
    Take(iFactory.installerCopied, aFactory.installerCopied);
    Take(iFactory.updaterCopied, aFactory.updaterCopied);
    Take(iFactory.stoppedUpdateReport, aFactory.stoppedUpdateReport);
}

void CaretakerManager::SetClock(std::function<QDateTime()> aClock)
{
    iClock = std::move(aClock);
}

void CaretakerManager::SetRandomSource(std::function<int()> aRandom)
{
    iRandom = std::move(aRandom);
}

// An injected source is returned unchanged, so it must itself keep to non-negative numbers. The
// default seed lies between 0 and 86399; a first call at 01:00:05 seeds with 3605.
int CaretakerManager::RandomNumber() const
{
    if (iRandom)
        return iRandom();
    // One generator per thread, seeded at its first use with the seconds
    // since midnight (so two programs started in the same second agree,
    // which is all an anti-cache value needs).
    thread_local QRandomGenerator generator(quint32(QTime(0, 0).secsTo(QTime::currentTime())));
    // The upper bound is exclusive, hence the added one, which makes RAND_MAX itself reachable.
    // The addition is done unsigned because RAND_MAX may be the largest int: 2147483647 becomes
    // 2147483648 instead of overflowing, and the result still fits an int.
    return int(generator.bounded(quint32(RAND_MAX) + 1u));
}

const DeviceNav& CaretakerManager::Device() const
{
    if (iDeviceManager)
        return iDeviceManager->Device();
    RD_TRACE(QStringLiteral("Returning default device"));
    return DeviceNav::NoDevice();
}

QString CaretakerManager::ApplicationStateToString(ApplicationState aState)
{
    // The unsigned cast lets one comparison reject negative values too: -1 turns into 4294967295.
    // Value 28 gives "DeviceInRebootMode", while 29 gives "29: Unknown application state".
    if (unsigned(aState) <= 28u)
        return QString::fromLatin1(ApplicationStateTexts[unsigned(aState)]);
    return QStringLiteral("%1: Unknown application state").arg(int(aState));
}

QString CaretakerManager::DeviceStateToString(DeviceState aState)
{
    // The bound is the last index of the 14 texts: 13 gives "WaitOnInstall" and 14 falls through
    // to the numbered text.
    if (unsigned(aState) <= 13u)
        return QString::fromLatin1(DeviceStateTexts[unsigned(aState)]);
    return QStringLiteral("%1: Unknown device state").arg(int(aState));
}

const RVL_GLOBALS::LastError* CaretakerManager::LastErrorMessage() const
{
    return iErrorReporter ? iErrorReporter->LastErrorMessage() : nullptr;
}

DownloadFileCache* CaretakerManager::Cache() const
{
    // An in-dash unit gets the cache even with caching switched off. The result can be null in
    // either case, as the member is null until a cache is made.
    if (iCacheEnabled || (iDeviceManager && iDeviceManager->DeviceManagerId() == ProductTable::kInDash))
        return iDownloadCache;
    return nullptr;
}
