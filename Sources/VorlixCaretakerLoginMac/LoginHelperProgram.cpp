/*
 * Turns one command word into calls on MyVorlixLogin and their results into an exit code. Run
 * compares the word branch by branch and returns from the one that matches. The installer words
 * call changeUserRights first, so that the login items opened afterwards are handled under the
 * console user's id when there is one to switch to. Bundle names are passed relative to the
 * applications folder, which MyVorlixLogin puts in front.
 */
#include "LoginHelperProgram.h"

#include <QDir>
#include <QFileInfo>

// The launcher lies inside the main application's folder, so this is a path with slashes, not a
// plain name; it works as a bundle name because getURL keeps the slashes.
const char* const LoginHelperProgram::kLauncher = "Vorlix Rovanta Dizidov.app/Contents/MacOS/VorlixRovantaDizidovHelper.app";
const char* const LoginHelperProgram::kMainProgram = "Vorlix Rovanta Dizidov.app";
const char* const LoginHelperProgram::kToolbox = "QDeckToolbox.app";

QHash<QString, XdgLoginItems::Label> LoginHelperProgram::EntryLabels()
{
    // Session settings list start-at-login entries by these, so they say
    // what a user knows: the application's name (as its menu entry), its
    // icon, and what starting it at log-in does (the launcher starts it
    // without its window, which opens once a device is connected).
    const XdgLoginItems::Label launcher{
        QStringLiteral("Rovanta Dizidov"), QStringLiteral(RD_DESKTOP_ID),
        QStringLiteral(
            "Starts Rovanta Dizidov when you log in; its window opens when a navigation device is connected")};
    // The key is the last path component alone, "VorlixRovantaDizidovHelper.app", not the whole
    // nested path.
    return {{QFileInfo(QLatin1String(kLauncher)).fileName(), launcher}};
}

QString LoginHelperProgram::ApplicationsFolderOf(const QString& aProgramFolder)
{
    // Resources -> Contents -> Name.app -> the applications folder.
    return QDir::cleanPath(aProgramFolder + QStringLiteral("/../../.."));
}

int LoginHelperProgram::Run(const QStringList& aArguments, MyVorlixLogin& aLogin, const SystemLog& aLog)
{
    aLog(QStringLiteral("VorlixCaretakerLoginMac: main."));
    // Checked before the first word is read, so first() below has an element to return.
    if (aArguments.size() != 1)
        return 0;
    const QString launcher = QLatin1String(kLauncher);
    const QString toolbox = QLatin1String(kToolbox);
    const QString& command = aArguments.first();
    // Maps success to 0 and failure to kExitFailed; the startupItem words bypass it, since their
    // result is already an exit code.
    auto done = [](bool aDone) { return aDone ? 0 : kExitFailed; };

    if (command == QLatin1String("enable")) {
        aLog(QStringLiteral("VorlixCaretakerLoginMac: enable."));
        return done(aLogin.setAsLoginItem(true, launcher, false));
    }
    if (command == QLatin1String("installer-enable")) {
        aLog(QStringLiteral("VorlixCaretakerLoginMac: installer-enable."));
        // Must come before setAsLoginItem, which opens the list itself: a list opened earlier
        // would be opened under the old user id. A failed switch leaves the list untouched.
        if (!aLogin.changeUserRights())
            return kExitFailed;
        return done(aLogin.setAsLoginItem(true, launcher, true));
    }
    if (command == QLatin1String("installer-disable-old")) {
        aLog(QStringLiteral("VorlixCaretakerLoginMac: disable old."));
        if (!aLogin.changeUserRights())
            return kExitFailed;
        aLog(QStringLiteral("VorlixCaretakerLoginMac: old MyVorlixCk."));
        bool removed = aLogin.setAsLoginItem(false, QStringLiteral("MyVorlixCK.app"), false);
        aLog(QStringLiteral("VorlixCaretakerLoginMac: old RVL."));
        // The call stands left of && so that it is made even when an earlier removal failed; the
        // other way round, one failure would skip the remaining names. A name that is not in the
        // list counts as removed.
        removed = aLogin.setAsLoginItem(false, QStringLiteral("RovantaDizidov.app"), false) && removed;
        aLog(QStringLiteral("VorlixCaretakerLoginMac: old Vorlix RVL."));
        removed = aLogin.setAsLoginItem(false, QLatin1String(kMainProgram), false) && removed;
        return done(removed);
    }
    if (command == QLatin1String("disable")) {
        aLog(QStringLiteral("VorlixCaretakerLoginMac: disable."));
        return done(aLogin.setAsLoginItem(false, launcher, false));
    }
    if (command == QLatin1String("enable-qdeck")) {
        aLog(QStringLiteral("VorlixCaretakerLoginMac: enable."));
        return done(aLogin.setAsLoginItem(true, toolbox, false));
    }
    if (command == QLatin1String("installer-enable-qdeck")) {
        aLog(QStringLiteral("VorlixCaretakerLoginMac: installer-enable."));
        if (!aLogin.changeUserRights())
            return kExitFailed;
        return done(aLogin.setAsLoginItem(true, toolbox, true));
    }
    if (command == QLatin1String("disable-qdeck")) {
        aLog(QStringLiteral("VorlixCaretakerLoginMac: disable."));
        return done(aLogin.setAsLoginItem(false, toolbox, false));
    }
    if (command == QLatin1String("start-ck")) {
        aLog(QStringLiteral("VorlixCaretakerLoginMac: starting ck."));
        // A launch that fails shows only in the log; the exit code stays 0.
        aLogin.startDesktopApplication(QLatin1String(kMainProgram));
        return 0;
    }
    if (command == QLatin1String("start-qdeck")) {
        aLog(QStringLiteral("VorlixCaretakerLoginMac: starting ."));
        aLogin.startCaretakerApp(toolbox);
        return 0;
    }
    if (command == QLatin1String("startupItem")) {
        aLog(QStringLiteral("VorlixCaretakerLoginMac: startupItem."));
        // 100 or 0, returned as it is, so a caller must not read a non-zero exit code of this word
        // as a failure.
        const int result = aLogin.isStartupItem(launcher);
        aLog(QStringLiteral("VorlixCaretakerLoginMac: %1 is startup item %2").arg(launcher).arg(result));
        return result;
    }
    if (command == QLatin1String("startupItem-qdeck")) {
        aLog(QStringLiteral("VorlixCaretakerLoginMac: startupItem."));
        return aLogin.isStartupItem(toolbox);
    }
    return 0;
}
