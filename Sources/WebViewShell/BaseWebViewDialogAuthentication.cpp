// HTTP authentication of the web-view dialogs: the remembered user name and
// password (in secure storage) and the prompt for a server or proxy.
#include "BaseWebViewDialog.h"

#include "AuthenticationDialog.h"
#include "ISecureStorage.h"
#include "IniFormat.h"
#include "Log.h"
#include "LogRedaction.h"
#include "RegisteredTimer.h"
#include "SecureStorageFactory.h"
#include "SystemConfig.h"

#include <QAuthenticator>
#include <QSettings>
#include <QTimer>

namespace {

const char kAuthentication[] = "Authentication";
const char kUsername[] = "Username";
const char kPassword[] = "Password";
const char kSaveUsername[] = "SaveUsername";

// Each caller opens its own QSettings on this path with IniFormat::Format(), so the readers and
// writers below work on the same file in the same format.
QString PrefsPath()
{
    return SystemConfig::GetPrefsIniPath();
}

// Scheme, host and port of a URL, the parts that decide which server a
// remembered credential belongs to.
bool SameServer(const QUrl& aFirst, const QUrl& aSecond)
{
    return aFirst.scheme().compare(aSecond.scheme(), Qt::CaseInsensitive) == 0
        && aFirst.host().compare(aSecond.host(), Qt::CaseInsensitive) == 0
        && aFirst.port(-1) == aSecond.port(-1);
}

} // namespace

// --- HTTP authentication ------------------------------------------------

void BaseWebViewDialog::SetCredentialService(const QString& aService)
{
    // The service must be set before the move, because MovePlainPassword and StorePassword both
    // return at once while it is empty.
    iCredentialService = aService;
    MovePlainPassword();
}

// Storing, reading and removing all use this one name. Changing it would leave passwords stored
// earlier out of reach.
QString BaseWebViewDialog::CredentialItemName()
{
    return QStringLiteral("%1.key.authentication").arg(QLatin1String(RVL_GLOBALS::gLoginItemDomain));
}

// Returns an empty string both when nothing can be read and when no storage is available, so
// callers cannot tell the two apart.
QString BaseWebViewDialog::StoredPassword() const
{
    if (iCredentialService.isEmpty())
        return QString();
    ISecureStorage* storage = SecureStorageFactory::CreateSecureStorage(iCredentialService, QStringLiteral("Credentials"),
                                                                        SecureStorageFactory::ReadApplicationIdentity());
    if (!storage)
        return QString();
    const QString password = QString::fromUtf8(storage->RetrieveValue(CredentialItemName(), QLatin1String(kPassword)));
    // The storage object is created for each call and released here. It must not be used after
    // this.
    storage->Delete();
    return password;
}

// An empty password removes the stored item, which is how the prompt forgets a password the user
// chose not to keep. The UTF-8 form matches what StoredPassword decodes.
void BaseWebViewDialog::StorePassword(const QString& aPassword)
{
    if (iCredentialService.isEmpty())
        return;
    ISecureStorage* storage = SecureStorageFactory::CreateSecureStorage(iCredentialService, QStringLiteral("Credentials"),
                                                                        SecureStorageFactory::ReadApplicationIdentity());
    if (!storage)
        return;
    if (aPassword.isEmpty())
        storage->RemoveItem(CredentialItemName());
    else
        storage->StoreValue(CredentialItemName(), QLatin1String(kPassword), aPassword.toUtf8());
    storage->Delete();
}

// Runs when the service is set and again before each prompt. Once the plain key is gone, further
// calls change nothing.
void BaseWebViewDialog::MovePlainPassword()
{
    if (iCredentialService.isEmpty())
        return;
    QSettings settings(PrefsPath(), IniFormat::Format());
    settings.beginGroup(QLatin1String(kAuthentication));
    if (settings.contains(QLatin1String(kPassword))) {
        const QString password = settings.value(QLatin1String(kPassword)).toString();
        // An empty value must not reach StorePassword, which would take it as a request to remove
        // the password already in the storage.
        if (!password.isEmpty())
            StorePassword(password);
        settings.remove(QLatin1String(kPassword));
        RD_DEBUG(QStringLiteral("moved the stored password (%1) into the secure storage")
                     .arg(LogRedaction::Secret(password)));
    }
    settings.endGroup();
}

// Answers from memory when a user is remembered for this server and realm, otherwise asks through
// a modal prompt. The result is handed back only through aAuthenticator; leaving it unchanged
// means no credentials were given. The two early returns do not count as a request.
void BaseWebViewDialog::AuthenticationRequired(const QUrl& aUrl, QAuthenticator* aAuthenticator,
                                               bool aForgetCredentials)
{
    if (iPageLoadingStopped) {
        RD_TRACE(QStringLiteral("Authentication not required as Page Loading has been stopped"));
        return;
    }
    if (!aAuthenticator)
        return;
    CloseSplashScreen();
    const QString urlText = aUrl.toString();
    const QString realm = aAuthenticator->realm();
    RD_TRACE(QStringLiteral("url %1, realm %2, request %3, remembered user %4")
                 .arg(LogRedaction::Url(aUrl), realm)
                 .arg(iAuthenticationCount)
                 .arg(iAuthData.iUsername.isEmpty() ? QStringLiteral("none") : LogRedaction::Secret(iAuthData.iUsername)));

    // An authenticator arriving without a password clears the memory, so the remembered
    // credentials answer only a request that already carries one.
    if (aAuthenticator->password().isEmpty() || aForgetCredentials)
        iAuthData = AuthData();
    // What is remembered belongs to one server and realm; any other request
    // is answered as if nothing were remembered.
    if (!iAuthData.iUrl.isEmpty()
        && (!SameServer(QUrl(iAuthData.iUrl), aUrl) || iAuthData.iRealm != realm))
        iAuthData = AuthData();

    const bool sameUrl = iAuthData.iUrl == urlText;
    const bool noUser = iAuthData.iUsername.isEmpty();
    if (!noUser) {
        if (!iAuthData.iPassword.isEmpty()) {
            aAuthenticator->setPassword(iAuthData.iPassword);
            aAuthenticator->setUser(iAuthData.iUsername);
            // A remembered user suppresses the prompt even if the password is empty.
            RD_TRACE(QStringLiteral("answered from the remembered credentials"));
        }
    } else if (!sameUrl && static_cast<unsigned>(iAuthenticationCount) <= 4) {
        // The page timer must not run out while the user is typing.
        EndPageTimer();
        // The prompt is a child of this window and may be destroyed during exec(). QPointer then
        // turns null, which the check after exec() relies on and which makes the final delete
        // harmless.
        QPointer<AuthenticationDialog> prompt = new AuthenticationDialog(aUrl.authority(), this);
        QString username;
        bool saveUsername = false;
        {
            // The block closes the settings before MovePlainPassword opens the same file and
            // before the prompt's nested event loop starts.
            QSettings settings(PrefsPath(), IniFormat::Format());
            settings.beginGroup(QLatin1String(kAuthentication));
            username = settings.value(QLatin1String(kUsername)).toString();
            saveUsername = settings.value(QLatin1String(kSaveUsername), false).toBool();
            settings.endGroup();
        }
        MovePlainPassword();
        const QString password = StoredPassword();
        // Set before the prompt opens, so both survive a cancel. A later request for the same URL
        // and realm that keeps this memory finds sameUrl true with no user, and is not prompted
        // again.
        iAuthData.iUrl = urlText;
        iAuthData.iRealm = realm;
        if (!username.isEmpty())
            prompt->SetUsername(username);
        if (!password.isEmpty())
            prompt->SetPassword(password);
        if (saveUsername)
            prompt->SaveUsername();

        const int result = prompt->exec();
        if (prompt && result == QDialog::Accepted) {
            const QString typedPassword = prompt->Password();
            const QString typedUser = prompt->Username();
            aAuthenticator->setPassword(typedPassword);
            aAuthenticator->setUser(typedUser);
            const bool remember = prompt->ShouldSaveUsername();
            {
                QSettings settings(PrefsPath(), IniFormat::Format());
                settings.beginGroup(QLatin1String(kAuthentication));
                // Without consent the saved name is overwritten with an empty one, and
                // StorePassword below receives an empty string and removes the item.
                settings.setValue(QLatin1String(kUsername), remember ? typedUser : QString());
                settings.setValue(QLatin1String(kSaveUsername), remember);
                settings.remove(QLatin1String(kPassword));
                settings.endGroup();
            }
            StorePassword(remember ? typedPassword : QString());
            // Kept in memory whatever the user chose about saving, until the timer below fires, by
            // default after 120000 ms.
            iAuthData.iPassword = typedPassword;
            iAuthData.iUsername = typedUser;
            iUsernameTimer = RegisteredTimer::singleShot(iTimings.forgetCredentialsMs, this,
                                                         SLOT(onClearUsernameTimeout()));
            RD_TRACE(QStringLiteral("credentials given, user %1, password %2, remembered %3")
                         .arg(LogRedaction::Secret(typedUser), LogRedaction::Secret(typedPassword))
                         .arg(remember));
        } else {
            RD_TRACE(QStringLiteral("the prompt was cancelled"));
        }
        delete prompt;

        // Loading may have been stopped while the prompt was open, so the flag is tested again.
        // Accepting and cancelling both start the internet-check delay.
        if (!iPageLoadingStopped) {
            EndPageTimer();
            iPageTimer = RegisteredTimer::singleShot(iTimings.internetCheckDelayMs, this,
                                                     SLOT(onWebPageTimeoutCheckInternet()));
            if (isHidden())
                ShowAndActiveWindow();
        }
    }

    // The count is raised at the end, so requests seeing 0 to 4 may prompt, and the one seeing 5,
    // the sixth, gets the error page instead.
    if (iAuthenticationCount == 5) {
        RD_DEBUG(QStringLiteral("too many authentication requests, showing the error page"));
        EndPageTimer();
        ShowErrorWebPage(true);
    }
    ++iAuthenticationCount;
}

void BaseWebViewDialog::StartUsernameTimer()
{
    iUsernameTimer = RegisteredTimer::singleShot(iTimings.forgetCredentialsMs, this, SLOT(onClearUsernameTimeout()));
}

void BaseWebViewDialog::onClearUsernameTimeout()
{
    RD_TRACE(QStringLiteral("forgetting the remembered credentials"));
    if (iUsernameTimer) {
        QTimer* timer = iUsernameTimer;
        // The field is cleared before the timer is cleaned up, so it never points to a discarded
        // timer.
        iUsernameTimer = nullptr;
        timer->stop();
        RegisteredTimer::CleanupTimer(timer, this);
    }
    iAuthData = AuthData();
}

// Ends the prompt's exec() with Rejected, so AuthenticationRequired continues on its cancel path
// and deletes the prompt itself. It must not be deleted here.
void BaseWebViewDialog::CloseAuthenticationDialog()
{
    if (AuthenticationDialog* prompt = findChild<AuthenticationDialog*>()) {
        RD_TRACE(QStringLiteral("closing the authentication prompt"));
        prompt->done(QDialog::Rejected);
    }
}

bool BaseWebViewDialog::IsAuthenticaionDialogActive() const
{
    // Relies on the prompt being created with this window as parent and deleted once answered.
    return findChild<AuthenticationDialog*>() != nullptr;
}
