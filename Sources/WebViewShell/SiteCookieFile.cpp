/*
 * Mirrors the engine's lasting cookies in a map and saves that map to a text file for the next
 * start. Restore() fills the map from the file and hands the cookies to the store. The store's
 * signals feed Take() and Drop(), which alter the map and through Changed() mark it dirty and
 * start a single-shot timer. The timer, a direct call or the destructor runs Flush(), which goes
 * on to Write() only when there is a change and a folder.
 */
#include "SiteCookieFile.h"

#include "Log.h"
#include "WebEngineCookieStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCookieStore>

namespace {

const QFileDevice::Permissions kFolderMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
const QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// A folder that only its owner may enter; false when it cannot be made so.
bool PrivateFolder(const QString& aFolder)
{
    // mkpath() also succeeds for a folder that exists already, so the mode set next narrows an
    // older folder as well as a new one.
    if (!QDir().mkpath(aFolder)) {
        RD_WARNING(QStringLiteral("cannot create the cookie folder %1").arg(aFolder));
        return false;
    }
    if (!QFile::setPermissions(aFolder, kFolderMode)) {
        RD_WARNING(QStringLiteral("cannot restrict the cookie folder %1 to its owner").arg(aFolder));
        return false;
    }
    return true;
}

} // namespace

SiteCookieFile::SiteCookieFile(QWebEngineCookieStore* aStore, const QString& aFolder, const Timings& aTimings,
                               QObject* aParent)
    : QObject(aParent)
    , iStore(aStore)
    , iFolder(aFolder)
    , iTimings(aTimings)
    , iWriteTimer(new QTimer(this))
    , iDirty(false)
{
    iWriteTimer->setSingleShot(true);
    iWriteTimer->setInterval(iTimings.writeDelayMs);
    connect(iWriteTimer, &QTimer::timeout, this, &SiteCookieFile::Flush);
    if (iStore) {
        connect(iStore, &QWebEngineCookieStore::cookieAdded, this, &SiteCookieFile::Take);
        connect(iStore, &QWebEngineCookieStore::cookieRemoved, this, &SiteCookieFile::Drop);
    }
    // The profile's folder holds the site's data besides this file.
    if (!iFolder.isEmpty() && QFileInfo::exists(iFolder))
        PrivateFolder(iFolder);
}

SiteCookieFile::~SiteCookieFile()
{
    // The timer is a child object that the QObject base destructor deletes later, so Flush() can
    // still stop it here.
    Flush();
}

QString SiteCookieFile::FileName()
{
    return QStringLiteral("SiteCookies");
}

qint64 SiteCookieFile::MaxFileBytes()
{
    // Far above what the engine keeps (a few thousand cookies of 4 KiB).
    return 16 * 1024 * 1024;
}

bool SiteCookieFile::IsKept(const QNetworkCookie& aCookie, const QDateTime& aNow)
{
    // The comparison is strict: a cookie that expires exactly at aNow is no longer kept.
    return !aCookie.name().isEmpty() && !aCookie.domain().isEmpty() && !aCookie.isSessionCookie()
        && aCookie.expirationDate() > aNow && !WebEngineCookieStore::IsLoginCookie(aCookie.name());
}

QString SiteCookieFile::FilePath() const
{
    return iFolder.isEmpty() ? QString() : QDir(iFolder).filePath(FileName());
}

QByteArray SiteCookieFile::Key(const QNetworkCookie& aCookie)
{
    // The zero bytes keep the parts apart: name "a" with domain "bc" and name "ab" with domain "c"
    // would otherwise give the same key.
    return aCookie.name() + '\0' + aCookie.domain().toUtf8() + '\0' + aCookie.path().toUtf8();
}

QList<QNetworkCookie> SiteCookieFile::Restore()
{
    QList<QNetworkCookie> restored;
    QFile file(FilePath());
    if (iFolder.isEmpty() || !file.exists())
        return restored;
    if (file.size() > MaxFileBytes()) {
        RD_WARNING(QStringLiteral("the site cookie file has %1 bytes, over the limit; not read").arg(file.size()));
        return restored;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        RD_WARNING(QStringLiteral("cannot read the site cookie file %1: %2").arg(file.fileName(), file.errorString()));
        return restored;
    }
    // The read is bounded too, so the limit holds even if the file grows after the size check.
    const QByteArray data = file.read(MaxFileBytes());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    int skipped = 0;
    for (const QByteArray& line : data.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QList<QNetworkCookie> cookies = QNetworkCookie::parseCookies(line);
        // The filter runs again on reading because a cookie may have expired since it was written.
        if (cookies.size() != 1 || !IsKept(cookies.first(), now)) {
            ++skipped;
            continue;
        }
        const QNetworkCookie& cookie = cookies.first();
        // Goes straight into the map, not through Take(), so restoring alone marks nothing dirty.
        // If the engine reports an equal cookie back, Take() finds it here and causes no write.
        iCookies.insert(Key(cookie), cookie);
        restored.append(cookie);
        if (!iStore)
            continue;
        // Without a domain and with the host as origin the engine keeps a
        // host-only cookie host-only; a domain cookie carries its domain.
        QNetworkCookie forEngine = cookie;
        QUrl origin;
        // Only the engine's copy loses its domain; the map entry keeps it for Key() and IsKept().
        // A secure cookie of "a.test" goes out with an empty domain and an https origin on host
        // a.test, while one of ".a.test" goes out unchanged with an empty origin.
        if (!cookie.domain().startsWith(QLatin1Char('.'))) {
            origin.setScheme(cookie.isSecure() ? QStringLiteral("https") : QStringLiteral("http"));
            origin.setHost(cookie.domain());
            origin.setPath(QStringLiteral("/"));
            forEngine.setDomain(QString());
        }
        iStore->setCookie(forEngine, origin);
    }
    RD_DEBUG(QStringLiteral("restored %1 site cookies, %2 lines left out").arg(restored.size()).arg(skipped));
    return restored;
}

QList<QNetworkCookie> SiteCookieFile::Kept() const
{
    QList<QNetworkCookie> kept;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QNetworkCookie& cookie : iCookies) {
        // Cookies can expire while they sit in the map, so the expiry is checked again here; the
        // map itself is left as it is.
        if (IsKept(cookie, now))
            kept.append(cookie);
    }
    return kept;
}

void SiteCookieFile::Take(const QNetworkCookie& aCookie)
{
    const QByteArray key = Key(aCookie);
    const auto known = iCookies.constFind(key);
    if (!IsKept(aCookie, QDateTime::currentDateTimeUtc())) {
        // A lasting cookie the site replaced with one that does not last.
        if (known != iCookies.constEnd()) {
            iCookies.remove(key);
            Changed();
        }
        return;
    }
    // The same cookie set again causes no write. A new value or expiry makes the comparison fail,
    // and the entry is replaced.
    if (known != iCookies.constEnd() && *known == aCookie)
        return;
    iCookies.insert(key, aCookie);
    Changed();
}

void SiteCookieFile::Drop(const QNetworkCookie& aCookie)
{
    const auto known = iCookies.find(Key(aCookie));
    // A late removal must not delete a newer cookie under the same key: if the map holds value "2"
    // and the removal names value "1", the entry stays.
    if (known == iCookies.end() || known->value() != aCookie.value())
        return;
    iCookies.erase(known);
    Changed();
}

void SiteCookieFile::Changed()
{
    iDirty = true;
    // A running timer is not restarted, or steady changes could put the write off without end.
    // With a delay of 2000 ms, changes at 0, 500 and 1900 ms share the write at 2000 ms.
    if (!iWriteTimer->isActive())
        iWriteTimer->start();
}

bool SiteCookieFile::Flush()
{
    iWriteTimer->stop();
    if (!iDirty)
        return true;
    if (iFolder.isEmpty()) {
        iDirty = false;
        return true;
    }
    // After a failed write iDirty stays set, so the next Flush(), direct or by a timer that a new
    // change starts, tries again.
    return Write();
}

bool SiteCookieFile::Write()
{
    if (!PrivateFolder(iFolder))
        return false;
    const QList<QNetworkCookie> kept = Kept();
    QByteArray data;
    for (const QNetworkCookie& cookie : kept)
        data += cookie.toRawForm(QNetworkCookie::Full) + '\n';
    // QSaveFile collects the data in a temporary file; the previous cookie file stays intact until
    // commit() replaces it.
    QSaveFile file(FilePath());
    if (!file.open(QIODevice::WriteOnly)) {
        RD_WARNING(QStringLiteral("cannot write the site cookie file %1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    // The mode is set before the first cookie byte is written, so the contents are at no time in a
    // file with wider permissions.
    if (!file.setPermissions(kFileMode)) {
        RD_WARNING(QStringLiteral("cannot restrict the site cookie file %1 to its owner").arg(file.fileName()));
        file.cancelWriting();
        return false;
    }
    // On a short write commit() is not reached, and the temporary file is discarded with the
    // object.
    if (file.write(data) != data.size() || !file.commit()) {
        RD_WARNING(QStringLiteral("cannot write the site cookie file %1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    iDirty = false;
    RD_DEBUG(QStringLiteral("wrote %1 site cookies").arg(kept.size()));
    emit written(kept.size());
    return true;
}
