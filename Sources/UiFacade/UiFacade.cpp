/*
 * Passes the parent to QObject and defines the destructor out of line.
 */
#include "UiFacade.h"


UiFacade::UiFacade(QObject* aParent)
    : QObject(aParent)
{
}

UiFacade::~UiFacade() = default;
