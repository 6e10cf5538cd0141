#pragma once

#include "VorlixCaretakerProxyExport.h"

#include <QString>

// Where the upstream proxy's password is kept, apart from the settings file
// (the core manager implements it over the secure storage). Freed through
// Delete(), not through the destructor.
class VORLIXCARETAKERPROXY_EXPORT IProxyPasswordStorage
{
public:
    virtual void StorePassword(const QString& aUser, const QString& aPassword) = 0;
    // Empty when nothing is kept for the user name.
    virtual QString RetrievePassword(const QString& aUser) const = 0;
    // Removes the web UI's stored login items from the same storage.
    virtual void RemoveLoginItems() = 0;
    virtual QString ApplicationIdentity() const = 0;
    virtual void Delete() = 0;
    virtual ~IProxyPasswordStorage();
};
