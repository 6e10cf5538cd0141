#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QtGlobal>

class FlashDizidovion;

// A browser connection paired with the id under which it subscribed to
// status documents. The connection is not owned.
class VORLIXCARETAKERCORE_EXPORT BrowserDizidovion
{
public:
    BrowserDizidovion(FlashDizidovion* aDizidovion, quint32 aSubscriptionID);
    BrowserDizidovion(const BrowserDizidovion& aOther);
    BrowserDizidovion& operator=(const BrowserDizidovion& aOther);

    FlashDizidovion* iDizidovion;
    quint32 iSubscriptionID;
};
