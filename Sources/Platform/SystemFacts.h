#pragma once

#include <QPair>
#include <QString>
#include <QStringList>

namespace Platform {

// Facts about the running operating system, as the base services ask them:
// the kernel's uname fields, the operating-system version, the old numbered
// version code, and the tool that describes the display hardware for the
// system report.
//
// The calling code reads SystemFacts::Current(). That is the Linux back end
// (LinuxSystemFacts) unless a test installs its own object (FakeSystemFacts)
// with Install(). Installing is a test's choice; production code never does.
class SystemFacts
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

    // The object every caller uses.
    static const SystemFacts& Current();

    // Replaces the object Current() returns; null restores the Linux back
    // end. The caller keeps ownership and keeps the object alive while it is
    // installed.
    static void Install(const SystemFacts* aFacts);
};

} // namespace Platform
