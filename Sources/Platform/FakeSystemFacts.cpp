/*
 * Answers each system question straight from a public field; GetUname can be told to fail, and
 * then leaves aFields untouched.
 */
#include "FakeSystemFacts.h"

namespace Platform {

bool FakeSystemFacts::GetUname(UnameFields& aFields) const
{
    if (unameFails)
        return false;
    aFields = uname;
    return true;
}

QPair<int, int> FakeSystemFacts::GetOSVersion() const
{
    return osVersion;
}

int FakeSystemFacts::GetLegacyVersionCode() const
{
    return legacyVersionCode;
}

QStringList FakeSystemFacts::GetDisplayReportCommand() const
{
    return displayReportCommand;
}

} // namespace Platform
