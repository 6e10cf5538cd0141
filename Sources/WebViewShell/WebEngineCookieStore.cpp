/*
 * Follows the engine's cookie signals and derives the signed-in state from them. Each added cookie
 * is recorded, searched for a consent mark, and then the known login cookies are written to or
 * taken out of NetworkCookieStore to match the consent. A removal shrinks the record and may clear
 * the stored cookies. Both paths end in UpdateLoginStatus, which compares with the flag in the
 * preferences file, so loginStatus is emitted on a change only.
 */
#include "WebEngineCookieStore.h"

#include "IniFormat.h"
#include "Log.h"
#include "LogRedaction.h"
#include "NetworkCookieStore.h"
#include "SystemConfig.h"

#include <QDateTime>
#include <QSettings>
#include <QWebEngineCookieStore>

namespace {

// One list serves both the restore in the constructor and IsLoginCookie, so a name added here
// takes part in both.
const char* const kLoginCookies[] = {gUserTokenW, gUserTokenS, gUserLoggedIn, gUsername};

// A cookie for a log line: its name and the length of its value.
QString Described(const QNetworkCookie& aCookie)
{
    return QStringLiteral("%1 (%2, domain %3, path %4)")
        .arg(QString::fromUtf8(aCookie.name()), LogRedaction::Secret(aCookie.value()), aCookie.domain(),
             aCookie.path());
}

} // namespace

WebEngineCookieStore::WebEngineCookieStore(QWebEngineCookieStore* aCookieStore, const QString& aService,
                                           const QString& aApplicationIdentity, QObject* aParent)
    : QObject(aParent)
    , iNetworkCookieStore(new NetworkCookieStore(aService, aApplicationIdentity))
    , iCookieStore(aCookieStore)
    , iCookiesAccepted(false)
{
    // A null engine store is tolerated: no signals are connected, and the methods that write to
    // the engine skip that step.
    if (iCookieStore) {
        // Connected before the restore below, so cookies put back into the engine are also
        // reported to onCookieAdded and enter the records.
        connect(iCookieStore, SIGNAL(cookieAdded(const QNetworkCookie&)), this,
                SLOT(onCookieAdded(const QNetworkCookie&)));
        connect(iCookieStore, SIGNAL(cookieRemoved(const QNetworkCookie&)), this,
                SLOT(onCookieRemoved(const QNetworkCookie&)));
    }
    if (SystemConfig::IsUserLoggedIn()) {
        for (const char* name : kLoginCookies)
            AddCookie(name);
    }
}

WebEngineCookieStore::~WebEngineCookieStore() = default;

bool WebEngineCookieStore::IsLoginCookie(const QByteArray& aName)
{
    for (const char* name : kLoginCookies) {
        if (aName == name)
            return true;
    }
    return false;
}

void WebEngineCookieStore::AddCookie(const char* aName)
{
    const QByteArray stored = iNetworkCookieStore->Cookie(QLatin1String(aName));
    // The stored text is in Set-Cookie syntax. Empty text gives an empty list, and the loop below
    // does nothing.
    const QList<QNetworkCookie> cookies = QNetworkCookie::parseCookies(stored);
    RD_DEBUG(QStringLiteral("restoring %1: %2 cookies in %3").arg(QLatin1String(aName)).arg(cookies.size())
                 .arg(LogRedaction::Secret(stored)));
    for (const QNetworkCookie& cookie : cookies) {
        // An item holds the cookie it is named after; anything else in it is
        // not put into the engine.
        if (cookie.name() != aName) {
            RD_WARNING(QStringLiteral("the keychain item of %1 holds another cookie, not restored")
                           .arg(QLatin1String(aName)));
            continue;
        }
        // The origin is left empty because the restored cookie brings its own domain and path from
        // the raw text.
        if (iCookieStore)
            iCookieStore->setCookie(cookie, QUrl());
    }
}

void WebEngineCookieStore::AddCookie(const QByteArray& aName, const QByteArray& aValue, const QUrl& aOrigin)
{
    QNetworkCookie cookie(aName, aValue);
    // An invalid date means no expiry, which makes it a session cookie.
    cookie.setExpirationDate(QDateTime());
    RD_DEBUG(QStringLiteral("setting %1").arg(Described(cookie)));
    if (iCookieStore)
        iCookieStore->setCookie(cookie, aOrigin);
}

void WebEngineCookieStore::LoadAllCookies()
{
    RD_TRACE(QStringLiteral("Enter."));
    if (iCookieStore)
        iCookieStore->loadAllCookies();
}

bool WebEngineCookieStore::CookiesAccepted() const
{
    return iCookiesAccepted;
}

// Compares and stores in one step: a missing entry counts as false, and the file is written only
// on a difference. With true stored, a call with true returns false and writes nothing; a call
// with false stores false and returns true. A second call with the same value therefore returns
// false.
bool WebEngineCookieStore::LoginStatusChanged(bool aLoggedIn) const
{
    QSettings settings(SystemConfig::GetPrefsIniPath(), IniFormat::Format());
    settings.beginGroup(QStringLiteral("User"));
    const bool stored = settings.value(QStringLiteral("LoggedIn"), false).toBool();
    const bool changed = stored != aLoggedIn;
    if (changed)
        settings.setValue(QStringLiteral("LoggedIn"), aLoggedIn);
    settings.endGroup();
    RD_TRACE(QStringLiteral("logged in %1, was %2").arg(aLoggedIn).arg(stored));
    return changed;
}

bool WebEngineCookieStore::UserIsLoggedIn() const
{
    // The three token cookies decide; gUsername is kept and stored with them but is not needed for
    // the signed-in state.
    const bool loggedIn = iLoginCookies.contains(QLatin1String(gUserTokenW))
        && iLoginCookies.contains(QLatin1String(gUserTokenS)) && iLoginCookies.contains(QLatin1String(gUserLoggedIn));
    RD_DEBUG(QStringLiteral("user is logged in %1").arg(loggedIn));
    return loggedIn;
}

bool WebEngineCookieStore::ContainsCookie(const QNetworkCookie& aCookie) const
{
    // The same identifier means equal name, domain and path; the value is not compared.
    for (const QNetworkCookie& known : iCookies) {
        if (known.hasSameIdentifier(aCookie))
            return true;
    }
    return false;
}

void WebEngineCookieStore::UpdateLoginStatus(bool aLoggedIn)
{
    if (LoginStatusChanged(aLoggedIn))
        emit loginStatus(aLoggedIn);
}

void WebEngineCookieStore::ApplyConsent(const QByteArray& aValue)
{
    // The value "a:1%2Caccepted:true" splits into "a:1" and "accepted:true", and the second part
    // sets the consent. A value without "accepted" leaves the earlier decision as it was; with
    // several such parts the last one counts.
    const QStringList parts = QString::fromUtf8(aValue).split(QStringLiteral("%2C"));
    for (const QString& part : parts) {
        if (part.contains(QLatin1String("accepted"))) {
            iCookiesAccepted = part.contains(QLatin1String("true"));
            RD_TRACE(QStringLiteral("cookies accepted %1").arg(iCookiesAccepted));
        }
    }
}

void WebEngineCookieStore::onCookieAdded(const QNetworkCookie& aCookie)
{
    RD_TRACE(QStringLiteral("added %1").arg(Described(aCookie)));
    if (!ContainsCookie(aCookie)) {
        iCookies.append(aCookie);
        if (IsLoginCookie(aCookie.name())) {
            CookieStatus status;
            status.iRawCookie = aCookie.toRawForm(QNetworkCookie::Full);
            iLoginCookies.insert(QString::fromUtf8(aCookie.name()), status);
        }
    }
    // Applied to each added cookie, not just login cookies, and before the loop below, so a
    // consent or its withdrawal takes effect on the stored cookies in the same call.
    ApplyConsent(aCookie.value());

    const bool loggedIn = UserIsLoggedIn();
    if (loggedIn) {
        // iInExternalStorage keeps a cookie from being written twice. If three login cookies
        // arrive before the consent, none is stored; the cookie that brings the consent then makes
        // this loop store all three.
        for (auto it = iLoginCookies.begin(); it != iLoginCookies.end(); ++it) {
            if (iCookiesAccepted && !it->iInExternalStorage) {
                iNetworkCookieStore->AddCookie(it.key(), it->iRawCookie);
                it->iInExternalStorage = true;
            } else if (!iCookiesAccepted && it->iInExternalStorage) {
                iNetworkCookieStore->RemoveCookie(it.key());
                it->iInExternalStorage = false;
            }
        }
    }
    UpdateLoginStatus(loggedIn);
}

void WebEngineCookieStore::onCookieRemoved(const QNetworkCookie& aCookie)
{
    RD_TRACE(QStringLiteral("removed %1").arg(Described(aCookie)));
    iCookies.removeAll(aCookie);
    if (IsLoginCookie(aCookie.name()))
        iLoginCookies.remove(QString::fromUtf8(aCookie.name()));
    const int left = iLoginCookies.size();
    // Three known cookies of which one goes leave two, and the user still counts as signed in;
    // when one more goes, one is left and the stored cookies are cleared.
    if (left > 1) {
        UpdateLoginStatus(true);
    } else {
        iNetworkCookieStore->ClearCookies(left == 1);
        UpdateLoginStatus(false);
    }
}
