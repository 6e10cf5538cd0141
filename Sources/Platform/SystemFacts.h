#pragma once

#include "PlatformExport.h"

#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Platform {

// Facts about the running operating system, as the base services ask them:
// the kernel's uname fields, the operating-system version, the old numbered
// version code, and the tool that describes the display hardware for the
// system report.
//
// The calling code asks SystemFacts::Create(): the Linux back end
// (LinuxSystemFacts, one for the process) unless a test has installed a
// factory (ScopedFactory with a FakeSystemFacts, see PlatformFactory.h).
class PLATFORM_EXPORT SystemFacts
{
public:
    struct UnameFields
    {
        QString sysname;
        QString release;
        QString machine;
    };

    virtual ~SystemFacts();

    // The uname fields; false when the system call fails (fields untouched).
    virtual bool GetUname(UnameFields& aFields) const = 0;

    // The operating system's (major, minor) version; (0, 0) when unknown.
    virtual QPair<int, int> GetOSVersion() const = 0;

    // The numbered version code of the old system line (6 to 11 stand for
    // 10.4 to 10.9); 0 on a system that has none, as Linux.
    virtual int GetLegacyVersionCode() const = 0;

    // The program (first item) and its arguments that write a description
    // of the display hardware to standard output.
    virtual QStringList GetDisplayReportCommand() const = 0;

    using Factory = std::function<std::shared_ptr<SystemFacts>()>;
    // The machine's facts, or what SetFactory() installed (tests).
    static std::shared_ptr<SystemFacts> Create();
    static Factory SetFactory(Factory factory);
};

} // namespace Platform
