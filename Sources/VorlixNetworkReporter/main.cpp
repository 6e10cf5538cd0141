// VorlixNetworkReporter: gives a network-attached device's USB network
// interface a network service that takes its address by DHCP, or renews
// that address. Run with administrator rights by the device detection; see
// ReporterProgram.h for the command line.
#include "LogInformation.h"
#include "NmcliNetworkPreferences.h"
#include "ReporterProgram.h"

#include <QCoreApplication>

#include <unistd.h>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    LogInformation log;
    NmcliNetworkPreferences store;
    const PreferenceLayer::Context context{store, log, [] { return unsigned(::geteuid()); },
                                           [] { return ReporterProgram::SystemVersion(); }};
    return ReporterProgram::Run(QCoreApplication::arguments().mid(1), context);
}
