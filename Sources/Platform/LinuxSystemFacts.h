#pragma once

#include "PlatformExport.h"
#include "SystemFacts.h"

namespace Platform {

// The Linux back end of SystemFacts:
// - GetUname: uname(2);
// - GetOSVersion: the first two numbers of the kernel release
//   ("6.1.0-18-amd64" gives (6, 1)); (0, 0) when uname fails or the release
//   does not start with two numbers;
// - GetLegacyVersionCode: 0 (Linux has no such code);
// - GetDisplayReportCommand: "lspci -vmm -nn -d ::0300" (the VGA-class
//   devices), found on PATH; without pciutils the report stays empty.
class PLATFORM_EXPORT LinuxSystemFacts : public SystemFacts
{
public:
    bool GetUname(UnameFields& aFields) const override;
    QPair<int, int> GetOSVersion() const override;
    int GetLegacyVersionCode() const override;
    QStringList GetDisplayReportCommand() const override;

    // The (major, minor) at the start of a release text; (0, 0) when there
    // are not two numbers separated by a dot.
    static QPair<int, int> VersionFromRelease(const QString& aRelease);
};

} // namespace Platform
