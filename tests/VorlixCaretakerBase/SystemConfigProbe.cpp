// Prints what SystemConfig answers in this process, one "name=value" line
// each. Arguments:
//   --report <test path> <display program> [arguments...]
//       sets the test path, makes the display-report tool the given command
//       and starts the system report; ends once its tools have ended.
//   --report-and-go <test path> <display program> [arguments...]
//       the same, and ends (_exit) once the display report has output
//       (into its partial file), leaving its tools behind.
#include "FakeSystemFacts.h"
#include "HookedSingleton.h"
#include "PlatformFactory.h"
#include "ReportTools.h"
#include "SingletonHook.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <unistd.h>
#include <QStringList>
#include <QTextStream>

int main(int argc, char** argv)
{
    QTextStream out(stdout);
    // Before any application object exists.
    out << "useragent=" << SystemConfig::UserAgent() << '\n';

    QCoreApplication app(argc, argv);
    SingletonHook hook;
    HookedSingleton::InstallHook(&hook);

    out << "application=" << SystemConfig::GetApplicationPath() << '\n';
    out << "resources=" << SystemConfig::GetResourcesPath() << '\n';
    out << "plugin=" << SystemConfig::GetPluginPath(QStringLiteral("NavLinkManager")) << '\n';

    const QStringList args = app.arguments();
    Platform::FakeSystemFacts facts;
    const bool andGo = args.value(1) == QLatin1String("--report-and-go");
    if (args.size() >= 4 && (args.at(1) == QLatin1String("--report") || andGo)) {
        SystemConfig::SetTestPath(args.at(2));
        facts.displayReportCommand = args.mid(3);
        Platform::ScopedFactory<Platform::SystemFacts> installed(facts);
        SystemConfig::ReportSystemDetails();
        if (andGo) {
            // Once the tool runs (has written into its partial report), gone
            // at once, without any end of its own, as after a crash.
            const QFileInfo report(ReportTools::PartialOutput(args.at(2) + QStringLiteral("/Logs/graphics.log")));
            QDeadlineTimer deadline(10000);
            while (QFileInfo(report.filePath()).size() == 0 && !deadline.hasExpired())
                QThread::msleep(10);
            out.flush();
            ::_exit(0);
        }
        // The tools end with this program: it waits for them.
        QDeadlineTimer deadline(10000);
        QTimer wake; // so that the wait sees the deadline
        wake.start(100);
        while (SystemConfig::RunningReportTools() > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    out.flush();
    return 0;
}
