/*
 * Subscribes once to the shell's reopen signal and turns each emission into a console line and
 * then Show(2) on the notifier, if one is set.
 */
#include "ReopenEventHandler.h"

#include "ApplicationShell.h"
#include "IApplicationNotifier.h"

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
    // Connected before StartListening(), so a request that arrives as soon as listening starts
    // finds its receiver.
    iReopen = connect(iShell.get(), &Platform::ApplicationShell::reopenRequested, this,
                      &ReopenEventHandler::handleReopenEvent);
    iShell->StartListening();
}

void ReopenEventHandler::handleReopenEvent()
{
    // The event's value: the request of the later start.
    iShell->Console(
        QStringLiteral("handleReopenEvent %1").arg(QLatin1String(Platform::ApplicationShell::kShowRequest)));
    show(2);
}

void ReopenEventHandler::show(int aEventCode)
{
    if (iNotifier)
        iNotifier->Show(aEventCode);
}
