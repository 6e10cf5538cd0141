/*
 * Keeps the list of translations per locale and fetches the files of one locale at a time.
 * CreateVector() builds the entries from the configuration; GetTranslationFile() starts a series
 * with the first url, and onDownloadLocaleFile() runs at the end of a download to retry it,
 * request the next url or close the series through FinishSeries(). iDownload is the current
 * download, iFileNumber the index of its url in the entry, and iRestartAllowed is false while a
 * series runs. The dates kept in the preferences file go out with later requests for the same
 * file.
 */
#include "AvailableLocales.h"

#include "CaretakerConfiguration.h"
#include "CaretakerUpdater.h"
#include "FileDownLoader.h"
#include "IniFile.h"
#include "Log.h"
#include "NetLog.h"
#include "SystemConfig.h"

#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QNetworkReply>

#include <algorithm>

const char* const gKeyTranslationLastModified = "LastModified";

namespace
{
const QString kEnvironment = QStringLiteral("Environment");
// A program translation written this much later than the web UI's belongs
// to another download.
constexpr qint64 kMaxFileAgeDifferenceSecs = 600;
} // namespace

AvailableLocales::AvailableLocales(NetworkAccessManager* aManager, const QVector<LocalePair*>& aLocales,
                                   QObject* aParent)
    : QObject(aParent)
    , iNetworkAccess(aManager)
{
    // The entries are copied, so the caller keeps its own; the copies belong to this object and
    // ClearLocales() deletes them.
    for (const LocalePair* pair : aLocales) {
        if (pair)
            iLocales << new LocalePair(*pair);
    }
}

AvailableLocales::~AvailableLocales()
{
    if (iDownload) {
        iDownload->disconnect(this);
        disconnect(iDownload, nullptr, this, nullptr);
        iDownload->deleteLater();
        iDownload = nullptr;
    }
    ClearLocales();
}

void AvailableLocales::ClearLocales()
{
    qDeleteAll(iLocales);
    iLocales.clear();
}

int AvailableLocales::IndexofLocale(const QString& aLocale)
{
    for (int i = 0; i < iLocales.size(); ++i) {
        if (iLocales.at(i)->locale == aLocale)
            return i;
    }
    return -1;
}

QString AvailableLocales::GetTranslationFileVersion(const QString& aLocale)
{
    const int index = IndexofLocale(aLocale);
    return index < 0 ? QString() : iLocales.at(index)->version;
}

// Tells passing network trouble, for which the same file is requested again, from errors that end
// the series. No error (0) gives false as well, so the caller has to test for other errors after
// this.
bool AvailableLocales::NeedResendRequest(int aErrorCode)
{
    switch (aErrorCode) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::UnknownContentError:
        return true;
    default:
        return false;
    }
}

// Deletes the old entries before anything else, so pointers to them do not survive the call, and
// the list stays empty if no translation has a file number below the count.
void AvailableLocales::CreateVector(const CaretakerConfiguration& aConfiguration)
{
    ClearLocales();
    const auto& translations = aConfiguration.Translations();
    const auto& countries = aConfiguration.Countries();
    const quint32 files = aConfiguration.NumberOfQmFiles();
    // The rows of each file number below the count, by locale; of several
    // rows of one locale and file the last one wins. Only the file numbers
    // that have rows are visited: the count comes from the feed and may be
    // anything up to 2^32 - 1.
    QMap<quint32, QMap<QString, CaretakerConfiguration::Translation>> byFile;
    for (const auto& translation : translations) {
        if (translation.fileNumber >= files)
            continue;
        RD_TRACE(QStringLiteral("adding locale to temporary map. Locale %1, for url %2")
                     .arg(translation.locale, NetLog::Url(translation.url)));
        byFile[translation.fileNumber].insert(translation.locale, translation);
    }
    if (byFile.isEmpty())
        return;
    // Where each locale stands in the locale table, so that a large feed
    // costs no more than its rows and the entries it makes.
    QHash<QString, QVector<int>> tableRows;
    for (int row = 0; row < countries.size(); ++row)
        tableRows[countries.at(row).locale] << row;
    QHash<QString, LocalePair*> entries;
    // The map runs in ascending file number, which puts the urls of an entry in file order. An
    // index into urls is a position, not the file number: a locale with files 0 and 2 has them at
    // 0 and 1.
    for (auto file = byFile.cbegin(); file != byFile.cend(); ++file) {
        const auto& byLocale = file.value();
        // The locale-table rows that have a translation of this file, in
        // table order.
        QVector<int> rows;
        for (auto translation = byLocale.cbegin(); translation != byLocale.cend(); ++translation) {
            const auto found = tableRows.constFind(translation.key());
            if (found != tableRows.constEnd())
                rows += found.value();
        }
        // The rows were gathered in the order of the locale names; sorting them brings back table
        // order, which new entries then follow in iLocales. If a locale has several rows, its name
        // and language come from the first.
        std::sort(rows.begin(), rows.end());
        for (const int row : qAsConst(rows)) {
            const auto& country = countries.at(row);
            // The lookup cannot miss, as the rows were collected from the keys of this same map.
            const auto& found = *byLocale.constFind(country.locale);
            LocalePair* pair = entries.value(country.locale);
            if (!pair) {
                pair = new LocalePair;
                pair->name = country.name;
                pair->language = country.language;
                pair->urls << found.url;
                pair->version = found.version;
                pair->locale = country.locale;
                iLocales << pair;
                entries.insert(pair->locale, pair);
                RD_TRACE(QStringLiteral("adding to locales: locale %1 : version %2 : url %3")
                             .arg(pair->locale, pair->version, NetLog::Url(found.url)));
            } else {
                pair->urls << found.url;
                if (found.version != pair->version && CaretakerUpdater::IsLatestVersionNewer(pair->version, found.version))
                    pair->version = found.version;
                RD_TRACE(QStringLiteral("appending url to locales: locale %1 : url %2").arg(pair->locale, NetLog::Url(found.url)));
            }
        }
    }
}

bool AvailableLocales::FilesInPlace(const LocalePair& aEntry) const
{
    const QFileInfo program(SystemConfig::GetUserLocalePath(aEntry.locale, true, true, true));
    if (!program.exists())
        return false;
    // An entry with a single url has no web UI file to compare with, so the program's file is
    // enough.
    if (aEntry.urls.size() < 2)
        return true;
    const QFileInfo webUi(SystemConfig::GetUserLocalePath(aEntry.locale, true, true, false));
    if (!webUi.exists())
        return false;
    // Positive if the program's file is the later one. Only that side is bounded: 600 seconds
    // later still passes, 601 does not, and a program file older than the web UI's gives a
    // negative number and passes.
    const qint64 difference = webUi.lastModified().secsTo(program.lastModified());
    RD_TRACE_AS("AvailableLocales::GetTranslationFile", QStringLiteral("File modified dates differ by %1 secs").arg(difference));
    return difference <= kMaxFileAgeDifferenceSecs;
}

// Returns true only if a download was started. False covers several cases: nothing to fetch, with
// localeReady() already emitted; an unknown locale, with no signal; or a running series that is
// left to finish.
bool AvailableLocales::GetTranslationFile(const QString& aLocale)
{
    RD_TRACE(QStringLiteral("Enter."));
    if (aLocale == QLatin1String("en_GB")) {
        emit localeReady();
        return false;
    }
    const int index = IndexofLocale(aLocale);
    if (index < 0)
        return false;
    const LocalePair& entry = *iLocales.at(index);
    for (const QString& url : entry.urls) {
        // An entry with such a url is treated like en_GB itself: ready at once, with no request
        // for any of its urls.
        if (url.endsWith(QLatin1String("en_gb.qm"))) {
            emit localeReady();
            return false;
        }
    }
    if (entry.urls.isEmpty()) {
        // Nothing to fetch: the locale's files stay as they are, a missing
        // one missing. A running series ends with its own localeReady().
        RD_WARNING(QStringLiteral("no translation file is listed for %1").arg(aLocale));
        if (!iDownload)
            emit localeReady();
        return false;
    }
    // Files in place do not prevent a request when no series is running; they only keep a running
    // one from being replaced. The request carries the stored date, and a 304 answer later counts
    // as success.
    const bool inPlace = FilesInPlace(entry);
    if (iDownload) {
        // One series at a time: a running series of this locale (or one
        // whose files are in place) ends with its own localeReady().
        if (inPlace || iDownload->Locale() == aLocale)
            return false;
        RD_INFO(QStringLiteral("the download of %1 gives way to %2").arg(iDownload->Locale(), aLocale));
        AbandonDownload();
    }
    iFileNumber = 0;
    const QString url = entry.urls.first();
    SendTranslationRequest(url, aLocale, LastModifiedDate(aLocale, 0));
    return true;
}

FileDownLoader* AvailableLocales::SendTranslationRequest(const QString& aUrl, const QString& aLocale,
                                                          const QString& aLastModified)
{
    auto* download = new FileDownLoader(iNetworkAccess, aLocale, aUrl, QString(), aLastModified, this);
    connect(download, SIGNAL(done()), this, SLOT(onDownloadLocaleFile()));
    // Recorded before sending, so that an exchange that ends at once finds
    // its series.
    iDownload = download;
    // Lets DisconnectDownload() abandon this download; FinishSeries() sets it back.
    iRestartAllowed = false;
    download->SendRequestForFileDownload();
    return download;
}

void AvailableLocales::AbandonDownload()
{
    FileDownLoader* download = iDownload;
    iDownload = nullptr;
    if (!download)
        return;
    // With its signals blocked, Abort() cannot bring done() back into onDownloadLocaleFile() and
    // carry on the series that is being dropped.
    download->blockSignals(true);
    disconnect(download, nullptr, this, nullptr);
    download->Abort();
    const QString part = download->PartFileName();
    download->RemovePartialFile();
    // The object lives on until control returns to the event loop, so the log line below may still
    // ask it for its file name.
    download->deleteLater();
    RD_INFO_AS("AvailableLocales::DisconnectDownload",
               QStringLiteral("incomplete language file, deleting %1").arg(part.isEmpty() ? download->FileName() : part));
}

// Silences this object as well as stopping the download: whoever listened to its signals has to
// connect again, even if there was nothing to stop. No localeReady() is emitted for the abandoned
// series.
void AvailableLocales::DisconnectDownload()
{
    disconnect(this, nullptr, nullptr, nullptr);
    if (!iRestartAllowed && iDownload) {
        AbandonDownload();
        iRestartAllowed = true;
    } else {
        RD_TRACE(QStringLiteral("nothing to do"));
    }
}

// Ends a series whether it succeeded or failed, so localeReady() does not promise that the files
// arrived. The flag is set before the signal because a slot may start a new series at once, which
// sets it to false again; the other order would overwrite that.
void AvailableLocales::FinishSeries()
{
    iRestartAllowed = true;
    emit localeReady();
}

void AvailableLocales::onDownloadLocaleFile()
{
    // Works only as a slot, since the download is taken from sender(); a direct call finds none
    // and returns.
    auto* download = qobject_cast<FileDownLoader*>(sender());
    if (!download)
        return;
    download->disconnect(this);
    disconnect(download, nullptr, this, nullptr);
    download->deleteLater();
    if (download != iDownload)
        return; // an abandoned download
    iDownload = nullptr;

    const int error = download->ErrorCode();
    const int status = download->StatusCode();
    const QString locale = download->Locale();
    const QString lastModified = download->LastModified();
    const QString requested = download->FileUrl();
    const int finished = iFileNumber;
    // Advanced before any new request is sent, because an exchange that ends at once comes back
    // into this slot and must find the number of its own file. The local copy keeps the index of
    // the file that just ended.
    iFileNumber = finished + 1;

    if (NeedResendRequest(error)) {
        if (iRetries >= kMaxRetries) {
            RD_ERROR(0x020000B5, ErrorExtras::None(),
                     QStringLiteral("Language file download failed with Error code: %1 , Status code: %2 for url %3")
                         .arg(error)
                         .arg(status)
                         .arg(NetLog::Url(requested)));
            FinishSeries();
            return;
        }
        ++iRetries;
        iFileNumber = finished;
        const int index = IndexofLocale(locale);
        // The url is looked up again because CreateVector() may have rebuilt the list during the
        // download. If the locale or the position is gone, the url requested before is used once
        // more.
        const QString again = index >= 0 && finished < iLocales.at(index)->urls.size()
            ? iLocales.at(index)->urls.at(finished)
            : requested;
        SendTranslationRequest(again, locale, LastModifiedDate(locale, finished));
        return;
    }
    if (error != 0) {
        RD_ERROR(0x020000B5, ErrorExtras::None(),
                 QStringLiteral("Language file download failed with Error code: %1 , Status code: %2 for url %3")
                     .arg(error)
                     .arg(status)
                     .arg(NetLog::Url(requested)));
        FinishSeries();
        return;
    }
    // 304 is an answer to the date sent along: the file has not changed, and the series goes on as
    // after a 200. Any other status ends it, even without a network error.
    if (status != 200 && status != 304) {
        RD_ERROR(0x020000B4, ErrorExtras::None(),
                 QStringLiteral("Successful call but with status code %1 for url %2").arg(status).arg(NetLog::Url(requested)));
        FinishSeries();
        return;
    }

    // A success gives the next file the full number of retries.
    iRetries = 0;
    RD_DEBUG(QStringLiteral("Language file downloaded, status code %1 and URL %2").arg(status).arg(NetLog::Url(requested)));
    bool next = false;
    const int index = IndexofLocale(locale);
    // With two urls, the end of file 0 requests index 1; after file 1 the test 2 < 2 fails and the
    // series is finished.
    if (index >= 0 && finished + 1 < iLocales.at(index)->urls.size()) {
        SendTranslationRequest(iLocales.at(index)->urls.at(finished + 1), locale, LastModifiedDate(locale, finished + 1));
        next = true;
    }
    // Only a 200 brought new content. After a 304 or a failure the stored date stays, so it keeps
    // describing the copy last received.
    if (status == 200)
        UpdateLastModifiedDate(locale, finished, lastModified);
    if (!next)
        FinishSeries();
}

// The key holds locale and index, so that each file of a locale has a date of its own: file 1 of
// de_DE is kept under "de_DE.1.LastModified".
QString AvailableLocales::DateKey(const QString& aLocale, int aFileNumber)
{
    return QStringLiteral("%1.%2.%3").arg(aLocale).arg(aFileNumber).arg(QLatin1String(gKeyTranslationLastModified));
}

QString AvailableLocales::LastModifiedDate(const QString& aLocale, int aFileNumber) const
{
    const QString path = SystemConfig::GetPrefsIniPath();
    RD_DEBUG(QStringLiteral("Getting LastModifiedDate from preferences file %1").arg(path));
    QString date;
    IniFile(path).GetKeyValue(kEnvironment, DateKey(aLocale, aFileNumber), date);
    return date;
}

void AvailableLocales::UpdateLastModifiedDate(const QString& aLocale, int aFileNumber, const QString& aDate)
{
    const QString path = SystemConfig::GetPrefsIniPath();
    const QString key = DateKey(aLocale, aFileNumber);
    RD_DEBUG(QStringLiteral("Updating preferences file %1").arg(path));
    RD_DEBUG(QStringLiteral("set key %1 value %2").arg(key, aDate));
    IniFile(path).SetKeyValue(kEnvironment, key, aDate);
    // Emitted after the write, with the section, key and value just passed to the preferences
    // file, so listeners need not read it again.
    emit preferencesChanged(kEnvironment, key, aDate);
}
