// VorlixCaretakerLoginMac: the login-item helper; see LoginHelperProgram.h
// for its commands. It lies in the Resources folder of the application
// folder and changes the login items of the user it runs for (of the user
// at the console for the installer commands run as the super-user).
#include "BundleApplicationLaunch.h"
#include "LoginHelperProgram.h"
#include "LogindConsoleUser.h"
#include "PosixProcessIdentity.h"
#include "XdgLoginItems.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

namespace {
// The autostart folder of the user the process acts for: the caller's
// own ($XDG_CONFIG_HOME), or after a switch to the console user that
// user's (the environment still describes the caller).
QString AutostartFolder()
{
    if (::geteuid() == ::getuid())
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_dir)
        return QString();
    return QString::fromLocal8Bit(found->pw_dir) + QStringLiteral("/.config/autostart");
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    SystemLog log("VorlixCaretakerLoginMac");
    LogindConsoleUser console;
    PosixProcessIdentity identity;
    BundleApplicationLaunch launch;
    MyVorlixLogin::Context context{
        log,
        console,
        identity,
        launch,
        []() -> std::unique_ptr<LoginItems> {
            const QString folder = AutostartFolder();
            if (folder.isEmpty())
                return nullptr;
            return std::make_unique<XdgLoginItems>(folder, LoginHelperProgram::EntryLabels());
        },
        LoginHelperProgram::ApplicationsFolderOf(QCoreApplication::applicationDirPath()),
        &MyVorlixLogin::SystemVersion};
    MyVorlixLogin login(context);
    return LoginHelperProgram::Run(QCoreApplication::arguments().mid(1), login, log);
}
