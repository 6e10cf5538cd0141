/*
 * Carries an error text and state through a throw, copying itself by its full type as QException
 * asks.
 */
#include "InterruptedException.h"

InterruptedException::InterruptedException(const QString& aError, ActionErrorState aState)
    : iError(aError)
    , iErrorState(aState)
{
}

InterruptedException::InterruptedException(const InterruptedException& aOther) = default;
InterruptedException& InterruptedException::operator=(const InterruptedException& aOther) = default;
InterruptedException::~InterruptedException() = default;

void InterruptedException::raise() const
{
    throw *this;
}

InterruptedException* InterruptedException::clone() const
{
    // The caller owns the new copy.
    return new InterruptedException(*this);
}
