#pragma once

#include "PreferenceLayer.h"

#include <QStringList>

// The command line of VorlixNetworkReporter:
//
//   VorlixNetworkReporter --bsdname <interface>   make sure the interface has
//                                                 a network service (DHCP)
//   VorlixNetworkReporter --reset <interface>     renew its DHCP lease
//
// The option is compared ignoring case, "--bsdname" first. Exit codes:
// kExitDone (also for another argument count or another option: nothing
// is done), kExitFailed when the job could not be done (no such interface,
// no super-user rights, a failing step; the reason is in the log),
// kExitBadName when the interface name is not a plain interface name, or
// names an interface that is not a USB network interface (the program runs
// as root for the device's USB adapter only: a computer's own links, "lo"
// or "eth0", are never touched). The interface is read once; the service
// made for it carries the hardware address read then, with its bus.
class ReporterProgram
{
public:
    enum ExitCode { kExitDone = 0, kExitFailed = 1, kExitBadName = 2 };

    // aArguments without the program path.
    static int Run(const QStringList& aArguments, const PreferenceLayer::Context& aContext);

    // The name of an interface that may be handed on: 1 to 15 of the
    // characters A-Z a-z 0-9 . _ - (the rule of
    // Platform::NetworkConfiguration::IsValidInterfaceName), but neither "."
    // nor "..", which the kernel never gives an interface.
    static bool IsValidInterfaceName(const QString& aName);

    // The running system's version as a number in which 0x1050 stands for
    // 10.5: from the kernel release ("6.1.0-18-amd64": 0x0610), each part
    // up to 9.
    static int SystemVersion();
    static int SystemVersionFromRelease(const QString& aRelease);
};
