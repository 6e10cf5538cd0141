#include "ReopenEventHandler.h"

#include "ApplicationShell.h"
#include "IApplicationNotifier.h"
#include "Log.h"

ReopenEventHandler::ReopenEventHandler(QObject* aParent)
    : QObject(aParent)
    , iShell(Platform::ApplicationShell::Create())
{
}

ReopenEventHandler::~ReopenEventHandler() = default;

void ReopenEventHandler::listenToReopenEvent()
{
    if (iReopen)
        return;
    iReopen = connect(iShell.get(), &Platform::ApplicationShell::reopenRequested, this,
                      &ReopenEventHandler::handleReopenEvent);
    iShell->StartListening();
}

void ReopenEventHandler::handleReopenEvent()
{
    RD_DEBUG(QStringLiteral("handleReopenEvent show"));
    show(2);
}

void ReopenEventHandler::show(int aEventCode)
{
    if (iNotifier)
        iNotifier->Show(aEventCode);
}
