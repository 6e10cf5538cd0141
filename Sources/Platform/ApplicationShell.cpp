/*
 * Checks the words that one start may send to another and picks the shell object the process uses,
 * the Linux one unless a factory is installed.
 */
#include "ApplicationShell.h"

#include "LinuxApplicationShell.h"
#include "PlatformFactory.h"

namespace Platform {

const char* const ApplicationShell::kShowRequest = "show";

ApplicationShell::~ApplicationShell() = default;

bool ApplicationShell::IsRequest(const QString& aRequest)
{
    // Testing the length first bounds the loop below; "show-log" passes, while "Show" and "show2"
    // are refused.
    if (aRequest.isEmpty() || aRequest.size() > kMaxRequestLength)
        return false;
    for (const QChar character : aRequest) {
        if (!(character >= QLatin1Char('a') && character <= QLatin1Char('z')) && character != QLatin1Char('-'))
            return false;
    }
    return true;
}

std::shared_ptr<ApplicationShell> ApplicationShell::Create()
{
    return PlatformFactory<ApplicationShell>::Shared<LinuxApplicationShell>();
}

ApplicationShell::Factory ApplicationShell::SetFactory(Factory factory)
{
    return PlatformFactory<ApplicationShell>::Set(std::move(factory));
}

} // namespace Platform
