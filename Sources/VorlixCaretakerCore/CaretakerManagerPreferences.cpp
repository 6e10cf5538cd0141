// Preferences of the core manager: "prefs.ini" at start (with the merge of
// the shipped "application.ini"), the settings the main program changed, and
// the limited-logging timer.
#include "CaretakerManager.h"

#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "DownloadFileCache.h"
#include "Logger.h"
#include "RegisteredTimer.h"
#include "SystemConfig.h"
#include "SystemFacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QUrl>

#include <limits>

namespace
{
// These group and key texts are the format of "prefs.ini" on disk, so changing one leaves the
// values users already have stored under the old name.
const QString kEnvironment = QStringLiteral("Environment");
const QString kApp = QStringLiteral("App");
const QString kCache = QStringLiteral("Cache");
const QString kConfig = QStringLiteral("Config");
const QString kNotifications = QStringLiteral("Notifications");

// The levels limited logging switches between.
constexpr int kDetailedLogLevel = 55; // Information, Error, Warning, Exception, Debug
// Wherever ResetLoggingLevel accepts one of these two levels, it is also stored as
// Environment/LogLevel, so ReadPreferences picks it up again at the next start.
constexpr int kDefaultLogLevel = 18;  // Error, Exception

// The five lines appended to an existing "prefs.ini": the changed size
// keeps the settings layer from taking a cached copy of the file; its next
// write drops them again.
const char* const kSizeChangeComments = "; add comments to change file size\n"
                                        "; so that QSettings will not load\n"
                                        "; it's cached version of the ini file\n"
                                        "; these comments will be removed by the merged\n"
                                        "; but not before the QSettings object is created";

// Has to run before iPreferences is bound to the file, since the new size must be there when the
// settings object first looks at it. The text ends without a line feed, so if the comments are
// still there at the next start, the last-byte check puts one in before appending them again.
void AppendSizeChangeComments(const QString& aPath)
{
    QFile file(aPath);
    // ReadWrite would create a missing file, so the caller checks that it exists first. If the
    // open fails the file stays as it is and the start goes on.
    if (!file.open(QIODevice::ReadWrite))
        return;
    QByteArray text;
    // A last line without its line feed would take the first comment into
    // its value.
    if (file.size() > 0 && file.seek(file.size() - 1)) {
        char last = '\n';
        if (file.getChar(&last) && last != '\n')
            text += '\n';
    }
    text += kSizeChangeComments;
    // The position here depends on how far the check of the last byte got. Without this seek, a
    // failed check could leave it at the start and the comments would overwrite settings.
    file.seek(file.size());
    file.write(text);
}

// The key's text read as a decimal int; false when absent or no number.
bool ReadInt(const IniFile& aFile, const QString& aGroup, const QString& aKey, qint64& aValue)
{
    // aValue is written on success alone, so a caller's default, such as the -1 for the remaining
    // time, survives a missing or malformed key.
    QString text;
    if (!aFile.GetKeyValue(aGroup, aKey, text))
        return false;
    bool ok = false;
    // The whole text must be a number within 64 bits: "12" gives 12, while "12x", an empty text or
    // a longer number sets ok to false.
    const qint64 value = text.toLongLong(&ok, 10);
    if (ok)
        aValue = value;
    return ok;
}

// A release number: 0 when absent or not a number.
float ReadRelease(const IniFile& aFile)
{
    QString text;
    aFile.GetKeyValue(kApp, QStringLiteral("ReleaseVersion"), text);
    bool ok = false;
    // The text must be one plain float. "5.2" gives 5.2, but a text with two dots such as "5.2.1"
    // does not parse and counts as 0, the same as a missing key.
    const float value = text.toFloat(&ok);
    return ok ? value : 0.0f;
}

// Minutes of Environment/LoggingLimit as milliseconds that fit the timer.
int LimitFromMinutes(qint64 aMinutes)
{
    // The limits are divided by 60000 before anything is multiplied, because the product itself
    // could overflow 64 bits. 30 minutes become 1800000 ms.
    const qint64 ms = aMinutes > std::numeric_limits<qint64>::max() / 60000 ? std::numeric_limits<qint64>::max()
        : aMinutes < std::numeric_limits<qint64>::min() / 60000 ? 0
                                                              : aMinutes * 60000;
    // The timer takes an int, which ends at 2147483647 ms, a little under 25 days. 40000 minutes
    // would be 2400000000 ms and are cut to that maximum; a negative limit becomes 0.
    return int(qBound<qint64>(0, ms, std::numeric_limits<int>::max()));
}
} // namespace

void CaretakerManager::LogDuration(const char* aFunction, const QString& aWhat, qint64 aMilliseconds) const
{
    if (!Logger::IsOn(LoggerDefs::Debug))
        return;
    // Each unit is taken from what the larger one leaves. 90061000 ms give 1 day with a rest of
    // 3661000, which splits into 1 hour, 1 minute and 1 second.
    const qint64 days = aMilliseconds / 86400000;
    const qint64 rest = aMilliseconds % 86400000;
    Logger::LogDebug(aFunction, QStringLiteral("%1 %2 days %3 hours %4 minutes %5 seconds")
                                    .arg(aWhat)
                                    .arg(days)
                                    .arg(rest / 3600000)
                                    .arg((rest % 3600000) / 60000)
                                    .arg((rest % 60000) / 1000));
}

// True means that the application version changed with this start. False stands both for an
// unchanged version and for a failure, so a caller cannot tell these apart by the result. After an
// early failure return, the later sections have not run and their members keep the values they
// had.
bool CaretakerManager::ReadPreferences()
{
    // A. Folders and the log file.
    const QString userData = SystemConfig::GetUserDataPath();
    if (!SystemConfig::CreateFolder(userData)) {
        RD_ERROR(0x02000028, ErrorExtras::None(),
                 QStringLiteral("Failed to access the user-profile folder %1.").arg(userData));
        return false;
    }
    const QDir userDir(userData);
    const QString logsFolder = userDir.filePath(QStringLiteral("Logs"));
    if (!QFileInfo(logsFolder).isDir())
        userDir.mkdir(QStringLiteral("Logs"));
    Logger::SetLoggerFileName(QFileInfo(QDir(logsFolder).filePath(QStringLiteral("Log.txt"))).absoluteFilePath(),
                              false);

    // B. Binding "prefs.ini" and the early log settings.
    const QString prefsPath = SystemConfig::GetPrefsIniPath();
    // Noted before anything is written through iPreferences, because a write can create the file
    // and a first start could then no longer be recognised below.
    const bool prefsExisted = QFileInfo::exists(prefsPath);
    if (prefsExisted)
        AppendSizeChangeComments(prefsPath);
    iPreferences.SetFilePath(prefsPath);

    // The level is applied this early so that the merge is already logged at the user's level. The
    // text is kept, too: section E takes the merged level only if this one stayed empty.
    QString logLevel;
    if (iPreferences.GetKeyValue(kEnvironment, QStringLiteral("LogLevel"), logLevel))
        Logger::GetInstance()->SetLevel(logLevel.toInt(nullptr, 10));
    QString logStack;
    if (iPreferences.GetKeyValue(kEnvironment, QStringLiteral("LogStack"), logStack))
        Logger::SetStackTrace(IniFile::ToBool(logStack));
    RD_DEBUG(QStringLiteral("prefs ini exists %1").arg(prefsExisted ? 1 : 0));
    if (!prefsExisted)
        iPreferences.SetKeyValue(kEnvironment, QStringLiteral("FirstAppInstallation"), QStringLiteral("true"));

    // C. The default configuration feed, whenever the user has none.
    const QString userFeed = SystemConfig::GetConfigurationFileName();
    // The copy is made only while the user has no feed file, so an existing one is not replaced. A
    // failure here is logged and does not end the start.
    if (!QFileInfo::exists(userFeed)) {
        QFile source(QDir(SystemConfig::GetResourcesPath()).filePath(QStringLiteral("Configuration.xml")));
        if (!source.open(QIODevice::ReadOnly)) {
            RD_DEBUG(QStringLiteral("Failed to read backup resource file"));
        } else {
            const QByteArray feed = source.readAll();
            // QSaveFile puts the target in place at commit, so a failed write leaves no
            // half-written feed behind. That matters because the existence check above would
            // accept a partial file at the next start. An empty source also ends without a commit,
            // since write then returns 0.
            QSaveFile target(userFeed);
            if (!target.open(QIODevice::WriteOnly) || target.write(feed) <= 0 || !target.commit())
                RD_DEBUG(QStringLiteral("Failed to copy resource file"));
        }
    }

    // D. Merging "application.ini".
    QString oldVersion;
    // Version and release must be read before the merge, which can replace them. The old version
    // decides the return value, the old release the override in section E.
    iPreferences.GetKeyValue(kApp, QStringLiteral("Version"), oldVersion);
    const QString applicationIni = SystemConfig::GetApplicationIniPath();
    RD_DEBUG(QStringLiteral("Application ini path is %1").arg(applicationIni));
    // QFileInfo reports size 0 for a file that does not exist, so this one test covers both a
    // missing and an empty file.
    if (QFileInfo(applicationIni).size() < 1) {
        RD_ERROR(0x02000029, ErrorExtras::None(),
                 QStringLiteral("Failed to read application-config file %1.").arg(applicationIni));
        return false;
    }
    const float oldRelease = ReadRelease(iPreferences);
    QString simulate;
    if (iPreferences.GetKeyValue(kEnvironment, QStringLiteral("SimulateLowerOS"), simulate)) {
        RD_DEBUG(QStringLiteral("the simulate lower OS found, value is  %1").arg(simulate));
        iPreferences.RemoveKey(kEnvironment, QStringLiteral("SimulateLowerOS"));
    }
    RD_DEBUG(QStringLiteral("the old version is  %1").arg(double(oldRelease)));
    if (!iPreferences.Merge(applicationIni, kApp)) {
        RD_ERROR(0x0200002A, ErrorExtras::None(),
                 QStringLiteral("Failed to write preference file %1.").arg(prefsPath));
        return false;
    }

    // E. After the merge.
    const float newRelease = ReadRelease(iPreferences);
    RD_DEBUG(QStringLiteral("the current version is %1").arg(double(newRelease)));
    // A higher release puts the shipped value over the user's own choice. With no old release the
    // comparison starts from 0, so going from 0 to 5.2 overrides; an equal or lower release leaves
    // the setting alone.
    if (newRelease > oldRelease) {
        const IniFile shipped(applicationIni);
        QString show;
        if (shipped.GetKeyValue(kNotifications, QStringLiteral("ShowSettingsOnStartUp"), show)) {
            RD_TRACE(QStringLiteral("release version is higher, override ShowSettingsOnStartUpString in prefs.ini "
                                    "with the one from application.ini, value:%1")
                         .arg(show));
            iPreferences.SetKeyValue(kNotifications, QStringLiteral("ShowSettingsOnStartUp"), show);
        }
    }
    if (logLevel.isEmpty() && iPreferences.GetKeyValue(kEnvironment, QStringLiteral("LogLevel"), logLevel))
        Logger::GetInstance()->SetLevel(logLevel.toInt(nullptr, 10));

    // Cleared first so that no version from an earlier call can remain if the key is absent.
    iApplicationVersion.clear();
    iPreferences.GetKeyValue(kApp, QStringLiteral("Version"), iApplicationVersion);
    QCoreApplication::setApplicationVersion(iApplicationVersion);

    // Moves the two cache keys from the App group to the Cache group, where UpdateStoredSettings
    // looks for CacheEnabled. This comes after the merge, so keys the merge brought into App are
    // moved as well. A value found in App replaces the one in Cache.
    for (const char* key : {"CacheEnabled", "CacheFolder"}) {
        QString value;
        if (iPreferences.GetKeyValue(kApp, QLatin1String(key), value)) {
            iPreferences.RemoveKey(kApp, QLatin1String(key));
            iPreferences.SetKeyValue(kCache, QLatin1String(key), value);
        }
    }
    QString obsolete;
    if (iPreferences.GetKeyValue(kEnvironment, QStringLiteral("EnableLimitedLogging_Min"), obsolete))
        iPreferences.RemoveKey(kEnvironment, QStringLiteral("EnableLimitedLogging_Min"));
    iPreferences.SetKeyValue(kEnvironment, QStringLiteral("LogsFolder"), logsFolder);
    RD_TRACE(QStringLiteral("The logs folder of the application is %1").arg(logsFolder));

    // F. Limited logging. A switch found on without a remaining time (no
    // clean stop before, or set by the shipped file) counts down the whole
    // limit, read below, instead of never ending.
    bool countDownWholeLimit = false;
    QString limited;
    if (iPreferences.GetKeyValue(kEnvironment, QLatin1String(RVL_GLOBALS::gEnableLimitedLogging_Max), limited)) {
        iLimitedLogging = IniFile::ToBool(limited);
        RD_DEBUG(QStringLiteral("logging is enabled to %1 and DetailedLogging is %3").arg(iLimitedLogging ? 1 : 0).arg(limited));
        // Stays at -1 when the key is missing or malformed, which the test below rejects. A stored
        // 0 is a valid remainder and still starts the timer, so the normal end of limited logging
        // runs.
        qint64 remaining = -1;
        if (iLimitedLogging && ReadInt(iPreferences, kEnvironment, QStringLiteral("LoggingLimitRemaining"), remaining)
            && remaining >= 0 && !iLoggingLimitTimer) {
            const int ms = int(qMin<qint64>(remaining, std::numeric_limits<int>::max()));
            StartLoggingTimer(ms);
            RD_DEBUG(QStringLiteral("logging will be limited to %1 milli seconds").arg(ms));
            LogDuration("CaretakerManager::ReadPreferences", QStringLiteral("logging will be limited to"), ms);
        } else if (iLimitedLogging && !iLoggingLimitTimer) {
            countDownWholeLimit = true;
        }
    }
    qint64 minutes = 0;
    // Without a usable key iLoggingLimit keeps its present value, and the countdown below uses
    // that.
    if (ReadInt(iPreferences, kEnvironment, QStringLiteral("LoggingLimit"), minutes)) {
        iLoggingLimit = LimitFromMinutes(minutes);
        RD_DEBUG(QStringLiteral("logging will be limited to %1 milli seconds").arg(iLoggingLimit));
    }
    if (countDownWholeLimit) {
        StartLoggingTimer(iLoggingLimit);
        LogDuration("CaretakerManager::ReadPreferences", QStringLiteral("logging will be limited to"), iLoggingLimit);
    }

    // G. The configuration-feed URL.
    QString feedUrl;
    iPreferences.GetKeyValue(kConfig, QStringLiteral("ConfigurationFeedURL"), feedUrl);
    // Each "cdn." in the address is cut out, so a host written as cdn.host becomes host. The
    // result is stored at once, because the path check below may leave the address as it is.
    if (feedUrl.contains(QLatin1String("cdn."))) {
        feedUrl.remove(QStringLiteral("cdn."));
        iPreferences.SetKeyValue(kConfig, QStringLiteral("ConfigurationFeedURL"), feedUrl);
    }
    RD_TRACE(QStringLiteral("prefs.ini CF url is %1").arg(feedUrl));
    // An address that ends in "cfg.xml" is left alone. For others just the path is compared with
    // the shipped one and, if needed, replaced; the scheme and host stay those of the user's
    // address.
    if (!feedUrl.endsWith(QLatin1String("cfg.xml"))) {
        const IniFile shipped(applicationIni);
        QString shippedUrl;
        shipped.GetKeyValue(kConfig, QStringLiteral("ConfigurationFeedURL"), shippedUrl);
        RD_TRACE(QStringLiteral("application.ini CF url is %1").arg(shippedUrl));
        const QString shippedPath = QUrl(shippedUrl, QUrl::TolerantMode).path(QUrl::FullyDecoded);
        QUrl url(feedUrl, QUrl::TolerantMode);
        // Within this block prefsPath is the path inside the feed address and hides the ini file
        // path of the same name.
        const QString prefsPath = url.path(QUrl::FullyDecoded);
        RD_TRACE(QStringLiteral("application.ini CF path is %1, prefs.ini CF path is %2").arg(shippedPath, prefsPath));
        const bool differ = shippedPath != prefsPath;
        RD_TRACE(QStringLiteral("CF should be changed %1").arg(differ ? 1 : 0));
        // Preset with the shipped path, which is what gets stored when the paths differ;
        // CheckCFAgainstOS is then not called at all. When they are equal, that method decides,
        // and it fills in newPath if it returns true.
        QString newPath = shippedPath;
        if (differ || CheckCFAgainstOS(prefsPath, newPath)) {
            // The stored mark belongs to the feed at the old path and must not be carried over to
            // another one.
            iPreferences.RemoveKey(kEnvironment, QLatin1String(RVL_GLOBALS::gCFLastModified));
            RD_TRACE(QStringLiteral("new CF path is %1").arg(newPath));
            // The path was read fully decoded, so it is set in decoded mode. In another mode a
            // literal percent sign could be taken for the start of an escape.
            url.setPath(newPath, QUrl::DecodedMode);
            iPreferences.SetKeyValue(kConfig, QStringLiteral("ConfigurationFeedURL"), url.toString());
        }
    }

    // H. Locale, update options and the automatic-download window.
    QString locale;
    // An empty entry counts as absent. The system locale is then written back, so later starts use
    // the stored one and do not follow a change of the system language.
    if (iPreferences.GetKeyValue(kEnvironment, QStringLiteral("Locale"), locale) && !locale.isEmpty()) {
        iLocale = locale;
    } else {
        iLocale = QLocale::system().name();
        RD_DEBUG(QStringLiteral("system locale is %1").arg(iLocale));
        iPreferences.SetKeyValue(kEnvironment, QStringLiteral("Locale"), iLocale);
    }
    RD_DEBUG(QStringLiteral("locale is %1").arg(iLocale));
    qint64 number = 0;
    // The cast back checks the 32-bit range. 3000000000 would turn into -1294967296, which differs
    // from the number read, so such an entry is ignored and the member keeps its value.
    if (ReadInt(iPreferences, kEnvironment, QStringLiteral("UpdateDeviceOption"), number) && number == qint32(number))
        iUpdateFrequency = qint32(number);
    if (ReadInt(iPreferences, kApp, QStringLiteral("ShortIntervalUpdate"), number) && number == qint32(number))
        iShortIntervalUpdate = qint32(number);
    iAutoDownloadsStart = IniFile::GetTimeFromPrefs(iPreferences, kCache, QLatin1String(RVL_GLOBALS::gAutoDownloadsStartTime));
    iAutoDownloadsEnd = IniFile::GetTimeFromPrefs(iPreferences, kCache, QLatin1String(RVL_GLOBALS::gAutoDownloadsEndTime));
    RD_DEBUG(QStringLiteral("Start time for auto downloads is %1:%2 end time %3:%4")
                 .arg(iAutoDownloadsStart.hour())
                 .arg(iAutoDownloadsStart.minute())
                 .arg(iAutoDownloadsEnd.hour())
                 .arg(iAutoDownloadsEnd.minute()));

    // Without a stored version oldVersion is empty, so a first start returns true as soon as the
    // merged file holds a version.
    return iApplicationVersion != oldVersion;
}

// Returns true when aNewUrl has been given a replacement for aUrl. On each false return aNewUrl is
// untouched, so the caller's preset remains.
bool CaretakerManager::CheckCFAgainstOS(const QString& aUrl, QString& aNewUrl) const
{
    RD_DEBUG(QStringLiteral("Checking url path %1").arg(aUrl));
    QString marker;
    for (const QString& candidate : {QStringLiteral("106")}) {
        RD_DEBUG(QStringLiteral("OS to check %1").arg(candidate));
        if (aUrl.contains(candidate)) {
            marker = candidate;
            break;
        }
    }
    if (marker.isEmpty())
        return false;

    // The rule compares versions of the old system line. Where the platform
    // has no such version (Linux: 0), GetSystemInfo reports the kernel's
    // major.minor, which says nothing about which feed fits: keep the path.
    if (Platform::SystemFacts::Create()->GetLegacyVersionCode() == 0) {
        RD_DEBUG(QStringLiteral("no system version of the old line: CF path kept"));
        return false;
    }
    QString name;
    QString version;
    QString details;
    SystemConfig::GetSystemInfo(name, version, details);
    RD_DEBUG(QStringLiteral("OS name %1, version %2 details %3").arg(name, version, details));
    // The dots are dropped so that versions compare as whole numbers: "10.6" gives 106 and fails
    // the first limit, "10.7" gives 107 and passes. The limits differ by system, so the name is
    // tested along with the number. A text that is no number gives 0 and counts as not newer.
    const int number = QString(version).remove(QLatin1Char('.')).toInt(nullptr, 10);
    const bool newer = (number >= 107 && name == QLatin1String(RVL_GLOBALS::gMacOXS))
        || (number >= 61 && name == QLatin1String(RVL_GLOBALS::gWindowOS));
    if (!newer)
        return false;

    // Empty parts are kept so that the join restores the leading slash: "/feeds/conf106.xml"
    // splits into "", "feeds" and "conf106.xml".
    QStringList parts = aUrl.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    const QString last = parts.last();
    RD_DEBUG(QStringLiteral("CF ends with %1").arg(last));
    // The first search covered the whole path, so the marker may sit in a folder name. Only a
    // marker in the file name leads to a new path.
    const int at = last.indexOf(marker);
    if (at < 0)
        return false;
    // Everything from the marker on is cut, extension included, which is why ".xml" is added
    // again. For "conf106.xml" the marker is at 4, the head is "conf" and the new name is
    // "conf.xml".
    const QString head = last.left(at);
    RD_DEBUG(QStringLiteral("new CF ends with %1").arg(head));
    const QString newLast = head + QStringLiteral(".xml");
    for (QString& part : parts)
        part.replace(last, newLast);
    aNewUrl = parts.join(QLatin1Char('/'));
    RD_DEBUG(QStringLiteral("new url path %1").arg(aNewUrl));
    return true;
}

// Brings the members in line with iPreferences after it has changed, so it relies on
// ReadPreferences having bound the file. A missing key leaves its member, and whatever depends on
// it, as it was.
void CaretakerManager::UpdateStoredSettings()
{
    // A. Limited logging.
    QString limited;
    if (iPreferences.GetKeyValue(kEnvironment, QLatin1String(RVL_GLOBALS::gEnableLimitedLogging_Max), limited)) {
        iLimitedLogging = IniFile::ToBool(limited);
        RD_DEBUG(QStringLiteral("logging is enabled to %1 and DetailedLogging is %3").arg(iLimitedLogging ? 1 : 0).arg(limited));
        if (iLimitedLogging) {
            // A running timer is left alone, so repeated calls with the switch on do not extend
            // the countdown. Otherwise the new level is stored and the timer started only if the
            // logger accepts the level.
            if (iLoggingLimitTimer) {
                RD_DEBUG(QStringLiteral("logging is on and timer is already running"));
            } else if (Logger::ResetLoggingLevel(kDetailedLogLevel)) {
                iPreferences.SetKeyValue(kEnvironment, QStringLiteral("LogLevel"), kDetailedLogLevel);
                RD_DEBUG(QStringLiteral("setting loglevel to %1.").arg(kDetailedLogLevel));
                RD_DEBUG(QStringLiteral("milliseconds %1.").arg(iLoggingLimit));
                LogDuration("CaretakerManager::UpdateStoredSettings", QStringLiteral("starting timer to stop logging after"),
                            iLoggingLimit);
                StartLoggingTimer(iLoggingLimit);
            }
            iUrlQuery = QStringLiteral("?logLevel=FINER");
            RD_DEBUG(QStringLiteral("resetting UrlQuery to : %1").arg(iUrlQuery));
            iPreferences.SetKeyValue(kEnvironment, QStringLiteral("UrlQuery"), iUrlQuery);
        } else {
            RD_DEBUG(QStringLiteral("setting loglevel to %1.").arg(kDefaultLogLevel));
            // A remainder left in the file would be picked up by ReadPreferences once the switch
            // is on again, and would cut that period short.
            iPreferences.RemoveKey(kEnvironment, QStringLiteral("LoggingLimitRemaining"));
            if (Logger::ResetLoggingLevel(kDefaultLogLevel))
                iPreferences.SetKeyValue(kEnvironment, QStringLiteral("LogLevel"), kDefaultLogLevel);
            StopLoggingTimer();
        }
    }

    // B. Cache switches.
    QString value;
    if (iPreferences.GetKeyValue(kCache, QStringLiteral("CacheEnabled"), value)) {
        iCacheEnabled = IniFile::ToBool(value);
        RD_DEBUG(QStringLiteral("cache is enabled : %1").arg(iCacheEnabled ? 1 : 0));
    }
    if (iPreferences.GetKeyValue(kCache, QStringLiteral("AutoDownloadsEnabled"), value)) {
        iAutoDownloadsEnabled = IniFile::ToBool(value);
        // Switching automatic downloads off also ends a run in progress, but only in the automatic
        // caching state; work in other states goes on.
        if (iState == BusyAutoCaching && !iAutoDownloadsEnabled && iDownloadCache)
            iDownloadCache->CancelAutodownloads();
        RD_DEBUG(QStringLiteral("Autodownload : %1").arg(iAutoDownloadsEnabled ? 1 : 0));
    }

    // C. Update frequency.
    qint64 number = 0;
    if (ReadInt(iPreferences, kEnvironment, QStringLiteral("UpdateDeviceOption"), number) && number == qint32(number)) {
        iUpdateFrequency = qint32(number);
        RD_TRACE(QStringLiteral("update option : %1").arg(iUpdateFrequency));
    }

    // D. Automatic-download window.
    const QTime start = IniFile::GetTimeFromPrefs(iPreferences, kCache, QLatin1String(RVL_GLOBALS::gAutoDownloadsStartTime));
    const QTime end = IniFile::GetTimeFromPrefs(iPreferences, kCache, QLatin1String(RVL_GLOBALS::gAutoDownloadsEndTime));
    // The time of the last check was measured against the old window. Resetting it to an invalid
    // QDateTime keeps it from counting for the new one.
    if (start != iAutoDownloadsStart || end != iAutoDownloadsEnd) {
        RD_DEBUG(QStringLiteral("old Start time for auto downloads is %1:%2 end time %3:%4")
                     .arg(iAutoDownloadsStart.hour())
                     .arg(iAutoDownloadsStart.minute())
                     .arg(iAutoDownloadsEnd.hour())
                     .arg(iAutoDownloadsEnd.minute()));
        iAutoDownloadsStart = start;
        iAutoDownloadsEnd = end;
        iLastCheckForAutoDownloads = QDateTime();
    }
    RD_DEBUG(QStringLiteral("Start time for auto downloads is %1:%2 end time %3:%4")
                 .arg(iAutoDownloadsStart.hour())
                 .arg(iAutoDownloadsStart.minute())
                 .arg(iAutoDownloadsEnd.hour())
                 .arg(iAutoDownloadsEnd.minute()));

    // E. Locale. An absent or empty key is no switch to an empty locale.
    QString locale;
    iPreferences.GetKeyValue(kEnvironment, QStringLiteral("Locale"), locale);
    // Case is ignored, so "en_us" against "en_US" is no switch and the configuration is not reset
    // for it.
    if (!locale.isEmpty() && locale.compare(iLocale, Qt::CaseInsensitive) != 0) {
        RD_DEBUG(QStringLiteral("Switching locale from %1 to %2.").arg(iLocale, locale));
        // Set before the reset, which is handed iLocale and must see the new value. Without a
        // configuration the new locale is simply kept in the member.
        iLocale = locale;
        if (iConfiguration)
            iConfiguration->ResetLocaleAndMenuItems(iPreferences, iLocale);
    }
    RD_DEBUG(QStringLiteral("locale is %1.").arg(iLocale));
}

namespace
{
// The default applies only when the key is absent. An entry that is present, even an empty one, is
// decided by ToBool.
bool NotificationSwitch(const IniFile& aFile, const char* aKey, bool aDefault)
{
    QString value;
    if (!aFile.GetKeyValue(kNotifications, QLatin1String(aKey), value))
        return aDefault;
    return IniFile::ToBool(value);
}
} // namespace

bool CaretakerManager::StartAtBootEnabled() const
{
    // Unlike the other two switches this one defaults to true, so preferences without the key
    // count as start at boot enabled.
    return NotificationSwitch(iPreferences, "StartAtBoot", true);
}

bool CaretakerManager::IsApplicationUpdate() const
{
    return NotificationSwitch(iPreferences, "IsApplicationUpdate", false);
}

void CaretakerManager::SetApplicationUpdate(bool aUpdate)
{
    // Stored as the text form of a bool under the key that IsApplicationUpdate reads, so the
    // getter reflects the change without a separate member.
    iPreferences.SetKeyValue(kNotifications, QStringLiteral("IsApplicationUpdate"), IniFile::ToString(aUpdate));
}

bool CaretakerManager::IsStartDesktopApp() const
{
    return NotificationSwitch(iPreferences, "StartDesktopApp", false);
}

void CaretakerManager::SetStartDesktopApp(bool aStart)
{
    iPreferences.SetKeyValue(kNotifications, QStringLiteral("StartDesktopApp"), IniFile::ToString(aStart));
}

// The pointer is overwritten without a look at the old timer, so callers must make sure that none
// is running. Otherwise the earlier one could no longer be stopped through this member and could
// still end limited logging at its own time.
void CaretakerManager::StartLoggingTimer(int aMilliseconds)
{
    RD_TRACE(QStringLiteral("Enter."));
    iLoggingLimitTimer = RegisteredTimer::singleShot(aMilliseconds, this, SLOT(onTimerWaitReduceLoggingLevel()));
}

// May be called with no timer present, as happens when logging is switched off twice.
void CaretakerManager::StopLoggingTimer()
{
    if (!iLoggingLimitTimer)
        return;
    iLoggingLimitTimer->stop();
    RegisteredTimer::CleanupTimer(iLoggingLimitTimer, this);
    // Both readers of the preferences take a non-null pointer for a running countdown, so it must
    // be cleared or limited logging could not be started again.
    iLoggingLimitTimer = nullptr;
}

// The limit has run out: the switch goes off in the file and in the member, and the default level
// comes back. Without the stored "false" the next start would find the switch on and begin another
// countdown.
void CaretakerManager::onTimerWaitReduceLoggingLevel()
{
    RD_TRACE(QStringLiteral("Enter."));
    iPreferences.SetKeyValue(kEnvironment, QLatin1String(RVL_GLOBALS::gEnableLimitedLogging_Max), QStringLiteral("false"));
    iPreferences.RemoveKey(kEnvironment, QStringLiteral("LoggingLimitRemaining"));
    iLimitedLogging = false;
    if (Logger::ResetLoggingLevel(kDefaultLogLevel))
        iPreferences.SetKeyValue(kEnvironment, QStringLiteral("LogLevel"), kDefaultLogLevel);
    // The timer has already fired, but it still has to be released and its pointer cleared, or the
    // next UpdateStoredSettings would take the countdown for running.
    StopLoggingTimer();
}
