// Prints what SystemConfig answers in this process, one "name=value" line
// each. Arguments:
//   --report <test path> <display program> [arguments...]
//       sets the test path, makes the display-report tool the given command
//       and starts the system report.
#include "FakeSystemFacts.h"
#include "HookedSingleton.h"
#include "PlatformFactory.h"
#include "SingletonHook.h"
#include "SystemConfig.h"

#include <QCoreApplication>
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
    if (args.size() >= 4 && args.at(1) == QLatin1String("--report")) {
        SystemConfig::SetTestPath(args.at(2));
        facts.displayReportCommand = args.mid(3);
        Platform::ScopedFactory<Platform::SystemFacts> installed(facts);
        SystemConfig::ReportSystemDetails();
    }
    out.flush();
    return 0;
}
