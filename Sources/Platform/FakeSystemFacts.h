#pragma once

#include "SystemFacts.h"

namespace Platform {

// A SystemFacts whose answers a test sets. Install it for a scope with
// ScopedFactory<SystemFacts> guard(fake).
class FakeSystemFacts : public SystemFacts
{
public:
    bool GetUname(UnameFields& aFields) const override;
    QPair<int, int> GetOSVersion() const override;
    int GetLegacyVersionCode() const override;
    QStringList GetDisplayReportCommand() const override;

    bool unameFails = false;
    UnameFields uname{QStringLiteral("Linux"), QStringLiteral("6.1.0"), QStringLiteral("x86_64")};
    QPair<int, int> osVersion{6, 1};
    int legacyVersionCode = 0;
    QStringList displayReportCommand{QStringLiteral("true")};
};

} // namespace Platform
