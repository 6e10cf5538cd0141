// The program's start, as far as an update whose updater was stopped goes,
// for tst_UpdaterStops, run as an ordinary user: the core manager looks for
// the note an updater left in the user's "Updates" folder (its own
// production look: the program's runner beside this program, the machine's
// dpkg-query and system log) and says what it would tell the user.
//
//   StoppedUpdateClient
//
// The user folders are the program's (HOME, XDG variables); the manager's
// log is the program's Log.txt. Prints one line and exits with 0:
//   told <the text for the user>
//   none                          nothing to tell (or no answer in 60 s)
#include "AsTheProgram.h"
#include "CaretakerManager.h"
#include "HookedSingleton.h"
#include "Logger.h"
#include "SingletonHook.h"
#include "StoppedUpdateReport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    // As the program: its names, folders and log.
    SingletonHook hook;
    HookedSingleton::InstallHook(&hook);
    StartAsTheProgram();

    QString told;
    {
        CaretakerManager manager(QStringLiteral("Rovanta Dizidov"));
        QObject::connect(&manager, &CaretakerManager::stoppedUpdateReported,
                         [&told](const QString& aMessage) { told = aMessage; });
        manager.ReportStoppedUpdate();
        // Until the look is over.
        QEventLoop loop;
        if (auto* report = manager.findChild<StoppedUpdateReport*>())
            QObject::connect(report, &StoppedUpdateReport::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    std::printf("%s\n", told.isEmpty() ? "none" : ("told " + told.toUtf8()).constData());
    std::fflush(stdout);
    Logger::StopLogging();
    return 0;
}
