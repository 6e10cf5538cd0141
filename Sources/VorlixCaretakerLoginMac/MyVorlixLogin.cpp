/*
 * Switches login items on and off, asks for them and starts applications, all by bundle name.
 * getURL turns the name into a URL under the applications folder; FindItem compares that URL as
 * text with the items of a list opened for the one operation. changeUserRights moves a root
 * process to the console user and has to run before the list is opened if that user's items are
 * meant. The surroundings, such as log, list, identity and launcher, come in through the context.
 */
#include "MyVorlixLogin.h"

#include <QDir>
#include <QFileInfo>

#include <sys/utsname.h>

namespace {
const char* const kLoginItemsPreferences = "com.apple.loginitems.plist";
} // namespace

MyVorlixLogin::MyVorlixLogin(const Context& aContext)
    : iContext(aContext)
{
}

// Reads two numbers from the start and stops at the first character that fits neither: "10.9.5"
// gives (10, 9), as the second dot ends the loop. "10" and "10." have no second number and give
// (0, 0), the value for an unknown version.
QPair<int, int> MyVorlixLogin::VersionFromRelease(const QString& aRelease)
{
    // "<major>.<minor>" at the start, digits only.
    int numbers[2] = {0, 0};
    int index = 0;
    int digits = 0;
    for (const QChar c : aRelease) {
        // isDigit accepts digits of other scripts as well; the second test keeps to ASCII.
        if (c.isDigit() && c.unicode() < 128) {
            // The cap keeps a long run of digits from overflowing: the largest value before qMin
            // is 99999 * 10 + 9.
            numbers[index] = qMin(numbers[index] * 10 + c.digitValue(), 99999);
            ++digits;
        } else if (c == QLatin1Char('.') && index == 0 && digits > 0) {
            index = 1;
            digits = 0;
        } else {
            break;
        }
    }
    if (index == 0 || digits == 0)
        return qMakePair(0, 0);
    return qMakePair(numbers[0], numbers[1]);
}

QPair<int, int> MyVorlixLogin::SystemVersion()
{
    struct utsname name;
    if (uname(&name) != 0)
        return qMakePair(0, 0);
    // This is the kernel's release string, so the version tests in this class compare against the
    // kernel's numbers.
    return VersionFromRelease(QString::fromLatin1(name.release));
}

// Slashes stay unencoded so that a nested bundle path keeps its levels: "Vorlix Rovanta
// Dizidov.app" with the flag set becomes "Vorlix%20Rovanta%20Dizidov.app/".
QString MyVorlixLogin::URLEncodeString(const QString& aText, bool aAddBackSlash)
{
    QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(aText, QByteArrayLiteral("/")));
    if (aAddBackSlash && !encoded.endsWith(QLatin1Char('/')))
        encoded += QLatin1Char('/');
    return encoded;
}

// Gives an invalid URL when the applications folder is not set or does not exist; the bundle
// itself is not checked. Both routes end the URL with a slash, which the text comparison in
// FindItem depends on.
QUrl MyVorlixLogin::getURL(const QString& aBundleName)
{
    const QString folder = iContext.applicationsFolder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return QUrl();
    const QUrl folderUrl = QUrl::fromLocalFile(QDir::cleanPath(folder) + QLatin1Char('/'));
    const QPair<int, int> version = iContext.systemVersion ? iContext.systemVersion() : qMakePair(0, 0);
    if (version.first == 10 && version.second >= 9) {
        // The name's bytes as a folder, relative to the applications folder.
        QString name = aBundleName;
        if (!name.endsWith(QLatin1Char('/')))
            name += QLatin1Char('/');
        return QUrl::fromLocalFile(QDir::cleanPath(folder) + QLatin1Char('/') + name);
    }
    return folderUrl.resolved(QUrl::fromEncoded(URLEncodeString(aBundleName, true).toLatin1(), QUrl::StrictMode));
}

// Returns the first item whose fully encoded URL equals the wanted text exactly, case included.
// False stands both for no match and for a list that cannot be read; aMatch is written only on a
// match, and the seed only after a successful read.
bool MyVorlixLogin::FindItem(LoginItems& aList, const QString& aWanted, LoginItems::Item& aMatch, quint32* aSeed)
{
    QVector<LoginItems::Item> items;
    quint32 seed = 0;
    if (!aList.Snapshot(items, seed))
        return false;
    if (aSeed) {
        *aSeed = seed;
        iContext.log(QStringLiteral("theSeed is %1d").arg(seed));
    }
    for (const LoginItems::Item& item : items) {
        if (item.url.isEmpty())
            continue; // does not resolve
        const QString url = item.url.toString(QUrl::FullyEncoded);
        iContext.log(QStringLiteral("startup url is %1").arg(url));
        if (url == aWanted) {
            aMatch = item;
            return true;
        }
    }
    return false;
}

bool MyVorlixLogin::setAsLoginItem(bool aOn, const QString& aBundleName, bool aInstaller)
{
    iContext.log(QStringLiteral("set as login item %1").arg(aBundleName));
    const QUrl url = getURL(aBundleName);
    // The list is opened only for a valid URL and when the context has a function for it; it is
    // released when this method returns.
    const std::unique_ptr<LoginItems> list = url.isValid() && iContext.openLoginItems ? iContext.openLoginItems() : nullptr;
    if (!url.isValid() || !list)
        return false;
    const QString wanted = url.toString(QUrl::FullyEncoded);
    LoginItems::Item match;
    quint32 seed = 0;
    const bool found = FindItem(*list, wanted, match, &seed);
    if (found)
        iContext.log(QStringLiteral("Found the item"));
    // Stays true when the list is already as asked, so switching on twice adds no second item and
    // switching off a missing one succeeds.
    bool done = true;
    if (!found && aOn) {
        iContext.log(QStringLiteral("adding login item for %1").arg(aBundleName));
        done = list->InsertBeforeFirst(url);
    } else if (found && !aOn) {
        iContext.log(QStringLiteral("removing login item for %1").arg(aBundleName));
        done = list->Remove(match);
    }
    const QPair<int, int> version = iContext.systemVersion ? iContext.systemVersion() : qMakePair(0, 0);
    iContext.log(QStringLiteral("OS version: %1.%2").arg(version.first).arg(version.second));
    // Only an installer switching an item on under 10.8 or a later 10.x gets here; 10.7 and 11.0
    // do not. The outcome of the synchronization is logged but does not change the result.
    if (aInstaller && aOn && version.first == 10 && version.second >= 8) {
        iContext.log(QStringLiteral("forcing a synchronization of %1").arg(QLatin1String(kLoginItemsPreferences)));
        if (list->Synchronize())
            iContext.log(QStringLiteral("synchronized %1").arg(QLatin1String(kLoginItemsPreferences)));
    }
    return done;
}

bool MyVorlixLogin::isLoginItem(const QString& aBundleName)
{
    const QUrl url = getURL(aBundleName);
    const QString wanted = url.toString(QUrl::FullyEncoded);
    iContext.log(QStringLiteral("bundle url is %1").arg(wanted));
    // An invalid URL leaves the list null, so the answer is false without a list being opened.
    const std::unique_ptr<LoginItems> list = url.isValid() && iContext.openLoginItems ? iContext.openLoginItems() : nullptr;
    if (!list)
        return false;
    LoginItems::Item match;
    if (!FindItem(*list, wanted, match, nullptr))
        return false;
    iContext.log(QStringLiteral("matched url"));
    return true;
}

int MyVorlixLogin::isStartupItem(const QString& aBundleName)
{
    const bool item = isLoginItem(aBundleName);
    iContext.log(QStringLiteral("isStartupItem returned %1").arg(item ? 1 : 0));
    // LoginHelperProgram::Run hands this number on as the process's exit code.
    return item ? 100 : 0;
}

QString MyVorlixLogin::copyCurrentConsoleUsername(ConsoleUser& aStore)
{
    return aStore.Name();
}

bool MyVorlixLogin::changeUserRights()
{
    // Only a process whose effective user is root switches; for another user this is a success
    // with nothing changed.
    if (iContext.identity.EffectiveUserId() != 0)
        return true;
    return changeUserRights(iContext.console);
}

bool MyVorlixLogin::changeUserRights(ConsoleUser& aStore)
{
    const QString name = copyCurrentConsoleUsername(aStore);
    if (name.isEmpty() || name == QLatin1String("loginwindow"))
        return true; // nobody at the console: nothing to switch to
    ConsoleUser::User user;
    // The name alone is not enough, so the ids are asked for separately. If the session has ended
    // since the first question, that counts as nobody at the console.
    if (!aStore.Current(user))
        return true;
    ProcessIdentity& identity = iContext.identity;
    // Groups first, while the rights to change them are still there; the
    // user last. The first failure ends the switch.
    bool switched = false;
    const int groups = identity.InitGroups(user.name, user.gid);
    // These lines log the result of each step, success included: 0 means that the step worked.
    iContext.log(QStringLiteral("Error core (initgroups): %1").arg(groups));
    if (groups == 0) {
        const int group = identity.SetEffectiveGroupId(user.gid);
        iContext.log(QStringLiteral("Error core (setegid): %1").arg(group));
        if (group == 0) {
            const int userResult = identity.SetEffectiveUserId(user.uid);
            iContext.log(QStringLiteral("Error core (seteuid): %1").arg(userResult));
            switched = userResult == 0;
        }
    }
    // Read back from the process instead of relying on the results above; the final answer needs
    // both effective ids to match.
    const unsigned euid = identity.EffectiveUserId();
    iContext.log(QStringLiteral("User ID %1 UId is %2 current user UId is %3").arg(user.name).arg(user.uid).arg(euid));
    // Both ids as asked, or the switch failed.
    switched = switched && euid == user.uid && identity.EffectiveGroupId() == user.gid;
    // This test chooses the log line only. A console user who is root gets the second text, yet
    // the method still returns true.
    if (switched && euid != 0 && user.name != QLatin1String("root"))
        iContext.log(QStringLiteral("Downgrade user rights."));
    else
        iContext.log(QStringLiteral("Failed Downgrade user rights"));
    return switched;
}

// Starts the bundle with the one argument "-startda". The method returns nothing: an invalid URL
// ends it silently, and a failed launch is visible only in the log.
void MyVorlixLogin::startDesktopApplication(const QString& aBundleName)
{
    const QUrl url = getURL(aBundleName);
    if (!url.isValid())
        return;
    const QString parameter = QStringLiteral("-startda");
    iContext.log(QStringLiteral("Start CK 4.0, with parameter %1").arg(parameter));
    const ApplicationLaunch::Outcome outcome = iContext.launch.Launch(url, {parameter});
    iContext.log(QStringLiteral("application was launched with error %1").arg(outcome.code));
    // The code is logged in either case; the reason follows only for codes from 1 up, which mean
    // that the application was not started.
    if (outcome.code >= 1)
        iContext.log(QStringLiteral("application was launched with error %1").arg(outcome.reason));
}

// Like startDesktopApplication, but passes no arguments and logs nothing about the outcome when
// the launch succeeds.
void MyVorlixLogin::startCaretakerApp(const QString& aBundleName)
{
    const QUrl url = getURL(aBundleName);
    if (!url.isValid())
        return;
    iContext.log(QStringLiteral("Start CK 3.0"));
    const ApplicationLaunch::Outcome outcome = iContext.launch.Launch(url, QStringList());
    if (outcome.code >= 1)
        iContext.log(QStringLiteral("application was launched with error %1").arg(outcome.reason));
}
