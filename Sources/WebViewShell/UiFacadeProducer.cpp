/*
 * Serves as the host's entry to the web UI: it reports a fixed id, passes the singleton hook on to
 * HookedSingleton and builds each controller as a WebViewShell.
 */
#include "UiFacadeProducer.h"

#include "HookedSingleton.h"
#include "WebViewShell.h"

namespace {

const unsigned long kWebUiId = 16;

} // namespace

UiFacadeProducer::UiFacadeProducer(QObject* aParent)
    : QObject(aParent)
{
}

UiFacadeProducer::~UiFacadeProducer() = default;

unsigned long UiFacadeProducer::UIId() const
{
    return kWebUiId;
}

void UiFacadeProducer::InstallHook(SingletonHook* aHook)
{
    HookedSingleton::InstallHook(aHook);
}

UiFacade* UiFacadeProducer::CreateController(QObject* aParent) const
{
    return new WebViewShell(aParent);
}
