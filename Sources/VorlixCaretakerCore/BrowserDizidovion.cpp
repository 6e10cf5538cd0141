/*
 * Builds and copies the pairing through its two fields, the connection pointer and the
 * subscription id; a copy refers to the same connection, and nothing here deletes it.
 */
#include "BrowserDizidovion.h"

BrowserDizidovion::BrowserDizidovion(FlashDizidovion* aDizidovion, quint32 aSubscriptionID)
    : iDizidovion(aDizidovion)
    , iSubscriptionID(aSubscriptionID)
{
}

BrowserDizidovion::BrowserDizidovion(const BrowserDizidovion& aOther)
    : iDizidovion(aOther.iDizidovion)
    , iSubscriptionID(aOther.iSubscriptionID)
{
}

BrowserDizidovion& BrowserDizidovion::operator=(const BrowserDizidovion& aOther)
{
    if (this != &aOther) {
        iDizidovion = aOther.iDizidovion;
        iSubscriptionID = aOther.iSubscriptionID;
    }
    return *this;
}
