#pragma once

#include "SystemFacts.h"

namespace Platform {

// A SystemFacts whose answers a test sets. Install it with
// SystemFacts::Install(&fake) and uninstall with SystemFacts::Install(nullptr).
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

// Installs a fake for the lifetime of the guard.
class ScopedSystemFacts
{
public:
    explicit ScopedSystemFacts(const SystemFacts* aFacts) { SystemFacts::Install(aFacts); }
    ~ScopedSystemFacts() { SystemFacts::Install(nullptr); }
    ScopedSystemFacts(const ScopedSystemFacts&) = delete;
    ScopedSystemFacts& operator=(const ScopedSystemFacts&) = delete;
};

} // namespace Platform
