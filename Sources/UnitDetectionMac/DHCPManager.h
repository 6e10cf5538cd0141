#pragma once

#include "UnitDetectionMacExport.h"

#include <QString>

class IDeviceListener;

// Renews the DHCP lease of a network interface with administrator rights:
// the network configuration names a fixed program and its arguments for the
// interface, and the administrator runner runs it (the user may be asked for
// an administrator password; the call blocks meanwhile). The interface name
// is only ever an argument: a name that is not 1 to 15 of [A-Za-z0-9._-] is
// refused.
class UNITDETECTIONMAC_EXPORT DHCPManager
{
public:
    static const int kFailure = -4960;

    explicit DHCPManager(IDeviceListener* aListener);

    // 0 when renewed, kFailure otherwise (the reason is logged).
    int renewDHCP(const QString& aBSDName);
    // True when the program ran and succeeded (aOutput gets its output);
    // otherwise aErrorDescription gets the translated message when the user
    // cancelled, or the reason.
    bool runIfConfigAsRoot(const QString& aBSDName, const QString& aTranslatedMessage, QString& aOutput,
                           QString& aErrorDescription);
    void logMessage(const char* aFunction, const QString& aText) const;
    void logErrorMessage(unsigned int aCode, const char* aFunction, const QString& aText) const;

private:
    IDeviceListener* iListener;
};
