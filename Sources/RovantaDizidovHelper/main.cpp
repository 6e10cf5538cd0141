// VorlixRovantaDizidovHelper: the launcher, the application registered as
// login item. At log-in it starts the main program with "-startwithoutDA"
// and ends; it reads no argument and always exits with 0.
#include "ApplicationLauncher.h"
#include "BundleApplicationLaunch.h"
#include "MyVorlixLogin.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    SystemLog log("VorlixRovantaDizidovHelper");
    log(QStringLiteral("RovantaDizidov Helper: main."));
    BundleApplicationLaunch launch;
    ApplicationLauncher launcher({log, launch, ApplicationLauncher::ApplicationsFolderOf(QCoreApplication::applicationDirPath()),
                                  &MyVorlixLogin::SystemVersion});
    launcher.startRVLApplication(QStringLiteral("Vorlix Rovanta Dizidov.app"));
    return 0;
}
